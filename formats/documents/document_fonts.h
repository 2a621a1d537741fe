// Text in office documents is converted by the font it is shown in: a font that draws Georgian
// letters at Latin letters holds Normal text, one that draws them at 0xC0-0xE4 (Geo_Times)
// holds Dinamic text. The book gathers the text shown in each font, decides each font's form
// (named by the user, or detected), and then converts each character by its font.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/detect.h"
#include "core/unicode.h"

namespace telvaris {

// What to do with the text of one font: convert it from a form, or keep it.
struct FontRule {
    std::optional<Form> form;  // none: keep
};

struct DocumentOptions {
    // --font NAME=normal|dinamic|keep; names match whatever their case.
    std::map<std::string, FontRule> fonts;
    std::optional<Form> from;  // the form of fonts the detector cannot settle
    // Fonts judged by their text across all a site's pages, as --font's are taken (after them),
    // but said so.
    std::map<std::string, FontRule> siteFonts;
    std::string unicodeFont = "Sylfaen";  // converted text is shown in it, by default
    // --unicode-font OLD=NEW: a converted font's own Unicode font; names match as --font's.
    std::map<std::string, std::string> unicodeFonts;
    // The other way, for an old system: Georgian Unicode text becomes this 8-bit form, shown
    // in legacyFont; a letter with no byte fails the conversion, or with replace becomes '?'.
    std::optional<Form> to;
    std::string legacyFont;
    bool replace = false;
    // How the names are settled, and what holds them, in warnings: a dump's columns by
    // --column, in the dump.
    std::string settle = "--font";
    std::string whole = "document";
    std::size_t sampleLimit = std::size_t{1} << 20;  // bytes of each font detected
};

// Georgian letters in Unicode written in an 8-bit form, as a document in a legacy font holds it:
// each byte as its Windows-1252 character.
class LegacyText {
public:
    LegacyText(Form to, bool replace) : to_(to), replace_(replace) {}

    // What c becomes: its letter's byte as a character, '?' for a Georgian character with no
    // byte; none when c is no Georgian character and stays as it is. Throws DocumentError for
    // a character with no byte when replace is off.
    std::optional<char32_t> convert(char32_t c);
    // Each character's legacy character, as convert gives it; spaces, digits and ASCII
    // punctuation between two letters join them (a legacy font draws those as they are), and
    // so take their own character.
    std::vector<std::optional<char32_t>> convertText(const std::u32string& text);
    // The byte of a character convert gave.
    static std::uint8_t byteOf(char32_t c);

    std::uint64_t letters() const { return letters_; }
    std::uint64_t unmappable() const { return unmappable_; }

private:
    Form to_;
    bool replace_;
    std::uint64_t letters_ = 0;     // letters converted
    std::uint64_t unmappable_ = 0;  // Georgian characters with no byte, written as '?'
};

// What became of one font.
struct FontOutcome {
    std::string name;
    std::optional<Form> form;   // the form its text was converted from; none: kept
    std::string why;            // "" when detected; "--font", "--from", "known", or a verdict
    std::uint64_t letters = 0;  // letters converted
    std::string unicodeFont;    // the font its converted text is now shown in ("" for none)
};

class FontBook {
    struct Font;

public:
    explicit FontBook(DocumentOptions options);

    // One font's entry, for a reader that meets the font in many small pieces of text (a dump's
    // column in each of its values): found once, then sampled or converted without a look-up.
    // Entries stay where they are as others are added.
    class Entry {
    public:
        Entry() = default;
        explicit operator bool() const { return font_ != nullptr; }

    private:
        friend class FontBook;
        explicit Entry(Font* font) : font_(font) {}
        Font* font_ = nullptr;
    };
    // Gathering: the font's entry, made (as sample() makes it) when it has none yet.
    Entry gather(const std::string& font);
    // The font's entry, none when no text was sampled in it.
    Entry entry(std::string_view font);
    void sample(Entry font, std::u32string_view text);
    // Whether the font's sample is full: its text from now on only counts its Georgian letters
    // in Unicode, which countGeorgian() adds.
    bool sampleFull(Entry font) const;
    void countGeorgian(Entry font, std::uint64_t letters);
    std::optional<Form> formOf(Entry font) const;
    // What c shown in the font becomes, as convert() gives it, and whether it is a letter
    // converted; counted by countConverted(), not here.
    char32_t converted(Entry font, char32_t c, bool& letter) const;
    void countConverted(Entry font, std::uint64_t letters);
    char32_t convert(Entry font, char32_t c);

    // While gathering, text is sampled; after decide(), converted.
    bool gathering() const { return gathering_; }

    // Gathering: one character shown in the font, or a run of them.
    void sample(const std::string& font, char32_t c);
    // Gathering: characters shown in the font, one look-up for all of them.
    void sample(const std::string& font, std::u32string_view text);
    // Gathering: the text another book gathered, as if shown here too.
    void absorb(const FontBook& other);
    // Ends gathering: each font's form is named or detected.
    void decide();

    // Whether any text was sampled in the font.
    bool knows(std::string_view font) const { return find(font) != nullptr; }
    // The form the font's text is converted from, or none when it is kept.
    std::optional<Form> formOf(std::string_view font) const;
    // The character c shown in the font becomes: its Georgian letter (Mtavruli in a capitals
    // font), the character of its byte when c is a symbol font's U+F000+byte, or c itself.
    char32_t convert(std::string_view font, char32_t c);
    // Each character of text shown in the font, converted as convert() does one.
    void convert(std::string_view font, std::span<char32_t> text);
    // What convert gives, for text that repeats other text (a table column's name, its header
    // cell's text), not counted as letters converted.
    char32_t converted(std::string_view font, char32_t c) const;
    // A run of characters shown in the font, each as convert gives it, appended to out.
    void convert(std::string_view font, std::u32string_view text, std::u32string& out);
    // The Unicode font a converted font's text is shown in: its own (--unicode-font OLD=NEW),
    // else the default.
    const std::string& unicodeFont(std::string_view font) const;
    const std::string& unicodeFont() const { return options_.unicodeFont; }
    // Out of Unicode: the writer of legacy text, or null into Unicode.
    LegacyText* legacy() { return legacy_ ? &*legacy_ : nullptr; }
    const std::string& legacyFont() const { return options_.legacyFont; }

    std::vector<FontOutcome> outcomes() const;
    // "Geo_Times: dinamic, 12,408 letters converted (now Sylfaen); Arial: kept (other text)".
    std::string report() const;
    std::uint64_t lettersConverted() const;
    // What the user may want to settle, in words, as decide() found it: a font with too little
    // text to tell, a --font or --unicode-font name that is in no font of the document.
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    struct Font {
        std::string sample;          // its characters as 8-bit bytes, the first MiB
        std::uint64_t georgian = 0;  // Georgian letters in Unicode shown in it
        std::optional<Form> form;    // as decided
        bool capitals = false;       // a known capitals font: its letters become Mtavruli
        std::string why;             // as FontOutcome::why
        std::uint64_t letters = 0;   // letters converted
        std::size_t order = 0;       // when it was first met
    };
    Font* find(std::string_view name);
    const Font* find(std::string_view name) const;
    void add(Font& f, char32_t c) const;
    // What c shown in a converted font becomes, and whether that is a letter of its form.
    static char32_t convertedIn(const Font& font, char32_t c, bool& letter);
    // What c shown in the font (null: none known) becomes, counted as convert() counts it.
    char32_t convertIn(Font* font, char32_t c);

    DocumentOptions options_;
    std::optional<LegacyText> legacy_;  // out of Unicode
    bool gathering_ = true;
    std::map<std::string, Font, std::less<>> fonts_;  // by name as the document spells it
    std::vector<std::string> warnings_;               // as warnings() gives them
};

// The byte an 8-bit font draws a character at, as the character came into the document: the
// Windows-1252 character of the byte, or the private-use U+F000+byte that symbol fonts give;
// -1 for a character of neither kind.
int legacyByte(char32_t c);

// What the text shown in one font reads as: the detector's verdict over the bytes it draws, or
// Unicode where Unicode Georgian letters are a quarter or more of its letters; and the form a
// legacy verdict names (Normal in UTF-8 is Normal: a font's text is characters).
struct FontTextJudgement {
    Detection found;
    Verdict verdict;
    std::optional<Form> form;  // for Normal, Dinamic and Academy verdicts
};
FontTextJudgement judgeFontText(std::string_view sample, std::uint64_t georgian);

// UTF-8 text decoded, and encoded, for the document readers. Invalid bytes never reach them
// (the XML parser and the RTF reader check), but decode as U+FFFD all the same.
std::u32string decodeUtf8(std::string_view text);
std::string encodeUtf8(std::u32string_view text);
void appendUtf8(std::string& out, char32_t c);

// Whether a document can hold the font name: valid UTF-8 with no control character (XML has no
// place for one, RTF drops line breaks from a name).
bool writableFontName(std::string_view name);

// "12,408": a count with thousands separated, as reports show it.
std::string grouped(std::uint64_t count);

}  // namespace telvaris
