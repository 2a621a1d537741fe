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
      normal: "Normal (Latin letters, AcadNusx)",
      dinamic: "Dinamic (Geo_Times)",
      academy: "Academy (GEORGIAN-ACADEMY)",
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
      `These are the characters a document set in ${/^[AEIOU]/.test(form) ? "an" : "a"} ${form} font holds: paste them into one and they read as Georgian.`,
    formsHeading: "The forms",
    explain: {
      unicode: (/** @type {string} */ x) => `Unicode looks like ${x}: today's Georgian letters, readable in any font.`,
      normal: (/** @type {string} */ x) =>
        `Normal looks like ${x}: Georgian written with Latin letters, as documents set in AcadNusx, LitNusx and kin hold it.`,
      dinamic: (/** @type {string} */ x) => `Dinamic looks like ${x} without its font: old documents and sites set in Geo_Times and kin.`,
      academy: (/** @type {string} */ x) =>
        `Academy looks like ${x} without its font: the other old 8-bit layout (GEORGIAN-ACADEMY), its letters from byte 0xC0 on in the order of the alphabet.`,
    },
    replace: "Write ? for characters the chosen form cannot hold",
    problemsHeading: "What could not be converted",
    filesHeading: "Files",
    openFiles: "Open files",
    openFolder: "Open a folder",
    dropHint:
      "or drop them (or a folder) here. Text files and web pages (their HTML and PHP kept) are converted with the forms chosen above; a folder's files keep their places in the zip.",
    downloadAll: "Download",
    downloadZip: "Download all as .zip",
    footer: "Works without a network once loaded. The same converter as the Telvaris program, compiled to WebAssembly.",
    language: "ქართული",
    loading: "Loading the converter…",
    detectorComing: "Telling the form is still loading: the text is converted as soon as it is here, or at once with its form chosen under “Text in”.",
    detected: (/** @type {string} */ form) => `Detected: ${form}`,
    figures: "How it was told",
    figuresSaid: (/** @type {number} */ letters) => `Told from ${plural(letters, "letter", "letters")}. The detector's own figures: `,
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
    chooseFileForm: "Cannot tell which form this file is in: choose it under “Text in” below. The other files keep theirs.",
    otherText:
      "None of the forms: it reads as other text (English, say), so it was left out. If it is Georgian text, choose its form under “Text in” below.",
    chooseHere: "Choose its form…",
    normalPartLeft: (/** @type {string} */ words) =>
      `Part of it is Normal text in Latin letters (“${words}”), left as it is. Choose Normal under “Text in” to convert that part too: its Georgian letters stay as they are.`,
    ownFormOf: (/** @type {string} */ name) => `Text in ${name} is`,
    noneOfForm: (/** @type {string} */ form, /** @type {string} */ reads) =>
      `No ${form} letters in this text, so it came out as it went in. ${reads ? `It reads as ${reads}: choose that under “Text in”, or “Detect the form”.` : "It may be in another form: “Detect the form” tells which."}`,
    binary: "Not a text file.",
    problem: (/** @type {{line: number, column: number, last: number}} */ run, /** @type {string} */ what, /** @type {string} */ form) =>
      `${placeEn(run)}: ${shown(what)} cannot be written in ${form} text`,
    invalid: (/** @type {{line: number, column: number, last: number}} */ run) => `${placeEn(run)}: not valid UTF-8`,
    problemsSummary: (/** @type {number} */ n, /** @type {boolean} */ replaced) =>
      replaced
        ? `${plural(n, "character", "characters")} written as ?.`
        : `${plural(n, "character", "characters")} cannot be converted, so nothing was converted. Tick “Write ?” to convert the rest.`,
    moreProblems: (/** @type {number} */ n) => `The first ${n} are listed.`,
    fileProblems: (/** @type {number} */ n, /** @type {string} */ first) =>
      `${plural(n, "character", "characters")} cannot be written in the chosen form (the first: ${first}). Tick “Write ?” to convert the rest.`,
    invalidFile: (/** @type {number} */ line, /** @type {number} */ column) => `Not valid UTF-8 at line ${line}, column ${column}.`,
    documents:
      "A document (Word, LibreOffice or RTF) is converted by its fonts on this page once the documents part is in; until then the Telvaris program converts it on a computer.",
    otherBinary: "Not a text file: this page converts text files, web pages and documents.",
    pdf: "A PDF: this page does not convert PDFs. The Telvaris program does, on a computer: telvaris-convert convert -f auto -t unicode file.pdf file-unicode.pdf",
    emptyFile: "empty: nothing to convert",
    dumpUnicodeOnly:
      "An SQL dump: it converts into Unicode only, column by column. Choose Unicode under “Convert to” (as text its SQL would be converted with its values).",
    formsUsed: (/** @type {string} */ from, /** @type {string} */ to) => `${from} → ${to}`,
    waiting: "waiting",
    converting: "converting",
    done: (/** @type {string} */ from) => `done, read as ${from}`,
    failed: "not converted",
    download: "Download",
    remove: "Remove",
    unreadable: "This file could not be read (it was moved or removed, or is not a file). Give it again.",
    retry: "Try again",
    retryFile: (/** @type {string} */ name) => `Try again: ${name}`,
    removeFile: (/** @type {string} */ name) => `Remove ${name}`,
    downloadFile: (/** @type {string} */ name) => `Download ${name}`,
    filesSummary: (/** @type {number} */ done, /** @type {number} */ pending, /** @type {string[]} */ left) =>
      [
        `${done} converted`,
        pending ? `${pending} still converting` : "",
        left.length
          ? `${left.length} not converted (${left.join(", ")}): “Download” leaves ${left.length === 1 ? "it" : "them"} out`
          : "",
      ]
        .filter(Boolean)
        .join(", ") + ".",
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
        "normal-looks-utf-8": `Read as Normal, as chosen. But the file is saved as today's editors save text (UTF-8), so its ${plural(e.count, "sign", "signs")} beyond plain Latin letters and digits (quotes, dashes, accented letters) came out garbled: “Detect the form” keeps them as they are.`,
        "mended-misread-dinamic": "Dinamic text that was saved the wrong way (it showed ÂÀÌÀ for გამა): its Georgian letters are mended, everything else is kept.",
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
      normal: "Normal (ლათინური ასოები, AcadNusx)",
      dinamic: "Dinamic (Geo_Times)",
      academy: "Academy (GEORGIAN-ACADEMY)",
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
      normal: (/** @type {string} */ x) =>
        `Normal ასე გამოიყურება: ${x}. ქართული, ლათინური ასოებით დაწერილი, როგორც AcadNusx-ით, LitNusx-ით და მსგავსი შრიფტებით აწყობილ დოკუმენტებშია.`,
      dinamic: (/** @type {string} */ x) => `Dinamic თავისი შრიფტის გარეშე ასე გამოიყურება: ${x}. Geo_Times-ით და მსგავსი შრიფტებით აწყობილი ძველი დოკუმენტები და საიტები.`,
      academy: (/** @type {string} */ x) =>
        `Academy თავისი შრიფტის გარეშე ასე გამოიყურება: ${x}. მეორე ძველი 8-ბიტიანი განლაგება (GEORGIAN-ACADEMY): ასოები 0xC0 ბაიტიდან, ანბანის რიგით.`,
    },
    replace: "დაწერე ? იმ სიმბოლოების ნაცვლად, რომლებიც არჩეულ ფორმაში ვერ ჩაიწერება",
    problemsHeading: "რისი გადაყვანაც ვერ მოხერხდა",
    filesHeading: "ფაილები",
    openFiles: "ფაილების გახსნა",
    openFolder: "საქაღალდის გახსნა",
    dropHint:
      "ან ჩააგდეთ ისინი (ან საქაღალდე) აქ. ტექსტური ფაილები და ვებგვერდები (HTML და PHP კოდი უცვლელი რჩება) ზემოთ არჩეული ფორმებით გადაიყვანება; საქაღალდის ფაილები zip-ში თავიანთ ადგილს ინარჩუნებს.",
    downloadAll: "ჩამოტვირთვა",
    downloadZip: "ყველას ჩამოტვირთვა (.zip)",
    footer: "ერთხელ ჩატვირთვის შემდეგ ინტერნეტის გარეშეც მუშაობს. იგივე გადამყვანია, რაც Telvaris პროგრამაშია, WebAssembly-ში კომპილირებული.",
    language: "English",
    loading: "გადამყვანი იტვირთება…",
    detectorComing: "ფორმის დამდგენი ჯერ იტვირთება: ტექსტი გადაიყვანება, როგორც კი ის ჩაიტვირთება, ან მაშინვე, თუ მის ფორმას „ტექსტის ფორმა“ მენიუში აირჩევთ.",
    detected: (/** @type {string} */ form) => `ამოცნობილია: ${form}`,
    figures: "როგორ დადგინდა",
    figuresSaid: (/** @type {number} */ letters) => `დადგინდა ${letters} ასოს მიხედვით. ამომცნობის ციფრები (ინგლისურად): `,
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
    chooseFileForm: "ვერ დადგინდა, რომელ ფორმაშია ეს ფაილი: აირჩიეთ ის ქვემოთ, „ტექსტის ფორმა“ მენიუში. დანარჩენი ფაილები თავიანთ ფორმას ინარჩუნებს.",
    otherText:
      "არცერთი ფორმა: ტექსტი სხვა ენისაა (მაგალითად, ინგლისური), ამიტომ არ გადაყვანილა. თუ ის ქართული ტექსტია, აირჩიეთ მისი ფორმა ქვემოთ, „ტექსტის ფორმა“ მენიუში.",
    chooseHere: "აირჩიეთ ფორმა…",
    normalPartLeft: (/** @type {string} */ words) =>
      `ნაწილი Normal ტექსტია ლათინური ასოებით („${words}“) და ისე დარჩა, როგორც იყო. აირჩიეთ Normal „ტექსტის ფორმა“ მენიუში, რომ ისიც გადაიყვანოთ: ქართული ასოები უცვლელი დარჩება.`,
    ownFormOf: (/** @type {string} */ name) => `${name}-ის ტექსტის ფორმა`,
    noneOfForm: (/** @type {string} */ form, /** @type {string} */ reads) =>
      `ამ ტექსტში ${form}-ის ასოები არ არის, ამიტომ ის უცვლელი დარჩა. ${reads ? `ის იკითხება როგორც ${reads}: აირჩიეთ ეს „ტექსტის ფორმა“ მენიუში, ან „ფორმის ამოცნობა“.` : "შეიძლება სხვა ფორმაშია: „ფორმის ამოცნობა“ გეტყვით, რომელში."}`,
    binary: "ეს ტექსტური ფაილი არ არის.",
    problem: (/** @type {{line: number, column: number, last: number}} */ run, /** @type {string} */ what, /** @type {string} */ form) =>
      `${placeKa(run)}: ${shown(what)} ${form} ტექსტში ვერ ჩაიწერება`,
    invalid: (/** @type {{line: number, column: number, last: number}} */ run) => `${placeKa(run)}: არასწორი UTF-8`,
    problemsSummary: (/** @type {number} */ n, /** @type {boolean} */ replaced) =>
      replaced
        ? `${n} სიმბოლო ჩაიწერა როგორც ?.`
        : `${n} სიმბოლოს გადაყვანა შეუძლებელია, ამიტომ არაფერი გადაყვანილა. მონიშნეთ „დაწერე ?“, რომ დანარჩენი გადაიყვანოთ.`,
    moreProblems: (/** @type {number} */ n) => `ჩამოთვლილია პირველი ${n}.`,
    fileProblems: (/** @type {number} */ n, /** @type {string} */ first) =>
      `${n} სიმბოლო არჩეულ ფორმაში ვერ ჩაიწერება (პირველი: ${first}). მონიშნეთ „დაწერე ?“, რომ დანარჩენი გადაიყვანოთ.`,
    invalidFile: (/** @type {number} */ line, /** @type {number} */ column) => `არასწორი UTF-8: სტრიქონი ${line}, სვეტი ${column}.`,
    documents:
      "დოკუმენტი (Word, LibreOffice ან RTF) ამ გვერდზე შრიფტების მიხედვით გადაიყვანება, როცა დოკუმენტების ნაწილი დაემატება; მანამდე მას Telvaris პროგრამა გადაიყვანს კომპიუტერზე.",
    otherBinary: "ეს ტექსტური ფაილი არ არის: გვერდი ტექსტურ ფაილებს, ვებგვერდებს და დოკუმენტებს გადაიყვანს.",
    pdf: "PDF ფაილი: ეს გვერდი PDF-ს არ გადაიყვანს. მას Telvaris პროგრამა გადაიყვანს კომპიუტერზე: telvaris-convert convert -f auto -t unicode file.pdf file-unicode.pdf",
    emptyFile: "ცარიელია: გადასაყვანი არაფერია",
    dumpUnicodeOnly:
      "SQL დამპი: ის მხოლოდ უნიკოდში გადაიყვანება, სვეტ-სვეტ. აირჩიეთ უნიკოდი „გადაყვანა“ მენიუში (ტექსტად მისი SQL-იც მნიშვნელობებთან ერთად გადაიყვანებოდა).",
    formsUsed: (/** @type {string} */ from, /** @type {string} */ to) => `${from} → ${to}`,
    waiting: "რიგში",
    converting: "მიმდინარეობს გადაყვანა",
    done: (/** @type {string} */ from) => `მზადაა, წაკითხულია როგორც ${from}`,
    failed: "არ გადაყვანილა",
    download: "ჩამოტვირთვა",
    remove: "წაშლა",
    unreadable: "ამ ფაილის წაკითხვა ვერ მოხერხდა (გადაიტანეს, წაშალეს, ან ფაილი არ არის). მიეცით ის ხელახლა.",
    retry: "ხელახლა ცდა",
    retryFile: (/** @type {string} */ name) => `${name}: ხელახლა ცდა`,
    removeFile: (/** @type {string} */ name) => `${name}-ის წაშლა`,
    downloadFile: (/** @type {string} */ name) => `ჩამოტვირთვა: ${name}`,
    filesSummary: (/** @type {number} */ done, /** @type {number} */ pending, /** @type {string[]} */ left) =>
      [
        `გადაყვანილია ${done}`,
        pending ? `ჯერ გადაიყვანება ${pending}` : "",
        left.length
          ? `არ გადაყვანილა ${left.length} (${left.join(", ")}): ${left.length === 1 ? "ეს ფაილი" : "ეს ფაილები"} ჩამოტვირთვაში არ შედის`
          : "",
      ]
        .filter(Boolean)
        .join(", ") + ".",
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
        "normal-looks-utf-8": `წაკითხულია როგორც Normal, როგორც აირჩიეთ. მაგრამ ფაილი ისეა შენახული, როგორც დღევანდელი რედაქტორები ინახავს (UTF-8), ამიტომ მისი ${e.count} ნიშანი ჩვეულებრივი ლათინური ასოებისა და ციფრების გარდა (ბრჭყალები, ტირეები, აქცენტიანი ასოები) დამახინჯდა: „ფორმის ამოცნობა“ მათ უცვლელად დატოვებს.`,
        "mended-misread-dinamic":
          "Dinamic ტექსტი, რომელიც არასწორად იყო შენახული (გამა-ს ნაცვლად ჩანდა ÂÀÌÀ): მისი ქართული ასოები გასწორდა, დანარჩენი უცვლელია.",
      })[e.kind] || e.message,
  },
};

/** @typedef {typeof words.en} Words */
