// What the browser extension costs a page, in Debian's headless Chromium (after ./dev web):
//   node bench/extension-speed.mjs [KiB] [ROUNDS]     (1024 KiB pages, 5 rounds by default)
// A table of 20,000 cells of Normal text in AcadNusx, and three pages of KiB of text in
// paragraphs, served on loopback: ordinary English in Arial,
// Normal text in AcadNusx (a font known by name) and the same in a font the detector must
// judge, each loaded ROUNDS times with the extension; the figures are medians. "page loaded"
// is when the page's load event ended, from the start of the navigation (the browser's own
// work, for scale); "script" the main thread's time in the extension's code; "converted
// after" when the last text was converted, from the start of the navigation; "wasm made"
// whether the background script made the converter (loaded its WebAssembly) for the page;
// "longest task" the longest of the main thread's tasks over 50 ms from the one in which the
// first text was converted on (the browser's layouts that follow the changes among them); "top
// left after paint" when the text at the window's top left became Georgian, from the first paint.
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
// A table of 20,000 cells (2,000 rows of 10), a few words of Normal text in AcadNusx each.
function cells() {
  let seed = 777;
  const next = () => (seed = (seed * 1103515245 + 12345) >>> 0) % normalWords.length;
  const rows = [];
  for (let r = 0; r < 2000; ++r) {
    rows.push(`<tr>${Array.from({ length: 10 }, () => `<td>${normalWords[next()]} ${normalWords[next()]}</td>`).join("")}</tr>`);
  }
  return `<table>${rows.join("\n")}</table>`;
}
const pages = {
  "/cells.html": page("AcadNusx, serif", cells()),
  "/ordinary.html": page("Arial, sans-serif", running(englishWords, kib << 10)),
  "/acadnusx.html": page("AcadNusx, serif", running(normalWords, kib << 10)),
  "/unknown.html": page("Kolkheti, serif", running(normalWords, kib << 10)), // no family's name or mark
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
    window.firstChange = 0;
    window.visibleChange = 0;
    window.longTasks = [];
    // Text that became Georgian (the parser's own additions to a text node are changes too),
    // and when the first text in the top left of the window did.
    new MutationObserver((records) => {
      const georgian = records.filter((r) => /[\u10D0-\u10FF]/.test(r.target.data));
      if (georgian.length === 0) return;
      window.lastChange = performance.now();
      window.firstChange ||= window.lastChange;
      if (!window.visibleChange && /[\u10D0-\u10FF]/.test(document.elementFromPoint(40, 40)?.textContent ?? "")) {
        window.visibleChange = window.lastChange;
      }
    }).observe(document, {
      subtree: true,
      characterData: true,
    });
    // The main thread's tasks of over 50 ms.
    new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((e) => [e.startTime, e.duration]))).observe({
      type: "longtask",
      buffered: true,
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
  const found = await tab.evaluate(() => ({
    loaded: performance.getEntriesByType("navigation")[0].loadEventEnd,
    painted: performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? 0,
    // The longest task from the one that converted the first text on: the extension's.
    longest: Math.max(0, ...window.longTasks.filter(([start, length]) => start + length >= window.firstChange).map(([, length]) => length)),
    visible: window.visibleChange,
  }));
  await tab.close();
  return { ...found, script: extensionTime(profile), converted: seen };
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
  console.log("page            page loaded  extension's script  converted after  longest task  top left after paint  wasm made");
  for (const path of Object.keys(pages)) {
    const runs = [];
    for (let i = 0; i < rounds; ++i) runs.push(await load(browser, path));
    const loaded = median(runs.map((r) => r.loaded));
    const script = median(runs.map((r) => r.script));
    const converted = median(runs.map((r) => r.converted));
    const made = (await converterMade(browser)) ? "yes" : "no";
    const after = converted > 0 ? ms(converted) : "-";
    const longest = converted > 0 ? ms(median(runs.map((r) => r.longest))) : "-";
    const visible = converted > 0 ? ms(median(runs.map((r) => r.visible - r.painted))) : "-";
    console.log(`${path.slice(1, -5).padEnd(16)}${ms(loaded).padStart(11)}${ms(script).padStart(20)}${after.padStart(17)}` +
      `${longest.padStart(14)}${visible.padStart(22)}  ${made}`);
  }
} finally {
  await browser.close();
  server.close();
}
