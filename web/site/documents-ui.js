// The page's panel for one office document: converted as soon as it arrives, then the fonts it
// holds, what each was taken for and why, a choice per font to settle it, the font converted
// text is shown in, and the converted document to download (an old .doc too). An old .xls or
// .ppt is refused with what to do instead. Words in Georgian and English.
import { extensionOf, extensionsOf } from "../document-signs.js";
import { documentLimit } from "../documents/limit.js";
import { convertDocument, convertDump, convertPage, documentKind } from "../documents/page.js";

const words = {
  en: {
    converting: "Converting…",
    fonts: "Fonts in the document",
    letters: (n) => `${n.toLocaleString("en")} ${n === 1 ? "letter" : "letters"} to Unicode`,
    summary: (n, font) =>
      n === 0
        ? "No letters became Unicode. If a font below holds Georgian text, choose its form."
        : `${n.toLocaleString("en")} ${n === 1 ? "letter" : "letters"} became Unicode, shown in ${font}.`,
    takenFor: {
      normal: "Normal text (Latin letters)",
      dinamic: "Dinamic text (Geo_Times)",
      academy: "Academy text",
      kept: "Kept as it is",
    },
    why: {
      chosen: "as you chose",
      "known-font": "a font known to hold it",
      detected: "told by its text",
      "form-given": "the form named for fonts that cannot be told",
      "unicode-font": "it is the Unicode font",
      "unicode-text": "its text is Unicode already",
      "other-text": "its text is not Georgian",
      "no-letters": "it holds no letters",
      "too-little": "too little text to tell: choose its form",
      unsure: "its text could be either form: choose one",
      other: "",
    },
    choice: (font) => `Text in ${font} is`,
    choices: {
      normal: "Normal (Latin letters)",
      dinamic: "Dinamic (Geo_Times)",
      academy: "Academy",
      keep: "Keep as it is",
    },
    unicodeFont: "Converted text is shown in the font",
    convertInto: "Convert into",
    into: {
      unicode: "Unicode",
      dinamic: "Dinamic, an old font (Geo_Times and kin)",
      normal: "Normal, an old font (AcadNusx and kin)",
      academy: "Academy, an old font",
    },
    legacyFont: "The old font's name",
    unicodeAlready: "No letters became Unicode: its text is Unicode already. For an old system, choose an old font's form under “Convert into”.",
    backSummary: (n, form, font) =>
      n === 0
        ? `No Unicode letters went into ${form}: nothing in the document is Georgian Unicode text.`
        : `${n.toLocaleString("en")} ${n === 1 ? "letter" : "letters"} went into ${form}, shown in ${font}.`,
    nameTheFont: "Name the old font its letters are to be shown in.",
    download: (name) => `Download ${name}`,
    details: "Details",
    dialects: { mysql: "MySQL", postgresql: "PostgreSQL", sqlite: "SQLite" },
    columns: "Columns in the dump",
    dumpSummary: (n, dialect, declarations) =>
      `An SQL dump (${dialect}), converted by column: ${n.toLocaleString("en")} ${n === 1 ? "letter" : "letters"} became Unicode, the SQL stayed as it was${declarations ? ", and its character set declarations now say utf8mb4" : ""}.`,
    part: (name, taken, why, letters) => `${name}: ${taken}${why ? ` (${why})` : ""}${letters ? `, ${letters}` : ""}`,
    sheetLinked: (sheets) =>
      `The page links the style sheet ${sheets}, which cannot be read here: the fonts it names are not known, and text in them is judged without it. The Telvaris program reads it on a computer: telvaris-convert convert -f auto -t unicode page.html page-unicode.html`,
    errors: {
      "old-office": (saveAs) =>
        `This is a file in an old Office format. Open it in Word, Excel, PowerPoint or LibreOffice, save it as ${saveAs || ".docx, .xlsx or .pptx"}, and bring that file here: the old format cannot be read in a browser.`,
      encrypted: () =>
        "This document is protected by a password. Open it, save a copy without the password, and bring that copy here.",
      "not-document": () =>
        "This is not a document that converts here (DOCX, ODT, RTF, XLSX, PPTX, ODS, ODP).",
      "too-large": () => "This document is too large to convert in the browser.",
      "bad-font-name": () => "A font's name cannot hold tabs, line breaks or other control characters.",
      malformed: () => "This document cannot be read: it is damaged, or not what its name says.",
      "module-unavailable": () =>
        "The document converter could not be loaded. Reload the page and try again.",
      other: () => "The document could not be converted.",
    },
  },
  ka: {
    converting: "გარდაიქმნება…",
    fonts: "დოკუმენტის შრიფტები",
    letters: (n) => `${n.toLocaleString("en")} ასო უნიკოდში`,
    summary: (n, font) =>
      n === 0
        ? "უნიკოდში არცერთი ასო არ გადავიდა. თუ ქვემოთ რომელიმე შრიფტის ტექსტი ქართულია, აირჩიეთ მისი ფორმა."
        : `${n.toLocaleString("en")} ასო გადავიდა უნიკოდში, შრიფტით ${font}.`,
    takenFor: {
      normal: "Normal ტექსტი (ლათინური ასოებით)",
      dinamic: "Dinamic ტექსტი (Geo_Times)",
      academy: "Academy ტექსტი",
      kept: "დარჩა როგორც იყო",
    },
    why: {
      chosen: "თქვენი არჩევანით",
      "known-font": "ეს შრიფტი ცნობილია",
      detected: "ტექსტის მიხედვით",
      "form-given": "ფორმა, რომელიც გაურკვეველი შრიფტებისთვის აირჩიეთ",
      "unicode-font": "ეს უნიკოდის შრიფტია",
      "unicode-text": "მისი ტექსტი უკვე უნიკოდშია",
      "other-text": "მისი ტექსტი ქართული არ არის",
      "no-letters": "ასოები არ აქვს",
      "too-little": "ტექსტი ცოტაა გასარკვევად: აირჩიეთ მისი ფორმა",
      unsure: "ფორმა ვერ გაირკვა: აირჩიეთ",
      other: "",
    },
    choice: (font) => `${font}-ის ტექსტი არის`,
    choices: {
      normal: "Normal (ლათინური ასოები)",
      dinamic: "Dinamic (Geo_Times)",
      academy: "Academy",
      keep: "დარჩეს როგორც არის",
    },
    unicodeFont: "გარდაქმნილი ტექსტის შრიფტი",
    convertInto: "გადაყვანა",
    into: {
      unicode: "უნიკოდში",
      dinamic: "Dinamic, ძველი შრიფტი (Geo_Times და მსგავსი)",
      normal: "Normal, ძველი შრიფტი (AcadNusx და მსგავსი)",
      academy: "Academy, ძველი შრიფტი",
    },
    legacyFont: "ძველი შრიფტის სახელი",
    unicodeAlready: "უნიკოდში არცერთი ასო არ გადავიდა: ტექსტი უკვე უნიკოდშია. ძველი სისტემისთვის აირჩიეთ ძველი შრიფტის ფორმა „გადაყვანა“ მენიუში.",
    backSummary: (n, form, font) =>
      n === 0
        ? `${form}-ში არცერთი ასო არ გადავიდა: დოკუმენტში ქართული უნიკოდის ტექსტი არ არის.`
        : `${n.toLocaleString("en")} ასო გადავიდა ${form}-ში, შრიფტით ${font}.`,
    nameTheFont: "დაასახელეთ ძველი შრიფტი, რომლითაც ასოები უნდა გამოჩნდეს.",
    download: (name) => `ჩამოტვირთვა: ${name}`,
    details: "დეტალები",
    dialects: { mysql: "MySQL", postgresql: "PostgreSQL", sqlite: "SQLite" },
    columns: "დამპის სვეტები",
    dumpSummary: (n, dialect, declarations) =>
      `SQL დამპი (${dialect}), გადაყვანილი სვეტების მიხედვით: ${n.toLocaleString("en")} ასო გადავიდა უნიკოდში, SQL დარჩა როგორც იყო${declarations ? ", სიმბოლოთა ნაკრების განაცხადები კი ახლა utf8mb4-ს ამბობს" : ""}.`,
    part: (name, taken, why, letters) => `${name}: ${taken}${why ? ` (${why})` : ""}${letters ? `, ${letters}` : ""}`,
    sheetLinked: (sheets) =>
      `გვერდი სტილების ფაილს ${sheets} მიუთითებს, რომელიც აქ ვერ წაიკითხება: მასში დასახელებული შრიფტები უცნობია და მათი ტექსტი მის გარეშე ფასდება. მას Telvaris პროგრამა წაიკითხავს კომპიუტერზე: telvaris-convert convert -f auto -t unicode page.html page-unicode.html`,
    errors: {
      "old-office": (saveAs) =>
        `ეს ძველი ფორმატის Office-ის ფაილია. გახსენით Word-ში, Excel-ში, PowerPoint-ში ან LibreOffice-ში, შეინახეთ ${saveAs || ".docx, .xlsx ან .pptx"} ფორმატში და ის ფაილი მოიტანეთ აქ: ძველ ფორმატს ბრაუზერი ვერ კითხულობს.`,
      encrypted: () =>
        "ეს დოკუმენტი პაროლითაა დაცული. გახსენით, შეინახეთ ასლი პაროლის გარეშე და ის ასლი მოიტანეთ აქ.",
      "not-document": () =>
        "ეს არ არის დოკუმენტი, რომელიც აქ გარდაიქმნება (DOCX, ODT, RTF, XLSX, PPTX, ODS, ODP).",
      "too-large": () => "ეს დოკუმენტი ზედმეტად დიდია ბრაუზერში გარდასაქმნელად.",
      "bad-font-name": () => "შრიფტის სახელში ვერ იქნება ტაბულაცია, ახალი სტრიქონი ან სხვა მმართველი სიმბოლო.",
      malformed: () =>
        "ამ დოკუმენტის წაკითხვა ვერ ხერხდება: დაზიანებულია, ან სხვა რამაა, ვიდრე სახელი ამბობს.",
      "module-unavailable": () =>
        "დოკუმენტების გარდამქმნელი ვერ ჩაიტვირთა. გადატვირთეთ გვერდი და სცადეთ ხელახლა.",
      other: () => "დოკუმენტი ვერ გარდაიქმნა.",
    },
  },
};

// The panel's own stylesheet, added once, beside the page.
function addStylesheet() {
  if (document.querySelector("link[data-documents]")) return;
  const link = document.createElement("link");
  link.rel = "stylesheet";
  link.href = "documents.css";
  link.dataset.documents = "";
  document.head.append(link);
}

function element(tag, attributes = {}, ...children) {
  const made = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === "text") made.textContent = value;
    else made.setAttribute(name, value);
  }
  made.append(...children);
  return made;
}

// The name a converted document is saved under: its own, marked as converted, with the
// extension of the kind its bytes are. "letter.docx" becomes "letter-unicode.docx"; a name of
// another kind ("letter.txt", "letter", "scan.2024" holding a DOCX) gets the kind's usual one,
// "letter-unicode.docx", so that the file opens in what it is.
function convertedName(name, kind, form = "unicode") {
  const extension = extensionOf(name);
  const base = extension ? name.slice(0, name.length - extension.length - 1) : name;
  const own = extensionsOf(kind);
  if (own.length === 0) return extension ? `${base}-${form}.${name.slice(base.length + 1)}` : `${name}-${form}`;
  return `${base}-${form}.${own.includes(extension) ? name.slice(base.length + 1) : own[0]}`;
}

// The old font a form's letters are shown in, named for the user to change: the font of each
// family the converter knows (Academy has none).
const legacyFonts = { dinamic: "Geo_Times", normal: "AcadNusx", academy: "" };

const mimeTypes = {
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  xlsx: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
  pptx: "application/vnd.openxmlformats-officedocument.presentationml.presentation",
  odt: "application/vnd.oasis.opendocument.text",
  ods: "application/vnd.oasis.opendocument.spreadsheet",
  odp: "application/vnd.oasis.opendocument.presentation",
  rtf: "application/rtf",
  doc: "application/msword",
  "flat-odf": "application/xml",
  "xml-2003": "application/xml",
};

let panels = 0; // panels made, for ids of their own
const relabels = new Set(); // each open panel's way to say itself again in another language

/**
 * Every open panel in another language, its choices kept.
 * @param {"ka"|"en"} lang
 */
export function setLanguage(lang) {
  for (const relabel of relabels) relabel(lang);
}

/**
 * Converts the document in file and shows it in container: its fonts, a choice per font, the
 * Unicode font's name, a download. Resolves with the last conversion ({bytes, report}), or null
 * when the document was refused (the panel then says why and what to do).
 * @param {File|Blob & {name?: string}} file
 * @param {HTMLElement} container
 * @param {"ka"|"en"} [lang]
 * @param {(converted: {name: string, blob: Blob} | null) => void} [onConverted] told each
 *   converted document (again when a font's choice changes it), or null when it was refused
 */
export async function openDocument(file, container, lang = "en", onConverted = () => {}) {
  let w = words[lang] || words.en;
  addStylesheet();
  const id = `document-${++panels}`;
  const name = file.name || "document";
  const status = element("p", { class: "document-status", role: "status", text: w.converting });
  const panel = element(
    "section",
    { class: "document-panel", lang, "aria-labelledby": `${id}-name` },
    element("h3", { id: `${id}-name`, text: name }),
    status
  );
  container.replaceChildren(panel);
  const chosen = {}; // the forms the user chose, by font
  let unicodeFont = "";
  let url = null;
  let into = "unicode"; // or, back for an old system, an old font's form
  let legacyFont = "";

  const fontList = element("ul", { class: "document-fonts", "aria-label": w.fonts });
  const fontInput = element("input", { type: "text", id: `${id}-unicode-font`, spellcheck: "false" });
  const link = element("a", { class: "button document-download" });
  const intoMenu = element("select", { id: `${id}-into` });
  for (const form of ["unicode", "dinamic", "normal", "academy"]) {
    intoMenu.append(element("option", { value: form, text: w.into[form] }));
  }
  const legacyInput = element("input", { type: "text", id: `${id}-legacy-font`, spellcheck: "false" });
  const unicodeRow = element(
    "span",
    { class: "document-unicode-font" },
    element("label", { for: fontInput.id, text: w.unicodeFont }),
    fontInput
  );
  const legacyRow = element(
    "span",
    { class: "document-legacy-font", hidden: "" },
    element("label", { for: legacyInput.id, text: w.legacyFont }),
    legacyInput
  );
  const controls = element(
    "div",
    { class: "document-controls" },
    element("span", {}, element("label", { for: intoMenu.id, text: w.convertInto }), intoMenu),
    unicodeRow,
    legacyRow,
    link
  );
  let said = () => {}; // says the panel's state again, in w's words
  relabels.add((to) => {
    if (!panel.isConnected) return; // a file removed: its panel is gone
    w = words[to] || words.en;
    panel.lang = to;
    fontList.setAttribute("aria-label", w.fonts);
    for (const option of intoMenu.options) option.textContent = w.into[option.value];
    for (const [label, text] of [
      [unicodeRow, w.unicodeFont],
      [legacyRow, w.legacyFont],
      [intoMenu.parentElement, w.convertInto],
    ]) {
      label.querySelector("label").textContent = text;
    }
    said();
  });

  function refuse(error) {
    const details = element("summary");
    said = () => {
      status.textContent = (w.errors[error.code] || w.errors.other)(error.saveAs);
      details.textContent = w.details;
    };
    said();
    status.classList.add("document-refused");
    if (error.message && !["old-office", "encrypted", "not-document"].includes(error.code)) {
      panel.append(element("details", {}, details, element("p", { text: error.message })));
    }
    fontList.remove();
    controls.remove();
    onConverted(null);
  }

  function show(result) {
    const { report } = result;
    const unicodeAlready = report.fonts.some((font) => ["unicode-font", "unicode-text"].includes(font.why));
    if (url) URL.revokeObjectURL(url);
    const blob = new Blob([result.bytes], { type: mimeTypes[report.kind] || "application/octet-stream" });
    url = URL.createObjectURL(blob);
    const download = convertedName(name, report.kind, into);
    link.href = url;
    link.download = download;
    const back = into;
    said = () => {
      status.textContent =
        back !== "unicode"
          ? w.backSummary(report.letters, w.into[back].split(",")[0], legacyFont)
          : report.letters === 0 && unicodeAlready
            ? w.unicodeAlready
            : w.summary(report.letters, report.unicodeFont);
      // A font's menu changed with the keyboard converts the document again at once: the menu
      // drawn anew has the focus the old one had.
      const focused = fontList.contains(document.activeElement) ? document.activeElement.id : "";
      fontList.replaceChildren(
        ...report.fonts.map((font, i) => {
          const select = element("select", { id: `${id}-font-${i}` });
          for (const choice of ["normal", "dinamic", "academy", "keep"]) {
            select.append(element("option", { value: choice, text: w.choices[choice] }));
          }
          select.value = chosen[font.name] || font.form || "keep";
          select.addEventListener("change", () => {
            chosen[font.name] = select.value;
            convert();
          });
          const why = w.why[font.why] || "";
          // A font the detector could not settle waits for the user's choice, and says so.
          const state = font.form ? "converted" : ["unsure", "too-little"].includes(font.why) ? "unsettled" : "kept";
          return element(
            "li",
            { class: `document-font ${state}` },
            element("span", { class: "document-font-name", text: font.name }),
            element("span", {
              class: "document-font-verdict",
              text: `${w.takenFor[font.form || "kept"]}${why ? ` (${why})` : ""}`,
            }),
            element("span", { class: "document-font-letters", text: font.form ? w.letters(font.letters) : "" }),
            element(
              "span",
              { class: "document-font-choice" },
              element("label", { for: select.id, text: w.choice(font.name) }),
              select
            )
          );
        })
      );
      link.textContent = w.download(download);
      if (focused) document.getElementById(focused)?.focus();
    };
    fontInput.value = report.unicodeFont;
    // Appended once: moved again, a focused menu in it would lose the focus.
    if (fontList.parentNode !== panel) panel.append(fontList, controls);
    said();
    onConverted({ name: download, blob });
  }

  let latest = 0; // the newest conversion asked for: an older one that ends later is dropped
  async function convert() {
    const mine = ++latest;
    if (into !== "unicode" && legacyFont === "") {
      // Back into an old font needs the font's name: nothing is converted without it.
      said = () => (status.textContent = w.nameTheFont);
      said();
      link.removeAttribute("href");
      link.hidden = true;
      onConverted(null);
      return null;
    }
    link.hidden = false;
    said = () => (status.textContent = w.converting);
    said();
    panel.setAttribute("aria-busy", "true");
    try {
      const options =
        into === "unicode" ? { fonts: { ...chosen }, unicodeFont } : { to: into, legacyFont };
      const result = await convertDocument(file, options);
      if (mine === latest) show(result);
      return result;
    } catch (error) {
      if (mine === latest) refuse(error);
      return null;
    } finally {
      if (mine === latest) panel.removeAttribute("aria-busy");
    }
  }

  fontInput.addEventListener("change", () => {
    unicodeFont = fontInput.value.trim();
    convert();
  });
  intoMenu.addEventListener("change", () => {
    into = intoMenu.value;
    const back = into !== "unicode";
    unicodeRow.hidden = back;
    legacyRow.hidden = !back;
    fontList.hidden = back; // out of Unicode the fonts' forms have no say
    // The font of the form's family, unless the user named one of their own.
    if (back && (legacyInput.value === "" || Object.values(legacyFonts).includes(legacyInput.value))) {
      legacyInput.value = legacyFonts[into];
    }
    legacyFont = back ? legacyInput.value.trim() : "";
    convert();
  });
  legacyInput.addEventListener("change", () => {
    legacyFont = legacyInput.value.trim();
    convert();
  });
  return convert();
}

/**
 * Converts an SQL dump (as "dump", by column) or a page (as "page", by the fonts it names; its
 * conversion given where the page already made it) into Unicode and shows it in container: each
 * column or font, what it was taken for and why, a download. Resolves with the conversion, or
 * null when it was refused (the panel then says why).
 * @param {File|Blob & {name?: string}} file
 * @param {HTMLElement} container
 * @param {"ka"|"en"} lang
 * @param {(converted: {name: string, blob: Blob} | null) => void} onConverted
 * @param {"dump"|"page"} as
 * @param {{bytes: Uint8Array, report: any} | null} [given] the page's conversion, made already
 */
export async function openByParts(file, container, lang, onConverted, as, given = null) {
  let w = words[lang] || words.en;
  addStylesheet();
  const id = `document-${++panels}`;
  const name = file.name || as;
  const status = element("p", { class: "document-status", role: "status", text: w.converting });
  const panel = element(
    "section",
    { class: "document-panel", lang, "aria-labelledby": `${id}-name` },
    element("h3", { id: `${id}-name`, text: name }),
    status
  );
  container.replaceChildren(panel);
  let said = () => {};
  relabels.add((to) => {
    if (!panel.isConnected) return;
    w = words[to] || words.en;
    panel.lang = to;
    said();
  });
  let result;
  try {
    result = given || (as === "dump" ? await convertDump(file) : await convertPage(file));
  } catch (error) {
    const code = /** @type {any} */ (error).code;
    said = () => (status.textContent = (w.errors[code] || w.errors.other)());
    said();
    status.classList.add("document-refused");
    panel.append(element("details", {}, element("summary", { text: w.details }), element("p", { text: error.message })));
    onConverted(null);
    return null;
  }
  if (!result) {
    onConverted(null);
    return null;
  }
  const { report } = result;
  const parts = as === "dump" ? report.columns : report.fonts;
  const blob = new Blob([result.bytes], { type: as === "dump" ? "application/sql" : "text/html" });
  const download = convertedName(name, "");
  const list = element("ul", { class: "document-fonts" });
  const link = element("a", { class: "button document-download", href: URL.createObjectURL(blob), download });
  const note = element("p", { class: "message" });
  // Style sheets the page links cannot be read here: the row names them.
  const sheets = as === "page" ? report.sheetsUnread || [] : [];
  said = () => {
    status.textContent =
      as === "dump"
        ? w.dumpSummary(report.letters, w.dialects[report.dialect] || report.dialect, report.declarations)
        : w.summary(report.letters, report.unicodeFont);
    list.setAttribute("aria-label", as === "dump" ? w.columns : w.fonts);
    list.replaceChildren(
      ...parts.map((part) =>
        element("li", {
          class: `document-font document-part ${part.form ? "converted" : "kept"}`,
          text: w.part(part.name, w.takenFor[part.form || "kept"], w.why[part.why] || "", part.form ? w.letters(part.letters) : ""),
        })
      )
    );
    note.textContent = sheets.length ? w.sheetLinked(sheets.join(", ")) : "";
    note.hidden = sheets.length === 0;
    link.textContent = w.download(download);
  };
  said();
  panel.append(list, note, element("div", { class: "document-controls" }, link));
  onConverted({ name: download, blob });
  return result;
}

export { convertDocument, convertPage, documentKind, documentLimit };
