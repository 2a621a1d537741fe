// The page's documents module: a classic script (documents-module.js, beside the page) holding
// the module and its wasm in base64, added to the page the first time a document arrives. A
// classic script loads opened from the disk too, where the page may fetch nothing.
/* global createTelvarisDocuments */

export function loadDocumentsModule() {
  return new Promise((resolve, reject) => {
    const made = () => {
      try {
        const wasm = Uint8Array.from(atob(self.telvarisDocumentsWasm), (c) => c.charCodeAt(0));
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
