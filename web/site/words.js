// Everything the page says, in English and in Georgian. The converter answers with facts
// (forms, kinds, counts, places); these are its words for them.

/** @param {number} codePoint */
export function codeOf(codePoint) {
  return `U+${codePoint.toString(16).toUpperCase().padStart(4, "0")}`;
}

/**
 * Characters as a message shows them: themselves (when they can be seen) and their code points.
 * @param {string} characters
 */
export function shown(characters) {
  const codes = Array.from(characters, (c) => codeOf(/** @type {number} */ (c.codePointAt(0)))).join(" ");
  return /^[\p{L}\p{N}\p{P}\p{S}\p{M}]+$/u.test(characters) ? `${characters} (${codes})` : codes;
}

/** @param {number} n @param {string} one @param {string} many */
const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

/**
 * Where a run of problems stands: "line 2, column 6" or "line 2, columns 6-8".
 * @param {{line: number, column: number, last: number}} run
 */
const placeEn = (run) =>
  run.last > run.column ? `Line ${run.line}, columns ${run.column}–${run.last}` : `Line ${run.line}, column ${run.column}`;
/** @param {{line: number, column: number, last: number}} run */
const placeKa = (run) =>
  run.last > run.column ? `სტრიქონი ${run.line}, სვეტები ${run.column}–${run.last}` : `სტრიქონი ${run.line}, სვეტი ${run.column}`;

export const words = {
  en: {
    title: "Telvaris: Georgian text to Unicode",
    tagline:
      "Georgian text from the old Normal, Dinamic and Academy forms to Unicode and back. It all happens on this device: nothing is sent anywhere.",
    textHeading: "Text",
    fromLabel: "Text in",
    toLabel: "Convert to",
    auto: "Detect the form",
    forms: {
      normal: "Normal (Latin letters)",
      dinamic: "Dinamic (Geo_Times)",
      academy: "Academy (AcadNusx)",
      unicode: "Unicode",
    },
    /** @type {Record<string, string>} */
    titles: { normal: "Normal", dinamic: "Dinamic", academy: "Academy", unicode: "Unicode", "normal-utf8": "Normal in UTF-8" },
    inputLabel: "Text to convert",
    outputLabel: "Converted text",
    inputPlaceholder: "Type or paste text here, or drop it here",
    sample: "Try a sample",
    clear: "Clear",
    swap: "Swap the two sides",
    copy: "Copy",
    copied: "Copied.",
    nothingToCopy: "Nothing to copy yet.",
    saveText: "Download",
    preview: "How it reads:",
    previewNote: (/** @type {string} */ form) =>
      `These are the characters a document set in a ${form} font holds: paste them into one and they read as Georgian.`,
    formsHeading: "The forms",
    explain: {
      unicode: (/** @type {string} */ x) => `Unicode looks like ${x}: today's Georgian letters, readable in any font.`,
      normal: (/** @type {string} */ x) => `Normal looks like ${x}: Georgian written with Latin letters.`,
      dinamic: (/** @type {string} */ x) => `Dinamic looks like ${x} without its font: old documents and sites set in Geo_Times and kin.`,
      academy: (/** @type {string} */ x) => `Academy looks like ${x} without its font: old documents set in AcadNusx and kin.`,
    },
    replace: "Write ? for characters that have no byte in the target form",
    problemsHeading: "What could not be converted",
    filesHeading: "Files",
    openFiles: "Open files",
    dropHint: "or drop them here. Text files and web pages (their HTML and PHP kept) are converted with the forms chosen above.",
    downloadAll: "Download",
    downloadZip: "Download all as .zip",
    footer: "Works without a network once loaded. The same converter as the Telvaris program, compiled to WebAssembly.",
    language: "ქართული",
    loading: "Loading the converter…",
    detected: (/** @type {string} */ form) => `Detected: ${form}`,
    figures: "How it was told",
    /** @type {Record<string, string>} */
    verdicts: {
      normal: "Normal",
      "normal-utf8": "Normal in UTF-8",
      dinamic: "Dinamic",
      unicode: "Unicode",
      academy: "Academy",
      other: "none of the forms",
      empty: "nothing to convert",
      unsure: "not sure which form",
    },
    notConverted: "Not converted.",
    chooseForm: "Cannot tell which form this is: choose it under “Text in”.",
    binary: "Not a text file.",
    problem: (/** @type {{line: number, column: number, last: number}} */ run, /** @type {string} */ what, /** @type {string} */ form) =>
      `${placeEn(run)}: ${shown(what)} has no byte in ${form} text`,
    invalid: (/** @type {{line: number, column: number, last: number}} */ run) => `${placeEn(run)}: not valid UTF-8`,
    problemsSummary: (/** @type {number} */ n, /** @type {boolean} */ replaced) =>
      replaced
        ? `${plural(n, "character", "characters")} written as ?.`
        : `${plural(n, "character", "characters")} cannot be converted, so nothing was converted. Tick “Write ?” to convert the rest.`,
    moreProblems: (/** @type {number} */ n) => `The first ${n} are listed.`,
    fileProblems: (/** @type {number} */ n, /** @type {string} */ first) =>
      `${plural(n, "character has", "characters have")} no byte in the chosen form (the first: ${first}). Tick “Write ?” to convert the rest.`,
    invalidFile: (/** @type {number} */ line, /** @type {number} */ column) => `Not valid UTF-8 at line ${line}, column ${column}.`,
    documents:
      "A document (Word, LibreOffice or RTF) is converted by its fonts on this page once the documents part is in; until then the Telvaris program converts it on a computer.",
    otherBinary: "Not a text file: this page converts text files, web pages and documents.",
    formsUsed: (/** @type {string} */ from, /** @type {string} */ to) => `${from} → ${to}`,
    waiting: "waiting",
    converting: "converting",
    done: (/** @type {string} */ from) => `done, read as ${from}`,
    failed: "not converted",
    download: "Download",
    remove: "Remove",
    retry: "Try again",
    removeFile: (/** @type {string} */ name) => `Remove ${name}`,
    /** @param {import("../api.js").ConversionEvent} e */
    event: (e) =>
      ({
        replaced: `${plural(e.count, "character", "characters")} written as ?.`,
        "will-not-come-back": `${plural(e.count, "letter", "letters")} will not come back the same if converted back (Latin letters outside markup, Georgian letters inside it).`,
        "header-charset": `${e.detail.replace("line", "Line")}: a PHP header() call names a character set; check that it names the one the page is now in.`,
        "byte-order-mark": "The byte-order mark at its start was left out.",
        mtavruli: `${plural(e.count, "Mtavruli capital", "Mtavruli capitals")} written as Mkhedruli letters.`,
        "charset-rewritten": `Its character set declaration now says so: ${e.detail}.`,
        "nothing-to-convert": "Nothing to convert: kept as it is.",
        "read-as-utf-16": `Read as ${e.detail}; written as UTF-8.`,
        "normal-looks-utf-8": `Chosen as Normal, but it reads as UTF-8 (${plural(e.count, "character", "characters")} above ASCII): with “Detect the form” those characters are kept as they are.`,
        "mended-misread-dinamic": "Read as Dinamic text stored as Windows-1252 characters in UTF-8 (ÂÀÌÀ for გამა): those characters mended, every other one kept.",
      })[e.kind] || e.message,
  },
  ka: {
    title: "Telvaris: ქართული ტექსტი უნიკოდში",
    tagline:
      "ქართული ტექსტი ძველი Normal, Dinamic და Academy ფორმებიდან უნიკოდში და პირიქით. ყველაფერი ამ მოწყობილობაზე ხდება: არაფერი იგზავნება არსად.",
    textHeading: "ტექსტი",
    fromLabel: "ტექსტის ფორმა",
    toLabel: "გადაყვანა",
    auto: "ფორმის ამოცნობა",
    forms: {
      normal: "Normal (ლათინური ასოები)",
      dinamic: "Dinamic (Geo_Times)",
      academy: "Academy (AcadNusx)",
      unicode: "უნიკოდი",
    },
    /** @type {Record<string, string>} */
    titles: { normal: "Normal", dinamic: "Dinamic", academy: "Academy", unicode: "უნიკოდი", "normal-utf8": "Normal (UTF-8)" },
    inputLabel: "გადასაყვანი ტექსტი",
    outputLabel: "გადაყვანილი ტექსტი",
    inputPlaceholder: "აკრიფეთ, ჩასვით ან ჩააგდეთ ტექსტი აქ",
    sample: "ნიმუშის ცდა",
    clear: "გასუფთავება",
    swap: "მხარეების გაცვლა",
    copy: "კოპირება",
    copied: "დაკოპირდა.",
    nothingToCopy: "დასაკოპირებელი ჯერ არაფერია.",
    saveText: "ჩამოტვირთვა",
    preview: "როგორ იკითხება:",
    previewNote: (/** @type {string} */ form) =>
      `ეს ის სიმბოლოებია, რომლებიც ${form} შრიფტით აწყობილ დოკუმენტშია: ჩასვით მასში და ქართულად წაიკითხება.`,
    formsHeading: "ფორმები",
    explain: {
      unicode: (/** @type {string} */ x) => `უნიკოდი ასე გამოიყურება: ${x}. დღევანდელი ქართული ასოები, ნებისმიერ შრიფტში იკითხება.`,
      normal: (/** @type {string} */ x) => `Normal ასე გამოიყურება: ${x}. ქართული, ლათინური ასოებით დაწერილი.`,
      dinamic: (/** @type {string} */ x) => `Dinamic თავისი შრიფტის გარეშე ასე გამოიყურება: ${x}. Geo_Times-ით და მსგავსი შრიფტებით აწყობილი ძველი დოკუმენტები და საიტები.`,
      academy: (/** @type {string} */ x) => `Academy თავისი შრიფტის გარეშე ასე გამოიყურება: ${x}. AcadNusx-ით და მსგავსი შრიფტებით აწყობილი ძველი დოკუმენტები.`,
    },
    replace: "დაწერე ? იმ სიმბოლოების ნაცვლად, რომლებიც სამიზნე ფორმაში არ არსებობს",
    problemsHeading: "რისი გადაყვანაც ვერ მოხერხდა",
    filesHeading: "ფაილები",
    openFiles: "ფაილების გახსნა",
    dropHint: "ან ჩააგდეთ ისინი აქ. ტექსტური ფაილები და ვებგვერდები (HTML და PHP კოდი უცვლელი რჩება) ზემოთ არჩეული ფორმებით გადაიყვანება.",
    downloadAll: "ჩამოტვირთვა",
    downloadZip: "ყველას ჩამოტვირთვა (.zip)",
    footer: "ერთხელ ჩატვირთვის შემდეგ ინტერნეტის გარეშეც მუშაობს. იგივე გადამყვანია, რაც Telvaris პროგრამაშია, WebAssembly-ში კომპილირებული.",
    language: "English",
    loading: "გადამყვანი იტვირთება…",
    detected: (/** @type {string} */ form) => `ამოცნობილია: ${form}`,
    figures: "როგორ დადგინდა",
    /** @type {Record<string, string>} */
    verdicts: {
      normal: "Normal",
      "normal-utf8": "Normal (UTF-8)",
      dinamic: "Dinamic",
      unicode: "უნიკოდი",
      academy: "Academy",
      other: "არცერთი ფორმა",
      empty: "გადასაყვანი არაფერია",
      unsure: "ფორმა ზუსტად ვერ დადგინდა",
    },
    notConverted: "არ გადაყვანილა.",
    chooseForm: "ვერ დადგინდა, რომელ ფორმაშია ტექსტი: აირჩიეთ ის „ტექსტის ფორმა“ მენიუში.",
    binary: "ეს ტექსტური ფაილი არ არის.",
    problem: (/** @type {{line: number, column: number, last: number}} */ run, /** @type {string} */ what, /** @type {string} */ form) =>
      `${placeKa(run)}: ${shown(what)} ${form} ტექსტში არ არსებობს`,
    invalid: (/** @type {{line: number, column: number, last: number}} */ run) => `${placeKa(run)}: არასწორი UTF-8`,
    problemsSummary: (/** @type {number} */ n, /** @type {boolean} */ replaced) =>
      replaced
        ? `${n} სიმბოლო ჩაიწერა როგორც ?.`
        : `${n} სიმბოლოს გადაყვანა შეუძლებელია, ამიტომ არაფერი გადაყვანილა. მონიშნეთ „დაწერე ?“, რომ დანარჩენი გადაიყვანოთ.`,
    moreProblems: (/** @type {number} */ n) => `ჩამოთვლილია პირველი ${n}.`,
    fileProblems: (/** @type {number} */ n, /** @type {string} */ first) =>
      `${n} სიმბოლო არჩეულ ფორმაში არ არსებობს (პირველი: ${first}). მონიშნეთ „დაწერე ?“, რომ დანარჩენი გადაიყვანოთ.`,
    invalidFile: (/** @type {number} */ line, /** @type {number} */ column) => `არასწორი UTF-8: სტრიქონი ${line}, სვეტი ${column}.`,
    documents:
      "დოკუმენტი (Word, LibreOffice ან RTF) ამ გვერდზე შრიფტების მიხედვით გადაიყვანება, როცა დოკუმენტების ნაწილი დაემატება; მანამდე მას Telvaris პროგრამა გადაიყვანს კომპიუტერზე.",
    otherBinary: "ეს ტექსტური ფაილი არ არის: გვერდი ტექსტურ ფაილებს, ვებგვერდებს და დოკუმენტებს გადაიყვანს.",
    formsUsed: (/** @type {string} */ from, /** @type {string} */ to) => `${from} → ${to}`,
    waiting: "რიგში",
    converting: "მიმდინარეობს გადაყვანა",
    done: (/** @type {string} */ from) => `მზადაა, წაკითხულია როგორც ${from}`,
    failed: "არ გადაყვანილა",
    download: "ჩამოტვირთვა",
    remove: "წაშლა",
    retry: "ხელახლა ცდა",
    removeFile: (/** @type {string} */ name) => `${name}-ის წაშლა`,
    /** @param {import("../api.js").ConversionEvent} e */
    event: (e) =>
      ({
        replaced: `${e.count} სიმბოლო ჩაიწერა როგორც ?.`,
        "will-not-come-back": `${e.count} ასო უკან გადაყვანისას იგივე აღარ იქნება (ლათინური ასოები ტეგების გარეთ, ქართული ასოები ტეგებში).`,
        "header-charset": `${e.detail.replace("line", "სტრიქონი")}: PHP-ის header() სიმბოლოთა ნაკრებს ასახელებს; შეამოწმეთ, რომ ის ასახელებს იმას, რომელშიც გვერდი ახლაა.`,
        "byte-order-mark": "დასაწყისში მდგომი ბაიტების რიგის ნიშანი (BOM) გამოტოვებულია.",
        mtavruli: `${e.count} მთავრული ასო ჩაიწერა მხედრული ასოებით.`,
        "charset-rewritten": `სიმბოლოთა ნაკრების განცხადება ახლა ამას ამბობს: ${e.detail}.`,
        "nothing-to-convert": "გადასაყვანი არაფერია: ისე დარჩა, როგორც იყო.",
        "read-as-utf-16": `წაკითხულია როგორც ${e.detail}; ჩაიწერა UTF-8-ში.`,
        "normal-looks-utf-8": `არჩეულია Normal, მაგრამ ტექსტი UTF-8-ად იკითხება (${e.count} სიმბოლო ASCII-ს მიღმა): „ფორმის ამოცნობით“ ეს სიმბოლოები უცვლელი დარჩება.`,
        "mended-misread-dinamic":
          "წაკითხულია როგორც Dinamic ტექსტი, UTF-8-ში Windows-1252-ის სიმბოლოებად შენახული (ÂÀÌÀ ნაცვლად გამა): ეს სიმბოლოები გასწორდა, დანარჩენი უცვლელია.",
      })[e.kind] || e.message,
  },
};

/** @typedef {typeof words.en} Words */
