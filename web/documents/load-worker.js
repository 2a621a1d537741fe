// The documents module in the page's documents worker: made from the compiled module the page
// posts (the page compiles documents-module.js's wasm once), with the glue that runs before the
// worker's own code.
/* global createTelvarisDocuments */

/** @type {(module: WebAssembly.Module) => void} */
let handed = () => {};
/** @type {Promise<WebAssembly.Module>} */
const compiled = new Promise((resolve) => (handed = resolve));
self.addEventListener("message", (event) => {
  if (event.data.module) handed(event.data.module);
});

export async function loadDocumentsModule() {
  const module = await compiled;
  return createTelvarisDocuments({
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(module, imports).then((instance) => done(instance, module));
      return {};
    },
  });
}
