// The page's documents module: a classic script (documents-module.js, beside the page) holding
// the module and its wasm in base64, added to the page the first time a document arrives. A
// classic script loads opened from the disk too, where the page may fetch nothing.
/* global createTelvarisDocuments */

// The wasm's bytes: by the browser's own decoder where it has one, else a plain loop (a
// callback a byte, as Uint8Array.from takes, costs a second for the module).
function fromBase64(text) {
  // @ts-ignore: newer than the type check's library
  if (Uint8Array.fromBase64) return Uint8Array.fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function loadDocumentsModule() {
  return new Promise((resolve, reject) => {
    const made = () => {
      try {
        const wasm = fromBase64(self.telvarisDocumentsWasm);
        delete self.telvarisDocumentsWasm;
        resolve(createTelvarisDocuments({ wasmBinary: wasm }));
      } catch (e) {
        reject(e);
      }
    };
    if (self.telvarisDocumentsWasm) return made();
    const script = document.createElement("script");
    script.src = "documents-module.js";
    script.onload = made;
    script.onerror = () => {
      script.remove();
      reject(new Error("documents-module.js did not load"));
    };
    document.head.append(script);
  });
}
