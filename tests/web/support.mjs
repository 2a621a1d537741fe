// What the web tests share: where things are, the native converter to compare with, and
// temporary folders.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const webBuild = process.env.TELVARIS_WEB_BUILD || join(root, "build-web");
export const nativeConverter = process.env.TELVARIS_CONVERT || join(root, "build/cli/telvaris-convert");

// A temporary folder, removed by the returned object's remove().
export function tempDir(prefix = "telvaris-web-") {
  const path = mkdtempSync(join(tmpdir(), prefix));
  return { path, file: (name) => join(path, name), remove: () => rmSync(path, { recursive: true, force: true }) };
}

// What `telvaris-convert convert` makes of bytes in a file named name: {status, output, message}
// where message is its first line on standard error without the program's name.
export function convertNatively(bytes, name, args) {
  const dir = tempDir();
  try {
    writeFileSync(dir.file(name), bytes);
    const run = spawnSync(nativeConverter, ["convert", ...args, name, "out"], { cwd: dir.path });
    const message = run.stderr.toString().split("\n")[0].replace(/^telvaris-convert: /, "");
    let output = null;
    try {
      output = new Uint8Array(readFileSync(dir.file("out")));
    } catch {
      // nothing written
    }
    return { status: run.status, output, message };
  } finally {
    dir.remove();
  }
}

// The file at path saved by LibreOffice in another format (a real old Word file, a flat
// OpenDocument), as bytes.
export function savedByLibreOffice(path, format) {
  const dir = tempDir("telvaris-doc-");
  try {
    const run = spawnSync(
      "soffice",
      [`-env:UserInstallation=file://${dir.file("profile")}`, "--headless", "--convert-to", format, "--outdir", dir.path, path],
      { timeout: 180000 }
    );
    if (run.status !== 0) throw new Error(`LibreOffice could not save ${path} as ${format}: ${run.stderr}`);
    return new Uint8Array(readFileSync(dir.file(basename(path).replace(/\.\w+$/, `.${format}`))));
  } finally {
    dir.remove();
  }
}

// What `telvaris-convert detect --json` says of bytes.
export function detectNatively(bytes) {
  // From a file, which the detector may read at will as the page's files and the package's bytes.
  const dir = tempDir();
  try {
    writeFileSync(dir.file("input"), bytes);
    const json = execFileSync(nativeConverter, ["detect", "--json", "input"], { cwd: dir.path }).toString();
    const { file, ...found } = JSON.parse(json);
    return found;
  } finally {
    dir.remove();
  }
}

// Test texts: Unicode prose, the same in Dinamic text (made by the native converter), and a
// Normal page with markup, PHP, a script and a charset declaration.
const prose =
  "გამარჯობა, როგორ ხარ? კარგად, გმადლობ. ჩვენ ვცხოვრობთ თბილისში, საქართველოს დედაქალაქში.\n" +
  "ზაფხულში მთაში მივდივართ, ზამთარში კი ზღვაზე ვისვენებთ.\n";
export const samples = {
  unicodeText: Buffer.from(prose),
  get dinamicText() {
    return Buffer.from(convertNatively(this.unicodeText, "u.txt", ["-f", "unicode", "-t", "dinamic"]).output);
  },
  // Dinamic text after 400 KB of English: larger than the detector reads at the start, so it is
  // seen only in the samples of the middle and the end.
  get dinamicAfterEnglish() {
    const words = "the library opens at nine in the morning and closes at six on sundays".split(" ");
    let english = "";
    for (let i = 0; english.length < 400000; ++i) english += words[(i * 7) % words.length] + (i % 13 === 12 ? ".\n" : " ");
    return Buffer.concat([Buffer.from(english), Buffer.from(this.dinamicText.toString("latin1").repeat(100), "latin1")]);
  },
  normalPage: Buffer.from(
    '<html><head><meta charset="windows-1252"><title>saxli</title></head>\n' +
      '<body><p class="teqsti">gamarjoba, rogor xar? <?php echo $saxeli; ?> kargad, gmadlob.</p>\n' +
      "<script>var t = 'es ar itargmneba';</script>\n" +
      "<p>Cven vcxovrobT TbilisSi, saqarTvelos dedaqalaqSi. zafxulSi mTaSi mivdivarT.</p></body></html>\n"
  ),
};

// Bytes read as Windows-1252, as a document set in a legacy font holds them (Node's own decoder
// reads 0x80..0x9F as ISO-8859-1).
const windows1252High = "€\x81‚ƒ„…†‡ˆ‰Š‹Œ\x8DŽ\x8F\x90‘’“”•–—˜™š›œ\x9DžŸ";
export function windows1252(bytes) {
  return Array.from(bytes, (b) => (b >= 0x80 && b < 0xa0 ? windows1252High[b - 0x80] : String.fromCharCode(b))).join("");
}
