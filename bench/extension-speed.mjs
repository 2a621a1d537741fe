// What the browser extension costs a page, in Debian's headless Chromium (after ./dev web):
//   node bench/extension-speed.mjs [KiB] [ROUNDS]     (1024 KiB pages, 5 rounds by default)
// Three pages of KiB of text in paragraphs, served on loopback: ordinary English in Arial,
// Normal text in AcadNusx (a font known by name) and the same in a font the detector must
// judge, each loaded ROUNDS times with the extension; the figures are medians. "page loaded"
// is when the page's load event ended, from the start of the navigation (the browser's own
// work, for scale); "script" the main thread's time in the extension's code; "converted
// after" when the last text was converted, from the start of the navigation; "wasm made"
// whether the background script made the converter (loaded its WebAssembly) for the page.
import { createServer } from "node:http";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { launchChromium } from "../tests/web/browser.mjs";

const root = resolve(fileURLToPath(import.meta.url), "../..");
const extension = join(root, "build-web", "extension");
const kib = Number(process.argv[2] || 1024);
const rounds = Number(process.argv[3] || 5);

// Words to make running text of, with a fixed generator so every run reads the same pages.
const englishWords = ("the river ran past old mill and children walked to school along its bank every morning " +
  "their teacher showed them how a browser reads pages of text in many fonts while evening fell over town").split(" ");
const normalWords = ("gamarjoba rogor xar kargad gmadlob Cven vcxovrobT TbilisSi saqarTvelos dedaqalaqSi " +
  "zafxulSi mTaSi mivdivarT zamTarSi ki zRvaze visvenebT Cemi ojaxi didia deda mama ori Zma da bebia").split(" ");
function running(words, bytes) {
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) >>> 0) % words.length;
  const paragraphs = [];
  let size = 0;
  while (size < bytes) {
    const paragraph = Array.from({ length: 60 }, () => words[next()]).join(" ");
    paragraphs.push(`<p>${paragraph}.</p>`);
    size += paragraph.length + 8;
  }
  return paragraphs.join("\n");
}

function page(style, body) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>bench</title>
<style>body { font-family: ${style}; }</style></head><body>${body}</body></html>`;
}
const pages = {
  "/ordinary.html": page("Arial, sans-serif", running(englishWords, kib << 10)),
  "/acadnusx.html": page("AcadNusx, serif", running(normalWords, kib << 10)),
  "/unknown.html": page("'Nusxuri Mkhedruli', serif", running(normalWords, kib << 10)),
};
const blank = { "/blank": "" };

const server = createServer((request, response) => {
  const path = new URL(request.url, "http://localhost").pathname;
  const body = pages[path] ?? blank[path];
  if (body === undefined) return response.writeHead(404).end();
  response.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end(body);
});
await new Promise((done) => server.listen(0, "127.0.0.1", done));
const address = `http://127.0.0.1:${server.address().port}`;

// Loads a page and waits until its text has not changed for a while: {loaded, script,
// converted}, loaded the time from the start of the navigation to the end of the load event.
// The page's main thread is sampled meanwhile; script is the time of the samples with the
// extension's code on their stack (with what it calls: the computed styles it reads, the text
// it writes), converted the time from the start of the navigation to the last text changed.
async function load(browser, path) {
  const tab = await browser.newPage();
  await tab.goto(`${address}/blank`); // the site's process, which the profiler then stays in
  await tab.evaluateOnNewDocument(() => {
    window.lastChange = 0;
    // Text that became Georgian (the parser's own additions to a text node are changes too).
    new MutationObserver((records) => {
      if (records.some((r) => /[\u10D0-\u10FF]/.test(r.target.data))) window.lastChange = performance.now();
    }).observe(document, {
      subtree: true,
      characterData: true,
    });
  });
  const session = await tab.createCDPSession();
  await session.send("Profiler.enable");
  await session.send("Profiler.setSamplingInterval", { interval: 200 });
  await session.send("Profiler.start");
  await tab.goto(`${address}${path}`, { waitUntil: "load" });
  let seen = -1;
  for (;;) {
    await new Promise((done) => setTimeout(done, 700));
    const last = await tab.evaluate(() => window.lastChange);
    if (last === seen) break;
    seen = last;
  }
  const { profile } = await session.send("Profiler.stop");
  const loaded = await tab.evaluate(() => performance.getEntriesByType("navigation")[0].loadEventEnd);
  await tab.close();
  return { loaded, script: extensionTime(profile), converted: seen };
}

// Milliseconds of a CPU profile's samples with the extension's code on their stack.
function extensionTime(profile) {
  const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
  const parents = new Map();
  for (const node of profile.nodes) for (const child of node.children ?? []) parents.set(child, node.id);
  const ours = new Map(); // node id -> whether its stack holds the extension's code
  const isOurs = (id) => {
    if (!ours.has(id)) {
      const here = nodes.get(id).callFrame.url.startsWith("chrome-extension://");
      ours.set(id, here || (parents.has(id) && isOurs(parents.get(id))));
    }
    return ours.get(id);
  };
  let micros = 0;
  profile.samples.forEach((id, i) => {
    if (isOurs(id)) micros += profile.timeDeltas[i + 1] ?? 0;
  });
  return micros / 1000;
}

// Whether the background script has made the converter; a background script that is not
// running (Chromium stops it after a while idle) has not since the last page asked.
async function converterMade(browser) {
  const target = browser.targets().find((t) => t.type() === "service_worker" && t.url().endsWith("/background.js"));
  if (!target) return false;
  const worker = await target.worker();
  return worker.evaluate(() => globalThis.telvarisConverterMade === true);
}

const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
const ms = (value) => `${value.toFixed(0)} ms`.padStart(10);
const browser = await launchChromium({ extension });
try {
  console.log(`${kib} KiB pages, median of ${rounds} loads`);
  console.log("page            page loaded  extension's script  converted after  wasm made");
  for (const path of Object.keys(pages)) {
    const runs = [];
    for (let i = 0; i < rounds; ++i) runs.push(await load(browser, path));
    const loaded = median(runs.map((r) => r.loaded));
    const script = median(runs.map((r) => r.script));
    const converted = median(runs.map((r) => r.converted));
    const made = (await converterMade(browser)) ? "yes" : "no";
    const after = converted > 0 ? ms(converted) : "-";
    console.log(`${path.slice(1, -5).padEnd(16)}${ms(loaded).padStart(11)}${ms(script).padStart(20)}${after.padStart(17)}  ${made}`);
  }
} finally {
  await browser.close();
  server.close();
}
