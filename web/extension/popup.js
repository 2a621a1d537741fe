// The toolbar button's panel: what was converted on the page, and the switch for its site.
// Opened as a page with ?tab=ID, it shows that tab.
"use strict";

const ext = globalThis.browser ?? globalThis.chrome;
const say = (name, ...values) => ext.i18n.getMessage(name, values.map(String));

// "412 words in AcadNusx, 96 in Geo_Times" from [[font, words]...].
function wording(counts) {
  if (counts.length === 0) return say("nothingConverted");
  const [[font, words], ...more] = counts;
  const first = say(words === 1 ? "oneWordIn" : "wordsIn", words, font);
  return [first, ...more.map(([f, w]) => say("moreIn", w, f))].join(say("listSeparator"));
}

async function tabId() {
  const asked = Number(new URLSearchParams(location.search).get("tab"));
  if (asked) return asked;
  const [tab] = await ext.tabs.query({ active: true, currentWindow: true });
  return tab?.id;
}

async function show() {
  document.title = say("name");
  document.documentElement.lang = say("@@ui_locale").replace("_", "-");
  document.getElementById("title").textContent = say("name");
  const id = await tabId();
  let answer = null;
  try {
    answer = await ext.tabs.sendMessage(id, { kind: "tally" }, { frameId: 0 });
  } catch {
    // no content script there: a browser page, the store, a page loaded before the extension
  }
  const converted = document.getElementById("converted");
  const toggle = document.getElementById("switch");
  if (!answer) {
    converted.textContent = say("unreachable");
    toggle.hidden = true;
    return;
  }
  converted.textContent = answer.on ? wording(answer.counts) : say("offForSite");
  document.getElementById("switch-label").textContent = say("convertOnSite", answer.site);
  const box = document.getElementById("on");
  box.checked = answer.on;
  toggle.hidden = false;
  box.onchange = async () => {
    const key = `off:${answer.site}`;
    if (box.checked) await ext.storage.local.remove(key);
    else await ext.storage.local.set({ [key]: true });
    setTimeout(show, 150); // the page's script answers the change first
  };
}

show();
