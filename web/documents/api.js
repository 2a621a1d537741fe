// Office documents converted by font, in the browser and in Node.js: the kind of a document told
// from its bytes and the conversion itself, both by the documents module (the command line's own
// readers and writers compiled to WebAssembly), which is loaded on the first conversion only.
// Where that module comes from differs between the page and the package: the bundle maps
// "telvaris-documents-loader" to the loader of its environment.
import { loadDocumentsModule } from "telvaris-documents-loader";

import { checkSize, documentError, documentLimit } from "./limit.js";

export { documentLimit };

/** @typedef {"docx"|"odt"|"rtf"|"xlsx"|"pptx"|"ods"|"odp"|"flat-odf"|"xml-2003"|"doc"|"old-office"|"encrypted"} DocumentKind */

// The forms as the module counts them.
const forms = ["normal", "dinamic", "unicode", "academy"];
const utf8 = new TextEncoder();

/**
 * What the module's readers make of the bytes at `at` (size bytes in its memory): {kind, saveAs}
 * as telvaris_document_kind answers.
 */
function factsAt(module, at, size) {
  return JSON.parse(module.UTF8ToString(module._telvaris_document_kind(at, size)));
}

/**
 * Runs f(at) with the bytes copied into the module's memory.
 * @template T
 * @param {TelvarisDocumentsModule} module
 * @param {Uint8Array} bytes
 * @param {(at: number) => T} f
 * @returns {T}
 */
function withBytes(module, bytes, f) {
  const at = module._malloc(Math.max(bytes.length, 1));
  if (!at) throw documentError("too-large", "the document needs more memory than the browser gives");
  try {
    module.HEAPU8.set(bytes, at);
    return f(at);
  } finally {
    module._free(at);
  }
}

/**
 * The kind of office document the bytes hold, as the converter's own readers tell it (the
 * documents module is loaded for it): null for anything else (text, other zips, other binary
 * files). An old Word document is "doc", an old Excel or PowerPoint file "old-office"; a
 * password-protected document
 * "encrypted"; an OpenDocument or a Word or Excel 2003 document as one XML file "flat-odf" or
 * "xml-2003".
 * @param {Uint8Array|ArrayBuffer} input
 * @returns {Promise<DocumentKind|null>}
 */
export async function documentKind(input) {
  const bytes = asBytes(input);
  const module = await documentsModule();
  return withBytes(module, bytes, (at) => factsAt(module, at, bytes.length)).kind;
}

function asBytes(input) {
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  throw documentError("bad-input", "a document is given as a Uint8Array or an ArrayBuffer");
}

function formNumber(name, option, allowed) {
  if (!allowed.includes(name)) {
    throw documentError("bad-option", `${option} must be one of ${allowed.join(", ")}, not ${String(name)}`);
  }
  return forms.indexOf(name);
}

let pending = null; // the documents module, once asked for

function documentsModule() {
  if (!pending) {
    pending = loadDocumentsModule().catch((e) => {
      pending = null;
      throw documentError("module-unavailable", `the documents module could not be loaded: ${e.message}`);
    });
  }
  return pending;
}

/**
 * @typedef {object} FontReport
 * @property {string} name the font's name as the document spells it
 * @property {"normal"|"dinamic"|"academy"|null} form what its text was taken for; null: kept
 * @property {"chosen"|"known-font"|"detected"|"form-given"|"unicode-font"|"unicode-text"|"other-text"|"no-letters"|"too-little"|"unsure"|"other"} why
 * @property {number} letters how many of its letters became Unicode
 */

/**
 * @typedef {object} ColumnReport
 * @property {string} name the column, "table.column"
 * @property {"normal"|"dinamic"|"academy"|null} form what its values were taken for; null: kept
 * @property {"chosen"|"detected"|"form-given"|"unicode-text"|"other-text"|"no-letters"|"too-little"|"unsure"|"other"} why
 * @property {number} letters how many of its letters became Unicode
 */

/**
 * Converts a whole SQL dump into Unicode by column, exactly as `telvaris-convert convert -f auto
 * -t unicode` does: each column's string values judged across the dump, SQL as it was, the
 * character set declarations saying utf8mb4 (UTF8 for PostgreSQL).
 * @param {Uint8Array|ArrayBuffer} input
 * @param {{from?: string, columns?: Record<string, "normal"|"dinamic"|"academy"|"keep">}} [options]
 *   from: the form of columns that cannot be told ("auto": kept); columns: each named column's
 *   form ("table.column"), or "keep".
 * @returns {Promise<{bytes: Uint8Array, report: {dialect: "mysql"|"postgresql"|"sqlite",
 *          letters: number, declarations: number, columns: ColumnReport[]}}>}
 */
export async function convertDump(input, options = {}) {
  const bytes = asBytes(input);
  const { from = "auto", columns = {} } = options;
  const fromNumber = from === "auto" ? -1 : formNumber(from, "from", ["auto", "normal", "dinamic", "academy"]);
  const rules = Object.entries(columns).map(([name, form]) => [
    name,
    form === "keep" ? -1 : formNumber(form, `columns["${name}"]`, ["normal", "dinamic", "academy", "keep"]),
  ]);
  checkSize(bytes.length);
  const module = await documentsModule();
  let answer;
  try {
    for (const [name, form] of rules) {
      const encoded = utf8.encode(name + "\0");
      withBytes(module, encoded, (at) => module._telvaris_document_font(at, /** @type {number} */ (form)));
    }
    answer = withBytes(module, bytes, (at) =>
      JSON.parse(module.UTF8ToString(module._telvaris_convert_dump(at, bytes.length, fromNumber)))
    );
  } catch (e) {
    if (e.code) throw e;
    pending = null; // the module stopped: the next conversion gets a new one
    throw documentError("too-large", `the dump could not be converted in the memory given: ${e.message}`);
  }
  if (!answer.ok) throw documentError(answer.code, answer.error);
  const output = module._telvaris_document_output();
  const converted = module.HEAPU8.slice(output, output + answer.size);
  module._telvaris_document_release();
  return {
    bytes: converted,
    report: {
      dialect: answer.dialect,
      letters: answer.letters,
      declarations: answer.declarations,
      columns: answer.columns,
    },
  };
}

/**
 * Converts a whole office document by its fonts, exactly as `telvaris-convert convert` does.
 * @param {Uint8Array|ArrayBuffer} input
 * @param {{from?: string, to?: string, fonts?: Record<string, "normal"|"dinamic"|"academy"|"keep">,
 *          unicodeFont?: string, legacyFont?: string, replace?: boolean}} [options]
 *   from: the form of fonts that cannot be told ("auto": kept); fonts: each named font's form,
 *   or "keep"; unicodeFont: the font converted text is shown in (Sylfaen by default). Out of
 *   Unicode (to "dinamic", "academy" or "normal"), legacyFont names the font it is shown in.
 * @returns {Promise<{bytes: Uint8Array, report: {kind: DocumentKind, letters: number,
 *          unicodeFont: string, fonts: FontReport[]}}>}
 */
export async function convertDocument(input, options = {}) {
  const bytes = asBytes(input);
  const { from = "auto", to = "unicode", fonts = {}, unicodeFont = "", legacyFont = "" } = options;
  const fromNumber = from === "auto" ? -1 : formNumber(from, "from", ["auto", "normal", "dinamic", "academy"]);
  const toNumber = formNumber(to, "to", forms);
  const rules = Object.entries(fonts).map(([name, form]) => [
    name,
    form === "keep" ? -1 : formNumber(form, `fonts["${name}"]`, ["normal", "dinamic", "academy", "keep"]),
  ]);
  for (const [option, value] of [["unicodeFont", unicodeFont], ["legacyFont", legacyFont]]) {
    if (typeof value !== "string") throw documentError("bad-option", `${option} must be a font's name`);
    // The module takes names up to a zero: one inside would cut the name short.
    if (value.includes("\0")) throw documentError("bad-font-name", `${option}: a font's name cannot hold a control character`);
  }
  checkSize(bytes.length);

  const module = await documentsModule();
  const withString = (text, f) => {
    const encoded = utf8.encode(text + "\0");
    const at = module._malloc(encoded.length);
    module.HEAPU8.set(encoded, at);
    try {
      return f(at);
    } finally {
      module._free(at);
    }
  };
  const at = module._malloc(Math.max(bytes.length, 1));
  if (!at) throw documentError("too-large", "the document needs more memory than the browser gives");
  let answer;
  try {
    module.HEAPU8.set(bytes, at);
    const { kind, saveAs } = factsAt(module, at, bytes.length);
    // A Word or Excel 2003 XML document is told, not converted: an old format to save anew too.
    if (kind === "old-office" || kind === "xml-2003") {
      throw documentError(
        "old-office",
        `an old Office file: open it and save it as ${saveAs || ".docx, .xlsx or .pptx"} first`,
        { saveAs }
      );
    }
    if (kind === "encrypted") {
      throw documentError("encrypted", "the document has a password: save it without one first");
    }
    if (kind === null) throw documentError("not-document", "not an office document converted here");
    for (const [name, form] of rules) withString(name, (font) => module._telvaris_document_font(font, form));
    answer = withString(unicodeFont, (unicode) =>
      withString(legacyFont, (legacy) =>
        JSON.parse(
          module.UTF8ToString(
            module._telvaris_convert_document(at, bytes.length, fromNumber, toNumber, unicode, legacy, options.replace ? 1 : 0)
          )
        )
      )
    );
  } catch (e) {
    if (e.code) throw e; // refused by its kind
    // The module stopped (out of memory, say): the next document gets a new one.
    pending = null;
    throw documentError("too-large", `the document could not be converted in the memory given: ${e.message}`);
  } finally {
    if (pending) module._free(at);
  }
  if (!answer.ok) throw documentError(answer.code, answer.error);
  const output = module._telvaris_document_output();
  const converted = module.HEAPU8.slice(output, output + answer.size);
  module._telvaris_document_release();
  return {
    bytes: converted,
    report: { kind: answer.kind, letters: answer.letters, unicodeFont: answer.unicodeFont, fonts: answer.fonts },
  };
}

/**
 * Converts a page (HTML, XHTML, a PHP template) into Unicode by the fonts it names, as
 * `telvaris-convert convert` does: its text in legacy fonts becomes Unicode, shown in the Unicode
 * font, and everything else stays as it was. Style sheets it links to are not read here. A page
 * that names no font gives null: it is converted whole, as text.
 * @param {Uint8Array|ArrayBuffer} input
 * @param {{from?: string, fonts?: Record<string, "normal"|"dinamic"|"academy"|"keep">,
 *          unicodeFont?: string}} [options]
 *   from: the form of fonts that cannot be told ("auto": kept); fonts: each named font's form,
 *   or "keep"; unicodeFont: the font converted text is shown in (Sylfaen by default).
 * @returns {Promise<{bytes: Uint8Array, report: {letters: number, unicodeFont: string,
 *          charsets: number, fonts: FontReport[], sheetsUnread: string[]}} | null>}
 *   sheetsUnread: the style sheets the page links, as it names them, which were not read
 */
export async function convertPage(input, options = {}) {
  const bytes = asBytes(input);
  const { from = "auto", fonts = {}, unicodeFont = "" } = options;
  const fromNumber = from === "auto" ? -1 : formNumber(from, "from", ["auto", "normal", "dinamic", "academy"]);
  const rules = Object.entries(fonts).map(([name, form]) => [
    name,
    form === "keep" ? -1 : formNumber(form, `fonts["${name}"]`, ["normal", "dinamic", "academy", "keep"]),
  ]);
  if (typeof unicodeFont !== "string") throw documentError("bad-option", "unicodeFont must be a font's name");
  if (unicodeFont.includes("\0")) {
    throw documentError("bad-font-name", "unicodeFont: a font's name cannot hold a control character");
  }
  checkSize(bytes.length);
  const module = await documentsModule();
  const encoded = utf8.encode(unicodeFont + "\0");
  const font = module._malloc(encoded.length);
  module.HEAPU8.set(encoded, font);
  let answer;
  try {
    for (const [name, form] of rules) {
      const named = utf8.encode(name + "\0");
      const at = module._malloc(named.length);
      module.HEAPU8.set(named, at);
      module._telvaris_document_font(at, /** @type {number} */ (form));
      module._free(at);
    }
    answer = withBytes(module, bytes, (at) =>
      JSON.parse(module.UTF8ToString(module._telvaris_convert_page(at, bytes.length, fromNumber, font)))
    );
  } finally {
    module._free(font);
  }
  if (!answer.ok) throw documentError(answer.code, answer.error);
  if (!answer.byFont) return null;
  const output = module._telvaris_document_output();
  const converted = module.HEAPU8.slice(output, output + answer.size);
  module._telvaris_document_release();
  return {
    bytes: converted,
    report: {
      letters: answer.letters,
      unicodeFont: answer.unicodeFont,
      charsets: answer.charsets,
      fonts: answer.fonts,
      sheetsUnread: answer.sheetsUnread,
    },
  };
}
