// The extension's background script: the detector, for the text of fonts the content script
// does not know by name, and the relay of what frames converted to their page's top frame.
// The converter's module is made on the first question, so a browser that meets no such font
// never loads its WebAssembly. It fetches nothing but its own wasm and the detector's model of
// the languages that goes with it (the policy allows no more).
import createTelvaris from "telvaris:glue";

import { reader, telvarisApi } from "../api.js";

const ext = globalThis.browser ?? globalThis.chrome;
const utf8 = new TextEncoder();

let converter = null; // the converter's interface, a promise, once a question needed it

function ready() {
  if (!converter) {
    converter = (async () => {
      const [wasm, model] = await Promise.all(
        ["telvaris-module.wasm", "telvaris-languages.bin"].map(async (name) =>
          (await fetch(ext.runtime.getURL(name))).arrayBuffer()
        )
      );
      const compiled = await WebAssembly.compile(wasm);
      const module = {
        instantiateWasm(imports, done) {
          done(new WebAssembly.Instance(compiled, imports), compiled);
          return {};
        },
      };
      await createTelvaris(module);
      const api = telvarisApi(module);
      api.takeLanguageModel(new Uint8Array(model));
      globalThis.telvarisConverterMade = true; // said to the tests and the benchmark
      return api;
    })();
  }
  return converter;
}

// The bytes a font's text is given as: a string, as UTF-8; {bytes}, one character a byte.
function bytesOf(text) {
  if (typeof text?.bytes === "string") return Uint8Array.from(text.bytes, (c) => c.charCodeAt(0) & 0xff);
  return utf8.encode(String(text));
}

// What the detector says of each font's text: {font: {form, encoding, score}}.
async function detect(texts) {
  const api = await ready();
  const found = {};
  for (const [font, text] of Object.entries(texts)) {
    try {
      const { form, encoding, score } = api.streamDetect(reader(bytesOf(text)));
      found[font] = { form, encoding, score };
    } catch (error) {
      found[font] = { form: "unsure", error: error.message };
    }
  }
  return found;
}

ext.runtime.onMessage.addListener((message, sender, reply) => {
  if (message?.kind === "detect" && message.texts && typeof message.texts === "object") {
    detect(message.texts).then(reply, (error) => reply({ error: error.message }));
    return true; // answered later
  }
  if (message?.kind === "frame-tally" && sender.tab && sender.frameId > 0) {
    const relayed = { kind: "frame-tally", frame: sender.frameId, counts: message.counts };
    Promise.resolve(ext.tabs.sendMessage(sender.tab.id, relayed, { frameId: 0 })).catch(() => {});
  }
  return false;
});
