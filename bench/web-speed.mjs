// The page's speed on a large file, in Debian's headless Chromium, against the browser's own
// floor measured in the same run: reading the same file in the worker's pieces and making a blob
// of the same size, without converting. Also the npm package's convert() in Node.js:
//   node bench/web-speed.mjs [MiB]      (after ./dev web and a native build; 50 MiB by default)
// The page is timed from the file input's change to the file's row saying done; the floor from
// the same change to its worker's answer. The goal is the page within 1.5x the floor.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { performance } from "node:perf_hooks";

import { launchChromium, openPage, serveSite } from "../tests/web/browser.mjs";
import { samples, tempDir, webBuild } from "../tests/web/support.mjs";

const mib = Number(process.argv[2] || 50);
const rounds = 5;
const median = (times) => times.sort((a, b) => a - b)[times.length >> 1];
const dir = tempDir("telvaris-web-speed-");

// What the page's worker does with a file, less the conversion: the same pieces read, the same
// staging buffer filled and made blobs.
const floorWorker = `
self.onmessage = (event) => {
  const file = event.data;
  const reader = new FileReaderSync();
  const staging = new Uint8Array(32 << 20);
  const blobs = [];
  let used = 0;
  for (let at = 0; at < file.size; at += 16 << 20) {
    const bytes = new Uint8Array(reader.readAsArrayBuffer(file.slice(at, at + (16 << 20))));
    for (let i = 0; i < bytes.length; ) {
      const count = Math.min(bytes.length - i, staging.length - used);
      staging.set(bytes.subarray(i, i + count), used);
      used += count;
      i += count;
      if (used === staging.length) { blobs.push(new Blob([staging])); used = 0; }
    }
  }
  blobs.push(new Blob([staging.subarray(0, used)]));
  self.postMessage(new Blob(blobs).size);
};`;

try {
  const text = samples.dinamicText;
  const file = join(dir.path, "large.txt");
  writeFileSync(file, Buffer.concat(Array(Math.ceil((mib << 20) / text.length)).fill(text)).subarray(0, mib << 20));

  const server = await serveSite();
  const browser = await launchChromium();
  const { page, close } = await openPage(browser, { url: server.address });
  await page.select("#from", "dinamic");
  await page.select("#to", "unicode");
  await page.evaluate((source) => {
    const input = document.getElementById("files");
    // Each change's time and file, before the page's own handler clears the input.
    input.addEventListener("change", () => {
      window.benchStart = performance.now();
      window.benchFile = input.files[0];
    }, { capture: true });
    window.floorWorker = new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
  }, floorWorker);

  const page1 = [];
  const floor = [];
  for (let round = 0; round <= rounds; ++round) {
    await (await page.$("#files")).uploadFile(file);
    const seconds = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const done = () => {
            const row = document.querySelector("#file-list > li:last-child");
            if (row && row.dataset.state === "done") {
              observer.disconnect();
              resolve((performance.now() - window.benchStart) / 1000);
            }
          };
          const observer = new MutationObserver(done);
          observer.observe(document.getElementById("file-list"), { subtree: true, childList: true, attributes: true });
          done();
        })
    );
    const floorSeconds = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const start = performance.now();
          window.floorWorker.onmessage = () => resolve((performance.now() - start) / 1000);
          window.floorWorker.postMessage(window.benchFile);
        })
    );
    await page.click("#file-list > li:last-child .remove");
    if (round > 0) {
      // the first round warms both up
      page1.push(seconds);
      floor.push(floorSeconds);
    }
  }
  const p = median(page1);
  const f = median(floor);
  console.log(`${mib} MiB of Dinamic text to Unicode on the page, median of ${rounds}:`);
  console.log(`  page ${p.toFixed(2)} s (${(mib / p).toFixed(0)} MiB/s), floor ${f.toFixed(2)} s: ${(p / f).toFixed(2)}x the floor (goal 1.5x)`);
  await close();
  await browser.close();
  server.close();

  // The package in Node.js: convert() from memory to memory, and the .text of its result.
  const { convert } = await import(join(webBuild, "package/index.mjs"));
  const input = Buffer.concat(Array(Math.ceil((mib << 20) / text.length)).fill(text)).subarray(0, mib << 20);
  const times = [];
  const texts = [];
  for (let round = 0; round < rounds; ++round) {
    let start = performance.now();
    const out = convert(input, { from: "dinamic", to: "unicode" });
    times.push((performance.now() - start) / 1000);
    const dinamic = convert(out, { from: "unicode", to: "dinamic" });
    start = performance.now();
    if (dinamic.text.length !== input.length) throw new Error("the text lost characters");
    texts.push((performance.now() - start) / 1000);
  }
  console.log(
    `package: convert() ${median(times).toFixed(2)} s (${(mib / median(times)).toFixed(0)} MiB/s); ` +
      `.text of a ${mib} MiB Dinamic result ${median(texts).toFixed(2)} s`
  );
} finally {
  dir.remove();
}
