// The page in Debian's Chromium, driven as a user drives it: typing, pasting, choosing forms,
// giving files and downloading the results, which must be the native converter's bytes. The
// page is served from a local HTTP server, and also opened straight from the disk.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appendFileSync, cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { makeServiceWorker } from "../../web/service-worker.mjs";
import { download, launchChromium, openPage as openBrowserPage, paste, serveSite, site } from "./browser.mjs";
import { convertNatively, detectNatively, root, samples, tempDir, webBuild, windows1252 } from "./support.mjs";

const shots = join(webBuild, "shots");

let server;
let browser;
let work; // files given to the page, and its downloads

before(async () => {
  server = await serveSite();
  work = tempDir("telvaris-page-");
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.close();
  work?.remove();
});

// A new page, served unless options.url says otherwise.
const openPage = (options = {}) => openBrowserPage(browser, { url: server.address, ...options });

async function setForms(page, from, to) {
  await page.select("#from", from);
  await page.select("#to", to);
}

const value = (page, selector) => page.$eval(selector, (e) => e.value);
const text = (page, selector) => page.$eval(selector, (e) => e.textContent);

describe("text converts as it is typed", () => {
  test("typed Normal text becomes the native converter's Unicode", async () => {
    const { page, errors, close } = await openPage();
    await setForms(page, "normal", "unicode");
    await page.type("#input", "gamarjoba, <b>rogor</b> xar?");
    const native = convertNatively(Buffer.from("gamarjoba, <b>rogor</b> xar?"), "in", ["-f", "normal", "-t", "unicode"]);
    assert.equal(await value(page, "#output"), Buffer.from(native.output).toString());
    assert.deepEqual(errors, []);
    await close();
  });

  test("pasted text is detected and the verdict said in words", async () => {
    const { page, close } = await openPage();
    await setForms(page, "auto", "unicode");
    // Dinamic text as an old document shows it without its font.
    await paste(page, samples.dinamicText.toString("latin1"));
    assert.match(await text(page, "#verdict summary"), /^How it was told$/);
    assert.match(await text(page, "#verdict"), /^Detected: Dinamic How it was told.*Geo_Times/);
    assert.equal(await value(page, "#output"), samples.unicodeText.toString());
    await paste(page, "The quick brown fox jumps over the lazy dog, again and again and again.");
    assert.match(await text(page, "#verdict"), /^Detected: none of the forms/);
    assert.equal(await value(page, "#output"), "");
    assert.equal(await text(page, "#status"), "Cannot tell which form this is: choose it under “Text in”.");
    await close();
  });

  // Text is characters: from Normal its Latin letters become Georgian and every other character
  // stays itself, detected or chosen, whatever it is in UTF-8.
  test("pasted Normal text keeps its typographic punctuation, accents and emoji", async () => {
    const { page, errors, close } = await openPage();
    const pasted = "gazeTi „axali saqarTvelo“ — 1998 weli. café 😀 «Zeni» ‘a’…";
    const expected = "გაზეთი „ახალი საქართველო“ — 1998 წელი. ცაფé 😀 «ძენი» ‘ა’…";
    for (const from of ["auto", "normal"]) {
      await setForms(page, from, "unicode");
      await paste(page, pasted);
      assert.equal(await value(page, "#output"), expected, from);
      if (from === "auto") assert.match(await text(page, "#verdict"), /^Detected: Normal /);
    }
    // Into Academy the punctuation keeps its Windows-1252 byte; the emoji has none.
    await setForms(page, "normal", "academy");
    assert.equal(await value(page, "#output"), "");
    assert.match(await text(page, "#problem-list"), /^Line 1, column 45: 😀 \(U\+1F600\) cannot be written in Academy text/);
    assert.deepEqual(errors, []);
    await close();
  });

  test("Dinamic and Academy output is the characters their fonts hold, read beside it, copied and saved as bytes", async () => {
    const opened = await openPage();
    const { page, context, close } = opened;
    await context.overridePermissions(server.address.replace(/\/$/, ""), ["clipboard-read", "clipboard-write"]);
    await setForms(page, "unicode", "dinamic");
    await paste(page, "ქართული ენა — «ლამაზი»");
    const dinamic = convertNatively(Buffer.from("ქართული ენა — «ლამაზი»"), "in", ["-f", "unicode", "-t", "dinamic"]).output;
    assert.equal(await value(page, "#output"), windows1252(dinamic));
    assert.equal(await value(page, "#output"), "ØÀÒÈÖËÉ ÄÍÀ — «ËÀÌÀÆÉ»");
    assert.equal(await text(page, "#preview-text"), "ქართული ენა — «ლამაზი»");
    await page.click("#copy");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "ØÀÒÈÖËÉ ÄÍÀ — «ËÀÌÀÆÉ»");
    assert.equal(await text(page, "#status"), "Copied.");
    assert.deepEqual(readFileSync(await download(opened, "#save-text")), Buffer.from(dinamic));
    await page.select("#to", "academy");
    const academy = convertNatively(Buffer.from("ქართული ენა — «ლამაზი»"), "in", ["-f", "unicode", "-t", "academy"]).output;
    assert.equal(await value(page, "#output"), windows1252(academy));
    assert.equal(await text(page, "#preview-text"), "ქართული ენა — «ლამაზი»");
    await page.select("#to", "normal");
    assert.equal(await value(page, "#output"), "qarTuli ena — «lamazi»");
    assert.equal(await page.$eval("#preview", (e) => e.hidden), true);
    await page.click("#swap");
    assert.equal(await page.$eval("#from", (e) => e.value), "normal");
    assert.equal(await page.$eval("#to", (e) => e.value), "unicode");
    assert.equal(await value(page, "#output"), "ქართული ენა — «ლამაზი»");
    // With nothing to copy, Copy says so and leaves the clipboard as it was.
    await page.click("#clear");
    assert.equal(await value(page, "#input"), "");
    await page.click("#copy");
    assert.equal(await text(page, "#status"), "Nothing to copy yet.");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "ØÀÒÈÖËÉ ÄÍÀ — «ËÀÌÀÆÉ»");
    await close();
  });

  test("what has no byte is listed, marked, and written as ? only when asked", async () => {
    const { page, close } = await openPage();
    await setForms(page, "unicode", "dinamic");
    await paste(page, "ერთი Ж\nორი ЖЖ სამი 😀 Жук");
    assert.equal(await value(page, "#output"), "");
    assert.equal(await page.$eval("#problems", (e) => e.hidden), false);
    const items = await page.$$eval("#problem-list li", (list) => list.map((li) => li.textContent));
    // A word of another alphabet is one row; an emoji beside a problem stays whole.
    assert.equal(items.length, 4);
    assert.match(items[0], /^Line 1, column 6: Ж \(U\+0416\) cannot be written in Dinamic text ერთი Ж$/);
    assert.match(items[1], /^Line 2, columns 5–6: ЖЖ \(U\+0416 U\+0416\) cannot be written in Dinamic text/);
    assert.match(items[2], /^Line 2, column 13: 😀 \(U\+1F600\) cannot be written in Dinamic text ორი ЖЖ სამი 😀 Жук$/);
    assert.match(items[3], /^Line 2, columns 15–17: Жук .* ი ЖЖ სამი 😀 Жук$/);
    assert.ok(items.every((item) => item.isWellFormed()), "a character cut in half");
    assert.deepEqual(await page.$$eval("#problem-list mark", (marks) => marks.map((m) => m.textContent)), ["Ж", "ЖЖ", "😀", "Жук"]);
    // The problem's button selects it in the input box.
    await page.click("#problem-list li:nth-child(2) button");
    assert.deepEqual(
      await page.$eval("#input", (box) => [box.selectionStart, box.selectionEnd]),
      [11, 13]
    );
    await page.click("#replace");
    assert.equal(await value(page, "#output"), "ÄÒÈÉ ?\nÏÒÉ ?? ÓÀÌÉ ? ???");
    assert.equal(await text(page, "#preview-text"), "ერთი ?\nორი ?? სამი ? ???");
    assert.match(await text(page, "#problems-summary"), /^7 characters written as \?/);
    await close();
  });

  test("invalid UTF-8 in a file says where", async () => {
    const { page, close } = await openPage();
    await setForms(page, "unicode", "dinamic");
    const bad = Buffer.from([0x61, 0x0a, 0x62, 0xff, 0x63]);
    await giveFiles(page, [["bad.txt", bad]]);
    assert.match(await text(page, "#file-list"), /not converted.*Not valid UTF-8 at line 2, column 2\./);
    await close();
  });
});

// Gives the page files through its file input, and waits until each is converted or failed.
async function giveFiles(page, files) {
  const folder = join(work.path, `in-${Math.random().toString(36).slice(2)}`);
  mkdirSync(folder);
  const paths = files.map(([name, bytes]) => {
    writeFileSync(join(folder, name), bytes);
    return join(folder, name);
  });
  const input = await page.$("#files");
  await input.uploadFile(...paths);
  await page.waitForFunction(
    (n) => {
      const states = [...document.querySelectorAll("#file-list > li")].map((li) => li.dataset.state);
      return states.length >= n && states.every((s) => s === "done" || s === "failed" || s === "document");
    },
    { timeout: 60000 },
    files.length
  );
}

describe("files", () => {
  test("converted as the command converts them, downloaded one by one and as a zip", async () => {
    const opened = await openPage();
    const { page, errors, close } = opened;
    await setForms(page, "auto", "unicode");
    const given = [
      ["page.php", samples.normalPage],
      ["letter.txt", samples.dinamicText],
      ["ქართული სახელი.txt", samples.unicodeText],
    ];
    await giveFiles(page, given);
    const listed = await text(page, "#file-list");
    assert.doesNotMatch(listed, /not converted/);
    const expected = given.map(([name, bytes]) => {
      const native = convertNatively(bytes, name, ["-f", "auto", "-t", "unicode"]);
      assert.equal(native.status, 0, native.message);
      return Buffer.from(native.output);
    });
    assert.match(listed, /character set declaration now says so: windows-1252 -> UTF-8/);

    const one = await download(opened, "#file-list > li:nth-child(1) a");
    assert.deepEqual(readFileSync(one), expected[0]);

    const zip = await download(opened, "#download");
    assert.match(zip, /telvaris-unicode\.zip$/);
    const unpacked = join(work.path, "unpacked");
    execFileSync("python3", ["-c", "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])", zip, unpacked]);
    execFileSync("python3", ["-c", "import sys, zipfile; assert zipfile.ZipFile(sys.argv[1]).testzip() is None", zip]);
    // Each named as converted, as documents are: "letter-unicode.txt", and so alone too.
    const saved = ["page-unicode.php", "letter-unicode.txt", "ქართული სახელი-unicode.txt"];
    assert.match(one, /page-unicode\.php$/);
    saved.forEach((name, i) => assert.deepEqual(readFileSync(join(unpacked, name)), expected[i], name));
    assert.deepEqual(errors, []);
    await close();
  });

  // A file larger than the detector reads at its start is looked at in its middle and end too,
  // read where they stand in the file, as the command line reads them.
  test("a large file with Georgian after a long English preface is told as the command tells it", async () => {
    const opened = await openPage();
    const { page, errors, close } = opened;
    await setForms(page, "auto", "unicode");
    const large = samples.dinamicAfterEnglish;
    await giveFiles(page, [["preface.txt", large]]);
    assert.match(await text(page, "#file-list"), /Dinamic/);
    const native = convertNatively(large, "preface.txt", ["-f", "auto", "-t", "unicode"]);
    assert.equal(native.status, 0, native.message);
    const converted = await download(opened, "#file-list > li:nth-child(1) a");
    assert.deepEqual(readFileSync(converted), Buffer.from(native.output));
    assert.deepEqual(errors, []);
    await close();
  });

  // Files of one name given twice (two folders' letter.txt, or the same file again) each keep
  // their own entry in the zip, where one would unpack over the other.
  test("files of one name each keep their own entry in the zip", async () => {
    const opened = await openPage();
    const { page, close } = opened;
    await setForms(page, "normal", "unicode");
    await giveFiles(page, [["letter.txt", Buffer.from("erTi")]]);
    await giveFiles(page, [["letter.txt", Buffer.from("ori")]]);
    await giveFiles(page, [["LETTER.txt", Buffer.from("sami")]]);
    const zip = await download(opened, "#download");
    const names = JSON.parse(
      execFileSync("python3", ["-c", "import sys, json, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(json.dumps({n: z.read(n).decode() for n in z.namelist()}))", zip]).toString()
    );
    assert.deepEqual(names, { "letter-unicode.txt": "ერთი", "letter-unicode (2).txt": "ორი", "LETTER-unicode (3).txt": "სამი" });
    await close();
  });

  test("a file in none of the forms says so and is not converted; a large one shows progress", async () => {
    const opened = await openPage();
    const { page, close } = opened;
    await setForms(page, "auto", "unicode");
    const binary = Buffer.from("%PDF-1.4\n\0\0\x01\x02 binary");
    // 24 MiB of Dinamic text: read in pieces, with a bar that moves.
    const large = Buffer.concat(Array(Math.ceil((24 << 20) / samples.dinamicText.length)).fill(samples.dinamicText));
    const seen = page.waitForFunction(() => document.querySelector("#file-list progress")?.value > 0, {
      polling: "mutation",
      timeout: 60000,
    });
    await giveFiles(page, [
      ["report.pdf", binary],
      ["large.txt", large],
    ]);
    await seen;
    const rows = await page.$$eval("#file-list > li", (list) => list.map((li) => li.textContent));
    assert.match(rows[0], /not converted.*A PDF: this page does not convert PDFs\. The Telvaris program does, on a computer: telvaris-convert convert -f auto -t unicode/);
    assert.match(rows[1], /done, read as Dinamic/);
    const got = readFileSync(await download(opened, "#file-list > li:nth-child(2) a"));
    assert.equal(got.length, Buffer.from(samples.unicodeText).length * (large.length / samples.dinamicText.length));
    assert.deepEqual(got.subarray(0, samples.unicodeText.length), samples.unicodeText);
    await close();
  });

  // With a form chosen by hand the converter reads any bytes as that form: a picture's bytes
  // would come out altered and marked done. Binary files are not converted whatever the menus
  // say, and stay so when the menus change; a text file renamed .png is text.
  test("a binary file is not converted with a form chosen by hand", async () => {
    const { page, close } = await openPage();
    await setForms(page, "normal", "unicode");
    const picture = Buffer.from("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", "latin1");
    const nuls = Buffer.from("gamarjoba\0\0\0\0msoflio", "latin1");
    await giveFiles(page, [
      ["picture.png", picture],
      ["nuls.dat", nuls],
      ["text.png", Buffer.from("gamarjoba")],
    ]);
    await page.waitForFunction(() => document.querySelector("#file-list > li:nth-child(3)")?.dataset.state === "done");
    await page.select("#to", "dinamic");
    await page.waitForFunction(() => document.querySelector("#file-list > li:nth-child(3)")?.dataset.state === "done");
    const rows = await page.$$eval("#file-list > li", (list) =>
      list.map((li) => ({ state: li.dataset.state, text: li.textContent, link: li.querySelector("a[download]") !== null }))
    );
    for (const row of rows.slice(0, 2)) {
      assert.match(row.text, /not converted.*Not a text file/);
      assert.equal(row.link, false, row.text);
    }
    assert.equal(rows[2].link, true);
    await close();
  });
});

describe("files, further", () => {
  test("follow the forms chosen, and can be removed and tried again", async () => {
    const opened = await openPage();
    const { page, close } = opened;
    await setForms(page, "unicode", "dinamic");
    await giveFiles(page, [
      ["a.txt", samples.unicodeText],
      ["b.txt", Buffer.from("ერთი Ж\n")],
    ]);
    let rows = await page.$$eval("#file-list > li", (list) => list.map((li) => li.textContent));
    assert.match(rows[0], /Unicode → Dinamic.*done/);
    assert.match(rows[1], /Unicode → Dinamic.*not converted.*1 character cannot be written in the chosen form \(the first: Line 1, column 6: Ж \(U\+0416\)/);
    // Chosen again, the forms convert every file again.
    await page.select("#to", "normal");
    await page.waitForFunction(
      () => [...document.querySelectorAll("#file-list > li")].every((li) => /→ Normal/.test(li.textContent) && /done|failed/.test(li.dataset.state)),
      { timeout: 30000 }
    );
    const native = convertNatively(samples.unicodeText, "a.txt", ["-f", "unicode", "-t", "normal"]);
    assert.deepEqual(readFileSync(await download(opened, "#file-list > li:nth-child(1) a")), Buffer.from(native.output));
    // Tried again with ? for what has no byte, then removed.
    await page.click("#replace");
    await page.waitForFunction(() => document.querySelector("#file-list > li:nth-child(2)").dataset.state === "done", { timeout: 30000 });
    await page.click("#file-list > li:nth-child(2) .remove");
    rows = await page.$$eval("#file-list > li", (list) => list.map((li) => li.textContent));
    assert.equal(rows.length, 1);
    assert.match(rows[0], /^a\.txt/);
    await close();
  });

  test("a failed file can be tried again", async () => {
    const { page, close } = await openPage();
    await setForms(page, "auto", "unicode");
    await giveFiles(page, [["unsure.txt", Buffer.from("rogor")]]);
    assert.match(await text(page, "#file-list"), /Cannot tell which form this file is in/);
    await page.click("#file-list > li:nth-child(1) .actions button:not(.remove)");
    await page.waitForFunction(() => document.querySelector("#file-list > li").dataset.state === "failed", { timeout: 30000 });
    await close();
  });

  // Documents never go through the text path, whatever the menus say.
  test("documents are sent to the documents part, an old one that is no Word file gets advice", async () => {
    const { page, errors, close } = await openPage();
    await setForms(page, "normal", "unicode");
    const docx = Buffer.from("PK\x03\x04\x14\0\0\0\0\0[Content_Types].xml", "latin1");
    const doc = Buffer.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, 0, 0, 0, 0]);
    const folder = join(work.path, "documents");
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "letter.docx"), docx);
    writeFileSync(join(folder, "old.doc"), doc);
    await (await page.$("#files")).uploadFile(join(folder, "letter.docx"), join(folder, "old.doc"));
    await page.waitForFunction(() => document.querySelectorAll("#file-list > li[data-state=document]").length === 2);
    await page.waitForFunction(() => document.querySelector("#file-list .document")?.textContent !== "", { timeout: 30000 });
    const rows = await page.$$eval("#file-list > li", (list) => list.map((li) => li.textContent));
    const panels = existsSync(join(site, "documents-ui.js"));
    if (panels) {
      assert.doesNotMatch(rows[0], /A document \(Word, LibreOffice or RTF\)/, "the documents part did not load");
      await page.waitForFunction(() => /old Office format/.test(document.querySelectorAll("#file-list > li")[1].textContent), { timeout: 30000 });
    } else {
      assert.match(rows[0], /A document \(Word, LibreOffice or RTF\)/);
    }
    assert.equal(await page.$("#file-list a"), null, "nothing to download");
    assert.deepEqual(errors.filter((e) => !/documents-ui\.js|404/.test(e)), []);
    await close();
  });

  test("text dropped on the page is left to the text boxes, files are taken", async () => {
    const { page, close } = await openPage();
    const prevented = await page.evaluate(() => {
      const drop = (data) => {
        const event = new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data });
        document.getElementById("input").dispatchEvent(event);
        return event.defaultPrevented;
      };
      const text = new DataTransfer();
      text.setData("text/plain", "gamarjoba");
      const files = new DataTransfer();
      files.items.add(new File(["gamarjoba"], "a.txt"));
      return [drop(text), drop(files)];
    });
    assert.deepEqual(prevented, [false, true]);
    await close();
  });
});

describe("the page itself", () => {
  test("makes no request after it has loaded", async () => {
    const opened = await openPage();
    const { page, close } = opened;
    const requests = [];
    page.on("request", (request) => requests.push(request.url()));
    await setForms(page, "auto", "unicode");
    await paste(page, samples.dinamicText.toString("latin1"));
    await giveFiles(page, [["a.txt", samples.dinamicText]]);
    await download(opened, "#download");
    await page.click("#language");
    assert.deepEqual(
      requests.filter((url) => !url.startsWith("blob:")),
      []
    );
    const policy = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (m) => m.content);
    assert.match(policy, /default-src 'none'/);
    await close();
  });

  // The first load is everything the page fetches until it converts text in a named form, as
  // gzipped over the wire (CDP's encoded lengths, headers included): the documents part is not
  // among it, nor the detector's model of the languages written in Latin letters (some 85 KB of
  // n-gram hashes that hardly compress), which follows as a script of its own; held back here,
  // the page converts named forms meanwhile and says that telling a form waits for it.
  test("converts at most 120 KB gzipped after it is opened, and tells forms once the detector's model follows", async (t) => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const served = await serveSite({ held: { "languages.js": held } });
    const downloads = join(work.path, "early-downloads");
    mkdirSync(downloads);
    const context = await browser.createBrowserContext({ downloadBehavior: { policy: "allow", downloadPath: downloads } });
    const page = await context.newPage();
    const cdp = await page.createCDPSession();
    await cdp.send("Network.enable");
    const urls = new Map();
    const sizes = new Map();
    cdp.on("Network.requestWillBeSent", (e) => urls.set(e.requestId, e.request.url));
    cdp.on("Network.loadingFinished", (e) => sizes.set(e.requestId, e.encodedDataLength));
    const bytes = (test) => [...sizes].filter(([id]) => test(urls.get(id))).reduce((n, [, size]) => n + size, 0);
    try {
      await page.goto(served.address, { waitUntil: "load" });
      await page.waitForSelector("body[data-converts]", { timeout: 30000 });
      await setForms(page, "normal", "unicode");
      await paste(page, "gamarjoba");
      assert.equal(await value(page, "#output"), "გამარჯობა");
      const first = bytes(() => true);
      t.diagnostic(`first load: ${first} bytes gzipped (${[...sizes].map(([id, n]) => `${urls.get(id).replace(served.address, "/")} ${n}`).join(", ")})`);
      assert.ok(first <= 120 * 1024, `${first} bytes gzipped`);
      assert.ok(!served.served.some((path) => /documents/.test(path)), "the documents part is loaded at first");
      assert.ok(served.served.includes("/languages.js"), "the detector's model is not asked for");
      assert.equal(await page.$("body[data-ready]"), null, "the page was ready without the detector's model");
      // A file in a named form converts too, one to be told waits.
      const folder = join(work.path, "early");
      mkdirSync(folder);
      writeFileSync(join(folder, "named.txt"), samples.dinamicText);
      writeFileSync(join(folder, "told.txt"), samples.dinamicText);
      await setForms(page, "dinamic", "unicode");
      await (await page.$("#files")).uploadFile(join(folder, "named.txt"));
      await page.waitForSelector("#file-list > li[data-state=done]", { timeout: 30000 });
      const named = convertNatively(samples.dinamicText, "named.txt", ["-f", "dinamic", "-t", "unicode"]);
      assert.deepEqual(readFileSync(await download({ page, downloads }, "#file-list > li:nth-child(1) a")), Buffer.from(named.output));
      await setForms(page, "auto", "unicode");
      await (await page.$("#files")).uploadFile(join(folder, "told.txt"));
      await page.waitForSelector("#file-list > li:nth-child(2)", { timeout: 30000 });
      // Both then wait to be told (the one done follows the menus).
      assert.deepEqual(await page.$$eval("#file-list > li", (all) => all.map((li) => ["waiting", "converting"].includes(li.dataset.state))), [true, true]);
      // Text in a form to tell waits for the model, said.
      await setForms(page, "auto", "unicode");
      const pasted = "gamarjoba, rogor xar? kargad, gmadlob. Cven vcxovrobT TbilisSi, saqarTvelos dedaqalaqSi.";
      await paste(page, pasted);
      assert.equal(await value(page, "#output"), "");
      assert.match(await text(page, "#status"), /Telling the form is still loading/);
      release();
      await page.waitForSelector("body[data-ready]", { timeout: 30000 });
      await page.waitForFunction(() => document.querySelector("#output").value !== "");
      const native = convertNatively(Buffer.from(pasted), "in", ["-f", "auto", "-t", "unicode"]);
      assert.equal(await value(page, "#output"), Buffer.from(native.output).toString());
      await page.waitForFunction(() => [...document.querySelectorAll("#file-list > li")].every((li) => li.dataset.state === "done"), { timeout: 30000 });
      assert.match(await text(page, "#file-list > li:nth-child(2)"), /done, read as Dinamic/);
      const model = bytes((url) => url.endsWith("/languages.js"));
      t.diagnostic(`the detector's model after it: ${model} bytes gzipped`);
      assert.ok(model > 0, "the detector's model did not follow");
    } finally {
      release();
      await context.close();
      served.close();
    }
  });

  // On a first visit the service worker keeps what the page has loaded, as the browser has it,
  // not fetched again, and the documents part only once a document has come.
  test("keeps for offline what it has loaded without fetching it again, the documents part once a document came", async () => {
    const served = await serveSite();
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    // What the page asked the network for itself; the rest the server answered was the
    // service worker's.
    const cdp = await page.createCDPSession();
    await cdp.send("Network.enable");
    const asked = [];
    cdp.on("Network.responseReceived", (e) => e.response.fromServiceWorker || asked.push(new URL(e.response.url).pathname));
    try {
      await page.goto(served.address, { waitUntil: "load" });
      await page.waitForSelector("body[data-ready]", { timeout: 30000 });
      await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 30000 });
      await page.evaluate(() => navigator.serviceWorker.ready);
      // Each file served once, or as often as the page asked for it (its icon twice).
      const times = (list, path) => list.filter((p) => p === path).length;
      const again = [...new Set(served.served)].filter((path) => times(served.served, path) > Math.max(1, times(asked, path)));
      assert.deepEqual(again, [], `fetched again: ${served.served} (the page asked for ${asked})`);
      assert.ok(!served.served.some((path) => /documents/.test(path)), `the documents part was fetched: ${served.served}`);
      const kept = () => page.evaluate(async () => (await Promise.all((await caches.keys()).map(async (name) => (await (await caches.open(name)).keys()).map((r) => new URL(r.url).pathname)))).flat().sort());
      assert.deepEqual((await kept()).filter((path) => /documents/.test(path)), []);
      if (existsSync(join(site, "documents-ui.js"))) {
        const folder = join(work.path, "kept");
        mkdirSync(folder, { recursive: true });
        writeFileSync(join(folder, "letter.docx"), Buffer.from("PK\x03\x04\x14\0\0\0\0\0[Content_Types].xml", "latin1"));
        await (await page.$("#files")).uploadFile(join(folder, "letter.docx"));
        await page.waitForFunction(() => (document.querySelector("#file-list .document")?.textContent || "") !== "", { timeout: 30000 });
        await page.waitForFunction(
          async () => (await caches.match("documents-module.js")) !== undefined && (await caches.match("documents-ui.js")) !== undefined,
          { timeout: 30000 }
        );
      }
      // Offline, the page opens and converts from what was kept.
      await page.setOfflineMode(true);
      await page.reload({ waitUntil: "load" });
      await page.waitForSelector("body[data-ready]", { timeout: 30000 });
      await setForms(page, "auto", "unicode");
      await paste(page, "gamarjoba, rogor xar? kargad, gmadlob. Cven vcxovrobT TbilisSi, saqarTvelos dedaqalaqSi.");
      await page.waitForFunction(() => document.querySelector("#output").value !== "");
    } finally {
      await context.close();
      served.close();
    }
  });

  // A new build's worker keeps the new build's files, though the browser holds the old ones
  // from the first visit (kept as the browser has them, they would be the old build's).
  test("a new build is kept whole, not from what the browser held of the one before", async () => {
    const copy = join(work.path, "site-before");
    cpSync(site, copy, { recursive: true });
    const served = await serveSite({ root: copy });
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    try {
      await page.goto(served.address, { waitUntil: "load" });
      await page.waitForSelector("body[data-ready]", { timeout: 30000 });
      await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 30000 });
      appendFileSync(join(copy, "app.js"), "\n// the next build\n");
      const { version } = makeServiceWorker(copy);
      await page.evaluate(async () => (await navigator.serviceWorker.getRegistration()).update());
      await page.waitForFunction(async () => (await navigator.serviceWorker.getRegistration()).waiting !== null, { timeout: 30000 });
      const kept = await page.evaluate(async (version) => (await (await caches.open(version)).match("app.js"))?.text(), version);
      assert.ok(kept?.endsWith("// the next build\n"), "the new build's worker kept the old app.js");
    } finally {
      await context.close();
      served.close();
    }
  });

  // Text pasted before the detector's model has arrived waits for it, and is told and converted
  // as the command line tells it; files given meanwhile too.
  test("text pasted before the detector's model arrives is detected as the command line does", async () => {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.setRequestInterception(true);
    let release;
    const held = new Promise((resolve) => (release = resolve));
    page.on("request", async (request) => {
      if (request.url().endsWith("/languages.js")) await held;
      request.continue();
    });
    await page.goto(server.address, { waitUntil: "load" });
    await page.waitForFunction(() => document.querySelector("#forms-list li") !== null);
    await setForms(page, "auto", "unicode");
    // Normal text that only the languages' model tells from Georgian romanized.
    const pasted = "gamarjoba, rogor xar? kargad, gmadlob. Cven vcxovrobT TbilisSi, saqarTvelos dedaqalaqSi.";
    await paste(page, pasted);
    assert.equal(await value(page, "#output"), "");
    release();
    await page.waitForSelector("body[data-ready]");
    await page.waitForFunction(() => document.querySelector("#output").value !== "");
    const native = convertNatively(Buffer.from(pasted), "in", ["-f", "auto", "-t", "unicode"]);
    assert.equal(await value(page, "#output"), Buffer.from(native.output).toString());
    await context.close();
  });

  test("can be installed, and opens again without a network", async () => {
    const { page, close } = await openPage();
    const manifest = JSON.parse(readFileSync(join(site, "manifest.webmanifest"), "utf8"));
    assert.equal(manifest.display, "standalone");
    assert.ok(existsSync(join(site, manifest.icons[0].src)));
    assert.equal(await page.$eval('link[rel="manifest"]', (link) => link.getAttribute("href")), "manifest.webmanifest");
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 30000 });
    await page.setOfflineMode(true);
    for (const path of ["", "index.html", "index.html?from=home"]) {
      await page.goto(server.address + path, { waitUntil: "load" });
      await page.waitForSelector("body[data-ready]");
      await setForms(page, "normal", "unicode");
      await paste(page, "gamarjoba");
      assert.equal(await value(page, "#output"), "გამარჯობა", path);
    }
    await close();
  });

  test("is dark where the system is", async () => {
    const { page, close } = await openPage();
    const colours = () =>
      page.evaluate(() => [document.body, document.getElementById("input")].map((e) => getComputedStyle(e).backgroundColor));
    const light = await colours();
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
    const dark = await colours();
    // Each background darker than its light one, and the text on it light.
    const brightness = (colour) => colour.match(/\d+/g).slice(0, 3).reduce((n, c) => n + Number(c), 0);
    dark.forEach((colour, i) => assert.ok(brightness(colour) < 200 && brightness(light[i]) > 600, `${colour} / ${light[i]}`));
    assert.ok(brightness(await page.$eval("body", (e) => getComputedStyle(e).color)) > 600);
    await close();
  });

  test("on a phone, the converted text is in view after pasting", async () => {
    const { page, close } = await openPage({ width: 360, height: 740 });
    await paste(page, samples.dinamicText.toString("latin1"));
    const box = await page.$eval("#output", (e) => {
      const r = e.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, value: e.value };
    });
    assert.equal(box.value, samples.unicodeText.toString());
    assert.ok(box.top + 48 < 740, `the output starts at ${box.top} px`);
    assert.equal(await page.$eval("#verdict details", (e) => e.open), false);
    await close();
  });

  test("works opened from the disk", async () => {
    const { page, errors, close } = await openPage({ url: `file://${join(site, "index.html")}` });
    await setForms(page, "normal", "unicode");
    await paste(page, "gamarjoba");
    assert.equal(await value(page, "#output"), "გამარჯობა");
    await page.select("#from", "auto");
    await giveFiles(page, [["a.txt", samples.dinamicText]]);
    assert.match(await text(page, "#file-list"), /done, read as Dinamic/);
    assert.deepEqual(errors, []);
    await close();
  });

  test("speaks Georgian to a Georgian browser, and switches", async () => {
    const { page, close } = await openPage({ language: "ka-GE" });
    assert.equal(await page.$eval("html", (e) => e.lang), "ka");
    assert.equal(await text(page, "label[for=files]"), "ფაილების გახსნა");
    assert.equal(await text(page, "#language"), "English");
    // What a conversion met is said in Georgian too.
    await setForms(page, "auto", "unicode");
    await giveFiles(page, [["page.php", samples.normalPage]]);
    assert.match(await text(page, "#file-list"), /სიმბოლოთა ნაკრების განცხადება ახლა ამას ამბობს: windows-1252 -> UTF-8/);
    await page.click("#language");
    assert.equal(await page.$eval("html", (e) => e.lang), "en");
    assert.equal(await text(page, "label[for=files]"), "Open files");
    await close();
  });

  test("every control is labelled and reached by the keyboard, with its focus shown", async () => {
    const { page, close } = await openPage();
    const reached = [];
    for (let i = 0; i < 20; ++i) {
      await page.keyboard.press("Tab");
      reached.push(
        await page.evaluate(() => {
          const e = document.activeElement;
          if (e === document.body) return { id: "(none)", outline: true }; // past the last one
          const style = getComputedStyle(e.id === "files" ? e.nextElementSibling : e);
          return { id: e.id, outline: style.outlineStyle !== "none" && style.outlineWidth !== "0px" };
        })
      );
    }
    const ids = reached.map((r) => r.id);
    for (const id of ["language", "from", "sample", "clear", "input", "swap", "to", "copy", "save-text", "output", "replace", "files"]) {
      assert.ok(ids.includes(id), `${id} is not reached by Tab: ${ids.join(", ")}`);
    }
    assert.deepEqual(reached.filter((r) => !r.outline).map((r) => r.id), []);
    await close();
  });

  for (const [width, height, language] of [
    [360, 740, "en-US"],
    [360, 740, "ka-GE"],
    [1280, 900, "en-US"],
    [1280, 900, "ka-GE"],
  ]) {
    test(`passes axe-core and fits at ${width} px in ${language}`, async () => {
      const { page, close } = await openPage({ width, height, language });
      await setForms(page, "auto", "unicode");
      // The file list as it is most often seen: a file converted, one that could not be told
      // with its own menu, one that is no text, and the line that sums them up.
      await giveFiles(page, [
        ["a long name of a letter from the year 1998.txt", samples.dinamicText],
        ["unsure.txt", Buffer.from("rogor")],
        ["picture.png", Buffer.from("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", "latin1")],
      ]);
      await setForms(page, "auto", "dinamic");
      await page.waitForFunction(
        () => [...document.querySelectorAll("#file-list > li")].every((li) => /→ Dinamic/.test(li.textContent) ? li.dataset.state === "done" || li.dataset.state === "failed" : li.dataset.state === "document"),
        { timeout: 30000 }
      );
      assert.ok(await page.$("#file-list .own-form select"), "the file that could not be told has no menu of its own");
      await paste(page, "ერთი Ж\nორი");
      await page.evaluate(readFileSync(join(root, "tests/web/node_modules/axe-core/axe.min.js"), "utf8"));
      const result = await page.evaluate(() => window.axe.run(document));
      assert.deepEqual(
        result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(" ")}`),
        []
      );
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), "scrolls sideways");
      if (width >= 1280) {
        // On a desktop each side's menu and its buttons are one row, in Georgian too, whose
        // words are longer (the label may go above them).
        const rows = await page.$$eval(".bar", (bars) =>
          bars.map((bar) => {
            const middles = [...bar.querySelectorAll("select, button")].map((c) => {
              const box = c.getBoundingClientRect();
              return Math.round(box.top + box.height / 2);
            });
            return new Set(middles).size;
          })
        );
        assert.deepEqual(rows, [1, 1], "a menu's buttons wrap onto another row");
      }
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, `page-${width}-${language.slice(0, 2)}.png`), fullPage: true });
      await close();
    });
  }
});

// Rows of the file list as a person reads them: name, what they were read as, their state.
const rows = (page) =>
  page.$$eval("#file-list > li", (list) =>
    list.map((li) => ({
      name: li.querySelector(".name").textContent,
      state: li.dataset.state,
      forms: li.querySelector(".forms")?.textContent,
      text: li.textContent,
      own: li.querySelector(".own-form select")?.value,
    }))
  );


describe("what a person chooses", () => {
  // The page's advice for a file it cannot tell ("choose it under Text in") is followed for that
  // file: the others, told or not, keep what they were read as.
  test("a form chosen for one file the detector could not tell converts that file alone", async () => {
    const opened = await openPage();
    const { page, errors, close } = opened;
    await setForms(page, "auto", "unicode");
    await giveFiles(page, [
      ["letter.txt", samples.dinamicText],
      ["first.txt", Buffer.from("rogor")],
      ["second.txt", Buffer.from("kargad")],
      ["english.txt", Buffer.from("The library opens at nine in the morning and closes at six on sundays.\n")],
    ]);
    let now = await rows(page);
    assert.match(now[3].text, /None of the forms: it reads as other text \(English, say\), so it was left out/);
    assert.match(now[1].text, /Cannot tell which form this file is in: choose it under “Text in” below/);
    assert.equal(now[0].own, undefined, "a told file has no menu of its own");
    assert.equal(now[1].own, "");
    // Chosen in the file's own menu, by the keyboard as by the mouse.
    await page.select("#file-list > li:nth-child(2) .own-form select", "normal");
    await page.waitForFunction(() => document.querySelector("#file-list > li:nth-child(2)").dataset.state === "done", { timeout: 30000 });
    now = await rows(page);
    assert.deepEqual(
      now.map((r) => [r.name, r.state, r.forms]),
      [
        ["letter.txt", "done", "Detect the form → Unicode"],
        ["first.txt", "done", "Normal → Unicode"],
        ["second.txt", "failed", "Detect the form → Unicode"],
        ["english.txt", "failed", "Detect the form → Unicode"],
      ]
    );
    assert.match(now[0].text, /done, read as Dinamic/);
    // "Try again" tries the file as it was chosen for: the one left unsure stays so.
    await page.click("#file-list > li:nth-child(3) .actions button:not(.remove)");
    await page.waitForFunction(() => document.querySelector("#file-list > li:nth-child(3)").dataset.state === "failed", { timeout: 30000 });
    // The menu above, changed now, is for the files that have no form of their own: the told
    // files (English told as none of the forms too) and the one chosen for keep theirs.
    await page.select("#from", "dinamic");
    await page.waitForFunction(() => document.querySelector("#file-list > li:nth-child(3)").dataset.state === "done", { timeout: 30000 });
    now = await rows(page);
    assert.deepEqual(
      now.map((r) => [r.forms, r.state]),
      [
        ["Detect the form → Unicode", "done"],
        ["Normal → Unicode", "done"],
        ["Dinamic → Unicode", "done"],
        ["Detect the form → Unicode", "failed"],
      ]
    );
    const native = [
      convertNatively(samples.dinamicText, "letter.txt", ["-f", "auto", "-t", "unicode"]),
      convertNatively(Buffer.from("rogor"), "first.txt", ["-f", "normal", "-t", "unicode"]),
      convertNatively(Buffer.from("kargad"), "second.txt", ["-f", "dinamic", "-t", "unicode"]),
    ];
    for (const [i, run] of native.entries()) {
      assert.deepEqual(readFileSync(await download(opened, `#file-list > li:nth-child(${i + 1}) a`)), Buffer.from(run.output), now[i].name);
    }
    // A change of the target converts every file again, each as it is read.
    await page.select("#to", "normal");
    await page.waitForFunction(
      () => [...document.querySelectorAll("#file-list > li")].every((li) => /→ Normal/.test(li.textContent) && /done|failed/.test(li.dataset.state)),
      { timeout: 30000 }
    );
    assert.deepEqual(
      (await rows(page)).map((r) => r.forms),
      ["Detect the form → Normal", "Normal → Normal", "Dinamic → Normal", "Detect the form → Normal"]
    );
    assert.deepEqual(errors, []);
    await close();
  });

  test("files still waiting to be told when a form is chosen above are told", async () => {
    const { page, close } = await openPage();
    await setForms(page, "auto", "unicode");
    const large = Buffer.concat(Array(Math.ceil((24 << 20) / samples.dinamicText.length)).fill(samples.dinamicText));
    const folder = join(work.path, `waiting-${Math.random().toString(36).slice(2)}`);
    mkdirSync(folder);
    writeFileSync(join(folder, "large.txt"), large);
    writeFileSync(join(folder, "small.txt"), samples.dinamicText);
    await (await page.$("#files")).uploadFile(join(folder, "large.txt"), join(folder, "small.txt"));
    await page.waitForFunction(() => document.querySelector("#file-list > li:nth-child(2)")?.dataset.state === "waiting", {
      polling: "mutation",
      timeout: 30000,
    });
    await page.select("#from", "normal");
    await page.waitForFunction(() => [...document.querySelectorAll("#file-list > li")].every((li) => li.dataset.state === "done"), {
      timeout: 60000,
    });
    const now = await rows(page);
    assert.deepEqual(
      now.map((r) => r.forms),
      ["Detect the form → Unicode", "Detect the form → Unicode"]
    );
    now.forEach((r) => assert.match(r.text, /done, read as Dinamic/, r.name));
    await close();
  });

  test("what Download takes and leaves is said, and the zip holds just that", async () => {
    const opened = await openPage();
    const { page, close } = opened;
    await setForms(page, "auto", "unicode");
    await giveFiles(page, [
      ["letter.txt", samples.dinamicText],
      ["unsure.txt", Buffer.from("rogor")],
      ["page.php", samples.normalPage],
      ["picture.png", Buffer.from("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", "latin1")],
    ]);
    assert.equal(await page.$eval("#files-summary", (e) => e.getAttribute("aria-live")), "polite");
    assert.equal(
      await text(page, "#files-summary"),
      "2 converted, 2 not converted (unsure.txt, picture.png): “Download” leaves them out."
    );
    const zip = await download(opened, "#download");
    const names = JSON.parse(
      execFileSync("python3", ["-c", "import sys, json, zipfile; print(json.dumps(zipfile.ZipFile(sys.argv[1]).namelist()))", zip]).toString()
    );
    assert.deepEqual(names, ["letter-unicode.txt", "page-unicode.php"]);
    await page.click("#language");
    assert.equal(
      await text(page, "#files-summary"),
      "გადაყვანილია 2, არ გადაყვანილა 2 (unsure.txt, picture.png): ეს ფაილები ჩამოტვირთვაში არ შედის."
    );
    await page.click("#file-list > li:nth-child(4) .remove");
    await page.click("#file-list > li:nth-child(2) .remove");
    await page.click("#language");
    assert.equal(await text(page, "#files-summary"), "2 converted.");
    await close();
  });

  // The forms' names send AcadNusx text where it belongs (it is Normal text), and a form chosen
  // that the text is not in says so, where it gave the text back without a word.
  test("the forms are named for what they are, and a form the text is not in is said", async () => {
    const { page, close } = await openPage();
    const options = await page.$$eval("#from option", (list) => Object.fromEntries(list.map((o) => [o.value, o.textContent])));
    assert.match(options.normal, /AcadNusx/);
    assert.doesNotMatch(options.academy, /AcadNusx/);
    const explained = await page.$$eval("#forms-list li", (list) => list.map((li) => li.textContent));
    assert.match(explained[1], /^Normal .*AcadNusx/);
    assert.doesNotMatch(explained[3], /AcadNusx/);
    const dinamic = samples.dinamicText.toString("latin1");
    const normal = "gamarjoba, rogor xar? kargad, gmadlob. Cven vcxovrobT TbilisSi, saqarTvelos dedaqalaqSi.";
    for (const [from, pasted, said, to = "unicode"] of [
      ["academy", normal, /^No Academy letters in this text, so it came out as it went in\. It reads as Normal/],
      ["dinamic", normal, /^No Dinamic letters in this text/],
      ["normal", dinamic, /^No Normal letters in this text.*It reads as Dinamic/],
      ["unicode", normal, /^No Unicode letters in this text/, "dinamic"],
    ]) {
      await setForms(page, from, to);
      await paste(page, pasted);
      assert.match(await text(page, "#status"), said, from);
      assert.equal(await page.$eval("#status", (e) => e.className), "warning");
    }
    // Text in the form chosen converts without a word.
    for (const [from, pasted] of [
      ["dinamic", dinamic],
      ["normal", "gamarjoba"],
    ]) {
      await setForms(page, from, "unicode");
      await paste(page, pasted);
      assert.equal(await text(page, "#status"), "", from);
    }
    await close();
  });

  // The sample itself is Normal text with typographic quotes and a dash.
  test("Swap turns the conversion round for Normal text with typographic punctuation", async () => {
    const { page, close } = await openPage();
    await page.click("#sample");
    const sample = await value(page, "#input");
    const unicode = await value(page, "#output");
    assert.match(sample, /„axali saqarTvelo“ —/);
    await page.click("#swap");
    assert.deepEqual([await value(page, "#from"), await value(page, "#to")], ["unicode", "normal"]);
    assert.equal(await value(page, "#input"), unicode);
    assert.equal(await value(page, "#output"), sample);
    // Text in none of the forms is not swapped into one.
    await setForms(page, "auto", "unicode");
    await paste(page, "The quick brown fox jumps over the lazy dog, again and again and again.");
    await page.click("#swap");
    assert.deepEqual([await value(page, "#from"), await value(page, "#to")], ["auto", "unicode"]);
    assert.equal(await text(page, "#status"), "Cannot tell which form this is: choose it under “Text in”.");
    await close();
  });
});

describe("the keyboard's place", () => {
  const focused = (page) =>
    page.evaluate(() => {
      const e = document.activeElement;
      const row = e.closest("#file-list > li");
      return { key: e.dataset.key || e.id, row: row ? row.querySelector(".name").textContent : null };
    });

  test("stays where it was as files finish, are removed with Enter, and are chosen for", async () => {
    const { page, close } = await openPage();
    await setForms(page, "auto", "unicode");
    await giveFiles(page, [
      ["a.txt", samples.dinamicText],
      ["b.txt", Buffer.from("rogor")],
      ["c.txt", samples.dinamicText],
    ]);
    // The list is drawn again as another file finishes.
    await page.focus("#file-list > li:nth-child(1) a");
    await giveFiles(page, [["d.txt", samples.dinamicText]]);
    assert.deepEqual(await focused(page), { key: "download", row: "a.txt" });
    // Removed with Enter: the focus goes to the row that takes its place, or the last.
    await page.focus("#file-list > li:nth-child(1) .remove");
    await page.keyboard.press("Enter");
    assert.deepEqual(await focused(page), { key: "remove", row: "b.txt" });
    await page.focus("#file-list > li:nth-child(2) .remove");
    await page.keyboard.press("Enter");
    assert.deepEqual(await focused(page), { key: "remove", row: "d.txt" });
    await page.keyboard.press("Enter");
    assert.deepEqual(await focused(page), { key: "remove", row: "b.txt" });
    // A form chosen with the arrow keys converts the file, and the menu keeps the focus.
    await page.focus("#file-list > li:nth-child(1) .own-form select");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.waitForFunction(() => document.querySelector("#file-list > li:nth-child(1)").dataset.state === "done", { timeout: 30000 });
    assert.deepEqual(await focused(page), { key: "own-form", row: "b.txt" });
    await close();
  });
});

describe("folders", () => {
  // letters/ with a subfolder, two files of one name in two places, and a picture.
  function folderOfLetters() {
    const top = join(work.path, `folder-${Math.random().toString(36).slice(2)}`, "letters");
    mkdirSync(join(top, "2004"), { recursive: true });
    writeFileSync(join(top, "a.txt"), samples.dinamicText);
    writeFileSync(join(top, "2004", "a.txt"), Buffer.from("gamarjoba, rogor xar? kargad, gmadlob. Cven vcxovrobT TbilisSi, saqarTvelos dedaqalaqSi."));
    writeFileSync(join(top, "2004", "b.txt"), samples.unicodeText);
    return top;
  }
  const waitConverted = (page, n) =>
    page.waitForFunction(
      (n) => {
        const states = [...document.querySelectorAll("#file-list > li")].map((li) => li.dataset.state);
        return states.length === n && states.every((s) => s === "done" || s === "failed");
      },
      { timeout: 60000 },
      n
    );
  const zipped = (zip) =>
    JSON.parse(
      execFileSync("python3", ["-c", "import sys, json, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(json.dumps({n: z.read(n).hex() for n in z.namelist()}))", zip]).toString()
    );
  const expected = (top) =>
    Object.fromEntries(
      ["a.txt", "2004/a.txt", "2004/b.txt"].map((path) => {
        const run = convertNatively(readFileSync(join(top, path)), path.split("/").pop(), ["-f", "auto", "-t", "unicode"]);
        assert.equal(run.status, 0, run.message);
        return [`letters/${path.replace(".txt", "-unicode.txt")}`, Buffer.from(run.output).toString("hex")];
      })
    );

  test("a folder dropped on the page is walked, and its paths kept in the zip", async () => {
    const opened = await openPage();
    const { page, errors, close } = opened;
    await setForms(page, "auto", "unicode");
    const top = folderOfLetters();
    const session = await page.createCDPSession();
    const drop = await page.$eval("#drop", (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    const data = { items: [], files: [top], dragOperationsMask: 1 };
    for (const type of ["dragEnter", "dragOver", "drop"]) {
      await session.send("Input.dispatchDragEvent", { type, ...drop, data });
    }
    await waitConverted(page, 3);
    assert.deepEqual(
      (await rows(page)).map((r) => [r.name, r.state]),
      [
        ["letters/2004/a.txt", "done"],
        ["letters/2004/b.txt", "done"],
        ["letters/a.txt", "done"],
      ]
    );
    const zip = await download(opened, "#download");
    assert.match(zip, /letters-unicode\.zip$/);
    assert.deepEqual(zipped(zip), expected(top));
    assert.deepEqual(errors, []);
    await close();
  });

  test("a folder chosen is taken with its paths", async () => {
    const opened = await openPage();
    const { page, close } = opened;
    await setForms(page, "auto", "unicode");
    assert.equal(await text(page, "label[for=folder]"), "Open a folder");
    const top = folderOfLetters();
    await (await page.$("#folder")).uploadFile(top);
    await waitConverted(page, 3);
    assert.deepEqual((await rows(page)).map((r) => r.name).sort(), ["letters/2004/a.txt", "letters/2004/b.txt", "letters/a.txt"]);
    assert.deepEqual(zipped(await download(opened, "#download")), expected(top));
    await close();
  });
});

describe("words", () => {
  // The notes met most often say what happened in a person's words, in both languages: no
  // encodings' names, code units or "bytes" where a letter is meant.
  test("the commonest notes are said plainly, in English and in Georgian", async () => {
    const { page, close } = await openPage();
    const misread = Buffer.from(windows1252(samples.dinamicText)); // Dinamic moved to UTF-8 unconverted
    const typographic = Buffer.from("gazeTi „axali saqarTvelo“ — 1998 weli.\n");
    await setForms(page, "auto", "unicode");
    await giveFiles(page, [["moved.txt", misread]]);
    await page.select("#from", "normal");
    await giveFiles(page, [["quotes.txt", typographic]]);
    const notes = () => page.$$eval("#file-list .message li", (list) => list.map((li) => li.textContent));
    assert.deepEqual(await notes(), [
      "Dinamic text that was saved the wrong way (it showed ÂÀÌÀ for გამა): its Georgian letters are mended, everything else is kept.",
      "Read as Normal, as chosen. But the file is saved as today's editors save text (UTF-8), so its 3 signs beyond plain Latin letters and digits (quotes, dashes, accented letters) came out garbled: “Detect the form” keeps them as they are.",
    ]);
    await page.click("#language");
    const georgian = await notes();
    assert.match(georgian[0], /^Dinamic ტექსტი, რომელიც არასწორად იყო შენახული/);
    assert.match(georgian[1], /^წაკითხულია როგორც Normal, როგორც აირჩიეთ/);
    // What cannot be written, and how a verdict was reached, on the Georgian page.
    await setForms(page, "unicode", "dinamic");
    await paste(page, "ზარი ☎");
    assert.match(await text(page, "#problem-list"), /^სტრიქონი 1, სვეტი 6: ☎ \(U\+260E\) Dinamic ტექსტში ვერ ჩაიწერება/);
    await setForms(page, "auto", "unicode");
    await paste(page, samples.dinamicText.toString("latin1"));
    assert.match(await text(page, "#verdict details"), /^როგორ დადგინდა\s*დადგინდა \d+ ასოს მიხედვით\. ამომცნობის ციფრები \(ინგლისურად\): /);
    await page.click("#language");
    assert.match(await text(page, "#verdict details"), /^How it was told\s*Told from \d+ letters\. The detector's own figures: /);
    // An Academy font, not "a Academy font".
    await setForms(page, "unicode", "academy");
    await paste(page, "ზარი");
    assert.match(await text(page, "#preview-note"), /a document set in an Academy font holds/);
    await page.select("#to", "dinamic");
    assert.match(await text(page, "#preview-note"), /a document set in a Dinamic font holds/);
    await close();
  });
});

describe("pasted text told", () => {
  // Academy text copied out of a document without its font is the characters its bytes show
  // as, which the detector read as UTF-8 and called none of the forms.
  test("pasted Academy text is told as the command line tells its bytes", async () => {
    const { page, close } = await openPage();
    await setForms(page, "auto", "unicode");
    const academy = Buffer.from(convertNatively(samples.unicodeText, "u.txt", ["-f", "unicode", "-t", "academy"]).output);
    assert.equal(detectNatively(academy).form, "academy");
    await paste(page, windows1252(academy));
    assert.match(await text(page, "#verdict"), /^Detected: Academy /);
    assert.equal(await value(page, "#output"), samples.unicodeText.toString());
    // Swapped, it goes back to the same characters.
    await page.click("#swap");
    assert.deepEqual([await value(page, "#from"), await value(page, "#to")], ["unicode", "academy"]);
    assert.equal(await value(page, "#output"), windows1252(academy));
    await close();
  });

  test("a paste half Unicode, half Normal says that its Normal half stayed Latin", async () => {
    const { page, close } = await openPage();
    await setForms(page, "auto", "unicode");
    const unicode = samples.unicodeText.toString().split("\n")[0];
    const normal = "gamarjoba, rogor xar? kargad, gmadlob. Cven vcxovrobT TbilisSi, saqarTvelos dedaqalaqSi.";
    await paste(page, `${unicode}\n${normal}`);
    assert.match(await text(page, "#verdict"), /^Detected: Unicode /);
    assert.match(
      await text(page, "#status"),
      /Part of it is Normal text in Latin letters \(“gamarjoba rogor xar kargad …”\), left as it is\. Choose Normal under “Text in”/
    );
    // As told, Normal converts that part and keeps the Georgian letters.
    await page.select("#from", "normal");
    const native = convertNatively(Buffer.from(normal), "in", ["-f", "normal", "-t", "unicode"]);
    assert.equal(await value(page, "#output"), `${unicode}\n${Buffer.from(native.output)}`);
    // English beside Georgian is no Normal text: nothing is said of it.
    await page.select("#from", "auto");
    await paste(page, `${unicode}\nThe library opens at nine in the morning and closes at six on sundays.`);
    assert.equal(await text(page, "#status"), "");
    await close();
  });
});

describe("small things said right", () => {
  test("an empty file is empty, and the preview keeps the text's lines", async () => {
    const { page, close } = await openPage();
    await setForms(page, "auto", "unicode");
    await giveFiles(page, [["empty.txt", Buffer.alloc(0)]]);
    assert.match(await text(page, "#file-list"), /empty: nothing to convert/);
    assert.doesNotMatch(await text(page, "#file-list"), /read as/);
    await setForms(page, "unicode", "dinamic");
    await paste(page, "ერთი\nორი");
    const lines = await page.$eval("#preview-text", (e) => e.getClientRects().length > 1 || e.offsetHeight > parseFloat(getComputedStyle(e).lineHeight) * 1.5);
    assert.ok(lines, "the preview runs its lines together");
    await close();
  });
});
