// The WebAssembly converter's speed in Node.js beside the native telvaris-convert, on the same
// running Georgian text (bench/georgian-text), each direction the median of several runs:
//   node bench/web-speed.mjs [MiB]      (after ./dev web and ./dev bench; 64 MiB of UTF-8)
// The package's convert() goes from memory to a new array; "stream" is the module alone,
// its output taken and dropped; the native program reads and writes files in /dev/shm. The
// floor is what filling a new array of the output's size costs in Node.js (its pages are
// fresh memory), which convert() cannot go below.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { join, resolve } from "node:path";
import { performance } from "node:perf_hooks";
import { fileURLToPath } from "node:url";

const root = resolve(fileURLToPath(import.meta.url), "../..");
const native = join(root, "build-bench/cli/telvaris-convert");
const texts = join(root, "build-bench/detect-texts");
const { convert } = await import(join(root, "build-web/package/index.mjs"));
const glue = (await import(join(root, "build-web/package/telvaris-module.mjs"))).default;
const apiSource = readFileSync(join(root, "web/api.js"), "utf8");
const api = new Function("module", `${apiSource}\nreturn telvarisApi(module);`)(await glue());
const mib = Number(process.argv[2] || 64);
const dir = mkdtempSync("/dev/shm/telvaris-web-speed.");
const rounds = 7;

try {
  const utf8 = join(dir, "text.utf8");
  execFileSync(join(root, "bench/georgian-text"), [join(texts, "ka.txt"), join(texts, "en.txt"), String(mib << 20), utf8]);
  execFileSync(native, ["-q", "convert", "-f", "unicode", "-t", "dinamic", utf8, join(dir, "text.din")]);
  const inputs = { unicode: readFileSync(utf8), dinamic: readFileSync(join(dir, "text.din")) };
  const median = (times) => times.sort((a, b) => a - b)[times.length >> 1];
  const size = (bytes) => (bytes.length / 2 ** 20).toFixed(0);
  console.log(`running text: ${size(inputs.unicode)} MiB in UTF-8, ${size(inputs.dinamic)} MiB in Dinamic; median of ${rounds}`);
  console.log("MiB/s of input       convert()   stream   native   convert/native   floor/convert");
  for (const [from, to] of [
    ["dinamic", "unicode"],
    ["unicode", "dinamic"],
    ["dinamic", "normal"],
    ["unicode", "normal"],
  ]) {
    const input = inputs[from];
    const file = join(dir, from === "unicode" ? "text.utf8" : "text.din");
    const wasm = [];
    const stream = [];
    const floor = [];
    const here = [];
    for (let i = 0; i < rounds; ++i) {
      let start = performance.now();
      const out = convert(input, { from, to, replace: true });
      wasm.push((performance.now() - start) / 1000);
      start = performance.now();
      new Uint8Array(out.length).fill(1);
      floor.push((performance.now() - start) / 1000);
      let at = 0;
      start = performance.now();
      api.convertStream({
        from,
        to,
        replace: true,
        read: (view) => {
          const count = Math.min(view.length, input.length - at);
          view.set(input.subarray(at, at + count));
          at += count;
          return count;
        },
        write: () => {},
      });
      stream.push((performance.now() - start) / 1000);
      rmSync(join(dir, "out"), { force: true });
      start = performance.now();
      execFileSync(native, ["-q", "convert", "--replace", "-f", from, "-t", to, file, join(dir, "out")], {
        stdio: "ignore",
      });
      here.push((performance.now() - start) / 1000);
    }
    const w = median(wasm);
    const n = median(here);
    const speed = (s, width) => (input.length / 2 ** 20 / s).toFixed(0).padStart(width);
    console.log(
      `${`${from} -> ${to}`.padEnd(20)} ${speed(w, 9)} ${speed(median(stream), 8)} ${speed(n, 8)}` +
        `   ${(w / n).toFixed(2).padStart(13)}x   ${(median(floor) / w).toFixed(2).padStart(13)}`
    );
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
