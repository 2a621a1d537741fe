// The browser extension in Debian's Chromium: pages made here, served on loopback in
// Windows-1252 and in UTF-8, read with the extension loaded as a reader would have it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { launchChromium } from "./browser.mjs";
import { webBuild } from "./support.mjs";

const extension = join(webBuild, "extension");

// Georgian prose, the same in Normal text (as AcadNusx shows it) and in Dinamic text (as a page
// shows Geo_Times' bytes: Windows-1252 letters).
const unicode = "გამარჯობა, როგორ ხარ? კარგად, გმადლობ. ჩვენ ვცხოვრობთ თბილისში, საქართველოს დედაქალაქში.";
const normal = "gamarjoba, rogor xar? kargad, gmadlob. Cven vcxovrobT TbilisSi, saqarTvelos dedaqalaqSi.";
// GEORGIAN-PS's letters at 0xC0..0xE4, with the archaic ones where Geo_Times has none.
const dinamicLetters = "აბგდევზჱთიკლმნჲოპჟრსტჳუფქღყშჩცძწჭხჴჯჰ";
const dinamic = Array.from(unicode, (c) => {
  const at = dinamicLetters.indexOf(c);
  return at < 0 ? c : String.fromCharCode(0xc0 + at);
}).join("");
// More Normal text, for fonts the detector judges: it wants more than a sentence.
const longNormal = `${normal} zafxulSi mTaSi mivdivarT, zamTarSi ki zRvaze visvenebT. ` +
  "Cemi ojaxi didia: deda, mama, ori Zma da bebia. yovel dila skolaSi davdivarT da saRamos wignebs vkiTxulobT.";
const longUnicode = `${unicode} ზაფხულში მთაში მივდივართ, ზამთარში კი ზღვაზე ვისვენებთ. ` +
  "ჩემი ოჯახი დიდია: დედა, მამა, ორი ძმა და ბებია. ყოველ დილა სკოლაში დავდივართ და საღამოს წიგნებს ვკითხულობთ.";
const english =
  "The river ran past the old mill, and the children walked to school along its bank every morning. " +
  "Their teacher showed them how JavaScript and TypeScript run in a browser, how YouTube streams a video, " +
  "and why a PowerPoint file is a zip of XML parts. In the evening they read books by the fire.";

// English in Arial and Verdana, with a link to a path that reads as Normal text.
const plainEnglish = "The river ran past the old mill, and the children walked to school along its bank every morning.";
function englishBody(text) {
  return `<h1>The mill</h1><p id="english">${text}</p>
<p id="more" style="font-family: Verdana">${text}</p><a href="/saqarTvelo">saqarTvelo</a>`;
}
function englishPage(text) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>Mill</title></head><body style="font-family: Arial">${englishBody(text)}</body></html>`;
}

// A page's body with a piece of each kind the extension meets; the same in both character sets.
function body(georgianEntities) {
  const unicodeGeorgian = georgianEntities ? Array.from(unicode, (c) => `&#${c.codePointAt(0)};`).join("") : unicode;
  return `
<style>
  body { font-family: Arial, sans-serif; }
  .nusx { font-family: "LitNusx", serif; }
  .geo { font-family: Geo_Times, serif; }
  .odd { font-family: "Nusxuri Mkhedruli", serif; }
</style>
<h1 id="face"><font face="AcadNusx">${normal}</font></h1>
<p id="class" class="nusx">${normal} <b id="bold">saqarTvelo</b>
  <a id="link" href="/saqarTvelo?q=gamarjoba" title="gamarjoba">TbilisSi</a></p>
<p id="inline" style="font-family: 'Acad Nusx'">${normal}</p>
<p id="capitals" style="font-family: AcadMtavr">saqarTvelo</p>
<p id="dinamic" class="geo">${dinamic}</p>
<p id="unknown" class="odd">${longNormal}</p>
<p id="english">${english}</p>
<p id="georgian" style="font-family: 'DejaVu Sans'">${unicodeGeorgian}</p>
<form class="nusx"><input id="field" value="gamarjoba"><textarea id="area">gamarjoba</textarea></form>
<div id="editable" class="nusx" contenteditable="true">gamarjoba</div>
<script class="nusx">var greeting = "gamarjoba";</script>
<iframe id="frame" src="/frame.html" width="600" height="80"></iframe>`;
}

// An old newspaper's page, as such sites are: a menu and headline in AcadNusx, the article in
// Geo_Times, a caption in English.
const newspaper = `<!doctype html><html><head><meta charset="utf-8"><title>gazeTi</title>
<style>
  body { font-family: Arial, sans-serif; margin: 0; background: #f4f1e8; color: #222; }
  nav { background: #7a1f1f; padding: 8px 24px; font: 15px AcadNusx; }
  nav a { color: #fff; margin-right: 18px; text-decoration: none; }
  h1 { font: bold 30px AcadNusx, serif; margin: 24px; }
  .article { font: 17px/1.5 Geo_Times, serif; margin: 0 24px; max-width: 760px; }
  .caption { font-style: italic; margin: 16px 24px; color: #555; }
</style></head>
<body><nav><a href="/mTavari">mTavari</a><a href="/politika">politika</a><a href="/kultura">kultura</a><a href="/sporti">sporti</a></nav>
<h1>${normal}</h1>
<p class="article">${dinamic} ${dinamic}</p>
<p class="article">${dinamic}</p>
<p class="caption">Archive page, 1998. The text above was set in the fonts of its day.</p></body></html>`;

// Font names as pages write them: the families of the font table whatever their case and word
// joins, and names that only begin like one of them.
const french = "À la gare, Hélène a acheté un café.";
const names = [
  ["Geo Times", dinamic, unicode],
  ["geo-times", dinamic, unicode],
  ["GEO_TIMES", dinamic, unicode],
  ["GeoArial", dinamic, unicode],
  ["Geo_Courier Bold", dinamic, unicode],
  ["AcadNusxBold", "gamarjoba", "გამარჯობა"],
  ["litnusx", "gamarjoba", "გამარჯობა"],
  ["Georgia", french, french], // begins like "Geo", a common font of the web
  ["Geometric", french, french],
  ["AcadNusxx", "gamarjoba", "gamarjoba"],
  ["Acad", "gamarjoba", "gamarjoba"],
];
const namesPage = `<!doctype html><meta charset="utf-8"><body>${names
  .map(([font, text], i) => `<p id="n${i}" style="font-family: '${font}'">${text}</p>`)
  .join("\n")}</body>`;

const pages = {
  "/names.html": { type: "text/html; charset=utf-8", body: Buffer.from(namesPage) },
  "/newspaper.html": { type: "text/html; charset=utf-8", body: Buffer.from(newspaper) },
  "/windows-1252.html": {
    type: "text/html; charset=windows-1252",
    body: Buffer.from(`<!doctype html><html><head><meta charset="windows-1252"><title>gverdi</title></head>
<body>${body(true)}</body></html>`, "latin1"),
  },
  "/utf-8.html": {
    type: "text/html; charset=utf-8",
    body: Buffer.from(`<!doctype html><html><head><meta charset="utf-8"><title>gverdi</title></head>
<body>${body(false)}</body></html>`),
  },
  "/frame.html": {
    type: "text/html; charset=utf-8",
    body: Buffer.from(`<!doctype html><meta charset="utf-8"><p id="framed"><font face="AcadNusx">${normal}</font></p>`),
  },
  "/english.html": { type: "text/html; charset=utf-8", body: Buffer.from(englishPage(plainEnglish)) },
  "/camel-case.html": { type: "text/html; charset=utf-8", body: Buffer.from(englishPage(english)) },
};

let server;
let address;
let browser;

before(async () => {
  server = createServer((request, response) => {
    const page = pages[new URL(request.url, "http://localhost").pathname];
    if (!page) return response.writeHead(404).end();
    response.writeHead(200, { "content-type": page.type }).end(page.body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  address = `http://127.0.0.1:${server.address().port}`;
  browser = await launchChromium({ extension });
});

after(async () => {
  await browser?.close();
  server?.close();
});

// Whether the background script made the converter (loaded its wasm); one that is not running
// (Chromium stops it when idle) has not been asked anything lately.
async function converterLoaded() {
  const target = browser.targets().find((t) => t.type() === "service_worker" && t.url().endsWith("/background.js"));
  if (!target) return false;
  const worker = await target.worker();
  return worker.evaluate(() => globalThis.telvarisConverterMade === true);
}

async function open(path) {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.setViewport({ width: 900, height: 1100 });
  await page.goto(`${address}${path}`, { waitUntil: "load" });
  return { page, errors };
}

// Waits until the element's text is text, and gives it.
async function textOf(frame, selector, text) {
  try {
    await frame.waitForFunction((s, t) => document.querySelector(s)?.textContent === t, { timeout: 5000, polling: 50 }, selector, text);
  } catch {
    // compared below, where the difference shows
  }
  return frame.$eval(selector, (e) => e.textContent);
}

// The extension's id, from its background script.
async function extensionId(of = browser) {
  const worker = await of.waitForTarget((t) => t.type() === "service_worker" && t.url().endsWith("/background.js"));
  return new URL(worker.url()).host;
}

// What the page's content script answers the panel: {site, url, on, counts, settled}, or null
// while it has none; asked from a page of the extension's own, one for each browser.
const askers = new Map(); // browser -> its extension page
async function tallyOf(page) {
  const of = page.browser();
  if (!askers.has(of)) {
    askers.set(of, (async () => {
      const asker = await of.newPage();
      await asker.goto(`chrome-extension://${await extensionId(of)}/popup.html?tab=-1`);
      return asker;
    })());
  }
  const asker = await askers.get(of);
  return asker.evaluate(async (url) => {
    for (const t of await chrome.tabs.query({})) {
      try {
        const answer = await chrome.tabs.sendMessage(t.id, { kind: "tally" }, { frameId: 0 });
        if (answer?.url === url) return answer;
      } catch {
        // a tab with no content script, or not yet
      }
    }
    return null;
  }, page.url());
}

// Waits, 10 s at the most, until the page's content script answers as done says, and gives
// its answer; fails naming what it waited for.
async function tallyWhen(page, done, what) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const answer = await tallyOf(page);
    if (answer && done(answer)) return answer;
    if (Date.now() > deadline) throw new Error(`the extension on ${page.url()} never ${what}: last answer ${JSON.stringify(answer)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Waits until the extension has read the page and has no question to the detector open.
const settled = (page) => tallyWhen(page, (answer) => answer.settled, "settled");

// What the toolbar button's panel says for a page: {converted, label, checked}, opened as a
// page of its own for the page's tab.
async function panel(page) {
  const id = await extensionId(page.browser());
  const popup = await page.browser().newPage();
  await popup.goto(`chrome-extension://${id}/popup.html`);
  const tab = await popup.evaluate(async (url) => {
    for (const t of await chrome.tabs.query({})) {
      try {
        const answer = await chrome.tabs.sendMessage(t.id, { kind: "tally" }, { frameId: 0 });
        if (answer?.url === url) return t.id;
      } catch {
        // a tab with no content script
      }
    }
    return 0;
  }, page.url());
  assert.ok(tab, "the page's tab answers the panel");
  await popup.goto(`chrome-extension://${id}/popup.html?tab=${tab}`);
  await popup.waitForFunction(() => document.getElementById("converted").textContent !== "", { polling: 50 });
  const shown = await popup.evaluate(() => ({
    converted: document.getElementById("converted").textContent,
    label: document.getElementById("switch-label").textContent,
    checked: document.getElementById("on").checked,
  }));
  return { popup, ...shown };
}

describe("pages of ordinary text", () => {
  // Their text as it came, and no element given a Georgian font.
  async function unchanged(path, html) {
    const { page, errors } = await open(path);
    await settled(page);
    const seen = await page.evaluate(() => ({
      html: document.body.innerHTML,
      styled: document.querySelectorAll("[style*='Georgian']").length,
    }));
    assert.equal(seen.html, html);
    assert.equal(seen.styled, 0);
    assert.deepEqual(errors, []);
    await page.close();
  }

  test("an English page stays as it came, and the converter is never loaded", async () => {
    await unchanged("/english.html", englishBody(plainEnglish));
    assert.equal(await converterLoaded(), false, "a page with no old font loads no wasm");
  });

  test("English whose words look like Normal text is judged by the detector, and stays", async () => {
    await unchanged("/camel-case.html", englishBody(english));
    assert.equal(await converterLoaded(), true, "the detector was asked");
  });
});

for (const path of ["/windows-1252.html", "/utf-8.html"]) {
  describe(`a page in ${path.slice(1, -5)}`, () => {
    let page;
    let errors;
    before(async () => ({ page, errors } = await open(path)));
    after(() => page.close());

    // Each old font's text as Unicode, drawn in a Unicode Georgian font.
    const converted = [
      ["<font face>", "#face font", unicode],
      ["a class", "#class b", "საქართველო"],
      ["a link's text", "#link", "თბილისში"],
      ["an inline style", "#inline", unicode],
      ["capitals", "#capitals", "საქართველო".toUpperCase()],
      ["Dinamic text in Geo_Times", "#dinamic", unicode],
      ["a font found by the detector", "#unknown", longUnicode],
    ];
    for (const [name, selector, expected] of converted) {
      test(`converts text in ${name}`, async () => {
        assert.equal(await textOf(page, selector, expected), expected);
        const family = await page.$eval(selector, (e) => getComputedStyle(e).fontFamily);
        assert.match(family, /^"Noto (Sans|Serif) Georgian", Sylfaen/);
      });
    }

    test("leaves attributes, form fields, editable text, scripts and other fonts alone", async () => {
      await textOf(page, "#face font", unicode);
      const kept = await page.evaluate(() => ({
        href: document.getElementById("link").getAttribute("href"),
        title: document.getElementById("link").title,
        field: document.getElementById("field").value,
        area: document.getElementById("area").value,
        editable: document.getElementById("editable").textContent,
        script: document.querySelector("script.nusx").textContent,
        english: document.getElementById("english").textContent,
        georgian: document.getElementById("georgian").textContent,
        title: document.title,
      }));
      assert.deepEqual(kept, {
        href: "/saqarTvelo?q=gamarjoba",
        title: "gverdi",
        field: "gamarjoba",
        area: "gamarjoba",
        editable: "gamarjoba",
        script: 'var greeting = "gamarjoba";',
        english,
        georgian: unicode,
      });
      assert.equal(await page.$eval("#link", (e) => e.title), "gamarjoba");
      assert.deepEqual(errors, []);
    });

    test("converts a same-origin frame", async () => {
      const frame = page.frames().find((f) => f.url().endsWith("/frame.html"));
      assert.equal(await textOf(frame, "#framed font", unicode), unicode);
    });

    test("converts text added after the page loaded, and nothing else", async () => {
      await page.evaluate((text) => {
        const p = document.createElement("p");
        p.id = "added";
        p.className = "nusx";
        p.textContent = text;
        document.body.append(p);
        // into an element already converted, and into one in an ordinary font
        document.getElementById("inline").append(document.createTextNode(" saqarTvelo"));
        document.getElementById("english").append(document.createTextNode(" gamarjoba"));
      }, normal);
      assert.equal(await textOf(page, "#added", unicode), unicode);
      assert.equal(await textOf(page, "#inline", `${unicode} საქართველო`), `${unicode} საქართველო`);
      assert.equal(await page.$eval("#english", (e) => e.textContent), `${english} gamarjoba`);
    });
  });
}

test("knows the font table's families however a page writes their names, and no others", async () => {
  const { page } = await open("/names.html");
  await textOf(page, "#n0", unicode);
  await settled(page);
  const seen = await page.$$eval("p", (ps) => ps.map((p) => p.textContent));
  assert.deepEqual(
    seen.map((text, i) => [names[i][0], text]),
    names.map(([font, , expected]) => [font, expected])
  );
  await page.close();
});

describe("the toolbar button", () => {
  test("tells what was converted and turns the extension off and on for the site", async () => {
    const { page } = await open("/utf-8.html");
    await textOf(page, "#unknown", longUnicode);
    const frame = page.frames().find((f) => f.url().endsWith("/frame.html"));
    await textOf(frame, "#framed font", unicode);
    // The frame's count comes to the top frame through the background script.
    await tallyWhen(page, (answer) => answer.counts.some(([font, words]) => font === "AcadNusx" && words === 20), "counted the frame's words");
    const shown = await panel(page);
    // "34 words in Nusxuri Mkhedruli, 20 in AcadNusx, ...", most words first; AcadNusx has the
    // words of the page's <font face> and its frame's.
    const listed = shown.converted.split(", ").map((item) => /^(\d+) (?:words? )?in (.+)$/.exec(item));
    assert.ok(/^\d+ words in /.test(shown.converted) && listed.every(Boolean), shown.converted);
    const words = Object.fromEntries(listed.map(([, count, font]) => [font, Number(count)]));
    assert.deepEqual(words, {
      "Nusxuri Mkhedruli": 34, AcadNusx: 20, LitNusx: 12, "Acad Nusx": 10, Geo_Times: 10, AcadMtavr: 1,
    });
    const counts = listed.map(([, count]) => Number(count));
    assert.deepEqual(counts, [...counts].sort((a, b) => b - a));
    assert.equal(shown.label, "Convert old Georgian fonts on 127.0.0.1");
    assert.equal(shown.checked, true);

    await shown.popup.$eval("#on", (box) => box.click());
    assert.equal(await textOf(page, "#face font", normal), normal);
    assert.equal(await textOf(page, "#dinamic", dinamic), dinamic);
    assert.equal(await page.$eval("#inline", (e) => e.style.fontFamily), "\"Acad Nusx\"");
    assert.equal(await textOf(frame, "#framed font", normal), normal);
    // Kept for the site: the page loaded again stays as it came.
    await page.reload({ waitUntil: "load" });
    assert.equal((await settled(page)).on, false);
    assert.equal(await page.$eval("#face font", (e) => e.textContent), normal);
    const off = await panel(page);
    assert.equal(off.checked, false);
    assert.match(off.converted, /^Turned off on this site/);

    await off.popup.$eval("#on", (box) => box.click());
    assert.equal(await textOf(page, "#face font", unicode), unicode);
    await shown.popup.close();
    await off.popup.close();
    await page.close();
  });

  test("a converted page, as a reader sees it", async () => {
    const { page } = await open("/newspaper.html");
    await textOf(page, "h1", unicode);
    assert.equal(await page.$eval("nav a", (a) => `${a.getAttribute("href")} ${a.textContent}`), "/mTavari მთავარი");
    const shots = join(webBuild, "extension-shots");
    mkdirSync(shots, { recursive: true });
    await page.setViewport({ width: 820, height: 420 });
    await page.screenshot({ path: join(shots, "page.png") });
    const shown = await panel(page);
    await shown.popup.setViewport({ width: 340, height: 160 });
    await shown.popup.screenshot({ path: join(shots, "panel.png") });
    await shown.popup.close();
    await page.close();
  });
});

describe("in Georgian", () => {
  let georgian;
  before(async () => (georgian = await launchChromium({ extension, language: "ka" })));
  after(() => georgian?.close());

  test("the panel speaks the browser's language", async () => {
    const page = await georgian.newPage();
    await page.goto(`${address}/windows-1252.html`);
    await textOf(page, "#unknown", longUnicode);
    const shown = await panel(page);
    assert.match(shown.converted, /^Nusxuri Mkhedruli-ში 34 სიტყვა, AcadNusx-ში 20, /);
    assert.equal(shown.label, "ძველი ქართული შრიფტების გარდაქმნა საიტზე 127.0.0.1");
    await shown.popup.setViewport({ width: 340, height: 180 });
    mkdirSync(join(webBuild, "extension-shots"), { recursive: true });
    await shown.popup.screenshot({ path: join(webBuild, "extension-shots", "panel-ka.png") });
  });
});

// The unpacked extension asks for nothing it does not use.
test("the manifest asks for storage alone and lets the extension's pages fetch nothing else", () => {
  const manifest = JSON.parse(readFileSync(join(extension, "manifest.json"), "utf8"));
  assert.deepEqual(manifest.permissions, ["storage"]);
  assert.equal(manifest.host_permissions, undefined);
  assert.match(manifest.content_security_policy.extension_pages, /connect-src 'self'/);
  assert.match(manifest.content_security_policy.extension_pages, /default-src 'none'/);
});

// The stores take the zip with the manifest at its root and every file of the folder in it.
test("the zip holds the unpacked extension's files, the manifest at its root", () => {
  const listing = execFileSync("python3", ["-m", "zipfile", "-l", join(webBuild, "telvaris-extension.zip")]).toString();
  const zipped = listing.split("\n").slice(1).map((line) => line.split(/\s+\d{4}-\d\d-\d\d /)[0].trim()).filter(Boolean);
  const files = readdirSync(extension, { recursive: true })
    .filter((f) => !statSync(join(extension, f)).isDirectory())
    .sort();
  assert.deepEqual(zipped.filter((f) => !f.endsWith("/")).sort(), files);
  assert.ok(zipped.includes("manifest.json"));
});
