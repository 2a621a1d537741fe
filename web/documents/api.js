// Office documents converted by font, in the browser and in Node.js: the kind of a document told
// from its bytes, and the conversion itself in the documents module (the command line's own
// readers and writers compiled to WebAssembly), which is loaded on the first conversion only.
// Where that module comes from differs between the page and the package: the bundle maps
// "telvaris-documents-loader" to the loader of its environment.
import { loadDocumentsModule } from "telvaris-documents-loader";

/** @typedef {"docx"|"odt"|"rtf"|"xlsx"|"pptx"|"ods"|"odp"|"old-office"|"encrypted"} DocumentKind */

// The forms as the module counts them.
const forms = ["normal", "dinamic", "unicode", "academy"];
// The largest document converted: it is held in memory twice, with its parts expanded beside.
export const documentLimit = 256 * 1024 * 1024;

const zipSignature = [0x50, 0x4b, 0x03, 0x04];
const compoundSignature = [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1];
const latin1 = new TextDecoder("latin1");
const utf8 = new TextEncoder();

function startsWith(bytes, signature, at = 0) {
  return signature.every((b, i) => bytes[at + i] === b);
}

/** An Error with a code the caller can act on. */
function documentError(code, message, extra = {}) {
  return Object.assign(new Error(message), { code }, extra);
}

// Whether a stream of this name (in UTF-16LE, as a compound file's directory holds it) is in the
// bytes.
function holdsStream(bytes, name) {
  const wanted = Array.from(name, (c) => c + "\0").join("");
  return latin1.decode(bytes).includes(wanted);
}

// The kind an OpenDocument's mimetype names, or null.
function openDocumentKind(mimetype) {
  const prefix = "application/vnd.oasis.opendocument.";
  if (!mimetype.startsWith(prefix)) return null;
  const kind = mimetype.slice(prefix.length);
  if (kind.startsWith("text")) return "odt";
  if (kind.startsWith("spreadsheet")) return "ods";
  if (kind.startsWith("presentation")) return "odp";
  return null;
}

// The names of a zip's entries, and the stored mimetype's content, from its central directory;
// null when the directory cannot be read.
function zipEntries(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  // The end record: its signature within the last 64 KiB and 22 bytes.
  let end = -1;
  for (let at = bytes.length - 22; at >= Math.max(0, bytes.length - 22 - 65535); at--) {
    if (view.getUint32(at, true) === 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end < 0) return null;
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const names = new Map();
  for (let i = 0; i < count; i++) {
    if (at + 46 > bytes.length || view.getUint32(at, true) !== 0x02014b50) return null;
    const method = view.getUint16(at + 10, true);
    const compressed = view.getUint32(at + 20, true);
    const nameLength = view.getUint16(at + 28, true);
    const local = view.getUint32(at + 42, true);
    const name = latin1.decode(bytes.subarray(at + 46, at + 46 + nameLength));
    names.set(name, { method, compressed, local });
    at += 46 + nameLength + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
  }
  return names;
}

/**
 * The kind of office document the bytes hold, by their signature and content, as the converter
 * tells it: null for anything else (text, other zips, other binary files). An old Word, Excel or
 * PowerPoint file is "old-office"; a password-protected document "encrypted".
 * @param {Uint8Array|ArrayBuffer} input
 * @returns {DocumentKind|null}
 */
export function documentKind(input) {
  const bytes = asBytes(input);
  if (startsWith(bytes, [0x7b, 0x5c, 0x72, 0x74, 0x66])) return "rtf"; // {\rtf
  if (startsWith(bytes, compoundSignature)) {
    return holdsStream(bytes, "EncryptedPackage") ? "encrypted" : "old-office";
  }
  if (!startsWith(bytes, zipSignature) || bytes.length <= 8) return null;
  const entries = zipEntries(bytes);
  if (!entries) {
    // A zip that cannot be read, but names a document's main part, is that document, so that
    // its conversion says what is wrong with it.
    const text = latin1.decode(bytes);
    if (text.includes("word/document.xml")) return "docx";
    const mimetype = text.indexOf("mimetypeapplication/vnd.oasis.opendocument.");
    return mimetype >= 0 ? openDocumentKind(text.slice(mimetype + 8, mimetype + 68)) : null;
  }
  if (entries.has("word/document.xml")) return "docx";
  if (entries.has("xl/workbook.xml")) return "xlsx";
  if (entries.has("ppt/presentation.xml")) return "pptx";
  const mimetype = entries.get("mimetype");
  if (mimetype && mimetype.method === 0 && mimetype.compressed < 200) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const data =
      mimetype.local + 30 + view.getUint16(mimetype.local + 26, true) +
      view.getUint16(mimetype.local + 28, true);
    return openDocumentKind(latin1.decode(bytes.subarray(data, data + mimetype.compressed)));
  }
  return null;
}

/**
 * Which old format a compound file holds, by its streams: the new format to save it as.
 * @param {Uint8Array} bytes
 * @returns {".docx"|".xlsx"|".pptx"|null}
 */
export function newFormatFor(bytes) {
  if (holdsStream(bytes, "WordDocument")) return ".docx";
  if (holdsStream(bytes, "Workbook") || holdsStream(bytes, "Book")) return ".xlsx";
  if (holdsStream(bytes, "PowerPoint Document")) return ".pptx";
  return null;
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
  }
  const kind = documentKind(bytes);
  if (kind === "old-office") {
    const saveAs = newFormatFor(bytes);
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
  if (bytes.length > documentLimit) {
    throw documentError("too-large", `a document larger than ${documentLimit >> 20} MiB`, {
      limit: documentLimit,
    });
  }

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
  for (const [name, form] of rules) withString(name, (at) => module._telvaris_document_font(at, form));
  const at = module._malloc(Math.max(bytes.length, 1));
  if (!at) throw documentError("too-large", "the document needs more memory than the browser gives");
  let answer;
  try {
    module.HEAPU8.set(bytes, at);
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
