// The converter's JavaScript interface over its WebAssembly module, the same in the npm package,
// on the page and in the page's worker: telvarisApi(module) takes a module made by
// createTelvaris. It answers with facts (forms, kinds, counts, places); the page words them in
// its languages, the package in its option names (see words.js).

/** @typedef {"normal" | "dinamic" | "unicode" | "academy" | "normal-utf8"} Form */

/**
 * A problem as the module places it.
 * @typedef {{kind: string, codePoint: number, offset: number, line: number, column: number, message: string}} Problem
 */

/**
 * A note or warning as the module tells it.
 * @typedef {{kind: string, warning: boolean, count: number, detail: string, message: string}} ConversionEvent
 */

/**
 * What the module answers for one conversion.
 * @typedef {{ok: boolean, reason?: string, error?: string, detection?: Detection, from?: Form,
 *   encoding?: string, copied?: boolean, other?: boolean, charsets?: number, unmappable?: number,
 *   invalid?: number, events?: ConversionEvent[], problems?: Problem[], to?: string}} Answer
 */

/**
 * What the detector says.
 * @typedef {{form: string, encoding: string | null, letters: number, score: number, evidence: string}} Detection
 */

/**
 * The module's own members that the interface uses.
 * @typedef {{_malloc(n: number): number, _free(at: number): void, HEAPU8: Uint8Array,
 *   UTF8ToString(at: number): string,
 *   _telvaris_convert(name: number, from: number, to: number, flags: number, size: number, placing: number): number,
 *   _telvaris_detect(): number, _telvaris_kernels(): number,
 *   _telvaris_language_model(at: number, size: number): number,
 *   telvarisRead?: ((at: number, most: number) => number) | null,
 *   telvarisSize?: number,
 *   telvarisReadAt?: ((offset: number, at: number, most: number) => number) | null,
 *   telvarisWrite?: ((at: number, count: number) => void) | null,
 *   telvarisProgress?: ((percent: number) => void) | null}} TelvarisModule
 */

/**
 * What the converter reads from: called with a view, it fills it with the next bytes and returns
 * how many (0 at the end). One that can also read any of its bytes at will (a file, bytes in
 * memory) says its size and has readAt(offset, view), which fills the view from offset on without
 * moving where it reads next: then the detector looks at a large input's middle and end too.
 * @typedef {((view: Uint8Array) => number) & {size?: number,
 *   readAt?: (offset: number, view: Uint8Array) => number}} Reader
 */

/** @type {Form[]} */
export const forms = ["normal", "dinamic", "unicode", "academy", "normal-utf8"];
// Names only an input has: Dinamic text held as Windows-1252 characters in UTF-8.
export const inputForms = ["dinamic-utf8"];
// The forms whose text is UTF-8: their bytes are read as UTF-8 to be shown.
const utf8Forms = ["unicode", "normal-utf8"];

const flags = { replace: 1, keepCharset: 2, copyOther: 4 };
const utf8 = new TextEncoder();
const fromUtf8 = new TextDecoder("utf-8");
const fromUtf16 = new TextDecoder("utf-16le");

/**
 * An error that says what went wrong by its code, with the facts that belong to it.
 */
export class TelvarisError extends Error {
  /**
   * @param {string} code
   * @param {string} message
   * @param {Record<string, unknown>} [facts]
   */
  constructor(code, message, facts = {}) {
    super(message);
    this.name = "TelvarisError";
    /** @type {string} */
    this.code = code;
    Object.assign(this, facts);
  }
}

/**
 * The interface over one module.
 * @param {TelvarisModule} module
 */
export function telvarisApi(module) {
  /**
   * Calls f with NUL-terminated copies of the texts in the module's memory.
   * @template T
   * @param {string[]} texts
   * @param {(...at: number[]) => T} f
   * @returns {T}
   */
  function withStrings(texts, f) {
    const places = texts.map((text) => {
      const bytes = utf8.encode(text + "\0");
      const at = module._malloc(bytes.length);
      module.HEAPU8.set(bytes, at);
      return at;
    });
    try {
      return f(...places);
    } finally {
      places.forEach((at) => module._free(at));
    }
  }

  /**
   * Runs one of the module's entry points over a source: read is a Reader; write(bytes) takes
   * output as it comes, a view it must copy to keep. Returns the entry point's answer.
   * @param {Reader} read
   * @param {(bytes: Uint8Array) => void} write
   * @param {((percent: number) => void) | null} progress
   * @param {() => number} call
   */
  function run(read, write, progress, call) {
    module.telvarisRead = (at, most) => read(module.HEAPU8.subarray(at, at + most));
    const readAt = read.readAt;
    module.telvarisSize = read.size;
    module.telvarisReadAt = readAt
      ? (offset, at, most) => readAt(offset, module.HEAPU8.subarray(at, at + most))
      : null;
    module.telvarisWrite = (at, count) => {
      if (count > 0) write(module.HEAPU8.subarray(at, at + count));
    };
    module.telvarisProgress = progress;
    try {
      return JSON.parse(module.UTF8ToString(call()));
    } finally {
      module.telvarisRead = module.telvarisReadAt = module.telvarisWrite = module.telvarisProgress = null;
    }
  }

  /** @type {Record<string, {table: string[], bytes: Map<string, number>}>} */
  const charactersOf = {};
  /**
   * The character each byte of an 8-bit form stands for: Normal text as Windows-1252, Dinamic
   * and Academy text with their letters as Georgian letters. Taken from the module's own
   * conversion, so what is shown is what it converts.
   * @param {Form} form
   */
  function characters(form) {
    if (!charactersOf[form]) {
      // Normal text's ASCII bytes are themselves (its letters are Latin letters); its other
      // bytes are converted alone, so no '<' among them opens markup.
      const first = form === "normal" ? 0x80 : 0;
      const all = new Uint8Array(256 - first).map((_, i) => first + i);
      /** @type {Uint8Array[]} */
      const chunks = [];
      const answer = run(reader(all), (bytes) => chunks.push(bytes.slice()), null, () =>
        withStrings(["table", form, "unicode"], (name, from, to) =>
          module._telvaris_convert(name, from, to, flags.keepCharset, all.length, 1)
        )
      );
      if (!answer.ok) throw new TelvarisError("internal", `no table for ${form}: ${answer.reason}`);
      const ascii = Array.from({ length: first }, (_, byte) => String.fromCharCode(byte));
      const table = ascii.concat(Array.from(fromUtf8.decode(concat(chunks))));
      const bytes = new Map(table.map((c, byte) => [c, byte]));
      if (form !== "normal") {
        // Their letters' bytes may come as the Windows-1252 characters an old document shows
        // them as without its font ("ÂÀÌÀ" for გამა) as well.
        characters("normal").table.forEach((c, byte) => bytes.has(c) || bytes.set(c, byte));
      }
      charactersOf[form] = { table, bytes };
    }
    return charactersOf[form];
  }

  /**
   * Text of an 8-bit form as its bytes: each character the byte it is shown for. Throws a
   * TelvarisError "cannot-convert" at the first character that is none of the form's.
   * @param {string} text
   * @param {Form} form
   */
  function bytesOf(text, form) {
    const { bytes } = characters(form);
    const out = new Uint8Array(text.length);
    let count = 0;
    let line = 1;
    let column = 0;
    let offset = 0;
    for (const c of text) {
      ++column;
      const byte = bytes.get(c);
      if (byte === undefined) {
        const codePoint = /** @type {number} */ (c.codePointAt(0));
        const problem = { kind: "not-in-form", codePoint, offset, line, column, message: "" };
        throw new TelvarisError("cannot-convert", "", { problems: [problem], unmappable: 1, invalid: 0, from: form });
      }
      if (c === "\n") {
        ++line;
        column = 0;
      }
      offset += c.length;
      out[count++] = byte;
    }
    return out.subarray(0, count);
  }

  /**
   * Bytes of a form as text: UTF-8 decoded (invalid parts as U+FFFD), 8-bit forms as shown.
   * @param {Uint8Array} bytes
   * @param {Form} form
   */
  function textOf(bytes, form) {
    if (utf8Forms.includes(form)) return fromUtf8.decode(bytes);
    // Every character of the 8-bit forms is one UTF-16 unit: the units are made in a typed
    // array and decoded at once, which is many times faster than joining strings.
    const units = Uint16Array.from(characters(form).table, (c) => c.charCodeAt(0));
    const piece = 1 << 22;
    let text = "";
    const out = new Uint16Array(Math.min(piece, bytes.length));
    for (let at = 0; at < bytes.length; at += piece) {
      const part = bytes.subarray(at, at + piece);
      for (let i = 0; i < part.length; ++i) out[i] = units[part[i]];
      text += fromUtf16.decode(out.subarray(0, part.length));
    }
    return text;
  }

  /**
   * Converts a stream. options.read and options.write as for run, options.size the input's size
   * for progress (0 when unknown), options.progress(percent); from ("auto", a form or
   * "dinamic-utf8"), to, replace, keepCharset, copyOther, encoding ("Windows-1252 in UTF-8" for
   * Dinamic text held so), name (the input's name), placing (how many problems to place).
   * Returns the module's answer.
   * @param {{read: Reader, write: (bytes: Uint8Array) => void,
   *   size?: number, progress?: ((percent: number) => void) | null, from?: string, to?: string,
   *   replace?: boolean, keepCharset?: boolean, copyOther?: boolean, encoding?: string,
   *   name?: string, placing?: number}} options
   * @returns {Answer}
   */
  function streamConvert(options) {
    let from = options.from === undefined ? "auto" : options.from;
    if (from === "dinamic" && options.encoding === "Windows-1252 in UTF-8") from = "dinamic-utf8";
    const to = options.to === undefined ? "unicode" : options.to;
    const set =
      (options.replace ? flags.replace : 0) |
      (options.keepCharset ? flags.keepCharset : 0) |
      (options.copyOther ? flags.copyOther : 0);
    return run(options.read, options.write, options.progress || null, () =>
      withStrings([options.name || "input", from, to], (name, fromAt, toAt) =>
        module._telvaris_convert(name, fromAt, toAt, set, options.size || 0, options.placing || 100)
      )
    );
  }

  /**
   * Tells which form the bytes that read() gives are in.
   * @param {Reader} read
   * @returns {Detection}
   */
  function streamDetect(read) {
    const answer = run(read, () => {}, null, () => module._telvaris_detect());
    // Asked before the detector's model was handed over (the page's first moments): to ask again.
    if (answer.ok === false && answer.reason === "model") throw new TelvarisError("model", "the detector's model has not come yet");
    if (answer.ok === false) throw new TelvarisError("internal", answer.error);
    return answer;
  }

  /**
   * Converts text as people paste it: a string. From Normal its Latin letters become the
   * letters of the target and every other character stays itself; from Dinamic or Academy its
   * characters are that form's as shown; from Unicode or "auto" it is UTF-8.
   * @param {string} text
   * @param {{from?: string, to?: string, replace?: boolean, keepCharset?: boolean, placing?: number}} options
   * @returns {{answer: Answer, bytes: Uint8Array}}
   */
  function convertString(text, options) {
    let from = options.from === undefined ? "auto" : options.from;
    const input = utf8.encode(text);
    if (from === "auto") {
      const found = streamDetect(reader(input));
      if (found.form === "normal" || found.form === "normal-utf8") from = "normal";
    }
    if (from === "normal") {
      // Normal text in UTF-8: its letters converted, every other character kept.
      const converted = convertBytes(input, { ...options, from: "normal-utf8" });
      return { ...converted, answer: { ...converted.answer, from: "normal" } };
    }
    const bytes = from === "auto" || utf8Forms.includes(from) || inputForms.includes(from) ? input : bytesOf(text, /** @type {Form} */ (from));
    return convertBytes(bytes, { ...options, from });
  }

  /**
   * Converts bytes in memory into bytes in memory.
   * @param {Uint8Array} bytes
   * @param {{from?: string, to?: string, replace?: boolean, keepCharset?: boolean, placing?: number, encoding?: string}} options
   */
  function convertBytes(bytes, options) {
    const written = writer(bytes.length, options.to || "unicode");
    const answer = streamConvert({ ...options, read: reader(bytes), write: written.write, size: 0 });
    return { answer, bytes: written.bytes() };
  }

  /**
   * Hands the module the detector's model of the languages written in Latin letters (the bytes
   * web/language-model.mjs takes from the build), which it needs before it tells or converts
   * anything: it is no part of the module, so that the page's first load does without it.
   * @param {Uint8Array} model
   */
  function takeLanguageModel(model) {
    const at = module._malloc(model.length);
    module.HEAPU8.set(model, at);
    if (!module._telvaris_language_model(at, model.length)) {
      module._free(at);
      throw new TelvarisError("internal", `the language model's ${model.length} bytes are not the module's table`);
    }
  }

  return {
    forms,
    characters,
    takeLanguageModel,
    bytesOf,
    textOf,
    streamConvert,
    streamDetect,
    convertString,
    convertBytes,
    kernels: () => module.UTF8ToString(module._telvaris_kernels()),
  };
}

/**
 * A reader over bytes in memory.
 * @param {Uint8Array} bytes
 */
export function reader(bytes) {
  let at = 0;
  /** @type {Reader} */
  const read = (view) => {
    const count = Math.min(view.length, bytes.length - at);
    view.set(bytes.subarray(at, at + count));
    at += count;
    return count;
  };
  read.size = bytes.length;
  read.readAt = (offset, view) => {
    const part = bytes.subarray(Math.min(offset, bytes.length), offset + view.length);
    view.set(part);
    return part.length;
  };
  return read;
}

/**
 * Joins pieces of bytes into one array.
 * @param {Uint8Array[]} chunks
 */
export function concat(chunks) {
  const whole = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    whole.set(c, at);
    at += c.length;
  }
  return whole;
}

const block = 64 << 20; // the largest piece of output held apart before the end

/**
 * A writer into memory for the output of size bytes of input. Output that fits in one block is
 * written into one buffer as large as it can be (pages never written cost nothing); larger
 * output is gathered in blocks and joined once at the end, so memory is never asked for
 * three times the input at once. Throws TelvarisError "too-large" where the output cannot be
 * one array.
 * @param {number} size
 * @param {string} to
 */
function writer(size, to) {
  // Into UTF-8 a byte of an 8-bit form becomes at most three; any other way, one at most.
  const most = 16 + size * (utf8Forms.includes(to) ? 3 : 1);
  /** @type {Uint8Array[]} */
  const full = [];
  let buffer = new Uint8Array(Math.min(most, block));
  let used = 0;
  return {
    /** @param {Uint8Array} bytes */
    write(bytes) {
      for (let at = 0; at < bytes.length; ) {
        if (used === buffer.length) {
          full.push(buffer);
          buffer = new Uint8Array(block);
          used = 0;
        }
        const count = Math.min(bytes.length - at, buffer.length - used);
        buffer.set(bytes.subarray(at, at + count), used);
        used += count;
        at += count;
      }
    },
    bytes() {
      if (full.length === 0) {
        return used * 2 >= buffer.length ? buffer.subarray(0, used) : buffer.slice(0, used);
      }
      const total = full.reduce((n, b) => n + b.length, used);
      let whole;
      try {
        whole = new Uint8Array(total);
      } catch {
        throw new TelvarisError(
          "too-large",
          `the output, ${total} bytes, is larger than one array can be here; convert it as a stream`,
          { size: total }
        );
      }
      let at = 0;
      for (const b of full) {
        whole.set(b, at);
        at += b.length;
      }
      whole.set(buffer.subarray(0, used), at);
      return whole;
    },
  };
}
