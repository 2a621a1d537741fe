// The character set a page, an XML file or a style sheet declares, found in its bytes so that
// a file converted into Unicode (or out of it) can say what it now is. Only the declarations a
// browser or an XML parser acts on are found; nothing else in the file is looked at or touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace telvaris {

// How far into a file declarations are looked for: a page's head, as far as it reaches within
// this many bytes (the converter's read buffer, less room for the names to grow).
inline constexpr std::size_t kCharsetDeclarationReach = (std::size_t{256} << 10) - 4096;

enum class DeclarationKind {
    Meta,            // <meta charset="..."> or <meta http-equiv="Content-Type" content="...">
    XmlDeclaration,  // <?xml version="1.0" encoding="..."?> at the very start
    CssCharset,      // @charset "..."; at the very start of a style sheet
};

struct CharsetDeclaration {
    DeclarationKind kind;
    std::size_t offset;  // where the character set's name starts
    std::string name;    // as written, e.g. "windows-1252"
};

// Every declaration in page (the start of a file), in order: an XML declaration or @charset
// rule at its very start, and the <meta> declarations of an HTML head, up to </head> or <body>,
// outside comments, script runs and the content of script, style, title and textarea elements.
std::vector<CharsetDeclaration> findCharsetDeclarations(std::span<const std::uint8_t> page);

// The lines (from 1) of PHP header() calls in page that name a character set, which a
// conversion cannot rewrite safely, so the user is told.
std::vector<std::uint64_t> headerCallsNamingCharset(std::span<const std::uint8_t> page);

// Whether a declared name is UTF-8 by another spelling ("utf-8", "UTF8").
bool isUtf8Name(const std::string& name);

}  // namespace telvaris
