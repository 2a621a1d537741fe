// Remakes the README's screenshots of the page: served from build-web/site, in Debian's
// Chromium, with a Dinamic letter pasted and detected, on a desktop in English and on a phone
// in Georgian. Writes docs/page-desktop.png and docs/page-phone.png (./dev shots).
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join } from "node:path";

import puppeteer from "../tests/web/node_modules/puppeteer-core/lib/esm/puppeteer/puppeteer-core.js";
import { root, samples, webBuild } from "../tests/web/support.mjs";

const site = join(webBuild, "site");
const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };
const server = createServer((request, response) => {
  const path = new URL(request.url, "http://localhost").pathname;
  try {
    const body = readFileSync(join(site, path === "/" ? "index.html" : path.slice(1).replaceAll("..", "")));
    response.writeHead(200, { "content-type": types[extname(path)] || "text/html; charset=utf-8" }).end(body);
  } catch {
    response.writeHead(404).end();
  }
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const browser = await puppeteer.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-sync"],
});
for (const [name, width, height, language] of [
  ["desktop", 1100, 760, "en"],
  ["phone", 360, 740, "ka"],
]) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width, height, deviceScaleFactor: name === "phone" ? 2 : 1 });
  await page.evaluateOnNewDocument((l) => Object.defineProperty(navigator, "languages", { get: () => [l] }), language);
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForSelector("body[data-ready]");
  await page.$eval(
    "#input",
    (box, text) => {
      box.value = text;
      box.dispatchEvent(new Event("input", { bubbles: true }));
    },
    samples.dinamicText.toString("latin1")
  );
  await page.screenshot({ path: join(root, "docs", `page-${name}.png`) });
  await context.close();
}
await browser.close();
server.close();
console.log("wrote docs/page-desktop.png and docs/page-phone.png");
