/*
 * Reads an XML part through expat, hands a visitor its tags and text with their byte ranges, and
 * builds a changed part from edits to such ranges. walkXml() keeps the state of one walk in a
 * Walk, which expat passes back to each callback as user data. onStart() and onEnd() name elements
 * through Walk::known() and reach the visitor through guarded(), as onText() does. A callback that
 * gives up leaves a mark in the Walk and stops the parser, and walkXml() throws once expat has
 * returned. applyEdits() and escapeXml() are plain text functions that need no parser.
 */
#include "formats/documents/xml_walk.h"

#include <expat.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "formats/documents/zip_archive.h"

namespace telvaris {
namespace {

// The namespaces the document readers look at, and the prefix each is known by here (made when
// first asked for, not when the program starts).
const std::map<std::string, std::string, std::less<>>& knownPrefixes() {
    // Two URIs may share a prefix, as both wordprocessingml ones give "w", so a visitor compares
    // one name for either. std::less<> lets find() take a string_view without building a string.
    static const std::map<std::string, std::string, std::less<>> prefixes = {
        {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", "w"},
        {"http://purl.oclc.org/ooxml/wordprocessingml/main", "w"},
        {"http://schemas.openxmlformats.org/drawingml/2006/main", "a"},
        {"http://purl.oclc.org/ooxml/drawingml/main", "a"},
        {"urn:oasis:names:tc:opendocument:xmlns:office:1.0", "office"},
        {"urn:oasis:names:tc:opendocument:xmlns:style:1.0", "style"},
        {"urn:oasis:names:tc:opendocument:xmlns:text:1.0", "text"},
        {"urn:oasis:names:tc:opendocument:xmlns:table:1.0", "table"},
        {"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0", "draw"},
        {"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0", "fo"},
        {"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0", "svg"},
        {"urn:oasis:names:tc:opendocument:xmlns:meta:1.0", "meta"},
        {"http://purl.org/dc/elements/1.1/", "dc"},
        {"http://schemas.openxmlformats.org/spreadsheetml/2006/main", "x"},
        {"http://purl.oclc.org/ooxml/spreadsheetml/main", "x"},
        {"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0", "presentation"},
        {"http://schemas.openxmlformats.org/package/2006/relationships", "rel"},
        {"http://schemas.openxmlformats.org/presentationml/2006/main", "p"},
        {"http://purl.oclc.org/ooxml/presentationml/main", "p"},
        {"http://schemas.openxmlformats.org/drawingml/2006/chart", "c"},
        {"http://purl.oclc.org/ooxml/drawingml/chart", "c"},
    };
    return prefixes;
}

// Elements open at once, beyond any office document's: deeper is refused, not walked.
constexpr std::size_t kMaxDepth = 5000;

// One scope of namespace declarations: prefix -> known prefix ("" for the default namespace).
using Scope = std::map<std::string, std::string, std::less<>>;

// Lives on walkXml()'s stack for one XML_Parse() call; part, partName and visitor are borrowed and
// must outlast it.
struct Walk {
    std::string_view part;
    const std::string& partName;
    XmlVisitor& visitor;
    XML_Parser parser;
    std::vector<std::pair<std::size_t, Scope>> scopes;  // the open elements that declare
                                                        // namespaces: their depth, their scope
    std::size_t depth = 0;                              // elements open
    bool tooDeep = false;                               // elements nested past kMaxDepth: refused
    bool cdata = false;                                 // inside a CDATA section
    bool doctype = false;                               // a document type was declared: refused
    std::exception_ptr failure;  // what a visitor threw: carried past expat, which is C

    // Runs a visitor's call; what it throws stops the parser and is thrown again after it.
    template <class Call>
    void guarded(Call call) {
        // Expat may still deliver a callback after being stopped, such as the end of an <empty/>
        // element whose start failed. The visitor must not be called again, and the first failure
        // must be kept.
        if (failure) {
            return;
        }
        // Expat counts lines from 1 but columns from 0, so column 4 is reported as 5.
        try {
            call();
        } catch (const DocumentError& e) {
            // A fault in the text, such as a letter with no byte out of Unicode: said where.
            failure = std::make_exception_ptr(DocumentError(
                partName + ", line " + std::to_string(XML_GetCurrentLineNumber(parser)) +
                ", column " + std::to_string(XML_GetCurrentColumnNumber(parser) + 1) + ": " +
                e.what()));
            XML_StopParser(parser, XML_FALSE);
        } catch (...) {
            // Anything else is carried unchanged, so walkXml()'s caller catches the type the
            // visitor threw.
            failure = std::current_exception();
            XML_StopParser(parser, XML_FALSE);
        }
    }

    // The name with the prefix its namespace is known by.
    std::string known(std::string_view qname, bool attribute) const {
        const std::size_t colon = qname.find(':');
        const std::string_view prefix =
            colon == std::string_view::npos ? "" : qname.substr(0, colon);
        const std::string_view local =
            colon == std::string_view::npos ? qname : qname.substr(colon + 1);
        // A default namespace does not apply to attributes, so an unprefixed one keeps its bare
        // name even inside xmlns="...". The prefixes xml and xmlns are reserved and need no
        // declaration.
        if (prefix == "xml" || prefix == "xmlns" || (attribute && prefix.empty())) {
            return std::string(qname);
        }
        // Innermost scope first, so that an inner declaration of a prefix hides an outer one.
        for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
            const auto found = scope->second.find(prefix);
            if (found != scope->second.end()) {
                return found->second.empty() ? std::string(local)
                                             : found->second + ":" + std::string(local);
            }
        }
        // No open element declares the prefix. The parser does not process namespaces and so lets
        // this pass: "foo:bar" becomes "?foo:bar", and a name without a prefix stays as it is.
        return prefix.empty() ? std::string(local) : "?" + std::string(qname);
    }
};

// The four characters XML counts as white space; std::isspace would depend on the locale and take
// others too.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The raw name and value span of each attribute in a start tag, which expat has checked.
struct RawAttribute {
    std::string_view name;
    std::size_t begin;
    std::size_t end;
};

// Scans the tag's bytes again, since expat reports attribute values but not where they stand. For
// <a b="1"/> at byte 0, the element name ends at 2, the name b is found at 3, the quote at 5, and
// the value's span is 6 to 7; the '/' at 8 ends the scan. A '>' or '/' inside a value does no
// harm, because a value is skipped up to its own closing quote.
std::vector<RawAttribute> rawAttributes(std::string_view part, std::size_t begin, std::size_t end) {
    std::vector<RawAttribute> found;
    std::size_t at = begin + 1;
    while (at < end && !isSpace(part[at]) && part[at] != '>' && part[at] != '/') {
        ++at;
    }
    while (true) {
        while (at < end && isSpace(part[at])) {
            ++at;
        }
        if (at >= end || part[at] == '>' || part[at] == '/') {
            return found;
        }
        const std::size_t nameStart = at;
        while (at < end && part[at] != '=' && !isSpace(part[at])) {
            ++at;
        }
        const std::string_view name = part.substr(nameStart, at - nameStart);
        while (at < end && part[at] != '"' && part[at] != '\'') {
            ++at;
        }
        if (at >= end) {
            return found;
        }
        const char quote = part[at++];
        const std::size_t valueStart = at;
        while (at < end && part[at] != quote) {
            ++at;
        }
        found.push_back({name, valueStart, at});
        ++at;
    }
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
    Walk& walk = *static_cast<Walk*>(data);
    // The index counts from the first byte given to expat. The part goes in as one buffer, so it
    // is also an offset into walk.part.
    const std::size_t begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(walk.parser));
    const std::size_t end = begin + static_cast<std::size_t>(XML_GetCurrentByteCount(walk.parser));
    Scope scope;
    // Declarations are gathered before any name is resolved, because they hold for the very tag
    // that carries them, whatever the order of its attributes.
    for (const XML_Char** a = atts; *a != nullptr; a += 2) {
        const std::string_view attribute = a[0];
        if (attribute == "xmlns" || attribute.substr(0, 6) == "xmlns:") {
            const auto known = knownPrefixes().find(std::string_view(a[1]));
            const std::string prefix = attribute == "xmlns" ? "" : std::string(attribute.substr(6));
            // An unknown URI bound to foo is stored as "?foo", so its names come out as "?foo:bar"
            // and cannot be taken for a known prefix.
            scope[prefix] = known != knownPrefixes().end() ? known->second : "?" + prefix;
            if (known == knownPrefixes().end() && prefix.empty()) {
                scope[prefix] = "?";
            }
        }
    }
    // Counted before the scope is stored, so that the scope carries its own element's depth, which
    // onEnd() compares. The 5001st open element is the first one refused.
    if (++walk.depth > kMaxDepth) {
        walk.tooDeep = true;
        XML_StopParser(walk.parser, XML_FALSE);
        return;
    }
    if (!scope.empty()) {
        walk.scopes.emplace_back(walk.depth, std::move(scope));
    }
    XmlTag tag{walk.known(name, false), {}, begin, end};
    const std::vector<RawAttribute> raw = rawAttributes(walk.part, begin, end);
    for (const XML_Char** a = atts; *a != nullptr; a += 2) {
        const auto spot = std::find_if(raw.begin(), raw.end(),
                                       [&](const RawAttribute& r) { return r.name == a[0]; });
        // The value is expanded while the span is raw: "&amp;" gives the value "&" with a span of
        // five bytes. An attribute not found in the raw tag gets an empty span at the tag's '<'.
        tag.attributes.push_back({walk.known(a[0], true), a[1],
                                  spot != raw.end() ? spot->begin : begin,
                                  spot != raw.end() ? spot->end : begin});
    }
    walk.guarded([&] { walk.visitor.start(tag); });
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
    Walk& walk = *static_cast<Walk*>(data);
    const std::size_t begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(walk.parser));
    const std::size_t end = begin + static_cast<std::size_t>(XML_GetCurrentByteCount(walk.parser));
    // The name is resolved before the scope is dropped, since an end tag still lies within its
    // element's own declarations.
    walk.guarded([&] { walk.visitor.end(walk.known(name, false), begin, end); });
    if (!walk.scopes.empty() && walk.scopes.back().first == walk.depth) {
        walk.scopes.pop_back();
    }
    --walk.depth;
}

// One run of text may come in several calls, as expat reports line breaks and references apart, so
// a visitor must join the pieces itself. The characters have no terminating NUL; length alone
// bounds them.
void XMLCALL onText(void* data, const XML_Char* chars, int length) {
    Walk& walk = *static_cast<Walk*>(data);
    const std::size_t begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(walk.parser));
    const std::size_t end = begin + static_cast<std::size_t>(XML_GetCurrentByteCount(walk.parser));
    walk.guarded([&] {
        walk.visitor.text(std::string_view(chars, static_cast<std::size_t>(length)), begin, end,
                          walk.cdata);
    });
}

void XMLCALL onCdataStart(void* data) {
    static_cast<Walk*>(data)->cdata = true;
}
void XMLCALL onCdataEnd(void* data) {
    static_cast<Walk*>(data)->cdata = false;
}

// Called before the declaration's internal subset is read, so stopping here keeps its entities
// from being defined or expanded.
void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    Walk& walk = *static_cast<Walk*>(data);
    walk.doctype = true;
    XML_StopParser(walk.parser, XML_FALSE);
}

}  // namespace

// The pointer leads into this tag's attributes and is good only as long as they stay unchanged.
const XmlAttribute* XmlTag::find(std::string_view attribute) const {
    for (const XmlAttribute& a : attributes) {
        if (a.name == attribute) {
            return &a;
        }
    }
    return nullptr;
}

// A missing attribute and an empty one look alike here; find() tells them apart.
std::string XmlTag::value(std::string_view attribute) const {
    const XmlAttribute* a = find(attribute);
    return a != nullptr ? a->value : std::string();
}

void walkXml(std::string_view part, const std::string& partName, XmlVisitor& visitor) {
    // Naming UTF-8 overrides the encoding the part declares. The unique_ptr frees the parser on
    // every throw below.
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                        &XML_ParserFree);
    if (!parser) {
        throw DocumentError("cannot start reading " + partName);
    }
    Walk walk{part, partName, visitor, parser.get(), {}, 0, false, false, false, nullptr};
    XML_SetUserData(parser.get(), &walk);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onText);
    XML_SetCdataSectionHandler(parser.get(), onCdataStart, onCdataEnd);
    XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
    // XML_Parse() takes the length as an int, and a larger size would be cut by the cast.
    if (part.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw DocumentError(partName + " is too large");
    }
    // XML_TRUE marks the input as complete, so a part that breaks off inside an element is an
    // error.
    const XML_Status status =
        XML_Parse(parser.get(), part.data(), static_cast<int>(part.size()), XML_TRUE);
    // The marks are looked at before the status: a stopped parser also reports an error, and the
    // reader would be told of malformed XML instead of the real reason.
    if (walk.failure) {
        std::rethrow_exception(walk.failure);
    }
    if (walk.tooDeep) {
        throw DocumentError(partName + " nests elements more than " + std::to_string(kMaxDepth) +
                            " deep, which office documents never do");
    }
    if (walk.doctype) {
        throw DocumentError(partName +
                            " declares a document type, which office documents never do");
    }
    if (status != XML_STATUS_OK) {
        throw DocumentError(partName + " is not well-formed XML: line " +
                            std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": " +
                            XML_ErrorString(XML_GetErrorCode(parser.get())));
    }
}

std::string applyEdits(std::string_view part, std::vector<XmlEdit> edits) {
    // An insertion before a replacement that starts where it stands.
    std::stable_sort(edits.begin(), edits.end(), [](const XmlEdit& a, const XmlEdit& b) {
        // With an insertion at 5..5 and a replacement of 5..8, the insertion must go first: in the
        // other order the text position would already be 8, past the insertion's begin. The sort
        // is stable, so insertions at one place keep the order they were given in.
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    std::string out;
    out.reserve(part.size() + part.size() / 8);
    std::size_t at = 0;
    for (const XmlEdit& edit : edits) {
        // Copies the untouched bytes since the last edit. Here at must not exceed edit.begin, or
        // the unsigned difference wraps; that is why edits may not overlap.
        out.append(part.substr(at, edit.begin - at));
        out.append(edit.with);
        at = edit.end;
    }
    out.append(part.substr(at));
    return out;
}

// A single pass over the input, so the '&' of an inserted reference is not escaped again: a<b
// becomes a&lt;b.
std::string escapeXml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace telvaris
