// Puts the page and the npm package together from the built module (./dev web):
//   node web/assemble.mjs BUILD   makes BUILD/site/ and BUILD/package/
// The page must work opened from the disk too, where a browser loads classic scripts only and
// fetches nothing: the module is a classic script, its wasm is a script of its own
// (telvaris-wasm.js, in base64), and the worker's whole code is handed to the page as a string
// (worker-source.js) and started from a blob.
import { createHash } from "node:crypto";
import { copyFileSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { assembleDocuments } from "./documents/assemble.mjs";

const web = dirname(fileURLToPath(import.meta.url));
const build = process.argv[2];
if (!build) {
  console.error("usage: node web/assemble.mjs BUILD");
  process.exit(2);
}
const read = (path) => readFileSync(path, "utf8");
const api = read(join(web, "api.js"));

// The package: the ES module and the API over it.
const pkg = join(build, "package");
rmSync(pkg, { recursive: true, force: true });
mkdirSync(pkg, { recursive: true });
copyFileSync(join(build, "web", "telvaris-package.mjs"), join(pkg, "telvaris-module.mjs"));
writeFileSync(
  join(pkg, "index.mjs"),
  `// Georgian text converted between its forms; see README.md.
import createTelvaris from "./telvaris-module.mjs";

${api}
const api = telvarisApi(await createTelvaris());
export const convert = api.convert;
export const detect = api.detect;
`
);
for (const file of ["package.json", "index.d.ts", "README.md"]) {
  copyFileSync(join(web, "package", file), join(pkg, file));
}
copyFileSync(join(web, "..", "LICENSE"), join(pkg, "LICENSE"));

// The page.
const site = join(build, "site");
rmSync(site, { recursive: true, force: true });
mkdirSync(site, { recursive: true });
for (const file of readdirSync(join(web, "site"))) {
  copyFileSync(join(web, "site", file), join(site, file));
}
const glue = read(join(build, "web", "telvaris-page.js"));
copyFileSync(join(build, "web", "telvaris-page.js"), join(site, "telvaris-module.js"));
const wasm = `// The converter's WebAssembly, for createTelvaris({wasmBinary}).
self.telvarisWasm = "${readFileSync(join(build, "web", "telvaris-page.wasm")).toString("base64")}";
`;
writeFileSync(join(site, "telvaris-wasm.js"), wasm);
writeFileSync(join(site, "api.js"), api);
const worker = [glue, wasm, api, read(join(web, "worker.js"))].join("\n");
writeFileSync(
  join(site, "worker-source.js"),
  `// The file worker's code, started from a blob (see app.js).\nself.telvarisWorkerSource = ${JSON.stringify(worker)};\n`
);
assembleDocuments(build, site, pkg);
// The service worker keeps every file of the page, and knows them by their contents' hash, so a
// new build replaces the old one.
const files = readdirSync(site).filter((f) => f !== "sw.js").sort();
const hash = createHash("sha256");
for (const f of files) hash.update(f).update(readFileSync(join(site, f)));
const version = hash.digest("hex").slice(0, 16);
const sw = read(join(web, "sw.js"))
  .replace('"@VERSION@"', JSON.stringify(version))
  .replace('"@FILES@"', JSON.stringify(["./"].concat(files.filter((f) => f !== "index.html"))));
writeFileSync(join(site, "sw.js"), sw);
console.log(`assembled ${site} (${files.length + 1} files, version ${version}) and ${pkg}`);
