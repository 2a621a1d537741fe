// Makes the page's service worker (sw.js in the site's folder) from web/sw.js: the site's
// version, the hash of all its files, so that a new build replaces the old one; and the files of
// its first load, each with its SHA-256 as fetch's integrity, so that one the browser holds from
// an older build is never kept for this one.
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const web = dirname(fileURLToPath(import.meta.url));

/**
 * Writes site/sw.js; returns how many files the site holds and its version.
 * @param {string} site
 */
export function makeServiceWorker(site) {
  const files = readdirSync(site).filter((f) => f !== "sw.js").sort();
  const hash = createHash("sha256");
  for (const f of files) hash.update(f).update(readFileSync(join(site, f)));
  const version = hash.digest("hex").slice(0, 16);
  const integrity = (f) => `sha256-${createHash("sha256").update(readFileSync(join(site, f))).digest("base64")}`;
  // The documents part is kept when the page fetches it; the page itself as "./", whichever of
  // its addresses it is opened at.
  const firstLoad = files
    .filter((f) => !f.startsWith("documents") && f !== "index.html")
    .map((f) => [f, integrity(f)]);
  const sw = readFileSync(join(web, "sw.js"), "utf8")
    .replace('"@VERSION@"', JSON.stringify(version))
    .replace('"@FILES@"', JSON.stringify([["./", integrity("index.html")], ...firstLoad]));
  writeFileSync(join(site, "sw.js"), sw);
  return { files: files.length + 1, version };
}
