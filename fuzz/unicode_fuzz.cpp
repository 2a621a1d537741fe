// The directions into and out of Unicode against references written from the rules: Debian's
// iconv for the characters of each byte, the byte-at-a-time decode scanner for markup, and a
// UTF-8 reader built from the table of well-formed byte sequences in the Unicode standard.
// The converters get the input in pieces of a size the fuzzer chooses, so that sequences are
// cut anywhere, with the kernels of an instruction set it chooses. Input: a control byte
// (direction, form, kernel set), a piece size, then the text.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/kernels.h"
#include "core/unicode.h"
#include "tests/support/alphabet.h"
#include "tests/support/iconv.h"
#include "tests/support/reference.h"

namespace {

using namespace telvaris;

const std::string kAlphabet(testing::kNormalAlphabet);  // U+10D0.. in order

// The code point iconv gives one byte in a character set; the five bytes Windows-1252 leaves
// unassigned are the C1 controls of the same value.
std::array<char32_t, 256> characters(const char* charset) {
    std::array<char32_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        table[b] = testing::iconvCharacter(charset, static_cast<std::uint8_t>(b)).value_or(b);
    }
    return table;
}

const std::array<char32_t, 256> kWindows1252 = characters("WINDOWS-1252");
const std::array<char32_t, 256> kGeorgianPs = characters("GEORGIAN-PS");

std::string intoUnicode(Form from, const std::string& input) {
    std::vector<bool> copied;
    if (from == Form::Normal) {
        copied = testing::pageCode(input);
    }
    std::string out;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto b = static_cast<unsigned char>(input[i]);
        const auto letter = kAlphabet.find(static_cast<char>(b));
        if (from == Form::Dinamic) {
            testing::appendUtf8(out, kGeorgianPs[b]);
        } else if (!copied[i] && letter != std::string::npos) {
            testing::appendUtf8(out, testing::kFirstLetter + static_cast<char32_t>(letter));
        } else {
            testing::appendUtf8(out, kWindows1252[b]);
        }
    }
    return out;
}

// Unicode's table of well-formed UTF-8: the lead bytes, and the range of each byte after them.
struct Row {
    std::uint8_t leadLow, leadHigh;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> next;
};
const std::vector<Row> kWellFormed = {
    {0xC2, 0xDF, {{0x80, 0xBF}}},
    {0xE0, 0xE0, {{0xA0, 0xBF}, {0x80, 0xBF}}},
    {0xE1, 0xEC, {{0x80, 0xBF}, {0x80, 0xBF}}},
    {0xED, 0xED, {{0x80, 0x9F}, {0x80, 0xBF}}},
    {0xEE, 0xEF, {{0x80, 0xBF}, {0x80, 0xBF}}},
    {0xF0, 0xF0, {{0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {0xF1, 0xF3, {{0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {0xF4, 0xF4, {{0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}},
};

struct Expected {
    std::string output;
    UnicodeReport report;
};

Expected outOfUnicode(Form to, const std::string& input) {
    const std::vector<bool> copied = testing::pageCode(input);
    const std::array<char32_t, 256>& table = to == Form::Dinamic ? kGeorgianPs : kWindows1252;
    Expected e;
    std::uint64_t line = 1, column = 0;  // of the character being read
    const auto problem = [&](ProblemKind kind, char32_t c, std::size_t at) {
        ++(kind == ProblemKind::InvalidUtf8 ? e.report.invalid : e.report.unmappable);
        e.output += '?';
        if (e.report.placed.empty()) {
            e.report.placed.push_back(Problem{kind, c, at, line,
                                              column - (line == 1 && e.report.byteOrderMark),
                                              e.output.size() - 1});
        }
    };
    for (std::size_t i = 0; i < input.size();) {
        const auto lead = static_cast<unsigned char>(input[i]);
        ++column;
        std::size_t length = 1;
        char32_t c = lead;
        bool valid = lead < 0x80;
        for (const Row& row : kWellFormed) {
            if (lead < row.leadLow || lead > row.leadHigh) {
                continue;
            }
            std::size_t matched = 0;
            while (matched < row.next.size() && i + 1 + matched < input.size() &&
                   static_cast<unsigned char>(input[i + 1 + matched]) >= row.next[matched].first &&
                   static_cast<unsigned char>(input[i + 1 + matched]) <= row.next[matched].second) {
                ++matched;
            }
            length = 1 + matched;
            valid = matched == row.next.size();
            c = lead & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) {
                c = c << 6 | (static_cast<unsigned char>(input[i + k]) & 0x3F);
            }
        }
        if (!valid) {
            problem(ProblemKind::InvalidUtf8, 0, i);
        } else if (c == 0xFEFF && i == 0) {
            e.report.byteOrderMark = true;
        } else {
            const bool mtavruli = (c >= 0x1C90 && c <= 0x1CBA) || (c >= 0x1CBD && c <= 0x1CBF);
            const char32_t letter = mtavruli ? c - 0x1C90 + 0x10D0 : c;
            int byte = -1;
            for (unsigned b = 0; b < 256; ++b) {
                if (table[b] == letter) {
                    byte = static_cast<int>(b);
                }
            }
            if (to == Form::Normal && letter >= 0x10D0 && letter < 0x10D0 + kAlphabet.size()) {
                byte = static_cast<unsigned char>(kAlphabet[letter - 0x10D0]);
            } else if (to == Form::Normal && letter >= 0x10D0 && letter <= 0x10FF) {
                byte = -1;  // the archaic letters have no Latin letter
            }
            if (byte < 0) {
                problem(ProblemKind::NoByte, c, i);
            } else {
                e.output += static_cast<char>(byte);
                e.report.mtavruli += mtavruli;
                e.report.ambiguous +=
                    to == Form::Normal && copied[i] && letter >= 0x10D0 && letter <= 0x10FF;
            }
        }
        if (to == Form::Normal && !copied[i] && lead < 0x80 &&
            kAlphabet.find(static_cast<char>(lead)) != std::string::npos) {
            ++e.report.ambiguous;  // a Latin letter in text reads as Georgian when converted back
        }
        // A line ends at an LF, a CR LF, or a CR alone (old Mac files).
        if (lead == '\r' || lead == '\n') {
            line += lead == '\r' || i == 0 || input[i - 1] != '\r';
            column = 0;
        }
        i += length;
    }
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    constexpr Form kForms[] = {Form::Normal, Form::Dinamic};
    const Form form = kForms[data[0] & 1];
    const bool toUnicode = (data[0] & 2) != 0;
    static const std::vector<std::string> sets = kernels::availableKernels();
    if (!kernels::useKernels(sets[(data[0] >> 2) % sets.size()])) {
        std::abort();
    }
    const std::size_t piece = data[1] == 0 ? size : data[1];
    const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);

    std::string output;
    const auto feed = [&](auto& converter, std::size_t room, std::size_t slack) {
        std::vector<std::uint8_t> buffer;
        for (std::size_t at = 0; at < input.size(); at += piece) {
            const std::size_t count = std::min(piece, input.size() - at);
            buffer.resize(count * room + slack);
            const std::size_t written = converter.convert(
                reinterpret_cast<const std::uint8_t*>(input.data() + at), count, buffer.data());
            output.append(reinterpret_cast<const char*>(buffer.data()), written);
        }
    };
    if (toUnicode) {
        ToUnicode converter(form);
        feed(converter, ToUnicode::kMaxGrowth, ToUnicode::kSlack);
        if (output != intoUnicode(form, input)) {
            std::abort();
        }
        return 0;
    }
    FromUnicode converter(form);
    feed(converter, 1, FromUnicode::kSlack);
    std::uint8_t last[FromUnicode::kSlack];
    output.append(reinterpret_cast<const char*>(last), converter.finish(last));
    const Expected want = outOfUnicode(form, input);
    const UnicodeReport& got = converter.report();
    const Problem* const first = got.first();
    const Problem* const wanted = want.report.first();
    const bool sameFirst = (first == nullptr) == (wanted == nullptr) &&
                           (first == nullptr ||
                            (first->kind == wanted->kind && first->codePoint == wanted->codePoint &&
                             first->offset == wanted->offset && first->line == wanted->line &&
                             first->column == wanted->column));
    if (output != want.output || got.unmappable != want.report.unmappable ||
        got.invalid != want.report.invalid || got.mtavruli != want.report.mtavruli ||
        got.ambiguous != want.report.ambiguous || got.byteOrderMark != want.report.byteOrderMark ||
        !sameFirst) {
        std::abort();
    }
    return 0;
}
