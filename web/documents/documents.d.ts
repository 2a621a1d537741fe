// Office documents converted by font: telvaris/documents.

/** The kinds of office document converted, and the two refused with what to do instead. */
export type DocumentKind =
  | "docx" | "odt" | "rtf" | "xlsx" | "pptx" | "ods" | "odp" | "flat-odf" | "xml-2003" | "doc"
  | "old-office" | "encrypted";

/** What became of one font's text. */
export interface FontReport {
  /** The font's name as the document spells it. */
  name: string;
  /** The form its text was taken for and converted from; null: kept as it was. */
  form: "normal" | "dinamic" | "academy" | null;
  /** Why: chosen in options.fonts, a font known by name, told by its text, the form given in
   * options.from for fonts that cannot be told, the Unicode font itself, text already in
   * Unicode, text that is not Georgian, no letters, too little text to tell, or unsure. */
  why:
    | "chosen" | "known-font" | "detected" | "form-given" | "unicode-font" | "unicode-text"
    | "other-text" | "no-letters" | "too-little" | "unsure" | "other";
  /** How many of its letters were converted. */
  letters: number;
}

export interface DocumentOptions {
  /** The form of fonts whose text cannot be told; "auto" (the default) keeps them. */
  from?: "auto" | "normal" | "dinamic" | "academy";
  /** "unicode" (the default); into "dinamic", "academy" or "normal" legacyFont is needed. */
  to?: "unicode" | "normal" | "dinamic" | "academy";
  /** Each named font's form, or "keep"; names match whatever their case. */
  fonts?: Record<string, "normal" | "dinamic" | "academy" | "keep">;
  /** The font converted text is shown in; Sylfaen by default. */
  unicodeFont?: string;
  /** Out of Unicode: the legacy font the converted text is shown in. */
  legacyFont?: string;
  /** Out of Unicode: a Georgian character with no byte becomes "?" instead of failing. */
  replace?: boolean;
}

/** Thrown for a document that is not converted; code says why. */
export interface DocumentError extends Error {
  code:
    | "old-office" | "encrypted" | "not-document" | "malformed" | "too-large" | "no-byte"
    | "legacy-font-needed" | "bad-option" | "bad-font-name" | "bad-input" | "module-unavailable";
  /** With "old-office": the format to save the file as first. */
  saveAs?: ".docx" | ".xlsx" | ".pptx" | null;
  /** With "too-large": the most bytes converted. */
  limit?: number;
}

/**
 * The kind of office document the bytes hold, or null for anything else, as the converter's own
 * readers tell it (the documents module is loaded for it).
 */
export function documentKind(bytes: Uint8Array | ArrayBuffer): Promise<DocumentKind | null>;

/** The most bytes a document may have. */
export const documentLimit: number;

/**
 * Converts a page (HTML, XHTML, a PHP template) into Unicode by the fonts it names, as
 * `telvaris-convert convert` does, its linked style sheets unread; null for a page that names no
 * font, which is converted whole as text.
 */
export function convertPage(
  bytes: Uint8Array | ArrayBuffer,
  options?: { from?: "auto" | "normal" | "dinamic" | "academy"; fonts?: Record<string, "normal" | "dinamic" | "academy" | "keep">; unicodeFont?: string }
): Promise<{
  bytes: Uint8Array;
  report: { letters: number; unicodeFont: string; charsets: number; fonts: FontReport[]; sheetsUnread: string[] };
} | null>;

/** Converts a whole document by its fonts, as `telvaris-convert convert` does. */
export function convertDocument(
  bytes: Uint8Array | ArrayBuffer,
  options?: DocumentOptions
): Promise<{
  bytes: Uint8Array;
  report: { kind: DocumentKind; letters: number; unicodeFont: string; fonts: FontReport[] };
}>;
