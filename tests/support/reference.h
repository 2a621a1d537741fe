// The two passes as the rules state them, one byte at a time, written apart from the fast code
// so that tests and fuzzers can check that code against them.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "core/letters.h"

namespace telvaris::testing {

enum class Direction { Encode, Decode };

struct Reference {
    std::string output;
    std::vector<std::int64_t> reports;  // each percentage once (the final 100 of decode again)
    std::vector<bool> copied;           // decode: which bytes stand in markup or a script run
};

// One byte at a time, a report after every step. Repeated values are then dropped, as the
// passes may do; the decode pass's final 100 stays.
inline Reference reference(Direction direction, const std::string& input) {
    Reference result;
    std::uint64_t k = 0;
    const std::uint64_t n = input.size();
    const auto step = [&] {
        ++k;
        const auto value = static_cast<std::int64_t>(k * 100 / n);
        if (result.reports.empty() || result.reports.back() != value) {
            result.reports.push_back(value);
        }
    };
    enum { Text, Markup, Run } state = Text;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(input[i]);
        if (direction == Direction::Encode) {
            result.output += static_cast<char>(encodeLookup(b));
            step();
            continue;
        }
        switch (state) {
            case Text:
                result.output += static_cast<char>(b == '<' ? b : decodeLookup(b));
                result.copied.push_back(b == '<');
                state = b == '<' ? Markup : Text;
                step();
                break;
            case Markup:
                result.output += static_cast<char>(b);
                result.copied.push_back(true);
                state = b == '>' ? Text : b == '?' ? Run : Markup;
                step();
                break;
            case Run:
                result.output += static_cast<char>(b);
                result.copied.push_back(true);
                if (b != '?') {
                    step();
                } else if (i + 1 < input.size()) {
                    const char c = input[++i];
                    result.output += c;
                    result.copied.push_back(true);
                    if (c == '>') {
                        state = Markup;
                    } else {
                        step();
                    }
                }
                break;
        }
    }
    if (direction == Direction::Decode) {
        result.reports.push_back(100);
    }
    return result;
}

// Whether input[at..) is name (in any case) and a byte that ends a tag's name.
inline bool namedAt(const std::string& input, std::size_t at, const std::string& name) {
    if (at + name.size() >= input.size()) {
        return false;
    }
    for (std::size_t k = 0; k < name.size(); ++k) {
        if (std::tolower(static_cast<unsigned char>(input[at + k])) != name[k]) {
            return false;
        }
    }
    const char after = input[at + name.size()];
    return after == ' ' || after == '\t' || after == '\n' || after == '\f' || after == '\r' ||
           after == '/' || after == '>';
}

// Which bytes of a page in Normal text are code when it goes into or out of Unicode: markup,
// PHP runs and the content of <script> and <style> elements, from the '>' of the start tag to
// the '<' of the end tag. A run opens at a '?' right after a '<' (in text or in a tag) and
// closes at the first "?>" after it, going back to where it was opened; any other '?' in a tag
// is the attribute's.
inline std::vector<bool> pageCode(const std::string& input) {
    std::vector<bool> code;
    enum { Text, Markup, Run } state = Text;
    bool runFromText = false;
    std::string element;  // the element whose start tag or content this is
    bool inStartTag = false;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char b = input[i];
        if (!element.empty() && !inStartTag) {
            if (b != '<' || i + 1 >= input.size() || input[i + 1] != '/' ||
                !namedAt(input, i + 2, element)) {
                code.push_back(true);
                continue;
            }
            element.clear();
            state = Text;
        }
        const bool opensRun = b == '<' && i + 1 < input.size() && input[i + 1] == '?';
        switch (state) {
            case Text:
                code.push_back(b == '<');
                if (opensRun) {
                    code.push_back(true);
                    ++i;
                    state = Run;
                    runFromText = true;
                } else if (b == '<') {
                    state = Markup;
                    for (const std::string name : {"script", "style"}) {
                        if (namedAt(input, i + 1, name)) {
                            element = name;
                            inStartTag = true;
                        }
                    }
                }
                break;
            case Markup:
                code.push_back(true);
                if (opensRun) {
                    code.push_back(true);
                    ++i;
                    state = Run;
                    runFromText = false;
                } else if (b == '>') {
                    state = Text;
                    inStartTag = false;  // the content, if any, begins
                }
                break;
            case Run:
                code.push_back(true);
                if (b == '?' && i + 1 < input.size() && input[i + 1] == '>') {
                    code.push_back(true);
                    ++i;
                    state = runFromText ? Text : Markup;
                }
                break;
        }
    }
    return code;
}

}  // namespace telvaris::testing
