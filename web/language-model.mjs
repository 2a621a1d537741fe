// The detector's model of the languages written in Latin letters, as bytes: the 16-bit hashes of
// core/detect_languages.inc, taken from the module ./dev web builds of that table alone
// (BUILD/web/telvaris-languages.wasm), so that they are what the command line's compiler made
// of it. The page loads them after its first load, the package and the extension carry them;
// each hands them to its module (api.js, takeLanguageModel).
import { readFileSync } from "node:fs";
import { join } from "node:path";

/** @param {string} build */
export function languageModel(build) {
  const compiled = new WebAssembly.Module(readFileSync(join(build, "web", "telvaris-languages.wasm")));
  const imports = WebAssembly.Module.imports(compiled);
  if (imports.length > 0) throw new Error(`telvaris-languages.wasm imports ${imports.map((i) => i.name).join(", ")}`);
  const { exports } = new WebAssembly.Instance(compiled, {});
  const model = /** @type {any} */ (exports);
  const at = model.telvaris_language_model();
  const size = model.telvaris_language_model_hashes() * 2;
  return new Uint8Array(model.memory.buffer, at, size).slice();
}
