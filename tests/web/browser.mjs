// The page in Debian's Chromium, for the page's tests and its screenshots: the site served on
// loopback, the browser started as this machine needs it, a page opened ready to convert.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { gzipSync } from "node:zlib";

import puppeteer from "puppeteer-core";

import { webBuild } from "./support.mjs";

export const site = join(webBuild, "site");

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".webmanifest": "application/manifest+json",
};

// Serves the built site on a free loopback port, gzipped where the browser takes it, as sites
// are served: {address, served, close}, served the paths asked for, in order. held: a promise
// by file name, that file answered only once it is settled; root: a site's folder other than
// the build's.
export async function serveSite({ held = {}, root = site } = {}) {
  const served = [];
  const server = createServer(async (request, response) => {
    const path = new URL(request.url, "http://localhost").pathname;
    served.push(path);
    const file = join(root, path === "/" ? "index.html" : path.slice(1));
    if (!file.startsWith(root) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    await held[path.slice(1)];
    const headers = { "content-type": types[extname(file)] || "application/octet-stream" };
    if (/\bgzip\b/.test(request.headers["accept-encoding"] || "")) {
      response.writeHead(200, { ...headers, "content-encoding": "gzip" });
      response.end(gzipSync(readFileSync(file)));
    } else {
      response.writeHead(200, headers);
      response.end(readFileSync(file));
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { address: `http://127.0.0.1:${server.address().port}/`, served, close: () => server.close() };
}

// Debian's Chromium, headless; without the background networking flags it tries this closed
// network at every start. extension: the folder of an unpacked extension to load; language:
// the browser's own (its menus', and an extension's messages').
export function launchChromium({ extension, language } = {}) {
  return puppeteer.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    ...(extension && { enableExtensions: [extension], pipe: true }),
    ...(language && { env: { ...process.env, LANGUAGE: language } }),
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      `--lang=${language || "en-US"}`,
    ],
  });
}

// A new page of its own (no storage shared) at width x height, the converter ready; language
// as the browser asks for it. Collects the page's errors. Its downloads land in a folder of its
// own, set once with the context (see download).
export async function openPage(browser, { url, width = 1280, height = 900, scale = 1, language = "en-US" }) {
  const downloads = mkdtempSync(join(tmpdir(), "telvaris-downloads-"));
  const context = await browser.createBrowserContext({ downloadBehavior: { policy: "allow", downloadPath: downloads } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("console", (message) => message.type() === "error" && errors.push(message.text()));
  await page.setViewport({ width, height, deviceScaleFactor: scale });
  await page.setExtraHTTPHeaders({ "Accept-Language": language });
  await page.evaluateOnNewDocument((l) => {
    Object.defineProperty(navigator, "languages", { get: () => [l] });
  }, language);
  await page.goto(url, { waitUntil: "load" });
  await page.waitForSelector("body[data-ready]");
  const close = async () => {
    await context.close();
    for (const folder of [downloads, `${downloads}-taken`]) rmSync(folder, { recursive: true, force: true });
  };
  return { page, context, errors, downloads, received: 0, close };
}

// Chromium drops, without a word, a frame's download beyond ten in a second (its throttle of
// download requests from a frame): a page's eleventh quick download never starts.
const downloadsPerSecond = 10;

// Clicks what selector names on an opened page and waits, timeout ms at the most, for the one
// file it downloads; returns the file's path, in a folder of its own so that its name is the
// one the browser gave it. Only the file system is watched: the browser renames a download to
// its name once it is whole (until then it is a .crdownload). Clicks are spaced so that no
// more than Chromium's ten downloads fall in any second.
export async function download(opened, selector, { timeout = 30000 } = {}) {
  const { page, downloads } = opened;
  const partial = (name) => name.endsWith(".crdownload");
  if (readdirSync(downloads).some((name) => !partial(name))) throw new Error(`${downloads} holds a download not taken`);
  opened.clicks ??= [];
  const tenthLast = opened.clicks.at(-downloadsPerSecond);
  if (tenthLast !== undefined) {
    const free = tenthLast + 1100 - Date.now(); // a second, and some room for the clocks
    if (free > 0) await new Promise((resolve) => setTimeout(resolve, free));
  }
  opened.clicks.push(Date.now());
  await page.click(selector);
  const deadline = Date.now() + timeout;
  for (;;) {
    const there = readdirSync(downloads);
    const whole = there.filter((name) => !partial(name));
    if (whole.length > 0 && !there.some(partial)) {
      const folder = join(`${downloads}-taken`, String(++opened.received));
      mkdirSync(folder, { recursive: true });
      renameSync(join(downloads, whole[0]), join(folder, whole[0]));
      return join(folder, whole[0]);
    }
    if (Date.now() > deadline) {
      throw new Error(
        `no download landed within ${timeout} ms of a click on ${selector} (the folder holds: ${there.join(", ") || "nothing"})`
      );
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Puts text in the input box as a paste does, in one input event.
export async function paste(page, text) {
  await page.$eval(
    "#input",
    (box, value) => {
      box.value = value;
      box.dispatchEvent(new Event("input", { bubbles: true }));
    },
    text
  );
}

// Adds the documents panel's script to the page as the page does when a document arrives, and a
// container for the panel to the element matching parent.
export function addDocumentsPanel(page, parent = "body") {
  return page.evaluate(
    (parent) =>
      new Promise((resolve, reject) => {
        const script = Object.assign(document.createElement("script"), { src: "documents-ui.js" });
        script.onload = resolve;
        script.onerror = reject;
        document.head.append(script);
        document.querySelector(parent).append(Object.assign(document.createElement("div"), { id: "document" }));
      }),
    parent
  );
}

// ---- The browser extension, asked how far it is

// The extension's id, from its background script.
export async function extensionId(of) {
  const worker = await of.waitForTarget((t) => t.type() === "service_worker" && t.url().endsWith("/background.js"));
  return new URL(worker.url()).host;
}

// What the page's content script answers the panel: {site, url, on, counts, settled}, or null
// while it has none; asked from a page of the extension's own, one for each browser.
const askers = new Map(); // browser -> its extension page
export async function tallyOf(page) {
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
export async function tallyWhen(page, done, what) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const answer = await tallyOf(page);
    if (answer && done(answer)) return answer;
    if (Date.now() > deadline) throw new Error(`the extension on ${page.url()} never ${what}: last answer ${JSON.stringify(answer)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Waits until the extension has read the page (its style sheets too) and has no question to
// the detector open.
export const settled = (page) => tallyWhen(page, (answer) => answer.settled, "settled");
