// Office documents converted by the documents module, in Node.js through the package and on the
// page in Debian's Chromium through its panel: every kind the command line converts must come
// out as the native converter's bytes, with the same fonts report; a font settled by hand as
// with --font; an old .doc converted as the others are, old workbooks and presentations refused
// with what to do instead.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { after, before, describe, test } from "node:test";

import { addDocumentsPanel, download as downloadFile, launchChromium, openPage as openBrowserPage, serveSite, site } from "./browser.mjs";
import { convertNatively, root, savedByLibreOffice, tempDir, webBuild } from "./support.mjs";

const fixtures = join(root, "tests", "formats", "documents");
const fixture = (name) => new Uint8Array(readFileSync(join(fixtures, name)));
const documents = await import(join(webBuild, "package", "documents.mjs"));

// Every fixture document, each kind the command line converts.
const kinds = readdirSync(fixtures)
  .filter((name) => /\.(docx|odt|rtf|xlsx|pptx|ods|odp|doc)$/.test(name))
  .sort();

// The native converter's output and its fonts report ("Geo_Times: dinamic, 136 letters
// converted (now Sylfaen); Arial: kept (other text)") as {name, form, letters} rows.
function native(bytes, name, args = []) {
  const run = convertNatively(bytes, name, ["-f", "auto", "-t", "unicode", ...args]);
  assert.equal(run.status, 0, run.message);
  const report = run.message.slice(run.message.indexOf(": ") + 2);
  const fonts = report.split("; ").map((entry) => {
    const [, font, rest] = entry.match(/^(.*?): (.*)$/);
    const converted = rest.match(/^(\w+)(?: \(.*?\))?, ([\d,]+) letters? converted/);
    return converted
      ? { name: font, form: converted[1], letters: Number(converted[2].replaceAll(",", "")) }
      : { name: font, form: null, letters: 0 };
  });
  return { output: run.output, fonts };
}

const sameBytes = (a, b, what) =>
  assert.ok(Buffer.from(a).equals(Buffer.from(b)), `${what}: ${a.length} bytes, the native converter's ${b.length}`);

let oldSheet;
// The letter LibreOffice wrote as a Word 97 document, its FIB (which starts the WordDocument
// stream, at a sector) changed: a kind of old Word document the reader does not convert.
const oldLetter = (change) => {
  const doc = fixture("letter.doc");
  let at = 512;
  while (at < doc.length && !(doc[at] === 0xec && doc[at + 1] === 0xa5)) at += 512;
  change(doc.subarray(at));
  return doc;
};
const oldSheetBytes = () => (oldSheet ??= savedByLibreOffice(join(fixtures, "sheet.xlsx"), "xls"));
// A flat OpenDocument text (.fodt), made by LibreOffice from the ODT fixture.
let flatText;
const flatTextBytes = () => (flatText ??= savedByLibreOffice(join(fixtures, "letter.odt"), "fodt"));

// A Word 2003 XML document, as Word saves one: told, but not converted.
const word2003 =
  '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<?mso-application progid="Word.Document"?>\n' +
  '<w:wordDocument xmlns:w="http://schemas.microsoft.com/office/word/2003/wordml"><w:body><w:p><w:r>' +
  "<w:t>gamarjoba</w:t></w:r></w:p></w:body></w:wordDocument>\n";

describe("in Node.js through the package", () => {
  for (const name of kinds) {
    test(`${name} becomes the native converter's bytes, with its fonts report`, async () => {
      const bytes = fixture(name);
      const expected = native(bytes, name);
      const { bytes: converted, report } = await documents.convertDocument(bytes);
      sameBytes(converted, expected.output, name);
      assert.equal(report.kind, name.split(".").pop());
      assert.equal(report.unicodeFont, "Sylfaen");
      assert.deepEqual(
        report.fonts.map(({ name: font, form, letters }) => ({ name: font, form, letters })),
        expected.fonts
      );
      assert.equal(report.letters, expected.fonts.reduce((sum, f) => sum + f.letters, 0));
    });
  }

  test("fonts settled by hand and the Unicode font named convert as --font and --unicode-font do", async () => {
    const cases = [
      // A font the detector leaves (too little text) taken as Dinamic, a known one kept.
      { name: "constructs.docx", fonts: { Arial: "dinamic", Geo_Times: "keep" }, unicodeFont: "DejaVu Sans" },
      // Names match whatever their case; Academy is a choice too.
      { name: "letter.odt", fonts: { acadnusx: "academy" }, unicodeFont: "" },
      { name: "constructs.rtf", fonts: { "Times New Roman": "normal" }, unicodeFont: "Noto Sans Georgian" },
    ];
    for (const { name, fonts, unicodeFont } of cases) {
      const args = Object.entries(fonts).flatMap(([font, form]) => ["--font", `${font}=${form}`]);
      if (unicodeFont) args.push("--unicode-font", unicodeFont);
      const expected = native(fixture(name), name, args);
      const { bytes, report } = await documents.convertDocument(fixture(name), { fonts, unicodeFont });
      sameBytes(bytes, expected.output, name);
      for (const [font, form] of Object.entries(fonts)) {
        const row = report.fonts.find((f) => f.name.toLowerCase() === font.toLowerCase());
        assert.equal(row.form, form === "keep" ? null : form, `${name}: ${font}`);
        assert.equal(row.why, "chosen");
      }
    }
  });

  test("pages convert by their fonts as the native converter converts them", async () => {
    const page = new Uint8Array(readFileSync(join(root, "tests", "cli", "old_site", "news.php")));
    for (const { fonts, unicodeFont, args } of [
      { fonts: {}, unicodeFont: "", args: [] },
      { fonts: { verdana: "normal" }, unicodeFont: "BPG Arial", args: ["--font", "verdana=normal", "--unicode-font", "BPG Arial"] },
    ]) {
      const run = convertNatively(page, "news.php", ["-f", "auto", "-t", "unicode", ...args]);
      assert.equal(run.status, 0, run.message);
      const { bytes, report } = await documents.convertPage(page, { fonts, unicodeFont });
      sameBytes(bytes, run.output, `news.php with ${args.join(" ")}`);
      assert.equal(report.charsets, 1);
      assert.equal(report.unicodeFont, unicodeFont || "Sylfaen");
      const text = new TextDecoder().decode(bytes);
      assert.ok(text.includes("<span style=\"font-family: Arial\">Available in English too.</span>"), text);
      assert.deepEqual(
        report.fonts.find((f) => f.name === "LitNusx"),
        { name: "LitNusx", form: "normal", why: "known-font", letters: 48 }
      );
      if (fonts.verdana) assert.equal(report.fonts.find((f) => f.name === "Verdana").why, "chosen");
      assert.deepEqual(report.sheetsUnread, []);
    }
    // The sheets a page links are named, unread, as the command line's warning names them.
    const linking = new TextEncoder().encode(
      '<link rel="stylesheet" href="css/site.css"><style>@import "print.css";</style><font face="AcadNusx">gamarjoba</font>'
    );
    assert.deepEqual((await documents.convertPage(linking)).report.sheetsUnread, ["css/site.css", "print.css"]);
    // A page that names no font is text, converted whole.
    assert.equal(await documents.convertPage(new TextEncoder().encode("<p>gamarjoba</p>")), null);
  });

  test("out of Unicode, documents convert as -t with --legacy-font and --replace do", async () => {
    // Each kind once in Unicode (the native converter's), then back into Dinamic and Academy.
    for (const name of ["letter.docx", "sheet.ods", "constructs.rtf", "constructs.doc"]) {
      const unicode = native(fixture(name), name).output;
      for (const to of ["dinamic", "academy"]) {
        const args = ["-f", "unicode", "-t", to, "--legacy-font", "Geo_Times"];
        const run = convertNatively(unicode, name, args);
        assert.equal(run.status, 0, run.message);
        const { bytes } = await documents.convertDocument(unicode, { to, legacyFont: "Geo_Times" });
        sameBytes(bytes, run.output, `${name} into ${to}`);
      }
    }
    // A Nuskhuri letter, which has no byte in Dinamic: refused, or written as ? with replace.
    const rtf = new TextEncoder().encode("{\\rtf1\\ansi{\\fonttbl{\\f0 Sylfaen;}}\\f0 \\u4304?\\u11520? \\u4305?}");
    await assert.rejects(documents.convertDocument(rtf, { to: "dinamic", legacyFont: "Geo_Times" }), (e) => {
      assert.equal(e.code, "no-byte");
      assert.match(e.message, /^U\+2D00 has no byte in dinamic text \(replace: true writes \? for each/);
      return true;
    });
    const run = convertNatively(rtf, "a.rtf", ["-f", "unicode", "-t", "dinamic", "--legacy-font", "Geo_Times", "--replace"]);
    assert.equal(run.status, 0, run.message);
    const { bytes } = await documents.convertDocument(rtf, { to: "dinamic", legacyFont: "Geo_Times", replace: true });
    sameBytes(bytes, run.output, "replace");
  });

  test("the kind is told by the readers' own test in the documents module", async () => {
    const docx = fixture("letter.docx");
    const cases = [
      ...kinds.map((name) => [name, fixture(name), name.split(".").pop()]),
      ["text", new TextEncoder().encode("gamarjoba"), null],
      ["empty", new Uint8Array(0), null],
      ["a zip's signature alone", docx.slice(0, 8), null],
      ["a cut DOCX, which still names its main part", docx.slice(0, 2000), "docx"],
      ["an old Excel workbook", oldSheetBytes(), "old-office"],
      ["a flat OpenDocument text", flatTextBytes(), "flat-odf"],
      ["a Word 2003 XML document", new TextEncoder().encode(word2003), "xml-2003"],
      ["other XML", new TextEncoder().encode('<?xml version="1.0"?>\n<p>gamarjoba</p>\n'), null],
    ];
    for (const [what, bytes, kind] of cases) {
      assert.equal(await documents.documentKind(bytes), kind, what);
      assert.equal(await documents.documentKind(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength)), kind, `${what}, as an ArrayBuffer`);
    }
  });

  test("what cannot be converted is refused with a code, and nothing else", async () => {
    const docx = fixture("letter.docx");
    const broken = docx.slice();
    broken.fill(0x20, 60, 400); // the first entry's data spoilt: the central directory still reads
    const cases = [
      ["an old Excel workbook", oldSheetBytes(), "old-office", /save it as \.xlsx/],
      ["a Word 2003 XML document", new TextEncoder().encode(word2003), "old-office", /save it as \.docx, \.xlsx or \.pptx/],
      ["a Word 95 document", oldLetter((fib) => { fib[2] = 0x68; fib[3] = 0; }), "old-office",
        /^a Word 6 or Word 95 document, which is not converted here: save it .* as DOCX first$/],
      ["a fast-saved Word document", oldLetter((fib) => { fib[0x0a] |= 0x04; }), "old-office",
        /^a fast-saved Word document .*, which is not converted here: .* save it again first$/],
      ["text", new TextEncoder().encode("gamarjoba"), "not-document", /not an office document/],
      ["a cut DOCX", docx.slice(0, 2000), "malformed", /./],
      ["a spoilt DOCX", broken, "malformed", /./],
      ["a form that does not exist", docx, "bad-option", /fonts\["Arial"\]/, { fonts: { Arial: "latin" } }],
      ["out of Unicode with no font to show it in", docx, "legacy-font-needed", /font/, { to: "dinamic" }],
      // A document has no place for a control character in a font's name (XML none at all).
      ["a Unicode font named with a tab", docx, "bad-font-name", /control character/, { unicodeFont: "Syl\tfaen" }],
      ["a Unicode font named with a zero", docx, "bad-font-name", /control character/, { unicodeFont: "Syl\0faen" }],
      ["a legacy font named with a line break", docx, "bad-font-name", /control character/, { to: "dinamic", legacyFont: "Geo\nTimes" }],
      ["a string for bytes", "gamarjoba", "bad-input", /Uint8Array/],
    ];
    for (const [what, bytes, code, message, options] of cases) {
      await assert.rejects(documents.convertDocument(bytes, options), (e) => {
        assert.ok(e instanceof Error, what);
        assert.equal(e.code, code, `${what}: ${e.message}`);
        assert.match(e.message, message, what);
        assert.doesNotMatch(e.message, /--\w/, `${what}: no command-line option in "${e.message}"`);
        return true;
      });
    }
    // The module goes on converting after what it refused.
    sameBytes((await documents.convertDocument(docx)).bytes, native(docx, "letter.docx").output, "after refusals");
  });
});

describe("on the page, through its documents panel", () => {
  let server;
  let browser;
  let work; // the files given to the panel
  let downloads = 0;

  before(async () => {
    server = await serveSite();
    work = tempDir("telvaris-documents-");
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    server?.close();
    work?.remove();
  });

  // A page with the documents panel's script added as the page adds it, and a container.
  async function openPage(url = server.address) {
    const opened = await openBrowserPage(browser, { url });
    await addDocumentsPanel(opened.page);
    return opened;
  }

  // Whether the page has loaded the documents module (for its worker).
  const documentsLoaded = (page) =>
    page.evaluate(() => performance.getEntriesByType("resource").some((e) => e.name.endsWith("/documents-module.js")));

  // Gives the panel a file; resolves once it has converted or refused it.
  const open = (page, name, bytes, lang = "en") =>
    page.evaluate(
      async (name, base64, lang) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const file = new File([bytes], name);
        await telvarisDocuments.openDocument(file, document.getElementById("document"), lang);
      },
      name,
      Buffer.from(bytes).toString("base64"),
      lang
    );

  // The panel's download link's name, and the bytes the panel's conversion gives.
  const linked = async (page, name, bytes) => {
    const got = await page.evaluate(
      async (name, base64) => {
        const file = new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name);
        const { bytes } = await telvarisDocuments.convertDocument(file, {});
        return {
          name: document.querySelector(".document-download").download,
          base64: btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join("")),
        };
      },
      name,
      Buffer.from(bytes).toString("base64")
    );
    return { name: got.name, bytes: Buffer.from(got.base64, "base64") };
  };

  // Clicks the panel's download link, as a user does, and waits for the file: {name, bytes}.
  async function download(opened, selector = ".document-download") {
    const path = await downloadFile(opened, selector);
    return { name: basename(path), bytes: readFileSync(path) };
  }

  test("every kind of document downloads as the native converter's bytes", async () => {
    const opened = await openPage();
    const { page, errors, close } = opened;
    // No document yet: the documents module is not loaded with the page.
    assert.equal(await documentsLoaded(page), false);
    for (const name of kinds) {
      await open(page, name, fixture(name));
      // Chromium holds an old Word file's download back for the user to keep: its bytes are
      // the conversion the panel makes, its name the panel's link's.
      const got = name.endsWith(".doc") ? await linked(page, name, fixture(name)) : await download(opened);
      sameBytes(got.bytes, native(fixture(name), name).output, name);
      assert.equal(got.name, name.replace(/\.(\w+)$/, "-unicode.$1"));
    }
    assert.deepEqual(errors, []);
    await close();
  });

  // What is a document the documents module's readers say, on the page as on the command line:
  // a flat OpenDocument is one, though it is XML; other XML is text.
  test("a flat OpenDocument given to the page converts as a document, other XML as text", async () => {
    const opened = await openBrowserPage(browser, { url: server.address });
    const { page, errors, close } = opened;
    const flat = flatTextBytes();
    const xml = '<?xml version="1.0"?>\n<p>gamarjoba</p>\n';
    const folder = work.file(`in-${++downloads}`);
    mkdirSync(folder);
    writeFileSync(join(folder, "letter.fodt"), flat);
    writeFileSync(join(folder, "feed.xml"), xml);
    await page.select("#from", "normal");
    await (await page.$("#files")).uploadFile(join(folder, "letter.fodt"), join(folder, "feed.xml"));
    await page.waitForFunction(
      () =>
        document.querySelector(".document-download") !== null &&
        document.querySelector("#file-list > li:nth-child(2)")?.dataset.state === "done",
      { timeout: 60000 }
    );
    const states = await page.$$eval("#file-list > li", (items) => items.map((li) => li.dataset.state));
    assert.deepEqual(states, ["document", "done"]);
    const got = await download(opened);
    sameBytes(got.bytes, native(flat, "letter.fodt").output, "letter.fodt");
    assert.equal(got.name, "letter-unicode.fodt");
    assert.deepEqual(errors, []);
    await close();
  });

  // A dump as mysqldump writes one, a Normal column beside e-mail addresses; a page with Normal
  // text in AcadNusx, English in Arial, and a style sheet the page cannot read.
  const siteDump = Buffer.from(
    "-- MySQL dump 10.13  Distrib 8.0.36, for Linux (x86_64)\n" +
      "/*!40101 SET NAMES latin1 */;\n" +
      "DROP TABLE IF EXISTS `articles`;\n" +
      "CREATE TABLE `articles` (\n  `id` int(11) NOT NULL,\n  `title` varchar(200) DEFAULT NULL,\n" +
      "  `email` varchar(100) DEFAULT NULL,\n  PRIMARY KEY (`id`)\n) ENGINE=MyISAM DEFAULT CHARSET=latin1;\n" +
      "INSERT INTO `articles` VALUES (1,'saqarTvelos istoria da kultura','nino@example.com')," +
      "(2,'Tbilisis universitetis axali wigni','giorgi@example.org')," +
      "(3,'gamarjoba, rogor xar? kargad var, gmadlob','admin@site.ge');\n"
  );
  const fontPage = Buffer.from(
    '<html><head><link rel="stylesheet" href="site.css"></head><body>\n' +
      '<p><font face="AcadNusx">saqarTvelos istoria da kultura, gamarjoba rogor xar</font></p>\n' +
      '<p><font face="Arial">The committee met on Tuesday.</font></p>\n</body></html>\n'
  );

  test("an SQL dump converts by column and a page by its fonts, as the command line converts them", async () => {
    const opened = await openBrowserPage(browser, { url: server.address });
    const { page, errors, close } = opened;
    const folder = work.file(`in-${++downloads}`);
    mkdirSync(folder);
    writeFileSync(join(folder, "site.sql"), siteDump);
    writeFileSync(join(folder, "news.html"), fontPage);
    await (await page.$("#files")).uploadFile(join(folder, "site.sql"), join(folder, "news.html"));
    const row = (n) => `#file-list > li:nth-child(${n})`;
    await page.waitForFunction(
      (row) => document.querySelectorAll(`${row} .document-download`).length === 2,
      { timeout: 60000 },
      "#file-list > li"
    );
    const rowText = (n) => page.$eval(row(n), (li) => li.textContent);
    const [dumpRow, pageRow] = [await rowText(1), await rowText(2)];
    assert.match(dumpRow, /An SQL dump \(MySQL\), converted by column: 91 letters became Unicode/);
    assert.match(dumpRow, /articles\.title: Normal text \(Latin letters\) \(told by its text\), 91 letters to Unicode/);
    assert.match(dumpRow, /articles\.email: Kept as it is \(its text is not Georgian\)/);
    assert.match(pageRow, /AcadNusx: Normal text \(Latin letters\).*44 letters to Unicode/);
    assert.match(pageRow, /Arial: Kept as it is/);
    assert.match(pageRow, /links the style sheet site\.css, which cannot be read here/);
    for (const [n, name, bytes] of [
      [1, "site.sql", siteDump],
      [2, "news.html", fontPage],
    ]) {
      const got = await download(opened, `${row(n)} .document-download`);
      const expected = convertNatively(bytes, name, ["-f", "auto", "-t", "unicode"]);
      assert.equal(expected.status, 0, expected.message);
      sameBytes(got.bytes, expected.output, name);
      assert.equal(got.name, name.replace(/\.(\w+)$/, "-unicode.$1"));
    }
    // Out of Unicode the dump is refused in words, and the page goes to the text path as on the
    // command line (where, half English, its form cannot be told).
    await page.select("#to", "dinamic");
    await page.waitForFunction(
      (row) => ["done", "failed"].includes(document.querySelector(`${row}:nth-child(2)`)?.dataset.state),
      { timeout: 60000 },
      "#file-list > li"
    );
    assert.match(await rowText(2), /Cannot tell which form this file is in/);
    assert.equal(await page.$(`${row(2)} .document-download`), null);
    assert.match(await rowText(1), /An SQL dump: it converts into Unicode only, column by column/);
    assert.equal(await page.$(`${row(1)} .document-download`), null);
    // In Georgian the refusal says the same, and back into Unicode the dump converts again, its
    // columns named in Georgian.
    await page.click("#language");
    await page.waitForFunction(
      (row) => document.querySelector(row)?.textContent.includes("SQL დამპი: ის მხოლოდ უნიკოდში გადაიყვანება"),
      { timeout: 10000 },
      row(1)
    );
    await page.select("#to", "unicode");
    await page.waitForSelector(`${row(1)} .document-download`, { timeout: 60000 });
    assert.match(await rowText(1), /SQL დამპი \(MySQL\), გადაყვანილი სვეტების მიხედვით: 91 ასო/);
    assert.match(await rowText(1), /articles\.email: დარჩა როგორც იყო \(მისი ტექსტი ქართული არ არის\)/);
    const again = await download(opened, `${row(1)} .document-download`);
    sameBytes(again.bytes, convertNatively(siteDump, "site.sql", ["-f", "auto", "-t", "unicode"]).output, "site.sql");
    // The page keeps its language for the next: the tests after this one read it in English.
    await page.click("#language");
    await page.waitForFunction(() => document.documentElement.lang === "en", { timeout: 10000 });
    assert.deepEqual(errors, []);
    await close();
  });

  // Offline before the documents part was kept, the page cannot ask the readers; an XML file
  // that names a document's root must still not be converted as text (its markup read as
  // Normal letters), and the documents part is asked again for the next document.
  test("without the documents part a flat OpenDocument is no text", async () => {
    const { page, close } = await openBrowserPage(browser, { url: server.address });
    let offline = true;
    await page.setBypassServiceWorker(true); // which would answer from what it keeps
    await page.setRequestInterception(true);
    page.on("request", (request) =>
      offline && request.url().endsWith("/documents-ui.js") ? request.abort() : request.continue()
    );
    const folder = work.file(`in-${++downloads}`);
    mkdirSync(folder);
    writeFileSync(join(folder, "letter.fodt"), flatTextBytes());
    writeFileSync(join(folder, "feed.xml"), '<?xml version="1.0"?>\n<p>gamarjoba</p>\n');
    await page.select("#from", "normal");
    await (await page.$("#files")).uploadFile(join(folder, "letter.fodt"), join(folder, "feed.xml"));
    await page.waitForFunction(
      () => document.querySelector("#file-list > li:nth-child(2)")?.dataset.state === "done" &&
        /Word, LibreOffice or RTF/.test(document.querySelector("#file-list > li:nth-child(1)")?.textContent ?? ""),
      { timeout: 60000 }
    );
    const states = await page.$$eval("#file-list > li", (items) => items.map((li) => li.dataset.state));
    assert.deepEqual(states, ["document", "done"]);
    assert.equal(await page.$("#file-list > li:nth-child(1) a[download]"), null, "the flat document was converted as text");

    offline = false;
    await (await page.$("#files")).uploadFile(join(folder, "letter.fodt"));
    await page.waitForSelector("#file-list > li:nth-child(3) .document-download", { timeout: 60000 });
    await close();
  });

  // A document is told by its content, not its name: a .docx renamed .txt converts as the
  // document it is (it was called "not a text file"), a zip that holds no document is refused,
  // and text named .docx is text.
  test("a renamed document converts by what it holds, not by its name", async () => {
    const opened = await openBrowserPage(browser, { url: server.address });
    const { page, errors, close } = opened;
    const docx = fixture("letter.docx");
    const folder = work.file(`in-${++downloads}`);
    mkdirSync(folder);
    writeFileSync(join(folder, "letter.txt"), docx);
    writeFileSync(join(folder, "photos.zip"), Buffer.from("PK\x03\x04\x14\0\0\0\0\0photo.jpg", "latin1"));
    writeFileSync(join(folder, "notes.docx"), "gamarjoba");
    await page.select("#from", "normal");
    await (await page.$("#files")).uploadFile(...["letter.txt", "photos.zip", "notes.docx"].map((n) => join(folder, n)));
    await page.waitForFunction(
      () =>
        document.querySelector(".document-download") !== null &&
        document.querySelector("#file-list > li:nth-child(3)")?.dataset.state === "done",
      { timeout: 60000 }
    );
    const rows = await page.$$eval("#file-list > li", (items) => items.map((li) => li.textContent));
    assert.match(rows[1], /not converted.*Not a text file/);
    assert.match(rows[2], /read as Normal/);
    const got = await download(opened);
    sameBytes(got.bytes, native(docx, "letter.docx").output, "letter.docx named letter.txt");
    assert.deepEqual(errors, []);
    await close();
  });

  // "Download all" holds every converted file, documents as well as text, each under the name
  // of what its bytes are: a DOCX renamed .txt or with no extension is saved as a .docx (it
  // was "letter-unicode.txt", which no word processor opens), text named as a document is saved
  // as .txt, Georgian names are kept, text is marked with its form as documents are, and two
  // results of one name each get an entry.
  test("documents go into the zip with text, each named as what its bytes are", async () => {
    const opened = await openBrowserPage(browser, { url: server.address });
    const { page, errors, close } = opened;
    const docx = fixture("letter.docx");
    const odt = fixture("letter.odt");
    const folder = work.file(`in-${++downloads}`);
    mkdirSync(folder);
    const given = {
      "letter.txt": docx, // a DOCX renamed
      report: odt, // an ODT without an extension
      "წერილი.DOCX": docx, // a Georgian name, the extension in capitals
      "notes.txt": Buffer.from("gamarjoba"),
      "notes.docx": Buffer.from("rogor xar?"), // text named as a document
    };
    for (const [name, bytes] of Object.entries(given)) writeFileSync(join(folder, name), bytes);
    await page.select("#from", "normal");
    await (await page.$("#files")).uploadFile(...Object.keys(given).map((n) => join(folder, n)));
    await page.waitForFunction(
      () =>
        document.querySelectorAll(".document-download").length === 3 &&
        [...document.querySelectorAll("#file-list > li")].every((li) => li.dataset.state !== "waiting" && li.dataset.state !== "converting"),
      { timeout: 60000 }
    );
    const links = await page.$$eval("#file-list a[download]", (all) => all.map((a) => a.download));
    assert.deepEqual(links, ["letter-unicode.docx", "report-unicode.odt", "წერილი-unicode.DOCX", "notes-unicode.txt", "notes-unicode.txt"]);
    assert.equal(await page.$eval("#download", (b) => b.disabled), false);

    // The renamed one as the browser saves it.
    const one = await download(opened);
    assert.equal(one.name, "letter-unicode.docx");
    sameBytes(one.bytes, native(docx, "letter.docx").output, "letter.docx named letter.txt");

    const zip = await downloadFile(opened, "#download");
    assert.equal(basename(zip), "telvaris-unicode.zip");
    const unpacked = JSON.parse(
      execFileSync("python3", [
        "-c",
        "import sys, json, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; print(json.dumps({n: z.read(n).hex() for n in z.namelist()}))",
        zip,
      ]).toString()
    );
    const text = (bytes) => convertNatively(bytes, "notes.txt", ["-f", "normal", "-t", "unicode"]).output;
    const expected = {
      "letter-unicode.docx": native(docx, "letter.docx").output,
      "report-unicode.odt": native(odt, "letter.odt").output,
      "წერილი-unicode.DOCX": native(docx, "letter.docx").output,
      "notes-unicode.txt": text(given["notes.txt"]),
      "notes-unicode (2).txt": text(given["notes.docx"]),
    };
    assert.deepEqual(Object.keys(unpacked).sort(), Object.keys(expected).sort());
    for (const [name, bytes] of Object.entries(expected)) sameBytes(Buffer.from(unpacked[name], "hex"), bytes, name);
    assert.deepEqual(errors, []);
    await close();
  });

  // Word's bullets in Symbol and a font that holds only digits have nothing to convert: kept,
  // they are said to hold no letters, not left for the user to settle; a font of a few letters
  // is.
  test("fonts that hold no letters are kept without a word against them", async () => {
    const run = (font, text) => `<w:r><w:rPr><w:rFonts w:ascii="${font}" w:hAnsi="${font}"/></w:rPr><w:t>${text}</w:t></w:r>`;
    const body = [
      run("Geo_Times", "\u00c2\u00c0\u00cc\u00c0\u00d0\u00c4\u00cf\u00c1\u00c0"),
      run("Symbol", "\u2022 \u2022"),
      run("Cambria", "1998-2004"),
      run("Verdana", "ra"),
    ].join("");
    const docx = execFileSync("python3", [
      "-c",
      `import sys, zipfile, io
out = io.BytesIO()
with zipfile.ZipFile(out, "w") as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    z.writestr("_rels/.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
    z.writestr("word/document.xml", '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p>' + sys.argv[1] + '</w:p></w:body></w:document>')
sys.stdout.buffer.write(out.getvalue())`,
      body,
    ]);
    const opened = await openPage();
    const { page, errors, close } = opened;
    await open(page, "bullets.docx", docx);
    const fonts = await page.$$eval(".document-font", (items) =>
      Object.fromEntries(items.map((li) => [li.querySelector(".document-font-name").textContent, [li.className, li.querySelector(".document-font-verdict").textContent]]))
    );
    assert.deepEqual(fonts, {
      Geo_Times: ["document-font converted", "Dinamic text (Geo_Times) (a font known to hold it)"],
      Symbol: ["document-font kept", "Kept as it is (it holds no letters)"],
      Cambria: ["document-font kept", "Kept as it is (it holds no letters)"],
      Verdana: ["document-font unsettled", "Kept as it is (too little text to tell: choose its form)"],
    });
    const got = await download(opened);
    sameBytes(got.bytes, native(docx, "bullets.docx").output, "bullets.docx");
    assert.deepEqual(errors, []);
    await close();
  });

  test("a font settled in the panel converts as --font does, and says so", async () => {
    const opened = await openPage();
    const { page, errors, close } = opened;
    await open(page, "constructs.docx", fixture("constructs.docx"));
    const rows = await page.$$eval(".document-font", (items) => items.map((li) => li.textContent));
    assert.ok(rows.some((row) => row.startsWith("Geo_TimesDinamic text (Geo_Times) (a font known to hold it)")), rows.join("\n"));
    assert.ok(rows.some((row) => row.startsWith("ArialKept as it is (too little text to tell: choose its form)")), rows.join("\n"));
    const arial = await page.$$eval(".document-font", (items) =>
      items.findIndex((li) => li.querySelector(".document-font-name").textContent === "Arial")
    );
    await page.select(`.document-font:nth-child(${arial + 1}) select`, "dinamic");
    await page.waitForFunction(() => /\(as you chose\)/.test(document.querySelector("#document").textContent));
    const got = await download(opened);
    sameBytes(got.bytes, native(fixture("constructs.docx"), "constructs.docx", ["--font", "Arial=dinamic"]).output, "Arial=dinamic");
    // The Unicode font's name, then, as --unicode-font.
    await page.$eval(".document-controls input", (input) => {
      input.value = "DejaVu Sans";
      input.dispatchEvent(new Event("change"));
    });
    await page.waitForFunction(() => /shown in DejaVu Sans/.test(document.querySelector(".document-status").textContent));
    const renamed = await download(opened);
    sameBytes(
      renamed.bytes,
      native(fixture("constructs.docx"), "constructs.docx", ["--font", "Arial=dinamic", "--unicode-font", "DejaVu Sans"]).output,
      "Arial=dinamic in DejaVu Sans"
    );
    assert.deepEqual(errors, []);
    await close();
  });

  // A document in Unicode goes back for an old system as -t with --legacy-font takes it, where
  // the panel said "No letters became Unicode" and offered it unchanged.
  test("a Unicode document goes back into an old font, named, as --legacy-font takes it", async () => {
    const back = (bytes, to, font) => {
      const run = convertNatively(bytes, "letter.docx", ["-f", "unicode", "-t", to, "--legacy-font", font]);
      assert.equal(run.status, 0, run.message);
      return run.output;
    };
    const opened = await openPage();
    const { page, errors, close } = opened;
    const unicode = native(fixture("letter.docx"), "letter.docx").output;
    await open(page, "letter.docx", unicode);
    const status = () => page.$eval(".document-status", (e) => e.textContent);
    assert.match(await status(), /^No letters became Unicode: its text is Unicode already\. For an old system, choose an old font's form under “Convert into”/);
    const into = "#document .document-controls select";
    for (const [to, font, said] of [
      ["dinamic", "Geo_Times", /^[\d,]+ letters went into Dinamic, shown in Geo_Times\.$/],
      ["normal", "AcadNusx", /^[\d,]+ letters went into Normal, shown in AcadNusx\.$/],
    ]) {
      await page.select(into, to);
      await page.waitForFunction((said) => new RegExp(said).test(document.querySelector(".document-status").textContent), { timeout: 30000 }, said.source);
      assert.equal(await page.$eval(".document-legacy-font input", (e) => e.value), font);
      const got = await download(opened);
      assert.equal(got.name, `letter-${to}.docx`);
      sameBytes(got.bytes, back(unicode, to, font), to);
    }
    // Academy has no font of its own to offer: it is asked for, and nothing is given meanwhile.
    await page.select(into, "academy");
    await page.waitForFunction(() => /^Name the old font/.test(document.querySelector(".document-status").textContent), { timeout: 30000 });
    assert.equal(await page.$eval(".document-download", (e) => e.hidden), true);
    await page.type(".document-legacy-font input", "Academy Sans");
    await page.$eval(".document-legacy-font input", (e) => e.dispatchEvent(new Event("change")));
    await page.waitForFunction(() => /shown in Academy Sans\.$/.test(document.querySelector(".document-status").textContent), { timeout: 30000 });
    const got = await download(opened);
    sameBytes(got.bytes, back(unicode, "academy", "Academy Sans"), "academy");
    assert.deepEqual(errors, []);
    await close();
  });

  test("an open panel speaks the page's new language, its choices kept", async () => {
    const { page, close } = await openPage();
    await open(page, "constructs.docx", fixture("constructs.docx"));
    const arial = await page.$$eval(".document-font", (items) =>
      items.findIndex((li) => li.querySelector(".document-font-name").textContent === "Arial")
    );
    await page.select(`.document-font:nth-child(${arial + 1}) select`, "dinamic");
    await page.waitForFunction(() => /\(as you chose\)/.test(document.querySelector("#document").textContent), { timeout: 30000 });
    await page.evaluate(() => telvarisDocuments.setLanguage("ka"));
    const panel = await page.$eval(".document-panel", (e) => ({ lang: e.lang, text: e.textContent }));
    assert.equal(panel.lang, "ka");
    assert.match(panel.text, /ასო გადავიდა უნიკოდში/);
    assert.match(panel.text, /თქვენი არჩევანით/);
    assert.match(panel.text, /გადაყვანა/);
    assert.doesNotMatch(panel.text, /letters|Convert into|as you chose/);
    assert.equal(await page.$eval(`.document-font:nth-child(${arial + 1}) select`, (e) => e.value), "dinamic");
    await close();
  });

  test("a font's menu changed with the arrow keys keeps the focus as the document converts again", async () => {
    const { page, close } = await openPage();
    await open(page, "constructs.docx", fixture("constructs.docx"));
    const arial = await page.$$eval(".document-font", (items) =>
      items.findIndex((li) => li.querySelector(".document-font-name").textContent === "Arial")
    );
    const menu = `.document-font:nth-child(${arial + 1}) select`;
    const id = await page.$eval(menu, (e) => e.id);
    assert.equal(await page.$eval(menu, (e) => e.value), "keep"); // the last of its forms
    await page.focus(menu);
    await page.keyboard.press("ArrowUp");
    await page.waitForFunction(() => /\(as you chose\)/.test(document.querySelector("#document").textContent), { timeout: 30000 });
    await page.waitForFunction(() => !document.querySelector(".document-panel").hasAttribute("aria-busy"), { timeout: 30000 });
    assert.equal(await page.evaluate(() => document.activeElement.id), id);
    await close();
  });

  test("an old .xls is refused plainly, in English and in Georgian", async () => {
    const { page, errors, close } = await openPage();
    for (const [lang, words] of [["en", /save it as \.xlsx/], ["ka", /შეინახეთ \.xlsx ფორმატში/]]) {
      await open(page, "old sheet.xls", oldSheetBytes(), lang);
      const status = await page.$eval(".document-status", (p) => p.textContent);
      assert.match(status, words);
      assert.equal(await page.$(".document-download"), null);
    }
    assert.deepEqual(errors, []);
    await close();
  });

  for (const [width, lang] of [[360, "ka"], [360, "en"], [1280, "ka"], [1280, "en"]]) {
    test(`the panel passes axe-core and fits at ${width} px in ${lang}`, async () => {
      const { page, errors, close } = await openBrowserPage(browser, { url: server.address, width, height: 800 }).then(
        async (opened) => {
          await addDocumentsPanel(opened.page, "section.files");
          return opened;
        }
      );
      await open(page, "ძველი წერილი (1998).docx", fixture("constructs.docx"), lang);
      await page.evaluate(readFileSync(join(root, "tests/web/node_modules/axe-core/axe.min.js"), "utf8"));
      const result = await page.evaluate(() => window.axe.run("#document"));
      assert.deepEqual(
        result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(" ")}`),
        []
      );
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), "scrolls sideways");
      mkdirSync(join(webBuild, "shots"), { recursive: true });
      await (await page.$("#document")).screenshot({ path: join(webBuild, "shots", `documents-${width}-${lang}.png`) });
      assert.deepEqual(errors, []);
      await close();
    });
  }

  test("a file larger than is converted in memory is refused before it is read", async () => {
    const { page, errors, close } = await openPage();
    const said = await page.evaluate(async () => {
      const huge = { name: "huge.docx", size: 300 * 1024 * 1024, arrayBuffer: () => Promise.reject(new Error("read")) };
      await telvarisDocuments.openDocument(huge, document.getElementById("document"), "en");
      return document.querySelector(".document-status").textContent;
    });
    assert.equal(said, "This document is too large to convert in the browser.");
    assert.deepEqual(errors, []);
    await close();
  });

  test("opened from the disk, the page loads the documents module and converts", async () => {
    const opened = await openPage(`file://${join(site, "index.html")}`);
    const { page, errors, close } = opened;
    await open(page, "sheet.xlsx", fixture("sheet.xlsx"), "ka");
    assert.match(await page.$eval(".document-status", (p) => p.textContent), /^66 ასო გადავიდა უნიკოდში, შრიფტით Sylfaen\.$/);
    const got = await download(opened);
    sameBytes(got.bytes, native(fixture("sheet.xlsx"), "sheet.xlsx").output, "sheet.xlsx from the disk");
    assert.deepEqual(errors, []);
    await close();
  });
});
