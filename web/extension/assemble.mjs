// Puts the browser extension together from the built module (./dev web, after web/assemble.mjs):
//   node web/extension/assemble.mjs BUILD   makes BUILD/extension/ and BUILD/telvaris-extension.zip
// The content script needs no WebAssembly for the fonts known by name: fonts.js, made here,
// holds the families of core/fonts.h's table and, for each 8-bit form, what each character the
// page shows becomes, both asked of the converter itself. The detector runs in the background
// script, bundled by esbuild (the web tests' own copy) from background.js, the module's glue
// and api.js; it loads the module's wasm and the detector's model of the languages, copied beside
// it, when a page first needs them.
import { execFileSync } from "node:child_process";
import { copyFileSync, cpSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "../..");
const build = process.argv[2] && resolve(process.argv[2]);
if (!build) {
  console.error("usage: node web/extension/assemble.mjs BUILD");
  process.exit(2);
}
const read = (path) => readFileSync(path, "utf8");
const glue = join(build, "web", "telvaris-module.mjs");
const wasm = join(build, "web", "telvaris-module.wasm");
const model = join(build, "web", "telvaris-languages.bin"); // the detector's, by web/assemble.mjs
const { default: esbuild } = await import(join(root, "tests/web/node_modules/esbuild/lib/main.js"));

// The converter in Node.js, through the same interface as everywhere else.
const { default: createTelvaris } = await import(pathToFileURL(glue).href);
const { telvarisApi } = await import(pathToFileURL(join(root, "web", "api.js")).href);
const compiled = await WebAssembly.compile(readFileSync(wasm));
const module = {
  instantiateWasm(imports, done) {
    done(new WebAssembly.Instance(compiled, imports), compiled);
    return {};
  },
};
await createTelvaris(module);
const api = telvarisApi(module);
api.takeLanguageModel(new Uint8Array(readFileSync(model)));
const fromUtf8 = new TextDecoder();

// The rows of kFontFamilies in core/fonts.h: {"Geo_Times", FontMatch::Family, Form::Dinamic, false}.
function fontFamilies() {
  const header = read(join(root, "core", "fonts.h"));
  const table = /kFontFamilies\[\]\s*=\s*\{([\s\S]*?)\n\};/.exec(header);
  if (!table) throw new Error("core/fonts.h: no kFontFamilies table");
  const rows = [];
  const row = /\{\s*"([^"]+)",\s*FontMatch::(\w+),\s*Form::(\w+),\s*(true|false)\s*\}/g;
  for (let m; (m = row.exec(table[1])) !== null; ) {
    const form = m[3].replace(/([a-z0-9])([A-Z])/g, "$1-$2").toLowerCase();
    if (!api.forms.includes(form) || form === "unicode") {
      throw new Error(`core/fonts.h: the family ${m[1]} is in a form the extension cannot read: ${m[3]}`);
    }
    rows.push({ name: m[1], match: m[2].toLowerCase(), form, capitals: m[4] === "true" });
  }
  if (rows.length === 0) throw new Error("core/fonts.h: kFontFamilies has no rows the extension can read");
  return rows;
}

// The rows of kFontMarks in core/fonts.h: {"Nusx", MarkAt::Anywhere, Form::Normal, false}.
function fontMarks() {
  const header = read(join(root, "core", "fonts.h"));
  const table = /kFontMarks\[\]\s*=\s*\{([\s\S]*?)\n\};/.exec(header);
  if (!table) throw new Error("core/fonts.h: no kFontMarks table");
  const rows = [];
  const row = /\{\s*"([^"]+)",\s*MarkAt::(\w+),\s*Form::(\w+),\s*(true|false)\s*\}/g;
  for (let m; (m = row.exec(table[1])) !== null; ) {
    const form = m[3].replace(/([a-z0-9])([A-Z])/g, "$1-$2").toLowerCase();
    if (!api.forms.includes(form) || form === "unicode") {
      throw new Error(`core/fonts.h: the mark ${m[1]} is of a form the extension cannot read: ${m[3]}`);
    }
    rows.push({ mark: m[1], at: m[2].toLowerCase(), form, capitals: m[4] === "true" });
  }
  if (rows.length === 0) throw new Error("core/fonts.h: kFontMarks has no rows the extension can read");
  return rows;
}

// For each 8-bit form: the characters a page shows its bytes as (Windows-1252, whatever the
// page's character set: a Dinamic letter is 'À'..'å', a Normal one a Latin letter) mapped to
// what the converter makes of that byte, where that differs; a character the form has as a
// control (Dinamic's 0x80, where a page shows '€') stays as the page has it, as a control
// draws nothing. "-capitals" tables, for the forms of fonts that draw capitals, have the
// Georgian letters as Mtavruli.
function letterTables() {
  const tables = {};
  const control = /^[\u0000-\u001F\u007F-\u009F]$/u;
  for (const form of api.forms.filter((f) => f !== "unicode")) {
    const small = {};
    const capitals = {};
    for (let byte = 0; byte < 256; ++byte) {
      const shown = api.textOf(Uint8Array.of(byte), "normal");
      const { answer, bytes } = api.convertBytes(Uint8Array.of(byte), { from: form, to: "unicode", replace: true });
      if (!answer.ok) throw new Error(`the converter cannot convert byte ${byte} of ${form} text: ${answer.error}`);
      const text = fromUtf8.decode(bytes);
      if (text === shown || control.test(text)) continue;
      small[shown] = text;
      capitals[shown] = /^[\u10D0-\u10FF]$/u.test(text) ? text.toUpperCase() : text;
    }
    tables[form] = small;
    if ([...families, ...marks].some((f) => f.form === form && f.capitals)) tables[`${form}-capitals`] = capitals;
  }
  return tables;
}

const families = fontFamilies();
const marks = fontMarks();
const version = /project\(telvaris VERSION ([0-9.]+)/.exec(read(join(root, "CMakeLists.txt")))[1];
const out = join(build, "extension");
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });
for (const file of ["content.js", "popup.html", "popup.js", "popup.css"]) {
  copyFileSync(join(here, file), join(out, file));
}
cpSync(join(here, "_locales"), join(out, "_locales"), { recursive: true });
const manifest = JSON.parse(read(join(here, "manifest.json")));
manifest.version = version;
writeFileSync(join(out, "manifest.json"), `${JSON.stringify(manifest, null, 2)}\n`);
writeFileSync(
  join(out, "fonts.js"),
  `// Made by web/extension/assemble.mjs from core/fonts.h and the converter's own output.
globalThis.telvarisFonts = ${JSON.stringify({ families, marks, letters: letterTables() })};
`
);
// The Unicode Georgian fonts the content script draws converted text in first, since no
// installed font may have Mtavruli: Noto Sans and Serif Georgian from Debian's fonts-noto-core,
// subset to the Georgian blocks by fontTools (Debian's Python has it), their licence beside.
const noto = "/usr/share/fonts/truetype/noto";
mkdirSync(join(out, "fonts"));
for (const family of ["Sans", "Serif"]) {
  for (const weight of ["Regular", "Bold"]) {
    const name = `Noto${family}Georgian-${weight}`;
    execFileSync("/usr/bin/python3", ["-m", "fontTools.subset", join(noto, `${name}.ttf`),
      "--unicodes=U+10A0-10FF,U+1C90-1CBF,U+2D00-2D2F", "--flavor=woff", `--output-file=${join(out, "fonts", `${name}.woff`)}`]);
  }
}
copyFileSync("/usr/share/doc/fonts-noto-core/copyright", join(out, "fonts", "LICENSE-Noto.txt"));
copyFileSync(wasm, join(out, "telvaris-module.wasm"));
copyFileSync(model, join(out, "telvaris-languages.bin"));
await esbuild.build({
  entryPoints: [join(here, "background.js")],
  outfile: join(out, "background.js"),
  bundle: true,
  format: "iife", // a classic script: Chromium's service worker and Firefox's background page
  target: "es2020",
  legalComments: "none",
  logLevel: "warning",
  // The glue names its wasm's place from import.meta.url; the wasm is always handed to it.
  define: { "import.meta.url": JSON.stringify("file:///telvaris/") },
  plugins: [
    {
      name: "telvaris",
      setup(b) {
        b.onResolve({ filter: /^telvaris:glue$/ }, () => ({ path: glue }));
      },
    },
  ],
});
// The toolbar icons, drawn from the page's icon (stores and Chromium want PNG).
mkdirSync(join(out, "icons"));
for (const size of [16, 32, 48, 128]) {
  execFileSync("convert", ["-background", "none", "-density", String(size * 3), join(root, "web", "site", "icon.svg"),
    "-resize", `${size}x${size}`, join(out, "icons", `icon-${size}.png`)]);
}

// The zip for the stores: the folder's files at its root.
const zip = resolve(build, "telvaris-extension.zip");
rmSync(zip, { force: true });
execFileSync("python3", ["-m", "zipfile", "-c", zip, ...listed(out)], { cwd: out });
console.log(`assembled ${out} and ${zip}`);

function listed(folder) {
  return execFileSync("ls", ["-A", folder]).toString().split("\n").filter(Boolean);
}
