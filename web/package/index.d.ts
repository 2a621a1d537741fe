// Types of the telvaris package: Georgian text converted between its forms.

/** The forms text can be in. */
export type Form = "normal" | "dinamic" | "unicode" | "academy";

/** What the detector can answer. */
export type Verdict = Form | "other" | "empty" | "unsure";

export interface ConvertOptions {
  /** The input's form; "auto" (the default) detects it. */
  from?: Form | "auto";
  /** The output's form; "unicode" by default. */
  to?: Form;
  /** Write "?" for characters that have no byte in the target, instead of throwing. */
  replace?: boolean;
  /** Leave a page's character set declarations as they are. */
  keepCharset?: boolean;
  /** How many problems to place by line and column (100 by default). */
  placing?: number;
}

/** A character that could not be converted, or a part that is no UTF-8. */
export interface Problem {
  kind: "no-byte" | "invalid";
  /** The character's code point (0 for invalid UTF-8). */
  codePoint: number;
  /** Its first byte's offset in the input, from 0. */
  offset: number;
  /** Its line and column (in characters), from 1. */
  line: number;
  column: number;
  /** As the command line says it: "line 1, column 3: U+0416 has no byte in Dinamic text". */
  message: string;
}

/** A note or warning about a conversion, worded as the command line words it. */
export interface ConversionEvent {
  kind:
    | "replaced"
    | "will-not-come-back"
    | "header-charset"
    | "byte-order-mark"
    | "mtavruli"
    | "charset-rewritten"
    | "nothing-to-convert"
    | "read-as-utf-16"
    | "mended-misread-dinamic";
  warning: boolean;
  /** How many (characters, letters, declarations), where the kind counts. */
  count: number;
  /** What the message names: where, which character sets, which encoding. */
  detail: string;
  /** As the command line words it. */
  message: string;
}

/** The converted bytes, with what the conversion met. */
export interface Converted extends Uint8Array {
  /** The form the input was read as (detected, or as named). */
  readonly from: Form;
  /** How the input was stored: "UTF-8", "UTF-16LE", "UTF-16BE" or "Windows-1252 in UTF-8". */
  readonly encoding: string;
  /** True when the input had nothing to convert and was copied as it is. */
  readonly copied: boolean;
  /** Characters written as "?" (with replace), the first ones placed. */
  readonly problems: Problem[];
  /** How many characters had no byte in the target, and how many parts were no UTF-8. */
  readonly unmappable: number;
  readonly invalid: number;
  readonly events: ConversionEvent[];
  /** The output as text: Unicode decoded, 8-bit forms with their letters as Georgian letters. */
  readonly text: string;
}

/** Why convert or convertStream failed. */
export type ErrorCode =
  | "options"
  | "input"
  | "form-unknown"
  | "cannot-convert"
  | "old-office"
  | "documents-unavailable"
  | "sql-dump"
  | "too-large"
  | "error";

/** What convert throws: a code, a message in the package's words, and the facts of the case. */
export class TelvarisError extends Error {
  readonly code: ErrorCode;
  /** The characters that have no byte, the first ones placed ("cannot-convert"). */
  problems?: Problem[];
  unmappable?: number;
  invalid?: number;
  /** What the detector said ("form-unknown"). */
  detection?: Detection;
}

/** @deprecated The same as TelvarisError. */
export type ConversionError = TelvarisError;

/** The forms, in the order the converter knows them. */
export const forms: Form[];

/** What a document's conversion gives: its bytes and what each font was taken for. */
export interface ConvertedDocument {
  bytes: Uint8Array;
  report: {
    kind: string;
    letters: number;
    unicodeFont: string;
    fonts: { name: string; form: "normal" | "dinamic" | "academy" | null; why: string; letters: number }[];
  };
}

/** What an SQL dump's conversion gives: its bytes and what each column was taken for. */
export interface ConvertedDump {
  bytes: Uint8Array;
  report: {
    dialect: "mysql" | "postgresql" | "sqlite";
    letters: number;
    /** The character set declarations that now say utf8mb4 (UTF8). */
    declarations: number;
    columns: { name: string; form: "normal" | "dinamic" | "academy" | null; why: string; letters: number }[];
  };
}

/** The options of a document's conversion, beside the forms. */
export interface DocumentConvertOptions extends ConvertOptions {
  /** Each named font's form, or "keep". */
  fonts?: Record<string, "normal" | "dinamic" | "academy" | "keep">;
  /** The font converted text is shown in; Sylfaen by default. */
  unicodeFont?: string;
  /** Out of Unicode: the legacy font the converted text is shown in. */
  legacyFont?: string;
  /** In an SQL dump: each named column's form ("table.column"), or "keep". */
  columns?: Record<string, "normal" | "dinamic" | "academy" | "keep">;
}

/**
 * Converts text from one form to another. A string is text as people paste it: from Normal its
 * Latin letters become Georgian and every other character stays itself; from Dinamic or
 * Academy its characters are that form's as shown (Georgian letters, or the Windows-1252
 * characters an old document shows without its font). A string that is an SQL dump is refused
 * ("sql-dump"): a dump converts as its bytes. Throws a TelvarisError.
 */
export function convert(input: string, options?: ConvertOptions): Converted;
/**
 * Converts bytes: text at once, as a string is converted; an office document (DOCX, ODT, RTF,
 * XLSX, PPTX, ODS, ODP, an old Word document (.doc), or an OpenDocument as one XML file) by its
 * fonts, as a promise, which fails with the document's error (an old Excel or PowerPoint file
 * or a 2003 Office file: "old-office"); an SQL dump (mysqldump, phpMyAdmin, pg_dump, SQLite's
 * .dump) into Unicode by column, as a promise (out of Unicode it is refused: "sql-dump").
 */
export function convert(
  input: Uint8Array | ArrayBuffer,
  options?: DocumentConvertOptions
): Converted | Promise<ConvertedDocument> | Promise<ConvertedDump>;

export interface Detection {
  form: Verdict;
  /** "UTF-8", "UTF-16LE", "UTF-16BE", "Windows-1252 in UTF-8", "binary", or null. */
  encoding: string | null;
  /** The letters the verdict counted. */
  letters: number;
  /** How Georgian the letter pairs read, where that decided. */
  score: number;
  /** The verdict's grounds in words. */
  evidence: string;
}

/** Tells which form the input is in, as `telvaris-convert detect --json` does. */
export function detect(input: string | Uint8Array | ArrayBuffer): Detection;

/**
 * A TransformStream of bytes: what is written to it converted as convert converts bytes. The
 * input is kept until its end (the converter reads it in one pass); the output comes as it is
 * made. The stream fails with a TelvarisError where convert would throw one.
 */
export function convertStream(options?: ConvertOptions): TransformStream<Uint8Array | ArrayBuffer, Uint8Array>;
