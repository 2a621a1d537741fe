// The words for what a conversion met, shared by the command line and the page.
#include "formats/events.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace telvaris {
namespace {

// Every kind, in the order of its declaration; a kind added without a name or a wording shows
// here as an empty name.
std::vector<EventKind> allKinds() {
    std::vector<EventKind> kinds;
    for (int k = 0; k <= static_cast<int>(EventKind::LeftUnconverted); ++k) {
        kinds.push_back(static_cast<EventKind>(k));
    }
    return kinds;
}

// Scripts read the names: each one its own, lower case words joined by '-'.
TEST(Events, EachKindHasANameOfItsOwn) {
    std::set<std::string> seen;
    for (const EventKind kind : allKinds()) {
        const std::string name = eventName(kind);
        SCOPED_TRACE(name);
        EXPECT_FALSE(name.empty());
        EXPECT_TRUE(seen.insert(name).second) << "named twice";
        for (const char c : name) {
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') << c;
        }
        // A warning says so first; a note never does.
        const std::string words = wording({kind, 2, "detail"});
        EXPECT_EQ(words.rfind("warning: ", 0) == 0, isWarning(kind));
    }
}

TEST(Events, CountsAndPlacesInWords) {
    struct Case {
        const char* name;
        std::string words;
        std::string expected;
    };
    Problem noByte;
    noByte.codePoint = 0x260E;
    noByte.line = 3;
    noByte.column = 7;
    Problem invalid;
    invalid.kind = ProblemKind::InvalidUtf8;
    invalid.offset = 9;
    invalid.line = 1;
    invalid.column = 4;
    const std::vector<Case> cases = {
        {"one", counted(1, "letter"), "1 letter"},
        {"none", counted(0, "letter"), "0 letters"},
        {"many", counted(12, "character"), "12 characters"},
        {"one Mtavruli capital", wording({EventKind::Mtavruli, 1, ""}),
         "1 Mtavruli capital written as its Mkhedruli letter"},
        {"an old .xls", wording({EventKind::WrittenAsOoxml, 0, "xls"}),
         "an old .xls document, written as XLSX (name the output .xls to keep it one)"},
        {"an old .doc through LibreOffice",
         wording({EventKind::ThroughLibreOffice, 0, "a Word 6 or Word 95 document"}),
         "converted through LibreOffice: a Word 6 or Word 95 document is not converted here"},
        {"a character with no byte", describe(noByte, Form::Dinamic),
         "line 3, column 7: U+260E has no byte in Dinamic text"},
        {"invalid UTF-8", describe(invalid, Form::Normal),
         "byte offset 9 (line 1, column 4): invalid UTF-8"},
        {"invalid UTF-16", describe(invalid, Form::Normal, Encoding::Utf16LE),
         "line 1, column 4: invalid UTF-16 (a surrogate without its partner, or a byte short)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.words, c.expected);
    }
}

}  // namespace
}  // namespace telvaris
