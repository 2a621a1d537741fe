// An old site (tests/cli/old_site) converted by the native converter in folder mode, its pages
// shown in Debian's Chromium before and after: the Georgian is Unicode in the Unicode font where
// the page or its sheet named a legacy font, the English reads exactly as it did in its font.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join } from "node:path";
import { after, before, test } from "node:test";

import { launchChromium } from "./browser.mjs";
import { nativeConverter, root, tempDir } from "./support.mjs";

const site = join(root, "tests", "cli", "old_site");
let dir, server, address, browser;

before(async () => {
  dir = tempDir("telvaris-old-site-");
  const run = spawnSync(nativeConverter, ["convert", "-f", "auto", "-t", "unicode", "-r", site, dir.file("after")]);
  assert.equal(run.status, 0, run.stderr.toString());
  // The pages as a server without PHP gives them: each folder under its own name, the bytes as
  // they stand, in the character set they declare.
  server = createServer((request, response) => {
    const [, which, ...rest] = new URL(request.url, "http://localhost").pathname.split("/");
    const folder = which === "before" ? site : which === "after" ? dir.file("after") : null;
    const file = folder && join(folder, ...rest);
    if (!file || !file.startsWith(folder) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    const type = extname(file) === ".css" ? "text/css" : extname(file) === ".js" ? "text/javascript" : "text/html";
    response.writeHead(200, { "content-type": type });
    response.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  address = `http://127.0.0.1:${server.address().port}`;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.close();
  dir?.remove();
});

// Each selector's text as shown and the family its computed font starts with.
async function shown(path, selectors) {
  const page = await browser.newPage();
  try {
    await page.goto(`${address}/${path}`, { waitUntil: "load" });
    return await page.evaluate(
      (all) =>
        Object.fromEntries(
          all.map((selector) => {
            const element = document.querySelector(selector);
            const family = getComputedStyle(element).fontFamily.split(",")[0].trim().replace(/^["']|["']$/g, "");
            return [selector, { text: element.innerText.trim(), family }];
          })
        ),
      selectors
    );
  } finally {
    await page.close();
  }
}

const georgian = /^[\u10D0-\u10FF\s.,|0-9]+$/;

test("the old site's pages show their Georgian in Unicode and their English as it was", async () => {
  const pages = {
    "index.php": {
      georgian: { ".menu a": "Sylfaen", "h1 font": "Sylfaen", "p.geo": "Sylfaen" },
      english: [".menu a.en", "span.en", "#footer"],
    },
    "news.php": {
      georgian: { "td.title": "Sylfaen" },
      english: ["td.date", "p span"],
    },
  };
  for (const [name, { georgian: georgianSelectors, english }] of Object.entries(pages)) {
    const selectors = [...Object.keys(georgianSelectors), ...english];
    const was = await shown(`before/${name}`, selectors);
    const now = await shown(`after/${name}`, selectors);
    for (const [selector, family] of Object.entries(georgianSelectors)) {
      assert.match(was[selector].text, /^[A-Za-z\s.,|]+$/, `${name} ${selector} before`);
      assert.match(now[selector].text, georgian, `${name} ${selector} after`);
      // The page's own names, and the sheet it links to in the mirror, say the Unicode font.
      assert.equal(now[selector].family, family, `${name} ${selector}'s font`);
    }
    for (const selector of english) {
      assert.deepEqual(now[selector], was[selector], `${name} ${selector}`);
    }
  }
});
