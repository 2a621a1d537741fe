// The page's side of the documents worker (worker.js): documents-module.js, a classic script
// beside the page holding the worker's source and the module's wasm in base64, is added the
// first time a document arrives (a script loads opened from the disk too, where the page may
// fetch nothing); the wasm is compiled here once and posted to the worker, which tells and
// converts documents off the page's thread.
import { checkSize, documentError } from "./limit.js";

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

let started = null; // the worker, a promise, once a document asked for it
const waiting = new Map(); // each question's settling, by its id
let asked = 0; // questions asked

function startWorker() {
  started =
    started ||
    new Promise((resolve, reject) => {
      const script = document.createElement("script");
      script.src = "documents-module.js";
      script.onload = async () => {
        try {
          const source = self.telvarisDocumentsWorker;
          const wasm = fromBase64(self.telvarisDocumentsWasm);
          delete self.telvarisDocumentsWorker;
          delete self.telvarisDocumentsWasm;
          const compiled = await WebAssembly.compile(wasm);
          const worker = new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
          worker.onmessage = (event) => {
            const { id, ...answer } = event.data;
            const settle = waiting.get(id);
            waiting.delete(id);
            if (settle) settle(answer);
          };
          worker.postMessage({ module: compiled });
          resolve(worker);
        } catch (e) {
          reject(e);
        }
      };
      script.onerror = () => {
        script.remove();
        started = null;
        reject(new Error("documents-module.js did not load"));
      };
      document.head.append(script);
    });
  return started;
}

/** The worker's answer to message, or its error thrown as an Error with the same code. */
async function ask(message) {
  let worker;
  try {
    worker = await startWorker();
  } catch (e) {
    throw documentError("module-unavailable", `the documents module could not be loaded: ${e.message}`);
  }
  const id = ++asked;
  const answer = await new Promise((resolve) => {
    waiting.set(id, resolve);
    worker.postMessage({ id, ...message });
  });
  if (answer.error) throw documentError(answer.error.code, answer.error.message, answer.error);
  return answer;
}

/**
 * Converts the document in file (a File or Blob) as convertDocument in api.js converts bytes.
 * @returns {Promise<{bytes: Uint8Array, report: object}>}
 */
export async function convertDocument(file, options) {
  checkSize(file.size); // refused before it is read
  return (await ask({ file, options })).result;
}

/**
 * Converts the SQL dump in file into Unicode by column, as convertDump in api.js converts bytes.
 * @returns {Promise<{bytes: Uint8Array, report: object}>}
 */
export async function convertDump(file, options = {}) {
  checkSize(file.size);
  return (await ask({ file, options, as: "dump" })).result;
}

/**
 * Converts the page in file into Unicode by the fonts it names, as convertPage in api.js
 * converts bytes; null for a page that names no font.
 * @returns {Promise<{bytes: Uint8Array, report: object} | null>}
 */
export async function convertPage(file, options = {}) {
  checkSize(file.size);
  return (await ask({ file, options, as: "page" })).result;
}

/**
 * The kind of document bytes start (the first 16 KiB tell an XML document), as api.js's
 * documentKind tells it.
 * @param {Uint8Array} head
 */
export async function documentKind(head) {
  return (await ask({ head })).kind;
}
