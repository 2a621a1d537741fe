// RTF: the one format read here by a tokenizer of its own, as no library reads it. A group's
// text is shown in the font of \fN (ASCII bytes after \loch), or of \afN after \hich for the
// bytes from 0x80; \plain returns to \deffN. \'hh is a byte and \uN a character, followed by
// \ucN fallback characters that readers of \uN skip. Converted characters are written as \uN
// with a ? fallback; font table entries of converted fonts name the Unicode font.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "core/charsets.h"
#include "formats/documents/document.h"
#include "formats/documents/document_parts.h"

namespace telvaris {
namespace {

// Destinations whose content is not text shown in the document (made when first asked for,
// not when the program starts).
const std::set<std::string, std::less<>>& hiddenDestinations() {
    static const std::set<std::string, std::less<>> names = {
        "fonttbl",
        "colortbl",
        "stylesheet",
        "info",
        "pict",
        "object",
        "fldinst",
        "datafield",
        "themedata",
        "colorschememapping",
        "latentstyles",
        "listtable",
        "listoverridetable",
        "rsidtbl",
        "generator",
        "xmlnstbl",
        "mmathPr",
        "bkmkstart",
        "bkmkend",
        "filetbl",
        "revtbl",
        "pgdsctbl",
        "pntext",
        "pntxta",
        "pntxtb",
        "falt",
        "panose",
        "docvar",
        "userprops",
        "template",
        "sp",
        "sn",
        "sv",
        "atnid",
        "atnauthor",
        "atndate",
        "atnref",
        "nonshppict",
        "protusertbl",
        "xmlopen",
        "xmlattrname",
        "xmlattrvalue",
        "wgrffmtfilter",
        "fchars",
        "lchars",
        "pgptbl",
        "ftnsep",
        "ftnsepc",
        "aftnsep",
        "aftnsepc",
        "keycode",
    };
    return names;
}

struct FontEntry {
    std::string name;
    int charset = 0;
    std::size_t nameBegin = 0;  // the name's bytes, before its ';'
    std::size_t nameEnd = 0;
    std::size_t charsetBegin = 0;  // the \fcharsetN control word, when there is one
    std::size_t charsetEnd = 0;
};

// A group's state: what its text is shown in and how \uN is followed.
struct State {
    enum class Associated { None, High, Low, Double };  // the last of \hich, \loch, \dbch
    int font = -1;                                      // \fN
    int highFont = -1;  // \afN after \hich: bytes from 0x80, when set
    Associated associated = Associated::None;
    int fallback = 1;        // \ucN: characters after \uN for readers without it
    bool hidden = false;     // inside a destination that is not text
    bool fontTable = false;  // inside \fonttbl
};

class RtfReader {
public:
    RtfReader(std::string_view bytes, FontBook& book) : in_(bytes), book_(book) {}

    std::vector<XmlEdit> edits;

    void read() {
        if (in_.substr(0, 5) != "{\\rtf") {
            throw DocumentError("malformed RTF: it does not start with {\\rtf");
        }
        while (at_ < in_.size()) {
            const char c = in_[at_];
            if (c == '{') {
                open();
            } else if (c == '}') {
                close();
            } else if (c == '\\') {
                control();
            } else if (c == '\r' || c == '\n') {
                ++at_;
            } else if (c == '\0' && states_.empty()) {
                ++at_;  // padding after the document
            } else {
                if (states_.empty()) {
                    if (c == ' ' || c == '\t') {
                        ++at_;
                        continue;
                    }
                    throw DocumentError("malformed RTF: text after the document's last }");
                }
                const std::size_t begin = at_++;
                byte(static_cast<unsigned char>(c), begin, at_);
            }
        }
        if (!states_.empty()) {
            throw DocumentError("malformed RTF: " + std::to_string(states_.size()) +
                                " groups are not closed");
        }
    }

    void renameFonts() {
        for (const auto& [number, font] : fonts_) {
            if (!book_.formOf(font.name) || font.nameEnd == 0) {
                continue;
            }
            edits.push_back({font.nameBegin, font.nameEnd, escaped(book_.unicodeFont(font.name))});
            if (font.charset != 0 && font.charset != 1 && font.charsetEnd != 0) {
                // A symbol (or Cyrillic, or other) character set would keep the Unicode font
                // from showing Georgian letters.
                edits.push_back({font.charsetBegin, font.charsetEnd, "\\fcharset0 "});
            }
        }
    }

private:
    State& state() { return states_.back(); }

    void open() {
        if (states_.size() > 10000) {
            throw DocumentError("malformed RTF: groups nested more than 10,000 deep");
        }
        states_.push_back(states_.empty() ? State{} : states_.back());
        ++at_;
        groupStart_ = true;
        starredNext_ = false;
        skip_ = 0;  // the fallback of \uN ends where a group starts or ends
        unicodeConverted_ = false;
        if (states_.back().fontTable && states_.size() == fontTableDepth_ + 1) {
            endEntry();
            entry_ = FontEntry{};
        }
    }

    void close() {
        if (states_.empty()) {
            throw DocumentError("malformed RTF: a } closes no group");
        }
        if (state().fontTable && states_.size() == fontTableDepth_ + 1) {
            endEntry();
        }
        if (state().fontTable && states_.size() == fontTableDepth_) {
            endEntry();  // an entry without a group or a ';' ends with the table
            fontTableEnd_ = at_;
        }
        states_.pop_back();
        ++at_;
        skip_ = 0;
    }

    void control() {
        const std::size_t begin = at_;
        if (states_.empty()) {
            throw DocumentError("malformed RTF: text after the document's last }");
        }
        if (at_ + 1 >= in_.size()) {
            throw DocumentError("malformed RTF: it ends in a \\");
        }
        const char c = in_[at_ + 1];
        const bool first = groupStart_;
        groupStart_ = false;
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            at_ += 2;
            if (c == '\'') {
                hexByte(begin);
            } else if (c == '*') {
                groupStart_ = first;  // the destination's word comes next
                starredNext_ = true;
            } else if (c == '~') {
                character(0xA0, begin, at_);
            } else if (c == '\\' || c == '{' || c == '}') {
                character(static_cast<unsigned char>(c), begin, at_);
            }
            // \- \_ \| \: and line breaks say nothing of fonts.
            return;
        }
        std::size_t end = at_ + 1;
        while (end < in_.size() && end - at_ < 33 &&
               std::isalpha(static_cast<unsigned char>(in_[end]))) {
            ++end;
        }
        const std::string word(in_.substr(at_ + 1, end - at_ - 1));
        std::optional<long> parameter;
        std::size_t digits = end;
        if (digits < in_.size() &&
            (in_[digits] == '-' || std::isdigit(static_cast<unsigned char>(in_[digits])))) {
            ++digits;
            while (digits < in_.size() && digits - end < 11 &&
                   std::isdigit(static_cast<unsigned char>(in_[digits]))) {
                ++digits;
            }
            try {
                parameter = std::stol(std::string(in_.substr(end, digits - end)));
            } catch (const std::exception&) {
                parameter = 0;
            }
            end = digits;
        }
        if (end < in_.size() && in_[end] == ' ') {
            ++end;
        }
        at_ = end;
        const bool starred = starredNext_;
        starredNext_ = false;
        if (first && (hiddenDestinations().count(word) > 0 || starred)) {
            const bool known = word == "footnote" || word == "annotation" || word == "shptxt" ||
                               word == "fldrslt" || word == "shpinst" ||
                               word.rfind("header", 0) == 0 || word.rfind("footer", 0) == 0;
            if (hiddenDestinations().count(word) > 0 || !known) {
                state().hidden = true;
            }
            if (word == "fonttbl" && fontTableDepth_ == 0) {  // a second table says nothing
                state().fontTable = true;
                fontTableDepth_ = states_.size();
            }
            return;
        }
        word_(word, parameter, begin, end);
    }

    void word_(const std::string& word, std::optional<long> parameter, std::size_t begin,
               std::size_t end) {
        State& s = state();
        if (word == "bin") {
            at_ += static_cast<std::size_t>(std::max<long>(parameter.value_or(0), 0));
            return;
        }
        if (s.fontTable) {
            if (word == "f" && parameter) {
                endEntry();
                entryNumber_ = static_cast<int>(*parameter);
                entry_ = FontEntry{};
            } else if (word == "fcharset" && parameter) {
                entry_.charset = static_cast<int>(*parameter);
                entry_.charsetBegin = begin;
                entry_.charsetEnd = end;
            }
            return;
        }
        if (skip_ > 0) {
            --skip_;
            extendUnicode(end);
            return;
        }
        if (word == "deff" && parameter) {
            defaultFont_ = static_cast<int>(*parameter);
            s.font = defaultFont_;
        } else if (word == "f" && parameter) {
            s.font = static_cast<int>(*parameter);
            if (s.associated == State::Associated::None) {
                s.highFont = -1;
            }
        } else if (word == "af" && parameter && s.associated == State::Associated::High) {
            s.highFont = static_cast<int>(*parameter);
        } else if (word == "hich") {
            s.associated = State::Associated::High;
        } else if (word == "loch") {
            s.associated = State::Associated::Low;
        } else if (word == "dbch") {
            s.associated = State::Associated::Double;
        } else if (word == "plain") {
            s.font = defaultFont_;
            s.highFont = -1;
            s.associated = State::Associated::None;
        } else if (word == "uc" && parameter) {
            s.fallback = static_cast<int>(std::clamp<long>(*parameter, 0, 16));
        } else if (word == "u" && parameter) {
            const long n = *parameter < 0 ? *parameter + 65536 : *parameter;
            unicode(static_cast<char32_t>(std::clamp<long>(n, 0, 0xFFFF)), begin, end);
        } else if (word == "par" || word == "line" || word == "tab" || word == "cell" ||
                   word == "row" || word == "sect" || word == "page") {
            if (!s.hidden && book_.gathering()) {
                book_.sample(fontName(s.font), U' ');
            }
        }
    }

    void hexByte(std::size_t begin) {
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        if (at_ + 2 > in_.size() || hex(in_[at_]) < 0 || hex(in_[at_ + 1]) < 0) {
            throw DocumentError("malformed RTF: a \\' without two hexadecimal digits");
        }
        const int b = hex(in_[at_]) * 16 + hex(in_[at_ + 1]);
        at_ += 2;
        byte(static_cast<unsigned char>(b), begin, at_);
    }

    // A byte of text, as it stands or as \'hh.
    void byte(unsigned char b, std::size_t begin, std::size_t end) {
        groupStart_ = false;
        starredNext_ = false;  // \* marks only a control word right after it
        State& s = state();
        if (s.fontTable) {
            if (states_.size() <= fontTableDepth_ + 1) {  // not in an entry's \panose or \falt
                nameByte(b, begin, end);
            }
            return;
        }
        if (skip_ > 0) {
            --skip_;
            extendUnicode(end);
            return;
        }
        if (s.hidden) {
            return;
        }
        const int number = b >= 0x80 && s.highFont >= 0 ? s.highFont : s.font;
        // Whatever character set a font declares, its bytes are what the detector judges: a
        // legacy font declared Cyrillic or Central European holds Geo_Times bytes all the
        // same, and Russian in Windows-1251 is judged other text.
        const char32_t c = charsets::kWindows1252[b];
        character(c, begin, end, number);
    }

    void unicode(char32_t c, std::size_t begin, std::size_t end) {
        skip_ = state().fallback;
        character(c, begin, end);
        unicodeConverted_ = !edits.empty() && edits.back().end == end;
    }

    // A fallback character after a converted \uN goes with it.
    void extendUnicode(std::size_t end) {
        if (unicodeConverted_) {
            edits.back().end = end;
        }
    }

    void character(char32_t c, std::size_t begin, std::size_t end, int number = -2) {
        State& s = state();
        if (s.hidden || s.fontTable) {
            return;
        }
        if (LegacyText* legacy = book_.legacy()) {
            toLegacy(*legacy, c, begin, end);
            return;
        }
        const std::string& font = fontName(number == -2 ? s.font : number);
        if (book_.gathering()) {
            book_.sample(font, c);
            return;
        }
        const char32_t letter = book_.convert(font, c);
        if (letter != c) {
            std::string with =
                "\\u" +
                std::to_string(static_cast<long>(letter < 0x8000 ? letter : letter - 0x10000));
            with += s.fallback == 0 ? std::string(" ")
                                    : std::string(static_cast<std::size_t>(s.fallback), '?');
            // Letters next to each other make one edit: a word, not a letter, at a time.
            if (!edits.empty() && edits.back().end == begin) {
                edits.back().end = end;
                edits.back().with += with;
            } else {
                edits.push_back({begin, end, with});
            }
        }
    }

    // Out of Unicode: a Georgian letter becomes its byte in a group of the legacy font.
    void toLegacy(LegacyText& legacy, char32_t c, std::size_t begin, std::size_t end) {
        const std::optional<char32_t> letter = legacy.convert(c);
        if (!letter) {
            return;
        }
        const std::uint8_t b = LegacyText::byteOf(*letter);
        char bytes[8];
        std::snprintf(bytes, sizeof bytes, b < 0x80 ? "%c" : "\\'%02x", b);
        if (!edits.empty() && edits.back().end == begin && legacyGroup_ == edits.size()) {
            edits.back().end = end;
            edits.back().with.insert(edits.back().with.size() - 1, bytes);  // before its }
        } else {
            const std::string number = std::to_string(legacyNumber());
            edits.push_back({begin, end,
                             "{\\hich\\af" + number + "\\dbch\\af" + number + "\\loch\\f" + number +
                                 " " + bytes + "}"});
            legacyGroup_ = edits.size();
        }
    }

    // The legacy font's number in the font table: a new entry's, after every other.
    int legacyNumber() const { return fonts_.empty() ? 0 : fonts_.rbegin()->first + 1; }

public:
    // Out of Unicode: the legacy font's entry in the font table, when a letter needed it.
    void addLegacyFont() {
        if (legacyGroup_ == 0) {
            return;
        }
        if (fontTableEnd_ == 0) {
            throw DocumentError("the RTF document has no font table to add " + book_.legacyFont() +
                                " to");
        }
        edits.push_back({fontTableEnd_, fontTableEnd_,
                         "{\\f" + std::to_string(legacyNumber()) + "\\fnil\\fcharset0 " +
                             escaped(book_.legacyFont()) + ";}"});
    }

private:
    const std::string& fontName(int number) {
        const auto entry = fonts_.find(number);
        if (entry != fonts_.end()) {
            return entry->second.name;
        }
        static const std::string none;
        return none;
    }

    // A byte of a font table entry: its name runs to the ';'.
    void nameByte(unsigned char b, std::size_t begin, std::size_t end) {
        if (entryNumber_ < 0) {
            return;
        }
        if (b == ';') {
            endEntry();
            return;
        }
        if (entry_.nameEnd == 0) {
            if (b == ' ' && entry_.name.empty()) {
                return;
            }
            entry_.nameBegin = begin;
        }
        entry_.nameEnd = end;
        appendUtf8(entry_.name, charsets::kWindows1252[b]);
    }

    void endEntry() {
        if (entryNumber_ >= 0) {
            while (!entry_.name.empty() && entry_.name.back() == ' ') {
                entry_.name.pop_back();
            }
            fonts_[entryNumber_] = entry_;
        }
        entryNumber_ = -1;
    }

    static std::string escaped(const std::string& name) {
        std::string out;
        for (const char c : name) {
            if (c == '\\' || c == '{' || c == '}') {
                out += '\\';
            }
            out += c;
        }
        return out;
    }

    std::string_view in_;
    FontBook& book_;
    std::size_t at_ = 0;
    std::vector<State> states_;       // the open groups
    std::map<int, FontEntry> fonts_;  // the font table, by number
    int defaultFont_ = -1;            // \deffN
    bool groupStart_ = false;         // no token yet in the group just opened
    bool starredNext_ = false;        // \* was the last token
    std::size_t fontTableDepth_ = 0;  // the depth of \fonttbl's group
    FontEntry entry_;                 // the font table entry being read
    int entryNumber_ = -1;            // its \fN
    int skip_ = 0;                    // fallback characters of \uN still to skip
    std::size_t fontTableEnd_ = 0;    // where the font table's closing } stands
    std::size_t legacyGroup_ = 0;     // the last edit that is a group of the legacy font, + 1
    bool unicodeConverted_ = false;   // the last \uN was converted: the last edit is its own
};

}  // namespace

ConvertedDocument convertRtf(std::string_view bytes, FontBook& book, bool write) {
    if (book.legacy() == nullptr) {
        RtfReader gather(bytes, book);
        gather.read();
    }
    book.decide();
    ConvertedDocument done;
    if (!write) {
        return done;
    }
    RtfReader convert(bytes, book);
    convert.read();
    convert.renameFonts();
    convert.addLegacyFont();
    done.bytes = applyEdits(bytes, std::move(convert.edits));
    return done;
}

}  // namespace telvaris
