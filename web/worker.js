// The page's file worker: converts each file it is sent, reading it a piece at a time, so the
// page stays responsive and memory stays small whatever the file's size. It runs after the
// module's script and api.js, in one blob (see assemble.mjs).
/* global createTelvaris, telvarisApi, telvarisWasmBinary, FileReaderSync */
"use strict";

const ready = createTelvaris(telvarisWasmBinary(self.telvarisWasm)).then(telvarisApi);
const piece = 4 << 20; // read from the file this much at a time
const gather = 64 << 20; // output kept in memory before it is made a blob

// CRC-32 (of zip files), a byte table at a time.
const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});
function crc32(crc, bytes) {
  let c = ~crc;
  for (let i = 0; i < bytes.length; ++i) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

// A reader of a File in pieces, handing them out as the converter asks.
function fileReader(file) {
  const reader = new FileReaderSync();
  let at = 0; // where the next piece starts in the file
  let bytes = new Uint8Array(0); // the current piece
  let used = 0; // how much of it was handed out
  return (view) => {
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
}

self.onmessage = async (event) => {
  const { id, file, from, to, replace } = event.data;
  try {
    const api = await ready;
    let parts = [];
    let held = 0;
    let crc = 0; // of the output, for a zip of several
    const answer = api.convertStream({
      name: file.name,
      from,
      to,
      replace,
      size: file.size,
      read: fileReader(file),
      write: (bytes) => {
        crc = crc32(crc, bytes);
        parts.push(bytes.slice());
        held += bytes.length;
        if (held >= gather) {
          parts = [new Blob(parts)];
          held = 0;
        }
      },
      progress: (percent) => self.postMessage({ id, kind: "progress", percent }),
    });
    self.postMessage({ id, kind: "done", answer, crc, blob: answer.ok ? new Blob(parts) : null });
  } catch (error) {
    self.postMessage({ id, kind: "done", answer: { ok: false, error: `${file.name}: ${error.message}` } });
  }
};
