// The package's documents module: an ES module with its wasm inside, imported on the first
// conversion, so that text alone never loads it.
export async function loadDocumentsModule() {
  // @ts-ignore: built beside this file in the package
  const { default: createTelvarisDocuments } = await import("./telvaris-documents-module.mjs");
  return createTelvarisDocuments();
}
