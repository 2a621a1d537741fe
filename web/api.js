// The converter's JavaScript interface over its WebAssembly module: the same in the npm package,
// on the page and in the page's worker. It is put inside each of them as it is (it imports and
// exports nothing): telvarisApi(module) takes a module made by createTelvaris.

/* exported telvarisApi */
function telvarisApi(module) {
  "use strict";

  // The module's table of forms: each form's name, title and whether it is UTF-8; and the names
  // only an input is named by (dinamic-utf8: Dinamic text held as Windows-1252 characters in
  // UTF-8).
  const formTable = JSON.parse(module.UTF8ToString(module._telvaris_forms()));
  const forms = formTable.forms.map((form) => form.name);
  const utf8Forms = new Set(formTable.forms.filter((form) => form.utf8).map((form) => form.name));
  const flags = { replace: 1, keepCharset: 2, copyOther: 4 };
  const utf8 = new TextEncoder();
  const fromUtf8 = new TextDecoder("utf-8");

  // Calls f with a NUL-terminated copy of text in the module's memory.
  function withString(text, f) {
    const bytes = utf8.encode(text + "\0");
    const at = module._malloc(bytes.length);
    module.HEAPU8.set(bytes, at);
    try {
      return f(at);
    } finally {
      module._free(at);
    }
  }

  // Runs one of the module's entry points over a source: read(view) fills the view with the
  // next bytes and returns how many (0 at the end); write(bytes) takes output as it comes, a
  // view it must copy to keep. Returns the entry point's answer.
  function run(read, write, progress, call) {
    module.telvarisRead = (at, most) => read(module.HEAPU8.subarray(at, at + most));
    module.telvarisWrite = (at, count) => {
      if (count > 0) write(module.HEAPU8.subarray(at, at + count));
    };
    module.telvarisProgress = progress;
    try {
      return JSON.parse(module.UTF8ToString(call()));
    } finally {
      module.telvarisRead = module.telvarisWrite = module.telvarisProgress = null;
    }
  }

  // A reader over bytes in memory.
  function reader(bytes) {
    let at = 0;
    return (view) => {
      const count = Math.min(view.length, bytes.length - at);
      view.set(bytes.subarray(at, at + count));
      at += count;
      return count;
    };
  }

  // The name of a form as the module takes it; an input may also be named "auto" (the default)
  // or by a name only inputs have.
  function formChecked(name, option, input) {
    if (input && (name === undefined || name === "auto")) return "auto";
    const choices = input ? ["auto"].concat(forms, formTable.inputs) : forms;
    if (!choices.includes(name)) {
      throw new Error(`${option} must be one of ${choices.join(", ")}, not ${String(name)}`);
    }
    return name;
  }

  // The character each byte of an 8-bit form stands for, as the converter's window shows it:
  // Normal text as Windows-1252, Dinamic and Academy text with their letters as Georgian
  // letters. Taken from the module's own conversion, so the page shows what it converts.
  const charactersOf = {};
  function characters(form) {
    if (!charactersOf[form]) {
      // Normal text's ASCII bytes are themselves (its letters are Latin letters); its other
      // bytes are converted alone, so no '<' among them opens markup.
      const first = form === "normal" ? 0x80 : 0;
      const all = new Uint8Array(256 - first).map((_, i) => first + i);
      const chunks = [];
      const answer = run(reader(all), (bytes) => chunks.push(bytes.slice()), null, () =>
        withString("table", (name) =>
          withString(form, (from) =>
            withString("unicode", (to) => module._telvaris_convert(name, from, to, flags.keepCharset, all.length, 1))
          )
        )
      );
      if (!answer.ok) throw new Error(answer.error);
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

  // How many times its input's size the output can be at most: an 8-bit form's output has a
  // byte for each character, and no character of any input is less than a byte; into Unicode a
  // byte of an 8-bit form becomes at most three, and UTF-16 half as much again.
  function growth(from, to) {
    if (!utf8Forms.has(to)) return 1;
    return utf8Forms.has(from) ? 1.5 : 3;
  }

  // A writer into one buffer, made as large as the output can be: pages never written are
  // never touched, so they cost nothing, while new memory written twice (pieces joined, or a
  // buffer grown) costs more than the conversion itself. Returns a view when most of it was
  // used, else a copy that lets the large buffer go.
  function writer(most) {
    let buffer = new Uint8Array(most);
    let used = 0;
    return {
      write: (bytes) => {
        if (used + bytes.length > buffer.length) {
          const larger = new Uint8Array(Math.max(buffer.length * 2, used + bytes.length));
          larger.set(buffer.subarray(0, used));
          buffer = larger;
        }
        buffer.set(bytes, used);
        used += bytes.length;
      },
      bytes: () => (used * 2 >= buffer.length ? buffer.subarray(0, used) : buffer.slice(0, used)),
    };
  }

  function concat(chunks) {
    const whole = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
    let at = 0;
    for (const c of chunks) {
      whole.set(c, at);
      at += c.length;
    }
    return whole;
  }

  // Text of an 8-bit form as its bytes: each character the byte it is shown for. Throws, as the
  // converter words it, at the first character that is none of the form's.
  function bytesOf(text, form) {
    const { bytes } = characters(form);
    const out = new Uint8Array(text.length);
    let count = 0;
    let line = 1;
    let column = 0;
    for (const c of text) {
      ++column;
      const byte = bytes.get(c);
      if (byte === undefined) {
        const code = c.codePointAt(0).toString(16).toUpperCase().padStart(4, "0");
        const title = formTable.forms.find((row) => row.name === form).title;
        throw new Error(`input: line ${line}, column ${column}: U+${code} has no byte in ${title} text`);
      }
      if (c === "\n") {
        ++line;
        column = 0;
      }
      out[count++] = byte;
    }
    return out.subarray(0, count);
  }

  // Bytes of a form as text: UTF-8 decoded (invalid parts as U+FFFD), 8-bit forms as shown.
  function textOf(bytes, form) {
    if (utf8Forms.has(form)) return fromUtf8.decode(bytes);
    const { table } = characters(form);
    let text = "";
    for (let i = 0; i < bytes.length; i += 8192) {
      text += Array.from(bytes.subarray(i, i + 8192), (b) => table[b]).join("");
    }
    return text;
  }

  // Converts a stream: options.read and options.write as for run, options.size the input's
  // size for progress (0 when unknown), options.progress(percent). The other options as for
  // convert, and name, the input's name in messages, placing, how many problems to place.
  // Returns the module's answer: {ok, error, from, encoding, copied, other, charsets,
  // unmappable, invalid, events, problems}.
  function convertStream(options) {
    let from = formChecked(options.from, "from", true);
    if (from === "dinamic" && options.encoding === "Windows-1252 in UTF-8") {
      from = formTable.forms.find((row) => row.name === from).utf8Variant;
    }
    const to = formChecked(options.to === undefined ? "unicode" : options.to, "to", false);
    const set =
      (options.replace ? flags.replace : 0) |
      (options.keepCharset ? flags.keepCharset : 0) |
      (options.copyOther ? flags.copyOther : 0);
    return run(options.read, options.write, options.progress || null, () =>
      withString(options.name || "input", (name) =>
        withString(from, (fromName) =>
          withString(to, (toName) =>
            module._telvaris_convert(name, fromName, toName, set, options.size || 0, options.placing || 100)
          )
        )
      )
    );
  }

  // The input as bytes: a string is text (UTF-8 unless it is named an 8-bit form, which it is
  // then written in, as its characters are shown); a Uint8Array or ArrayBuffer is the bytes.
  function inputBytes(input, from) {
    if (typeof input === "string") {
      return from === undefined || from === "auto" || utf8Forms.has(from) || formTable.inputs.includes(from)
        ? utf8.encode(input)
        : bytesOf(input, from);
    }
    if (input instanceof Uint8Array) return input;
    if (input instanceof ArrayBuffer) return new Uint8Array(input);
    throw new TypeError("input must be a string, a Uint8Array or an ArrayBuffer");
  }

  // Converts input from one form (options.from, "auto" by default) to another (options.to,
  // "unicode" by default). Returns the bytes, a Uint8Array that also carries what the
  // conversion met: from (the form read), problems, events (notes and warnings) and text (the
  // output as characters). Throws an Error with the command line's message when the form
  // cannot be told, or characters have no byte and options.replace is not set.
  function convert(input, options = {}) {
    formChecked(options.from, "from", true);
    const bytes = inputBytes(input, options.from);
    const written = writer(16 + bytes.length * growth(options.from, options.to || "unicode"));
    const answer = convertStream({
      ...options,
      // A string named Dinamic was turned into Dinamic bytes above.
      encoding: undefined,
      read: reader(bytes),
      write: written.write,
      size: 0, // no progress to report
    });
    if (!answer.ok) {
      const error = new Error(answer.error);
      if (answer.problems) {
        Object.assign(error, { problems: answer.problems, unmappable: answer.unmappable, invalid: answer.invalid });
      }
      throw error;
    }
    const output = written.bytes();
    const to = options.to === undefined ? "unicode" : options.to;
    Object.defineProperties(output, {
      from: { value: answer.from, enumerable: true },
      encoding: { value: answer.encoding, enumerable: true },
      copied: { value: answer.copied, enumerable: true },
      problems: { value: answer.problems, enumerable: true },
      unmappable: { value: answer.unmappable, enumerable: true },
      invalid: { value: answer.invalid, enumerable: true },
      events: { value: answer.events, enumerable: true },
      text: { get: () => textOf(output, to), enumerable: true },
    });
    return output;
  }

  // Tells which form input (as for convert) is in: {form, encoding, letters, score, evidence},
  // as `telvaris-convert detect --json` does. form is one of normal, dinamic, unicode,
  // academy, other, empty, unsure.
  function detect(input) {
    const bytes = inputBytes(input, "auto");
    return detectStream(reader(bytes));
  }

  function detectStream(read) {
    const answer = run(read, () => {}, null, () => module._telvaris_detect());
    if (answer.ok === false) throw new Error(answer.error);
    return answer;
  }

  return {
    forms,
    convert,
    detect,
    convertStream,
    detectStream,
    bytesOf,
    textOf,
    kernels: () => module.UTF8ToString(module._telvaris_kernels()),
  };
}

// The module's options on the page, where its wasm came as base64 in telvaris-wasm.js.
/* exported telvarisWasmBinary */
function telvarisWasmBinary(base64) {
  return { wasmBinary: Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)) };
}
