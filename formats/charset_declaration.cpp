/*
 * Finds the places near the start of a file that name its character set, giving each name with its
 * byte offset so that it can be replaced where it stands. The entry function first sets aside a
 * byte-order mark, then tries the two forms that must open a file, and hands the remaining bytes
 * to a reader that walks the tags of an HTML head. Inside, offsets count from after the mark, and
 * its length is added back before results leave. A separate text search reports PHP calls by line
 * instead of by offset.
 */
#include "charset_declaration.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

namespace telvaris {
namespace {

// Folds ASCII letters only and ignores the locale, so bytes from 0x80 up pass through unchanged
// whatever encoding the page is in.
constexpr char lower(std::uint8_t c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

constexpr bool isSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

constexpr bool isAsciiLetter(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A span of the page: [begin, end).
struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Reads a page's tags one at a time, as an HTML tokenizer finds them in a head.
class HeadReader {
public:
    explicit HeadReader(std::span<const std::uint8_t> page) : page_(page) {}

    // Each branch moves at forward, so the walk ends. The result is moved out of found_, so a
    // reader serves for one call.
    std::vector<CharsetDeclaration> read(std::size_t from) {
        std::size_t at = from;
        while (at < page_.size()) {
            const std::size_t open = find("<", at);
            if (open == npos) {
                break;
            }
            if (startsWith(open, "<!--")) {
                at = after("-->", open + 4);
            } else if (startsWith(open, "<?")) {
                at = after("?>", open + 2);  // PHP code, or a processing instruction
            } else if (startsWith(open, "<!") || startsWith(open, "</")) {
                // The name starts after the slash of an end tag, but at the '!' of a declaration.
                // Both bytes are known to exist, since startsWith has just matched them. The whole
                // name is compared, so "</header>" does not end the head.
                const Range name = tagName(open + (page_[open + 1] == '/' ? 2 : 1));
                if (page_[open + 1] == '/' && is(name, "head")) {
                    break;
                }
                at = after(">", open + 2);
            } else if (open + 1 < page_.size() && isAsciiLetter(page_[open + 1])) {
                // The call moves at past the tag. When it returns false, the declarations found so
                // far are still returned.
                if (!tag(open, at)) {
                    break;
                }
            } else {
                // A '<' with no letter after it is plain text, as in "a < b", so only that one
                // byte is skipped.
                at = open + 1;
            }
        }
        return std::move(found_);
    }

private:
    static constexpr std::size_t npos = std::string_view::npos;

    std::string_view text() const {
        return {reinterpret_cast<const char*>(page_.data()), page_.size()};
    }
    std::size_t find(std::string_view what, std::size_t from) const {
        return text().find(what, from);
    }
    // Just after the next what from from, or the page's end when there is none.
    std::size_t after(std::string_view what, std::size_t from) const {
        const std::size_t at = find(what, from);
        return at == npos ? page_.size() : at + what.size();
    }
    // Only the page's byte is folded, so word must be given in lower case. A word that would run
    // past the page's end is no match.
    bool startsWith(std::size_t at, std::string_view word) const {
        if (at + word.size() > page_.size()) {
            return false;
        }
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (lower(page_[at + i]) != word[i]) {
                return false;
            }
        }
        return true;
    }
    bool is(Range r, std::string_view word) const {
        return r.end - r.begin == word.size() && startsWith(r.begin, word);
    }
    // Stopping at '/' as well lets "<meta/>" give the name "meta".
    Range tagName(std::size_t at) const {
        std::size_t end = at;
        while (end < page_.size() && !isSpace(page_[end]) && page_[end] != '/' &&
               page_[end] != '>') {
            ++end;
        }
        return {at, end};
    }

    // Reads the start tag at open; at becomes the byte after it (and after the content of an
    // element whose content is no markup). Returns false where the head ends.
    bool tag(std::size_t open, std::size_t& at) {
        const Range name = tagName(open + 1);
        if (is(name, "body")) {
            return false;
        }
        // An empty optional means the attribute is absent, while an empty range means it is there
        // without a value. The difference matters in meta(), where even an empty charset keeps
        // http-equiv from being looked at.
        std::optional<Range> charset, httpEquiv, content;
        std::size_t i = name.end;
        // Each pass uses up at least one byte: a stray '=' yields an empty attribute name that
        // matches nothing, and is then stepped over as the start of a value.
        while (i < page_.size() && page_[i] != '>') {
            if (isSpace(page_[i]) || page_[i] == '/') {
                ++i;
                continue;
            }
            Range attribute{i, i};
            while (i < page_.size() && !isSpace(page_[i]) && page_[i] != '=' && page_[i] != '>' &&
                   page_[i] != '/') {
                ++i;
            }
            attribute.end = i;
            while (i < page_.size() && isSpace(page_[i])) {
                ++i;
            }
            // An attribute without '=' keeps this empty value, and i already stands at whatever
            // follows the spaces.
            Range value{i, i};
            if (i < page_.size() && page_[i] == '=') {
                ++i;
                while (i < page_.size() && isSpace(page_[i])) {
                    ++i;
                }
                if (i < page_.size() && (page_[i] == '"' || page_[i] == '\'')) {
                    // Searches for the same quote character that opened the value, so the other
                    // kind of quote, or a '>', may stand inside it.
                    const std::size_t close = find(std::string_view(text().data() + i, 1), i + 1);
                    if (close == npos) {
                        return false;  // the tag runs past what is read
                    }
                    value = {i + 1, close};
                    i = close + 1;
                } else {
                    value.begin = i;
                    // A '/' does not end an unquoted value, so content=text/html is kept whole.
                    while (i < page_.size() && !isSpace(page_[i]) && page_[i] != '>') {
                        ++i;
                    }
                    value.end = i;
                }
            }
            if (is(attribute, "charset")) {
                // The first of repeated attributes counts, as in HTML parsing; later ones are
                // ignored.
                charset = charset ? charset : value;
            } else if (is(attribute, "http-equiv")) {
                httpEquiv = httpEquiv ? httpEquiv : value;
            } else if (is(attribute, "content")) {
                content = content ? content : value;
            }
        }
        // The page ended before the tag's '>', so its attributes may be cut short and none of them
        // is reported.
        if (i >= page_.size()) {
            return false;
        }
        at = i + 1;
        if (is(name, "meta")) {
            meta(charset, httpEquiv, content);
        }
        // Text such as "<meta charset=x>" inside a script's string must not be read as a tag, so
        // reading resumes at the element's end tag.
        for (std::string_view raw : {"script", "style", "title", "textarea"}) {
            if (is(name, raw)) {
                at = endOfContent(raw, at);
            }
        }
        return true;
    }

    void meta(std::optional<Range> charset, std::optional<Range> httpEquiv,
              std::optional<Range> content) {
        if (charset) {
            add(trimmed(*charset));
        } else if (httpEquiv && content && is(trimmed(*httpEquiv), "content-type")) {
            fromContent(*content);
        }
    }

    // The character set in a content attribute's "text/html; charset=NAME".
    void fromContent(Range content) {
        // In "text/html; charset=utf-8" the word is found at 11, the '=' at 18, and the name runs
        // from 19 to 24. The loop's bound keeps the word inside the attribute, because startsWith
        // checks only against the page's end.
        for (std::size_t i = content.begin; i + 7 <= content.end; ++i) {
            if (!startsWith(i, "charset")) {
                continue;
            }
            std::size_t v = i + 7;
            while (v < content.end && isSpace(page_[v])) {
                ++v;
            }
            if (v >= content.end || page_[v] != '=') {
                // The word without '=' after it is no declaration, so the search goes on to a
                // later one.
                continue;
            }
            ++v;
            while (v < content.end && isSpace(page_[v])) {
                ++v;
            }
            // The name may have quotes of its own inside the attribute, as in content="text/html;
            // charset='utf-8'". They are left out of the range, so replacing the name keeps them.
            const bool quoted = v < content.end && (page_[v] == '"' || page_[v] == '\'');
            const std::uint8_t quote = quoted ? page_[v] : 0;
            v += quoted;
            std::size_t end = v;
            while (end < content.end &&
                   (quoted ? page_[end] != quote : !isSpace(page_[end]) && page_[end] != ';')) {
                ++end;
            }
            add({v, end});
            return;
        }
    }

    Range trimmed(Range r) const {
        while (r.begin < r.end && isSpace(page_[r.begin])) {
            ++r.begin;
        }
        while (r.end > r.begin && isSpace(page_[r.end - 1])) {
            --r.end;
        }
        return r;
    }

    // Drops empty names, so charset="" yields no declaration. The name is copied, while the offset
    // is still relative to page_.
    void add(Range r) {
        if (r.end > r.begin) {
            found_.push_back({DeclarationKind::Meta, r.begin,
                              std::string(text().substr(r.begin, r.end - r.begin))});
        }
    }

    // Just past the content of a raw-text element, at its end tag's '<'.
    std::size_t endOfContent(std::string_view name, std::size_t from) const {
        for (std::size_t at = find("</", from); at != npos; at = find("</", at + 2)) {
            if (startsWith(at + 2, name)) {
                return at;
            }
        }
        // An element that is never closed takes up the rest of the page, which ends the walk in
        // read().
        return page_.size();
    }

    // Only a view: the caller's bytes must outlive the reader.
    std::span<const std::uint8_t> page_;
    std::vector<CharsetDeclaration> found_;
};

// The quoted value of the attribute named name in text[from, to), or nothing.
std::optional<Range> quotedAttribute(std::string_view text, std::size_t from, std::size_t to,
                                     std::string_view name) {
    // For <?xml encoding="utf-8"?> searched from 5, the name is at 6, the '=' at 14 and the
    // opening quote at 15, giving the range 16 to 21. The match is case-sensitive, as XML names
    // are.
    for (std::size_t at = text.find(name, from); at != std::string_view::npos && at < to;
         at = text.find(name, at + 1)) {
        std::size_t v = at + name.size();
        while (v < to && isSpace(static_cast<std::uint8_t>(text[v]))) {
            ++v;
        }
        if (v >= to || text[v] != '=') {
            continue;
        }
        ++v;
        while (v < to && isSpace(static_cast<std::uint8_t>(text[v]))) {
            ++v;
        }
        if (v >= to || (text[v] != '"' && text[v] != '\'')) {
            continue;
        }
        const std::size_t close = text.find(text[v], v + 1);
        // The search for the closing quote is not limited by to, so a quote found beyond it is
        // rejected here.
        if (close == std::string_view::npos || close >= to) {
            return std::nullopt;
        }
        return Range{v + 1, close};
    }
    return std::nullopt;
}

}  // namespace

std::vector<CharsetDeclaration> findCharsetDeclarations(std::span<const std::uint8_t> page) {
    std::string_view text(reinterpret_cast<const char*>(page.data()), page.size());
    std::vector<CharsetDeclaration> found;
    std::size_t headFrom = 0;
    const std::size_t mark = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // a byte-order mark
    // Both views are cut by the same amount, so that an index into one holds for the other.
    text.remove_prefix(mark);
    page = page.subspan(mark);
    // The space tells the declaration from other instructions such as "<?xml-stylesheet", and the
    // size check comes first so that page[5] exists.
    if (text.starts_with("<?xml") && text.size() > 5 && isSpace(page[5])) {
        const std::size_t end = text.find("?>");
        // Without "?>" headFrom stays 0, and the head reader then skips the unclosed instruction
        // to the page's end, finding nothing.
        if (end != std::string_view::npos) {
            if (const auto value = quotedAttribute(text, 5, end, "encoding")) {
                found.push_back(
                    {DeclarationKind::XmlDeclaration, value->begin,
                     std::string(text.substr(value->begin, value->end - value->begin))});
            }
            headFrom = end + 2;
        }
    } else if (text.starts_with("@charset \"")) {
        const std::size_t end = text.find('"', 10);
        // The opening text is 10 bytes long, so a closing quote at 10 would mean an empty name.
        // The semicolon must follow the quote directly.
        if (end != std::string_view::npos && end > 10 && text.substr(end, 2) == "\";") {
            // The mark is added here because this branch returns before the loop that adds it to
            // the others.
            found.push_back(
                {DeclarationKind::CssCharset, mark + 10, std::string(text.substr(10, end - 10))});
        }
        return found;  // a style sheet has no head
    }
    std::vector<CharsetDeclaration> metas = HeadReader(page).read(headFrom);
    found.insert(found.end(), metas.begin(), metas.end());
    for (CharsetDeclaration& d : found) {
        d.offset += mark;
    }
    return found;
}

std::vector<std::uint64_t> headerCallsNamingCharset(std::span<const std::uint8_t> page) {
    const std::string_view text(reinterpret_cast<const char*>(page.data()), page.size());
    std::vector<std::uint64_t> lines;
    std::uint64_t line = 1;
    std::size_t counted = 0;  // line breaks are counted up to here
    for (std::size_t at = text.find("header"); at != std::string_view::npos;
         at = text.find("header", at + 6)) {
        std::size_t open = at + 6;
        while (open < text.size() && (text[open] == ' ' || text[open] == '\t')) {
            ++open;
        }
        // Rejects longer names that merely contain the word: "headers_sent(" fails for want of a
        // '(' and "send_header(" or "$header(" by the character before it.
        if (open >= text.size() || text[open] != '(' ||
            (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) != 0 ||
                        text[at - 1] == '_' || text[at - 1] == '$'))) {
            continue;
        }
        // A call's arguments end at ')' or the line's end, looked for no further than a header
        // line could run, so that a file of "header(" alone takes no time at all.
        constexpr std::size_t kLongestCall = 1000;
        std::size_t end = open;
        while (end < text.size() && end - open < kLongestCall && text[end] != ')' &&
               text[end] != '\n') {
            ++end;
        }
        // Folded to lower case, so that "Charset=" is found too.
        std::string call;
        for (std::size_t i = open; i < end; ++i) {
            call += lower(static_cast<std::uint8_t>(text[i]));
        }
        if (call.find("charset") == std::string::npos) {
            continue;
        }
        line += static_cast<std::uint64_t>(
            std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                       text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
        counted = at;
        lines.push_back(line);
    }
    return lines;
}

bool isUtf8Name(const std::string& name) {
    std::string folded;
    for (const char c : name) {
        // Hyphens and underscores are dropped wherever they stand, so "UTF_8" folds to "utf8",
        // while "utf-16" becomes "utf16" and does not match. Spaces are kept, so a name with one
        // around it does not match either.
        if (c != '-' && c != '_') {
            folded += lower(static_cast<std::uint8_t>(c));
        }
    }
    return folded == "utf8";
}

}  // namespace telvaris
