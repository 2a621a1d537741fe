// Puts the page and the npm package together from the built module (./dev web):
//   node web/assemble.mjs BUILD   makes BUILD/site/ and BUILD/package/
// The JavaScript is ES modules, bundled by esbuild (the web tests' own copy). The page must work
// opened from the disk too, where a browser loads classic scripts only and fetches nothing: its
// code is one classic script (app.js) with the wasm inside as base64, and the file worker's
// code inside as a string, started from a blob and handed the compiled module. The package is
// one ES module and one CommonJS module, each with the wasm inside.
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { assembleDocuments } from "./documents/assemble.mjs";
import { languageModel } from "./language-model.mjs";
import { makeServiceWorker } from "./service-worker.mjs";

const web = dirname(fileURLToPath(import.meta.url));
const build = process.argv[2] && resolve(process.argv[2]);
if (!build) {
  console.error("usage: node web/assemble.mjs BUILD");
  process.exit(2);
}
const { default: esbuild } = await import(join(web, "..", "tests/web/node_modules/esbuild/lib/main.js"));

const glue = join(build, "web", "telvaris-module.mjs");
const wasm = readFileSync(join(build, "web", "telvaris-module.wasm")).toString("base64");
// The documents module's interface, where it is built; else what says it is not.
const documents = existsSync(join(web, "documents", "api.js"));
const documentsApi = documents
  ? join(web, "documents", "api.js")
  : join(web, "package", "no-documents.js");

// The documents module's table of kinds (their signs, their file names), asked of the built
// module itself, so that the page's first load and the package tell a document from text by the
// readers' own facts without loading that module (web/document-signs.js).
const { default: createDocuments } = await import(
  pathToFileURL(join(build, "web", "documents", "telvaris-documents-package.mjs")).href
);
const documentsModule = await createDocuments();
const formatsModule = {
  "telvaris:document-formats": `export default ${documentsModule.UTF8ToString(documentsModule._telvaris_document_formats())};`,
};

/**
 * The names the sources import that are made here: the module's glue, its wasm, the worker's
 * code and the documents' interface.
 * @param {Record<string, string>} made  contents of the virtual modules by name
 */
function made(made) {
  return {
    name: "telvaris",
    setup(build) {
      build.onResolve({ filter: /^telvaris:/ }, (args) => {
        if (args.path === "telvaris:glue") return { path: glue };
        if (args.path === "telvaris:documents") return { path: documentsApi };
        return { path: args.path, namespace: "telvaris" };
      });
      build.onLoad({ filter: /.*/, namespace: "telvaris" }, (args) => ({
        contents: made[args.path],
        loader: "js",
      }));
    },
  };
}

const common = {
  bundle: true,
  target: "es2020",
  legalComments: "none",
  logLevel: "warning",
  // The glue names its wasm's place from import.meta.url, which no bundle has and nothing here
  // needs: the wasm is always handed to it. A place that is never fetched stands in.
  define: { "import.meta.url": JSON.stringify("file:///telvaris/") },
};
const wasmModule = { "telvaris:wasm": `export default ${JSON.stringify(wasm)};` };
// The detector's model of the languages, kept out of the module: the page loads it as a script
// of its own after its first load (languages.js), the package carries it, and the extension
// fetches it from beside its wasm (telvaris-languages.bin, copied by its assemble.mjs).
const model = languageModel(build);
writeFileSync(join(build, "web", "telvaris-languages.bin"), model);
const modelModule = {
  "telvaris:languages": `export default ${JSON.stringify(Buffer.from(model).toString("base64"))};`,
};

// The page.
const site = join(build, "site");
rmSync(site, { recursive: true, force: true });
mkdirSync(site, { recursive: true });
for (const file of readdirSync(join(web, "site"))) {
  if (!file.endsWith(".js")) copyFileSync(join(web, "site", file), join(site, file));
}
const worker = await esbuild.build({
  ...common,
  entryPoints: [join(web, "worker.js")],
  format: "iife",
  minify: true,
  write: false,
  plugins: [made(formatsModule)],
});
await esbuild.build({
  ...common,
  entryPoints: [join(web, "site", "app.js")],
  format: "iife",
  minify: true,
  outfile: join(site, "app.js"),
  plugins: [made({ ...wasmModule, ...formatsModule, "telvaris:worker": `export default ${JSON.stringify(worker.outputFiles[0].text)};` })],
});
writeFileSync(
  join(site, "languages.js"),
  `// The detector's model of the languages written in Latin letters, loaded after the page.
self.telvarisLanguages = "${Buffer.from(model).toString("base64")}";
`
);

// The package.
const pkg = join(build, "package");
rmSync(pkg, { recursive: true, force: true });
mkdirSync(pkg, { recursive: true });
for (const [format, file] of [
  ["esm", "index.mjs"],
  ["cjs", "index.cjs"],
]) {
  await esbuild.build({
    ...common,
    entryPoints: [join(web, "package", "index.js")],
    format,
    platform: "neutral",
    banner: { js: "// Georgian text converted between its forms; see README.md." },
    outfile: join(pkg, file),
    plugins: [made({ ...wasmModule, ...modelModule, ...formatsModule })],
    // The documents module is imported from beside the package's file on the first document.
    alias: { "telvaris-documents-loader": join(web, "documents", "load-package.js") },
    external: ["./telvaris-documents-module.mjs"],
  });
}
for (const file of ["package.json", "index.d.ts", "README.md"]) {
  copyFileSync(join(web, "package", file), join(pkg, file));
}
copyFileSync(join(web, "package", "index.d.ts"), join(pkg, "index.d.cts"));
copyFileSync(join(web, "..", "LICENSE"), join(pkg, "LICENSE"));
if (documents) await assembleDocuments(build, site, pkg, made(formatsModule));

const { files, version } = makeServiceWorker(site);
console.log(`assembled ${site} (${files} files, version ${version}) and ${pkg}`);
