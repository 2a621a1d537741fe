// The page: text converted as it is typed or pasted, files converted in a worker, in Georgian or
// English. Everything runs here; the page sends nothing anywhere. Bundled by assemble.mjs into
// one classic script, so that it works opened from the disk too.
import createTelvaris from "telvaris:glue";
import wasmBase64 from "telvaris:wasm";
import workerSource from "telvaris:worker";

import { TelvarisError, reader, telvarisApi } from "../api.js";
import { documentKind, extensionOf, isSqlDump, kindNamed, namesOfficeDocument, xmlHead } from "../document-signs.js";
import { words } from "./words.js";
import { zip } from "./zip.js";

/** @typedef {import("../api.js").Form} Form */
/** @typedef {import("../api.js").Problem} Problem */
/** @typedef {ReturnType<typeof telvarisApi>} Api */

/**
 * @param {string} id
 * @returns {any}
 */
const $ = (id) => document.getElementById(id);
/** @type {Api | null} */
let api = null; // the converter, once its module is ready
/** @type {WebAssembly.Module | null} */
let compiled = null; // its wasm, compiled once for the page and its worker
/** @type {Promise<Uint8Array> | null} */
let languages = null; // the detector's model of the languages, loading or loaded
/** @type {Promise<void> | null} */
let languagesGiven = null; // the converter's taking it, and whether that is done
let languagesTaken = false;
let language = "en";
let said = words.en;
/** @type {{bytes: Uint8Array, to: Form} | null} */
let result = null; // the text box's last result
const utf8 = new TextEncoder();
const latin1 = new TextDecoder("latin1");

// ---- Language ----

/** @param {"en" | "ka"} name */
function chooseLanguage(name) {
  language = name;
  said = words[name];
  document.documentElement.lang = name;
  document.title = said.title;
  for (const e of /** @type {NodeListOf<HTMLElement>} */ (document.querySelectorAll("[data-text]"))) {
    const text = /** @type {any} */ (said)[/** @type {string} */ (e.dataset.text)];
    if (typeof text === "string") e.textContent = text;
  }
  for (const e of /** @type {NodeListOf<HTMLElement>} */ (document.querySelectorAll("[data-form]"))) {
    e.textContent = /** @type {any} */ (said.forms)[/** @type {string} */ (e.dataset.form)];
  }
  for (const e of /** @type {NodeListOf<HTMLTextAreaElement>} */ (document.querySelectorAll("[data-placeholder]"))) {
    e.placeholder = /** @type {any} */ (said)[/** @type {string} */ (e.dataset.placeholder)];
  }
  for (const e of /** @type {NodeListOf<HTMLElement>} */ (document.querySelectorAll("[data-label]"))) {
    e.setAttribute("aria-label", /** @type {any} */ (said)[/** @type {string} */ (e.dataset.label)]);
  }
  $("language").textContent = said.language; // the other language, in its own words
  $("language").lang = name === "en" ? "ka" : "en";
  try {
    localStorage.setItem("telvaris-language", name);
  } catch {
    // Storage may be refused (a private window): the choice lasts for this visit.
  }
  if (api) {
    explainForms();
    convertText();
  }
  showFiles();
  // Open documents' panels too; a panel not loaded yet will be made in the new language.
  documents?.then((module) => module.setLanguage(name)).catch(() => {});
}

/** @returns {"en" | "ka"} */
function firstLanguage() {
  try {
    const kept = localStorage.getItem("telvaris-language");
    if (kept === "en" || kept === "ka") return kept;
  } catch {
    // as above
  }
  return (navigator.languages || [navigator.language]).some((l) => /^ka\b/i.test(l)) ? "ka" : "en";
}

// The forms in plain words, each with what a word looks like in it, as the converter makes it.
function explainForms() {
  const a = /** @type {Api} */ (api);
  const word = "გამარჯობა";
  const list = $("forms-list");
  list.replaceChildren();
  for (const form of /** @type {("unicode" | "normal" | "dinamic" | "academy")[]} */ (["unicode", "normal", "dinamic", "academy"])) {
    let looks = word;
    if (form !== "unicode") {
      const out = a.convertBytes(utf8.encode(word), { from: "unicode", to: form });
      looks = a.textOf(out.bytes, "normal");
    }
    const item = document.createElement("li");
    const sample = document.createElement("q");
    sample.textContent = looks;
    const [before, after] = said.explain[form]("\u0000").split("\u0000");
    item.append(before, sample, after);
    list.append(item);
  }
}

// ---- Text ----

// Text typed before the detector's model arrived (it follows the first load at once) is
// converted at once where its form is named and the converter needs no detector; else it waits
// for the model, said, then is converted as the box holds it by then.
function convertText() {
  try {
    convertTextNow();
  } catch (error) {
    if (!(error instanceof TelvarisError && error.code === "model")) throw error;
    say(said.detectorComing);
    if (!waitingForModel) {
      waitingForModel = true;
      languagesGiven?.then(() => {
        waitingForModel = false;
        convertText();
      });
    }
  }
}
let waitingForModel = false;

function convertTextNow() {
  const a = /** @type {Api} */ (api);
  let from = $("from").value;
  const to = /** @type {Form} */ ($("to").value);
  const text = $("input").value;
  const replace = $("replace").checked;
  $("verdict").replaceChildren();
  $("verdict").className = "";
  say("");
  showProblems([], 0, replace);
  showOutput(null, to);
  if (text === "") return;
  /** @type {string[]} */
  const told = []; // what detection adds to the notes
  if (from === "auto") {
    if (!languagesTaken) throw new TelvarisError("model", "");
    const found = detectText(text);
    if (found.form === "academy" || found.form === "dinamic") {
      from = found.form; // as the characters shown: told by their bytes, or so taken
    } else if (found.form === "unicode") {
      // Unicode with a part in Latin letters that reads as Normal text: said, as it stays Latin.
      const latin = normalPart(text);
      if (latin) told.push(said.normalPartLeft(latin));
    }
    showVerdict(found);
    if (found.form === "other" || found.form === "unsure") {
      say(said.chooseForm, true);
      return;
    }
  }
  let converted;
  try {
    converted = a.convertString(text, { from, to, replace, placing: 100 });
  } catch (error) {
    // A character that is none of the named 8-bit form's.
    if (error instanceof TelvarisError && error.code === "cannot-convert") {
      const facts = /** @type {any} */ (error);
      showProblems(facts.problems, 1, false, facts.from);
      say(said.notConverted, true);
      return;
    }
    throw error;
  }
  const answer = converted.answer;
  if (!answer.ok && answer.reason === "model") throw new TelvarisError("model", "");
  if (!answer.ok) {
    if (answer.reason === "cannot-convert") {
      showProblems(answer.problems || [], (answer.unmappable || 0) + (answer.invalid || 0), false);
      say(said.notConverted, true);
    } else {
      say(answer.reason === "form-unknown" ? said.chooseForm : `${said.notConverted} ${answer.error || ""}`, true);
    }
    return;
  }
  showOutput(converted.bytes, to);
  showProblems(answer.problems || [], (answer.unmappable || 0) + (answer.invalid || 0), true);
  const notes = (answer.events || []).filter((e) => e.kind !== "replaced").map(said.event);
  // A form chosen that the text is not in gives it back as it came: said, with what it reads as.
  const misread = from !== "auto" && from !== to && !holdsLettersOf(text, from);
  if (misread) notes.unshift(said.noneOfForm(said.titles[from], formOfText(text, from)));
  notes.push(...told);
  say(notes.join("\n"), misread || told.length > 0 || (answer.events || []).some((e) => e.warning && e.kind !== "replaced"));
}

/**
 * What the detector tells of text pasted: its UTF-8, or where that is none of the forms, the
 * bytes its characters show, as Academy text pasted from a document without its font is (the
 * command line tells the file they came from so).
 * @param {string} text
 */
function detectText(text) {
  const a = /** @type {Api} */ (api);
  const found = a.streamDetect(reader(utf8.encode(text)));
  if (found.form !== "other" && found.form !== "unsure") return found;
  const shown = bytesShown(text);
  const again = shown && a.streamDetect(reader(shown));
  return again && (again.form === "academy" || again.form === "dinamic") ? again : found;
}

/**
 * Text as the bytes its characters show (each a Windows-1252 character), or null where one is
 * none of them.
 * @param {string} text
 */
function bytesShown(text) {
  try {
    return /** @type {Api} */ (api).bytesOf(text, "normal");
  } catch {
    return null;
  }
}

/**
 * The words in Latin letters of a text, where they read as Normal text on their own: the first
 * few of them, or "" where they do not.
 * @param {string} text
 */
function normalPart(text) {
  const words = text.match(/[A-Za-z]+/g) || [];
  if (words.join("").length < 12) return ""; // too few letters to tell anything by
  const found = /** @type {Api} */ (api).streamDetect(reader(utf8.encode(words.join(" ")))).form;
  if (found !== "normal" && found !== "normal-utf8") return "";
  return words.slice(0, 4).join(" ") + (words.length > 4 ? " …" : "");
}

const georgianLetter = /[\u10A0-\u10FF\u1C90-\u1CBF\u2D00-\u2D2F]/u;

/**
 * Whether text holds any letter of a form, as the text box reads it: Latin letters for Normal,
 * Georgian ones for Unicode, characters that stand for a Georgian letter's byte for Dinamic and
 * Academy.
 * @param {string} text
 * @param {string} form
 */
function holdsLettersOf(text, form) {
  if (form === "unicode") return georgianLetter.test(text);
  if (form === "normal") return /[A-Za-z]/.test(text);
  const { bytes, table } = /** @type {Api} */ (api).characters(/** @type {Form} */ (form));
  for (const c of text) {
    const byte = bytes.get(c);
    if (byte !== undefined && georgianLetter.test(table[byte])) return true;
  }
  return false;
}

/**
 * The form the detector reads text as, where it is one of the forms and not the one given.
 * @param {string} text
 * @param {string} given
 */
function formOfText(text, given) {
  const found = /** @type {Api} */ (api).streamDetect(reader(utf8.encode(text))).form;
  const form = found === "normal-utf8" ? "normal" : found;
  return ["normal", "dinamic", "academy", "unicode"].includes(form) && form !== given ? said.titles[form] : "";
}

/**
 * The output box: Unicode as its characters; an 8-bit form as the characters a document set
 * in its font holds (Windows-1252's readings of its bytes), with the Georgian they read as.
 * @param {Uint8Array | null} bytes
 * @param {Form} to
 */
function showOutput(bytes, to) {
  const a = /** @type {Api} */ (api);
  result = bytes && { bytes, to };
  $("output").value = bytes ? a.textOf(bytes, to === "unicode" ? "unicode" : "normal") : "";
  const preview = to === "dinamic" || to === "academy";
  $("preview").hidden = !preview || !bytes;
  if (preview && bytes) {
    $("preview-text").textContent = a.textOf(bytes, to);
    $("preview-note").textContent = said.previewNote(said.titles[to]);
  }
}

/**
 * @param {string} message
 * @param {boolean} [warning]
 */
function say(message, warning = false) {
  $("status").textContent = message;
  $("status").className = warning ? "warning" : "";
}

/** @param {import("../api.js").Detection} found */
function showVerdict(found) {
  // Typed or pasted text is characters: how Normal text would be stored in a file is no matter.
  const verdict = said.verdicts[found.form === "normal-utf8" ? "normal" : found.form] || found.form;
  const details = document.createElement("details");
  const summary = document.createElement("summary");
  summary.textContent = said.figures;
  const figures = document.createElement("span");
  figures.lang = "en"; // the detector's own figures, in English, after a sentence in the page's words
  figures.textContent = found.evidence.replace(/;? ?name (the form|it) with --\w+( to convert it)?/g, "");
  details.append(summary, said.figuresSaid(found.letters), figures);
  const short = document.createElement("span");
  short.textContent = said.detected(verdict);
  $("verdict").replaceChildren(short, " ", details);
  $("verdict").className = found.form === "other" || found.form === "unsure" ? "warning" : "";
}

/**
 * Problems next to each other on a line, of one kind, as one run: a word of another alphabet
 * is one row, not a row for each letter.
 * @param {Problem[]} problems
 */
function runsOf(problems) {
  /** @type {{kind: string, line: number, column: number, last: number, codePoints: number[]}[]} */
  const runs = [];
  for (const p of problems) {
    const run = runs[runs.length - 1];
    if (run && run.kind === p.kind && run.line === p.line && run.last + 1 === p.column) {
      run.last = p.column;
      run.codePoints.push(p.codePoint);
    } else {
      runs.push({ kind: p.kind, line: p.line, column: p.column, last: p.column, codePoints: [p.codePoint] });
    }
  }
  return runs;
}

/**
 * Where a place stands in the text: its line and column (in characters) as an index in UTF-16
 * units.
 * @param {string} text
 * @param {number} line
 * @param {number} column
 */
function indexOf(text, line, column) {
  let at = 0;
  for (let l = 1; l < line; ++l) {
    const next = text.indexOf("\n", at);
    if (next < 0) return text.length;
    at = next + 1;
  }
  for (let c = 1; c < column && at < text.length; ++c) {
    at += /** @type {number} */ (text.codePointAt(at)) > 0xffff ? 2 : 1;
  }
  return at;
}

/**
 * @param {Problem[]} problems
 * @param {number} total
 * @param {boolean} replaced
 * @param {string} [form] the form the characters are not in (the target by default)
 */
function showProblems(problems, total, replaced, form) {
  const list = $("problem-list");
  list.replaceChildren();
  $("problems").hidden = problems.length === 0;
  if (problems.length === 0) return;
  const summary = said.problemsSummary(Math.max(total, problems.length), replaced);
  $("problems-summary").textContent = total > problems.length ? `${summary} ${said.moreProblems(problems.length)}` : summary;
  const text = $("input").value;
  const title = said.titles[form || $("to").value];
  for (const run of runsOf(problems)) {
    const start = indexOf(text, run.line, run.column);
    const end = indexOf(text, run.line, run.last + 1);
    const item = document.createElement("li");
    const button = document.createElement("button");
    button.type = "button";
    button.textContent =
      run.kind === "invalid" ? said.invalid(run) : said.problem(run, String.fromCodePoint(...run.codePoints), title);
    button.addEventListener("click", () => {
      $("input").focus();
      $("input").setSelectionRange(start, end);
    });
    item.append(button, " ", excerpt(text, start, end));
    list.append(item);
  }
}

/**
 * A few characters either side of a place, the place marked. Whole characters only: an emoji
 * beside it is kept, not cut in half.
 * @param {string} text
 * @param {number} start
 * @param {number} end
 */
function excerpt(text, start, end) {
  const line = document.createElement("span");
  const before = Array.from(text.slice(Math.max(0, start - 32), start).split("\n").pop() || "");
  const after = Array.from(text.slice(end, end + 32).split("\n")[0]);
  const mark = document.createElement("mark");
  mark.textContent = text.slice(start, end);
  // A low surrogate at the cut's start is half of a character that the slice left out.
  const whole = before.filter((c, i) => i > 0 || !/^[\uDC00-\uDFFF]$/.test(c));
  const tail = after.filter((c, i) => i < after.length - 1 || !/^[\uD800-\uDBFF]$/.test(c));
  line.append(whole.slice(-12).join(""), mark, tail.slice(0, 12).join(""));
  return line;
}

function swap() {
  const from = $("from");
  const to = $("to");
  let wasFrom = from.value;
  if (wasFrom === "auto") {
    if (!languagesTaken) {
      say(said.detectorComing); // which way back waits for the text's form to be told
      return;
    }
    const found = $("input").value ? detectText($("input").value) : { form: "unicode" };
    // Normal text with characters beyond ASCII (typographic quotes, a dash) is Normal all the
    // same: pasted text is characters.
    wasFrom = found.form === "normal-utf8" ? "normal" : found.form;
    if (!["normal", "dinamic", "unicode", "academy"].includes(wasFrom)) {
      say(said.chooseForm, true); // which way back is not known: nothing is swapped
      return;
    }
  }
  const output = $("output").value;
  from.value = to.value;
  to.value = wasFrom;
  if (output) $("input").value = output;
  convertText();
  formsChanged();
}

async function copy() {
  const text = $("output").value;
  if (text === "") {
    say(said.nothingToCopy, true);
    return;
  }
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    $("output").select(); // where the clipboard may not be written to (a page from the disk)
    document.execCommand("copy");
  }
  say(said.copied);
}

function saveText() {
  if (!result) {
    say(said.nothingToCopy, true);
    return;
  }
  save(new Blob([/** @type {BlobPart} */ (result.bytes)]), `telvaris-${result.to}.txt`);
}

// A few lines in Normal with typographic punctuation, as people paste them.
const sample = "gazeTi „axali saqarTvelo“ — 1998 weli.\ngamarjoba, rogor xar? kargad, gmadlob.";

// ---- Files ----

/**
 * @typedef {{file: File, name: string, state: string, percent: number, from?: string,
 *   to?: Form, replace?: boolean, answer?: import("../api.js").Answer, blob?: Blob | null,
 *   crc?: number, url?: string, bar?: HTMLProgressElement, job?: number, document?: string,
 *   panel?: HTMLElement, saveAs?: string, own?: string, byHand?: boolean,
 *   page?: {bytes: Uint8Array, report: any} | null}} Entry
 */
// A file's own form (own) is the one it is read as whatever "Text in" says: "auto" once its form
// was detected, so that a form chosen later for the files the detector could not tell leaves it
// as it was; a form chosen in its row (byHand) for that file alone.
/** @type {Entry[]} */
const files = [];
/** @type {Worker | null} */
let worker = null;
/** @type {Entry | null} */
let working = null; // the entry being converted
let jobs = 0; // jobs sent to the worker

function startWorker() {
  const source = new Blob([workerSource], { type: "text/javascript" });
  const started = new Worker(URL.createObjectURL(source));
  worker = started;
  // The module at once, the detector's model as soon as the page has it: the worker converts
  // nothing before it has both.
  started.postMessage({ module: compiled });
  loadLanguages().then((model) => started.postMessage({ languages: model }));
  started.onmessage = (event) => {
    const { kind, percent, answer, blob, crc, id } = event.data;
    if (kind === "crc") {
      const asked = crcs.get(id);
      crcs.delete(id);
      if (asked) asked(crc);
      return;
    }
    const entry = working;
    if (!entry || entry.job !== id) return;
    if (kind === "progress") {
      entry.percent = percent;
      if (entry.bar) entry.bar.value = percent;
      return;
    }
    Object.assign(entry, { answer, blob, crc: undefined, state: answer.ok ? "done" : "failed" });
    // Told (a form, or none of them): it keeps being told when "Text in" changes.
    if (entry.from === "auto" && (answer.ok || answer.detection?.form === "other")) entry.own = "auto";
    working = null;
    showFiles();
    filesFollow();
  };
}

/** @type {Map<number, (crc: number) => void>} */
const crcs = new Map(); // the worker's answers awaited, by job

/**
 * The CRC-32 of a result, as a zip needs it, worked out by the worker once.
 * @param {Entry} entry
 * @returns {Promise<number>}
 */
function crcOf(entry) {
  if (entry.crc !== undefined) return Promise.resolve(entry.crc);
  if (!worker) startWorker();
  const id = ++jobs;
  return new Promise((resolve) => {
    crcs.set(id, (crc) => {
      entry.crc = crc;
      resolve(crc);
    });
    /** @type {Worker} */ (worker).postMessage({ id, crcOf: entry.blob });
  });
}

const currentForms = () => ({ from: $("from").value, to: $("to").value, replace: $("replace").checked });
/**
 * The forms a file is converted with: the menus', its own form read from where it has one.
 * @param {Entry} entry
 */
const formsOf = (entry) => ({ ...currentForms(), ...(entry.own ? { from: entry.own } : {}) });

/**
 * Whether the documents module takes an XML file that starts so for a document.
 * @param {Uint8Array} start
 */
async function isXmlDocument(start) {
  try {
    return (await (await loadDocuments()).documentKind(start)) !== null;
  } catch {
    // Without the module (offline before it was kept, say) an XML file that names a document's
    // root is still one, which its row says cannot be converted now; other XML is text.
    return namesOfficeDocument(start);
  }
}

/**
 * Whether the documents module takes a zip for a document (a .docx renamed, say), by its
 * entries, which needs the whole file. Without the module, or for a zip larger than a document
 * can be, it is none.
 * @param {File} file
 */
async function isZipDocument(file) {
  try {
    const module = await loadDocuments();
    if (file.size > module.documentLimit) return false;
    return (await module.documentKind(new Uint8Array(await file.arrayBuffer()))) !== null;
  } catch {
    return false;
  }
}

// The names pages are saved under: such a file that names fonts converts by them into Unicode.
const pageExtensions = ["html", "htm", "xhtml", "shtml", "php", "phtml"];

/**
 * A page's conversion into Unicode by the fonts it names, or null where it names none (it is
 * then converted whole, as text) or the documents module is not there.
 * @param {Entry} entry
 */
async function pageByFonts(entry) {
  if (!pageExtensions.includes(extensionOf(entry.name)) || currentForms().to !== "unicode") return null;
  try {
    return await (await loadDocuments()).convertPage(entry.file);
  } catch {
    return null;
  }
}

/**
 * Files given, each with the path it is known by (a folder's files by their place in it).
 * @param {FileList | (File | {file: File, name: string})[]} list
 */
async function addFiles(list) {
  for (const given of /** @type {(File | {file: File, name: string})[]} */ (Array.from(list))) {
    const file = given instanceof File ? given : given.file;
    const name = given instanceof File ? file.webkitRelativePath || file.name : given.name;
    /** @type {Entry} */
    const entry = { file, name, state: "waiting", percent: 0 };
    // A document or other binary file never goes through the text path, whatever the menus say.
    // An XML file is a document where the documents module's readers take it for one (they
    // look at its first 16 KiB); other XML is text.
    let start;
    try {
      start = new Uint8Array(await file.slice(0, xmlHead).arrayBuffer());
    } catch {
      // Gone since it was given, or a folder given as a file where folders cannot be read.
      Object.assign(entry, { state: "document", document: "unreadable" });
      files.push(entry);
      continue;
    }
    let kind = documentKind(start);
    if (kind === "xml" && !(await isXmlDocument(start))) kind = null;
    if (kind === "zip" && !kindNamed(entry.name)?.converted && !(await isZipDocument(file))) kind = "binary";
    // A picture, an archive, a program: what the detector takes for binary from its start is
    // not converted either, though a form is chosen (it would come out corrupt, marked done).
    if (!kind && api && start.length > 0 && binaryStart(start)) kind = "binary";
    // A PDF is binary to the page, which has no PDF reader: the command line converts it.
    if (kind === "binary" && latin1.decode(start.subarray(0, 5)) === "%PDF-") kind = "pdf";
    // An SQL dump converts by column (as text its SQL would turn Georgian); a page that names
    // fonts, by them.
    if (!kind && isSqlDump(start)) kind = "dump";
    if (!kind && (entry.page = await pageByFonts(entry))) kind = "page";
    if (kind) {
      entry.state = "document";
      entry.document = kind;
    }
    files.push(entry);
  }
  showFiles();
  next();
}

/**
 * Whether the detector takes a file's start for binary. It tells binary by the bytes before it
 * compares any words with the languages' model: a start it needs the model for, before the model
 * has come, is none.
 * @param {Uint8Array} start
 */
function binaryStart(start) {
  try {
    return /** @type {Api} */ (api).streamDetect(reader(start)).encoding === "binary";
  } catch (error) {
    if (error instanceof TelvarisError && error.code === "model") return false;
    throw error;
  }
}

let fromWas = "auto"; // what "Text in" said when the files last followed it

// The menus changed: the files follow them. A form chosen for the files that could not be told
// is not for those still waiting to be told: they are told, as they were to be.
function formsChanged() {
  const from = $("from").value;
  if (fromWas === "auto" && from !== "auto") {
    for (const entry of files) {
      if (!entry.own && (entry.state === "waiting" || entry.state === "converting")) entry.own = "auto";
    }
  }
  fromWas = from;
  filesFollow();
}

// Files converted with other forms than the menus say are converted again.
function filesFollow() {
  for (const entry of files) {
    // Out of Unicode a page is converted as text; a dump is refused, and made again into Unicode.
    if (entry.document === "page" && currentForms().to !== "unicode") {
      forget(entry);
      Object.assign(entry, { state: "waiting", document: undefined, panel: undefined, page: null });
    }
    if (entry.document === "dump" && currentForms().to !== "unicode" && entry.panel) {
      forget(entry);
      entry.panel = undefined;
      entry.saveAs = undefined;
    }
    const now = formsOf(entry);
    const stale = entry.from !== now.from || entry.to !== now.to || entry.replace !== now.replace;
    if (stale && (entry.state === "done" || entry.state === "failed")) {
      forget(entry);
      entry.state = "waiting";
    }
  }
  showFiles();
  next();
}

/** @param {Entry} entry */
function forget(entry) {
  if (entry.url) URL.revokeObjectURL(entry.url);
  entry.url = undefined;
  entry.blob = null;
}

function next() {
  if (working) return;
  const entry = files.find((f) => f.state === "waiting");
  if (!entry) return;
  if (!worker) startWorker();
  working = entry;
  Object.assign(entry, formsOf(entry), { state: "converting", percent: 0, job: ++jobs });
  showFiles();
  /** @type {Worker} */ (worker).postMessage({
    id: entry.job,
    file: entry.file,
    from: entry.from,
    to: entry.to,
    replace: entry.replace,
  });
}

/** @param {Entry} entry */
function remove(entry) {
  forget(entry);
  const at = files.indexOf(entry);
  files.splice(at, 1);
  if (working === entry) {
    // Its result is not waited for: the worker starts again.
    /** @type {Worker} */ (worker).terminate();
    worker = null;
    working = null;
  }
  showFiles(at);
  next();
}

/** @type {Promise<any> | null} */
let documents = null;
// The documents module, loaded as a classic script when the first document arrives; where it
// could not be (offline), the next document asks again.
function loadDocuments() {
  documents =
    documents ||
    new Promise((resolve, reject) => {
      const script = document.createElement("script");
      script.src = "documents-ui.js";
      /** @param {string} why */
      const fail = (why) => {
        script.remove();
        documents = null;
        reject(new Error(why));
      };
      script.onload = () => {
        const loaded = /** @type {any} */ (self).telvarisDocuments;
        if (loaded && loaded.openDocument) resolve(loaded);
        else fail("no documents module");
      };
      script.onerror = () => fail("the documents module could not be loaded");
      document.head.append(script);
    });
  return documents;
}

/**
 * A document's row: the documents module's panel, or what the page can say without it.
 * @param {Entry} entry
 * @param {HTMLElement} item
 */
function showDocument(entry, item) {
  const message = document.createElement("p");
  message.className = "message";
  if (entry.document === "binary" || entry.document === "unreadable" || entry.document === "pdf") {
    message.textContent = /** @type {any} */ ({ binary: said.otherBinary, unreadable: said.unreadable, pdf: said.pdf })[entry.document];
    message.className = "message warning";
    item.append(message);
    return;
  }
  if (entry.document === "dump" && currentForms().to !== "unicode") {
    message.textContent = said.dumpUnicodeOnly;
    message.className = "message warning";
    item.append(message);
    return;
  }
  if (!entry.panel) {
    entry.panel = document.createElement("div");
    entry.panel.className = "document";
    const panel = entry.panel;
    // Each conversion of the document (again when a font's choice changes) is its result, to
    // download with the others; a refusal leaves none.
    /** @param {{name: string, blob: Blob} | null} converted */
    const converted = (converted) => {
      if (!files.includes(entry)) return; // removed while it converted
      forget(entry);
      entry.crc = undefined;
      entry.blob = converted && converted.blob;
      entry.saveAs = converted ? converted.name : undefined;
      showDownload();
    };
    loadDocuments()
      .then((module) =>
        entry.document === "dump" || entry.document === "page"
          ? module.openByParts(entry.file, panel, language, converted, entry.document, entry.page)
          : module.openDocument(entry.file, panel, language, converted)
      )
      .catch(() => {
        const note = document.createElement("p");
        note.className = "message";
        note.textContent = said.documents;
        panel.replaceChildren(note);
      });
  }
  item.append(entry.panel);
}

/**
 * What a file's failure was, in words.
 * @param {import("../api.js").Answer} answer
 */
function failureOf(answer) {
  if (answer.reason === "form-unknown") {
    if (answer.detection && answer.detection.encoding === "binary") return said.otherBinary;
    return answer.detection && answer.detection.form === "other" ? said.otherText : said.chooseFileForm;
  }
  if (answer.reason === "cannot-convert") {
    const problems = answer.problems || [];
    const total = (answer.unmappable || 0) + (answer.invalid || 0);
    const first = problems[0];
    if (first && first.kind === "invalid") return said.invalidFile(first.line, first.column);
    const where = first ? said.problem({ ...first, last: first.column }, String.fromCodePoint(first.codePoint), said.titles[/** @type {string} */ (answer.to || $("to").value)]) : "";
    return said.fileProblems(total, where);
  }
  return `${said.notConverted} ${answer.error || ""}`;
}

/** @type {WeakMap<Element, Entry>} */
const rowOf = new WeakMap(); // each row of the list, the file it shows

/**
 * The list of files drawn again. The keyboard's place is kept: a control that had the focus has
 * it again in the new row (a document's panel, drawn once, keeps its own), and where its file
 * was removed, the row that took its place (or the one before it) has it.
 * @param {number} [removedAt] where a file just removed stood in the list
 */
function showFiles(removedAt) {
  const list = $("file-list");
  const active = /** @type {HTMLElement | null} */ (document.activeElement);
  const had = active && list.contains(active) ? active : null;
  const hadRow = had && had.closest("#file-list > li");
  const hadEntry = hadRow ? rowOf.get(hadRow) : undefined;
  const hadKey = had ? had.dataset.key : undefined;
  list.replaceChildren();
  for (const entry of files) {
    const item = document.createElement("li");
    rowOf.set(item, entry);
    item.dataset.state = entry.state;
    const name = document.createElement("span");
    name.className = "name";
    // A long path breaks after its folders' slashes before it breaks inside a word.
    entry.name.split("/").forEach((part, i, parts) => {
      name.append(part + (i < parts.length - 1 ? "/" : ""));
      if (i < parts.length - 1) name.append(document.createElement("wbr"));
    });
    const state = document.createElement("span");
    const actions = document.createElement("span");
    actions.className = "actions";
    item.append(name, actions);
    if (entry.state !== "document" && entry.from && entry.to) {
      const forms = document.createElement("span");
      forms.className = "forms";
      forms.textContent = said.formsUsed(entry.from === "auto" ? said.auto : said.titles[entry.from], said.titles[entry.to]);
      item.append(forms);
    }
    item.append(state);
    if (entry.state === "converting") {
      state.textContent = said.converting;
      entry.bar = document.createElement("progress");
      entry.bar.max = 100;
      entry.bar.value = entry.percent;
      entry.bar.setAttribute("aria-label", `${entry.name}: ${said.converting}`);
      item.append(entry.bar);
    } else if (entry.state === "done") {
      const answer = /** @type {import("../api.js").Answer} */ (entry.answer);
      // An empty file is no form's: it is empty, and stays so.
      state.textContent =
        entry.file.size === 0 ? said.emptyFile : said.done(said.verdicts[/** @type {string} */ (answer.from)] || String(answer.from));
      const link = document.createElement("a");
      entry.url = entry.url || URL.createObjectURL(/** @type {Blob} */ (entry.blob));
      link.href = entry.url;
      link.download = baseName(savedAs(entry));
      // The row names the file already: the link says what it does, and, to a screen reader,
      // under which name.
      link.textContent = said.download;
      link.setAttribute("aria-label", said.downloadFile(baseName(savedAs(entry))));
      link.dataset.key = "download";
      actions.append(link);
      const notes = (answer.events || []).map(said.event);
      if (notes.length) {
        const list = document.createElement("ul");
        list.className = "message";
        for (const note of notes) {
          const line = document.createElement("li");
          line.textContent = note;
          list.append(line);
        }
        item.append(list);
      }
    } else if (entry.state === "failed") {
      state.textContent = said.failed;
      state.className = "warning";
      const answer = /** @type {import("../api.js").Answer} */ (entry.answer);
      const message = document.createElement("p");
      message.className = "message warning";
      message.textContent = failureOf({ ...answer, to: entry.to });
      item.append(message);
      actions.append(button(said.retry, said.retryFile(entry.name), () => retry(entry), "", "retry"));
    } else if (entry.state === "document") {
      if (
        entry.document === "binary" ||
        entry.document === "unreadable" ||
        entry.document === "pdf" ||
        (entry.document === "dump" && currentForms().to !== "unicode")
      ) {
        state.textContent = said.failed;
        state.className = "warning";
      }
      showDocument(entry, item);
    } else {
      state.textContent = said.waiting;
    }
    if (entry.state !== "document" && (entry.byHand || untold(entry))) item.append(ownForm(entry));
    actions.append(button("×", said.removeFile(entry.name), () => remove(entry), "remove", "remove"));
    list.append(item);
  }
  showDownload();
  // The focus back where it was.
  if (had && had.isConnected) {
    had.focus();
  } else if (hadEntry && files.includes(hadEntry)) {
    const row = [...list.children].find((row) => rowOf.get(row) === hadEntry);
    const again = row && (row.querySelector(`[data-key="${hadKey}"]`) || row.querySelector('[data-key="remove"]'));
    if (again) /** @type {HTMLElement} */ (again).focus();
  } else if (hadEntry) {
    const rows = list.children;
    const row = rows[Math.min(removedAt ?? rows.length, rows.length - 1)];
    if (row) /** @type {HTMLElement} */ (row.querySelector('[data-key="remove"]')).focus();
    else $("files").focus();
  }
}

/**
 * Whether a file failed for its form could not be told (not for being binary).
 * @param {Entry} entry
 */
function untold(entry) {
  const answer = entry.answer;
  return (
    entry.state === "failed" &&
    answer !== undefined &&
    answer.reason === "form-unknown" &&
    !(answer.detection && answer.detection.encoding === "binary")
  );
}

/**
 * A file's own "Text in" menu: the form it is read as, for it alone.
 * @param {Entry} entry
 */
function ownForm(entry) {
  const label = document.createElement("label");
  label.className = "own-form";
  const select = document.createElement("select");
  select.dataset.key = "own-form";
  select.setAttribute("aria-label", said.ownFormOf(entry.name));
  const choices = entry.byHand ? [] : [["", said.chooseHere]];
  choices.push(["auto", said.auto]);
  for (const form of ["normal", "dinamic", "academy", "unicode"]) choices.push([form, said.forms[/** @type {"normal"} */ (form)]]);
  for (const [value, text] of choices) {
    const option = document.createElement("option");
    option.value = value;
    option.textContent = text;
    select.append(option);
  }
  select.value = entry.byHand ? /** @type {string} */ (entry.own) : "";
  select.addEventListener("change", () => {
    if (!select.value) return;
    entry.own = select.value;
    entry.byHand = true;
    retry(entry);
  });
  const words = document.createElement("span");
  words.textContent = said.fromLabel;
  words.setAttribute("aria-hidden", "true");
  label.append(words, " ", select);
  return label;
}

/**
 * A file converted again, with its own form and the menus' others.
 * @param {Entry} entry
 */
function retry(entry) {
  forget(entry);
  entry.state = "waiting";
  showFiles();
  next();
}

// The files with a result to download: converted text, and documents converted in their panel.
const converted = () => files.filter((f) => f.blob && (f.state === "done" || f.state === "document"));

function showDownload() {
  const done = converted();
  $("download").disabled = done.length === 0;
  $("download").textContent = done.length > 1 ? said.downloadZip : said.downloadAll;
  // What "Download" takes and leaves, said (and, as it changes, read out).
  const pending = files.filter((f) => f.state === "waiting" || f.state === "converting");
  const left = files.filter((f) => !done.includes(f) && !pending.includes(f));
  $("files-summary").textContent = files.length === 0 ? "" : said.filesSummary(done.length, pending.length, left.map((f) => f.name));
}

/**
 * The name a result is saved under, in the folder its file came from, marked with the form it
 * was converted into, as a document's is, so that it is not taken for its original beside it:
 * "letter.txt" becomes "letter-unicode.txt" as "letter.docx" becomes "letter-unicode.docx". A
 * document's as its panel names it, with its kind's extension; text's with its own, but where
 * that names a document ("notes.docx" holding text), one that says it is text.
 * @param {Entry} entry
 */
function savedAs(entry) {
  const folder = entry.name.slice(0, entry.name.lastIndexOf("/") + 1);
  if (entry.state === "document") return folder + (entry.saveAs || baseName(entry.name));
  const name = baseName(entry.name);
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const extension = kindNamed(entry.name) ? ".txt" : dot > 0 ? name.slice(dot) : "";
  return `${folder}${stem}-${entry.to}${extension}`;
}

/**
 * @param {string} text
 * @param {string} label
 * @param {() => void} action
 * @param {string} [className]
 * @param {string} [key] which of its row's controls it is, for the focus to come back to
 */
function button(text, label, action, className = "", key = "") {
  const b = document.createElement("button");
  b.type = "button";
  if (key) b.dataset.key = key;
  b.textContent = text;
  if (label) b.setAttribute("aria-label", label);
  if (className) b.className = className;
  b.addEventListener("click", action);
  return b;
}

/** @param {string} path */
function baseName(path) {
  return path.split("/").pop() || path;
}

/**
 * @param {Blob} blob
 * @param {string} name
 */
function save(blob, name) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

async function downloadAll() {
  const done = converted();
  if (done.length === 1) {
    save(/** @type {Blob} */ (done[0].blob), baseName(savedAs(done[0])));
  } else if (done.length > 1) {
    // Named after what it holds: the files' folder where they share one, and their form.
    // (A document is converted into Unicode.)
    const targets = new Set(done.map((f) => (f.state === "document" ? "unicode" : f.to)));
    const folders = new Set(done.map((f) => (f.name.includes("/") ? f.name.split("/")[0] : "")));
    const folder = folders.size === 1 ? [...folders][0] : "";
    const form = targets.size === 1 ? [...targets][0] : "";
    const zipName = [folder || "telvaris", form].filter(Boolean).join("-");
    const entries = [];
    const names = new Set();
    for (const f of done) {
      // Two files of one name (given twice, or from two folders) would unpack over each other.
      const name = savedAs(f);
      let unique = name;
      for (let n = 2; names.has(unique.toLowerCase()); ++n) unique = name.replace(/(\.[^./]*)?$/, ` (${n})$&`);
      names.add(unique.toLowerCase());
      entries.push({ name: unique, blob: /** @type {Blob} */ (f.blob), crc: await crcOf(f) });
    }
    save(zip(entries), `${zipName}.zip`);
  }
}

/**
 * What was dropped, a folder's files walked, each with its path: "letters/2004/a.txt". Entries
 * are taken while the drop lasts (the browser forgets them after it), then read.
 * @param {DataTransfer} data
 * @returns {Promise<{file: File, name: string}[]>}
 */
async function dropped(data) {
  const entries = Array.from(data.items, (item) => (item.kind === "file" ? item.webkitGetAsEntry() : null));
  if (!entries.some((e) => e && e.isDirectory)) return Array.from(data.files, (file) => ({ file, name: file.name }));
  /** @type {{file: File, name: string}[]} */
  const found = [];
  /** @param {FileSystemEntry} entry */
  const walk = async (entry) => {
    const name = entry.fullPath.replace(/^\//, "");
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => /** @type {FileSystemFileEntry} */ (entry).file(resolve, reject));
      found.push({ file, name });
    } else if (entry.isDirectory) {
      const reader = /** @type {FileSystemDirectoryEntry} */ (entry).createReader();
      /** @type {FileSystemEntry[]} */
      const children = [];
      // A folder's entries come some at a time (a hundred in Chromium), until none are left.
      for (;;) {
        const some = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (some.length === 0) break;
        children.push(...some);
      }
      children.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
      for (const child of children) await walk(child);
    }
  };
  for (const entry of entries) if (entry) await walk(entry);
  return found;
}

// ---- Start ----

/** @param {string} base64 */
function decode(base64) {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/**
 * The detector's model of the languages written in Latin letters: a classic script beside the
 * page (languages.js, some 75 KB gzipped, kept out of the first load), added once the page is
 * shown. A script, not a fetch: it loads opened from the disk too, and the page's policy
 * allows no connection.
 * @returns {Promise<Uint8Array>}
 */
function loadLanguages() {
  languages =
    languages ||
    new Promise((resolve, reject) => {
      const script = document.createElement("script");
      script.src = "languages.js";
      script.onload = () => {
        const scope = /** @type {any} */ (self);
        resolve(decode(scope.telvarisLanguages));
        delete scope.telvarisLanguages;
      };
      script.onerror = () => reject(new Error("languages.js did not load"));
      document.head.append(script);
    });
  return languages;
}

let keepOffline = false; // served, the page is kept to open offline

async function startConverter() {
  compiled = await WebAssembly.compile(decode(wasmBase64));
  const module = /** @type {any} */ ({
    /**
     * @param {WebAssembly.Imports} imports
     * @param {(instance: WebAssembly.Instance, module: WebAssembly.Module) => void} done
     */
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(/** @type {WebAssembly.Module} */ (compiled), imports).then((instance) =>
        done(instance, /** @type {WebAssembly.Module} */ (compiled))
      );
      return {};
    },
  });
  await createTelvaris(module);
  api = telvarisApi(module);
  say("");
  explainForms();
  document.body.dataset.converts = "true"; // said to the tests: text in a named form converts
  const a = api;
  languagesGiven = loadLanguages().then(
    (model) => {
      a.takeLanguageModel(model);
      languagesTaken = true;
      document.body.dataset.ready = "true"; // said to the tests: everything the page needs is here
    },
    (error) => say(`${said.notConverted} ${error.message}`, true)
  );
  // The service worker once the page has all it loads at first, which it then keeps as the
  // browser has it rather than fetching it again.
  if (keepOffline) {
    languagesGiven.finally(() =>
      navigator.serviceWorker?.register("sw.js").catch(() => {
        // Without it the page works all the same, only not offline.
      })
    );
  }
  convertText();
}

function start() {
  chooseLanguage(firstLanguage());
  say(said.loading);
  $("language").addEventListener("click", () => chooseLanguage(language === "en" ? "ka" : "en"));
  $("input").addEventListener("input", () => api && convertText());
  fromWas = $("from").value;
  for (const id of ["from", "to", "replace"]) {
    $(id).addEventListener("change", () => {
      if (!api) return;
      convertText();
      formsChanged();
    });
  }
  $("swap").addEventListener("click", () => api && swap());
  $("copy").addEventListener("click", copy);
  $("save-text").addEventListener("click", saveText);
  $("clear").addEventListener("click", () => {
    $("input").value = "";
    if (api) convertText();
    $("input").focus();
  });
  $("sample").addEventListener("click", () => {
    $("input").value = sample;
    $("from").value = "auto";
    if (api) {
      convertText();
      formsChanged();
    }
  });
  for (const id of ["files", "folder"]) {
    $(id).addEventListener("change", (/** @type {Event} */ event) => {
      const input = /** @type {HTMLInputElement} */ (event.target);
      addFiles(/** @type {FileList} */ (input.files)).then(() => (input.value = ""));
    });
  }
  $("download").addEventListener("click", downloadAll);
  const drop = $("drop");
  const carriesFiles = (/** @type {DragEvent} */ event) =>
    Boolean(event.dataTransfer && Array.from(event.dataTransfer.types).includes("Files"));
  document.addEventListener("dragover", (event) => {
    if (!carriesFiles(event)) return; // text dragged: the text boxes take it as they do
    event.preventDefault();
    drop.classList.add("over");
  });
  document.addEventListener("dragleave", () => drop.classList.remove("over"));
  document.addEventListener("drop", (event) => {
    drop.classList.remove("over");
    if (!carriesFiles(event)) return; // text dropped into the box is inserted there
    event.preventDefault();
    dropped(/** @type {DataTransfer} */ (event.dataTransfer)).then(addFiles);
  });
  // Served, it can be installed and kept offline; from the disk it needs neither.
  if (location.protocol === "https:" || location.protocol === "http:") {
    const manifest = document.createElement("link");
    manifest.rel = "manifest";
    manifest.href = "manifest.webmanifest";
    document.head.append(manifest);
    keepOffline = true;
  }
  startConverter();
}

start();
