// The documents part of the page and the package, put together by web/assemble.mjs from the
// built documents module and bundled by esbuild:
//   site/documents-ui.js      the panel, a classic script (telvarisDocuments), which starts the
//                             documents worker when a document arrives
//   site/documents-module.js  the worker's source and the module's wasm in base64
//   site/documents.css        the panel's stylesheet
//   package/documents.mjs     documentKind and convertDocument, importing the module on first use
//   package/documents.d.ts, package/telvaris-documents-module.mjs
import { copyFileSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const web = dirname(dirname(fileURLToPath(import.meta.url)));
const root = dirname(web);
const esbuild = createRequire(join(root, "tests", "web", "package.json"))("esbuild");

// formats: the esbuild plugin that gives the bundle the readers' table ("telvaris:document-formats").
export async function assembleDocuments(build, site, pkg, formats) {
  const built = join(build, "web", "documents");
  const common = { bundle: true, absWorkingDir: root, target: "es2020", legalComments: "none" };
  await esbuild.build({
    ...common,
    plugins: [formats],
    entryPoints: ["web/site/documents-ui.js"],
    outfile: join(site, "documents-ui.js"),
    format: "iife",
    globalName: "telvarisDocuments",
    minify: true,
  });
  const worker = esbuild.buildSync({
    ...common,
    entryPoints: ["web/documents/worker.js"],
    format: "iife",
    minify: true,
    write: false,
    alias: { "telvaris-documents-loader": "./web/documents/load-worker.js" },
  });
  const glue = readFileSync(join(built, "telvaris-documents-page.js"), "utf8");
  writeFileSync(
    join(site, "documents-module.js"),
    `// The documents worker's source (the module's glue, then the worker), and the module's
// WebAssembly, which the page compiles and posts to the worker (web/documents/page.js).
self.telvarisDocumentsWorker = ${JSON.stringify(`${glue}\n${worker.outputFiles[0].text}`)};
self.telvarisDocumentsWasm = "${readFileSync(join(built, "telvaris-documents-page.wasm")).toString("base64")}";
`
  );
  copyFileSync(join(web, "documents", "documents.css"), join(site, "documents.css"));

  esbuild.buildSync({
    ...common,
    entryPoints: ["web/documents/api.js"],
    outfile: join(pkg, "documents.mjs"),
    format: "esm",
    platform: "neutral",
    external: ["./telvaris-documents-module.mjs"],
    alias: { "telvaris-documents-loader": "./web/documents/load-package.js" },
  });
  copyFileSync(join(built, "telvaris-documents-package.mjs"), join(pkg, "telvaris-documents-module.mjs"));
  copyFileSync(join(web, "documents", "documents.d.ts"), join(pkg, "documents.d.ts"));
  const manifest = JSON.parse(readFileSync(join(pkg, "package.json"), "utf8"));
  manifest.files.push("documents.mjs", "documents.d.ts", "telvaris-documents-module.mjs");
  manifest.exports["./documents"] = {
    types: "./documents.d.ts",
    import: "./documents.mjs",
    default: "./documents.mjs",
  };
  writeFileSync(join(pkg, "package.json"), JSON.stringify(manifest, null, 2) + "\n");
}
