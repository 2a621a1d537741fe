// What the documents module's readers know of each kind of document, for the page and the
// package to tell a document from text before that module is loaded (it comes with the first
// document only): the build asks the module for its table (telvaris_document_formats) and hands
// it to the bundle as "telvaris:document-formats". Nothing here repeats a sign or a file name.
import facts from "telvaris:document-formats";

/** @typedef {import("telvaris:document-formats").DocumentFormat} DocumentFormat */

const latin1 = new TextDecoder("latin1");
/** @param {number[]} bytes */
const text = (bytes) => latin1.decode(new Uint8Array(bytes));

// How much of an XML file's start the readers look at.
export const xmlHead = facts.xmlHead;

// The starts of the files that are documents, not text: a zip (its kind is in its entries), a
// kind told by its first bytes (RTF; "old" for the old Office files, which cannot be read
// here), and XML (a document where its head holds a kind's signs, else text).
const starts = [
  { kind: "zip", bytes: facts.zip },
  // An empty zip holds no document, but it is no text either.
  { kind: "zip", bytes: [0x50, 0x4b, 0x05, 0x06] },
  ...facts.formats
    .filter((f) => f.recognised === "start")
    .flatMap((f) => f.signs.map((bytes) => ({ kind: f.kind === "old-office" ? "old" : f.kind, bytes }))),
  ...facts.xmlStarts.map((bytes) => ({ kind: "xml", bytes })),
];

/**
 * Which kind of document bytes start with: "zip", "old", "rtf", "xml" (a document, or other
 * XML: namesOfficeDocument or the documents module says), or null for anything else.
 * @param {Uint8Array} start
 * @returns {string | null}
 */
export function documentKind(start) {
  const at = facts.byteOrderMark.every((b, i) => start[i] === b) ? facts.byteOrderMark.length : 0;
  const found = starts.find((s) => s.bytes.every((b, i) => start[(s.kind === "xml" ? at : 0) + i] === b));
  return found ? found.kind : null;
}

// The kinds told by the head of an XML file, with their signs as text.
const xmlKinds = facts.formats
  .filter((f) => f.recognised === "xml-any" || f.recognised === "xml-all")
  .map((f) => ({ every: f.recognised === "xml-all", signs: f.signs.map(text) }));

/**
 * Whether the head of an XML file is an office document's (a flat OpenDocument, a Word or
 * Excel 2003 document), as the readers tell it: such a file is never text to convert.
 * @param {Uint8Array} head
 */
export function namesOfficeDocument(head) {
  const start = latin1.decode(head.subarray(0, xmlHead));
  return xmlKinds.some(({ every, signs }) =>
    every ? signs.every((sign) => start.includes(sign)) : signs.some((sign) => start.includes(sign))
  );
}

/**
 * Whether bytes start as an SQL dump does (mysqldump's, MariaDB's, phpMyAdmin's, pg_dump's,
 * SQLite's first lines, or MySQL's versioned statements): converted into Unicode by column,
 * never as text. The documents module's own test has the last word.
 * @param {Uint8Array} head
 */
export function isSqlDump(head) {
  const start = latin1.decode(head.subarray(0, facts.dumpHead));
  return start.startsWith("/*!") || facts.dumpMarks.some((mark) => start.includes(mark));
}

/**
 * The names files of a kind are saved under, the usual first ("docx", "docm", "dotx" ...);
 * none for a kind that is not known.
 * @param {string} kind
 * @returns {string[]}
 */
export function extensionsOf(kind) {
  return facts.formats.find((f) => f.kind === kind)?.extensions ?? [];
}

/**
 * The kind of document a file's name says it is ("letter.docx": the DOCX row), whether or not
 * it is converted here; none for another name.
 * @param {string} name
 * @returns {DocumentFormat | undefined}
 */
export function kindNamed(name) {
  const extension = extensionOf(name);
  return extension ? facts.formats.find((f) => f.extensions.includes(extension)) : undefined;
}

/**
 * A name's extension, in small letters, without its dot: "" for none.
 * @param {string} name
 */
export function extensionOf(name) {
  const base = name.slice(name.lastIndexOf("/") + 1);
  const dot = base.lastIndexOf(".");
  return dot > 0 ? base.slice(dot + 1).toLowerCase() : "";
}
