// XML parts of office documents, read by expat and changed in place: a visitor sees each tag and
// each piece of text with where its bytes stand in the part, and edits replace those bytes
// alone, so every other byte of the part stays as it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace telvaris {

struct XmlAttribute {
    std::string name;   // as XmlTag::name
    std::string value;  // with its references expanded
    std::size_t begin;  // the value's raw bytes in the part, inside the quotes
    std::size_t end;
};

// A start tag. Names carry the prefix the document format conventionally gives their
// namespace ("w:t", "text:p", "style:font-face"), whatever prefix the part itself declares;
// a namespace this program does not know keeps the part's prefix after a '?'.
struct XmlTag {
    std::string name;
    std::vector<XmlAttribute> attributes;
    std::size_t begin;  // the tag's raw bytes, from '<' to '>'
    std::size_t end;

    const XmlAttribute* find(std::string_view attribute) const;
    // The value of an attribute, or "".
    std::string value(std::string_view attribute) const;
};

class XmlVisitor {
public:
    virtual ~XmlVisitor() = default;
    virtual void start(const XmlTag& tag) = 0;
    // An end tag, and its raw bytes: empty (begin == end) for an element that was <empty/>.
    virtual void end(const std::string& name, std::size_t begin, std::size_t end) = 0;
    // A piece of character data (UTF-8), and its raw bytes, which may be a reference such as
    // "&amp;" or lie in a CDATA section (cdata), where bytes stand for themselves.
    virtual void text(std::string_view chars, std::size_t begin, std::size_t end, bool cdata) = 0;
};

// Walks the whole part. Throws DocumentError naming partName when it is not well-formed XML or
// declares a document type (office parts never do; entities are refused with it).
void walkXml(std::string_view part, const std::string& partName, XmlVisitor& visitor);

// A change to the raw bytes of a part.
struct XmlEdit {
    std::size_t begin;
    std::size_t end;
    std::string with;
};

// The part with each edit made; edits may come in any order but must not overlap.
std::string applyEdits(std::string_view part, std::vector<XmlEdit> edits);

// Text as it may stand in character data or an attribute value: & < > " escaped.
std::string escapeXml(std::string_view text);

}  // namespace telvaris
