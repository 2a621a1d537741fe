// A long DOCX converted on the page (Debian's Chromium, the documents module) and in Node.js (the
// package) beside the native telvaris-convert, each the median of several runs:
//   node bench/web-documents.mjs [PAGES]      (after ./dev web and a build of telvaris-convert)
// The document is made by LibreOffice from PAGES pages (300 by default) of running Georgian text,
// eight paragraphs of 60 words a page, two in Geo_Times (Dinamic) to one in AcadNusx (Normal), a
// bold run in each (LibreOffice lays the 300 out on 339 pages). The
// page's time runs from the file to the converted document as a Blob, as the documents panel
// makes it (read and converted in the documents worker, the result handed back); its first
// conversion, which loads the module and starts the worker, is shown apart. The native time
// is the whole program, reading and writing files in /dev/shm.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { performance } from "node:perf_hooks";
import { fileURLToPath } from "node:url";

const root = resolve(fileURLToPath(import.meta.url), "../..");
const native = process.env.TELVARIS_CONVERT || join(root, "build/cli/telvaris-convert");
const pages = Number(process.argv[2] || 300);
const rounds = 7;
const dir = mkdtempSync("/dev/shm/telvaris-web-documents.");
const median = (times) => times.sort((a, b) => a - b)[times.length >> 1];
const { addDocumentsPanel, launchChromium, openPage, serveSite } = await import(join(root, "tests/web/browser.mjs"));
const { convertDocument } = await import(join(root, "build-web/package/documents.mjs"));

// PAGES pages of HTML in the legacy fonts, their text in the fonts' characters (written from the
// document tests' sentences), which LibreOffice saves as DOCX.
function makeDocx() {
  const html = join(dir, "long.html");
  execFileSync("python3", [
    "-c",
    `
import random, sys
sys.path.insert(0, ${JSON.stringify(join(root, "tests/formats/documents"))})
from texts import SENTENCES, dinamic, normal
rng = random.Random(7)
words = " ".join(SENTENCES).replace(",", "").replace(".", "").replace("!", "").split()
def sentence(n):
    return " ".join(rng.choice(words) for _ in range(n)) + ". "
out = ['<html><head><meta charset="utf-8"></head><body>']
for i in range(${pages} * 8):
    font, form = ("Geo_Times", dinamic) if i % 3 else ("AcadNusx", normal)
    out.append(f'<p><font face="{font}">{form(sentence(25))}<b>{form(sentence(5))}</b>{form(sentence(30))}</font></p>')
out.append("</body></html>")
open(${JSON.stringify(html)}, "w", encoding="utf-8").write("\\n".join(out))
`,
  ]);
  const run = spawnSync(
    "soffice",
    [`-env:UserInstallation=file://${join(dir, "profile")}`, "--headless", "--infilter=HTML (StarWriter)",
      "--convert-to", "docx:MS Word 2007 XML", "--outdir", dir, html],
    { timeout: 600000 }
  );
  if (run.status !== 0) throw new Error(`LibreOffice: ${run.stderr}`);
  return join(dir, "long.docx");
}

try {
  const docx = makeDocx();
  const bytes = new Uint8Array(readFileSync(docx));
  const out = join(dir, "out.docx");
  const nativeTimes = [];
  for (let i = 0; i < rounds; i++) {
    const started = performance.now();
    execFileSync(native, ["-q", "convert", "-f", "auto", "-t", "unicode", docx, out], { stdio: "ignore" });
    nativeTimes.push(performance.now() - started);
  }
  const expected = readFileSync(out);

  const nodeTimes = [];
  let converted;
  for (let i = 0; i < rounds; i++) {
    const started = performance.now();
    converted = await convertDocument(bytes);
    nodeTimes.push(performance.now() - started);
  }
  if (!Buffer.from(converted.bytes).equals(expected)) throw new Error("the package's document differs from the native one");

  const server = await serveSite();
  const browser = await launchChromium();
  let pageTimes;
  let stalls;
  let first;
  try {
    const { page, close } = await openPage(browser, { url: server.address });
    await addDocumentsPanel(page);
    await page.evaluate((base64) => {
      self.benchFile = new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], "long.docx");
    }, Buffer.from(bytes).toString("base64"));
    // From the file to the converted document as a Blob; the size is returned to check it.
    const once = () =>
      page.evaluate(async () => {
        const started = performance.now();
        // The page's longest stall meanwhile: how late a 10 ms timer comes at worst.
        let last = started;
        let stall = 0;
        const probe = setInterval(() => {
          const now = performance.now();
          stall = Math.max(stall, now - last - 10);
          last = now;
        }, 10);
        const { bytes } = await telvarisDocuments.convertDocument(self.benchFile);
        const blob = new Blob([bytes]);
        clearInterval(probe);
        return { ms: performance.now() - started, size: blob.size, stall };
      });
    first = await once();
    pageTimes = [];
    stalls = [];
    for (let i = 0; i < rounds; i++) {
      const { ms, size, stall } = await once();
      if (size !== expected.length) throw new Error(`the page made ${size} bytes, the native converter ${expected.length}`);
      pageTimes.push(ms);
      stalls.push(stall);
    }
    await close();
  } finally {
    await browser.close();
    server.close();
  }

  const ms = (t) => `${t.toFixed(0)} ms`;
  const nativeMs = median(nativeTimes);
  console.log(`${pages}-page DOCX made by LibreOffice: ${statSync(docx).size} bytes, ${converted.report.letters} letters converted`);
  console.log(`native telvaris-convert  ${ms(nativeMs)}`);
  console.log(`package in Node.js       ${ms(median(nodeTimes))}  (${(median(nodeTimes) / nativeMs).toFixed(2)}x native)`);
  console.log(`page in Chromium         ${ms(median(pageTimes))}  (${(median(pageTimes) / nativeMs).toFixed(2)}x native)`);
  console.log(`page, first document     ${ms(first.ms)}  (the module loaded and compiled too)`);
  console.log(`page's longest stall     ${ms(median(stalls))}  (a 10 ms timer's lateness while converting)`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
