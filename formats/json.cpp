/*
 * Builds JSON text by hand: jsonString quotes one string, and detectionFields uses it for the
 * free-text members of a detection.
 */
#include "formats/json.h"

#include <cstdint>
#include <cstdio>

#include "core/utf8.h"

namespace telvaris {

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const std::uint8_t b = bytes[i];
        char escaped[8];
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b < 0x20 || b == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
            out += escaped;
        } else if (b < 0x80) {
            out += static_cast<char>(b);
        } else {
            const Sequence s = readSequence(bytes + i, text.size() - i);
            if (s.kind == Sequence::Valid) {
                out.append(text, i, s.length);
                i += s.length;
                continue;
            }
            // The backslash is itself escaped, so a parser reads the byte FF as the text \xFF.
            // Only this byte is passed over, and the next one is tried afresh.
            std::snprintf(escaped, sizeof escaped, "\\\\x%02X", b);
            out += escaped;
        }
        ++i;
    }
    return out + "\"";
}

std::string detectionFields(const Detection& found) {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "\"letters\": %llu, \"score\": %.1f",
                  static_cast<unsigned long long>(found.letters), found.score);
    // An empty encoding becomes a bare null, not an empty string.
    return std::string("\"form\": \"") + verdictName(found.verdict) +
           "\", \"encoding\": " + (found.encoding.empty() ? "null" : jsonString(found.encoding)) +
           ", " + numbers + ", \"evidence\": " + jsonString(found.evidence);
}

}  // namespace telvaris
