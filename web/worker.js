// The page's file worker: converts each file it is sent, reading it a piece at a time, so the
// page stays responsive and memory stays small whatever the file's size. Bundled by
// assemble.mjs and started by the page from a blob; the page's first messages hand it the
// compiled module, so the wasm is not carried twice, then the detector's model of the languages.
import createTelvaris from "telvaris:glue";

import { telvarisApi } from "./api.js";

/** @type {any} */
const scope = self;

/** @type {(module: WebAssembly.Module) => void} */
let gotModule = () => {};
/** @type {(model: Uint8Array) => void} */
let gotLanguages = () => {};
/** @type {Promise<WebAssembly.Module>} */
const moduleCame = new Promise((resolve) => (gotModule = resolve));
/** @type {Promise<Uint8Array>} */
const languagesCame = new Promise((resolve) => (gotLanguages = resolve));
// The converter, once the page has sent its compiled module; the detector's model of the
// languages, which the page loads after it is shown, taken when it comes. A file that needs the
// model before then (to tell its form) is converted again once it is here.
const ready = moduleCame.then(async (compiled) => {
  /** @type {any} */
  const module = {
    /**
     * @param {WebAssembly.Imports} imports
     * @param {(instance: WebAssembly.Instance, module: WebAssembly.Module) => void} done
     */
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled));
      return {};
    },
  };
  await createTelvaris(module);
  return telvarisApi(module);
});
const modelTaken = Promise.all([ready, languagesCame]).then(([api, model]) => api.takeLanguageModel(model));
const piece = 16 << 20; // read from the file this much at a time

// CRC-32 (of zip files), eight bytes at a time: crcTables[k][b] is the CRC of byte b followed
// by k zero bytes.
const crcTables = Array.from({ length: 8 }, () => new Uint32Array(256));
for (let n = 0; n < 256; ++n) {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  crcTables[0][n] = c;
}
for (let n = 0; n < 256; ++n) {
  for (let k = 1; k < 8; ++k) {
    crcTables[k][n] = (crcTables[k - 1][n] >>> 8) ^ crcTables[0][crcTables[k - 1][n] & 0xff];
  }
}
/**
 * @param {number} crc
 * @param {Uint8Array} bytes
 */
function crc32(crc, bytes) {
  const [t0, t1, t2, t3, t4, t5, t6, t7] = crcTables;
  let c = ~crc;
  let i = 0;
  for (const end = bytes.length - 8; i <= end; i += 8) {
    const a = c ^ (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24));
    c =
      t7[a & 0xff] ^ t6[(a >>> 8) & 0xff] ^ t5[(a >>> 16) & 0xff] ^ t4[a >>> 24] ^
      t3[bytes[i + 4]] ^ t2[bytes[i + 5]] ^ t1[bytes[i + 6]] ^ t0[bytes[i + 7]];
  }
  for (; i < bytes.length; ++i) c = t0[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

/**
 * The CRC-32 of a blob, read in pieces: asked for when results go into a zip, so that a
 * conversion does not pay for it.
 * @param {Blob} blob
 */
function crcOf(blob) {
  const reader = new scope.FileReaderSync();
  let crc = 0;
  for (let at = 0; at < blob.size; at += piece) {
    crc = crc32(crc, new Uint8Array(reader.readAsArrayBuffer(blob.slice(at, at + piece))));
  }
  return crc;
}

// Output gathered in one buffer used again and again, each time it is full made a blob: new
// memory for every piece would cost more than the conversion. Making a blob costs a per-byte
// price that dwarfs the conversion (Unicode output is up to three times the input), and each
// blob more adds to it: 64 MiB pieces made 50 MiB of Dinamic text (125 MiB of Unicode) 7%
// faster on the page than 32 MiB, and 4 MiB pieces 40% slower. A small file gets a buffer
// of its output's largest size, not the whole 64 MiB.
const largestStaging = 64 << 20;
/** @param {number} expected the output's largest expected size */
function blobWriter(expected) {
  const staging = new Uint8Array(Math.max(1 << 16, Math.min(largestStaging, expected)));
  /** @type {Blob[]} */
  const blobs = [];
  let used = 0;
  const flush = () => {
    blobs.push(new Blob([staging.subarray(0, used)]));
    used = 0;
  };
  return {
    /** @param {Uint8Array} bytes */
    write(bytes) {
      for (let at = 0; at < bytes.length; ) {
        const count = Math.min(bytes.length - at, staging.length - used);
        staging.set(bytes.subarray(at, at + count), used);
        used += count;
        at += count;
        if (used === staging.length) flush();
      }
    },
    finish() {
      flush();
      return new Blob(blobs);
    },
  };
}

/**
 * A reader of a File in pieces, handing them out as the converter asks.
 * @param {File} file
 */
function fileReader(file) {
  const reader = new scope.FileReaderSync();
  let at = 0; // where the next piece starts in the file
  let bytes = new Uint8Array(0); // the current piece
  let used = 0; // how much of it was handed out
  /** @type {import("./api.js").Reader} */
  const read = (view) => {
    if (used === bytes.length) {
      if (at >= file.size) return 0;
      bytes = new Uint8Array(reader.readAsArrayBuffer(file.slice(at, at + piece)));
      at += bytes.length;
      used = 0;
    }
    const count = Math.min(view.length, bytes.length - used);
    view.set(bytes.subarray(used, used + count));
    used += count;
    return count;
  };
  // The detector's samples of a large file's middle and end, read where they stand.
  read.size = file.size;
  read.readAt = (offset, view) => {
    const part = new Uint8Array(reader.readAsArrayBuffer(file.slice(offset, offset + view.length)));
    view.set(part);
    return part.length;
  };
  return read;
}

scope.onmessage = async (/** @type {MessageEvent} */ event) => {
  if (event.data.module) {
    gotModule(event.data.module);
    return;
  }
  if (event.data.languages) {
    gotLanguages(event.data.languages);
    return;
  }
  if (event.data.crcOf) {
    scope.postMessage({ id: event.data.id, kind: "crc", crc: crcOf(event.data.crcOf) });
    return;
  }
  const { id, file, from, to, replace } = event.data;
  try {
    const api = await ready;
    if (from === "auto") await modelTaken;
    const convert = () => {
      // Out of an 8-bit form a byte becomes at most three (a Georgian letter in UTF-8).
      const out = blobWriter(3 * file.size + 4096);
      const answer = api.streamConvert({
        name: file.name,
        from,
        to,
        replace,
        size: file.size,
        read: fileReader(file),
        write: (bytes) => out.write(bytes),
        progress: (percent) => scope.postMessage({ id, kind: "progress", percent }),
      });
      return { answer, blob: out.finish() };
    };
    let { answer, blob } = convert();
    if (!answer.ok && answer.reason === "model") {
      // A named form that needed the detector after all (Unicode's storage told by it).
      await modelTaken;
      ({ answer, blob } = convert());
    }
    scope.postMessage({ id, kind: "done", answer, blob: answer.ok ? blob : null });
  } catch (error) {
    scope.postMessage({ id, kind: "done", answer: { ok: false, reason: "error", error: String(error) } });
  }
};
