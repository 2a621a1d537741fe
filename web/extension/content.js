// The extension's content script: text a page shows in an old Georgian font becomes Unicode
// Georgian, drawn in a Unicode Georgian font, so it can be read, searched and copied.
//
// A text node's font is the first family of its element's computed font-family. A family known
// by name, or a name with a legacy family's mark (fonts.js, from the converter's font table), is
// converted at once, with the letters fonts.js holds, through the character set the page was
// read in; the text of every other font is gathered across the page and, when it could be in
// one of the 8-bit forms at all, handed to the detector in the background script as the bytes
// the page gave it; the fonts it finds in a form are converted the same way, and kept for the
// site. Text added later is read as it comes; a style sheet that comes later has the whole page
// read again, and what this script did under fonts the page no longer shows is given back.
// Attribute values, form fields, editable regions, scripts and styles, and text in any other
// font are never touched. Turned off for a site, the page gets back what it had.
/* global telvarisFonts */
(() => {
  "use strict";
  if (globalThis.telvarisContent) return; // one copy for each document
  globalThis.telvarisContent = true;

  const ext = globalThis.browser ?? globalThis.chrome;
  const { families, marks, letters } = telvarisFonts;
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

  // The form of a font not known by name whose name has a legacy family's mark, as {form,
  // capitals}, or null: at its start ('Geo_Kolkheti'), or ending a word anywhere ('Kolkheti
  // Nusx', 'BPG_Nusx_Bold'; not the Unicode 'BPG Nino Mtavruli').
  function markedFamily(name) {
    const lower = name.toLowerCase();
    for (const mark of marks) {
      const key = mark.mark.toLowerCase();
      if (mark.at === "start") {
        if (lower.startsWith(key)) return mark;
        continue;
      }
      for (let at = lower.indexOf(key); at >= 0; at = lower.indexOf(key, at + 1)) {
        const next = name[at + key.length] ?? "";
        if (!/^[a-z]$/.test(next)) return mark; // the name ends, or a joiner, digit or capital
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

  // The Unicode Georgian fonts converted text is drawn in, in place of the old font: first the
  // extension's own (Noto Sans and Serif Georgian, with Mtavruli, which installed fonts may
  // lack), added to the page's fonts when it first has text converted.
  const unicodeSans = '"Telvaris Georgian Sans", "Noto Sans Georgian", Sylfaen, "DejaVu Sans"';
  const unicodeSerif = '"Telvaris Georgian Serif", "Noto Serif Georgian", Sylfaen, "DejaVu Serif"';
  const unicodeFirsts = new Set(["Telvaris Georgian Sans", "Telvaris Georgian Serif"]);
  let fontsAdded = false;
  function addFonts() {
    if (fontsAdded) return;
    fontsAdded = true;
    for (const family of ["Sans", "Serif"]) {
      for (const [weight, file] of [["400", "Regular"], ["700", "Bold"]]) {
        fetch(ext.runtime.getURL(`fonts/Noto${family}Georgian-${file}.woff`))
          .then((response) => response.arrayBuffer())
          .then((bytes) => {
            const face = new FontFace(`Telvaris Georgian ${family}`, bytes, { weight });
            document.fonts.add(face);
            return face.load();
          })
          .catch(() => {}); // drawn in the next of the fonts
      }
    }
  }

  // ---- The page's character set

  // A page is text; its old fonts' text is bytes, the letters' codes in the font, which the
  // letter tables have as Windows-1252 shows them. A page served in another single-byte
  // character set (as many were served with none, and Chromium chose KOI8-R or Windows-1251 for
  // their Geo_Times bytes) shows each byte as that set's character: the byte is found again
  // through the set the page was read in (document.characterSet, an unknown label's fallback
  // too). pageChars holds the character each byte shows as, or null where the page's text is
  // Windows-1252's or Unicode.
  const allBytes = Uint8Array.from({ length: 256 }, (_, b) => b);
  const windows1252 = new TextDecoder("windows-1252").decode(allBytes);
  const pageChars = (() => {
    const charset = document.characterSet;
    if (/^(utf-8|utf-16(le|be)?|windows-1252)$/i.test(charset)) return null;
    let decoder;
    try {
      decoder = new TextDecoder(charset);
    } catch {
      return null;
    }
    const singles = Array.from(allBytes, (b) => decoder.decode(allBytes.subarray(b, b + 1)));
    // A set of more bytes to a character (Shift_JIS, GBK) is not one of a byte a character.
    if (singles.some((c) => c.length !== 1) || decoder.decode(allBytes) !== singles.join("")) return null;
    return singles.join("");
  })();

  // A page's character -> its byte: the page's set first, then Windows-1252 (the same letters
  // written as references, &#192;).
  const byteOf = new Map();
  for (const chars of [pageChars, windows1252]) {
    if (!chars) continue;
    for (let b = 0; b < 256; ++b) {
      if (chars[b] !== "\uFFFD" && !byteOf.has(chars[b])) byteOf.set(chars[b], b);
    }
  }

  // The bytes a text is as one character a byte (a "binary" string), or null when a character
  // of it is no byte of the page's set: the detector is given what the font was given.
  function bytesOf(text) {
    let out = "";
    for (const c of text) {
      const b = byteOf.get(c);
      if (b === undefined) return null;
      out += String.fromCharCode(b);
    }
    return out;
  }

  // ---- What this script did, to be undone

  // Text nodes and elements are held weakly, so that what a page removes (endless scrolling)
  // can go; the lists of weak references are pruned as they grow.
  let originals = new WeakMap(); // text node -> {before, after, font}: its text before and after it was converted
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
  const frameCounts = new Map(); // frame id -> its counts (top frame only)
  // Unknown font -> {form} once the detector answered for this page's text, or {asking} while
  // it is asked (the question's generation: the page's style sheets change what text a font
  // has, and an answer about text the font no longer holds is not taken).
  let verdicts = new Map();
  let generation = 1;
  const waiting = new Map(); // unknown font -> text nodes kept for the detector's answer
  const samples = new Map(); // unknown font -> text gathered for the detector
  const sampleSize = 1 << 16; // characters of a font's text the detector is given at most
  const judgedFrom = 200; // characters of a font's text from which the page's own judgement is awaited
  // What this site's pages taught: unknown font -> the form the detector found its text in,
  // kept in the extension's storage for the site, for a page that holds too little of the
  // font's text to judge it (a menu).
  let taught = {};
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

  // A node's text as the page made it: what this script replaced, while the node still shows
  // what it was given; else its own text (the page's, maybe changed since).
  function pageText(node) {
    const was = originals.get(node);
    if (!was) return node.data;
    if (node.data === was.after || node.data === was.before) return was.before; // maybe yet to be written
    originals.delete(node);
    return node.data;
  }

  // What a font's text is, as far as known: {form, capitals} to convert, null to leave, or
  // undefined while its text is judged.
  function judged(name) {
    const family = knownFamily(name) ?? markedFamily(name);
    if (family) return family;
    const verdict = verdicts.get(name);
    if (verdict?.form) return { form: verdict.form, capitals: false };
    if (verdict?.sure) return null;
    // Not judged yet, being judged, or too little text to judge: what the site taught.
    const form = taught[name];
    if (letters[form]) return { form, capitals: false, taught: true };
    return verdict && !verdict.asking ? null : undefined;
  }

  // Reads the text under roots, in slices of the main thread of sliceTime ms at most (a page of
  // 20,000 table cells took 300 ms at once), the text in the window first.
  const sliceTime = 20;
  const sliceNodes = 128; // text nodes read between looks at the clock
  let queue = []; // text nodes to read, in the order they are read
  let queueAt = 0;
  let sliceTimer = 0;

  function read(roots, whole = false) {
    const nodes = [];
    for (const root of roots) textNodes(root, nodes);
    if (whole) {
      queue = inWindowFirst(nodes);
      queueAt = 0;
    } else {
      queue = queue.slice(queueAt).concat(nodes);
      queueAt = 0;
    }
    if (!sliceTimer) slice();
  }

  // After the first slice, what the rest of the page is to be shown is written at the end, in
  // one task: the page is laid out again once (a table of 20,000 cells took 300-600 ms each
  // time), not after every slice.
  let deferred = null; // {texts: [node, before, after, ...], styles: [element, value, ...]}

  function slice() {
    sliceTimer = 0;
    const until = performance.now() + sliceTime;
    while (queueAt < queue.length && on) {
      const nodes = queue.slice(queueAt, queueAt + sliceNodes).filter((node) => node.isConnected);
      queueAt += sliceNodes;
      readNodes(nodes);
      if (performance.now() >= until) break;
    }
    if (queueAt < queue.length && on) {
      deferred ??= { texts: [], styles: [] };
      sliceTimer = setTimeout(slice, 0);
    } else {
      queue = [];
      queueAt = 0;
      flush();
    }
  }

  // Writes what was deferred, where the page has not changed it since.
  function flush() {
    if (!deferred) return;
    const { texts, styles } = deferred;
    deferred = null;
    for (let i = 0; i < texts.length; i += 3) {
      const node = texts[i];
      if (node.data === texts[i + 1] && originals.get(node)?.after === texts[i + 2]) node.data = texts[i + 2];
    }
    for (let i = 0; i < styles.length; i += 2) {
      if (restyled.has(styles[i])) styles[i].style.setProperty("font-family", styles[i + 1], "important");
    }
    observer?.takeRecords();
  }

  // The nodes of a whole page, in the order they are to be read: from the first whose box
  // reaches into the window on (found by halving, as boxes mostly go down the page with the
  // document), then those before it.
  function inWindowFirst(nodes) {
    if (nodes.length <= sliceNodes) return nodes;
    const above = (node) => {
      const element = node.parentElement;
      return Boolean(element) && element.getBoundingClientRect().bottom < 0;
    };
    let low = 0;
    let high = nodes.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (above(nodes[middle])) low = middle + 1;
      else high = middle;
    }
    return low === 0 ? nodes : nodes.slice(low).concat(nodes.slice(0, low));
  }

  // Converts what of nodes is in a known or judged font, gives back the page's text where its
  // font is now another (a style sheet came), keeps the rest of the unknown fonts' text for the
  // detector, and asks it about fonts it has not judged.
  function readNodes(nodes) {
    const cache = new Map();
    const byFont = new Map(); // font name -> text nodes
    const giveBack = [];
    for (const node of nodes) {
      const element = node.parentElement;
      const font = element && fontOf(element, cache);
      if (!font) {
        giveBack.push(node);
        continue;
      }
      let group = byFont.get(font.name);
      if (!group) byFont.set(font.name, (group = []));
      group.push(node);
    }
    revert(giveBack);
    const ask = [];
    for (const [name, group] of byFont) {
      const found = judged(name);
      const verdict = verdicts.get(name);
      const taught = found?.taught;
      if (found === null) revert(group);
      // Known, judged on this page, or taught where this page's text left the detector unsure.
      if (found === null || (found && !taught) || (taught && verdict && !verdict.asking)) {
        if (found) convert(name, found.form, found.capitals, group, cache);
        continue;
      }
      // Judged by all of its text on the page: what is shown converted under an earlier
      // judgement stays so while the detector is asked.
      const kept = waiting.get(name);
      waiting.set(name, kept ? kept.concat(group) : group);
      let sample = samples.get(name) ?? "";
      for (const node of group) {
        if (sample.length >= sampleSize) break;
        sample += `${pageText(node)}\n`;
      }
      samples.set(name, sample);
      // What the site taught converts text too little to judge (a menu) at once; more is
      // judged first, so that English in a font the site's other pages had Normal stays so.
      const little = sample.length < judgedFrom;
      if (taught && little) convert(name, found.form, found.capitals, group, cache);
      if (verdict?.asking) continue;
      if (couldBeLegacy(sample) || (taught && !little)) {
        ask.push(name);
        continue;
      }
      // Nothing like an old form so far: not held converted under an earlier judgement.
      if (!taught) revert(group);
      if (sample.length >= sampleSize) {
        // As much of its text as the detector would be given, and none of it like an old form.
        verdicts.set(name, { form: null, sure: true });
        revert(waiting.get(name));
        waiting.delete(name);
        samples.delete(name);
        forget(name);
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
      let c = text.charCodeAt(i);
      if (pageChars && c >= 0x80) c = byteOf.get(text[i]) ?? c;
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

  // Hands the gathered text of fonts to the detector, as the bytes the page gave the font
  // where it can (so that Academy's letters are seen as Academy's), else as UTF-8; converts
  // those it finds in a form and teaches the site's other pages.
  function askDetector(names) {
    const texts = {};
    const asked = generation;
    for (const name of names) {
      const sample = samples.get(name);
      const bytes = bytesOf(sample);
      texts[name] = bytes === null ? sample : { bytes };
      verdicts.set(name, { asking: asked });
    }
    ++asking;
    Promise.resolve(ext.runtime.sendMessage({ kind: "detect", texts }))
      .then((found) => {
        if (asked !== generation) return; // the page's fonts were read again since
        for (const name of names) {
          const form = found?.[name]?.form;
          const legacy = Boolean(letters[form]);
          // "unsure" of a little text is no verdict against what the site taught.
          verdicts.set(name, { form: legacy ? form : null, sure: legacy || form !== "unsure" });
          const kept = (waiting.get(name) ?? []).filter((n) => n.isConnected);
          waiting.delete(name);
          samples.delete(name);
          if (legacy) teach(name, form);
          else if (form !== "unsure") forget(name);
          if (!on) continue;
          const now = judged(name);
          if (now) convert(name, now.form, now.capitals, kept, new Map());
          else revert(kept);
        }
        changed();
      })
      .catch(() => names.forEach((name) => verdicts.delete(name)))
      .finally(() => --asking);
  }

  // ---- What the site's pages taught

  const siteKey = () => `fonts:${site()}`;

  const taughtHere = new Set(); // the fonts this page taught, forgotten when it is read again

  function teach(name, form) {
    taughtHere.add(name);
    if (taught[name] === form) return;
    taught = { ...taught, [name]: form };
    Promise.resolve(ext.storage.local.set({ [siteKey()]: taught })).catch(() => {});
  }

  function forget(name) {
    if (!(name in taught)) return;
    const { [name]: _, ...rest } = taught;
    taught = rest;
    Promise.resolve(ext.storage.local.set({ [siteKey()]: taught })).catch(() => {});
  }

  // A function converting text with each letter table, made when first needed: a look-up of
  // every UTF-16 unit where the table's keys and values are all single units (as fonts.js has
  // the 8-bit forms), else a pattern of its keys. A key, a byte as Windows-1252 shows it, is
  // also the character the page's own set shows the byte as, which comes first.
  const converters = new Map();
  function converter(table) {
    if (converters.has(table)) return converters.get(table);
    const entries = Object.entries(letters[table]);
    let convertText;
    if (entries.every(([from, to]) => from.length === 1 && to.length === 1)) {
      const lookup = new Uint16Array(0x10000).map((_, c) => c); // each unit what it becomes
      for (const [from, to] of entries) lookup[from.charCodeAt(0)] = to.charCodeAt(0);
      if (pageChars) {
        for (let b = 0; b < 256; ++b) {
          const from = windows1252[b];
          const to = letters[table][from];
          if (to !== undefined && pageChars[b] !== "\uFFFD") lookup[pageChars.charCodeAt(b)] = to.charCodeAt(0);
        }
      }
      convertText = (text) => {
        const units = new Uint16Array(text.length);
        let changed = false;
        for (let i = 0; i < text.length; ++i) {
          const c = text.charCodeAt(i);
          const to = lookup[c];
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

  // Converts the page's text of nodes shown in font from form, and draws it in a Unicode font.
  function convert(font, form, capitals, nodes, cache) {
    const convertText = converter(capitals ? `${form}-capitals` : form);
    const styled = [];
    for (const node of nodes) {
      const before = pageText(node);
      const after = convertText(before);
      if (after === before) {
        if (node.data !== before) node.data = before; // converted in a form it is not in
        originals.delete(node);
        continue;
      }
      if (!originals.has(node)) remember(changedNodes, "nodes", node);
      originals.set(node, { before, after, font });
      if (node.data !== after) {
        if (deferred) deferred.texts.push(node, before, after);
        else node.data = after;
      }
      const element = node.parentElement;
      if (element && !restyled.has(element)) styled.push(element);
    }
    // The elements' families are all read before any is written, so styles are worked out once.
    const values = styled.map((element) => {
      const rest = fontOf(element, cache)?.rest ?? "";
      const serif = /(^|,)\s*serif\s*(,|$)/.test(rest);
      return [serif ? unicodeSerif : unicodeSans, rest].filter(Boolean).join(", ");
    });
    if (styled.length > 0) addFonts();
    styled.forEach((element, i) => {
      if (restyled.has(element)) return;
      remember(changedElements, "elements", element);
      restyled.set(element, {
        font,
        value: element.style.getPropertyValue("font-family"),
        priority: element.style.getPropertyPriority("font-family"),
      });
      if (deferred) deferred.styles.push(element, values[i]);
      else element.style.setProperty("font-family", values[i], "important");
    });
    observer?.takeRecords(); // this script's own changes are not new text
  }

  // Gives nodes this script converted back the page's text.
  function revert(nodes) {
    for (const node of nodes ?? []) {
      const was = originals.get(node);
      if (!was) continue;
      if (node.data === was.after) node.data = was.before;
      originals.delete(node);
    }
    observer?.takeRecords();
  }

  // Gives elements back their own font-family.
  function unstyle() {
    for (const ref of changedElements) {
      const element = ref.deref();
      const was = element && restyled.get(element);
      if (was) element.style.setProperty("font-family", was.value, was.priority);
    }
    changedElements.clear();
    restyled = new WeakMap();
  }

  // Gives the page back what it had: the text this script replaced (where the page has not
  // changed it since) and its elements' own font-family.
  function undo() {
    flush();
    for (const ref of changedNodes) {
      const node = ref.deref();
      const text = node && originals.get(node);
      if (text && node.data === text.after) node.data = text.before;
    }
    unstyle();
    changedNodes.clear();
    originals = new WeakMap();
    verdicts = new Map();
    ++generation;
    waiting.clear();
    samples.clear();
    changed();
  }

  // Reads the whole page again, as its style sheets now set its fonts: the elements drawn in a
  // Unicode font get their own font back to be seen, and the unknown fonts are judged again by
  // the text they now hold (what one was judged by may since have shown itself to be in a
  // known font, or in another unknown one).
  function readAgain() {
    againTimer = 0;
    if (!on || !document.body) return;
    flush();
    unstyle();
    verdicts = new Map();
    ++generation;
    waiting.clear();
    samples.clear();
    // What this page taught was judged by text its fonts may no longer hold.
    taughtHere.forEach(forget);
    taughtHere.clear();
    read([document.body], true);
  }

  // A page whose scripts add style elements as they draw (one for each component) is read
  // again once for all that come within againDelay ms.
  const againDelay = 100;
  let againTimer = 0;
  function styleChanged() {
    if (on && !againTimer) againTimer = setTimeout(readAgain, againDelay);
  }

  // ---- Text and style sheets added later

  const isSheet = (node) => node.nodeName === "STYLE" || (node.nodeName === "LINK" && /stylesheet/i.test(node.rel));

  function watch() {
    observer = new MutationObserver((records) => {
      const roots = [];
      let sheets = false;
      for (const record of records) {
        const inStyle = record.target.nodeName === "STYLE" || record.target.parentNode?.nodeName === "STYLE";
        if (inStyle || record.type === "attributes") sheets ||= inStyle || isSheet(record.target);
        else if (record.type === "characterData") roots.push(record.target);
        else record.addedNodes.forEach((node) => (isSheet(node) ? (sheets = true) : roots.push(node)));
        if (record.type === "childList") record.removedNodes.forEach((node) => (sheets ||= isSheet(node)));
      }
      const connected = roots.filter((node) => node.isConnected);
      if (connected.length > 0) read(connected);
      if (sheets) styleChanged();
    });
    observer.observe(document.documentElement, {
      childList: true,
      subtree: true,
      characterData: true,
      attributes: true, // a style sheet's: switched on, to the screen, to another file
      attributeFilter: ["disabled", "media", "href", "rel"],
    });
  }

  // A style sheet that loads after the page was read (a server slow to send it, an @import).
  document.addEventListener("load", (event) => isSheet(event.target) && styleChanged(), true);

  // ---- What was converted, for the toolbar button

  // This document's words of Georgian converted by font, counted in what the page shows now
  // (a page's script that replaces text it was given leaves no words behind), as a Map.
  function counts() {
    const words = new Map();
    for (const ref of changedNodes) {
      const node = ref.deref();
      const was = node && originals.get(node);
      if (!was || !node.isConnected || node.data !== was.after) continue;
      words.set(was.font, (words.get(was.font) ?? 0) + georgianWords(node.data));
    }
    return words;
  }

  // This document's counts and its frames', as [[font, words]...], most words first.
  function tally() {
    const all = new Map();
    for (const source of [counts(), ...frameCounts.values()]) {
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
      const sent = [...counts()].filter(([, words]) => words > 0);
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

  // Whether this document has done what it can for now: the site's switch read, the page
  // loaded and read to its end, its style sheets read, no question out to the detector.
  function settled() {
    if (!decided || asking > 0 || document.readyState !== "complete" || againTimer || sliceTimer) return false;
    for (const verdict of verdicts.values()) if (verdict.asking) return false;
    return true;
  }

  ext.runtime.onMessage.addListener((message, sender, reply) => {
    if (message?.kind === "tally" && top) {
      // settled: nothing more will change until the page does (what tests wait for)
      reply({ site: site(), url: location.href, on, counts: tally(), settled: settled() });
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
    if (document.body) read([document.body], true);
    watch();
  }

  function stop() {
    if (!on) return;
    on = false;
    clearTimeout(againTimer);
    againTimer = 0;
    clearTimeout(sliceTimer);
    sliceTimer = 0;
    flush();
    queue = [];
    queueAt = 0;
    observer?.disconnect();
    observer = null;
    undo();
  }

  ext.storage.onChanged.addListener((changes, area) => {
    if (area === "local" && key in changes) changes[key].newValue ? stop() : start();
  });
  Promise.resolve(ext.storage.local.get([key, siteKey()]))
    .then((kept) => {
      const fonts = kept?.[siteKey()];
      if (fonts && typeof fonts === "object") taught = fonts;
      if (!kept?.[key]) start();
    }, start)
    .finally(() => (decided = true));
})();
