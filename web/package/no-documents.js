// What the package says of a document while it is built without the documents module.
import { TelvarisError } from "../api.js";

/**
 * @param {Uint8Array} _bytes
 * @param {object} _options
 * @returns {never}
 */
export function convertDump(_bytes, _options) {
  throw new TelvarisError(
    "documents-unavailable",
    "SQL dumps are converted by the telvaris-convert program; this package converts text and web pages"
  );
}

/**
 * @param {Uint8Array} _bytes
 * @param {object} _options
 * @returns {never}
 */
export function convertDocument(_bytes, _options) {
  throw new TelvarisError(
    "documents-unavailable",
    "documents (DOCX, ODT, RTF, XLSX, PPTX, ODS, ODP) are converted by the telvaris-convert program; this package converts text and web pages"
  );
}
