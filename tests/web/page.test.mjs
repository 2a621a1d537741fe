// The page in Debian's Chromium, driven as a user drives it: typing, pasting, choosing forms,
// giving files and downloading the results, which must be the native converter's bytes. The
// page is served from a local HTTP server, and also opened straight from the disk.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { after, before, describe, test } from "node:test";

import { launchChromium, openPage as openBrowserPage, paste, serveSite, site } from "./browser.mjs";
import { convertNatively, root, samples, tempDir, webBuild, windows1252 } from "./support.mjs";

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
    assert.match(await text(page, "#problem-list"), /^Line 1, column 45: 😀 \(U\+1F600\) has no byte in Academy text/);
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
    assert.match(items[0], /^Line 1, column 6: Ж \(U\+0416\) has no byte in Dinamic text ერთი Ж$/);
    assert.match(items[1], /^Line 2, columns 5–6: ЖЖ \(U\+0416 U\+0416\) has no byte in Dinamic text/);
    assert.match(items[2], /^Line 2, column 13: 😀 \(U\+1F600\) has no byte in Dinamic text ორი ЖЖ სამი 😀 Жук$/);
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

// Clicks what downloads and waits for the file to land in a new folder; returns its path.
async function download({ page, context }, selector) {
  const folder = join(work.path, `out-${Math.random().toString(36).slice(2)}`);
  mkdirSync(folder);
  const session = await browser.target().createCDPSession();
  await session.send("Browser.setDownloadBehavior", {
    behavior: "allow",
    downloadPath: folder,
    browserContextId: context.id,
    eventsEnabled: true,
  });
  const finished = new Promise((resolve) => {
    session.on("Browser.downloadProgress", (event) => event.state === "completed" && resolve());
  });
  await page.click(selector);
  await finished;
  await session.detach();
  const [name] = readdirSync(folder);
  return join(folder, name);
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
    given.forEach(([name], i) => assert.deepEqual(readFileSync(join(unpacked, name)), expected[i], name));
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
    assert.deepEqual(names, { "letter.txt": "ერთი", "letter (2).txt": "ორი", "LETTER (3).txt": "სამი" });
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
    assert.match(rows[0], /not converted.*Not a text file/);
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
    assert.match(rows[1], /Unicode → Dinamic.*not converted.*1 character has no byte in the chosen form \(the first: Line 1, column 6: Ж \(U\+0416\)/);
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
    assert.match(await text(page, "#file-list"), /Cannot tell which form this is/);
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

  // The first load is everything the page fetches until it is shown and converts typed text by
  // named forms: the documents part is not among it, nor the detector's model of the languages
  // written in Latin letters (some 85 KB of n-gram hashes that hardly compress), which follows
  // at once as a script of its own; the wasm comes once.
  test("loads at most 120 KB gzipped at first, and the detector's model right after", async () => {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    const loaded = [];
    page.on("response", (response) => loaded.push(response));
    await page.goto(server.address, { waitUntil: "load" });
    await page.waitForSelector("body[data-ready]");
    let first = 0;
    let model = 0;
    for (const response of loaded) {
      if (response.url().startsWith("blob:")) continue;
      const size = gzipSync(await response.buffer(), { level: 9 }).length;
      if (response.url().endsWith("/languages.js")) model += size;
      else first += size;
    }
    assert.ok(!loaded.some((r) => /documents/.test(r.url())), "the documents part is loaded at first");
    assert.ok(first <= 120 * 1024, `${first} bytes gzipped`);
    assert.ok(model > 0, "the detector's model did not follow");
    await context.close();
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
      await setForms(page, "unicode", "dinamic");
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
