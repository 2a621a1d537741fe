// RTF: the one format read here by a tokenizer of its own, as no library reads it. A group's
// text is shown in the font of \fN (ASCII bytes after \loch), or of \afN after \hich for the
// bytes from 0x80; \plain returns to \deffN. \'hh is a byte and \uN a character, followed by
// \ucN fallback characters that readers of \uN skip. Converted characters are written as \uN
// with a ? fallback; font table entries of converted fonts name the Unicode font.
//
// A document is read twice: first to learn its fonts, their text (no more than the samples the
// font book keeps) and the places of the font table's names, then to write it, the bytes
// between edits copied as they stand and each edit made as it is met, so that memory holds the
// input but not the output. The first pass finds whatever would refuse the document, so a
// refused document has nothing of it written.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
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
    int fallback = 1;          // \ucN: characters after \uN for readers without it
    bool hidden = false;       // inside a destination that is not text
    bool fontTable = false;    // inside \fonttbl
    bool lists = false;        // inside \listtable or \listoverridetable
    bool levelText = false;    // inside a list level's \leveltext: its number's text
    bool levelLength = false;  // the next character of \leveltext is its length, not text
};

// The font a list level's number is shown in: the level's last \fN (and \afN after \hich), which
// stands after its \leveltext.
struct LevelFont {
    int font = -1;
    int highFont = -1;
};

// The second pass's output: the input's bytes copied as they stand, each edit written in place
// of the bytes it replaces, in the order they stand. A group an edit opens (a letter in the
// legacy font) is closed before the next bytes copied, so that letters next to each other share
// it. Fixed edits, known before the pass (the font table's), are made where they stand.
class EditWriter {
public:
    EditWriter(std::string_view in, ByteSink& sink, std::vector<XmlEdit> fixed)
        : in_(in), out_(sink, "RTF"), fixed_(std::move(fixed)) {
        std::sort(fixed_.begin(), fixed_.end(), [](const XmlEdit& a, const XmlEdit& b) {
            return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
        });
    }

    // The bytes up to begin copied, then with written in place of those up to end.
    void replace(std::size_t begin, std::size_t end, std::string_view with) {
        while (next_ < fixed_.size() && fixed_[next_].begin < begin) {
            const XmlEdit& edit = fixed_[next_++];
            copyTo(edit.begin);
            write(edit.with);
            copied_ = edit.end;
        }
        copyTo(begin);
        write(with);
        copied_ = end;
    }
    // More of the last edit: with written for the bytes from where it ended up to end.
    void extend(std::size_t end, std::string_view with) {
        write(with);
        copied_ = end;
    }
    // The last edit now reaches to end: the bytes up to it are dropped.
    void drop(std::size_t end) { copied_ = end; }
    // What closes the group the last edit opened.
    void leaveOpen(std::string_view closer) { closer_ = closer; }
    bool open() const { return !closer_.empty(); }
    // Where the last edit ended.
    std::size_t end() const { return copied_; }

    void finish() {
        replace(in_.size(), in_.size(), {});
        out_.flush();
    }

private:
    void copyTo(std::size_t at) {
        write(closer_);
        closer_.clear();
        if (at > copied_) {
            write(in_.substr(copied_, at - copied_));
        }
    }
    void write(std::string_view bytes) {
        if (!bytes.empty()) {  // an empty view may have no address, which memcpy must not get
            out_.write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        }
    }

    std::string_view in_;         // the document as read
    ByteOutput out_;              // where the new document goes
    std::vector<XmlEdit> fixed_;  // the edits known before the pass, in order
    std::size_t next_ = 0;        // the first of fixed_ not yet made
    std::size_t copied_ = 0;      // the input up to here is written, or replaced
    std::string closer_;          // what closes the group the last edit left open
};

class RtfReader {
public:
    // The first pass is given no writer and no levels: it learns them. Out of Unicode, legacy
    // writes Georgian letters in the legacy font (the first pass's a copy, so that letters are
    // counted once).
    RtfReader(std::string_view bytes, FontBook& book, LegacyText* legacy, EditWriter* writer,
              const std::vector<LevelFont>* levels)
        : in_(bytes), book_(book), legacy_(legacy), writer_(writer), knownLevels_(levels) {}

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
        // The list levels' text counts after the body's, so that fonts are reported in the
        // order the text shows them.
        for (const auto& [font, c] : levelSamples_) {
            book_.sample(fontName(font), c);
        }
    }

    // After the first pass and the fonts' verdicts: the font table's edits. Each converted
    // font's entry names its Unicode font, and out of Unicode the legacy font gets an entry
    // when a letter needed it.
    std::vector<XmlEdit> fontTableEdits() const {
        std::vector<XmlEdit> edits;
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
        if (legacyUsed_) {
            if (fontTableEnd_ == 0) {
                throw DocumentError("the RTF document has no font table to add " +
                                    book_.legacyFont() + " to");
            }
            edits.push_back({fontTableEnd_, fontTableEnd_,
                             "{\\f" + std::to_string(legacyNumber()) + "\\fnil\\fcharset0 " +
                                 escaped(book_.legacyFont()) + ";}"});
        }
        return edits;
    }

    // After the first pass: each list level's font, in the order the levels stand.
    const std::vector<LevelFont>& levels() const { return levels_; }

private:
    State& state() { return states_.back(); }

    void open() {
        if (states_.size() > 10000) {
            throw DocumentError("malformed RTF: groups nested more than 10,000 deep");
        }
        states_.push_back(states_.empty() ? State{} : states_.back());
        states_.back().levelLength = false;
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
        if (levelDepth_ != 0 && states_.size() == levelDepth_) {
            endLevel();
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
            } else if ((c == '\\' || c == '{' || c == '}') && state().fontTable) {
                byte(static_cast<unsigned char>(c), begin, at_, true);  // a font name's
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
        if (first && state().lists && listGroup(word)) {
            return;
        }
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
            if (word == "listtable" || word == "listoverridetable") {
                state().lists = true;
            }
            return;
        }
        word_(word, parameter, begin, end);
    }

    // A group of the list tables that starts with word: a list level, or the text of its
    // number (\leveltext), which is shown in the level's font and converted by it. Its first
    // character is its length, and its bytes below 9 stand for the levels' numbers. Out of
    // Unicode the number's text is left as it is: a group of the legacy font has no place in it.
    bool listGroup(const std::string& word) {
        if (legacy_ != nullptr) {
            return false;
        }
        State& s = state();
        if (word == "listlevel" && levelDepth_ == 0) {
            levelDepth_ = states_.size();
            ++level_;
            return true;
        }
        if (word == "leveltext" && levelDepth_ != 0 && states_.size() == levelDepth_ + 1) {
            s.hidden = false;
            s.levelText = true;
            s.levelLength = true;
            if (knownLevels_ != nullptr && level_ <= knownLevels_->size()) {
                s.font = (*knownLevels_)[level_ - 1].font;
                s.highFont = (*knownLevels_)[level_ - 1].highFont;
            }
            return true;
        }
        return false;
    }

    // A list level ends: the first pass learns its font, the one its number's text is in.
    void endLevel() {
        levelDepth_ = 0;
        if (knownLevels_ != nullptr) {
            return;
        }
        const State& s = state();
        levels_.push_back({s.font, s.highFont});
        for (const auto& [c, high] : levelText_) {
            if (levelSamples_.size() < kLevelSamples) {
                levelSamples_.emplace_back(high && s.highFont >= 0 ? s.highFont : s.font, c);
            }
        }
        levelText_.clear();
    }

    void word_(const std::string& word, std::optional<long> parameter, std::size_t begin,
               std::size_t end) {
        State& s = state();
        if (word == "bin") {
            const auto length = static_cast<std::size_t>(std::max<long>(parameter.value_or(0), 0));
            if (length > in_.size() - at_) {
                throw DocumentError("malformed RTF: a \\bin" + std::to_string(length) +
                                    " claims more bytes than follow it");
            }
            at_ += length;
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
            } else if (word == "uc" && parameter) {
                s.fallback = static_cast<int>(std::clamp<long>(*parameter, 0, 16));
            } else if (word == "u" && parameter && entryNumber_ >= 0 &&
                       states_.size() <= fontTableDepth_ + 1) {
                const long n = *parameter < 0 ? *parameter + 65536 : *parameter;
                nameCharacter(static_cast<char32_t>(std::clamp<long>(n, 0, 0xFFFF)), begin, end);
                skip_ = s.fallback;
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
            if (!s.hidden && legacy_ == nullptr && book_.gathering()) {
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
        byte(static_cast<unsigned char>(b), begin, at_, true);
    }

    // A byte of text, as it stands or as \'hh (hex).
    void byte(unsigned char b, std::size_t begin, std::size_t end, bool hex = false) {
        groupStart_ = false;
        starredNext_ = false;  // \* marks only a control word right after it
        State& s = state();
        if (s.fontTable) {
            if (states_.size() <= fontTableDepth_ + 1) {  // not in an entry's \panose or \falt
                nameByte(b, begin, end, hex);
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
        // Whatever character set a font declares, its bytes are what the detector judges: a
        // legacy font declared Cyrillic or Central European holds Geo_Times bytes all the
        // same, and Russian in Windows-1251 is judged other text.
        character(charsets::kWindows1252[b], begin, end, b >= 0x80);
    }

    void unicode(char32_t c, std::size_t begin, std::size_t end) {
        skip_ = state().fallback;
        unicodeConverted_ = character(c, begin, end);
    }

    // A fallback character after a converted \uN goes with it.
    void extendUnicode(std::size_t end) {
        if (unicodeConverted_ && writer_ != nullptr) {
            writer_->drop(end);
        }
    }

    // A character of text, in the group's font or (high: a byte from 0x80) in its \afN after
    // \hich; whether it is converted.
    bool character(char32_t c, std::size_t begin, std::size_t end, bool high = false) {
        State& s = state();
        if (s.hidden || s.fontTable) {
            return false;
        }
        if (s.levelLength) {
            s.levelLength = false;  // the length of a list level's number text
            return false;
        }
        if (legacy_ != nullptr) {
            return toLegacy(c, begin, end);
        }
        if (book_.gathering()) {
            if (s.levelText) {
                // Sampled in the level's font, which is known once the level ends. The bytes
                // that stand for numbers are no text; a few dozen characters are enough.
                if (c >= 0x20 && levelText_.size() < 256) {
                    levelText_.emplace_back(c, high);
                }
            } else {
                book_.sample(fontName(high && s.highFont >= 0 ? s.highFont : s.font), c);
            }
            return false;
        }
        const char32_t letter =
            book_.convert(fontName(high && s.highFont >= 0 ? s.highFont : s.font), c);
        if (letter == c) {
            return false;
        }
        if (writer_ != nullptr) {
            // \uN takes a signed 16-bit number, then the fallback characters.
            std::array<char, 32> with{'\\', 'u'};
            char* at = std::to_chars(with.data() + 2, with.data() + 10,
                                     letter < 0x8000 ? static_cast<long>(letter)
                                                     : static_cast<long>(letter) - 0x10000)
                           .ptr;
            at = s.fallback == 0 ? std::fill_n(at, 1, ' ') : std::fill_n(at, s.fallback, '?');
            writer_->replace(begin, end, std::string_view(with.data(), at - with.data()));
        }
        return true;
    }

    // Out of Unicode: a Georgian letter becomes its byte in a group of the legacy font, which
    // the letters after it share.
    bool toLegacy(char32_t c, std::size_t begin, std::size_t end) {
        const std::optional<char32_t> letter = legacy_->convert(c);
        if (!letter) {
            return false;
        }
        legacyUsed_ = true;
        if (writer_ == nullptr) {
            return true;
        }
        const std::uint8_t b = LegacyText::byteOf(*letter);
        char bytes[8];
        std::snprintf(bytes, sizeof bytes, b < 0x80 ? "%c" : "\\'%02x", b);
        if (writer_->open() && writer_->end() == begin) {
            writer_->extend(end, bytes);
        } else {
            const std::string number = std::to_string(legacyNumber());
            writer_->replace(begin, end,
                             "{\\hich\\af" + number + "\\dbch\\af" + number + "\\loch\\f" + number +
                                 " " + bytes);
            writer_->leaveOpen("}");
        }
        return true;
    }

    // The legacy font's number in the font table: a new entry's, after every other.
    int legacyNumber() const { return fonts_.empty() ? 0 : fonts_.rbegin()->first + 1; }

    const std::string& fontName(int number) {
        const auto entry = fonts_.find(number);
        if (entry != fonts_.end()) {
            return entry->second.name;
        }
        static const std::string none;
        return none;
    }

    // A byte of a font table entry: its name runs to the ';' that stands as it is (a \'3b is
    // one of the name's characters). The fallback bytes of a \uN in the name go with it.
    void nameByte(unsigned char b, std::size_t begin, std::size_t end, bool hex) {
        if (entryNumber_ < 0) {
            return;
        }
        if (skip_ > 0) {
            --skip_;
            entry_.nameEnd = end;
            return;
        }
        if (b == ';' && !hex) {
            endEntry();
            return;
        }
        if (b == ' ' && entry_.name.empty()) {
            return;
        }
        nameCharacter(charsets::kWindows1252[b], begin, end);
    }

    // A character of a font table entry's name, from begin to end in the document. A \uN pair
    // of surrogates is one character.
    void nameCharacter(char32_t c, std::size_t begin, std::size_t end) {
        if (entry_.nameEnd == 0) {
            entry_.nameBegin = begin;
        }
        entry_.nameEnd = end;
        if (c >= 0xD800 && c <= 0xDBFF) {
            highSurrogate_ = c;
            return;
        }
        if (c >= 0xDC00 && c <= 0xDFFF && highSurrogate_ != 0) {
            c = 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (c - 0xDC00);
        }
        highSurrogate_ = 0;
        appendUtf8(entry_.name, c);
    }

    void endEntry() {
        if (entryNumber_ >= 0) {
            while (!entry_.name.empty() && entry_.name.back() == ' ') {
                entry_.name.pop_back();
            }
            fonts_[entryNumber_] = entry_;
        }
        entryNumber_ = -1;
        highSurrogate_ = 0;
    }

    // A font name as a font table entry holds it: \, { and } escaped, ';' (which would end the
    // entry) as \'3b, and every character beyond ASCII as \uN with a '?' for readers without
    // it (raw UTF-8 bytes would be read as code page bytes).
    static std::string escaped(const std::string& name) {
        std::string out;
        bool fallbackSet = false;  // \uc1 written: one fallback character after each \uN
        const auto unicode = [&](char32_t unit) {
            if (!fallbackSet) {
                out += "\\uc1 ";
                fallbackSet = true;
            }
            out += "\\u" +
                   std::to_string(unit < 0x8000 ? static_cast<long>(unit)
                                                : static_cast<long>(unit) - 0x10000) +
                   "?";
        };
        for (const char32_t c : decodeUtf8(name)) {
            if (c == U'\\' || c == U'{' || c == U'}') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c == U';') {
                out += "\\'3b";
            } else if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c > 0xFFFF) {
                unicode(0xD800 + ((c - 0x10000) >> 10));
                unicode(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                unicode(c);
            }
        }
        return out;
    }

    std::string_view in_;
    FontBook& book_;
    LegacyText* legacy_;  // out of Unicode: what Georgian letters become; else null
    EditWriter* writer_;  // the second pass's output; null in the first
    const std::vector<LevelFont>* knownLevels_;  // the first pass's levels_, in the second
    std::size_t at_ = 0;
    std::vector<State> states_;       // the open groups
    std::map<int, FontEntry> fonts_;  // the font table, by number
    int defaultFont_ = -1;            // \deffN
    bool groupStart_ = false;         // no token yet in the group just opened
    bool starredNext_ = false;        // \* was the last token
    std::size_t fontTableDepth_ = 0;  // the depth of \fonttbl's group
    FontEntry entry_;                 // the font table entry being read
    int entryNumber_ = -1;            // its \fN
    char32_t highSurrogate_ = 0;      // a \uN of the name that awaits its low surrogate
    int skip_ = 0;                    // fallback characters of \uN still to skip
    std::size_t fontTableEnd_ = 0;    // where the font table's closing } stands
    bool legacyUsed_ = false;         // a letter was written in the legacy font
    bool unicodeConverted_ = false;   // the last \uN was converted: the last edit is its own
    std::size_t levelDepth_ = 0;      // the depth of the list level being read, or 0
    std::size_t level_ = 0;           // list levels met so far
    std::vector<LevelFont> levels_;   // each list level's font, as the first pass finds it
    // The first pass's characters of the list level being read, and whether each is a byte
    // from 0x80 (shown in the \afN after \hich).
    std::vector<std::pair<char32_t, bool>> levelText_;
    // The list levels' characters with their fonts, sampled when the first pass ends: as many
    // as tell a font's form, however many levels a document has.
    static constexpr std::size_t kLevelSamples = 1 << 16;
    std::vector<std::pair<int, char32_t>> levelSamples_;
};

}  // namespace

ConvertedDocument writeRtf(std::string_view bytes, FontBook& book, ByteSink* out) {
    std::optional<LegacyText> counted;  // out of Unicode, the first pass's letters
    if (book.legacy() != nullptr) {
        counted = *book.legacy();
    }
    RtfReader first(bytes, book, counted ? &*counted : nullptr, nullptr, nullptr);
    first.read();
    book.decide();
    ConvertedDocument done;
    if (out == nullptr) {
        return done;
    }
    EditWriter writer(bytes, *out, first.fontTableEdits());
    RtfReader second(bytes, book, book.legacy(), &writer, &first.levels());
    second.read();
    writer.finish();
    return done;
}

ConvertedDocument convertRtf(std::string_view bytes, FontBook& book, bool write) {
    if (!write) {
        return writeRtf(bytes, book, nullptr);
    }
    std::string converted;
    converted.reserve(bytes.size() + bytes.size() / 8);
    StringSink sink(converted);
    ConvertedDocument done = writeRtf(bytes, book, &sink);
    done.bytes = std::move(converted);
    return done;
}

}  // namespace telvaris
