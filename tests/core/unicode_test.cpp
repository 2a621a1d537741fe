// The directions into and out of Unicode, against Debian's iconv run here and against each
// other, on every buffer size that cuts sequences in new places.
#include "core/unicode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/convert.h"
#include "core/kernels.h"
#include "core/letters.h"
#include "core/passes.h"
#include "tests/support/alphabet.h"
#include "tests/support/files.h"
#include "tests/support/iconv.h"
#include "tests/support/kernel_sets.h"
#include "tests/support/streams.h"

namespace telvaris {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

struct Result {
    std::string output;
    UnicodeReport report;
};

// Runs the real pass from a file to a file, reading and writing through buffers of bufferSize.
Result run(Form from, Form to, const std::string& input, std::size_t bufferSize = kStreamBuffer,
           Encoding encoding = Encoding::Utf8, std::size_t placing = 1) {
    Result result;
    result.output = testing::throughFiles(input, bufferSize, [&](ByteInput& in, ByteOutput& out) {
        NoProgress none;
        result.report = ConvertPass(from, to, in, out, input.size(), none, OnProblem::Replace,
                                    encoding, placing);
    });
    return result;
}

// What glibc's iconv makes of bytes, from one character set to another.
std::string iconv(const std::string& from, const std::string& to, const std::string& bytes) {
    const std::optional<std::string> out = testing::iconvText(bytes, to.c_str(), from.c_str());
    EXPECT_TRUE(out) << from << " -> " << to;
    return out.value_or("");
}

const std::string kAlphabet(testing::kNormalAlphabet);

std::string utf8(char32_t c) {
    std::string s;
    testing::appendUtf8(s, c);
    return s;
}

// Bytes Windows-1252 leaves unassigned; iconv refuses them, both forms keep them as C1 controls.
bool unassigned(unsigned b) {
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

std::string allBytes() {
    std::string bytes;
    for (unsigned b = 0; b < 256; ++b) {
        bytes += static_cast<char>(b);
    }
    return bytes;
}

TEST(Unicode, EveryDinamicAndAcademyByteIsItsCharacterAndBack) {
    const std::string bytes = allBytes();
    const std::pair<Form, const char*> layouts[] = {{Form::Dinamic, "GEORGIAN-PS"},
                                                    {Form::Academy, "GEORGIAN-ACADEMY"}};
    for (const auto& [form, charset] : layouts) {
        SCOPED_TRACE(charset);
        const std::string expected = iconv(charset, "UTF-8", bytes);
        EXPECT_EQ(run(form, Form::Unicode, bytes).output, expected);
        const Result back = run(Form::Unicode, form, expected);
        EXPECT_EQ(back.output, bytes);
        EXPECT_EQ(back.report.problems(), 0u);
    }
}

// Random text of up to 30000 bytes, long enough that each percent of progress (a piece the
// pass converts) holds many groups of sixteen: of each 1000 bytes, about `others` are any byte,
// 250 one of marks, the rest one of letters.
std::string mixedText(std::mt19937& random, int others, std::string_view marks,
                      std::string_view letters) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, 30000)(random), '\0');
    for (char& c : text) {
        const int pick = std::uniform_int_distribution<int>(0, 999)(random);
        c = pick < others ? static_cast<char>(random() % 256)
            : pick < 250  ? marks[random() % marks.size()]
                          : letters[random() % letters.size()];
    }
    return text;
}

// Running text of letters and ASCII, with now and then a byte of neither, converted sixteen
// bytes at a time by every kernel set: the same as each byte converted alone.
TEST(Unicode, LettersAndAsciiWithEveryKernelSet) {
    std::mt19937 random(1214);
    std::string dinamicLetters;  // 0xC0..0xE5, and Academy's letters likewise
    for (unsigned b = 0xC0; b <= 0xE5; ++b) {
        dinamicLetters += static_cast<char>(b);
    }
    for (const Form form : {Form::Dinamic, Form::Academy}) {
        std::vector<std::string> alone(256);  // each byte's UTF-8, converted by itself
        for (unsigned b = 0; b < 256; ++b) {
            alone[b] = run(form, Form::Unicode, std::string(1, static_cast<char>(b))).output;
        }
        for (int round = 0; round < 24; ++round) {
            const std::string text = mixedText(random, round % 4 == 0 ? 0 : 1 + round % 50,
                                               "\n ,.?<>0123aZ", dinamicLetters);
            std::string expected;
            for (const char c : text) {
                expected += alone[static_cast<unsigned char>(c)];
            }
            telvaris::testing::withEachKernelSet([&] {
                SCOPED_TRACE(std::string(formName(form)) + ", round " + std::to_string(round));
                EXPECT_EQ(run(form, Form::Unicode, text).output, expected);
            });
        }
    }
}

// Normal text, where markup and code keep their Latin letters: every kernel set converts it as
// the byte-at-a-time code does (the baseline set, which has no vector kernel for it).
TEST(Unicode, NormalPagesWithEveryKernelSet) {
    std::mt19937 random(1215);
    const std::string best = kernels::currentKernels();
    for (int round = 0; round < 16; ++round) {
        const std::string text =
            mixedText(random, round % 4 == 0 ? 0 : 1 + round % 30, "<>?\n ,.0123", kAlphabet);
        ASSERT_TRUE(kernels::useKernels("baseline"));
        const std::string expected = run(Form::Normal, Form::Unicode, text).output;
        telvaris::testing::withEachKernelSet([&] {
            SCOPED_TRACE("round " + std::to_string(round));
            EXPECT_EQ(run(Form::Normal, Form::Unicode, text).output, expected);
        });
    }
    EXPECT_TRUE(kernels::useKernels(best));
}

// Running UTF-8 text of ASCII and the 33 letters, with now and then a letter of E1 83 80..BF
// that a form has no byte for, a Mtavruli capital, another character, a stray or cut sequence,
// and markup for Normal text: every kernel set writes what the byte-at-a-time code does (the
// baseline set, which has no vector kernel for it), and places the same problems.
TEST(Unicode, LettersOutOfUnicodeWithEveryKernelSet) {
    std::vector<std::string> pieces = {"a", " ", "\n", ".", "Z", "<", ">", "?", "Latin words "};
    std::vector<std::string> rare = {"\xE1\xB2\x90", "\xE2\x80\x94",    "\xC3\xA9",
                                     "\xFF",         "\xE1\x83",        "\xE1\x83\x41",
                                     "\xE1\x84\x90", "\xF0\x9F\x98\x80"};
    for (char32_t c = 0x10C0; c <= 0x10FF; ++c) {
        (c >= 0x10D0 && c <= 0x10F0 ? pieces : rare).push_back(utf8(c));
    }
    const auto text = [&](std::mt19937& random, int rarePerMille) {
        std::string out;
        const auto length = std::uniform_int_distribution<std::size_t>(0, 12000)(random);
        while (out.size() < length) {
            const bool odd = std::uniform_int_distribution<int>(0, 999)(random) < rarePerMille;
            out += odd ? rare[random() % rare.size()] : pieces[random() % pieces.size()];
        }
        return out;
    };
    const auto summary = [](const Result& result) {
        std::string s = std::to_string(result.report.unmappable) + " " +
                        std::to_string(result.report.invalid) + " " +
                        std::to_string(result.report.mtavruli) + " " +
                        std::to_string(result.report.ambiguous);
        for (const Problem& p : result.report.placed) {
            s += " @" + std::to_string(p.offset) + ":" + std::to_string(p.line) + ":" +
                 std::to_string(p.column) + ":" + std::to_string(p.written);
        }
        return s;
    };
    std::mt19937 random(1216);
    const std::string best = kernels::currentKernels();
    for (int round = 0; round < 24; ++round) {
        const std::string input = text(random, round % 3 == 0 ? 0 : round % 20);
        for (const Form to : {Form::Dinamic, Form::Academy, Form::Normal}) {
            const auto convert = [&] {
                return run(Form::Unicode, to, input, kStreamBuffer, Encoding::Utf8, 1000);
            };
            ASSERT_TRUE(kernels::useKernels("baseline"));
            const Result expected = convert();
            telvaris::testing::withEachKernelSet([&] {
                SCOPED_TRACE(std::string(formName(to)) + ", round " + std::to_string(round));
                const Result got = convert();
                EXPECT_EQ(got.output, expected.output);
                EXPECT_EQ(summary(got), summary(expected));
            });
        }
    }
    EXPECT_TRUE(kernels::useKernels(best));
}

// Academy text to and from the other 8-bit forms goes through Unicode: the same letters, and
// what a form has no byte for is a problem there as anywhere.
TEST(Unicode, AcademyToAndFromTheOtherForms) {
    std::string academy, dinamic;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        academy += static_cast<char>(0xC0 + i);
        dinamic += static_cast<char>(decodeLookup(static_cast<std::uint8_t>(kAlphabet[i])));
    }
    EXPECT_EQ(run(Form::Academy, Form::Dinamic, academy + " 1!").output, dinamic + " 1!");
    EXPECT_EQ(run(Form::Dinamic, Form::Academy, dinamic + " 1!").output, academy + " 1!");
    EXPECT_EQ(run(Form::Academy, Form::Normal, "<b>" + academy).output, "<b>" + kAlphabet);
    EXPECT_EQ(run(Form::Normal, Form::Academy, "<b>" + kAlphabet).output, "<b>" + academy);
    const Result archaic = run(Form::Academy, Form::Normal, "ab\xE6", 1);  // U+10F6
    EXPECT_EQ(archaic.output, "ab?");
    ASSERT_TRUE(archaic.report.first() != nullptr);
    EXPECT_EQ(archaic.report.first()->codePoint, U'\x10F6');
    EXPECT_EQ(archaic.report.first()->column, 3u);
}

// Normal text in UTF-8: the letters of the text are Georgian, every other byte stays as it is,
// whatever it is; back, Georgian letters become Latin letters and every other character stays.
TEST(Unicode, NormalInUtf8) {
    struct Case {
        const char* name;
        Form from;
        Form to;
        std::string input;
        std::string expected;
    };
    const std::string alphabetUtf8 = [] {
        std::string s;
        for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
            s += utf8(0x10D0 + static_cast<char32_t>(i));
        }
        return s;
    }();
    const Case cases[] = {
        {"the alphabet", Form::NormalUtf8, Form::Unicode, kAlphabet, alphabetUtf8},
        {"and back", Form::Unicode, Form::NormalUtf8, alphabetUtf8, kAlphabet},
        {"quotation marks and accents kept", Form::NormalUtf8, Form::Unicode, "„ab“ — é… Ж",
         "„აბ“ — é… Ж"},
        {"markup kept", Form::NormalUtf8, Form::Unicode, "<p class=\"a\">ab</p>",
         "<p class=\"a\">აბ</p>"},
        // Bytes that are no UTF-8 are no characters to convert: kept, nothing lost.
        {"invalid bytes kept", Form::NormalUtf8, Form::Unicode,
         "a\xE4\xFF"
         "b\xC3",
         "ა\xE4\xFFბ\xC3"},
        {"Mtavruli and archaic letters", Form::Unicode, Form::NormalUtf8, "Ა ჱ ა", "a ჱ a"},
        {"a quotation mark to a byte", Form::NormalUtf8, Form::Dinamic, "„ab“", "\x84\xC0\xC1\x93"},
        {"a byte to a quotation mark", Form::Dinamic, Form::NormalUtf8, "\x84\xC0\xC1\x93", "„ab“"},
        {"to Normal bytes", Form::NormalUtf8, Form::Normal, "„ab“ é",
         "\x84"
         "ab\x93 \xE9"},
        {"from Normal bytes", Form::Normal, Form::NormalUtf8,
         "\x84"
         "ab\x93 \xE9",
         "„ab“ é"},
        {"Academy", Form::Academy, Form::NormalUtf8, "\xC0\xC1 \x85", "ab …"},
    };
    for (const Case& c : cases) {
        for (const std::size_t buffer : {std::size_t{1}, std::size_t{3}, kStreamBuffer}) {
            SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(buffer));
            const Result result = run(c.from, c.to, c.input, buffer);
            EXPECT_EQ(result.output, c.expected);
            EXPECT_EQ(result.report.problems(), 0u);
        }
    }
}

// Every byte of Normal text in markup is its Windows-1252 character; in text the 33 letters
// are Georgian letters and every other byte its Windows-1252 character.
TEST(Unicode, EveryNormalByteInMarkupAndInTextAndBack) {
    std::string plain;  // every byte but the scanner's triggers
    for (unsigned b = 0; b < 256; ++b) {
        if (b != '<' && b != '>' && b != '?') {
            plain += static_cast<char>(b);
        }
    }
    std::string markup, text;
    for (const char c : plain) {
        const auto b = static_cast<unsigned char>(c);
        const std::string character =
            unassigned(b) ? utf8(b) : iconv("WINDOWS-1252", "UTF-8", std::string(1, c));
        markup += character;
        const auto letter = kAlphabet.find(c);
        text += letter == std::string::npos ? character : utf8(testing::kFirstLetter + letter);
    }
    const std::string input = "<" + plain + ">" + plain;
    const std::string expected = "<" + markup + ">" + text;
    EXPECT_EQ(run(Form::Normal, Form::Unicode, input).output, expected);
    const Result back = run(Form::Unicode, Form::Normal, expected);
    EXPECT_EQ(back.output, input);
    EXPECT_EQ(back.report.problems(), 0u);
}

// Random texts, read through buffers that cut UTF-8 sequences everywhere: Normal and Dinamic
// text come back from Unicode unchanged, and going through Unicode between the two 8-bit forms
// is the same as converting directly wherever both forms have the character.
TEST(Unicode, RandomTextsRoundTripThroughEveryForm) {
    std::mt19937 random(20261214);
    for (int round = 0; round < 60; ++round) {
        std::string text(std::uniform_int_distribution<std::size_t>(0, 3000)(random), '\0');
        for (char& c : text) {
            const auto pick = std::uniform_int_distribution<int>(0, 9)(random);
            c = pick < 2   ? "<>?\n "[random() % 5]
                : pick < 6 ? kAlphabet[random() % kAlphabet.size()]
                           : static_cast<char>(random() % 256);
        }
        const std::size_t buffer = round % 4 == 0 ? kStreamBuffer : 1 + round % 7;
        SCOPED_TRACE("round " + std::to_string(round) + ", buffer " + std::to_string(buffer));
        for (Form form : {Form::Normal, Form::Dinamic, Form::Academy}) {
            const Result unicode = run(form, Form::Unicode, text, buffer);
            const Result back = run(Form::Unicode, form, unicode.output, buffer);
            EXPECT_EQ(back.output, text) << formName(form);
            EXPECT_EQ(back.report.problems(), 0u);
        }
        // Without the bytes one of the forms has no character for, the two roads agree; and
        // without '?', which opens a run in a tag by DECODE's rule but only after a '<' on the
        // road through Unicode.
        std::string common = text;
        std::erase_if(common, [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return (b >= 0xC0 && b <= 0xE5) || b == 0x80 || b == 0x8E || b == 0x9E || b == '?';
        });
        const std::string viaUnicode =
            run(Form::Unicode, Form::Dinamic,
                run(Form::Normal, Form::Unicode, common, buffer).output, buffer)
                .output;
        EXPECT_EQ(viaUnicode, run(Form::Normal, Form::Dinamic, common).output);
    }
}

// The alphabet, with markup, digits and punctuation every form has, from every form however it
// is stored to every form: each converter is composed from the two forms' rows, and none of
// them may lose or move a letter, whatever the buffer cuts.
TEST(Unicode, TheAlphabetBetweenEveryPairOfForms) {
    std::string unicode, dinamic, academy, utf16le, utf16be, misread;
    for (std::size_t i = 0, geoTimes = 0xC0; i < kAlphabet.size(); ++i, ++geoTimes) {
        const auto letter = static_cast<char16_t>(testing::kFirstLetter + i);
        unicode += utf8(letter);
        academy += static_cast<char>(0xC0 + i);
        // The Geo_Times layout leaves 0xC7, 0xCE, 0xD5 and 0xE2 out of the alphabet.
        geoTimes += geoTimes == 0xC7 || geoTimes == 0xCE || geoTimes == 0xD5 || geoTimes == 0xE2;
        dinamic += static_cast<char>(geoTimes);
        misread += utf8(static_cast<char32_t>(geoTimes));  // Windows-1252 is Latin-1 from 0xA0
        utf16le += {static_cast<char>(letter & 0xFF), static_cast<char>(letter >> 8)};
        utf16be += {static_cast<char>(letter >> 8), static_cast<char>(letter & 0xFF)};
    }
    const auto wrapped = [](const std::string& letters) { return "<p>" + letters + " 1,\n"; };
    const auto wrapped16 = [](const std::string& letters, bool bigEndian) {
        std::string text;
        for (const char c : std::string("<p>")) {
            text += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        }
        text += letters;
        for (const char c : std::string(" 1,\n")) {
            text += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        }
        return text;
    };
    const std::map<Form, std::string> written = {
        {Form::Normal, wrapped(kAlphabet)},     {Form::Dinamic, wrapped(dinamic)},
        {Form::Unicode, wrapped(unicode)},      {Form::Academy, wrapped(academy)},
        {Form::NormalUtf8, wrapped(kAlphabet)},
    };
    struct Stored {
        Form form;
        Encoding encoding;
        std::string text;
    };
    std::vector<Stored> inputs = {
        {Form::Unicode, Encoding::Utf16LE, wrapped16(utf16le, false)},
        {Form::Unicode, Encoding::Utf16BE, wrapped16(utf16be, true)},
        {Form::Dinamic, Encoding::Windows1252InUtf8, wrapped(misread)},
    };
    for (const FormRow& row : kFormTable) {
        ASSERT_TRUE(written.contains(row.form)) << row.name;
        inputs.push_back({row.form, Encoding::Utf8, written.at(row.form)});
    }
    for (const Stored& input : inputs) {
        for (const FormRow& to : kFormTable) {
            for (const std::size_t buffer : {std::size_t{1}, kStreamBuffer}) {
                SCOPED_TRACE(std::string(formName(input.form)) + " in " +
                             encodingName(input.encoding) + " to " + to.name + ", buffer " +
                             std::to_string(buffer));
                const Result r = run(input.form, to.form, input.text, buffer, input.encoding);
                EXPECT_EQ(r.output, written.at(to.form));
                EXPECT_EQ(r.report.problems(), 0u);
            }
        }
    }
}

// Input stored otherwise, read whatever the buffer cuts: UTF-16 in either order (a surrogate
// pair, a lone surrogate, a byte short at the end), and Dinamic text that a move to UTF-8 made
// Windows-1252 characters (other characters kept, invalid UTF-8 reported).
TEST(Unicode, InputStoredOtherwise) {
    struct Case {
        const char* name;
        Form from;
        Encoding encoding;
        std::string input;
        Form to;
        std::string output;
        std::uint64_t invalid;
    };
    const Case cases[] = {
        {"utf16le", Form::Unicode, Encoding::Utf16LE,
         std::string("\xFF\xFE\xD0\x10\x20\x00\x3D\xD8\x00\xDE", 10), Form::Unicode,
         "ა \xF0\x9F\x98\x80", 0},
        {"utf16be_to_dinamic", Form::Unicode, Encoding::Utf16BE,
         std::string("\x10\xD0\x00!\xDC\x00\x10\xD1\x00", 9), Form::Dinamic, "\xC0!?\xC1?", 2},
        {"misread_dinamic", Form::Dinamic, Encoding::Windows1252InUtf8,
         "\xC3\x82\xC3\x80 \xE2\x80\x9E\xD0\x96\xC3", Form::Unicode, "გა \xE2\x80\x9E\xD0\x96?", 1},
        {"misread_dinamic_to_normal", Form::Dinamic, Encoding::Windows1252InUtf8,
         "\xC3\x82\xC3\x80\xC3\x8C\xC3\x80", Form::Normal, "gama", 0},
    };
    for (const Case& c : cases) {
        for (std::size_t buffer : {std::size_t{1}, std::size_t{2}, std::size_t{3}, kStreamBuffer}) {
            SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(buffer));
            const Result r = run(c.from, c.to, c.input, buffer, c.encoding);
            EXPECT_EQ(r.output, c.output);
            EXPECT_EQ(r.report.invalid, c.invalid);
        }
    }
}

struct ProblemCase {
    const char* name;
    Form to;
    std::string input;
    std::string output;  // with '?' for each problem
    std::uint64_t unmappable;
    std::uint64_t invalid;
    Problem first;  // compared when there is a problem
    std::uint64_t mtavruli = 0;
    std::uint64_t ambiguous = 0;
    bool byteOrderMark = false;
};

void PrintTo(const ProblemCase& c, std::ostream* os) {
    *os << c.name;
}

class Problems : public ::testing::TestWithParam<ProblemCase> {};

// Each case gives the same result whatever the buffer size, so a sequence cut between two reads
// is read as a whole.
TEST_P(Problems, CountedPlacedAndReplaced) {
    const ProblemCase& c = GetParam();
    for (std::size_t buffer : {std::size_t{1}, std::size_t{2}, std::size_t{3}, kStreamBuffer}) {
        SCOPED_TRACE("buffer " + std::to_string(buffer));
        const Result r = run(Form::Unicode, c.to, c.input, buffer);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.report.unmappable, c.unmappable);
        EXPECT_EQ(r.report.invalid, c.invalid);
        EXPECT_EQ(r.report.mtavruli, c.mtavruli);
        EXPECT_EQ(r.report.ambiguous, c.ambiguous);
        EXPECT_EQ(r.report.byteOrderMark, c.byteOrderMark);
        ASSERT_EQ(r.report.first() != nullptr, c.unmappable + c.invalid > 0);
        if (r.report.first()) {
            EXPECT_EQ(r.report.first()->kind, c.first.kind);
            // No input has a '?' of its own: the first '?' out is where the first problem is.
            EXPECT_EQ(r.report.first()->written, c.output.find('?'));
            EXPECT_EQ(r.report.first()->codePoint, c.first.codePoint);
            EXPECT_EQ(r.report.first()->offset, c.first.offset);
            EXPECT_EQ(r.report.first()->line, c.first.line);
            EXPECT_EQ(r.report.first()->column, c.first.column);
        }
    }
}

// Asked for, several problems are placed, each where it stands, through UTF-8 and UTF-16 and
// whatever the buffer; those past the number asked for are counted only.
TEST(Unicode, PlacesAsManyProblemsAsAskedFor) {
    const std::string utf8 = "Ж a\nbЖ\n\nxxЖЖ\n\xF0\x9F\x98\x80";
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> where = {
        {1, 1}, {2, 2}, {4, 3}, {4, 4}, {5, 1}};
    std::string utf16 = "\xFF\xFE";  // the same text in UTF-16LE
    for (const char16_t unit : u"Ж a\nbЖ\n\nxxЖЖ\n\U0001F600") {
        if (unit != 0) {
            utf16 += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
        }
    }
    for (const std::size_t placing : {std::size_t{1}, std::size_t{3}, std::size_t{10}}) {
        for (const auto& [input, encoding] :
             {std::pair{utf8, Encoding::Utf8}, std::pair{utf16, Encoding::Utf16LE}}) {
            for (const std::size_t buffer : {std::size_t{1}, std::size_t{5}, kStreamBuffer}) {
                SCOPED_TRACE("placing " + std::to_string(placing) + ", buffer " +
                             std::to_string(buffer));
                const Result r =
                    run(Form::Unicode, Form::Dinamic, input, buffer, encoding, placing);
                EXPECT_EQ(r.report.unmappable, 5u);
                ASSERT_EQ(r.report.placed.size(), std::min(placing, where.size()));
                for (std::size_t i = 0; i < r.report.placed.size(); ++i) {
                    EXPECT_EQ(r.report.placed[i].line, where[i].first) << i;
                    EXPECT_EQ(r.report.placed[i].column, where[i].second) << i;
                }
                EXPECT_EQ(r.report.first()->column, r.report.placed[0].column);
            }
        }
    }
}

// Lines end in LF, CR LF or, in old Mac files, a CR alone; a CR LF cut between two reads is one
// line end still.
TEST(Unicode, PlacesProblemsByEveryKindOfLineEnd) {
    const std::string input = "Ж\rab Ж\r\nx Ж\n\rЖ";
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> where = {
        {1, 1}, {2, 4}, {3, 3}, {5, 1}};
    for (const std::size_t buffer :
         {std::size_t{1}, std::size_t{2}, std::size_t{5}, kStreamBuffer}) {
        SCOPED_TRACE("buffer " + std::to_string(buffer));
        const Result r = run(Form::Unicode, Form::Dinamic, input, buffer, Encoding::Utf8, 10);
        ASSERT_EQ(r.report.placed.size(), where.size());
        for (std::size_t i = 0; i < where.size(); ++i) {
            EXPECT_EQ(r.report.placed[i].line, where[i].first) << i;
            EXPECT_EQ(r.report.placed[i].column, where[i].second) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Unicode, Problems,
    ::testing::Values(
        ProblemCase{"clean_georgian",
                    Form::Dinamic,
                    "გამარჯობა!",
                    "\xC2\xC0\xCC\xC0\xD2\xE3\xCF\xC1\xC0!",
                    0,
                    0,
                    {}},
        // Archaic letters have bytes in Dinamic text but no Latin letter.
        ProblemCase{"archaic_letter_to_normal",
                    Form::Normal,
                    "12\n3\xE1\x83\xB1 4",
                    "12\n3? 4",
                    1,
                    0,
                    {ProblemKind::NoByte, 0x10F1, 4, 2, 2}},
        ProblemCase{"archaic_letter_to_dinamic", Form::Dinamic, "\xE1\x83\xB1", "\xC7", 0, 0, {}},
        ProblemCase{"cyrillic_and_emoji",
                    Form::Dinamic,
                    "x\nyy\nЖ \xF0\x9F\x98\x80 Ж",
                    "x\nyy\n? ? ?",
                    3,
                    0,
                    {ProblemKind::NoByte, 0x0416, 5, 3, 1}},
        ProblemCase{"mtavruli_as_mkhedruli",
                    Form::Normal,
                    "ᲒᲐᲛᲐᲠᲯᲝᲑᲐ",
                    "gamarjoba",
                    0,
                    0,
                    {},
                    9},
        // The first problem counts characters, not bytes, for its column. A surrogate's
        // bytes are three invalid parts, as in browsers.
        ProblemCase{"surrogate",
                    Form::Dinamic,
                    "აბგ\xED\xA0\x80",
                    "\xC0\xC1\xC2???",
                    0,
                    3,
                    {ProblemKind::InvalidUtf8, 0, 9, 1, 4}},
        ProblemCase{"overlong_slash",
                    Form::Normal,
                    "<\xC0\xAF>",
                    "<?"
                    "?>",
                    0,
                    2,
                    {ProblemKind::InvalidUtf8, 0, 1, 1, 2}},
        ProblemCase{"overlong_three_bytes",
                    Form::Dinamic,
                    "\xE0\x80\xAF",
                    "???",
                    0,
                    3,
                    {ProblemKind::InvalidUtf8, 0, 0, 1, 1}},
        ProblemCase{"past_the_last_code_point",
                    Form::Dinamic,
                    "\xF4\x90\x80\x80",
                    "????",
                    0,
                    4,
                    {ProblemKind::InvalidUtf8, 0, 0, 1, 1}},
        ProblemCase{"cut_at_the_end",
                    Form::Dinamic,
                    "ab\xE1\x83",
                    "ab?",
                    0,
                    1,
                    {ProblemKind::InvalidUtf8, 0, 2, 1, 3}},
        ProblemCase{"cut_in_the_middle",
                    Form::Dinamic,
                    "\xE1\x83z\xE1",
                    "?z?",
                    0,
                    2,
                    {ProblemKind::InvalidUtf8, 0, 0, 1, 1}},
        ProblemCase{"lone_continuation",
                    Form::Dinamic,
                    "\x80\xBF",
                    "??",
                    0,
                    2,
                    {ProblemKind::InvalidUtf8, 0, 0, 1, 1}},
        ProblemCase{"byte_order_mark_skipped",
                    Form::Dinamic,
                    "\xEF\xBB\xBFЖ",
                    "?",
                    1,
                    0,
                    {ProblemKind::NoByte, 0x0416, 3, 1, 1},
                    0,
                    0,
                    true},
        ProblemCase{"byte_order_mark_later_is_a_character",
                    Form::Dinamic,
                    "a\xEF\xBB\xBF",
                    "a?",
                    1,
                    0,
                    {ProblemKind::NoByte, 0xFEFF, 1, 1, 2}},
        // Unicode to itself is checked: every valid character as it was, Mtavruli and
        // characters past the Basic Multilingual Plane included.
        ProblemCase{"unicode_to_itself_kept",
                    Form::Unicode,
                    "ᲒᲐ ა Ж \xF0\x9F\x98\x80",
                    "ᲒᲐ ა Ж \xF0\x9F\x98\x80",
                    0,
                    0,
                    {}},
        ProblemCase{"unicode_to_itself_checked",
                    Form::Unicode,
                    "\xEF\xBB\xBFა\nb\xC0\xAF\xE1\x83",
                    "ა\nb???",
                    0,
                    3,
                    {ProblemKind::InvalidUtf8, 0, 8, 2, 2},
                    0,
                    0,
                    true},
        // Latin letters in text read as Georgian when converted back; in markup they do not,
        // and a Georgian letter in markup becomes a Latin letter that stays Latin.
        ProblemCase{"ambiguous_letters",
                    Form::Normal,
                    "ok <b title='ა'>ბ</b>",
                    "ok <b title='a'>b</b>",
                    0,
                    0,
                    {},
                    0,
                    3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telvaris
