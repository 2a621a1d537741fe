// The browser extension on pages made as Georgian sites of 1998-2012 were, served by the test's
// own server as they were served: with no character set, with style sheets the server holds
// back, with fonts no table knows, with menus too short to judge and text their scripts replace.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { launchChromium, settled } from "./browser.mjs";
import { convertNatively, webBuild } from "./support.mjs";

const extension = join(webBuild, "extension");

const unicode = "გამარჯობა, როგორ ხარ? კარგად, გმადლობ. ჩვენ ვცხოვრობთ თბილისში, საქართველოს დედაქალაქში.";
const longUnicode = `${unicode} ზაფხულში მთაში მივდივართ, ზამთარში კი ზღვაზე ვისვენებთ. ` +
  "ჩემი ოჯახი დიდია: დედა, მამა, ორი ძმა და ბებია. ყოველ დილა სკოლაში დავდივართ და საღამოს წიგნებს ვკითხულობთ.";
const normal = "gamarjoba, rogor xar? kargad, gmadlob. Cven vcxovrobT TbilisSi, saqarTvelos dedaqalaqSi.";
const longNormal = `${normal} zafxulSi mTaSi mivdivarT, zamTarSi ki zRvaze visvenebT. ` +
  "Cemi ojaxi didia: deda, mama, ori Zma da bebia. yovel dila skolaSi davdivarT da saRamos wignebs vkiTxulobT.";
// Text in an 8-bit form as the native converter writes it: bytes, one a character.
const inForm = (text, form) =>
  Buffer.from(convertNatively(Buffer.from(text), "u.txt", ["-f", "unicode", "-t", form]).output).toString("latin1");
const english = "Archive of the newspaper, 1998-2004. Write to info@gazeti.ge with questions about the archive.";

// Pages by path: {type, body (a string of bytes, one a character), hold (ms the server waits)}.
const pages = {};
const page = (path, type, html, hold = 0) => (pages[path] = { type, body: html, hold });

// Dinamic text in Geo_Times and in a font no table knows, served in ways that leave Chromium to
// choose the character set, which it does from the bytes (KOI8-R or Windows-1251), or named.
function dinamicPage(meta) {
  return `<html><head>${meta}<title>gazeTi</title></head><body>
<p id="known" style="font-family: Geo_Times">${inForm(unicode, "dinamic")}</p>
<p id="unknown" style="font-family: Tbilisi">${inForm(longUnicode, "dinamic")}</p>
<p id="english" style="font-family: Arial">${english}</p>
<p id="russian" style="font-family: 'PT Sans'">${russianIn(meta)}</p></body></html>`;
}
// Russian in the page's own Cyrillic set, where it has one: the page's text, not a font's bytes.
const russian = "Архив газеты за 1998-2004 годы. Пишите нам, если у вас есть вопросы о старых номерах и фотографиях.";
const windows1251 = new TextDecoder("windows-1251").decode(Uint8Array.from({ length: 256 }, (_, b) => b));
function russianIn(meta) {
  return /windows-1251/.test(meta) ? Array.from(russian, (c) => String.fromCharCode(windows1251.indexOf(c))).join("") : "";
}
const charsets = [
  ["no character set, in the header or the page", "text/html", "", null],
  ["an unknown label", "text/html; charset=georgian-ps", "", null],
  ["KOI8-R named", "text/html; charset=koi8-r", "", "KOI8-R"],
  ["Windows-1251 named in the page", "text/html", '<meta charset="windows-1251">', "windows-1251"],
];
charsets.forEach(([, type, meta], i) => page(`/charset-${i}.html`, type, dinamicPage(meta)));

// Academy text in a font no table knows.
page("/academy.html", "text/html; charset=windows-1252", `<!doctype html><meta charset="windows-1252">
<p id="academy" style="font-family: Mziuri">${inForm(longUnicode, "academy")}</p>`);

// Style sheets that come late: the server holds one back; a page's script writes one.
const sheet = ".nusx { font-family: AcadNusx; } .en { font-family: Verdana; }";
const latePage = (head) => `<!doctype html><html><head><meta charset="utf-8">${head}</head>
<body style="font-family: 'Times New Roman'"><h1 id="nusx" class="nusx">${longNormal}</h1>
<p id="en" class="en">${english}</p></body></html>`;
for (const hold of [200, 700]) {
  page(`/late-${hold}.css`, "text/css", sheet, hold);
  page(`/held-${hold}.html`, "text/html; charset=utf-8", latePage(`<link rel="stylesheet" href="/late-${hold}.css">`));
}
page("/screen.css", "text/css", sheet);
page("/switched-sheet.html", "text/html; charset=utf-8", latePage(`<link id="sheet" rel="stylesheet" href="/screen.css" media="print">
<script>addEventListener("load", () => setTimeout(() => (document.getElementById("sheet").media = "all"), 400));</script>`));
page("/written-sheet.html", "text/html; charset=utf-8", latePage(`<style id="sheet"></style>
<script>addEventListener("load", () => setTimeout(() => (document.getElementById("sheet").textContent = ${JSON.stringify(sheet)}), 400));</script>`));

// A menu, too short to judge, in a font with a Nusx font's mark, and in one that the same
// site's article taught.
const menu = "mTavari | ambebi | politika | ekonomika | sporti";
const menuUnicode = "მთავარი | ამბები | პოლიტიკა | ეკონომიკა | სპორტი";
page("/marked-menu.html", "text/html; charset=utf-8", `<!doctype html><meta charset="utf-8">
<nav id="menu" style="font-family: 'Kolkheti Nusx'">${menu}</nav><p id="en">${english}</p>`);
page("/article.html", "text/html; charset=utf-8", `<!doctype html><meta charset="utf-8">
<nav style="font-family: Kolkheti">${menu}</nav><p id="article" style="font-family: Kolkheti">${longNormal}</p>`);
const longEnglish = `${english} The newspaper was printed in Tbilisi from 1998 until 2004; its archive holds every issue, ` +
  "with the photographs of each, and the letters its readers wrote. Ask at the desk for the volumes you want to read.";
page("/english-in-taught.html", "text/html; charset=utf-8", `<!doctype html><meta charset="utf-8">
<p id="en" style="font-family: Kolkheti">${longEnglish}</p>`);
page("/taught-menu.html", "text/html; charset=utf-8", `<!doctype html><meta charset="utf-8">
<nav id="menu" style="font-family: Kolkheti">${menu}</nav><p id="en">${english}</p>`);

// A ticker whose script replaces its text, forty times, then says it is done.
page("/ticker.html", "text/html; charset=utf-8", `<!doctype html><meta charset="utf-8">
<h1 style="font-family: AcadNusx">saqarTvelos ambebi</h1>
<p><span id="ticker" style="font-family: AcadNusx">mTavari ambebi</span></p>
<script>
  const words = ["politika", "ekonomika", "sporti", "kultura"];
  let n = 0;
  const timer = setInterval(() => {
    document.getElementById("ticker").textContent = words[n % 4] + " " + words[(n + 1) % 4] + " dRes";
    if (++n === 40) {
      clearInterval(timer);
      document.body.dataset.done = "";
    }
  }, 20);
</script>`);

// Headlines in a capitals font, which become Mtavruli, in a sans and a serif page.
page("/headlines.html", "text/html; charset=utf-8", `<!doctype html><meta charset="utf-8">
<h1 id="sans" style="font-family: AcadMtavr, sans-serif">saqarTvelos ambebi</h1>
<h2 id="serif" style="font-family: AcadMtavr, serif; font-weight: normal">saqarTvelos ambebi</h2>`);

let server;
let address;
let browser;

before(async () => {
  server = createServer((request, response) => {
    const served = pages[new URL(request.url, "http://localhost").pathname];
    if (!served) return response.writeHead(404).end();
    setTimeout(() => response.writeHead(200, { "content-type": served.type }).end(Buffer.from(served.body, "latin1")), served.hold);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  address = `http://127.0.0.1:${server.address().port}`;
  browser = await launchChromium({ extension });
});

after(async () => {
  await browser?.close();
  server?.close();
});

async function open(path) {
  const tab = await browser.newPage();
  const errors = [];
  tab.on("pageerror", (error) => errors.push(error.message));
  await tab.goto(`${address}${path}`, { waitUntil: "load" });
  return { page: tab, errors };
}

// The elements' texts once the extension settled.
async function textsOf(page, ids) {
  await settled(page);
  return page.evaluate((ids) => Object.fromEntries(ids.map((id) => [id, document.getElementById(id).textContent])), ids);
}

describe("a page in a character set Chromium chose", () => {
  for (const [name, , , named] of charsets) {
    test(`Dinamic text reads as Unicode with ${name}`, async () => {
      const { page: tab, errors } = await open(`/charset-${charsets.findIndex((c) => c[0] === name)}.html`);
      const chosen = await tab.evaluate(() => document.characterSet);
      // Left to choose, Chromium takes the bytes for Cyrillic: what the page is about.
      if (named) assert.equal(chosen, named);
      else assert.match(chosen, /^(KOI8-R|windows-1251|ISO-8859-5|IBM866|KOI8-U)$/);
      const texts = await textsOf(tab, ["known", "unknown", "english", "russian"]);
      assert.deepEqual(texts, { known: unicode, unknown: longUnicode, english, russian: named === "windows-1251" ? russian : "" });
      assert.deepEqual(errors, []);
      await tab.close();
    });
  }
});

test("Academy text in a font no table knows is judged Academy and converted", async () => {
  const { page: tab } = await open("/academy.html");
  assert.deepEqual(await textsOf(tab, ["academy"]), { academy: longUnicode });
  await tab.close();
});

describe("a style sheet that comes after the page", () => {
  const late = [
    ["held back by the server for 200 ms", "/held-200.html"],
    ["held back by the server for 700 ms", "/held-700.html"],
    ["written by the page's script", "/written-sheet.html"],
    ["loaded for print, then switched to the screen", "/switched-sheet.html"],
  ];
  for (const [name, path] of late) {
    test(`${name}: its fonts are read, and what they show was wrong is undone`, async () => {
      const { page: tab } = await open(path);
      // The sheet is in: the Normal heading in AcadNusx converted, the English in Verdana as
      // the site wrote it (the page's default font, which held both, was judged Normal).
      await tab.waitForFunction(() => getComputedStyle(document.getElementById("en")).fontFamily.includes("Verdana"), {
        timeout: 10000,
        polling: 50,
      });
      assert.deepEqual(await textsOf(tab, ["nusx", "en"]), { nusx: longUnicode, en: english });
      const families = await tab.evaluate(() => ["nusx", "en"].map((id) => getComputedStyle(document.getElementById(id)).fontFamily));
      assert.match(families[0], /^"Telvaris Georgian (Sans|Serif)"/);
      assert.equal(families[1], "Verdana");
      await tab.close();
    });
  }
});

describe("short text in a font no table knows", () => {
  test("a menu in a font with a legacy family's mark is converted", async () => {
    const { page: tab } = await open("/marked-menu.html");
    assert.deepEqual(await textsOf(tab, ["menu", "en"]), { menu: menuUnicode, en: english });
    await tab.close();
  });

  test("a menu in a font the site's article taught is converted on the site's other pages, until one shows otherwise", async () => {
    const { page: article } = await open("/article.html");
    const texts = await textsOf(article, ["article"]);
    assert.equal(texts.article, longUnicode);
    assert.equal(await article.$eval("nav", (e) => e.textContent), menuUnicode, "judged by all the font's text on the page");
    await article.close();
    const { page: tab } = await open("/taught-menu.html");
    assert.deepEqual(await textsOf(tab, ["menu", "en"]), { menu: menuUnicode, en: english });
    await tab.close();
    // A page whose own text in the font is plainly English: its judgement wins, and is kept.
    const { page: other } = await open("/english-in-taught.html");
    assert.deepEqual(await textsOf(other, ["en"]), { en: longEnglish });
    await other.close();
    const { page: again } = await open("/taught-menu.html");
    assert.deepEqual(await textsOf(again, ["menu"]), { menu }, "the site forgot what the English page disproved");
    await again.close();
  });
});

test("the words counted are those on the page, where a ticker replaced its text", async () => {
  const { page: tab } = await open("/ticker.html");
  await tab.waitForSelector("body[data-done]", { timeout: 10000 });
  const answer = await settled(tab);
  const shown = await tab.$eval("#ticker", (e) => e.textContent);
  assert.match(shown, /^[ა-ჰ]+ [ა-ჰ]+ დღეს$/);
  assert.deepEqual(answer.counts, [["AcadNusx", 5]]);
  await tab.close();
});

test("Mtavruli is drawn in the extension's own font, put first for converted text", async () => {
  const { page: tab } = await open("/headlines.html");
  const expected = "საქართველოს ამბები".toUpperCase();
  assert.deepEqual(await textsOf(tab, ["sans", "serif"]), { sans: expected, serif: expected });
  // The fonts the browser drew each headline's letters in, {font: glyphs}, the extension's
  // marked; asked again as frames are drawn until its font has loaded, 10 s at most.
  await tab.bringToFront(); // a tab behind the extension's page is not drawn
  const session = await tab.createCDPSession();
  await session.send("DOM.enable");
  await session.send("CSS.enable");
  const drawn = async () => {
    await tab.evaluate(() => (window.framesDrawn = 0));
    await tab.waitForFunction(() => ++window.framesDrawn > 2, { timeout: 10000, polling: "raf" });
    const { root } = await session.send("DOM.getDocument");
    const seen = {};
    for (const id of ["sans", "serif"]) {
      const { nodeId } = await session.send("DOM.querySelector", { nodeId: root.nodeId, selector: `#${id}` });
      const { fonts } = await session.send("CSS.getPlatformFontsForNode", { nodeId });
      seen[id] = Object.fromEntries(fonts.map((f) => [`${f.postScriptName}${f.isCustomFont ? " (the extension's)" : ""}`, f.glyphCount]));
    }
    return seen;
  };
  const wanted = {
    sans: { "NotoSansGeorgian-Bold (the extension's)": 17 },
    serif: { "NotoSerifGeorgian-Regular (the extension's)": 17 },
  };
  const ours = (seen) => Object.fromEntries(Object.entries(seen).map(([id, fonts]) =>
    [id, Object.fromEntries(Object.entries(fonts).filter(([name]) => name.endsWith("(the extension's)")))]));
  const deadline = Date.now() + 10000;
  let seen = await drawn();
  while (JSON.stringify(ours(seen)) !== JSON.stringify(wanted) && Date.now() < deadline) seen = await drawn();
  // The 17 letters in the extension's font; the space, which it lacks, in another.
  assert.deepEqual(ours(seen), wanted, JSON.stringify(seen));
  await tab.close();
});
