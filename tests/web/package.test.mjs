// The npm package as a user meets it: the tarball `npm pack` made, installed into a new
// project, imported by name, in Node.js, through TypeScript's checker and through a bundler.
// Its answers are compared with the native converter's on the same bytes.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { convertNatively, detectNatively, root, samples, tempDir, webBuild } from "./support.mjs";

const tools = join(root, "tests/web/node_modules");
let project; // a new project with the tarball installed
let telvaris; // the package, imported from there

before(async () => {
  const tarball = readdirSync(webBuild).find((f) => /^telvaris-.*\.tgz$/.test(f));
  assert.ok(tarball, `no telvaris-*.tgz in ${webBuild}: run ./dev web`);
  project = tempDir("telvaris-npm-");
  writeFileSync(project.file("package.json"), JSON.stringify({ name: "user", private: true, type: "module" }));
  execFileSync("npm", ["install", "--offline", "--no-audit", "--no-fund", join(webBuild, tarball)], {
    cwd: project.path,
    stdio: "pipe",
  });
  telvaris = await import(project.file("node_modules/telvaris/index.mjs"));
});

after(() => project?.remove());

describe("convert gives the native converter's bytes", () => {
  const cases = [
    { name: "Normal page to Unicode", input: () => samples.normalPage, from: "normal", to: "unicode" },
    { name: "Normal page, detected", input: () => samples.normalPage, from: "auto", to: "unicode" },
    { name: "Dinamic to Unicode", input: () => samples.dinamicText, from: "dinamic", to: "unicode" },
    { name: "Dinamic, detected, to Normal", input: () => samples.dinamicText, from: "auto", to: "normal" },
    { name: "Unicode to Dinamic", input: () => samples.unicodeText, from: "unicode", to: "dinamic" },
    { name: "Unicode to Normal", input: () => samples.unicodeText, from: "unicode", to: "normal" },
    { name: "Unicode to Academy", input: () => samples.unicodeText, from: "unicode", to: "academy" },
    { name: "Normal to Dinamic", input: () => samples.normalPage, from: "normal", to: "dinamic" },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const input = c.input();
      const native = convertNatively(input, "input", ["-f", c.from, "-t", c.to]);
      assert.equal(native.status, 0, native.message);
      const out = telvaris.convert(input, { from: c.from, to: c.to });
      assert.ok(out instanceof Uint8Array);
      assert.deepEqual(Buffer.from(out), Buffer.from(native.output));
      if (c.to === "unicode") assert.equal(out.text, Buffer.from(native.output).toString());
    });
  }

  // Byte soup of every kind, long enough to cross the module's buffers, between every two named
  // forms: the wasm kernels (SIMD128) and the native ones must agree byte for byte.
  test("any bytes, any two forms", () => {
    let seed = 12345;
    const random = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32;
    const alphabet = Buffer.from("<?>abgdTWZ \n\xC0\xC8\xE4\xE1\x83\x90\xD0\x96", "latin1");
    const inputs = [0, 1, 700, 70000, 300000].map((length, i) =>
      Buffer.from(Array.from({ length }, () => (i % 2 ? alphabet[Math.floor(random() * alphabet.length)] : random() * 256)))
    );
    const forms = ["normal", "dinamic", "unicode", "academy"];
    for (const input of inputs) {
      for (const from of forms) {
        for (const to of forms) {
          const native = convertNatively(input, "input", ["--replace", "-f", from, "-t", to]);
          assert.equal(native.status, 0, `${from} -> ${to}: ${native.message}`);
          const out = telvaris.convert(input, { from, to, replace: true });
          assert.ok(Buffer.from(out).equals(Buffer.from(native.output)), `${from} -> ${to}, ${input.length} bytes`);
        }
      }
    }
  });

  test("a string is text: UTF-8, or the named 8-bit form's characters", () => {
    assert.equal(telvaris.convert("gamarjoba <b>msoflio</b>", { from: "normal" }).text, "გამარჯობა <b>მსოფლიო</b>");
    // Dinamic text as an old document shows it without its font, and as the window shows it.
    for (const shownAs of ["ÂÀÌÀ", "გამა"]) {
      assert.deepEqual([...telvaris.convert(shownAs, { from: "dinamic", to: "normal" })], [...Buffer.from("gama")]);
    }
    assert.equal(telvaris.convert("გამა", { from: "unicode", to: "dinamic" }).text, "გამა");
    assert.throws(() => telvaris.convert("gamaЖ", { from: "normal" }), {
      message: "input: line 1, column 5: U+0416 has no byte in Normal text",
    });
  });
});

describe("what cannot be converted", () => {
  const text = Buffer.from("ერთი Ж\nორი ЖЖ სამი\n");

  test("throws the command line's message, the problems placed", () => {
    const native = convertNatively(text, "input", ["-f", "unicode", "-t", "dinamic"]);
    assert.equal(native.status, 1);
    assert.throws(
      () => telvaris.convert(text, { from: "unicode", to: "dinamic" }),
      (error) => {
        assert.equal(error.message, native.message);
        assert.deepEqual(
          error.problems.map((p) => [p.line, p.column, p.codePoint]),
          [
            [1, 6, 0x416],
            [2, 5, 0x416],
            [2, 6, 0x416],
          ]
        );
        assert.equal(error.unmappable, 3);
        return true;
      }
    );
  });

  test("replace writes ? as the command line does", () => {
    const native = convertNatively(text, "input", ["-f", "unicode", "-t", "dinamic", "--replace"]);
    const out = telvaris.convert(text, { from: "unicode", to: "dinamic", replace: true });
    assert.deepEqual(Buffer.from(out), Buffer.from(native.output));
    assert.equal(out.problems.length, 3);
    assert.match(out.events[0].message, /^warning: 3 characters written as \?/);
  });

  test("text in none of the forms, bad options and bad input are errors", () => {
    const other = Buffer.from("Zażółć gęślą jaźń, the quick brown fox jumps over the lazy dog.\n");
    const native = convertNatively(other, "input", ["-f", "auto", "-t", "unicode"]);
    assert.throws(() => telvaris.convert(other), { message: native.message });
    assert.throws(() => telvaris.convert("x", { from: "klingon" }), {
      message: "from must be one of auto, normal, dinamic, unicode, academy, not klingon",
    });
    assert.throws(() => telvaris.convert("x", { to: "auto" }), /to must be one of normal/);
    assert.throws(() => telvaris.convert(42), TypeError);
  });

  test("invalid UTF-8 is placed by its byte", () => {
    const bad = Buffer.from([0x61, 0x0a, 0x62, 0xff, 0x63]);
    const native = convertNatively(bad, "input", ["-f", "unicode", "-t", "dinamic"]);
    assert.throws(() => telvaris.convert(bad, { from: "unicode", to: "dinamic" }), { message: native.message });
  });
});

test("detect answers as `detect --json`", () => {
  const inputs = [
    samples.normalPage,
    samples.dinamicText,
    samples.unicodeText,
    Buffer.from(""),
    Buffer.from("%PDF-1.4\n\0\0binary"),
  ];
  for (const input of inputs) {
    assert.deepEqual(telvaris.detect(input), detectNatively(input));
  }
  assert.equal(telvaris.detect(samples.unicodeText.toString()).form, "unicode");
});

test("TypeScript takes its types", () => {
  writeFileSync(
    project.file("use.ts"),
    `import { convert, detect, type Converted, type Detection } from "telvaris";
const out: Converted = convert("gamarjoba", { from: "normal", to: "unicode", replace: true });
const text: string = out.text;
const found: Detection = detect(new Uint8Array([0x61]));
const line: number = out.problems[0]?.line ?? 0;
// @ts-expect-error: no such form
convert("x", { from: "latin" });
console.log(text, found.form, line);
`
  );
  execFileSync(
    process.execPath,
    [
      join(tools, "typescript/bin/tsc"),
      "--noEmit",
      "--strict",
      "--module",
      "nodenext",
      "--moduleResolution",
      "nodenext",
      "--target",
      "es2022",
      "use.ts",
    ],
    { cwd: project.path, stdio: "pipe" }
  );
});

test("a bundler takes it without any set-up call", async () => {
  writeFileSync(
    project.file("app.mjs"),
    `import { convert } from "telvaris";\nconsole.log(convert("gamarjoba", { from: "normal" }).text);\n`
  );
  const esbuild = await import(join(tools, "esbuild/lib/main.js"));
  await esbuild.default.build({
    absWorkingDir: project.path,
    entryPoints: ["app.mjs"],
    bundle: true,
    format: "esm",
    platform: "browser",
    target: "es2022",
    outfile: "bundle.mjs",
    logLevel: "silent",
  });
  const printed = execFileSync(process.execPath, [project.file("bundle.mjs")]).toString();
  assert.equal(printed, "გამარჯობა\n");
});
