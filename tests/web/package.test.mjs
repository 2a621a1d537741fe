// The npm package as a user meets it: the tarball `npm pack` made, installed into a new
// project, imported by name, in Node.js, through TypeScript's checker and through a bundler.
// Its answers are compared with the native converter's on the same bytes.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { launchChromium } from "./browser.mjs";
import { convertNatively, detectNatively, root, samples, savedByLibreOffice, tempDir, webBuild } from "./support.mjs";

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
    // From Normal every character but the Latin letters stays itself, detected or named.
    const pasted = "gazeTi „axali saqarTvelo“ — 1998 weli. café 😀 gamaЖ";
    const expected = "გაზეთი „ახალი საქართველო“ — 1998 წელი. ცაფé 😀 გამაЖ";
    assert.equal(telvaris.convert(pasted, { from: "normal" }).text, expected);
    assert.equal(telvaris.convert(pasted).text, expected);
    assert.equal(telvaris.convert(pasted).from, "normal");
    assert.throws(() => telvaris.convert(pasted, { to: "dinamic" }), {
      code: "cannot-convert",
      message: /^input: line 1, column 45: U\+1F600 has no byte in Dinamic text; 2 characters in all cannot be converted/,
    });
    assert.throws(() => telvaris.convert("gamaЖ", { from: "dinamic" }), {
      code: "cannot-convert",
      message: /^input: line 1, column 5: U\+0416 has no byte in Dinamic text/,
    });
  });
});

describe("what cannot be converted", () => {
  const text = Buffer.from("ერთი Ж\nორი ЖЖ სამი\n");

  test("throws an error with a code, the problems placed, in the package's words", () => {
    const native = convertNatively(text, "input", ["-f", "unicode", "-t", "dinamic"]);
    assert.equal(native.status, 1);
    assert.throws(
      () => telvaris.convert(text, { from: "unicode", to: "dinamic" }),
      (error) => {
        assert.ok(error instanceof telvaris.TelvarisError);
        assert.equal(error.code, "cannot-convert");
        assert.equal(
          error.message,
          "input: line 1, column 6: U+0416 has no byte in Dinamic text; 3 characters in all cannot be converted (the replace option writes ? for each)"
        );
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
    assert.equal(convertNatively(other, "input", ["-f", "auto", "-t", "unicode"]).status, 1);
    assert.throws(() => telvaris.convert(other), (error) => {
      assert.equal(error.code, "form-unknown");
      assert.equal(error.detection.form, "other");
      assert.match(error.message, /^cannot tell which form the input is in: other \(.*\); name it with the from option$/);
      assert.doesNotMatch(error.message, /--/);
      return true;
    });
    // Binary input was told to be named a form, which then takes its bytes for text.
    assert.throws(() => telvaris.convert(Buffer.from("\x7fELF\x02\x01\x01\0\0\0\0\0\0\0\0\0gamarjoba")), (error) => {
      assert.equal(error.code, "form-unknown");
      assert.match(error.message, /^cannot tell which form the input is in: other \(binary.*\); binary input is not converted as text$/);
      return true;
    });
    assert.throws(() => telvaris.convert("x", { from: "klingon" }), {
      code: "options",
      message: "from must be one of auto, normal, dinamic, unicode, academy, normal-utf8, dinamic-utf8, not klingon",
    });
    assert.throws(() => telvaris.convert("x", { to: "auto" }), { code: "options", message: /^to must be one of normal/ });
    assert.throws(() => telvaris.convert(42), { code: "input" });
    // Options that are no object get a code too, not a TypeError from inside.
    assert.throws(() => telvaris.convert("x", null), { code: "options", message: /must be an object, not null/ });
    assert.throws(() => telvaris.convertStream("normal"), { code: "options", message: /not string/ });
  });

  // Documents never go through the text path, whatever from says: a zip, an old compound file.
  test("documents are not taken for text", async () => {
    const zip = Buffer.from("PK\x03\x04\x14\0\0\0\0\0word/document.xml", "latin1");
    const old = Buffer.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, 0, 0, 0, 0]);
    // The start of a compound file that holds no Word, Excel or PowerPoint document.
    await assert.rejects(async () => telvaris.convert(old, { from: "normal" }), { code: "old-office", message: /save it as/ });
    await assert.rejects(async () => telvaris.convert(zip, { from: "normal" }), (error) => {
      // Refused as a document (a broken one here), never read as text in any form.
      assert.ok(typeof error.code === "string" && !["form-unknown", "cannot-convert"].includes(error.code), error.message);
      assert.doesNotMatch(error.message, /--/);
      return true;
    });
  });

  // A site's SQLite database dumped by sqlite3 itself: its columns judged and converted as the
  // command line does, its SQL as it was; given as bytes and as a stream alike.
  test("an SQL dump converts by column, with the native converter's bytes", async () => {
    const db = tempDir("telvaris-dump-");
    try {
      const rows = [];
      for (let i = 0; i < 30; ++i) {
        rows.push(
          `INSERT INTO articles VALUES (${i}, 'Cveni qveyana aris lamazi da Zveli ${i}', 'giorgi_${i}', ` +
            `'nino${i}@example.com', replace('me miyvars Cemi ojaxi\\nda megobrebi','\\n',char(10)));`
        );
      }
      execFileSync("sqlite3", [db.file("site.db")], {
        input: "CREATE TABLE articles (id INTEGER, title TEXT, author TEXT, email TEXT, body TEXT);\n" + rows.join("\n"),
      });
      const dump = new Uint8Array(execFileSync("sqlite3", [db.file("site.db"), ".dump"]));
      const native = convertNatively(dump, "site.sql", ["-f", "auto", "-t", "unicode", "--column", "articles.body=normal"]);
      assert.equal(native.status, 0, native.message);
      const options = { columns: { "articles.body": "normal" } };
      const { bytes, report } = await telvaris.convert(dump, options);
      assert.deepEqual(Buffer.from(bytes), Buffer.from(native.output));
      assert.equal(report.dialect, "sqlite");
      const column = (name) => report.columns.find((c) => c.name === name);
      assert.equal(column("articles.title").form, "normal");
      assert.equal(column("articles.body").why, "chosen");
      assert.equal(column("articles.author").form, null);
      assert.match(new TextDecoder().decode(bytes), /'ჩვენი ქვეყანა არის ლამაზი და ძველი 1','giorgi_1','nino1@example.com'/);

      // As a string it would be text, its SQL converted with it: refused.
      assert.throws(() => telvaris.convert(new TextDecoder().decode(dump), options), { code: "sql-dump" });
      const pieces = new ReadableStream({
        start(controller) {
          for (let at = 0; at < dump.length; at += 100) controller.enqueue(dump.slice(at, at + 100));
          controller.close();
        },
      });
      const streamed = await new Response(pieces.pipeThrough(telvaris.convertStream(options))).arrayBuffer();
      assert.deepEqual(Buffer.from(streamed), Buffer.from(native.output));
      // Out of Unicode its SQL would be converted with its text: refused.
      assert.throws(() => telvaris.convert(dump, { from: "normal", to: "dinamic" }), { code: "sql-dump" });
    } finally {
      db.remove();
    }
  });

  // An OpenDocument saved as one XML file starts as any XML does, and from "normal" its markup
  // would come out as letters: it converts as a document, given whole or as a stream, with the
  // native converter's bytes; a Word 2003 XML document is refused as an old one; other XML,
  // even naming office:document past its start, stays text and answers at once.
  test("a flat OpenDocument converts as a document, never as text", async () => {
    const flat = savedByLibreOffice(join(root, "tests/formats/documents/letter.odt"), "fodt");
    assert.equal(new TextDecoder().decode(flat.subarray(0, 5)), "<?xml");
    const native = convertNatively(flat, "letter.fodt", ["-f", "auto", "-t", "unicode"]);
    assert.equal(native.status, 0, native.message);
    for (const from of ["auto", "normal"]) {
      const pending = telvaris.convert(flat, { from });
      assert.ok(pending instanceof Promise, `from ${from}: a promise, as for any document`);
      const { bytes, report } = await pending;
      assert.equal(report.kind, "flat-odf");
      assert.deepEqual(Buffer.from(bytes), Buffer.from(native.output), `from ${from}`);
    }
    // In pieces smaller than the head the signs are looked for in.
    const pieces = new ReadableStream({
      start(controller) {
        for (let at = 0; at < flat.length; at += 1000) controller.enqueue(flat.slice(at, at + 1000));
        controller.close();
      },
    });
    const streamed = await new Response(pieces.pipeThrough(telvaris.convertStream({ from: "normal" }))).arrayBuffer();
    assert.deepEqual(Buffer.from(streamed), Buffer.from(native.output));

    // Without its XML declaration it starts with the root, longer than the first bytes that were
    // once all the package looked at: a document still, as the command line takes it.
    const bare = flat.subarray(Buffer.from(flat).indexOf("<office:document "));
    const bareNative = convertNatively(bare, "letter.fodt", ["-f", "auto", "-t", "unicode"]);
    assert.equal(bareNative.status, 0, bareNative.message);
    const bareConverted = telvaris.convert(bare, { from: "normal" });
    assert.ok(bareConverted instanceof Promise, "the root alone: converted as text");
    assert.deepEqual(Buffer.from((await bareConverted).bytes), Buffer.from(bareNative.output));

    const word2003 = Buffer.from(
      '<?xml version="1.0"?>\n<?mso-application progid="Word.Document"?>\n<w:wordDocument><w:t>gamarjoba</w:t></w:wordDocument>'
    );
    await assert.rejects(async () => telvaris.convert(word2003, { from: "normal" }), { code: "old-office" });

    const feed = Buffer.from('<?xml version="1.0"?>\n<p>gamarjoba</p>\n' + " ".repeat(20000) + "<office:document/>\n");
    const text = telvaris.convert(feed, { from: "normal" });
    assert.ok(!(text instanceof Promise));
    assert.match(text.text, /<p>გამარჯობა<\/p>/);
  });

  // A stream is of bytes: a string piece (text written straight into it) says how to give it.
  test("a stream given text says to encode it", async () => {
    const text = new ReadableStream({
      start(controller) {
        controller.enqueue("gamarjoba");
        controller.close();
      },
    });
    await assert.rejects(new Response(text.pipeThrough(telvaris.convertStream({ from: "normal" }))).arrayBuffer(), {
      code: "input",
      message: /TextEncoderStream/,
    });
    const encoded = new Blob(["gamarjoba"]).stream().pipeThrough(new TextDecoderStream()).pipeThrough(new TextEncoderStream());
    assert.equal(await new Response(encoded.pipeThrough(telvaris.convertStream({ from: "normal" }))).text(), "გამარჯობა");
  });

  test("invalid UTF-8 is placed by its byte", () => {
    const bad = Buffer.from([0x61, 0x0a, 0x62, 0xff, 0x63]);
    assert.throws(() => telvaris.convert(bad, { from: "unicode", to: "dinamic" }), {
      code: "cannot-convert",
      message: /^input: byte offset 3 \(line 2, column 2\): invalid UTF-8;/,
    });
  });
});

test("detect answers as `detect --json`", () => {
  const inputs = [
    samples.normalPage,
    samples.dinamicText,
    samples.unicodeText,
    Buffer.from(""),
    // Binary bytes (the command line reads a PDF as a PDF, which the package does not take).
    Buffer.from("\x89PNG\r\n\x1a\n\0\0binary", "latin1"),
  ];
  for (const input of inputs) {
    assert.deepEqual(telvaris.detect(input), detectNatively(input));
  }
  assert.equal(telvaris.detect(samples.unicodeText.toString()).form, "unicode");
  // Larger than the detector reads at the start: its middle and end are looked at too.
  const large = samples.dinamicAfterEnglish;
  assert.deepEqual(telvaris.detect(large), detectNatively(large));
  assert.equal(telvaris.detect(large).form, "dinamic");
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

test("a bundler takes it for any format, without any set-up call", async () => {
  writeFileSync(
    project.file("app.mjs"),
    `import { convert } from "telvaris";\nconsole.log(convert("gamarjoba", { from: "normal" }).text);\n`
  );
  const esbuild = await import(join(tools, "esbuild/lib/main.js"));
  for (const [format, platform] of [
    ["esm", "browser"],
    ["iife", "browser"],
    ["cjs", "node"],
  ]) {
    const outfile = `bundle-${format}.${format === "esm" ? "mjs" : "cjs"}`;
    await esbuild.default.build({
      absWorkingDir: project.path,
      entryPoints: ["app.mjs"],
      bundle: true,
      format,
      platform,
      target: "es2020",
      outfile,
      logLevel: "silent",
    });
    const printed = execFileSync(process.execPath, [project.file(outfile)]).toString();
    assert.equal(printed, "გამარჯობა\n", format);
  }
  // The IIFE bundle as a classic script in a browser page, whose main thread compiles the wasm.
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.setContent("<!doctype html><title></title>");
    await page.evaluate(() => {
      console.log = (line) => (document.title = line);
    });
    await page.addScriptTag({ content: readFileSync(project.file("bundle-iife.cjs"), "utf8") });
    assert.deepEqual(errors, []);
    assert.equal(await page.title(), "გამარჯობა");
  } finally {
    await browser.close();
  }
});

test("CommonJS require takes it, and TypeScript's types for it", () => {
  writeFileSync(
    project.file("use.cjs"),
    `const { convert, detect, convertStream, TelvarisError } = require("telvaris");
console.log(convert("gamarjoba", { from: "normal" }).text, typeof detect, typeof convertStream, typeof TelvarisError);
`
  );
  assert.equal(execFileSync(process.execPath, [project.file("use.cjs")]).toString(), "გამარჯობა function function function\n");
  writeFileSync(
    project.file("use.cts"),
    `import telvaris = require("telvaris");
const text: string = telvaris.convert("gamarjoba", { from: "normal" }).text;
console.log(text);
`
  );
  execFileSync(
    process.execPath,
    [join(tools, "typescript/bin/tsc"), "--noEmit", "--strict", "--module", "nodenext", "--moduleResolution", "nodenext", "use.cts"],
    { cwd: project.path, stdio: "pipe" }
  );
});

test("convertStream is a TransformStream of bytes", async () => {
  const input = samples.dinamicText;
  const pieces = [input.subarray(0, 7), input.subarray(7, 100), input.subarray(100)];
  const source = new ReadableStream({
    start(controller) {
      pieces.forEach((piece) => controller.enqueue(piece));
      controller.close();
    },
  });
  const stream = source.pipeThrough(telvaris.convertStream({ from: "dinamic" }));
  assert.deepEqual(Buffer.from(await new Response(stream).arrayBuffer()), samples.unicodeText);
  const failing = new Blob(["Ж"]).stream().pipeThrough(telvaris.convertStream({ from: "unicode", to: "dinamic" }));
  await assert.rejects(new Response(failing).arrayBuffer(), { code: "cannot-convert" });
});

// Each example line of the README that says what it gives, run as written.
test("the README's examples give what they say", () => {
  const readme = readFileSync(project.file("node_modules/telvaris/README.md"), "utf8");
  const blocks = [...readme.matchAll(/```js\n([\s\S]*?)```/g)].map((m) => m[1]);
  assert.ok(blocks.length >= 2);
  let checked = 0;
  for (const block of blocks) {
    const lines = [];
    for (const line of block.split("\n")) {
      const said = line.match(/^(.*?);\s*\/\/ (.*)$/);
      if (!said) {
        if (!/^\s*\/\//.test(line)) lines.push(line);
        continue;
      }
      const [, code, comment] = said;
      ++checked;
      const thrown = comment.match(/^throws TelvarisError, code "([^"]+)"/);
      const bytes = comment.match(/^Uint8Array \[(.*), \.\.\.\]$/);
      if (thrown) {
        lines.push(`assert.throws(() => { ${code}; }, { code: ${JSON.stringify(thrown[1])} });`);
      } else if (bytes) {
        const name = code.match(/const (\w+)/)[1];
        lines.push(`${code}; assert.deepEqual([...${name}.subarray(0, ${bytes[1].split(",").length})], [${bytes[1]}]);`);
      } else {
        lines.push(`assert.deepEqual(await (${code.trim()}), ${comment});`);
      }
    }
    writeFileSync(project.file("example.mjs"), `import assert from "node:assert/strict";\n${lines.join("\n")}\n`);
    execFileSync(process.execPath, [project.file("example.mjs")], { cwd: project.path, stdio: "pipe" });
  }
  assert.ok(checked >= 7, `${checked} examples checked`);
});
