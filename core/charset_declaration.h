// The character set a web page declares in a <meta> tag near its start, found in its bytes so
// that a page converted to Unicode (or out of it) can say what it now is. Nothing else in the
// markup is looked at or touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace telvaris {

// How far into a page a declaration is looked for: browsers look in the first 1024 bytes.
inline constexpr std::size_t kCharsetDeclarationReach = 1024;

struct CharsetDeclaration {
    std::size_t offset;  // where the character set's name starts
    std::string name;    // as written, e.g. "windows-1252" in <meta charset="windows-1252">
};

// The first <meta> tag's character set within the first kCharsetDeclarationReach bytes, as in
// <meta charset="..."> or <meta http-equiv="Content-Type" content="text/html; charset=...">.
std::optional<CharsetDeclaration> findCharsetDeclaration(std::span<const std::uint8_t> page);

// Whether a declared name is UTF-8 by another spelling ("utf-8", "UTF8").
bool isUtf8Name(const std::string& name);

}  // namespace telvaris
