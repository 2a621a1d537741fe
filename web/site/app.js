// The page: text converted as it is typed, files converted in a worker, in Georgian or English.
// Everything runs here; the page sends nothing anywhere.
/* global createTelvaris, telvarisApi, telvarisWasmBinary */
"use strict";

const words = {
  en: {
    tagline:
      "Georgian text from the old Normal and Dinamic forms to Unicode and back. It all happens on this device: nothing is sent anywhere.",
    textHeading: "Text",
    fromLabel: "Text in",
    toLabel: "Convert to",
    auto: "Detect the form",
    normal: "Normal (Latin letters)",
    dinamic: "Dinamic (Geo_Times)",
    unicode: "Unicode",
    academy: "Academy",
    inputLabel: "Text to convert",
    outputLabel: "Converted text",
    inputPlaceholder: "Type or paste text here",
    swap: "Swap the two sides",
    copy: "Copy",
    copied: "Copied.",
    replace: "Write ? for characters that have no byte in the target form",
    problemsHeading: "What could not be converted",
    filesHeading: "Files",
    openFiles: "Open files",
    dropHint:
      "or drop them here. Pages keep their HTML and PHP; each file is converted as the telvaris-convert command converts it.",
    downloadAll: "Download",
    downloadZip: "Download all as .zip",
    footer:
      "Works without a network once loaded. The same converter as the telvaris-convert command, compiled to WebAssembly.",
    language: "ქართული",
    loading: "Loading the converter…",
    detected: "Detected",
    verdicts: {
      normal: "Normal text (Latin letters)",
      dinamic: "Dinamic text (Geo_Times)",
      unicode: "Unicode",
      academy: "Academy text",
      other: "none of the forms",
      empty: "nothing to convert",
      unsure: "not sure which form",
    },
    notConverted: "Not converted.",
    noByte: (p, form) => `Line ${p.line}, column ${p.column}: ${shown(p.codePoint)} has no byte in ${form} text`,
    invalid: (p) => `Line ${p.line}, column ${p.column}: invalid UTF-8 (byte ${p.offset})`,
    problemsSummary: (n, listed, replaced) =>
      (replaced ? `${count(n, "character")} written as ?.` : `${count(n, "character")} cannot be converted, so nothing was converted. Tick “Write ?” to convert the rest.`) +
      (listed < n ? ` The first ${listed} are listed.` : ""),
    waiting: "waiting",
    converting: "converting",
    done: (from) => `done, read as ${from}`,
    failed: "not converted",
    download: "Download",
    event: (e) => e.message, // the converter's own words
  },
  ka: {
    tagline:
      "ქართული ტექსტი ძველი Normal და Dinamic ფორმებიდან უნიკოდში და პირიქით. ყველაფერი ამ მოწყობილობაზე ხდება: არაფერი იგზავნება არსად.",
    textHeading: "ტექსტი",
    fromLabel: "ტექსტის ფორმა",
    toLabel: "გადაყვანა",
    auto: "ფორმის ამოცნობა",
    normal: "Normal (ლათინური ასოები)",
    dinamic: "Dinamic (Geo_Times)",
    unicode: "უნიკოდი",
    academy: "Academy",
    inputLabel: "გადასაყვანი ტექსტი",
    outputLabel: "გადაყვანილი ტექსტი",
    inputPlaceholder: "აკრიფეთ ან ჩასვით ტექსტი აქ",
    swap: "მხარეების გაცვლა",
    copy: "კოპირება",
    copied: "დაკოპირდა.",
    replace: "დაწერე ? იმ სიმბოლოების ნაცვლად, რომლებიც სამიზნე ფორმაში არ არსებობს",
    problemsHeading: "რისი გადაყვანაც ვერ მოხერხდა",
    filesHeading: "ფაილები",
    openFiles: "ფაილების გახსნა",
    dropHint:
      "ან ჩააგდეთ ისინი აქ. ვებგვერდებს HTML და PHP კოდი უცვლელად რჩებათ; ყოველი ფაილი ისე გადაიყვანება, როგორც telvaris-convert ბრძანება გადაიყვანდა.",
    downloadAll: "ჩამოტვირთვა",
    downloadZip: "ყველას ჩამოტვირთვა (.zip)",
    footer:
      "ერთხელ ჩატვირთვის შემდეგ ინტერნეტის გარეშეც მუშაობს. იგივე გადამყვანია, რაც telvaris-convert ბრძანებაშია, WebAssembly-ში კომპილირებული.",
    language: "English",
    loading: "გადამყვანი იტვირთება…",
    detected: "ამოცნობილია",
    verdicts: {
      normal: "Normal ტექსტი (ლათინური ასოებით)",
      dinamic: "Dinamic ტექსტი (Geo_Times)",
      unicode: "უნიკოდი",
      academy: "Academy ტექსტი",
      other: "არცერთი ფორმა",
      empty: "გადასაყვანი არაფერია",
      unsure: "ფორმა ზუსტად ვერ დადგინდა",
    },
    notConverted: "არ გადაყვანილა.",
    noByte: (p, form) => `სტრიქონი ${p.line}, სვეტი ${p.column}: ${shown(p.codePoint)} ${form} ტექსტში არ არსებობს`,
    invalid: (p) => `სტრიქონი ${p.line}, სვეტი ${p.column}: არასწორი UTF-8 (ბაიტი ${p.offset})`,
    problemsSummary: (n, listed, replaced) =>
      (replaced
        ? `${n} სიმბოლო ჩაიწერა როგორც ?.`
        : `${n} სიმბოლოს გადაყვანა შეუძლებელია, ამიტომ არაფერი გადაყვანილა. მონიშნეთ „დაწერე ?“, რომ დანარჩენი გადაიყვანოთ.`) +
      (listed < n ? ` ჩამოთვლილია პირველი ${listed}.` : ""),
    waiting: "რიგში",
    converting: "მიმდინარეობს გადაყვანა",
    done: (from) => `მზადაა, წაკითხულია როგორც ${from}`,
    failed: "არ გადაყვანილა",
    download: "ჩამოტვირთვა",
    event: (e) =>
      ({
        replaced: `გაფრთხილება: ${e.count} სიმბოლო ჩაიწერა როგორც ?`,
        "will-not-come-back": `გაფრთხილება: ${e.count} ასო უკან გადაყვანისას იგივე აღარ იქნება (ლათინური ასოები ტეგების გარეთ, ქართული ასოები ტეგებში)`,
        "header-charset": `გაფრთხილება: ${e.detail.replace("line", "სტრიქონი")}: PHP-ის header() სიმბოლოთა ნაკრებს ასახელებს; შეამოწმეთ, რომ ის ასახელებს იმას, რომელშიც გვერდი ახლაა`,
        "byte-order-mark": "დასაწყისში მდგომი ბაიტების რიგის ნიშანი (BOM) გამოტოვებულია",
        mtavruli: `${e.count} მთავრული ასო ჩაიწერა მხედრული ასოებით`,
        "charset-rewritten": `სიმბოლოთა ნაკრების განცხადება ახლა ამას ამბობს: ${e.detail}`,
        "nothing-to-convert": "გადასაყვანი არაფერია: ფაილი ისე დაკოპირდა, როგორც იყო",
        "read-as-utf-16": `წაკითხულია როგორც ${e.detail} (უნიკოდში UTF-8 იწერება)`,
        "mended-misread-dinamic":
          "წაკითხულია როგორც Dinamic ტექსტი, UTF-8-ში Windows-1252-ის სიმბოლოებად შენახული (ÂÀÌÀ ნაცვლად გამა): ეს სიმბოლოები გასწორდა, დანარჩენი უცვლელია",
      })[e.kind] || e.message,
  },
};

const $ = (id) => document.getElementById(id);
let api = null; // the converter, once its module is ready
let language = "en";
let said = words.en;
const formTitle = { normal: "Normal", dinamic: "Dinamic", unicode: "Unicode", academy: "Academy" };

function count(n, noun) {
  return `${n} ${noun}${n === 1 ? "" : "s"}`;
}

// A character as a message shows it: itself (when it can be seen) and its code point.
function shown(codePoint) {
  const code = `U+${codePoint.toString(16).toUpperCase().padStart(4, "0")}`;
  const c = String.fromCodePoint(codePoint);
  return /[\p{L}\p{N}\p{P}\p{S}]/u.test(c) ? `${c} (${code})` : code;
}

// ---- Language ----

function chooseLanguage(name) {
  language = name;
  said = words[name];
  document.documentElement.lang = name;
  for (const e of document.querySelectorAll("[data-text]")) {
    const text = said[e.dataset.text];
    if (typeof text === "string") e.textContent = text;
  }
  for (const e of document.querySelectorAll("[data-placeholder]")) e.placeholder = said[e.dataset.placeholder];
  for (const e of document.querySelectorAll("[data-label]")) e.setAttribute("aria-label", said[e.dataset.label]);
  const other = name === "en" ? "ka" : "en";
  $("language").textContent = said.language; // the other language, in its own words
  $("language").lang = other;
  try {
    localStorage.setItem("telvaris-language", name);
  } catch {
    // Storage may be refused (a private window): the choice lasts for this visit.
  }
  if (api) convertText();
  showFiles();
}

function firstLanguage() {
  try {
    const kept = localStorage.getItem("telvaris-language");
    if (kept === "en" || kept === "ka") return kept;
  } catch {
    // as above
  }
  return (navigator.languages || [navigator.language]).some((l) => /^ka\b/i.test(l)) ? "ka" : "en";
}

// ---- Text ----

function convertText() {
  const from = $("from").value;
  const to = $("to").value;
  const text = $("input").value;
  const replace = $("replace").checked;
  $("verdict").textContent = "";
  $("status").textContent = "";
  $("status").className = "";
  showProblems([], 0, replace);
  if (text === "") {
    $("output").value = "";
    return;
  }
  let bytes;
  try {
    bytes = from === "auto" || from === "unicode" ? new TextEncoder().encode(text) : api.bytesOf(text, from);
  } catch (error) {
    fail(error.message);
    return;
  }
  if (from === "auto") {
    const found = api.detect(bytes);
    const verdict = said.verdicts[found.form] || found.form;
    const evidence = document.createElement("span");
    evidence.lang = "en"; // the detector's own words
    evidence.textContent = `(${found.evidence})`;
    $("verdict").replaceChildren(`${said.detected}: ${verdict} `, evidence);
    $("verdict").className = found.form === "other" || found.form === "unsure" ? "warning" : "";
    if (found.form === "other" || found.form === "unsure") {
      $("output").value = "";
      $("status").textContent = said.notConverted;
      $("status").className = "warning";
      return;
    }
  }
  try {
    const out = api.convert(bytes, { from, to, replace, placing: 100 });
    $("output").value = out.text;
    showProblems(out.problems, out.unmappable + out.invalid, true);
    const warnings = out.events.filter((e) => e.warning).map(said.event);
    $("status").textContent = warnings.join(" ");
    $("status").className = warnings.length ? "warning" : "";
  } catch (error) {
    $("output").value = "";
    if (error.problems && error.problems.length) {
      // The list below says what and where; the command line's words would only repeat it.
      showProblems(error.problems, error.unmappable + error.invalid, false);
      fail("");
      return;
    }
    fail(error.message);
  }
}

function fail(message) {
  $("output").value = "";
  $("status").textContent = `${said.notConverted} ${message}`.trim();
  $("status").className = "warning";
}

// Where a problem stands in the input box: its line and column (in characters) as an index
// into the box's text (in UTF-16 units).
function indexOf(text, line, column) {
  let at = 0;
  for (let l = 1; l < line; ++l) {
    const next = text.indexOf("\n", at);
    if (next < 0) return text.length;
    at = next + 1;
  }
  for (let c = 1; c < column && at < text.length; ++c) {
    at += text.codePointAt(at) > 0xffff ? 2 : 1;
  }
  return at;
}

function showProblems(problems, total, replaced) {
  const list = $("problem-list");
  list.replaceChildren();
  $("problems").hidden = problems.length === 0;
  if (problems.length === 0) return;
  $("problems-summary").textContent = said.problemsSummary(total || problems.length, problems.length, replaced);
  const text = $("input").value;
  const to = formTitle[$("to").value];
  problems.forEach((p) => {
    const item = document.createElement("li");
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = p.kind === "invalid" ? said.invalid(p) : said.noByte(p, to);
    button.addEventListener("click", () => {
      const start = indexOf(text, p.line, p.column);
      const input = $("input");
      input.focus();
      input.setSelectionRange(start, start + (text.codePointAt(start) > 0xffff ? 2 : 1));
    });
    item.append(button, " ", excerpt(text, p));
    list.append(item);
  });
}

// A few characters either side of a problem, the problem marked.
function excerpt(text, p) {
  const start = indexOf(text, p.line, p.column);
  const end = start + (text.codePointAt(start) > 0xffff ? 2 : 1);
  const line = document.createElement("span");
  const before = text.slice(Math.max(0, start - 16), start).split("\n").pop();
  const after = text.slice(end, end + 16).split("\n")[0];
  const mark = document.createElement("mark");
  mark.textContent = text.slice(start, end);
  line.append(before, mark, after);
  return line;
}

function swap() {
  const from = $("from");
  const to = $("to");
  let wasFrom = from.value;
  if (wasFrom === "auto") {
    const found = $("input").value ? api.detect($("input").value) : { form: "unicode" };
    wasFrom = ["normal", "dinamic", "unicode"].includes(found.form) ? found.form : "unicode";
  }
  const output = $("output").value;
  from.value = to.value;
  to.value = wasFrom;
  if (output) $("input").value = output;
  convertText();
}

async function copy() {
  const text = $("output").value;
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    $("output").select(); // where the clipboard may not be written to (a page from the disk)
    document.execCommand("copy");
  }
  $("status").textContent = said.copied;
  $("status").className = "";
}

// ---- Files ----

const files = []; // {file, name, state, percent, answer, blob, crc, link}
let worker = null;
let working = null; // the entry being converted

function startWorker() {
  const source = new Blob([self.telvarisWorkerSource], { type: "text/javascript" });
  worker = new Worker(URL.createObjectURL(source));
  worker.onmessage = (event) => {
    const { kind, percent, answer, blob } = event.data;
    const entry = working;
    if (kind === "progress") {
      entry.percent = percent;
      if (entry.bar) entry.bar.value = percent;
      return;
    }
    entry.answer = answer;
    entry.blob = blob;
    entry.crc = event.data.crc;
    entry.state = answer.ok ? "done" : "failed";
    working = null;
    showFiles();
    next();
  };
}

function addFiles(list) {
  for (const file of list) {
    files.push({ file, name: file.webkitRelativePath || file.name, state: "waiting", percent: 0 });
  }
  showFiles();
  next();
}

function next() {
  if (working) return;
  const entry = files.find((f) => f.state === "waiting");
  if (!entry) return;
  if (!worker) startWorker();
  working = entry;
  entry.state = "converting";
  showFiles();
  worker.postMessage({
    id: files.indexOf(entry),
    file: entry.file,
    from: $("from").value,
    to: $("to").value,
    replace: $("replace").checked,
  });
}

function showFiles() {
  const list = $("file-list");
  list.replaceChildren();
  for (const entry of files) {
    const item = document.createElement("li");
    item.dataset.state = entry.state;
    const name = document.createElement("span");
    name.className = "name";
    name.textContent = entry.name;
    const state = document.createElement("span");
    item.append(name, state);
    if (entry.state === "converting") {
      state.textContent = said.converting;
      entry.bar = document.createElement("progress");
      entry.bar.max = 100;
      entry.bar.value = entry.percent;
      entry.bar.setAttribute("aria-label", `${entry.name}: ${said.converting}`);
      item.append(entry.bar);
    } else if (entry.state === "done") {
      state.textContent = said.done(said.verdicts[entry.answer.from] || entry.answer.from);
      const link = document.createElement("a");
      entry.url = entry.url || URL.createObjectURL(entry.blob);
      link.href = entry.url;
      link.download = baseName(entry.name);
      link.textContent = `${said.download} ${baseName(entry.name)}`;
      const message = document.createElement("p");
      message.className = "message";
      message.textContent = entry.answer.events.map(said.event).join(" ");
      item.append(message, link);
    } else if (entry.state === "failed") {
      state.textContent = said.failed;
      state.className = "warning";
      const message = document.createElement("p");
      message.className = "message warning";
      message.textContent = entry.answer.error;
      item.append(message);
    } else {
      state.textContent = said.waiting;
    }
    list.append(item);
  }
  const done = files.filter((f) => f.state === "done");
  const button = $("download");
  button.disabled = done.length === 0;
  button.textContent = done.length > 1 ? said.downloadZip : said.downloadAll;
}

function baseName(path) {
  return path.split("/").pop();
}

function save(blob, name) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

function downloadAll() {
  const done = files.filter((f) => f.state === "done");
  if (done.length === 1) {
    save(done[0].blob, baseName(done[0].name));
  } else if (done.length > 1) {
    save(zip(done.map((f) => ({ name: f.name, blob: f.blob, crc: f.crc }))), `telvaris-${$("to").value}.zip`);
  }
}

// A zip of stored (uncompressed) entries, made of the results' blobs without reading them: the
// worker gives each one's CRC-32. Names are UTF-8; one name twice gets a number.
function zip(entries) {
  const parts = [];
  const central = [];
  const utf8 = new TextEncoder();
  const taken = new Set();
  const now = new Date();
  const time = (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1);
  const date = ((now.getFullYear() - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate();
  let offset = 0;
  for (const entry of entries) {
    let name = entry.name;
    for (let n = 2; taken.has(name); ++n) name = entry.name.replace(/(\.[^./]*)?$/, ` (${n})$1`);
    taken.add(name);
    const nameBytes = utf8.encode(name);
    const header = (signature, extra) => {
      const fixed = signature === 0x04034b50 ? 30 : 46;
      const bytes = new DataView(new ArrayBuffer(fixed));
      let at = 0;
      const put32 = (v) => {
        bytes.setUint32(at, v >>> 0, true);
        at += 4;
      };
      const put16 = (v) => {
        bytes.setUint16(at, v, true);
        at += 2;
      };
      put32(signature);
      if (extra) put16(20); // made by
      put16(20); // version needed
      put16(0x0800); // names in UTF-8
      put16(0); // stored
      put16(time);
      put16(date);
      put32(entry.crc);
      put32(entry.blob.size);
      put32(entry.blob.size);
      put16(nameBytes.length);
      put16(0); // extra field
      if (extra) {
        put16(0); // comment
        put16(0); // disk
        put16(0); // internal attributes
        put32(0); // external attributes
        put32(offset);
      }
      return new Uint8Array(bytes.buffer);
    };
    central.push(header(0x02014b50, true), nameBytes);
    const local = header(0x04034b50, false);
    parts.push(local, nameBytes, entry.blob);
    offset += local.length + nameBytes.length + entry.blob.size;
  }
  const centralSize = central.reduce((n, p) => n + p.length, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, entries.length, true);
  end.setUint16(10, entries.length, true);
  end.setUint32(12, centralSize, true);
  end.setUint32(16, offset, true);
  return new Blob(parts.concat(central, [new Uint8Array(end.buffer)]), { type: "application/zip" });
}

// ---- Start ----

function start() {
  chooseLanguage(firstLanguage());
  $("status").textContent = said.loading;
  $("language").addEventListener("click", () => chooseLanguage(language === "en" ? "ka" : "en"));
  for (const id of ["input", "from", "to", "replace"]) {
    $(id).addEventListener(id === "input" ? "input" : "change", () => api && convertText());
  }
  $("swap").addEventListener("click", () => api && swap());
  $("copy").addEventListener("click", copy);
  $("files").addEventListener("change", (event) => {
    addFiles(event.target.files);
    event.target.value = "";
  });
  $("download").addEventListener("click", downloadAll);
  const drop = $("drop");
  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    drop.classList.add("over");
  });
  document.addEventListener("dragleave", () => drop.classList.remove("over"));
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    drop.classList.remove("over");
    addFiles(event.dataTransfer.files);
  });
  createTelvaris(telvarisWasmBinary(self.telvarisWasm))
    .then(telvarisApi)
    .then((ready) => {
      api = ready;
      document.body.dataset.ready = "true";
      $("status").textContent = "";
      convertText();
    });
  // Served, it can be installed and kept offline; from the disk it needs neither.
  if (location.protocol === "https:" || location.protocol === "http:") {
    const manifest = document.createElement("link");
    manifest.rel = "manifest";
    manifest.href = "manifest.webmanifest";
    document.head.append(manifest);
    navigator.serviceWorker?.register("sw.js").catch(() => {
      // Without it the page works all the same, only not offline.
    });
  }
}

start();
