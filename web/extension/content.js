// The extension's content script: text a page shows in an old Georgian font becomes Unicode
// Georgian, drawn in a Unicode Georgian font, so it can be read, searched and copied.
//
// A text node's font is the first family of its element's computed font-family. A family known
// by name (fonts.js, from the converter's font table) is converted at once, with the letters
// fonts.js holds; the text of every other font is gathered across the page and, when it could
// be in one of the 8-bit forms at all, handed to the detector in the background script; the
// fonts it finds in a form are converted the same way. Text added later is read as it comes.
// Attribute values, form fields, editable regions, scripts and styles, and text in any other
// font are never touched. Turned off for a site, the page gets back what it had.
/* global telvarisFonts */
(() => {
  "use strict";
  if (globalThis.telvarisContent) return; // one copy for each document
  globalThis.telvarisContent = true;

  const ext = globalThis.browser ?? globalThis.chrome;
  const { families, letters } = telvarisFonts;
  const top = window === window.parent;

  // ---- Font names (the same rules as the converter's font table)

  // A name as compared: lower case (ASCII), with spaces, '_' and '-' taken out.
  const fold = (name) => name.replace(/[ _-]/g, "").replace(/[A-Z]/g, (c) => c.toLowerCase());

  // Whether a new word starts in name right after its first `folded` folded characters.
  function wordEndsAfter(name, folded) {
    let seen = 0;
    for (let i = 0; i < name.length; ++i) {
      const c = name[i];
      const joiner = c === " " || c === "_" || c === "-";
      if (seen === folded) {
        return joiner || (/[A-Z]/.test(c) && /[a-z]/.test(name[i - 1] ?? ""));
      }
      if (!joiner) ++seen;
    }
    return seen === folded;
  }

  // The known family a font's name belongs to, or null.
  function knownFamily(name) {
    const folded = fold(name);
    for (const family of families) {
      const key = fold(family.name);
      if (folded === key) return family;
      if (family.match === "family" && folded.length > key.length && folded.startsWith(key) &&
          wordEndsAfter(name, key.length)) {
        return family;
      }
    }
    return null;
  }

  // CSS's generic families, which are never an old Georgian font.
  const generic = /^(serif|sans-serif|monospace|cursive|fantasy|system-ui|math|emoji|fangsong|ui-[a-z-]+|-apple-system|BlinkMacSystemFont)$/i;

  // A computed font-family split at its first family: [first, the rest as written]; a page
  // has few different ones, each split once.
  const splits = new Map();
  function splitFamilies(list) {
    let split = splits.get(list);
    if (!split) splits.set(list, (split = splitOnce(list)));
    return split;
  }
  function splitOnce(list) {
    const m = /^\s*(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|([^,]*))\s*(?:,\s*([\s\S]*))?$/.exec(list);
    if (!m) return ["", ""];
    return [(m[1] ?? m[2] ?? m[3] ?? "").replace(/\\(.)/g, "$1").trim(), m[4] ?? ""];
  }

  // The Unicode Georgian fonts converted text is drawn in, in place of the old font.
  const unicodeSans = '"Noto Sans Georgian", Sylfaen, "DejaVu Sans"';
  const unicodeSerif = '"Noto Serif Georgian", Sylfaen, "DejaVu Serif"';
  const unicodeFirsts = new Set(["Noto Sans Georgian", "Noto Serif Georgian"]);

  // ---- What this script did, to be undone

  // Text nodes and elements are held weakly, so that what a page removes (endless scrolling)
  // can go; the lists of weak references are pruned as they grow.
  let originals = new WeakMap(); // text node -> {before, after}: its text before and after it was converted
  let restyled = new WeakMap(); // element -> {font, value, priority}: its own font-family before
  const changedNodes = new Set(); // weak references to the text nodes converted
  const changedElements = new Set(); // weak references to the elements restyled
  const pruneAt = { nodes: 1024, elements: 1024 }; // list sizes at which dead references go

  function remember(set, kind, target) {
    set.add(new WeakRef(target));
    if (set.size >= pruneAt[kind]) {
      for (const ref of set) if (!ref.deref()) set.delete(ref);
      pruneAt[kind] = Math.max(1024, set.size * 2);
    }
  }
  const wordsOf = new WeakMap(); // converted text node -> the words counted for it
  const counts = new Map(); // font name -> words converted in it
  const frameCounts = new Map(); // frame id -> its counts (top frame only)
  const verdicts = new Map(); // unknown font -> {form} once the detector answered, or "asking"
  const waiting = new Map(); // unknown font -> text nodes kept for the detector's answer
  const samples = new Map(); // unknown font -> text gathered for the detector
  const sampleSize = 1 << 16; // characters of a font's text the detector is given at most
  let on = false;
  let decided = false; // whether the site's switch has been read, and the page read or left
  let asking = 0; // questions to the detector not answered yet
  let observer = null;

  // Elements whose text is not the page's prose, or belongs to the reader.
  const untouchable = "script, style, noscript, template, textarea, select, option, optgroup, datalist, title";

  // The font a text node's element shows it in: {name, rest} or null when it is not to be read.
  function fontOf(element, cache) {
    let font = cache.get(element);
    if (font !== undefined) return font;
    font = null;
    if (!element.closest(untouchable) && !element.isContentEditable) {
      const [name, rest] = splitFamilies(getComputedStyle(element).fontFamily);
      if (unicodeFirsts.has(name)) {
        // Maybe one this script drew in a Unicode font: text added inside is in the old one.
        for (let e = element; e; e = e.parentElement) {
          const was = restyled.get(e);
          if (was) {
            font = { name: was.font, rest };
            break;
          }
        }
      }
      if (!font && name && !generic.test(name)) font = { name, rest };
    }
    cache.set(element, font);
    return font;
  }

  // Text nodes with something visible in them, under root (itself one, maybe).
  function textNodes(root, into) {
    if (root.nodeType === Node.TEXT_NODE) {
      if (/\S/.test(root.data)) into.push(root);
      return;
    }
    if (root.nodeType !== Node.ELEMENT_NODE && root.nodeType !== Node.DOCUMENT_FRAGMENT_NODE) return;
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (/\S/.test(node.data)) into.push(node);
    }
  }

  // Reads the text under roots: converts what is in a known or judged font, keeps the rest of
  // the unknown fonts' text for the detector, and asks it about fonts it has not judged.
  function read(roots) {
    const nodes = [];
    for (const root of roots) textNodes(root, nodes);
    const cache = new Map();
    const byFont = new Map(); // font name -> {nodes}
    for (const node of nodes) {
      const element = node.parentElement;
      const font = element && fontOf(element, cache);
      if (!font) continue;
      let group = byFont.get(font.name);
      if (!group) byFont.set(font.name, (group = { nodes: [] }));
      group.nodes.push(node);
    }
    const ask = [];
    for (const [name, group] of byFont) {
      const family = knownFamily(name);
      if (family) {
        convert(name, family.form, family.capitals, group.nodes, cache);
        continue;
      }
      const verdict = verdicts.get(name);
      if (verdict && verdict !== "asking") {
        if (verdict.form) convert(name, verdict.form, false, group.nodes, cache);
        continue;
      }
      const kept = waiting.get(name);
      waiting.set(name, kept ? kept.concat(group.nodes) : group.nodes);
      let sample = samples.get(name) ?? "";
      for (const node of group.nodes) {
        if (sample.length >= sampleSize) break;
        sample += `${node.data}\n`;
      }
      samples.set(name, sample);
      if (verdict === "asking") continue;
      if (couldBeLegacy(sample)) {
        ask.push(name);
      } else if (sample.length >= sampleSize) {
        // As much of its text as the detector would be given, and none of it like an old form.
        verdicts.set(name, { form: null });
        waiting.delete(name);
        samples.delete(name);
      }
    }
    if (ask.length > 0) askDetector(ask);
    changed();
  }

  // Whether text could be in an 8-bit form, told cheaply so that a page of ordinary text never
  // wakes the detector: mostly letters 'À'..'å' (Dinamic text as a page shows it), or Latin
  // letters with Normal text's capitals inside words (saqarTvelo, TbilisSi) often enough.
  function couldBeLegacy(text) {
    let accented = 0; // 'À'..'å'
    let latin = 0; // ASCII letters
    let words = 0; // runs of them
    let inner = 0; // capitals C J R S T W Z right after a small letter
    let previous = 0; // 1 after a small ASCII letter, 2 after a capital, else 0
    for (let i = 0; i < text.length; ++i) {
      const c = text.charCodeAt(i);
      if (c >= 0xc0 && c <= 0xe5) ++accented;
      const small = c >= 0x61 && c <= 0x7a;
      const capital = c >= 0x41 && c <= 0x5a;
      if (!small && !capital) {
        previous = 0;
        continue;
      }
      ++latin;
      if (previous === 0) ++words;
      if (capital && previous === 1 && "CJRSTWZ".includes(text[i])) ++inner;
      previous = small ? 1 : 2;
    }
    if (accented >= 8 && accented * 2 >= latin) return true;
    return inner >= 2 && inner * 20 >= words;
  }

  // Hands the gathered text of fonts to the detector; converts those it finds in a form.
  function askDetector(names) {
    const texts = {};
    for (const name of names) {
      texts[name] = samples.get(name);
      verdicts.set(name, "asking");
    }
    ++asking;
    Promise.resolve(ext.runtime.sendMessage({ kind: "detect", texts }))
      .then((found) => {
        for (const name of names) {
          const form = found?.[name]?.form;
          verdicts.set(name, { form: letters[form] ? form : null });
          const kept = waiting.get(name) ?? [];
          waiting.delete(name);
          samples.delete(name);
          if (on && letters[form]) convert(name, form, false, kept.filter((n) => n.isConnected), new Map());
        }
        changed();
      })
      .catch(() => names.forEach((name) => verdicts.delete(name)))
      .finally(() => --asking);
  }

  // A function converting text with each letter table, made when first needed: a look-up of
  // the first 256 characters where the table's keys are all among them and its values single
  // code units (as fonts.js has them), else a pattern of its keys.
  const converters = new Map();
  function converter(table) {
    if (converters.has(table)) return converters.get(table);
    const entries = Object.entries(letters[table]);
    let convertText;
    if (entries.every(([from, to]) => from.charCodeAt(0) < 256 && from.length === 1 && to.length === 1)) {
      const lookup = new Uint16Array(256).map((_, c) => c); // each character what it becomes
      for (const [from, to] of entries) lookup[from.charCodeAt(0)] = to.charCodeAt(0);
      convertText = (text) => {
        const units = new Uint16Array(text.length);
        let changed = false;
        for (let i = 0; i < text.length; ++i) {
          const c = text.charCodeAt(i);
          const to = c < 256 ? lookup[c] : c;
          units[i] = to;
          changed ||= to !== c;
        }
        if (!changed) return text;
        let out = "";
        for (let at = 0; at < units.length; at += 8192) {
          out += String.fromCharCode.apply(null, units.subarray(at, at + 8192));
        }
        return out;
      };
    } else {
      const map = letters[table];
      const keys = entries.map(([from]) => from.replace(/[\\\]^-]/g, "\\$&"));
      const pattern = new RegExp(`[${keys.join("")}]`, "gu");
      convertText = (text) => text.replace(pattern, (c) => map[c]);
    }
    converters.set(table, convertText);
    return convertText;
  }

  // How many words of Georgian letters text has.
  function georgianWords(text) {
    let words = 0;
    let inWord = false;
    for (let i = 0; i < text.length; ++i) {
      const c = text.charCodeAt(i);
      const letter = (c >= 0x10a0 && c <= 0x10ff) || (c >= 0x1c90 && c <= 0x1cbf) || (c >= 0x2d00 && c <= 0x2d2f);
      words += letter && !inWord ? 1 : 0;
      inWord = letter;
    }
    return words;
  }

  // Converts the text of nodes shown in font from form, and draws it in a Unicode font.
  function convert(font, form, capitals, nodes, cache) {
    const convertText = converter(capitals ? `${form}-capitals` : form);
    const styled = [];
    let words = counts.get(font) ?? 0;
    for (const node of nodes) {
      const before = node.data;
      const after = convertText(before);
      if (after === before) continue;
      if (!originals.has(node)) remember(changedNodes, "nodes", node);
      originals.set(node, { before, after });
      node.data = after;
      const found = georgianWords(after);
      words += found - (wordsOf.get(node) ?? 0);
      wordsOf.set(node, found);
      const element = node.parentElement;
      if (element && !restyled.has(element)) styled.push(element);
    }
    counts.set(font, words);
    // The elements' families are all read before any is written, so styles are worked out once.
    const values = styled.map((element) => {
      const rest = fontOf(element, cache)?.rest ?? "";
      const serif = /(^|,)\s*serif\s*(,|$)/.test(rest);
      return [serif ? unicodeSerif : unicodeSans, rest].filter(Boolean).join(", ");
    });
    styled.forEach((element, i) => {
      if (restyled.has(element)) return;
      remember(changedElements, "elements", element);
      restyled.set(element, {
        font,
        value: element.style.getPropertyValue("font-family"),
        priority: element.style.getPropertyPriority("font-family"),
      });
      element.style.setProperty("font-family", values[i], "important");
    });
    observer?.takeRecords(); // this script's own changes are not new text
  }

  // Gives the page back what it had: the text this script replaced (where the page has not
  // changed it since) and its elements' own font-family.
  function undo() {
    for (const ref of changedNodes) {
      const node = ref.deref();
      const text = node && originals.get(node);
      if (text && node.data === text.after) node.data = text.before;
    }
    for (const ref of changedElements) {
      const element = ref.deref();
      const was = element && restyled.get(element);
      if (was) element.style.setProperty("font-family", was.value, was.priority);
    }
    changedNodes.clear();
    changedElements.clear();
    originals = new WeakMap();
    restyled = new WeakMap();
    counts.clear();
    verdicts.clear();
    waiting.clear();
    samples.clear();
    changed();
  }

  // ---- Text added later

  function watch() {
    observer = new MutationObserver((records) => {
      const roots = [];
      for (const record of records) {
        if (record.type === "characterData") roots.push(record.target);
        else record.addedNodes.forEach((node) => roots.push(node));
      }
      const connected = roots.filter((node) => node.isConnected);
      if (connected.length > 0) read(connected);
    });
    observer.observe(document.documentElement, { childList: true, subtree: true, characterData: true });
  }

  // ---- What was converted, for the toolbar button

  // This document's counts and its frames', as [[font, words]...], most words first.
  function tally() {
    const all = new Map();
    for (const source of [counts, ...frameCounts.values()]) {
      for (const [font, words] of source) if (words > 0) all.set(font, (all.get(font) ?? 0) + words);
    }
    return [...all].sort((a, b) => b[1] - a[1]);
  }

  let tallyTimer = 0;
  function changed() {
    if (top || tallyTimer) return;
    // A frame tells its top frame (through the background script) what it converted.
    tallyTimer = setTimeout(() => {
      tallyTimer = 0;
      const sent = [...counts].filter(([, words]) => words > 0);
      Promise.resolve(ext.runtime.sendMessage({ kind: "frame-tally", counts: sent })).catch(() => {});
    }, 100);
  }

  // The site the switch in the toolbar button is kept for: the top page's host.
  function site() {
    let where = location;
    try {
      where = window.top.location;
      void where.hostname;
    } catch {
      const origins = location.ancestorOrigins;
      if (origins && origins.length > 0) where = new URL(origins[origins.length - 1]);
      else where = location;
    }
    return where.hostname || where.protocol;
  }

  ext.runtime.onMessage.addListener((message, sender, reply) => {
    if (message?.kind === "tally" && top) {
      // settled: nothing more will change until the page does (what tests wait for)
      reply({ site: site(), url: location.href, on, counts: tally(), settled: decided && asking === 0 });
    } else if (message?.kind === "frame-tally" && top && Array.isArray(message.counts)) {
      frameCounts.set(message.frame, new Map(message.counts));
    }
    return false;
  });

  // ---- On and off

  const key = `off:${site()}`;

  function start() {
    if (on) return;
    on = true;
    if (document.body) read([document.body]);
    watch();
  }

  function stop() {
    if (!on) return;
    on = false;
    observer?.disconnect();
    observer = null;
    undo();
  }

  ext.storage.onChanged.addListener((changes, area) => {
    if (area === "local" && key in changes) changes[key].newValue ? stop() : start();
  });
  Promise.resolve(ext.storage.local.get(key))
    .then((kept) => kept?.[key] || start(), start)
    .finally(() => (decided = true));
})();
