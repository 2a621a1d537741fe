// Which character set declarations a file's start holds: those a browser or XML parser acts on,
// and no other text that merely looks like one.
#include "formats/charset_declaration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvaris {
namespace {

// Turns each page held in a string into a span of bytes, has it scanned, and compares the result
// as plain values. The first test flattens every declaration to "name@offset", so one vector
// comparison checks names, places, order and count together. The second test compares the line
// numbers of PHP header calls instead. The spans borrow the string's storage, so the string must
// outlive the scan.
std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each declaration found, as "name@offset".
std::vector<std::string> found(const std::string& page) {
    std::vector<std::string> names;
    for (const CharsetDeclaration& d : findCharsetDeclarations(bytes(page))) {
        // The offset must be that of the name's first byte, not of the tag or the quote: in the
        // first case "<head>" takes 6 bytes and "<meta charset=" 14, so the quote is at 20 and the
        // name at 21.
        EXPECT_EQ(page.substr(d.offset, d.name.size()), d.name);
        names.push_back(d.name + "@" + std::to_string(d.offset));
    }
    return names;
}

// An empty expected list means that the page must yield no declaration at all.
struct DeclarationCase {
    const char* name;
    std::string page;
    std::vector<std::string> expected;
};

TEST(CharsetDeclarations, OnlyThoseABrowserActsOn) {
    // With "<head>" before it and "<meta charset=" after it, the name lands at 6 + 2000 + 14 =
    // 2020.
    const std::string far(2000, ' ');  // past the first kilobyte, where a browser looks first
    const DeclarationCase cases[] = {
        {"meta_charset", "<head><meta charset=\"windows-1252\">", {"windows-1252@21"}},
        {"http_equiv",
         "<meta http-equiv='Content-Type' content='text/html; charset=utf-8'>",
         {"utf-8@60"}},
        {"unquoted_in_any_case", "<META CHARSET=UTF8>", {"UTF8@14"}},
        {"in_a_comment", "<!-- <meta charset=\"x1\"> --><meta charset=x2>", {"x2@42"}},
        {"in_a_script_string",
         "<script>s='<meta charset=x1>'</script><meta charset=x2>",
         {"x2@52"}},
        {"in_php", "<?php echo '<meta charset=x1>'; ?><meta charset=x2>", {"x2@48"}},
        {"description_is_no_declaration",
         "<meta name=\"description\" content=\"charset=windows-1252 pages\">",
         {}},
        {"after_the_first_kilobyte", "<head>" + far + "<meta charset=x1>", {"x1@2020"}},
        {"not_in_the_body", "<head></head><body><meta charset=x1>", {}},
        {"xml_declaration", "<?xml version=\"1.0\" encoding='ISO-8859-1'?><a/>", {"ISO-8859-1@30"}},
        {"xml_and_meta",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html><meta charset=\"utf-8\">",
         {"utf-8@30", "utf-8@60"}},
        {"style_sheet", "@charset \"windows-1252\";\np { }", {"windows-1252@10"}},
        {"style_sheet_rule_not_first", "p { }\n@charset \"x\";", {}},
        {"byte_order_mark_first", "\xEF\xBB\xBF@charset \"x\";", {"x@13"}},
        {"tag_cut_by_the_end", "<meta charset=\"windows-12", {}},
    };
    for (const DeclarationCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(found(c.page), c.expected);
    }
}

TEST(CharsetDeclarations, PhpHeaderCallsNamingACharset) {
    const std::string page =
        "<?php\n"
        "header('Location: /');\n"
        "header (\"Content-Type: text/html; charset=windows-1252\");\n"
        "$x->header('charset');  // a method of another name's object: still told\n"
        "my_header('charset=x');\n"
        "?>";
    EXPECT_EQ(headerCallsNamingCharset(bytes(page)), (std::vector<std::uint64_t>{3, 4}));
    // Calls that never end are read no further than a line could run: this takes no time.
    std::string endless;
    while (endless.size() < kCharsetDeclarationReach) {
        endless += "header(";
    }
    EXPECT_TRUE(headerCallsNamingCharset(bytes(endless)).empty());
}

}  // namespace
}  // namespace telvaris
