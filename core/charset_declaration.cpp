/*
 * Scans the start of a page for a meta tag, then within that tag for "charset", an equals sign and
 * a name, and returns the name with its offset so a caller can replace it in place. A failed match
 * only moves the scan on by one byte, so a later attribute or tag can still match.
 */
#include "charset_declaration.h"

#include <algorithm>
#include <cctype>

namespace telvaris {
namespace {

char lower(std::uint8_t c) {
    return static_cast<char>(std::tolower(c));
}

// Whether page[at..) starts with word, ignoring case.
bool startsWith(std::span<const std::uint8_t> page, std::size_t at, std::string_view word) {
    // The word must be given in lower case, since only the page's bytes are folded.
    if (at + word.size() > page.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(page[at + i]) != word[i]) {
            return false;
        }
    }
    return true;
}

bool isNameCharacter(std::uint8_t c) {
    return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == ':';
}

}  // namespace

std::optional<CharsetDeclaration> findCharsetDeclaration(std::span<const std::uint8_t> page) {
    page = page.first(std::min(page.size(), kCharsetDeclarationReach));
    for (std::size_t tag = 0; tag < page.size(); ++tag) {
        // A name character after "meta" means a longer tag name, such as <metadata>.
        if (page[tag] != '<' || !startsWith(page, tag + 1, "meta") || tag + 5 >= page.size() ||
            isNameCharacter(page[tag + 5])) {
            continue;
        }
        for (std::size_t at = tag + 5; at < page.size() && page[at] != '>'; ++at) {
            if (!startsWith(page, at, "charset")) {
                continue;
            }
            // In <meta charset="utf-8"> at offset 0, "charset" is at 6, the equals sign at 13,
            // value ends up at 15 and end at 20.
            std::size_t value = at + 7;
            while (value < page.size() && page[value] == ' ') {
                ++value;
            }
            if (value >= page.size() || page[value] != '=') {
                continue;
            }
            ++value;
            while (value < page.size() &&
                   (page[value] == ' ' || page[value] == '"' || page[value] == '\'')) {
                ++value;
            }
            std::size_t end = value;
            while (end < page.size() && isNameCharacter(page[end])) {
                ++end;
            }
            // A name running up to the end of the searched bytes may be cut short, so it is not
            // returned.
            if (end > value && end < page.size()) {
                return CharsetDeclaration{
                    value,
                    std::string(reinterpret_cast<const char*>(page.data() + value), end - value)};
            }
        }
    }
    return std::nullopt;
}

bool isUtf8Name(const std::string& name) {
    std::string folded;
    for (const char c : name) {
        if (c != '-') {
            folded += lower(static_cast<std::uint8_t>(c));
        }
    }
    return folded == "utf8";
}

}  // namespace telvaris
