// The page's documents worker: documents are told and converted here, off the page's thread, so
// that the page stays responsive on a long document. The page starts it from the source that
// documents-module.js holds (the module's glue, then this, bundled) and posts it the compiled
// module (load-worker.js takes it). Each question is {id, head} (what kind of document these
// bytes start) or {id, file, options, as} (the file converted: as a document, or, where as says
// "dump" or "page", as an SQL dump by column or a page by its fonts); each answer carries its id.
import { convertDocument, convertDump, convertPage, documentKind } from "./api.js";
import { checkSize } from "./limit.js";

/** @type {any} */
const scope = self;

scope.onmessage = async (/** @type {MessageEvent} */ event) => {
  const { id, head, file, options, as } = event.data;
  if (id === undefined) return; // the module
  try {
    if (head) {
      scope.postMessage({ id, kind: await documentKind(head) });
      return;
    }
    checkSize(file.size);
    const bytes = new Uint8Array(await file.arrayBuffer());
    const convert = as === "dump" ? convertDump : as === "page" ? convertPage : convertDocument;
    const result = await convert(bytes, options);
    // A page that names no font has no result: it is converted whole, as text.
    scope.postMessage({ id, result }, result ? [result.bytes.buffer] : []);
  } catch (error) {
    const { code = "other", message, saveAs, limit } = /** @type {any} */ (error);
    scope.postMessage({ id, error: { code, message, saveAs, limit } });
  }
};
