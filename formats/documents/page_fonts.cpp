/*
 * Works out the font each piece of a web page's text is shown in, as HTML and CSS give it, and
 * rewrites text and font names by what a FontBook decides for that font. Bytes become characters,
 * characters become tokens holding offsets into them, style sheets become rules, and a walk over
 * the tokens keeps a stack of open elements to give each text token its font. The whole page is
 * sampled before the book decides, and only then is it written, token by token. The way out of
 * Unicode skips the fonts: it uses the tokens alone and wraps converted letters in spans.
 */
#include "formats/documents/page_fonts.h"

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <tuple>

#include "core/charsets.h"
#include "core/fonts.h"
#include "core/utf8.h"
#include "formats/charset_declaration.h"

namespace telvaris {
namespace {

using Text = std::u32string;
using View = std::u32string_view;

// The "not found" of the views' searches; shorthandFamilies also returns it for a font shorthand
// that has no families.
constexpr std::size_t kNone = View::npos;
// A sheet the page links is at depth 0, and load refuses depth 5, so up to four levels of imports
// are read below it.
constexpr int kSheetDepth = 4;  // imports followed this deep

// The white space of HTML and CSS. A no-break space is not among it, so it stays part of a name
// and counts as text that has to be shown.
bool isSpace(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isAsciiLetter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Folds ASCII letters alone, so a text keeps its length when folded and letters of other scripts
// compare exactly as written.
char32_t lower(char32_t c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

std::string lowerUtf8(View v) {
    Text t(v);
    std::transform(t.begin(), t.end(), t.begin(), lower);
    return encodeUtf8(t);
}

View trim(View v) {
    while (!v.empty() && isSpace(v.front())) {
        v.remove_prefix(1);
    }
    while (!v.empty() && isSpace(v.back())) {
        v.remove_suffix(1);
    }
    return v;
}

// The word has to be given in lower case, since only the text's side is folded. A text that ends
// before the word does is no match, so callers need not check the length first.
bool startsWithNoCase(View text, std::size_t at, std::string_view word) {
    if (at + word.size() > text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(text[at + i]) != static_cast<unsigned char>(word[i])) {
            return false;
        }
    }
    return true;
}

// Each char of the word is widened as it stands, so the word has to be ASCII. Returns kNone where
// it does not occur.
std::size_t find(View text, std::string_view what, std::size_t from) {
    const Text w(what.begin(), what.end());
    return text.find(w, from);
}

// The page's characters: UTF-8 where it is valid and has characters above ASCII, else each
// byte its Windows-1252 character.
Text pageCharacters(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    bool above = false;
    for (std::size_t at = 0; at < bytes.size();) {
        const Sequence seq = readSequence(s + at, bytes.size() - at);
        // One malformed sequence decides for the whole input: everything read so far is dropped
        // and each byte is mapped again from the start, so the result has exactly one character a
        // byte.
        if (seq.kind != Sequence::Valid) {
            Text out;
            out.reserve(bytes.size());
            for (const char c : bytes) {
                out.push_back(charsets::kWindows1252[static_cast<std::uint8_t>(c)]);
            }
            return out;
        }
        above = above || seq.codePoint >= 0x80;
        at += seq.length;
    }
    // Pure ASCII bytes are their own code points, so a plain copy gives what decoding would.
    if (!above) {
        return Text(bytes.begin(), bytes.end());
    }
    return decodeUtf8(bytes);
}

// ---- The page's tokens --------------------------------------------------------------------

struct Attribute {
    std::string name;  // lower case
    // Offsets in the page's characters, quotation marks left out. Both stay 0 for an attribute
    // without a value, which makes its text the empty one.
    std::size_t valueBegin = 0, valueEnd = 0;
    bool hasValue = false;
};

// Copied is what is written back untouched: comments, declarations, PHP and scripts. Style is the
// content of a style element, kept apart because its font names may be renamed.
enum class TokenKind { Text, Tag, Copied, Style };

// Holds places, not text, so the page it was cut from has to stay alive and unchanged. The tokens
// of a page follow one another without gap or overlap: writing them out in order gives the page
// back.
struct Token {
    TokenKind kind;
    std::size_t begin, end;  // in the page's characters
    std::string name;        // a tag's name, lower case
    bool endTag = false;
    bool selfClosing = false;
    std::vector<Attribute> attributes;
    std::string font;  // the text's font, once walked
};

// Past a PHP run "<?" .. "?>" that starts at at.
std::size_t pastPhp(View page, std::size_t at) {
    // The search starts after the opening two characters, so the question mark of "<?>" cannot
    // serve as the closing one too. A run that is never closed reaches to the page's end.
    const std::size_t close = find(page, "?>", at + 2);
    return close == kNone ? page.size() : close + 2;
}

bool opensPhp(View page, std::size_t at) {
    return at + 1 < page.size() && page[at] == '<' && page[at + 1] == '?';
}

// Reads the tag that starts at at ('<' then a letter, or "</" then a letter).
Token readTag(View page, std::size_t at) {
    // The end is set to the page's end beforehand: a tag that is never closed takes all the rest,
    // and the tokenizer stops after it.
    Token tag{TokenKind::Tag, at, page.size(), {}, false, false, {}, {}};
    std::size_t j = at + 1;
    if (page[j] == '/') {
        tag.endTag = true;
        ++j;
    }
    const std::size_t nameStart = j;
    // The name also ends where PHP begins, so that code written straight after it does not become
    // part of the tag's name.
    while (j < page.size() && !isSpace(page[j]) && page[j] != '>' && page[j] != '/' &&
           !opensPhp(page, j)) {
        ++j;
    }
    tag.name = lowerUtf8(page.substr(nameStart, j - nameStart));
    while (j < page.size()) {
        if (isSpace(page[j])) {
            ++j;
            continue;
        }
        if (page[j] == '>') {
            tag.end = j + 1;
            return tag;
        }
        if (page[j] == '/' && j + 1 < page.size() && page[j + 1] == '>') {
            tag.selfClosing = true;
            tag.end = j + 2;
            return tag;
        }
        // PHP between attributes is stepped over whole, since a '>' or a quotation mark in it
        // would otherwise end the tag or start a value.
        if (opensPhp(page, j)) {
            j = pastPhp(page, j);
            continue;
        }
        const std::size_t attributeStart = j;
        while (j < page.size() && !isSpace(page[j]) && page[j] != '=' && page[j] != '>' &&
               !(page[j] == '/' && j + 1 < page.size() && page[j + 1] == '>') &&
               !opensPhp(page, j)) {
            ++j;
        }
        if (j == attributeStart) {  // a stray '/' or '='
            ++j;
            continue;
        }
        Attribute a;
        a.name = lowerUtf8(page.substr(attributeStart, j - attributeStart));
        // A second index looks ahead past white space for the '='. Where there is none, j has not
        // moved, and the next word is read as an attribute of its own: "checked name=a" gives two
        // attributes.
        std::size_t k = j;
        while (k < page.size() && isSpace(page[k])) {
            ++k;
        }
        if (k < page.size() && page[k] == '=') {
            ++k;
            while (k < page.size() && isSpace(page[k])) {
                ++k;
            }
            a.hasValue = true;
            if (k < page.size() && (page[k] == '"' || page[k] == '\'')) {
                const char32_t quote = page[k];
                a.valueBegin = ++k;
                while (k < page.size() && page[k] != quote) {
                    // PHP inside a quoted value is passed as one piece, so in value="<?= $a["x"]
                    // ?>" the inner quotation marks do not end the value.
                    k = opensPhp(page, k) ? pastPhp(page, k) : k + 1;
                }
                a.valueEnd = std::min(k, page.size());
                j = std::min(k + 1, page.size());
            } else {
                a.valueBegin = k;
                // An unquoted value ends at white space or '>' only. A slash belongs to it: in <a
                // href=x/> the value is "x/" and the tag is not self-closing.
                while (k < page.size() && !isSpace(page[k]) && page[k] != '>') {
                    k = opensPhp(page, k) ? pastPhp(page, k) : k + 1;
                }
                a.valueEnd = std::min(k, page.size());
                j = a.valueEnd;
            }
        }
        tag.attributes.push_back(std::move(a));
    }
    return tag;
}

// Cuts the page into tokens in one pass. Text is not collected but bounded: it runs from where the
// last token ended to where the next markup starts, and endText adds it only if it is not empty.
std::vector<Token> tokenize(View page) {
    std::vector<Token> tokens;
    std::size_t text = 0;  // where the text being read began
    const auto endText = [&](std::size_t at) {
        if (at > text) {
            tokens.push_back({TokenKind::Text, text, at, {}, false, false, {}, {}});
        }
    };
    // Adds a stretch that is no tag and moves the start of the next text behind it. Without that
    // step the stretch would be written a second time as text.
    const auto copied = [&](std::size_t from, std::size_t to, TokenKind kind) {
        tokens.push_back({kind, from, to, {}, false, false, {}, {}});
        text = to;
    };
    for (std::size_t i = 0; i < page.size();) {
        if (page[i] != '<' || i + 1 >= page.size()) {
            ++i;
            continue;
        }
        const char32_t next = page[i + 1];
        if (next == '?') {
            endText(i);
            const std::size_t end = pastPhp(page, i);
            copied(i, end, TokenKind::Copied);
            // A comment is tested before other "<!" markup because it may contain '>', at which a
            // declaration such as the doctype ends.
            i = end;
        } else if (startsWithNoCase(page, i, "<!--")) {
            endText(i);
            const std::size_t close = find(page, "-->", i + 4);
            const std::size_t end = close == kNone ? page.size() : close + 3;
            copied(i, end, TokenKind::Copied);
            i = end;
        } else if (next == '!') {
            endText(i);
            const std::size_t close = page.find(U'>', i);
            const std::size_t end = close == kNone ? page.size() : close + 1;
            copied(i, end, TokenKind::Copied);
            i = end;
        } else if (isAsciiLetter(next) ||
                   (next == '/' && i + 2 < page.size() && isAsciiLetter(page[i + 2]))) {
            endText(i);
            Token tag = readTag(page, i);
            i = tag.end;
            text = i;
            // What stands in script and style is not markup, so a "<b>" in a script's string must
            // not become a tag. It is taken in one piece up to the element's own end tag, or to
            // the page's end without one.
            const bool raw =
                !tag.endTag && !tag.selfClosing && (tag.name == "script" || tag.name == "style");
            const std::string name = tag.name;
            tokens.push_back(std::move(tag));
            if (raw) {  // the content up to the element's end tag
                std::size_t close = i;
                for (;; ++close) {
                    close = page.find(U'<', close);
                    // The search goes from one '<' to the next, as other tags may stand in the
                    // content. The '<' itself is left out of the content, so the end tag is read
                    // as a tag in the next round.
                    if (close == kNone || (startsWithNoCase(page, close + 1, "/" + name))) {
                        break;
                    }
                }
                const std::size_t end = close == kNone ? page.size() : close;
                if (end > i) {
                    copied(i, end, name == "style" ? TokenKind::Style : TokenKind::Copied);
                }
                i = end;
            }
        } else {
            // A '<' before anything else, as in "a < b", is text.
            ++i;
        }
    }
    endText(page.size());
    return tokens;
}

// The first attribute of that name with a value wins. The result is empty both for a missing
// attribute and for an empty value, so a caller that has to tell them apart asks hasAttribute. The
// name has to be in lower case.
View valueOf(View page, const Token& tag, std::string_view name) {
    for (const Attribute& a : tag.attributes) {
        if (a.name == name && a.hasValue) {
            return page.substr(a.valueBegin, a.valueEnd - a.valueBegin);
        }
    }
    return {};
}

bool hasAttribute(const Token& tag, std::string_view name) {
    return std::any_of(tag.attributes.begin(), tag.attributes.end(),
                       [&](const Attribute& a) { return a.name == name; });
}

// ---- Fonts as CSS and HTML name them ------------------------------------------------------

bool isGeneric(std::string_view name) {
    static const std::set<std::string_view> kGeneric = {
        "serif",     "sans-serif", "monospace",     "cursive",       "fantasy",
        "system-ui", "ui-serif",   "ui-sans-serif", "ui-monospace",  "ui-rounded",
        "math",      "emoji",      "fangsong",      "-apple-system", "blinkmacsystemfont"};
    return kGeneric.count(name) > 0;
}

// One family of a list as written: where it stands, and its name unquoted.
struct Family {
    std::size_t begin, end;  // in the list, quotes included
    Text name;
};

// The families of a comma-separated list.
std::vector<Family> familiesOf(View list) {
    std::vector<Family> out;
    std::size_t at = 0;
    // The bound is inclusive so that an empty last item is reached too. Items without a name are
    // dropped further down, so "Arial,," gives one family and an empty list gives none.
    while (at <= list.size()) {
        std::size_t end = at;
        char32_t quote = 0;
        // A comma inside quotation marks does not split the list, and a quotation mark of the
        // other kind inside them does not end them.
        while (end < list.size() && (quote != 0 || list[end] != ',')) {
            if (quote == 0 && (list[end] == '"' || list[end] == '\'')) {
                quote = list[end];
            } else if (quote != 0 && list[end] == quote) {
                quote = 0;
            }
            ++end;
        }
        std::size_t b = at, e = end;
        while (b < e && isSpace(list[b])) {
            ++b;
        }
        while (e > b && isSpace(list[e - 1])) {
            --e;
        }
        Text name;
        // At least two characters are needed, so a lone quotation mark is not taken for both the
        // opening and the closing one.
        if (e > b + 1 && (list[b] == '"' || list[b] == '\'') && list[e - 1] == list[b]) {
            name = Text(list.substr(b + 1, e - b - 2));
        } else {  // unquoted: its words joined by one space
            // "Times   New Roman" becomes "Times New Roman", while begin and end still cover the
            // words as they were written. A name is thus compared in one form and replaced in its
            // full extent.
            bool space = false;
            for (std::size_t i = b; i < e; ++i) {
                if (isSpace(list[i])) {
                    space = true;
                } else {
                    if (space && !name.empty()) {
                        name += U' ';
                    }
                    space = false;
                    name += list[i];
                }
            }
        }
        if (!name.empty()) {
            out.push_back({b, e, name});
        }
        at = end + 1;
    }
    return out;
}

// The font a list of families shows text in: its first family that is no generic one; "" for
// none.
std::string firstFamily(View list) {
    // The comparison with the generic names is made in lower case, but the name is returned in the
    // case it was written in.
    for (const Family& f : familiesOf(list)) {
        const std::string name = encodeUtf8(f.name);
        if (!isGeneric(lowerUtf8(f.name))) {
            return name;
        }
    }
    return "";
}

// Where the families of a font shorthand's value begin: after its size (and line height).
std::size_t shorthandFamilies(View value) {
    static const std::set<std::string> kSizes = {"xx-small", "x-small",  "small",    "medium",
                                                 "large",    "x-large",  "xx-large", "smaller",
                                                 "larger",   "xxx-large"};
    // Goes word by word. In "bold 12px/1.2 Arial" the word "bold" is passed, "12px/1.2" is the
    // size, and the next word starts at offset 14, which is returned.
    std::size_t at = 0;
    bool sized = false;
    bool slash = false;  // a line height follows the size
    while (at < value.size()) {
        while (at < value.size() && isSpace(value[at])) {
            ++at;
        }
        if (at >= value.size()) {
            break;
        }
        // The first word after the size starts the families, unless a line height is still to
        // come. In "12px / 1.2 Arial" the lone '/' sets slash, "1.2" clears it again, and "Arial"
        // is returned.
        if (sized && !slash && value[at] != '/') {
            return at;
        }
        if (value[at] == '"' || value[at] == '\'' || value[at] == ',') {
            return sized ? at : kNone;
        }
        std::size_t end = at;
        while (end < value.size() && !isSpace(value[end]) && value[end] != ',') {
            ++end;
        }
        const View word = value.substr(at, end - at);
        if (sized) {
            // "/1.2" or "/" then "1.2": the line height.
            if (word.front() == '/') {
                slash = word.size() == 1;
            } else {
                slash = false;
            }
        } else if ((word.front() >= '0' && word.front() <= '9') || word.front() == '.' ||
                   kSizes.count(lowerUtf8(word.substr(0, word.find(U'/')))) > 0) {
            sized = true;
            // "12px/" ends in the slash, so the word after it is still the line height and not a
            // family.
            slash = word.back() == '/';
        }
        at = end;
    }
    return kNone;
}

// ---- The style sheets ---------------------------------------------------------------------

struct Compound {
    // One step of a selector, all of whose conditions have to hold for a single element. Names are
    // kept in lower case, as describe keeps the element's, so that a plain comparison is enough.
    std::string tag;  // "" for any
    std::string id;
    std::vector<std::string> classes;
    // Without a value the attribute only has to be there. A value is compared exactly, letter case
    // included.
    std::vector<std::pair<std::string, std::optional<std::string>>> attributes;
    bool link = false;   // :link or :visited: an a with an href
    // The part is kept although it cannot match, so the selector is still parsed whole but picks
    // no element.
    bool never = false;  // a pseudo-class or pseudo-element that is not the text's own state
};

struct Selector {
    std::vector<Compound> parts;    // the left-most first
    // One shorter than parts: combinators[i] stands between parts[i] and parts[i + 1].
    std::vector<char> combinators;  // ' ' or '>' before each part but the first
    // The weights share one number, so "div.note p" is 1 + 100 + 1 = 102 and loses to any selector
    // with an id.
    int specificity = 0;            // ids, classes and attributes, elements: 10000, 100, 1
};

// One selector with the families its block declares. A block with several selectors, "h1, h2 { }",
// gives a rule for each with the same families, since each has its own specificity.
struct Rule {
    Selector selector;
    Text families;  // the declared list
    bool important = false;
    // The rule's index in the list. It settles ties between rules of equal specificity: the later
    // one wins.
    std::size_t order = 0;
};

// Returns nothing for an empty selector and for the forms not read here, and the caller then drops
// that selector alone, not the others of its group.
std::optional<Selector> parseSelector(View text) {
    Selector s;
    std::size_t at = 0;
    char pending = 0;
    text = trim(text);
    if (text.empty()) {
        return std::nullopt;
    }
    while (at < text.size()) {
        if (isSpace(text[at]) || text[at] == '>') {
            // In "div > p" the space sets ' ', the '>' replaces it, and the second space leaves it
            // alone, so white space around '>' does not turn it into the descendant combinator.
            while (at < text.size() && (isSpace(text[at]) || text[at] == '>')) {
                if (text[at] == '>') {
                    pending = '>';
                } else if (pending == 0) {
                    pending = ' ';
                }
                ++at;
            }
            continue;
        }
        if (text[at] == '+' || text[at] == '~') {
            return std::nullopt;  // siblings: not read
        }
        if (!s.parts.empty()) {
            s.combinators.push_back(pending == 0 ? ' ' : pending);
        }
        pending = 0;
        Compound c;
        // Reads a name from at on and moves at behind it. It may come back empty, for instance
        // after a '.' that no name follows.
        const auto name = [&]() {
            const std::size_t from = at;
            while (at < text.size() &&
                   (isAsciiLetter(text[at]) || (text[at] >= '0' && text[at] <= '9') ||
                    text[at] == '-' || text[at] == '_' || text[at] >= 0x80 || text[at] == '\\')) {
                ++at;
            }
            return lowerUtf8(text.substr(from, at - from));
        };
        if (text[at] == '*') {
            ++at;
        } else if (isAsciiLetter(text[at])) {
            c.tag = name();
            s.specificity += 1;
        }
        while (at < text.size() && !isSpace(text[at]) && text[at] != '>') {
            const char32_t kind = text[at++];
            if (kind == '.') {
                c.classes.push_back(name());
                s.specificity += 100;
            } else if (kind == '#') {
                c.id = name();
                s.specificity += 10000;
            } else if (kind == '[') {
                const std::size_t close = text.find(U']', at);
                if (close == kNone) {
                    return std::nullopt;
                }
                const View inside = trim(text.substr(at, close - at));
                at = close + 1;
                const std::size_t equals = inside.find(U'=');
                if (equals == kNone) {
                    c.attributes.push_back({lowerUtf8(trim(inside)), std::nullopt});
                } else if (equals > 0 && (inside[equals - 1] == '~' || inside[equals - 1] == '|' ||
                                          inside[equals - 1] == '^' || inside[equals - 1] == '$' ||
                                          inside[equals - 1] == '*')) {
                    return std::nullopt;  // word and substring matches: not read
                } else {
                    View value = trim(inside.substr(equals + 1));
                    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                        value.back() == value.front()) {
                        value = value.substr(1, value.size() - 2);
                    }
                    c.attributes.push_back(
                        {lowerUtf8(trim(inside.substr(0, equals))), encodeUtf8(value)});
                }
                s.specificity += 100;
            } else if (kind == ':') {
                // A double colon marks a pseudo-element, which weighs as much as an element; a
                // single one marks a pseudo-class, which weighs as much as a class. "a:link" is
                // thus 1 + 100 = 101.
                const bool element = at < text.size() && text[at] == ':';
                at += element ? 1 : 0;
                const std::string pseudo = name();
                if (!element && (pseudo == "link" || pseudo == "visited")) {
                    c.link = true;
                } else {
                    c.never = true;
                }
                // The arguments of a functional pseudo-class are passed over unread, so what they
                // hold does not reach the loop above as further conditions.
                if (at < text.size() && text[at] == '(') {
                    const std::size_t close = text.find(U')', at);
                    at = close == kNone ? text.size() : close + 1;
                }
                s.specificity += element ? 1 : 100;
            } else {
                return std::nullopt;
            }
        }
        s.parts.push_back(std::move(c));
    }
    // A combinator still pending has no right-hand part, as in "div >", so the selector is
    // incomplete.
    if (s.parts.empty() || pending != 0) {
        return std::nullopt;
    }
    return s;
}

// A declaration block's font-family, or the families of its font shorthand: the last of them,
// and whether it is !important. none where the block names no font.
struct Declared {
    Text families;
    bool important = false;
};

// Calls back for each declaration of a block: its property (lower case) and where its value
// stands in block.
template <typename Each>
void eachDeclaration(View block, Each each) {
    // A ';' inside quotation marks or parentheses does not end a declaration, so a data URL such
    // as url(data:image/png;base64,...) stays in one piece.
    std::size_t at = 0;
    while (at < block.size()) {
        std::size_t end = at;
        char32_t quote = 0;
        int parens = 0;
        while (end < block.size() && (quote != 0 || parens > 0 || block[end] != ';')) {
            const char32_t c = block[end];
            if (quote != 0) {
                quote = c == quote ? 0 : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '(') {
                ++parens;
            } else if (c == ')') {
                --parens;
            }
            ++end;
        }
        const std::size_t colon = block.find(U':', at);
        // The colon is searched for in the whole rest of the block, so one found behind this
        // declaration's end belongs to a later declaration, and this one is skipped.
        if (colon != kNone && colon < end) {
            each(lowerUtf8(trim(block.substr(at, colon - at))), colon + 1, end);
        }
        at = end + 1;
    }
}

// Where the families of a font-family or font declaration's value stand, !important left out:
// [begin, end) in block; none for another property, or a font shorthand without families.
struct FamilySpan {
    std::size_t begin, end;
    bool important;
};
std::optional<FamilySpan> familySpan(View block, const std::string& property, std::size_t begin,
                                     std::size_t end) {
    if (property != "font-family" && property != "font") {
        return std::nullopt;
    }
    View value = block.substr(begin, end - begin);
    bool important = false;
    // The last '!' is looked for and the word after it trimmed, so "! important" counts as well.
    // Cutting it off keeps the word out of the last family's name.
    const std::size_t bang = value.rfind(U'!');
    if (bang != kNone && lowerUtf8(trim(value.substr(bang + 1))) == "important") {
        important = true;
        value = value.substr(0, bang);
    }
    std::size_t from = 0;
    if (property == "font") {
        from = shorthandFamilies(value);
        if (from == kNone) {
            return std::nullopt;
        }
    }
    // The span is given in the block's own offsets and starts right after the colon, or after the
    // size in a shorthand. White space before the first family is inside it; familiesOf passes
    // over that.
    return FamilySpan{begin + from, begin + value.size(), important};
}

std::optional<Declared> declaredFont(View block) {
    std::optional<Declared> found;
    eachDeclaration(block, [&](const std::string& property, std::size_t begin, std::size_t end) {
        if (const auto span = familySpan(block, property, begin, end)) {
            const Text families(block.substr(span->begin, span->end - span->begin));
            // A later declaration replaces an earlier one unless the earlier is !important and the
            // later is not: "font-family: A !important; font-family: B" keeps A.
            if (!found || !found->important || span->important) {
                found = Declared{families, span->important};
            }
        }
    });
    return found;
}

// Collects the rules that name a font from the page's own and linked sheets, imports included.
// Sheets have to be added in the page's order, as a rule's place in the list decides ties. It
// keeps references to the reader and to the list of unread paths, which both have to outlive it.
class Sheets {
public:
    Sheets(const SheetReader& reader, std::vector<std::string>& unread)
        : reader_(reader), unread_(unread) {}

    void addLinked(const std::string& path) { load(path, 0); }

    // A sheet's text, read from base (the folder its imports are relative to).
    void add(View css, const std::string& base, int depth) {
        Text text(css);
        // Comments, and the HTML comment marks old pages hid their styles in, are spaces.
        for (std::size_t at = 0; (at = find(text, "/*", at)) != kNone;) {
            const std::size_t close = find(text, "*/", at + 2);
            const std::size_t end = close == kNone ? text.size() : close + 2;
            // Blanking instead of cutting out keeps the words on either side of a comment apart.
            std::fill(text.begin() + static_cast<std::ptrdiff_t>(at),
                      text.begin() + static_cast<std::ptrdiff_t>(end), U' ');
            at = end;
        }
        for (const std::string_view mark : {"<!--", "-->"}) {
            for (std::size_t at = 0; (at = find(text, mark, at)) != kNone;) {
                std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(at), mark.size(), U' ');
            }
        }
        parse(text, base, depth);
    }

    const std::vector<Rule>& rules() const { return rules_; }

private:
    void load(const std::string& path, int depth) {
        // A path is noted as loaded before it is read, so two sheets that import each other end at
        // the second visit, and a sheet linked twice adds its rules once. A sheet that is too deep
        // is left out without being listed as unread.
        if (depth > kSheetDepth || !loaded_.insert(path).second) {
            return;
        }
        // Without a reader, every sheet asked for is listed as unread and the page is judged by
        // its own styles.
        const std::optional<std::string> bytes = reader_ ? reader_(path) : std::nullopt;
        if (!bytes) {
            unread_.push_back(path);
            return;
        }
        // Imports are relative to the folder of the sheet that names them: for "css/main.css" the
        // base is "css/", and an import of "base.css" loads "css/base.css".
        const std::size_t slash = path.rfind('/');
        add(pageCharacters(*bytes), slash == std::string::npos ? "" : path.substr(0, slash + 1),
            depth);
    }

    // Reads rule after rule and calls itself for the inside of @media. Depth counts imports and
    // not nesting, so it is passed on unchanged there. A rest without '{' ends the reading.
    void parse(View text, const std::string& base, int depth) {
        std::size_t at = 0;
        while (at < text.size()) {
            while (at < text.size() && isSpace(text[at])) {
                ++at;
            }
            if (at >= text.size()) {
                break;
            }
            const std::size_t open = text.find(U'{', at);
            const std::size_t semicolon = text.find(U';', at);
            if (text[at] == '@') {
                if (startsWithNoCase(text, at, "@import")) {
                    const std::size_t end = semicolon == kNone ? text.size() : semicolon;
                    // The imported sheet is read on the spot, so its rules come before those that
                    // follow the @import and lose to them at equal specificity.
                    importFrom(text.substr(at + 7, end - at - 7), base, depth);
                    at = end + 1;
                    continue;
                }
                // A ';' before the next '{' means an at-rule without a block, such as @charset,
                // which is passed over by itself. Otherwise its block would be taken for the next
                // rule's.
                if (semicolon != kNone && (open == kNone || semicolon < open)) {
                    at = semicolon + 1;
                    continue;
                }
                if (open == kNone) {
                    break;
                }
                // Any other at-rule is passed with its whole block. The font-family in @font-face
                // names a face and styles no element, so it must not become a rule.
                const std::size_t close = matching(text, open);
                if (startsWithNoCase(text, at, "@media")) {  // its rules, as if they applied
                    parse(text.substr(open + 1, close - open - 1), base, depth);
                }
                at = close + 1;
                continue;
            }
            if (open == kNone) {
                break;
            }
            const std::size_t close = matching(text, open);
            const View block = text.substr(open + 1, close - open - 1);
            // A rule is kept only if its block names a font, so a page whose sheets set only
            // colours ends up with no rules, on which namesAFont relies.
            if (const auto declared = declaredFont(block)) {
                const View group = text.substr(at, open - at);
                for (std::size_t from = 0; from <= group.size();) {
                    std::size_t comma = group.find(U',', from);
                    comma = comma == kNone ? group.size() : comma;
                    if (auto selector = parseSelector(group.substr(from, comma - from))) {
                        rules_.push_back({std::move(*selector), declared->families,
                                          declared->important, rules_.size()});
                    }
                    from = comma + 1;
                }
            }
            at = close + 1;
        }
    }

    // Counts braces from the one at open, so nested blocks are passed over. A block never closed
    // ends at the text's end, which keeps the callers' substr lengths in range.
    static std::size_t matching(View text, std::size_t open) {
        int depth = 0;
        for (std::size_t i = open; i < text.size(); ++i) {
            depth += text[i] == '{' ? 1 : text[i] == '}' ? -1 : 0;
            if (depth == 0) {
                return i;
            }
        }
        return text.size();
    }

    void importFrom(View rest, const std::string& base, int depth) {
        rest = trim(rest);
        // Takes the path from url(a.css), url("a.css") or "a.css" alike, and leaves out a media
        // list behind it: '"a.css" screen' gives a.css.
        if (startsWithNoCase(rest, 0, "url(")) {
            const std::size_t close = rest.find(U')');
            rest = trim(rest.substr(4, (close == kNone ? rest.size() : close) - 4));
        } else {
            const std::size_t space = rest.find_first_of(U" \t\n\r");
            rest = rest.substr(0, space);
        }
        if (rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'')) {
            const std::size_t close = rest.find(rest.front(), 1);
            rest = rest.substr(1, (close == kNone ? rest.size() : close) - 1);
        }
        if (!rest.empty()) {
            load(base + encodeUtf8(rest), depth + 1);
        }
    }

    const SheetReader& reader_;
    std::vector<std::string>& unread_;
    std::set<std::string> loaded_;
    std::vector<Rule> rules_;
};

// ---- The walk: each element's font --------------------------------------------------------

struct Element {
    std::string tag;
    std::string id;  // lower case, as quirks mode compares them
    std::vector<std::string> classes;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string font;  // the font its text is shown in; "" for none named
};

// Checks one element against one part; where the element stands among its ancestors is
// matchesFrom's concern.
bool matches(const Compound& c, const Element& e) {
    if (c.never || (!c.tag.empty() && c.tag != e.tag) || (!c.id.empty() && c.id != e.id)) {
        return false;
    }
    for (const std::string& cls : c.classes) {
        if (std::find(e.classes.begin(), e.classes.end(), cls) == e.classes.end()) {
            return false;
        }
    }
    const auto attribute = [&](const std::string& name) -> const std::string* {
        for (const auto& [n, v] : e.attributes) {
            if (n == name) {
                return &v;
            }
        }
        return nullptr;
    };
    // An a without an href is an anchor and not a link, so :link and :visited do not apply to it.
    if (c.link && (e.tag != "a" || attribute("href") == nullptr)) {
        return false;
    }
    for (const auto& [name, value] : c.attributes) {
        const std::string* has = attribute(name);
        if (has == nullptr || (value && *value != *has)) {
            return false;
        }
    }
    return true;
}

// Whether the selector's parts from `part` leftwards match the element at `at` and its
// ancestors.
bool matchesFrom(const Selector& s, std::size_t part, const std::vector<Element>& stack,
                 std::size_t at) {
    if (!matches(s.parts[part], stack[at])) {
        return false;
    }
    if (part == 0) {
        return true;
    }
    // A '>' allows the parent alone. At the bottom of the stack there is no parent, so the match
    // fails.
    if (s.combinators[part - 1] == '>') {
        return at > 0 && matchesFrom(s, part - 1, stack, at - 1);
    }
    // Every ancestor is tried, nearest first, because a near one may fit this part while the parts
    // further left fit only from a farther one. For "ul > li b" inside nested lists, stopping at
    // the first li could miss a match.
    for (std::size_t up = at; up-- > 0;) {
        if (matchesFrom(s, part - 1, stack, up)) {
            return true;
        }
    }
    return false;
}

constexpr std::string_view kVoid[] = {"area",  "base",  "br",       "col",   "embed",   "hr",
                                      "img",   "input", "link",     "meta",  "param",   "source",
                                      "track", "wbr",   "basefont", "frame", "isindex", "keygen"};

// Such an element has no content and no end tag, so it is not put on the stack, where it would
// become the parent of the text after it.
bool isVoid(const std::string& tag) {
    return std::find(std::begin(kVoid), std::end(kVoid), tag) != std::end(kVoid);
}

// The elements whose start closes an open p.
bool closesParagraph(const std::string& tag) {
    static const std::set<std::string> kBlocks = {
        "p",  "div", "table", "ul",   "ol",         "dl", "h1",      "h2",     "h3",   "h4",
        "h5", "h6",  "pre",   "form", "blockquote", "hr", "address", "center", "menu", "dir"};
    return kBlocks.count(tag) > 0;
}

// Follows the page's structure with a stack of open elements, each with its font already worked
// out. It has to be given every token once and in page order, since a text's font is that of the
// element on top at that moment. It keeps a reference to the rules and a view of the page.
class Walk {
public:
    Walk(View page, const std::vector<Rule>& rules) : page_(page), rules_(rules) {
        // The html element is there from the start, whether or not the page has its tag, so the
        // stack is never empty and index 0 can stand for "no body yet".
        stack_.push_back({"html", {}, {}, {}, {}});
    }

    // Takes the next token; returns the font its text is shown in, for a text token.
    std::string take(const Token& token) {
        if (token.kind == TokenKind::Text) {
            const View text = page_.substr(token.begin, token.end - token.begin);
            // Text may come without a body tag before it. It opens one, so that rules for body
            // apply to it; white space alone, as between head and body, does not.
            if (!inHead_ && body_ == 0 &&
                std::any_of(text.begin(), text.end(), [](char32_t c) { return !isSpace(c); })) {
                open(Token{TokenKind::Tag, 0, 0, "body", false, false, {}, {}});
            }
            const std::string& font = stack_.back().font;
            // The basefont face is the last resort, for text whose element ended up with no named
            // font.
            return font.empty() ? baseFont_ : font;
        }
        if (token.kind != TokenKind::Tag) {
            return "";
        }
        if (token.endTag) {
            close(token.name);
        } else {
            open(token);
        }
        return "";
    }

private:
    void open(const Token& tag) {
        const std::string& name = tag.name;
        if (name == "basefont") {
            const std::string face = firstFamily(valueOf(page_, tag, "face"));
            if (!face.empty()) {
                baseFont_ = face;
            }
            return;
        }
        if (name == "html") {
            // An html tag describes the element already at the bottom instead of adding another,
            // so attributes and rules for html reach everything opened after it.
            describe(stack_[0], tag);
            stack_[0].font = fontOf(0, tag);
            return;
        }
        const bool inHeadToo = name == "title" || name == "meta" || name == "link" ||
                               name == "style" || name == "script" || name == "base";
        // The end tag of head may be left out, so the first tag that does not belong in a head
        // closes it.
        if (inHead_ && name != "head" && !inHeadToo) {
            closeHead();  // the body's content closes the head
        }
        if (name == "head") {
            inHead_ = true;
        } else if (!inHead_ && body_ == 0 && name != "title" && name != "meta" && name != "link" &&
                   name != "style" && name != "script" && name != "base") {
            if (name == "body") {
                inHead_ = false;
            } else {
                // Content without a body tag gets its body here, before its own element is put on
                // the stack above it.
                open(Token{TokenKind::Tag, 0, 0, "body", false, false, {}, {}});
            }
        }
        // Happens where text or a tag came first and opened the body. Elements opened from now on
        // take their font from the updated one.
        if (name == "body" && body_ != 0) {  // the body opened before it: its attributes now
            describe(stack_[body_], tag);
            stack_[body_].font = fontOf(body_, tag);
            return;
        }
        if (name == "body") {
            inHead_ = false;
        }
        // Has to come before the new element is added: a second li is to be the first one's
        // sibling, and its font must not be inherited from it.
        implicitlyClose(name);
        if (isVoid(name) || tag.selfClosing) {
            return;
        }
        Element e;
        // The element goes on the stack first, because fontOf matches selectors against the stack.
        // It then has to be described before its font is worked out, as the selectors compare its
        // name, id and classes.
        stack_.push_back(e);
        describe(stack_.back(), tag);
        stack_.back().font = fontOf(stack_.size() - 1, tag);
        if (name == "body") {
            body_ = stack_.size() - 1;
        }
    }

    // Closes the elements from `at` up; the body, once closed so, opens again at its next text.
    void popTo(std::size_t at) {
        stack_.resize(at);
        // An index that no longer points into the stack must not stay, so it goes back to 0, the
        // mark for no open body.
        if (body_ >= at) {
            body_ = 0;
        }
    }

    void closeHead() {
        inHead_ = false;
        // The search stops above html, and at the body where one is open, so elements below them
        // are never popped here.
        for (std::size_t at = stack_.size(); at-- > std::max<std::size_t>(body_, 1);) {
            if (stack_[at].tag == "head") {
                popTo(at);
                return;
            }
        }
    }

    void implicitlyClose(const std::string& name) {
        const auto closeUpTo = [&](std::initializer_list<std::string_view> names,
                                   std::initializer_list<std::string_view> bounds) {
            // Looks down from the top for an element to close and gives up at a bound. With a list
            // inside a li, the inner li meets the inner ul first, so the outer li stays open.
            for (std::size_t at = stack_.size(); at-- > 1;) {
                const std::string& tag = stack_[at].tag;
                if (std::find(bounds.begin(), bounds.end(), tag) != bounds.end()) {
                    return;
                }
                if (std::find(names.begin(), names.end(), tag) != names.end()) {
                    popTo(at);
                    return;
                }
            }
        };
        if (closesParagraph(name) && stack_.back().tag == "p" && stack_.size() - 1 != body_) {
            popTo(stack_.size() - 1);
        } else if (name == "li") {
            closeUpTo({"li"}, {"ul", "ol", "menu"});
        } else if (name == "td" || name == "th") {
            closeUpTo({"td", "th"}, {"tr", "table"});
        } else if (name == "tr") {
            // Popping the tr takes a td still open in it along, so rows written without any end
            // tags come out as siblings.
            closeUpTo({"tr"}, {"table"});
        } else if (name == "option") {
            closeUpTo({"option"}, {"select"});
        }
    }

    void close(const std::string& name) {
        if (name == "head") {
            closeHead();
            return;
        }
        if (name == "body" || name == "html") {
            return;  // text after them is the body's all the same
        }
        // An end tag closes the nearest element of its name and everything above it: </b> after
        // <b><i> closes both. One that matches nothing down to the body is ignored.
        for (std::size_t at = stack_.size(); at-- > 1;) {
            if (stack_[at].tag == name && at != body_) {
                popTo(at);
                return;
            }
            if (at == body_) {
                return;
            }
        }
    }

    void describe(Element& e, const Token& tag) {
        // Overwrites all of an element but its font, so it also serves for html and body tags that
        // come late.
        e.tag = tag.name;
        e.id = lowerUtf8(trim(valueOf(page_, tag, "id")));
        e.classes.clear();
        const View classes = valueOf(page_, tag, "class");
        for (std::size_t at = 0; at < classes.size();) {
            while (at < classes.size() && isSpace(classes[at])) {
                ++at;
            }
            std::size_t end = at;
            while (end < classes.size() && !isSpace(classes[end])) {
                ++end;
            }
            if (end > at) {
                e.classes.push_back(lowerUtf8(classes.substr(at, end - at)));
            }
            at = end;
        }
        e.attributes.clear();
        for (const Attribute& a : tag.attributes) {
            e.attributes.push_back(
                {a.name, encodeUtf8(page_.substr(a.valueBegin, a.valueEnd - a.valueBegin))});
        }
    }

    // The font of the element at `at`, whose tag this is: its own, from the cascade, or its
    // parent's.
    std::string fontOf(std::size_t at, const Token& tag) {
        // What decides, highest first: !important inline, !important rules, inline, rules by
        // specificity and order, the presentational face.
        struct Winner {
            // Below every real level, so the first offer is taken, and a level still negative at
            // the end means that nothing names a font here.
            int level = -1;
            int specificity = 0;
            std::size_t order = 0;
            Text families;
        } best;
        const auto offer = [&](int level, int specificity, std::size_t order, const Text& f) {
            // Compares level, then specificity, then order. A "p" rule with !important has level 3
            // and beats a plain style attribute at level 2, even though the attribute would beat
            // any ordinary rule.
            if (std::tie(level, specificity, order) >
                std::tie(best.level, best.specificity, best.order)) {
                best = {level, specificity, order, f};
            }
        };
        if (tag.name == "font" && hasAttribute(tag, "face")) {
            offer(0, 0, 0, Text(valueOf(page_, tag, "face")));
        }
        for (const Rule& rule : rules_) {
            if (matchesFrom(rule.selector, rule.selector.parts.size() - 1, stack_, at)) {
                offer(rule.important ? 3 : 1, rule.selector.specificity, rule.order, rule.families);
            }
        }
        if (const auto inline_ = declaredFont(valueOf(page_, tag, "style"))) {
            offer(inline_->important ? 4 : 2, 0, 0, inline_->families);
        }
        // The parent's font has been worked out already, as it was opened first, so inheriting is
        // one look down the stack and not a climb.
        const std::string inherited = at > 0 ? stack_[at - 1].font : "";
        if (best.level < 0) {
            return inherited;
        }
        const std::string lowered = lowerUtf8(trim(best.families));
        if (lowered == "inherit" || lowered == "initial" || lowered == "unset") {
            return lowered == "inherit" || lowered == "unset" ? inherited : "";
        }
        return firstFamily(best.families);  // "" for a generic family alone
    }

    View page_;
    const std::vector<Rule>& rules_;
    std::vector<Element> stack_;
    std::size_t body_ = 0;  // where the body stands in the stack; 0 before it opens
    bool inHead_ = false;
    std::string baseFont_;  // from <basefont face>
};

// ---- Writing ------------------------------------------------------------------------------

using Renames = FontRenames;

// A list of families with each converted one named as its Unicode font; quote is the quotation
// mark for a name with spaces ('\0': never quoted, as a face attribute's value).
Text renamed(View list, const Renames& renames, char32_t quote) {
    Text out;
    std::size_t at = 0;
    // Only families found in renames are rewritten; the text between them, commas and white space
    // included, is copied as it was. Names are folded before the lookup, just as convertPage folds
    // the keys.
    for (const Family& f : familiesOf(list)) {
        const auto found = renames.find(foldFontName(encodeUtf8(f.name)));
        if (found == renames.end()) {
            continue;
        }
        out += list.substr(at, f.begin - at);
        const Text name = decodeUtf8(found->second);
        const bool quoted = list[f.begin] == '"' || list[f.begin] == '\'';
        const bool spaces = name.find(U' ') != Text::npos;
        // A quoted name keeps its own kind of mark. An unquoted one gets the given mark only if
        // the new name has spaces: with Foo renamed to New Face, "Foo, serif" in a sheet becomes
        // "'New Face', serif".
        const char32_t mark = quoted ? list[f.begin] : spaces && quote != 0 ? quote : 0;
        if (mark != 0) {
            out += mark;
        }
        out += name;
        if (mark != 0) {
            out += mark;
        }
        // The family's end lies behind its closing mark, so the old marks are dropped together
        // with the old name.
        at = f.end;
    }
    out += list.substr(at);
    return out;
}

// CSS with each converted font renamed: a sheet, or a style attribute's declarations alone.
Text renamedCss(View css, const Renames& renames, char32_t quote, bool declarations) {
    Text out;
    std::size_t at = 0;  // copied up to here
    // Spans are relative to the block, so base turns them into places in css. Blocks have to come
    // in rising order, because everything between at and the next span is copied once.
    const auto inBlock = [&](std::size_t base, View block) {
        eachDeclaration(block, [&](const std::string& property, std::size_t b, std::size_t e) {
            if (const auto span = familySpan(block, property, b, e)) {
                out += css.substr(at, base + span->begin - at);
                out += renamed(block.substr(span->begin, span->end - span->begin), renames, quote);
                at = base + span->end;
            }
        });
    };
    if (declarations) {
        inBlock(0, css);
    } else {
        // Each innermost block: from the last '{' before a '}' (a rule inside @media too).
        for (std::size_t from = 0;;) {
            const std::size_t close = css.find(U'}', from);
            // After p's block inside @media closes, the next '}' is that of @media, and the last
            // '{' before it is p's again. It lies before from, so the block is not rewritten
            // twice.
            const std::size_t open = css.rfind(U'{', close == kNone ? css.size() : close);
            if (open != kNone && open >= from) {
                const std::size_t end = close == kNone ? css.size() : close;
                inBlock(open + 1, css.substr(open + 1, end - open - 1));
            }
            if (close == kNone) {
                break;
            }
            from = close + 1;
        }
    }
    out += css.substr(std::min(at, css.size()));
    return out;
}

// Whether the page names a font anywhere.
bool namesAFont(View page, const std::vector<Token>& tokens, const std::vector<Rule>& rules) {
    if (!rules.empty()) {
        return true;
    }
    for (const Token& t : tokens) {
        if (t.kind != TokenKind::Tag || t.endTag) {
            continue;
        }
        if (((t.name == "font" || t.name == "basefont") && !valueOf(page, t, "face").empty()) ||
            declaredFont(valueOf(page, t, "style"))) {
            return true;
        }
    }
    return false;
}

// Needs the closing ';' and at least one letter or digit, so a bare '&' as in "R&B" is ordinary
// text. The length limit stops the scan early, and end is set only when the result is true.
bool isEntityStart(View text, std::size_t at, std::size_t& end) {
    if (text[at] != '&') {
        return false;
    }
    std::size_t i = at + 1;
    if (i < text.size() && text[i] == '#') {
        ++i;
    }
    const std::size_t from = i;
    while (i < text.size() && i - from < 32 &&
           (isAsciiLetter(text[i]) || (text[i] >= '0' && text[i] <= '9'))) {
        ++i;
    }
    if (i > from && i < text.size() && text[i] == ';') {
        end = i + 1;
        return true;
    }
    return false;
}

// Calls back for each run of a text token: its characters between entities, and each entity
// (&nbsp; &#1234;), which stays as it stands.
template <typename Each>
void eachRun(View page, const Token& t, Each each) {
    std::size_t from = t.begin;
    for (std::size_t i = t.begin; i < t.end; ++i) {
        std::size_t end = 0;
        // The view is cut at the token's end but starts at the page's beginning, so i is valid in
        // both, and an entity cannot reach into the next token.
        if (page[i] == '&' && isEntityStart(page.substr(0, t.end), i, end)) {
            if (i > from) {
                each(page.substr(from, i - from), false);
            }
            each(page.substr(i, end - i), true);
            from = end;
            // The loop's own step adds the missing one. For "a&nbsp;b" the calls are "a", "&nbsp;"
            // and "b".
            i = end - 1;
        }
    }
    if (t.end > from) {
        each(page.substr(from, t.end - from), false);
    }
}

// Reads the page's style sheets and walks its elements: each text token gets the font it is
// shown in, and its text goes into the book. Returns false, sampling nothing, where the page
// names no font anywhere.
bool walkPage(const Text& page, std::vector<Token>& tokens, const SheetReader& reader,
              std::vector<std::string>& unread, FontBook& book) {
    Sheets sheets(reader, unread);
    // All sheets are read before the walk begins, as a sheet further down the page also styles the
    // text above it.
    for (const Token& t : tokens) {
        if (t.kind == TokenKind::Style) {
            sheets.add(View(page).substr(t.begin, t.end - t.begin), "", 0);
        } else if (t.kind == TokenKind::Tag && !t.endTag && t.name == "link") {
            const std::string rel = lowerUtf8(valueOf(page, t, "rel"));
            const std::string href = encodeUtf8(trim(valueOf(page, t, "href")));
            // The attribute may hold several words, so they are looked for inside it. Alternate
            // sheets are not in effect unless the reader picks them, so they are left out.
            if (rel.find("stylesheet") != std::string::npos &&
                rel.find("alternate") == std::string::npos && !href.empty()) {
                sheets.addLinked(href);
            }
        }
    }
    if (!namesAFont(page, tokens, sheets.rules())) {
        return false;
    }
    Walk walk(page, sheets.rules());
    const std::string noFont(kNoFontNamed);
    for (Token& t : tokens) {
        t.font = walk.take(t);
        if (t.kind != TokenKind::Text) {
            continue;
        }
        const View text = View(page).substr(t.begin, t.end - t.begin);
        if (std::all_of(text.begin(), text.end(), isSpace)) {
            continue;  // no text to show: no font to judge
        }
        const std::string& font = t.font.empty() ? noFont : t.font;
        eachRun(page, t, [&](View run, bool entity) {
            // Entities are not sampled: the letters of "&nbsp;" are markup and would distort the
            // judgement of the font.
            if (!entity) {
                book.sample(font, run);
            }
        });
    }
    return true;
}

}  // namespace

// Adds one page's text to a book the caller keeps, and leaves the decision to the caller. The
// tokens with their fonts and the list of unread sheets are dropped. Returns whether the page
// names a font.
bool gatherPageFonts(std::string_view page, FontBook& book, const SheetReader& reader) {
    const Text characters = pageCharacters(page);
    std::vector<Token> tokens = tokenize(characters);
    std::vector<std::string> unread;
    return walkPage(characters, tokens, reader, unread, book);
}

// Returns nothing where no name changed, so a caller can tell an untouched sheet. Otherwise the
// sheet comes back in UTF-8, whatever it was read as.
std::optional<std::string> renamedSheet(std::string_view sheet, const FontRenames& renames) {
    const Text css = pageCharacters(sheet);
    const Text renamed = renamedCss(css, renames, U'\'', false);
    if (renamed == css) {
        return std::nullopt;
    }
    return encodeUtf8(renamed);
}

bool namesPage(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    // A dot before the last slash belongs to a folder: "v1.2/page" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return false;
    }
    std::string extension;
    for (const char c : name.substr(dot + 1)) {
        extension += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    static const std::set<std::string> kPages = {"htm",  "html", "xhtml", "shtml", "php",
                                                 "php3", "php4", "php5",  "phtml", "tpl",
                                                 "inc",  "asp",  "jsp"};
    return kPages.count(extension) > 0;
}

ConvertedPage convertPage(std::string_view bytes, const DocumentOptions& options,
                          const SheetReader& reader, bool keepCharset) {
    ConvertedPage result;
    // Its character set declarations say UTF-8 from now on.
    std::string rewritten(bytes);
    {
        const auto* start = reinterpret_cast<const std::uint8_t*>(bytes.data());
        const std::span<const std::uint8_t> head(
            start, std::min<std::size_t>(bytes.size(), kCharsetDeclarationReach));
        result.headerCalls = headerCallsNamingCharset(head);
        std::vector<CharsetDeclaration> found = findCharsetDeclarations(head);
        // Declarations that already say UTF-8 are dropped from the list, so the count and the old
        // name in the result cover only what is replaced. With keepCharset the list becomes empty
        // and the bytes stay as they are.
        std::erase_if(
            found, [&](const CharsetDeclaration& d) { return keepCharset || isUtf8Name(d.name); });
        // Goes from the last to the first, as offsets are those of the original bytes: replacing
        // "windows-1252" with "UTF-8" shifts all that follows by 7.
        for (auto d = found.rbegin(); d != found.rend(); ++d) {
            rewritten.replace(d->offset, d->name.size(), "UTF-8");
        }
        result.charsets = found.size();
        if (!found.empty()) {
            result.charsetWas = found.front().name;
        }
    }
    const Text page = pageCharacters(rewritten);
    std::vector<Token> tokens = tokenize(page);
    FontBook book(options);
    // Where no font is named the result goes back without bytes or report, but with the character
    // set fields filled above.
    if (!walkPage(page, tokens, reader, result.sheetsUnread, book)) {
        return result;
    }
    result.byFont = true;
    const std::string noFont(kNoFontNamed);
    // Has to come after walkPage has sampled the whole page and before the outcomes are read or
    // any text is converted.
    book.decide();

    Renames renames;
    for (const FontOutcome& font : book.outcomes()) {
        // A font is renamed only if the book found a form for it. Text without a named font may be
        // converted too, but there is no name in the page to change.
        if (font.form && font.name != noFont) {
            renames[foldFontName(font.name)] = font.unicodeFont;
        }
    }
    const View all(page);
    Text out;
    out.reserve(page.size() + page.size() / 8);
    for (const Token& t : tokens) {
        const View text = all.substr(t.begin, t.end - t.begin);
        switch (t.kind) {
            case TokenKind::Copied:
                out += text;
                break;
            case TokenKind::Style:
                out += renamedCss(text, renames, U'\'', false);
                break;
            case TokenKind::Text: {
                const std::string& font = t.font.empty() ? noFont : t.font;
                eachRun(page, t, [&](View run, bool entity) {
                    if (entity) {
                        out += run;
                    } else {
                        book.convert(font, run, out);
                    }
                });
                break;
            }
            case TokenKind::Tag: {
                std::size_t at = t.begin;
                // Attributes were read from left to right, so at only moves forward, and all
                // between the rewritten values is copied as it stands.
                for (const Attribute& a : t.attributes) {
                    const bool face =
                        a.name == "face" && (t.name == "font" || t.name == "basefont");
                    if (!a.hasValue || (!face && a.name != "style")) {
                        continue;
                    }
                    const View value = all.substr(a.valueBegin, a.valueEnd - a.valueBegin);
                    const char32_t delimiter = a.valueBegin > 0 ? page[a.valueBegin - 1] : U' ';
                    // The mark for a new name has to differ from the one around the attribute, or
                    // it would end the value: in style="..." names get single marks, in
                    // style='...' double ones.
                    const char32_t quote = delimiter == '\'' ? U'"' : U'\'';
                    out += all.substr(at, a.valueBegin - at);
                    out +=
                        face ? renamed(value, renames, 0) : renamedCss(value, renames, quote, true);
                    at = a.valueEnd;
                }
                out += all.substr(at, t.end - at);
                break;
            }
        }
    }
    result.bytes = encodeUtf8(out);
    result.renames = renames;
    result.letters = book.lettersConverted();
    result.report = book.report();
    result.fonts = book.outcomes();
    // Text in no font it names is judged as a font's, but is no font to name with --font.
    for (const std::string& warning : book.warnings()) {
        if (!warning.starts_with(noFont)) {
            result.warnings.push_back(warning);
        }
    }
    return result;
}

namespace {

// A font's name in a span's style attribute: quoted for CSS, escaped for HTML.
Text legacySpanOpening(const std::string& font) {
    std::string out = "<span style=\"font-family: '";
    for (const char c : font) {
        switch (c) {
            case '\'':
            case '\\':
                out += '\\';
                out += c;
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            default:
                out += c;
        }
    }
    out += "'\">";
    return decodeUtf8(out);
}

}  // namespace

ConvertedPage pageOutOfUnicode(std::string_view bytes, const DocumentOptions& options) {
    ConvertedPage result;
    result.byFont = true;
    FontBook book(options);
    // The options have to be ones for which the book holds a legacy text, since the pointer is
    // used without a test.
    LegacyText& legacy = *book.legacy();
    bool utf8 = true;
    const auto* start = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (std::size_t at = 0; at < bytes.size() && utf8;) {
        const Sequence seq = readSequence(start + at, bytes.size() - at);
        utf8 = seq.kind == Sequence::Valid;
        at += seq.length;
    }
    // The conversion starts from Unicode letters, so bytes that are not valid UTF-8 are returned
    // unchanged, with the report of a book that converted nothing.
    if (!utf8) {
        result.bytes = std::string(bytes);
        result.report = book.report();
        return result;
    }
    const Text page = decodeUtf8(bytes);
    const View all(page);
    const Text opening = legacySpanOpening(options.legacyFont);
    const Text closing = U"</span>";
    Text out;
    out.reserve(page.size() + page.size() / 4);
    std::string noSpan;  // the element whose text may hold no span, while open
    for (const Token& t : tokenize(page)) {
        const View text = all.substr(t.begin, t.end - t.begin);
        if (t.kind == TokenKind::Tag) {
            // These elements hold text only, and a span in them would be shown as letters or
            // dropped. Their Georgian letters are still converted, without the markup.
            if (!t.endTag && !t.selfClosing &&
                (t.name == "title" || t.name == "textarea" || t.name == "option")) {
                noSpan = t.name;
            } else if ((t.endTag && t.name == noSpan) ||
                       (noSpan == "option" && (t.name == "select" || t.name == "optgroup" ||
                                               t.name == "option" || t.name == "datalist"))) {
                noSpan.clear();
            }
        }
        if (t.kind != TokenKind::Text) {
            out += text;
            continue;
        }
        eachRun(page, t, [&](View run, bool entity) {
            if (entity) {
                out += run;
                return;
            }
            const Text characters(run);
            const std::vector<std::optional<char32_t>> letters = legacy.convertText(characters);
            bool inLegacy = false;
            for (std::size_t i = 0; i < characters.size(); ++i) {
                // A span opens where converted letters begin and closes where they stop, so
                // neighbours share one: for x, two converted letters and y, the two stand in a
                // single span.
                if (noSpan.empty() && letters[i].has_value() != inLegacy) {
                    inLegacy = letters[i].has_value();
                    out += inLegacy ? opening : closing;
                }
                out += letters[i].value_or(characters[i]);
            }
            // Each run closes its own span, so none reaches across an entity or a tag, and the
            // page's elements stay properly nested.
            if (inLegacy) {
                out += closing;
            }
        });
    }
    result.bytes = encodeUtf8(out);
    result.letters = book.lettersConverted();
    result.report = book.report();
    return result;
}

}  // namespace telvaris
