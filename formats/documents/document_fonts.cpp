/*
 * Gathers text by font, decides which legacy Georgian encoding each font's text is in, and turns
 * that text into Unicode; LegacyText goes the other way, from Georgian letters to legacy bytes. A
 * FontBook is used in steps: characters are sampled into a per-font record, decide() gives each
 * record a form or a reason to keep it, and then the convert functions map characters and count
 * letters for outcomes() and report(). Until decide() has run a record has no form, so conversion
 * hands its characters back unchanged. Both directions see a character as the byte it shows in
 * Windows-1252, which is how legacy text appears inside a Unicode document.
 */
#include "formats/documents/document_fonts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/charsets.h"
#include "core/detect.h"
#include "core/fonts.h"
#include "core/letters.h"
#include "core/utf8.h"
#include "formats/documents/zip_archive.h"

namespace telvaris {
namespace {

// The Georgian letter a byte of the form stands for, or 0.
char32_t letterOf(Form form, std::uint8_t b) {
    switch (form) {
        case Form::Normal:
        case Form::NormalUtf8: {
            // Normal text keeps its letters on other bytes, so the byte is first moved to its
            // place in the Dinamic layout. A byte that comes back unchanged has no such place and
            // is no letter.
            const std::uint8_t dinamic = decodeLookup(b);
            return dinamic != b ? charsets::kGeorgianPs[dinamic] : 0;
        }
        case Form::Dinamic:
            return b >= 0xC0 && b <= 0xE5 ? charsets::kGeorgianPs[b] : 0;
        case Form::Academy:
            return b >= 0xC0 && b <= 0xE6 ? charsets::kGeorgianAcademy[b] : 0;
        case Form::Unicode:
            return 0;
    }
    return 0;
}

}  // namespace

// The detector sees the sample's bytes, while georgian counts the letters that were already
// Unicode and so are not in the sample. Its full result is handed back as well, since decide()
// needs the score and letter count when the verdict is unsure.
FontTextJudgement judgeFontText(std::string_view sample, std::uint64_t georgian) {
    FormDetector detector;
    detector.add(reinterpret_cast<const std::uint8_t*>(sample.data()), sample.size());
    FontTextJudgement out{detector.detect(), Verdict::Other, std::nullopt};
    // Real Georgian letters win once they reach a quarter of the sample's letters: 25 beside 100
    // make it Unicode, 24 (96 < 100) leave the detector's verdict. The test for more than 0
    // matters for a font without letters, where 0 >= 0 would otherwise call it Unicode.
    out.verdict =
        georgian > 0 && georgian * 4 >= out.found.letters ? Verdict::Unicode : out.found.verdict;
    switch (out.verdict) {
        case Verdict::Normal:
        case Verdict::NormalUtf8:
            // Both Normal verdicts give the one form, as the document's characters are reduced to
            // single bytes before they are looked up.
            out.form = Form::Normal;
            break;
        case Verdict::Dinamic:
            out.form = Form::Dinamic;
            break;
        case Verdict::Academy:
            out.form = Form::Academy;
            break;
        default:
            break;
    }
    return out;
}

// Gives the byte behind a character, or -1 when it has none. U+F0C0 and U+00C0 both give 0xC0;
// U+20AC, the euro sign, is found in the table at 0x80; a Georgian letter such as U+10D0 gives -1.
int legacyByte(char32_t c) {
    if (c >= 0xF000 && c <= 0xF0FF) {
        return static_cast<int>(c - 0xF000);
    }
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        return static_cast<int>(c);
    }
    // Windows-1252 departs from Latin-1 in 0x80 to 0x9F alone, so these 32 places are the ones
    // that need a search.
    for (int b = 0x80; b < 0xA0; ++b) {
        if (charsets::kWindows1252[b] == c) {
            return b;
        }
    }
    return -1;
}

std::u32string decodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t at = 0;
    while (at < text.size()) {
        const Sequence seq = readSequence(s + at, text.size() - at);
        // A malformed sequence becomes one replacement character instead of stopping the document.
        out.push_back(seq.kind == Sequence::Valid ? seq.codePoint : U'\uFFFD');
        // Moving on by at least one byte keeps the loop from standing still on a sequence of
        // length 0.
        at += std::max<std::size_t>(seq.length, 1);
    }
    return out;
}

void appendUtf8(std::string& out, char32_t c) {
    std::uint8_t bytes[4];
    // writeUtf8 returns the end of what it wrote, so the difference is the number of bytes to
    // append.
    out.append(reinterpret_cast<const char*>(bytes),
               static_cast<std::size_t>(writeUtf8(bytes, c) - bytes));
}

std::string encodeUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const char32_t c : text) {
        appendUtf8(out, c);
    }
    return out;
}

// Puts commas between thousands, working from the right so that the places still to come do not
// shift: 1234567 becomes 1234,567 and then 1,234,567. Stopping at 3 keeps 123456 from getting a
// comma in front.
std::string grouped(std::uint64_t count) {
    std::string digits = std::to_string(count);
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

// Null means the character is not Georgian and stays in its own font; a value is the character to
// write in the legacy font. A Georgian character without a byte gives ? or throws DocumentError,
// depending on replace_, and never gives null.
std::optional<char32_t> LegacyText::convert(char32_t c) {
    c = charsets::mkhedruliOf(c);  // Mtavruli capitals are written as their Mkhedruli letters
    if (!charsets::isGeorgianScript(c)) {
        return std::nullopt;
    }
    int found = -1;
    const auto& table = to_ == Form::Academy ? charsets::kGeorgianAcademy : charsets::kGeorgianPs;
    for (int b = 0xC0; b < 0x100; ++b) {
        if (table[b] == c) {
            found = b;
            break;
        }
    }
    // The table search gave a byte in the upper half; a form with Latin letters needs its
    // counterpart from encodeLookup. An unchanged byte means there is none, and the character is
    // then handled as having no byte.
    if (found >= 0 && formRow(to_).letters == LetterTable::Latin) {
        const std::uint8_t latin = encodeLookup(static_cast<std::uint8_t>(found));
        found = latin != found ? latin : -1;
    }
    if (found < 0) {
        if (!replace_) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
            throw DocumentError(std::string(code) + " has no byte in " + formName(to_) +
                                " text (--replace writes ? for each such character)");
        }
        // A replaced character is counted apart from letters_, so report() can give both numbers.
        ++unmappable_;
        return U'?';
    }
    ++letters_;
    // The byte is returned as the character Windows-1252 shows for it, since the document's text
    // stays Unicode.
    return charsets::kWindows1252[found];
}

// Converts character by character, then lets spaces, digits and ASCII punctuation between two
// converted characters join them, so that a phrase need not be split into runs of two fonts at
// each space. The result has one entry for each character of text.
std::vector<std::optional<char32_t>> LegacyText::convertText(const std::u32string& text) {
    std::vector<std::optional<char32_t>> letters;
    letters.reserve(text.size());
    for (const char32_t c : text) {
        letters.push_back(convert(c));
    }
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = at;
        // The test for ASCII comes first, which also keeps the argument within what isalpha
        // accepts.
        while (end < text.size() && text[end] < 0x80 &&
               !std::isalpha(static_cast<int>(text[end]))) {
            ++end;
        }
        // The run joins when both neighbours were converted: two Georgian words keep their space
        // with them, but a space before a Latin word, or at either end of the text, stays null.
        if (end > at && at > 0 && end < text.size() && letters[at - 1] && letters[end]) {
            for (std::size_t i = at; i < end; ++i) {
                letters[i] = text[i];
            }
        }
        // When no run starts here, end equals at, and the step of one gets past the letter.
        at = std::max(end, at + 1);
    }
    return letters;
}

std::uint8_t LegacyText::byteOf(char32_t c) {
    const int b = legacyByte(c);
    return static_cast<std::uint8_t>(b >= 0 ? b : '?');
}

// legacy_ exists exactly when a target form was given; report() and lettersConverted() choose
// their direction by it.
FontBook::FontBook(DocumentOptions options) : options_(std::move(options)) {
    if (options_.to) {
        legacy_.emplace(*options_.to, options_.replace);
    }
}

FontBook::Font* FontBook::find(std::string_view name) {
    const auto found = fonts_.find(name);
    return found != fonts_.end() ? &found->second : nullptr;
}

const FontBook::Font* FontBook::find(std::string_view name) const {
    const auto found = fonts_.find(name);
    return found != fonts_.end() ? &found->second : nullptr;
}

// Georgian letters are counted without a limit and kept out of the sample; other characters go in
// as bytes until the sample is full, and those without a byte are dropped.
void FontBook::add(Font& f, char32_t c) const {
    if (charsets::isGeorgianScript(c)) {
        ++f.georgian;
        return;
    }
    const int b = legacyByte(c);
    if (b >= 0 && f.sample.size() < options_.sampleLimit) {
        f.sample += static_cast<char>(b);
    }
}

void FontBook::sample(const std::string& font, char32_t c) {
    sample(font, std::u32string_view(&c, 1));
}

void FontBook::sample(const std::string& font, std::u32string_view text) {
    if (font.empty()) {
        return;  // text in no font that is known: nothing tells how it is shown
    }
    sample(gather(font), text);
}

FontBook::Entry FontBook::gather(const std::string& font) {
    auto [spot, added] = fonts_.try_emplace(font);
    Font& f = spot->second;
    if (added) {
        // The size is taken after the insertion, so the first font met gets 1. outcomes() sorts by
        // this number.
        f.order = fonts_.size();
    }
    return Entry(&f);
}

// Unlike gather(), this adds no record: a font not met gives an Entry holding null. convert()
// passes characters through for such an Entry, but the other functions taking an Entry dereference
// it and need a font that was met.
FontBook::Entry FontBook::entry(std::string_view font) {
    return Entry(find(font));
}

void FontBook::sample(Entry font, std::u32string_view text) {
    for (const char32_t c : text) {
        add(*font.font_, c);
    }
}

// A full sample takes no more bytes, but Georgian letters still count after that, through sample()
// or countGeorgian().
bool FontBook::sampleFull(Entry font) const {
    return font.font_->sample.size() >= options_.sampleLimit;
}

void FontBook::countGeorgian(Entry font, std::uint64_t letters) {
    font.font_->georgian += letters;
}

std::optional<Form> FontBook::formOf(Entry font) const {
    return font.font_->form;
}

// Leaves the font's letter count alone; a caller that uses this reports its letters through
// countConverted(), whereas convert() counts as it goes.
char32_t FontBook::converted(Entry font, char32_t c, bool& letter) const {
    return font.font_->form ? convertedIn(*font.font_, c, letter) : (letter = false, c);
}

void FontBook::countConverted(Entry font, std::uint64_t letters) {
    font.font_->letters += letters;
}

char32_t FontBook::convert(Entry font, char32_t c) {
    return convertIn(font.font_, c);
}

namespace {

// Whether a byte of the sample is a letter of the form; a full sample may hold one past it.
bool holdsLetters(const std::string& sample, Form form, std::size_t limit) {
    return sample.size() >= limit || std::any_of(sample.begin(), sample.end(), [form](char c) {
               return letterOf(form, static_cast<std::uint8_t>(c)) != 0;
           });
}

}  // namespace

// Takes over what another book gathered, its samples and Georgian counts, but not its forms,
// reasons or converted letters. It has to come before decide() for the added text to weigh in the
// decision.
void FontBook::absorb(const FontBook& other) {
    for (const auto& [name, font] : other.fonts_) {
        auto [spot, added] = fonts_.try_emplace(name);
        Font& f = spot->second;
        if (added) {
            f.order = fonts_.size();
        }
        f.georgian += font.georgian;
        const std::size_t limit = options_.sampleLimit;
        // Takes just what still fits: with a limit of 1000 and 900 bytes held, 100 of the other's
        // 300 are added. The inner min keeps the unsigned subtraction from wrapping.
        f.sample.append(font.sample, 0,
                        std::min(font.sample.size(), limit - std::min(limit, f.sample.size())));
    }
}

// Settles each font by the first source that knows it: the caller's rules, the judgement across
// the site, the known families, the Unicode font's own name, and last the sampled text. A font
// left without a form is kept, and why then says the reason.
void FontBook::decide() {
    gathering_ = false;
    for (auto& entry : fonts_) {
        const std::string& name = entry.first;  // named, as clang 14 captures no binding
        Font& font = entry.second;
        const auto named =
            std::find_if(options_.fonts.begin(), options_.fonts.end(),
                         [&](const auto& rule) { return sameFontName(rule.first, name); });
        const std::optional<FontFamily> known = knownFontFamily(name);
        // Set before the rules are tried, so that a known capitals font still becomes Mtavruli
        // when its form comes from a rule.
        font.capitals = known && known->capitals;
        if (named != options_.fonts.end()) {
            font.form = named->second.form;
            font.why = options_.settle;
            continue;
        }
        const auto site =
            std::find_if(options_.siteFonts.begin(), options_.siteFonts.end(),
                         [&](const auto& rule) { return sameFontName(rule.first, name); });
        if (site != options_.siteFonts.end()) {
            font.form = site->second.form;
            font.why = font.form ? "judged across the site" : "other text across the site";
            continue;
        }
        if (known) {
            font.form = known->form;
            font.why = "known";
            continue;
        }
        if (sameFontName(name, options_.unicodeFont)) {
            font.why = "the Unicode font";
            continue;
        }
        const auto [found, verdict, form] = judgeFontText(font.sample, font.georgian);
        switch (verdict) {
            case Verdict::Normal:
            case Verdict::NormalUtf8:
            case Verdict::Dinamic:
            case Verdict::Academy:
                // No reason is set for a form told from the text, and report() then names the form
                // without brackets.
                font.form = form;
                break;
            case Verdict::Unicode:
                font.why = "Unicode";
                break;
            case Verdict::Other:
                font.why = "other text";
                break;
            case Verdict::NoLetters:
                font.why = "no letters";
                break;
            case Verdict::Unsure:
                // The order of these tests matters: a form given by the caller is tried before the
                // guesses below it, and a font without letters is sorted out before its score or
                // length is looked at.
                if (options_.from &&
                    !holdsLetters(font.sample, *options_.from, options_.sampleLimit)) {
                    // The form named for unsure fonts, but none of its letters is in this one:
                    // nothing would be converted, so the font keeps its name.
                    font.why = "no " + std::string(formName(*options_.from)) + " letters";
                } else if (options_.from) {
                    font.form = options_.from;
                    font.why = "--from";
                } else if (std::none_of(font.sample.begin(), font.sample.end(), [](char c) {
                               // 0xC0 to 0xE6 covers the letters of both Dinamic, which ends at
                               // 0xE5, and Academy; the ASCII letters stand for Normal.
                               const auto b = static_cast<unsigned char>(c);
                               return std::isalpha(b) != 0 || (b >= 0xC0 && b <= 0xE6);
                           })) {
                    // Digits, bullets, dashes, a symbol font's signs: nothing of either form.
                    font.why = "no letters";
                } else if (found.score <= -kSureScore) {
                    // Its letter pairs read clearly as English or another language, too few of
                    // them to say so for sure: nothing to advise converting.
                    font.why = "reads as another language";
                } else if (found.letters < 20) {
                    font.why = "too little text to tell";
                    // The font is kept, and the warning gives the rule that would convert it. With
                    // 20 letters or more the advice goes into why instead, and so into the report.
                    warnings_.push_back(name + " holds too little text to tell its form: kept; " +
                                        options_.settle + " \"" + name +
                                        "=normal\" (or =dinamic) converts it");
                } else {
                    font.why = "unsure: name it with " + options_.settle + " \"" + name +
                               "=normal\" or =dinamic";
                }
                break;
        }
    }
    const auto inDocument = [&](const std::string& name) {
        return std::any_of(fonts_.begin(), fonts_.end(),
                           [&](const auto& font) { return sameFontName(font.first, name); });
    };
    // A rule that matches no font gathered is reported, since a misspelt name would otherwise have
    // no visible effect.
    for (const auto& rule : options_.fonts) {
        if (!inDocument(rule.first)) {
            warnings_.push_back(options_.settle + " " + rule.first + ": no text of the " +
                                options_.whole + " is in it");
        }
    }
    for (const auto& rule : options_.unicodeFonts) {
        if (!inDocument(rule.first)) {
            warnings_.push_back("--unicode-font " + rule.first +
                                ": no text of the document is in it");
        }
    }
}

// The first replacement given for this font wins, else the general one. The reference points into
// options_, so it must not outlive the book.
const std::string& FontBook::unicodeFont(std::string_view font) const {
    for (const auto& [old, unicode] : options_.unicodeFonts) {
        if (sameFontName(old, font)) {
            return unicode;
        }
    }
    return options_.unicodeFont;
}

// Null stands both for a font not met and for one that is kept.
std::optional<Form> FontBook::formOf(std::string_view font) const {
    const Font* f = find(font);
    return f != nullptr ? f->form : std::nullopt;
}

// Needs a font with a form, which the callers check first. It sets letter and leaves the counting
// to them.
char32_t FontBook::convertedIn(const Font& font, char32_t c, bool& letter) {
    const int b = legacyByte(c);
    const char32_t converted = b >= 0 ? letterOf(*font.form, static_cast<std::uint8_t>(b)) : 0;
    letter = converted != 0;
    if (!letter) {
        // A symbol font's U+F000+byte is its byte's character: a space, a digit, a comma.
        return c >= 0xF000 && c <= 0xF0FF ? charsets::kWindows1252[c - 0xF000] : c;
    }
    return font.capitals ? charsets::mtavruliOf(converted) : converted;  // capitals: Mtavruli
}

char32_t FontBook::converted(std::string_view font, char32_t c) const {
    const Font* f = find(font);
    bool letter = false;
    return f != nullptr && f->form ? convertedIn(*f, c, letter) : c;
}

char32_t FontBook::convert(std::string_view font, char32_t c) {
    return convertIn(find(font), c);
}

void FontBook::convert(std::string_view font, std::u32string_view text, std::u32string& out) {
    Font* f = find(font);
    for (const char32_t c : text) {
        out += convertIn(f, c);
    }
}

// The counting path behind the convert() functions. A missing font or one without a form returns
// the character untouched, even one in U+F000 to U+F0FF, because a kept symbol font still needs
// it.
char32_t FontBook::convertIn(Font* f, char32_t c) {
    if (f == nullptr || !f->form) {
        return c;
    }
    bool letter = false;
    const char32_t converted = convertedIn(*f, c, letter);
    f->letters += letter ? 1 : 0;
    return converted;
}

// Works in place, as one character always gives one character.
void FontBook::convert(std::string_view font, std::span<char32_t> text) {
    Font* f = find(font);
    for (char32_t& c : text) {
        c = convertIn(f, c);
    }
}

// Lists the fonts in the order they were met, whatever order fonts_ holds them in. A kept font
// gets an empty replacement name.
std::vector<FontOutcome> FontBook::outcomes() const {
    std::vector<std::pair<std::size_t, FontOutcome>> ordered;
    for (const auto& [name, font] : fonts_) {
        ordered.push_back({font.order,
                           {name, font.form, font.why, font.letters,
                            font.form ? unicodeFont(name) : std::string()}});
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<FontOutcome> out;
    for (auto& entry : ordered) {
        out.push_back(std::move(entry.second));
    }
    return out;
}

std::uint64_t FontBook::lettersConverted() const {
    // When writing legacy text the letters are counted by LegacyText, not in the font records.
    if (legacy_) {
        return legacy_->letters();
    }
    std::uint64_t letters = 0;
    for (const auto& entry : fonts_) {
        letters += entry.second.letters;
    }
    return letters;
}

std::string FontBook::report() const {
    // Writing legacy text puts the letters into one font, so a single total takes the place of the
    // list by font. Reading options_.to is sound here because legacy_ is made only when it is set.
    if (legacy_) {
        std::string out = grouped(legacy_->letters()) +
                          (legacy_->letters() == 1 ? " letter" : " letters") + " written in " +
                          formName(*options_.to) + " text (now " + options_.legacyFont + ")";
        if (legacy_->unmappable() > 0) {
            out += "; " + grouped(legacy_->unmappable()) + " Georgian character" +
                   (legacy_->unmappable() == 1 ? "" : "s") + " with no byte written as ?";
        }
        return out;
    }
    std::string out;
    for (const FontOutcome& font : outcomes()) {
        if (!out.empty()) {
            out += "; ";
        }
        out += font.name + ": ";
        if (font.form) {
            out += std::string(formName(*font.form)) +
                   (font.why.empty() || font.why == "known" ? "" : " (" + font.why + ")") + ", " +
                   grouped(font.letters) + (font.letters == 1 ? " letter" : " letters") +
                   " converted" +
                   (font.unicodeFont.empty() ? "" : " (now " + font.unicodeFont + ")");
        } else {
            out += "kept (" + font.why + ")";
        }
    }
    return out;
}

// Refuses malformed UTF-8 and control characters, including 0x7F to 0x9F. An empty name passes.
bool writableFontName(std::string_view name) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    for (std::size_t at = 0; at < name.size();) {
        const Sequence s = readSequence(bytes + at, name.size() - at);
        if (s.kind != Sequence::Valid || s.codePoint < 0x20 ||
            (s.codePoint >= 0x7F && s.codePoint < 0xA0)) {
            return false;
        }
        at += s.length;
    }
    return true;
}

}  // namespace telvaris
