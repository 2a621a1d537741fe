// A zip of stored (uncompressed) entries, made of the results' blobs without reading them: the
// worker gives each one's CRC-32. Names are UTF-8; one name twice gets a number.

/**
 * @param {{name: string, blob: Blob, crc: number}[]} entries
 * @returns {Blob}
 */
export function zip(entries) {
  /** @type {BlobPart[]} */
  const parts = [];
  /** @type {Uint8Array[]} */
  const central = [];
  const utf8 = new TextEncoder();
  const taken = new Set();
  const now = new Date();
  const time = (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1);
  const date = ((now.getFullYear() - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate();
  let offset = 0;
  for (const entry of entries) {
    let name = entry.name;
    for (let n = 2; taken.has(name); ++n) name = entry.name.replace(/(\.[^./]*)?$/, ` (${n})$1`);
    taken.add(name);
    const nameBytes = utf8.encode(name);
    /**
     * @param {number} signature
     * @param {boolean} extra
     */
    const header = (signature, extra) => {
      const fixed = signature === 0x04034b50 ? 30 : 46;
      const bytes = new DataView(new ArrayBuffer(fixed));
      let at = 0;
      const put32 = (/** @type {number} */ v) => {
        bytes.setUint32(at, v >>> 0, true);
        at += 4;
      };
      const put16 = (/** @type {number} */ v) => {
        bytes.setUint16(at, v, true);
        at += 2;
      };
      put32(signature);
      if (extra) put16(20); // made by
      put16(20); // version needed
      put16(0x0800); // names in UTF-8
      put16(0); // stored
      put16(time);
      put16(date);
      put32(entry.crc);
      put32(entry.blob.size);
      put32(entry.blob.size);
      put16(nameBytes.length);
      put16(0); // extra field
      if (extra) {
        put16(0); // comment
        put16(0); // disk
        put16(0); // internal attributes
        put32(0); // external attributes
        put32(offset);
      }
      return new Uint8Array(bytes.buffer);
    };
    central.push(header(0x02014b50, true), nameBytes);
    const local = header(0x04034b50, false);
    parts.push(local, nameBytes, entry.blob);
    offset += local.length + nameBytes.length + entry.blob.size;
  }
  const centralSize = central.reduce((n, p) => n + p.length, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, entries.length, true);
  end.setUint16(10, entries.length, true);
  end.setUint32(12, centralSize, true);
  end.setUint32(16, offset, true);
  return new Blob(parts.concat(/** @type {BlobPart[]} */ (central), [new Uint8Array(end.buffer)]), { type: "application/zip" });
}
