// JSON for scripts: every string the converter prints must stay one valid JSON string, whatever
// bytes a file name or a font name holds.
#include "formats/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvaris {
namespace {

TEST(JsonString, EscapesWhatJsonMust) {
    struct Case {
        const char* name;
        std::string text;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"plain", "letter.txt", R"("letter.txt")"},
        {"quote and backslash", R"(a "b" \c)", R"("a \"b\" \\c")"},
        {"line end, tab, escape, DEL", "a\nb\tc\x1b[31md\x7f",
         R"("a\u000ab\u0009c\u001b[31md\u007f")"},
        {"a zero byte", std::string("a\0b", 3), R"("a\u0000b")"},
        // Valid UTF-8 stays as it is: Georgian, and a character of four bytes.
        {"Georgian", "წერილი.txt", "\"წერილი.txt\""},
        {"four bytes", "\xF0\x9F\x93\x84", "\"\xF0\x9F\x93\x84\""},
        // Bytes that are no UTF-8 become the text \xNN, each one.
        {"a Windows-1252 name", "\xC2\xC0\xCC\xC0.txt", R"("\\xC2\\xC0\\xCC\\xC0.txt")"},
        {"a sequence cut short", "ab\xE1\x83", R"("ab\\xE1\\x83")"},
        {"an overlong slash", "\xC0\xAF", R"("\\xC0\\xAF")"},
        {"a surrogate", "\xED\xA0\x80", R"("\\xED\\xA0\\x80")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonString(c.text), c.json);
    }
}

// Each byte alone: nothing below 0x20 and nothing above ASCII goes out raw (one byte above ASCII
// is never UTF-8), so no byte can end the string or break the line.
TEST(JsonString, NoByteGoesOutRaw) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const std::string json = jsonString(std::string(1, static_cast<char>(b)));
        ASSERT_GE(json.size(), 3u);
        EXPECT_EQ(json.front(), '"');
        EXPECT_EQ(json.back(), '"');
        const std::string inside = json.substr(1, json.size() - 2);
        for (const char c : inside) {
            const auto u = static_cast<unsigned char>(c);
            EXPECT_TRUE(u >= 0x20 && u < 0x7F) << "raw byte " << int{u};
        }
        if (b == '"' || b == '\\') {
            EXPECT_EQ(inside, std::string("\\") + static_cast<char>(b));
        }
    }
}

}  // namespace
}  // namespace telvaris
