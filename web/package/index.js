// The npm package: Georgian text converted between its forms, exactly as the command converts
// it. Bundled by assemble.mjs into index.mjs (import) and index.cjs (require), each with the
// module's wasm inside, instantiated as the package loads: no set-up call, no top-level await.
import createTelvaris from "telvaris:glue";
import wasmBase64 from "telvaris:wasm";
import modelBase64 from "telvaris:languages";
import { convertDocument, convertDump } from "telvaris:documents";

import { TelvarisError, concat, forms, inputForms, reader, telvarisApi } from "../api.js";
import { documentKind, isSqlDump, namesOfficeDocument, xmlHead } from "../document-signs.js";

export { TelvarisError, forms };

/** @param {string} base64 */
function decode(base64) {
  const binary = typeof atob === "function" ? atob(base64) : Buffer.from(base64, "base64").toString("latin1");
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** @returns {import("../api.js").TelvarisModule} */
function instantiate() {
  const compiled = new WebAssembly.Module(decode(wasmBase64));
  /** @type {any} */
  const module = {
    /**
     * @param {WebAssembly.Imports} imports
     * @param {(instance: WebAssembly.Instance, module: WebAssembly.Module) => void} done
     */
    instantiateWasm(imports, done) {
      done(new WebAssembly.Instance(compiled, imports), compiled);
      return {};
    },
  };
  // The module runs as soon as its instance is there, so it is ready when this returns; the
  // promise createTelvaris returns adds nothing.
  createTelvaris(module);
  return module;
}

const api = telvarisApi(instantiate());
api.takeLanguageModel(decode(modelBase64));

/**
 * @param {unknown} name
 * @param {string} option
 * @param {boolean} autoAllowed
 */
function checkForm(name, option, autoAllowed) {
  if (name === undefined) return;
  const choices = autoAllowed ? ["auto", ...forms, ...inputForms] : forms;
  if (choices.includes(/** @type {any} */ (name))) return;
  throw new TelvarisError("options", `${option} must be one of ${choices.join(", ")}, not ${String(name)}`);
}

/** @param {string} form */
const title = (form) => form[0].toUpperCase() + form.slice(1);

// The detector's evidence without the command line's advice.
/** @param {string} evidence */
const evidenceOf = (evidence) => evidence.replace(/;? ?name (the form|it) with --\w+( to convert it)?/g, "");

/**
 * The error for a conversion that failed, worded with the package's option names.
 * @param {import("../api.js").Answer} answer
 * @param {string} to
 */
function failure(answer, to) {
  if (answer.reason === "form-unknown") {
    const found = /** @type {import("../api.js").Detection} */ (answer.detection);
    return new TelvarisError(
      "form-unknown",
      // Binary input named a form would have its bytes taken for text.
      `cannot tell which form the input is in: ${found.form} (${evidenceOf(found.evidence)}); ` +
        (found.encoding === "binary" ? "binary input is not converted as text" : "name it with the from option"),
      { detection: found }
    );
  }
  if (answer.reason === "cannot-convert") {
    const problems = answer.problems || [];
    const total = (answer.unmappable || 0) + (answer.invalid || 0);
    const first = problems[0];
    const where = first.kind === "invalid" ? first.message : `line ${first.line}, column ${first.column}: ${codeOf(first.codePoint)} has no byte in ${title(to)} text`;
    return new TelvarisError(
      "cannot-convert",
      `input: ${where}; ${total} character${total === 1 ? "" : "s"} in all cannot be converted (the replace option writes ? for each)`,
      { problems, unmappable: answer.unmappable, invalid: answer.invalid }
    );
  }
  return new TelvarisError("error", answer.error || "the conversion failed");
}

/** @param {number} codePoint */
const codeOf = (codePoint) => `U+${codePoint.toString(16).toUpperCase().padStart(4, "0")}`;

/**
 * The input as bytes; what must be the input is named in the error ("input must be ...").
 * @param {unknown} input
 * @param {string} [must]
 * @returns {Uint8Array}
 */
function asBytes(input, must = "input must be a string, a Uint8Array or an ArrayBuffer") {
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  throw new TelvarisError("input", must);
}

/**
 * The options, where they are an object (or left out).
 * @param {unknown} options
 * @returns {Record<string, any>}
 */
function optionsOf(options) {
  if (options === undefined) return {};
  if (options !== null && typeof options === "object") return options;
  throw new TelvarisError("options", `the options must be an object, not ${options === null ? "null" : typeof options}`);
}

/**
 * The kind of document bytes start, or null for text: the head (the first xmlHead bytes, or
 * more) is enough. An XML file that names an office document's root is never read as text,
 * whatever from says: the documents module's readers say which document it is, or what is
 * wrong with it. Other XML (a page, a feed) is text.
 * @param {Uint8Array} head
 */
function textOrDocument(head) {
  const kind = documentKind(head);
  if (kind !== "xml") return kind;
  return namesOfficeDocument(head) ? "xml" : null;
}

/**
 * A document is converted by its own module, by font: an old Word document too, where an old
 * workbook or presentation is refused by it.
 * @param {Uint8Array} bytes
 * @param {object} options
 */
function document(bytes, options) {
  return convertDocument(bytes, options);
}

/**
 * An SQL dump converts into Unicode by column, and only there: as text, its SQL would be
 * converted with its values.
 * @param {Uint8Array} bytes
 * @param {Record<string, any>} options
 */
function dump(bytes, options) {
  if ((options.to || "unicode") !== "unicode") {
    throw new TelvarisError("sql-dump", "an SQL dump is converted into Unicode only, by column (to: \"unicode\")");
  }
  return convertDump(bytes, { from: options.from, columns: options.columns });
}

/**
 * The converted bytes with what the conversion met.
 * @param {Uint8Array} output
 * @param {import("../api.js").Answer} answer
 * @param {import("../api.js").Form} to
 */
function converted(output, answer, to) {
  /** @type {string | undefined} */
  let text;
  return Object.defineProperties(output, {
    from: { value: answer.from, enumerable: true },
    encoding: { value: answer.encoding, enumerable: true },
    copied: { value: answer.copied, enumerable: true },
    problems: { value: answer.problems, enumerable: true },
    unmappable: { value: answer.unmappable, enumerable: true },
    invalid: { value: answer.invalid, enumerable: true },
    events: { value: answer.events, enumerable: true },
    text: { get: () => (text === undefined ? (text = api.textOf(output, to)) : text), enumerable: true },
  });
}

/**
 * Converts input from one form (options.from, "auto" by default) to another (options.to,
 * "unicode" by default). See README.md.
 * @param {string | Uint8Array | ArrayBuffer} input
 * @param {{from?: string, to?: string, replace?: boolean, keepCharset?: boolean, placing?: number}} [options]
 */
export function convert(input, options = {}) {
  options = optionsOf(options);
  checkForm(options.from, "from", true);
  checkForm(options.to, "to", false);
  const to = /** @type {import("../api.js").Form} */ (options.to || "unicode");
  let result;
  try {
    if (typeof input === "string") {
      // As text its SQL would be converted with its values; a dump converts as bytes, by column.
      if (isSqlDump(new TextEncoder().encode(input.slice(0, xmlHead)))) {
        throw new TelvarisError("sql-dump", "an SQL dump is converted as its bytes (a Uint8Array), by column");
      }
      result = api.convertString(input, options);
    } else {
      const bytes = asBytes(input);
      if (isSqlDump(bytes)) return dump(bytes, options);
      const kind = textOrDocument(bytes);
      if (kind) return document(bytes, options);
      result = api.convertBytes(bytes, options);
    }
  } catch (error) {
    // A character of a string that is none of the named form's.
    if (error instanceof TelvarisError && error.code === "cannot-convert") {
      throw failure({ ok: false, reason: "cannot-convert", ...error }, /** @type {string} */ (options.from));
    }
    throw error;
  }
  if (!result.answer.ok) throw failure(result.answer, to);
  return converted(result.bytes, result.answer, to);
}

/**
 * Tells which form input is in, as the command's detect --json does.
 * @param {string | Uint8Array | ArrayBuffer} input
 */
export function detect(input) {
  const bytes = typeof input === "string" ? new TextEncoder().encode(input) : asBytes(input);
  const found = api.streamDetect(reader(bytes));
  return { ...found, evidence: evidenceOf(found.evidence) };
}

/**
 * The first xmlHead bytes (or fewer) of the pieces.
 * @param {Uint8Array[]} pieces
 */
function headOf(pieces) {
  let size = 0;
  let count = 0;
  while (count < pieces.length && size < xmlHead) size += pieces[count++].length;
  return concat(pieces.slice(0, count)).subarray(0, xmlHead);
}

/**
 * A TransformStream of bytes: what is written to it converted, as convert converts bytes. The
 * converter reads its input in one pass, so the input is kept until its end (in the pieces it
 * came in); the output is handed on as it comes. Fails with a TelvarisError as convert throws.
 * @param {{from?: string, to?: string, replace?: boolean, keepCharset?: boolean, placing?: number}} [options]
 * @returns {TransformStream<Uint8Array | ArrayBuffer, Uint8Array>}
 */
export function convertStream(options = {}) {
  options = optionsOf(options);
  checkForm(options.from, "from", true);
  checkForm(options.to, "to", false);
  /** @type {Uint8Array[]} */
  const pieces = [];
  let size = 0;
  return new TransformStream({
    transform(chunk) {
      const bytes = asBytes(
        chunk,
        "convertStream takes bytes (Uint8Array or ArrayBuffer pieces): pipe text through a TextEncoderStream first"
      );
      pieces.push(bytes.slice());
      size += bytes.length;
    },
    async flush(controller) {
      let piece = 0;
      let at = 0;
      /** @param {Uint8Array} view */
      const read = (view) => {
        while (piece < pieces.length && at === pieces[piece].length) {
          ++piece;
          at = 0;
        }
        if (piece === pieces.length) return 0;
        const count = Math.min(view.length, pieces[piece].length - at);
        view.set(pieces[piece].subarray(at, at + count));
        at += count;
        return count;
      };
      if (isSqlDump(headOf(pieces))) {
        const output = /** @type {{bytes: Uint8Array}} */ (await dump(concat(pieces), options));
        controller.enqueue(output.bytes);
        return;
      }
      const kind = textOrDocument(headOf(pieces));
      if (kind) {
        const output = /** @type {{bytes: Uint8Array}} */ (await document(concat(pieces), options));
        controller.enqueue(output.bytes);
        return;
      }
      const answer = api.streamConvert({
        ...options,
        read,
        write: (bytes) => controller.enqueue(bytes.slice()),
        size,
      });
      if (!answer.ok) throw failure(answer, options.to || "unicode");
    },
  });
}
