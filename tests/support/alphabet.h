// The Georgian alphabet as tests, fuzzers and benchmarks spell it, written apart from the
// program's letter tables so that they can be checked against it.
#pragma once

#include <string_view>

namespace telvaris::testing {

// The 33 letters of Normal text in Georgian alphabetical order, which is that of the code points
// U+10D0 to U+10F0 and of Academy bytes 0xC0 to 0xE0.
inline constexpr std::string_view kNormalAlphabet = "abgdevzTiklmnopJrstufqRySCcZwWxjh";

// The code point of the first letter, ani.
inline constexpr char32_t kFirstLetter = 0x10D0;

}  // namespace telvaris::testing
