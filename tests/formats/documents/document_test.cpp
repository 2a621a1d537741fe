// Office documents converted by font, on documents built in memory: the RTF reader's tokens,
// the fonts a DOCX or ODT run is shown in, and what the readers refuse. Documents written by a
// word processor, and read back by one, are tested in documents/documents_test.py.
#include "formats/documents/document.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/zip_maker.h"

namespace telvaris {
namespace {

using testing::zipOf;
using testing::ZipPart;

const char* const kW = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

std::string docx(const std::string& body, const std::string& styles = "") {
    std::vector<ZipPart> parts = {
        {"[Content_Types].xml", "<Types/>"},
        {"word/document.xml",
         std::string("<w:document ") + kW + "><w:body>" + body + "</w:body></w:document>"}};
    if (!styles.empty()) {
        parts.push_back(
            {"word/styles.xml", std::string("<w:styles ") + kW + ">" + styles + "</w:styles>"});
    }
    return zipOf(parts);
}

// The text of every w:t of a converted DOCX body.
std::string bodyText(const std::string& bytes) {
    ZipArchive archive(bytes);
    const std::string xml = archive.read(*archive.find("word/document.xml"));
    std::string text;
    for (std::size_t at = xml.find("<w:t>"); at != std::string::npos;
         at = xml.find("<w:t>", at + 1)) {
        text += xml.substr(at + 5, xml.find('<', at + 5) - at - 5) + "|";
    }
    return text;
}

std::string run(const std::string& fonts, const std::string& text, const std::string& style = "") {
    return "<w:r><w:rPr>" + (style.empty() ? "" : "<w:rStyle w:val=\"" + style + "\"/>") +
           (fonts.empty() ? "" : "<w:rFonts " + fonts + "/>") + "</w:rPr><w:t>" + text +
           "</w:t></w:r>";
}

// "ÂÀÌÀÒãÏÁÀ" (Dinamic for გამარჯობა) as the Windows-1252 characters a DOCX holds.
const std::string kDinamic =
    "\xC3\x82\xC3\x80\xC3\x8C\xC3\x80\xC3\x92\xC3\xA3\xC3\x8F\xC3\x81\xC3\x80";
const std::string kGeorgian =
    "\xE1\x83\x92\xE1\x83\x90\xE1\x83\x9B\xE1\x83\x90\xE1\x83\xA0\xE1\x83\xAF\xE1\x83\x9D\xE1\x83"
    "\x91\xE1\x83\x90";

// The text of every element named tag ("t", "a:t") of a part, in order, each piece ended by |.
std::string textsOf(const std::string& xml, const std::string& tag) {
    std::string text;
    const std::string open = "<" + tag;
    for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        const char after = xml[at + open.size()];
        const std::size_t end = xml.find('>', at);
        if ((after != '>' && after != ' ') || xml[end - 1] == '/') {
            continue;  // another element whose name starts so, or an empty one
        }
        text += xml.substr(end + 1, xml.find("</" + tag + ">", end) - end - 1);
    }
    return text;
}

DocumentOptions intoDinamic() {
    DocumentOptions options;
    options.to = Form::Dinamic;
    options.legacyFont = "Geo_Times";
    return options;
}

TEST(Docx, FontsComeFromTheRunItsStylesAndTheDefaults) {
    const std::string styles =
        "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\"/>"
        "</w:rPr></w:rPrDefault></w:docDefaults>"
        "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"/>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Old\"><w:rPr><w:rFonts "
        "w:hAnsi=\"Geo_Times\"/></w:rPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"OldChild\"><w:basedOn w:val=\"Old\"/></w:style>"
        "<w:style w:type=\"character\" w:styleId=\"Modern\"><w:rPr><w:rFonts "
        "w:hAnsi=\"Arial\"/></w:rPr></w:style>";
    const std::string body =
        "<w:p>" + run("w:ascii=\"Geo_Times\" w:hAnsi=\"Geo_Times\"", kDinamic) + "</w:p>" +
        // The paragraph style's font, inherited from the style it is based on.
        "<w:p><w:pPr><w:pStyle w:val=\"OldChild\"/><w:rPr><w:rFonts "
        "w:hAnsi=\"Arial\"/></w:rPr></w:pPr>" +
        run("", kDinamic) + "</w:p>" +
        // A character style over the paragraph style; the paragraph mark's own font is no run's.
        "<w:p><w:pPr><w:pStyle w:val=\"Old\"/></w:pPr>" + run("", kDinamic, "Modern") + "</w:p>" +
        // Only the characters from 0x80 are shown in w:hAnsi.
        "<w:p>" + run("w:ascii=\"Geo_Times\"", kDinamic) + "</w:p>";
    DocumentOptions options;
    options.fonts["Arial"] = FontRule{};  // kept, whatever its text looks like
    const ConvertedDocument done = convertDocument(docx(body, styles), options);
    EXPECT_EQ(bodyText(done.bytes),
              kGeorgian + "|" + kGeorgian + "|" + kDinamic + "|" + kDinamic + "|");
    EXPECT_EQ(done.report,
              "Geo_Times: dinamic, 18 letters converted (now Sylfaen); Arial: kept (--font)");
}

TEST(Docx, NamedFontsAndTheFormOfUnsureOnes) {
    const std::string body =
        "<w:p>" + run("w:ascii=\"Old\" w:hAnsi=\"Old\"", "gamarjoba") + "</w:p>";
    DocumentOptions options;
    EXPECT_EQ(bodyText(convertDocument(docx(body), options).bytes), "gamarjoba|");  // unsure
    options.from = Form::Normal;
    EXPECT_EQ(bodyText(convertDocument(docx(body), options).bytes), kGeorgian + "|");
    options.fonts["old"] = FontRule{};  // keep, whatever the case of the name
    EXPECT_EQ(bodyText(convertDocument(docx(body), options).bytes), "gamarjoba|");
}

// Fonts kept: those that hold no letter (a bullet, digits) and those whose text reads as another
// language are kept with no advice to convert them; a few letters that may be Normal text are.
TEST(Docx, KeptFontsAreAdvisedOnlyWhereTheirTextMayBeGeorgian) {
    const std::string body = "<w:p>" +
                             run("w:ascii=\"Symbol\" w:hAnsi=\"Symbol\"", "\xEF\x82\xB7") +
                             run("w:ascii=\"Digits\" w:hAnsi=\"Digits\"", "1.2 - 3") +
                             run("w:ascii=\"Cambria\" w:hAnsi=\"Cambria\"", "Heading") +
                             run("w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\"",
                                 "Sakartvelos Parlamenti, Rustaveli avenue meeting agenda") +
                             run("w:ascii=\"Old\" w:hAnsi=\"Old\"", "gamarjoba") + "</w:p>";
    const ConvertedDocument done = convertDocument(docx(body), {});
    EXPECT_EQ(done.report,
              "Symbol: kept (no letters); Digits: kept (no letters); Cambria: kept (reads as "
              "another language); Times New Roman: kept (reads as another language); Old: kept "
              "(too little text to tell)");
    EXPECT_EQ(done.warnings,
              std::vector<std::string>{"Old holds too little text to tell its form: kept; --font "
                                       "\"Old=normal\" (or =dinamic) converts it"});
}

// The part of a converted DOCX.
std::string partOf(const std::string& bytes, const std::string& name) {
    ZipArchive archive(bytes);
    return archive.read(*archive.find(name));
}

// The form named for unsure fonts renames only a font that holds a letter of it: one whose text
// has none keeps its name (it was renamed to the Unicode font with nothing converted). A known
// family is renamed all the same, digits alone in it.
TEST(Docx, AnUnsureFontWithNoLetterOfTheNamedFormKeepsItsName) {
    const std::string body = "<w:p>" + run("w:ascii=\"Calibri\" w:hAnsi=\"Calibri\"", "ok 12") +
                             run("w:ascii=\"Geo_Times\" w:hAnsi=\"Geo_Times\"", "12") + "</w:p>";
    const struct {
        Form from;
        const char* calibri;  // the font Calibri's run names afterwards
        const char* text;
    } cases[] = {
        {Form::Academy, "Calibri", "ok 12|12|"},
        {Form::Dinamic, "Calibri", "ok 12|12|"},
        {Form::Normal, "Sylfaen", "\xE1\x83\x9D\xE1\x83\x99 12|12|"},  // o and k are letters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(formName(c.from));
        DocumentOptions options;
        options.from = c.from;
        const ConvertedDocument done = convertDocument(docx(body), options);
        EXPECT_EQ(bodyText(done.bytes), c.text);
        const std::string xml = partOf(done.bytes, "word/document.xml");
        EXPECT_NE(xml.find(std::string("<w:rFonts w:ascii=\"") + c.calibri), std::string::npos)
            << xml;
        EXPECT_EQ(xml.find("Geo_Times"), std::string::npos) << xml;
        ASSERT_EQ(done.fonts.size(), 2u);
        EXPECT_EQ(done.fonts[0].form.has_value(), std::string(c.calibri) == "Sylfaen");
        EXPECT_EQ(done.fonts[1].form, Form::Dinamic);
    }
    DocumentOptions academy;
    academy.from = Form::Academy;
    const std::string rtf = "{\\rtf1{\\fonttbl{\\f0 Calibri;}{\\f1 Geo_Times;}}\\f0 ok 12\\f1 12}";
    EXPECT_EQ(convertDocument(rtf, academy).bytes,
              "{\\rtf1{\\fonttbl{\\f0 Calibri;}{\\f1 Sylfaen;}}\\f0 ok 12\\f1 12}");
}

// Converted letters are drawn from the slot of Georgian letters (w:hAnsi): it names the Unicode
// font too, whether the Latin letters came from w:ascii alone, a style or the theme (Word's
// document defaults name the theme's minor font in every slot).
TEST(Docx, TheSlotOfTheConvertedLettersNamesTheUnicodeFont) {
    const std::string themed =
        "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme=\"minorHAnsi\" "
        "w:eastAsiaTheme=\"minorEastAsia\" w:hAnsiTheme=\"minorHAnsi\" w:cstheme=\"minorBidi\"/>"
        "</w:rPr></w:rPrDefault></w:docDefaults>"
        "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"/>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Old\"><w:rPr><w:rFonts w:ascii=\"AcadNusx\"/>"
        "</w:rPr></w:style>";
    const struct {
        const char* name;
        const char* minor;  // the theme's minor Latin font
        std::string paragraph;
        const char* fonts;  // the run's w:rPr afterwards
    } cases[] = {
        {"the theme's font", "AcadNusx", "<w:p>" + run("", "gamarjoba") + "</w:p>",
         "<w:rPr><w:rFonts w:ascii=\"Sylfaen\" w:hAnsi=\"Sylfaen\"/></w:rPr>"},
        {"w:ascii alone", "Cambria", "<w:p>" + run("w:ascii=\"AcadNusx\"", "gamarjoba") + "</w:p>",
         "<w:rPr><w:rFonts w:ascii=\"Sylfaen\" w:hAnsi=\"Sylfaen\"/></w:rPr>"},
        {"both slots", "Cambria",
         "<w:p>" + run("w:ascii=\"AcadNusx\" w:hAnsi=\"AcadNusx\"", "gamarjoba") + "</w:p>",
         "<w:rPr><w:rFonts w:ascii=\"Sylfaen\" w:hAnsi=\"Sylfaen\"/></w:rPr>"},
        {"a style's w:ascii", "Cambria",
         "<w:p><w:pPr><w:pStyle w:val=\"Old\"/></w:pPr>" + run("", "gamarjoba") + "</w:p>",
         "<w:rPr><w:rFonts w:hAnsi=\"Sylfaen\"/></w:rPr>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string theme = std::string(
                                      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/"
                                      "drawingml/2006/main\"><a:themeElements><a:fontScheme><a:"
                                      "majorFont><a:latin typeface=\"Cambria\"/></a:majorFont><a:"
                                      "minorFont><a:latin typeface=\"") +
                                  c.minor +
                                  "\"/></a:minorFont></a:fontScheme></a:themeElements></a:theme>";
        const std::string bytes = zipOf(
            {{"[Content_Types].xml", "<Types/>"},
             {"word/document.xml", std::string("<w:document ") + kW + "><w:body>" + c.paragraph +
                                       "</w:body></w:document>"},
             {"word/styles.xml", std::string("<w:styles ") + kW + ">" + themed + "</w:styles>"},
             {"word/theme/theme1.xml", theme}});
        const ConvertedDocument done = convertDocument(bytes, {});
        EXPECT_EQ(bodyText(done.bytes), kGeorgian + "|");
        const std::string xml = partOf(done.bytes, "word/document.xml");
        EXPECT_NE(xml.find(c.fonts), std::string::npos) << xml;
        // Out of Unicode and back.
        const ConvertedDocument out = convertDocument(done.bytes, intoDinamic());
        EXPECT_EQ(out.letters, 9u) << out.report;
        EXPECT_NE(partOf(out.bytes, "word/document.xml").find(kDinamic), std::string::npos);
        EXPECT_EQ(textsOf(partOf(convertDocument(out.bytes, {}).bytes, "word/document.xml"), "w:t"),
                  kGeorgian);
    }
}

// A numbering level's converted text names the Unicode font in the slot its letters are drawn
// from, in its own w:rFonts, or in a w:rPr of its own where its font came from the theme.
TEST(Docx, ANumberingLevelsSlotsNameTheUnicodeFont) {
    const std::string numbering =
        std::string("<w:numbering ") + kW +
        "><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:lvlText w:val=\"muxli "
        "%1.\"/><w:rPr><w:rFonts w:ascii=\"AcadNusx\"/></w:rPr></w:lvl><w:lvl w:ilvl=\"1\">"
        "<w:lvlText w:val=\"punqti %2)\"/></w:lvl></w:abstractNum></w:numbering>";
    const std::string bytes = zipOf(
        {{"[Content_Types].xml", "<Types/>"},
         {"word/document.xml",
          std::string("<w:document ") + kW + "><w:body><w:p/></w:body></w:document>"},
         {"word/styles.xml",
          std::string("<w:styles ") + kW +
              "><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme=\"minorHAnsi\" "
              "w:hAnsiTheme=\"minorHAnsi\"/></w:rPr></w:rPrDefault></w:docDefaults></w:styles>"},
         {"word/numbering.xml", numbering},
         {"word/theme/theme1.xml",
          "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
          "<a:themeElements><a:fontScheme><a:minorFont><a:latin typeface=\"AcadNusx\"/>"
          "</a:minorFont></a:fontScheme></a:themeElements></a:theme>"}});
    const ConvertedDocument done = convertDocument(bytes, {});
    const std::string xml = partOf(done.bytes, "word/numbering.xml");
    const std::string sylfaen = "<w:rFonts w:ascii=\"Sylfaen\" w:hAnsi=\"Sylfaen\"/>";
    EXPECT_NE(xml.find("%1.\"/><w:rPr>" + sylfaen + "</w:rPr></w:lvl>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("%2)\"/><w:rPr>" + sylfaen + "</w:rPr></w:lvl>"), std::string::npos) << xml;
}

// A table style's conditional formats, for the cells its table's w:tblLook turns them on for:
// the header row, the banded rows, the last row, each over the style's own font.
TEST(Docx, TableStylesConditionalFormats) {
    const auto fonts = [](const char* font) {
        return std::string("<w:rPr><w:rFonts w:ascii=\"") + font + "\" w:hAnsi=\"" + font +
               "\"/></w:rPr>";
    };
    const std::string styles =
        "<w:style w:type=\"table\" w:styleId=\"Base\">" + fonts("Arial") +
        "<w:tblStylePr w:type=\"firstRow\">" + fonts("Geo_Times") +
        "</w:tblStylePr></w:style><w:style w:type=\"table\" w:styleId=\"Grid\"><w:basedOn "
        "w:val=\"Base\"/><w:tblStylePr w:type=\"band2Horz\">" +
        fonts("AcadNusx") + "</w:tblStylePr><w:tblStylePr w:type=\"lastRow\">" +
        fonts("Geo_Times") + "</w:tblStylePr></w:style>";
    const auto table = [&](const std::string& look) {
        std::string rows;
        for (const std::string& text :
             {kDinamic, std::string("Name"), std::string("gamarjoba"), kDinamic}) {
            rows += "<w:tr><w:tc><w:p>" + run("", text) + "</w:p></w:tc></w:tr>";
        }
        return "<w:tbl><w:tblPr><w:tblStyle w:val=\"Grid\"/>" + look + "</w:tblPr>" + rows +
               "</w:tbl>";
    };
    const struct {
        const char* name;
        const char* look;
        std::string text;
    } cases[] = {
        {"Word's default: the header row and banded rows", "",
         kGeorgian + "|Name|" + kGeorgian + "|" + kDinamic + "|"},
        {"and the last row", "<w:tblLook w:val=\"0060\"/>",
         kGeorgian + "|Name|" + kGeorgian + "|" + kGeorgian + "|"},
        {"none", "<w:tblLook w:val=\"04A0\" w:firstRow=\"0\" w:noHBand=\"1\"/>",
         kDinamic + "|Name|gamarjoba|" + kDinamic + "|"},
    };
    DocumentOptions options;
    options.fonts["Arial"] = FontRule{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ConvertedDocument done = convertDocument(docx(table(c.look), styles), options);
        EXPECT_EQ(bodyText(done.bytes), c.text) << done.report;
    }
    // Out of Unicode and back.
    const ConvertedDocument done = convertDocument(docx(table(""), styles), options);
    const ConvertedDocument out = convertDocument(done.bytes, intoDinamic());
    EXPECT_EQ(out.letters, 18u) << out.report;
    EXPECT_EQ(
        textsOf(partOf(convertDocument(out.bytes, options).bytes, "word/document.xml"), "w:t"),
        textsOf(partOf(done.bytes, "word/document.xml"), "w:t"));
}

// Word's constructs, as Word writes them: a table style's font under the paragraph's, a theme
// font judged legacy, a numbering level's text, a symbol in a run of no font, and the known
// families (a capitals font's letters become Mtavruli).
TEST(Docx, WordsConstructs) {
    const std::string theme =
        "<a:theme "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:themeElements>"
        "<a:fontScheme><a:majorFont><a:latin typeface=\"Cambria\"/></a:majorFont><a:minorFont>"
        "<a:latin typeface=\"Calibri\"/></a:minorFont></a:fontScheme></a:themeElements></a:theme>";
    const std::string styles =
        std::string("<w:styles ") + kW +
        "><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme=\"minorHAnsi\" "
        "w:hAnsiTheme=\"minorHAnsi\"/></w:rPr></w:rPrDefault></w:docDefaults>"
        "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"/>"
        "<w:style w:type=\"table\" w:styleId=\"Old\"><w:rPr><w:rFonts w:ascii=\"AcadNusx\" "
        "w:hAnsi=\"AcadNusx\"/></w:rPr><w:tblStylePr w:type=\"firstRow\"><w:rPr><w:rFonts "
        "w:ascii=\"Arial\" w:hAnsi=\"Arial\"/></w:rPr></w:tblStylePr></w:style></w:styles>";
    const std::string numbering =
        std::string("<w:numbering ") + kW +
        "><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:lvlText w:val=\"muxli "
        "%1.\"/><w:rPr><w:rFonts w:ascii=\"AcadNusx\" w:hAnsi=\"AcadNusx\"/></w:rPr></w:lvl>"
        "</w:abstractNum></w:numbering>";
    const std::string fontTable =
        std::string("<w:fonts ") + kW +
        "><w:font w:name=\"Calibri\"/><w:font w:name=\"AcadNusx\"/><w:font w:name=\"Geo "
        "Arial\"/><w:font w:name=\"AcadMtavr\"/></w:fonts>";
    const std::string body =
        "<w:tbl><w:tblPr><w:tblStyle w:val=\"Old\"/><w:tblLook w:val=\"04A0\" "
        "w:firstRow=\"0\"/></w:tblPr><w:tr><w:tc><w:p>" +
        run("", "gamarjoba") + "</w:p></w:tc></w:tr></w:tbl>" +
        // The theme's Calibri holds Dinamic text here: judged so, and named in the run.
        "<w:p>" + run("w:asciiTheme=\"minorHAnsi\" w:hAnsiTheme=\"minorHAnsi\"", kDinamic) +
        "</w:p><w:p><w:r><w:t>" + kDinamic + "</w:t></w:r></w:p>" +
        // A symbol, and symbol characters: a space and a digit are their bytes' characters.
        "<w:p><w:r><w:sym w:font=\"Geo Arial\" w:char=\"F0C0\"/></w:r>" +
        run("w:ascii=\"Geo Arial\" w:hAnsi=\"Geo Arial\"", "\xEF\x83\x80\xEF\x80\xA0\xEF\x80\xB2") +
        "</w:p><w:p>" + run("w:ascii=\"AcadMtavr\" w:hAnsi=\"AcadMtavr\"", "a") + "</w:p>";
    const std::string bytes =
        zipOf({{"[Content_Types].xml", "<Types/>"},
               {"word/document.xml",
                std::string("<w:document ") + kW + "><w:body>" + body + "</w:body></w:document>"},
               {"word/styles.xml", styles},
               {"word/numbering.xml", numbering},
               {"word/fontTable.xml", fontTable},
               {"word/theme/theme1.xml", theme}});
    DocumentOptions options;
    options.fonts["calibri"] = FontRule{Form::Dinamic};
    options.fonts["Nowhere"] = FontRule{};
    options.unicodeFonts["geo_arial"] = "DejaVu Sans";
    const ConvertedDocument done = convertDocument(bytes, options);
    const std::string xml = partOf(done.bytes, "word/document.xml");
    EXPECT_EQ(bodyText(done.bytes), kGeorgian + "|" + kGeorgian + "|" + kGeorgian + "|" +
                                        "\xE1\x83\x90 2|"  // ა, then U+F020 U+F032
                                        "\xE1\xB2\x90|");  // Mtavruli ა
    // The slot its letters are shown in names the Unicode font, in place of the theme's.
    EXPECT_NE(xml.find("<w:rFonts w:asciiTheme=\"minorHAnsi\" w:hAnsi=\"Sylfaen\"/></w:rPr><w:t>" +
                       kGeorgian),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<w:r><w:rPr><w:rFonts w:hAnsi=\"Sylfaen\"/></w:rPr><w:t>" + kGeorgian),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<w:r><w:rPr><w:rFonts w:hAnsi=\"DejaVu Sans\"/></w:rPr><w:t "
                       "xml:space=\"preserve\">\xE1\x83\x90</w:t></w:r>"),
              std::string::npos)
        << xml;
    EXPECT_NE(
        partOf(done.bytes, "word/numbering.xml")
            .find("w:val=\"\xE1\x83\x9B\xE1\x83\xA3\xE1\x83\xAE\xE1\x83\x9A\xE1\x83\x98 %1.\""),
        std::string::npos);
    // The theme's font keeps its entry; one entry for each Unicode font.
    EXPECT_EQ(partOf(done.bytes, "word/fontTable.xml"),
              std::string("<w:fonts ") + kW +
                  "><w:font w:name=\"Calibri\"/><w:font w:name=\"Sylfaen\"/><w:font "
                  "w:name=\"DejaVu Sans\"/><w:font w:name=\"AcadMtavr\"/></w:fonts>");
    EXPECT_EQ(done.warnings,
              std::vector<std::string>{"--font Nowhere: no text of the document is in it"});
}

// Out of Unicode: Georgian letters become legacy characters in runs of the legacy font; the rest
// of a run keeps its own, and a letter with no byte fails, or with replace becomes '?'.
TEST(Docx, OutOfUnicodeIntoRunsOfTheLegacyFont) {
    // "ა ბ" with an archaic letter (U+10F1, a byte in Dinamic text, none in Normal) and a
    // Mtavruli capital (U+1C90, written as its Mkhedruli letter), then English.
    const std::string body =
        "<w:p>" +
        run("w:ascii=\"Sylfaen\"", "\xE1\x83\x90 \xE1\x83\x91 \xE1\x83\xB1\xE1\xB2\x90 ok") +
        "</w:p>";
    DocumentOptions options;
    options.to = Form::Dinamic;
    options.legacyFont = "Geo_Times";
    const ConvertedDocument done = convertDocument(docx(body), options);
    ZipArchive archive(done.bytes);
    const std::string xml = archive.read(*archive.find("word/document.xml"));
    const std::string legacy =
        "<w:rPr><w:rFonts w:ascii=\"Geo_Times\" w:hAnsi=\"Geo_Times\" "
        "w:cs=\"Geo_Times\" w:eastAsia=\"Geo_Times\"/></w:rPr>";
    EXPECT_NE(
        xml.find("<w:r>" + legacy +
                 "<w:t xml:space=\"preserve\">\xC3\x80 \xC3\x81 \xC3\x87\xC3\x80</w:t></w:r>"),
        std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<w:t xml:space=\"preserve\"> ok</w:t>"), std::string::npos) << xml;
    EXPECT_EQ(done.report, "4 letters written in dinamic text (now Geo_Times)");

    options.to = Form::Normal;
    options.legacyFont = "AcadNusx";
    try {
        convertDocument(docx(body), options);
        FAIL() << "converted";
    } catch (const DocumentError& e) {
        EXPECT_STREQ(
            e.what(),
            "word/document.xml, line 1, column 151: U+10F1 has no byte in normal text (--replace "
            "writes ? for each such character)");
    }
    options.replace = true;
    EXPECT_EQ(convertDocument(docx(body), options).report,
              "3 letters written in normal text (now AcadNusx); 1 Georgian character with no byte "
              "written as ?");
}

struct RtfCase {
    const char* name;
    std::string in;
    std::string out;
};

class Rtf : public ::testing::TestWithParam<RtfCase> {};

const std::string kTable = "{\\fonttbl{\\f0\\fcharset0 Geo_Times;}{\\f1 Arial;}{\\f2 Latin;}}";
const std::string kConverted = "{\\fonttbl{\\f0\\fcharset0 Sylfaen;}{\\f1 Arial;}{\\f2 Sylfaen;}}";

// What follows the font table: the text.
std::string body(const std::string& rtf) {
    return rtf.substr(rtf.find("}}") + 2);
}

TEST_P(Rtf, Converts) {
    DocumentOptions options;
    options.fonts["Latin"] = FontRule{Form::Normal};
    EXPECT_EQ(body(convertDocument(GetParam().in, options).bytes), body(GetParam().out));
}

TEST(Rtf, RenamesTheFontsWhoseTextWasConverted) {
    const ConvertedDocument done = convertDocument("{\\rtf1" + kTable + "\\f0 \\'c0}", {});
    EXPECT_EQ(
        done.bytes,
        "{\\rtf1{\\fonttbl{\\f0\\fcharset0 Sylfaen;}{\\f1 Arial;}{\\f2 Latin;}}\\f0 \\u4304?}");
}

// A Unicode font's name goes into the font table escaped: a ';' there would end the entry and
// leave the rest of the name as garbage, raw UTF-8 would be read as code page bytes. Read back,
// the entry names the font whole.
TEST(Rtf, FontNamesAreEscapedInTheFontTableAndReadBackWhole) {
    const struct {
        const char* name;
        std::string font;
        std::string entry;  // as the font table holds it
    } cases[] = {
        {"semicolon", "X;y", "X\\'3by"},
        {"braces_and_backslash", "a{b}\\c", "a\\{b\\}\\\\c"},
        {"georgian", "\xE1\x83\xA5\xE1\x83\x90;1", "\\uc1 \\u4325?\\u4304?\\'3b1"},
        // Beyond the 16 bits of \uN: a pair of surrogates.
        {"beyond_the_basic_plane", "\xF0\x9F\x98\x80", "\\uc1 \\u-10179?\\u-8704?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentOptions options;
        options.unicodeFonts["Geo_Times"] = c.font;
        const ConvertedDocument done = convertDocument("{\\rtf1" + kTable + "\\f0 \\'c0}", options);
        EXPECT_EQ(done.bytes, "{\\rtf1{\\fonttbl{\\f0\\fcharset0 " + c.entry +
                                  ";}{\\f1 Arial;}{\\f2 Latin;}}\\f0 \\u4304?}");
        DocumentOptions keep;
        keep.fonts[c.font] = FontRule{};
        const ConvertedDocument again = convertDocument(done.bytes, keep);
        ASSERT_FALSE(again.fonts.empty());
        EXPECT_EQ(again.fonts[0].name, c.font);
        EXPECT_TRUE(again.warnings.empty()) << again.warnings[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, Rtf,
    ::testing::Values(
        RtfCase{"hex_bytes_become_u_with_a_fallback", "{\\rtf1" + kTable + "\\f0 \\'c2\\'c0 x}",
                "{\\rtf1" + kConverted + "\\f0 \\u4306?\\u4304? x}"},
        RtfCase{"raw_bytes_too", "{\\rtf1" + kTable + "\\f0 \xC0}",
                "{\\rtf1" + kConverted + "\\f0 \\u4304?}"},
        // With \uc0 no fallback follows, so none is written.
        RtfCase{"uc0", "{\\rtf1" + kTable + "\\uc0\\f0 \\'c0b}",
                "{\\rtf1" + kConverted + "\\uc0\\f0 \\u4304 b}"},
        // A private-use character and its fallback are replaced together.
        RtfCase{"symbol_characters", "{\\rtf1" + kTable + "\\f0 \\u-3904\\'3f.}",
                "{\\rtf1" + kConverted + "\\f0 \\u4304?.}"},
        RtfCase{
            "normal_letters_not_other_bytes", "{\\rtf1" + kTable + "\\f2 gamarjoba, 1!}",
            "{\\rtf1" + kConverted +
                "\\f2 \\u4306?\\u4304?\\u4315?\\u4304?\\u4320?\\u4335?\\u4317?\\u4305?\\u4304?, "
                "1!}"},
        // Bytes from 0x80 are in the \hich font, ASCII in \loch's.
        RtfCase{"high_and_low_fonts", "{\\rtf1" + kTable + "\\hich\\af0\\loch\\f1 \\'c0a}",
                "{\\rtf1" + kConverted + "\\hich\\af0\\loch\\f1 \\u4304?a}"},
        RtfCase{"field_instructions_and_hidden_destinations_stay",
                "{\\rtf1" + kTable +
                    "{\\field{\\*\\fldinst \\f2 HYPERLINK \"http://x\"}{\\fldrslt \\f2 "
                    "a}}{\\*\\unknown \\f0 \\'c0}}",
                "{\\rtf1" + kConverted +
                    "{\\field{\\*\\fldinst \\f2 HYPERLINK \"http://x\"}{\\fldrslt \\f2 "
                    "\\u4304?}}{\\*\\unknown \\f0 \\'c0}}"},
        // A list's number as shown, in the font it names.
        RtfCase{"list_text", "{\\rtf1" + kTable + "{\\listtext\\f0 \\'c0.\\tab}}",
                "{\\rtf1" + kConverted + "{\\listtext\\f0 \\u4304?.\\tab}}"},
        RtfCase{"a_group_ends_its_font", "{\\rtf1" + kTable + "{\\f0 \\'c0}\\'c0}",
                "{\\rtf1" + kConverted + "{\\f0 \\u4304?}\\'c0}"},
        // \* marks a destination only when a control word follows it (the fuzzer's find: the
        // flag stayed up and hid the next group, in one pass and not in the other).
        RtfCase{"a_star_marks_only_the_word_after_it", "{\\rtf1" + kTable + "{\\*x{\\f0 \\'c0}}}",
                "{\\rtf1" + kConverted + "{\\*x{\\f0 \\u4304?}}}"},
        // A fallback ends where a group starts: its brace stays (the fuzzer's find).
        RtfCase{"fallback_ends_at_a_group", "{\\rtf1" + kTable + "\\f0\\u200{\\b x}}",
                "{\\rtf1" + kConverted + "\\f0\\u4311?{\\b x}}"},
        // Only the first font table names fonts: a name read across two of them took the
        // braces between them when the font was renamed (the fuzzer's find).
        RtfCase{"a_second_font_table_says_nothing",
                "{\\rtf1" + kTable + "{\\f0{{\\fonttbl\\f0 X}{\\fonttbl{}}\\'c0}}}",
                "{\\rtf1" + kConverted + "{\\f0{{\\fonttbl\\f0 X}{\\fonttbl{}}\\u4304?}}}"},
        // A text box: its text is in \\shptxt inside \\*\\shpinst, beside the shape's properties.
        RtfCase{"text_boxes",
                "{\\rtf1" + kTable +
                    "{\\shp{\\*\\shpinst{\\sp{\\sn x}{\\sv \\'c0}}{\\shptxt \\f0 \\'c0}}}}",
                "{\\rtf1" + kConverted +
                    "{\\shp{\\*\\shpinst{\\sp{\\sn x}{\\sv \\'c0}}{\\shptxt \\f0 \\u4304?}}}}"},
        // A symbol character set would keep Sylfaen from showing letters.
        RtfCase{"symbol_charset", "{\\rtf1{\\fonttbl{\\f0\\fcharset2 Geo_Times;}}\\f0 \\'c0}",
                "{\\rtf1{\\fonttbl{\\f0\\fcharset0 Sylfaen;}}\\f0 \\u4304?}"},
        // A list level's number text ("muxli 1.") is in the font the level names after it,
        // not the one before: its letters are converted, its length (\\'09) and the number's
        // place (\\'00) are not text.
        RtfCase{"list_level_text",
                "{\\rtf1" + kTable +
                    "\\f1{\\*\\listtable{\\list{\\listlevel\\levelnfc0{\\leveltext"
                    "\\leveltemplateid7\\'09muxli \\'00.;}{\\levelnumbers\\'07;}\\f2\\fi-360}"
                    "{\\listname a;}}}}",
                "{\\rtf1" + kConverted +
                    "\\f1{\\*\\listtable{\\list{\\listlevel\\levelnfc0{\\leveltext"
                    "\\leveltemplateid7\\'09\\u4315?\\u4323?\\u4334?\\u4314?\\u4312? "
                    "\\'00.;}{\\levelnumbers\\'07;}\\f2\\fi-360}{\\listname a;}}}}"},
        // A length that is a letter's byte stays a length; so do an override's levels.
        RtfCase{"list_level_length",
                "{\\rtf1" + kTable +
                    "{\\*\\listoverridetable{\\listoverride{\\lfolevel{\\listlevel"
                    "{\\leveltext\\'c0\\'c0\\'00;}\\f0}}}}}",
                "{\\rtf1" + kConverted +
                    "{\\*\\listoverridetable{\\listoverride{\\lfolevel{\\listlevel"
                    "{\\leveltext\\'c0\\u4304?\\'00;}\\f0}}}}}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keeps what is written to it, and how many writes it took.
class KeptSink final : public ByteSink {
public:
    std::string written;
    std::size_t writes = 0;
    void write(const std::uint8_t* bytes, std::size_t count) override {
        written.append(reinterpret_cast<const char*>(bytes), count);
        ++writes;
    }
};

// An RTF document is written as it is read, a block at a time: a document much larger than a
// block comes out whole and right, edits at every block's edge among them.
TEST(Rtf, WrittenAsItIsRead) {
    std::string in = "{\\rtf1" + kTable;
    std::string out = "{\\rtf1{\\fonttbl{\\f0\\fcharset0 Sylfaen;}{\\f1 Arial;}{\\f2 Latin;}}";
    for (int i = 0; i < 60000; ++i) {
        in += "{\\f0 \\'c0\\'c1 x}\\par\n";
        out += "{\\f0 \\u4304?\\u4305? x}\\par\n";
    }
    in += "}";
    out += "}";
    KeptSink sink;
    const ConvertedDocument done = convertDocument(in, {}, sink);
    EXPECT_TRUE(done.bytes.empty());
    EXPECT_GT(sink.writes, 3u);
    EXPECT_EQ(sink.written, out);
    EXPECT_EQ(done.letters, 120000u);
    EXPECT_EQ(convertDocument(in, {}).bytes, out);
}

// Out of Unicode, letters next to each other share a group of the legacy font, a letter's
// fallback between them too; a list level's text is left as it is.
TEST(Rtf, WrittenOutOfUnicode) {
    const std::string list =
        "{\\*\\listtable{\\list{\\listlevel{\\leveltext\\'02\\u4304?\\'00;}\\f0}}}";
    const std::string in =
        "{\\rtf1{\\fonttbl{\\f0 Sylfaen;}}" + list + "\\f0 \\u4304?\\u4305 ?\\'20\\u4306? ok}";
    DocumentOptions options;
    options.to = Form::Dinamic;
    options.legacyFont = "Geo_Times";
    KeptSink sink;
    convertDocument(in, options, sink);
    EXPECT_EQ(sink.written, "{\\rtf1{\\fonttbl{\\f0 Sylfaen;}{\\f1\\fnil\\fcharset0 Geo_Times;}}" +
                                list +
                                "\\f0 {\\hich\\af1\\dbch\\af1\\loch\\f1 "
                                "\\'c0\\'c1}\\'20{\\hich\\af1\\dbch\\af1\\loch\\f1 "
                                "\\'c2} ok}");
}

// A document refused however far into it the fault stands has nothing of it written: the
// first pass finds the fault before the second writes.
TEST(Rtf, RefusedWithNothingWritten) {
    std::string text;
    for (int i = 0; i < 60000; ++i) {
        text += "{\\f0 \\u4304?\\u4305? x}\\par\n";
    }
    DocumentOptions intoNormal;
    intoNormal.to = Form::Normal;
    intoNormal.legacyFont = "AcadNusx";
    const std::vector<std::pair<std::string, DocumentOptions>> cases = {
        {"{\\rtf1{\\fonttbl{\\f0 Geo_Times;}}" + text + "{\\f0 \\'c0}", {}},  // a group not closed
        // U+10F1 has no byte in Normal text.
        {"{\\rtf1{\\fonttbl{\\f0 Sylfaen;}}" + text + "\\u4337?}", intoNormal},
        // Letters out of Unicode, and no font table to name their font in.
        {"{\\rtf1 " + text + "}", intoNormal},
    };
    for (const auto& [in, options] : cases) {
        SCOPED_TRACE(in.substr(in.size() - 20));
        KeptSink sink;
        EXPECT_THROW(convertDocument(in, options, sink), DocumentError);
        EXPECT_EQ(sink.written, "");
    }
}

TEST(Rtf, BytesOfAnotherCharacterSetAreNotTakenForDinamic) {
    // Russian in Windows-1251: its bytes are at 0xC0 too.
    const std::string russian =
        "{\\rtf1{\\fonttbl{\\f0\\fcharset204 Times;}}\\f0 "
        "\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2 \\'ec\\'e8\\'f0 \\'e8 \\'e4\\'f0\\'f3\\'e3 }";
    const ConvertedDocument done = convertDocument(russian, {});
    EXPECT_EQ(done.bytes, russian);
    EXPECT_EQ(done.letters, 0u);
}

TEST(Rtf, AFontDeclaredCyrillicOrCentralEuropeanIsJudgedByItsText) {
    // Geo_Times bytes in a font whose name is known to none, declared Windows-1251 and 1250.
    const std::string words =
        "\\'c2\\'c0\\'cc\\'c0\\'d2\\'e3\\'cf\\'c1\\'c0, \\'dc\\'c4\\'cc\\'cf "
        "\\'ca\\'c0\\'d2\\'c2\\'cf "
        "\\'cc\\'c4\\'c2\\'cf\\'c1\\'c0\\'d2\\'cf! \\'c3\\'c9\\'c3\\'c9 \\'e1\\'c0\\'cd\\'c9\\'c0 "
        "\\'c0\\'d2 "
        "\\'cc\\'c9\\'cc\\'c9\\'df\\'c4\\'d2\\'c9\\'c0 \\'db\\'c4\\'cd\\'c8\\'c5\\'c9\\'d3.";
    for (const char* charset : {"204", "238"}) {
        SCOPED_TRACE(charset);
        const ConvertedDocument done =
            convertDocument("{\\rtf1{\\fonttbl{\\f0\\fcharset" + std::string(charset) +
                                " Old Times;}}\\f0 " + words + "}",
                            {});
        EXPECT_EQ(done.letters, 53u) << done.report;
        EXPECT_EQ(done.bytes.substr(0, 40), "{\\rtf1{\\fonttbl{\\f0\\fcharset0 Sylfaen;}}")
            << done.bytes;
        EXPECT_NE(done.bytes.find("\\u4306?\\u4304?\\u4315?"), std::string::npos) << done.bytes;
    }
}

// A flat OpenDocument (.fodt, .fods, .fodp) is converted by font as its zipped form is.
TEST(FlatOdf, ConvertedByFont) {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:font-face-decls>"
        "<style:font-face style:name=\"Geo_Times\" svg:font-family=\"Geo_Times\"/>"
        "</office:font-face-decls><office:automatic-styles><style:style style:name=\"P1\" "
        "style:family=\"paragraph\"><style:text-properties style:font-name=\"Geo_Times\"/>"
        "</style:style><text:list-style style:name=\"L1\"><text:list-level-style-number "
        "text:level=\"1\" style:num-prefix=\"\xC3\x82\xC3\x80 \" style:num-suffix=\".\">"
        "<style:text-properties style:font-name=\"Geo_Times\"/></text:list-level-style-number>"
        "</text:list-style></office:automatic-styles><office:body><office:text><text:p "
        "text:style-name=\"P1\">";
    const std::string tail = "</text:p></office:text></office:body></office:document>";
    EXPECT_EQ(documentKind(head.substr(0, 700)), DocumentKind::FlatOdf);
    const ConvertedDocument done = convertDocument(head + kDinamic + tail, {});
    std::string expected = head + kGeorgian + tail;
    expected.replace(expected.find("svg:font-family=\"Geo_Times\"") + 17, 9, "Sylfaen");
    // The list's number prefix, in its level's font.
    expected.replace(expected.find("\xC3\x82\xC3\x80 "), 5, "\xE1\x83\x92\xE1\x83\x90 ");
    EXPECT_EQ(done.bytes, expected);
}

// XLSX: a formula's cached string, a header's and a comment's text in the fonts they name.
TEST(Xlsx, FormulasHeadersAndComments) {
    const std::string x = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    const std::string styles = "<styleSheet " + x +
                               "><fonts><font><name val=\"Arial\"/></font><font><name "
                               "val=\"AcadNusx\"/></font></fonts><cellXfs><xf fontId=\"0\"/><xf "
                               "fontId=\"1\"/></cellXfs></styleSheet>";
    const std::string sheet =
        "<worksheet " + x +
        "><sheetData><row><c r=\"A1\" s=\"1\" t=\"str\"><f>\"gamarjoba\"</f><v>gamarjoba</v></c>"
        "</row></sheetData><headerFooter><oddHeader>&amp;C&amp;\"AcadNusx,Bold\"&amp;12gamarjoba"
        " &amp;P</oddHeader></headerFooter></worksheet>";
    const std::string comments =
        "<comments " + x +
        "><commentList><comment ref=\"A1\"><text><r><rPr><rFont val=\"AcadNusx\"/></rPr>"
        "<t>gamarjoba</t></r></text></comment></commentList></comments>";
    const std::string bytes = zipOf({{"[Content_Types].xml", "<Types/>"},
                                     {"xl/workbook.xml", "<workbook " + x + "/>"},
                                     {"xl/styles.xml", styles},
                                     {"xl/worksheets/sheet1.xml", sheet},
                                     {"xl/comments1.xml", comments}});
    const ConvertedDocument done = convertDocument(bytes, {});
    EXPECT_EQ(done.letters, 27u) << done.report;
    const std::string converted = partOf(done.bytes, "xl/worksheets/sheet1.xml");
    EXPECT_NE(converted.find("<f>\"gamarjoba\"</f><v>" + kGeorgian + "</v>"), std::string::npos)
        << converted;
    EXPECT_NE(converted.find("<oddHeader>&amp;C&amp;&quot;Sylfaen,Bold&quot;&amp;12" + kGeorgian +
                             " &amp;P</oddHeader>"),
              std::string::npos)
        << converted;
    EXPECT_NE(partOf(done.bytes, "xl/comments1.xml")
                  .find("<rFont val=\"Sylfaen\"/></rPr><t>" + kGeorgian + "</t>"),
              std::string::npos);
}

const char* const kX = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";

// A workbook of these parts (the sheet, strings and comments as their bodies, given without
// their root elements' namespace), with Arial as font 0, AcadNusx as font 1 and cell formats
// 0 and 1 in them.
std::string xlsx(const std::string& sheet, const std::string& strings = "",
                 std::vector<ZipPart> more = {}) {
    std::vector<ZipPart> parts = {
        {"[Content_Types].xml", "<Types/>"},
        {"xl/workbook.xml", std::string("<workbook ") + kX + "/>"},
        {"xl/styles.xml", std::string("<styleSheet ") + kX +
                              "><fonts><font><name val=\"Arial\"/></font><font><name "
                              "val=\"AcadNusx\"/></font></fonts><cellXfs><xf fontId=\"0\"/><xf "
                              "fontId=\"1\"/></cellXfs></styleSheet>"},
        {"xl/worksheets/sheet1.xml", std::string("<worksheet ") + kX + "><sheetData><row>" + sheet +
                                         "</row></sheetData>" + "</worksheet>"}};
    if (!strings.empty()) {
        parts.push_back(
            {"xl/sharedStrings.xml", std::string("<sst ") + kX + ">" + strings + "</sst>"});
    }
    parts.insert(parts.end(), more.begin(), more.end());
    return zipOf(parts);
}

// A rich text run of rFont font.
std::string xlsxRun(const std::string& font, const std::string& text) {
    return "<r><rPr><rFont val=\"" + font + "\"/></rPr><t>" + text + "</t></r>";
}

// A plain string, shared or inline, is in its cells' font, whatever the font of the last run of
// the rich string before it.
TEST(Xlsx, APlainStringIsInItsCellsFontNotTheLastRunsBeforeIt) {
    const std::string english = "Please find the signed contract";
    const std::string strings = "<si>" + xlsxRun("Arial", "A ") + xlsxRun("AcadNusx", "gamarjoba") +
                                "</si><si><t>" + english + "</t></si><si>" +
                                xlsxRun("AcadNusx", "gamarjoba ") + xlsxRun("Arial", "Hello") +
                                "</si><si><t>gamarjoba</t></si>";
    const std::string sheet =
        "<c r=\"A1\" s=\"0\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"0\" t=\"s\"><v>1</v></c>"
        "<c r=\"C1\" s=\"0\" t=\"s\"><v>2</v></c><c r=\"D1\" s=\"1\" t=\"s\"><v>3</v></c>"
        "<c r=\"E1\" s=\"0\" t=\"inlineStr\"><is>" +
        xlsxRun("AcadNusx", "gamarjoba") + "</is></c><c r=\"F1\" s=\"0\" t=\"inlineStr\"><is><t>" +
        english + "</t></is></c><c r=\"G1\" s=\"1\" t=\"inlineStr\"><is>" +
        xlsxRun("Arial", "Hello") +
        "</is></c><c r=\"H1\" s=\"1\" t=\"inlineStr\"><is><t>gamarjoba</t></is></c>";
    const ConvertedDocument done = convertDocument(xlsx(sheet, strings), {});
    EXPECT_EQ(done.letters, 45u) << done.report;
    EXPECT_EQ(done.report.find("unsure"), std::string::npos) << done.report;
    EXPECT_EQ(textsOf(partOf(done.bytes, "xl/sharedStrings.xml"), "t"),
              "A " + kGeorgian + english + kGeorgian + " Hello" + kGeorgian);
    EXPECT_EQ(textsOf(partOf(done.bytes, "xl/worksheets/sheet1.xml"), "t"),
              kGeorgian + english + "Hello" + kGeorgian);
    // Out of Unicode and back: the plain strings keep their cells' fonts.
    const ConvertedDocument out = convertDocument(done.bytes, intoDinamic());
    EXPECT_EQ(out.letters, 45u) << out.report;
    const ConvertedDocument back = convertDocument(out.bytes, {});
    for (const char* part : {"xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"}) {
        EXPECT_EQ(textsOf(partOf(back.bytes, part), "t"), textsOf(partOf(done.bytes, part), "t"))
            << part;
    }
}

// Comments where the sheet's relationships say, in a folder of their own; a table's column names
// with their header cells (a shared one, an inline one in its run's font, one in Arial); a shared
// string shown in AcadNusx and in Arial gets a string of its own for the Arial cell. Out of
// Unicode and back, every text is as it was converted.
TEST(Xlsx, CommentsTablesAndAStringInTwoFonts) {
    const std::string rels =
        "<Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
        "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "comments\" Target=\"../comments/comment1.xml\"/><Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/table\" "
        "Target=\"/xl/tables/table1.xml\"/><Relationship Id=\"rId3\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
        "Target=\"http://example.com/\" TargetMode=\"External\"/></Relationships>";
    const std::string comments =
        std::string("<comments ") + kX + "><commentList><comment ref=\"A1\"><text>" +
        xlsxRun("AcadNusx", "gamarjoba") + "</text></comment></commentList></comments>";
    const std::string table = std::string("<table ") + kX +
                              " id=\"1\" name=\"T\" displayName=\"T\" ref=\"A1:C3\"><tableColumns "
                              "count=\"3\"><tableColumn id=\"1\" name=\"gori\"/><tableColumn "
                              "id=\"2\" name=\"kalaki\"/><tableColumn id=\"3\" name=\"Town\"/>"
                              "</tableColumns></table>";
    const std::string strings = "<si><t>gori</t></si>";
    const std::string sheet =
        "<c r=\"A1\" s=\"1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"0\" t=\"inlineStr\"><is>" +
        xlsxRun("AcadNusx", "kalaki") +
        "</is></c><c r=\"C1\" s=\"0\" t=\"inlineStr\"><is><t>Town</t></is></c>"
        "<c r=\"A2\" s=\"0\" t=\"s\"><v>0</v></c><c r=\"A3\" s=\"1\" t=\"s\"><v>0</v></c>"
        "<c r=\"D1\" s=\"1\" t=\"inlineStr\"><is><t>Please find the signed contract, "
        "mkholod khelmoceril khelshekrulebas</t></is></c>";
    // With the counts of the strings, as writers give them.
    const std::string bytes =
        xlsx(sheet, "",
             {{"xl/sharedStrings.xml",
               std::string("<sst ") + kX + " count=\"3\" uniqueCount=\"1\">" + strings + "</sst>"},
              {"xl/worksheets/_rels/sheet1.xml.rels", rels},
              {"xl/comments/comment1.xml", comments},
              {"xl/tables/table1.xml", table}});
    const ConvertedDocument done = convertDocument(bytes, {});
    const std::string gori = "\xE1\x83\x92\xE1\x83\x9D\xE1\x83\xA0\xE1\x83\x98";
    const std::string kalaki =
        "\xE1\x83\x99\xE1\x83\x90\xE1\x83\x9A\xE1\x83\x90\xE1\x83\x99\xE1"
        "\x83\x98";
    EXPECT_NE(done.report.find("Arial: kept"), std::string::npos) << done.report;
    const std::string sst = partOf(done.bytes, "xl/sharedStrings.xml");
    EXPECT_EQ(textsOf(sst, "t"), gori + "gori") << sst;
    EXPECT_NE(sst.find("count=\"3\" uniqueCount=\"2\""), std::string::npos) << sst;
    const std::string cells = partOf(done.bytes, "xl/worksheets/sheet1.xml");
    for (const char* cell :
         {"<c r=\"A1\" s=\"1\" t=\"s\"><v>0</v>", "<c r=\"A2\" s=\"0\" t=\"s\"><v>1</v>",
          "<c r=\"A3\" s=\"1\" t=\"s\"><v>0</v>"}) {
        EXPECT_NE(cells.find(cell), std::string::npos) << cell << "\n" << cells;
    }
    EXPECT_NE(partOf(done.bytes, "xl/comments/comment1.xml")
                  .find("<rFont val=\"Sylfaen\"/></rPr><t>" + kGeorgian + "</t>"),
              std::string::npos);
    const std::string columns = "name=\"" + gori + "\"/><tableColumn id=\"2\" name=\"" + kalaki +
                                "\"/><tableColumn id=\"3\" name=\"Town\"/>";
    EXPECT_NE(partOf(done.bytes, "xl/tables/table1.xml").find(columns), std::string::npos)
        << partOf(done.bytes, "xl/tables/table1.xml");

    const ConvertedDocument out = convertDocument(done.bytes, intoDinamic());
    const ConvertedDocument back = convertDocument(out.bytes, {});
    EXPECT_EQ(back.letters, out.letters) << back.report;
    EXPECT_NE(partOf(out.bytes, "xl/tables/table1.xml").find("name=\"\xC3\x82\xC3\x8F"),
              std::string::npos)
        << partOf(out.bytes, "xl/tables/table1.xml");
    for (const char* part :
         {"xl/sharedStrings.xml", "xl/worksheets/sheet1.xml", "xl/comments/comment1.xml"}) {
        EXPECT_EQ(textsOf(partOf(back.bytes, part), "t"), textsOf(partOf(done.bytes, part), "t"))
            << part;
    }
    EXPECT_NE(partOf(back.bytes, "xl/tables/table1.xml").find(columns), std::string::npos)
        << partOf(back.bytes, "xl/tables/table1.xml");
}

// XLSX out of Unicode: each string's Georgian letters in rich text runs of Geo_Times, formatted
// as the cell's font (a plain string) or the run (rich text) was, but for the theme scheme and
// the character set, which would undo the font; a header's named in a code. Into Unicode again,
// every string is as it was.
TEST(Xlsx, OutOfUnicodeAndBack) {
    const std::string x = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    const std::string styles =
        "<styleSheet " + x +
        "><fonts><font><sz val=\"11\"/><name val=\"Calibri\"/><scheme val=\"minor\"/></font>"
        "<font><b/><sz val=\"14\"/><color rgb=\"FFFF0000\"/><name val=\"Sylfaen\"/><charset "
        "val=\"204\"/><scheme val=\"minor\"/></font></fonts><cellXfs><xf fontId=\"0\"/><xf "
        "fontId=\"1\"/></cellXfs></styleSheet>";
    // The strings come before the sheet that says their font, as in many a workbook.
    const std::string strings = "<sst " + x + "><si><t>" + kGeorgian +
                                " ok</t></si><si><r><rPr><i/><rFont val=\"Arial\"/>"
                                "<scheme val=\"minor\"/></rPr><t>A " +
                                kGeorgian + "</t></r><r><t>&amp;</t></r></si></sst>";
    const std::string sheet =
        "<worksheet " + x +
        "><sheetData><row><c r=\"A1\" s=\"1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v>"
        "</c><c r=\"C1\" t=\"inlineStr\"><is><t>" +
        kGeorgian +
        "</t></is></c></row></sheetData>"
        "<headerFooter><oddHeader>&amp;C&amp;\"Arial,Bold\"" +
        kGeorgian + " &amp;P</oddHeader></headerFooter></worksheet>";
    const std::string comments = "<comments " + x + "><commentList><comment ref=\"A1\"><text><t>" +
                                 kGeorgian + "</t></text></comment></commentList></comments>";
    const std::string bytes = zipOf({{"[Content_Types].xml", "<Types/>"},
                                     {"xl/workbook.xml", "<workbook " + x + "/>"},
                                     {"xl/sharedStrings.xml", strings},
                                     {"xl/styles.xml", styles},
                                     {"xl/worksheets/sheet1.xml", sheet},
                                     {"xl/comments1.xml", comments}});
    const ConvertedDocument out = convertDocument(bytes, intoDinamic());
    EXPECT_EQ(out.letters, 45u) << out.report;
    const std::string sst = partOf(out.bytes, "xl/sharedStrings.xml");
    const std::string cellFont =
        "<rPr><rFont val=\"Geo_Times\"/><b/><sz val=\"14\"/><color rgb=\"FFFF0000\"/></rPr>";
    EXPECT_NE(sst.find("<si><r><t xml:space=\"preserve\"></t></r><r>" + cellFont +
                       "<t xml:space=\"preserve\">" + kDinamic +
                       "</t></r><r><t xml:space=\"preserve\"> ok</t></r></si>"),
              std::string::npos)
        << sst;
    EXPECT_NE(sst.find("<r><rPr><rFont val=\"Geo_Times\"/><i/></rPr><t xml:space=\"preserve\">" +
                       kDinamic + "</t></r>"),
              std::string::npos)
        << sst;
    const std::string converted = partOf(out.bytes, "xl/worksheets/sheet1.xml");
    EXPECT_NE(converted.find("<is><r><t xml:space=\"preserve\"></t></r><r><rPr><rFont "
                             "val=\"Geo_Times\"/><sz val=\"11\"/></rPr>"),
              std::string::npos)
        << converted;
    EXPECT_NE(converted.find("&amp;C&amp;&quot;Arial,Bold&quot;&amp;&quot;Geo_Times,Bold&quot;" +
                             kDinamic + "&amp;&quot;Arial,Bold&quot; &amp;P"),
              std::string::npos)
        << converted;
    EXPECT_NE(partOf(out.bytes, "xl/comments1.xml")
                  .find("<r><rPr><rFont val=\"Geo_Times\"/></rPr><t xml:space=\"preserve\">" +
                        kDinamic + "</t></r>"),
              std::string::npos);

    const ConvertedDocument back = convertDocument(out.bytes, {});
    EXPECT_EQ(back.letters, 45u) << back.report;
    for (const char* part : {"xl/sharedStrings.xml", "xl/comments1.xml"}) {
        EXPECT_EQ(textsOf(partOf(back.bytes, part), "t"), textsOf(partOf(bytes, part), "t"))
            << part;
    }
    const std::string again = partOf(back.bytes, "xl/worksheets/sheet1.xml");
    EXPECT_EQ(textsOf(again, "t"), kGeorgian);
    EXPECT_NE(again.find("&amp;&quot;Sylfaen,Bold&quot;" + kGeorgian), std::string::npos) << again;
}

// PPTX: a run with no font of its own takes its placeholder's on the layout and the master, the
// master's text styles (a title the theme's major font) at its level, and a notes page its
// notes master's; converted, it names the Unicode font in an a:latin of its own.
TEST(Pptx, FontsComeFromTheLayoutTheMasterAndTheTheme) {
    const std::string ns =
        " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
    const auto rels = [](const std::string& type, const std::string& target) {
        return "<Relationships "
               "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
               "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
               "officeDocument/2006/relationships/" +
               type + "\" Target=\"" + target + "\"/></Relationships>";
    };
    const auto shape = [](const std::string& placeholder, const std::string& body) {
        return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr>" + placeholder +
               "</p:nvPr></p:nvSpPr><p:txBody>" + body + "</p:txBody></p:sp>";
    };
    const auto latin = [](const std::string& level, const std::string& font) {
        return "<a:" + level + "><a:defRPr><a:latin typeface=\"" + font +
               "\"/></a:defRPr></a:" + level + ">";
    };
    const std::string theme =
        "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
        "<a:themeElements><a:fontScheme><a:majorFont><a:latin typeface=\"Geo_Times\"/>"
        "</a:majorFont><a:minorFont><a:latin typeface=\"Calibri\"/></a:minorFont></a:fontScheme>"
        "</a:themeElements></a:theme>";
    const std::string master = "<p:sldMaster" + ns + "><p:cSld><p:spTree>" +
                               shape("<p:ph type=\"body\" idx=\"1\"/>", "<a:lstStyle/><a:p/>") +
                               "</p:spTree></p:cSld><p:txStyles><p:titleStyle>" +
                               latin("lvl1pPr", "+mj-lt") + "</p:titleStyle><p:bodyStyle>" +
                               latin("lvl1pPr", "+mn-lt") + latin("lvl2pPr", "AcadNusx") +
                               "</p:bodyStyle><p:otherStyle>" + latin("lvl1pPr", "+mn-lt") +
                               "</p:otherStyle></p:txStyles></p:sldMaster>";
    const std::string layout =
        "<p:sldLayout" + ns + "><p:cSld><p:spTree>" +
        shape("<p:ph type=\"obj\" idx=\"13\"/>",
              "<a:lstStyle>" + latin("lvl1pPr", "AcadNusx") + "</a:lstStyle><a:p/>") +
        "</p:spTree></p:cSld></p:sldLayout>";
    const auto run = [](const std::string& text) {
        return "<a:r><a:rPr lang=\"ka-GE\" b=\"1\"/><a:t>" + text + "</a:t></a:r>";
    };
    const std::string english = "Please find the signed contract";
    const std::string slide =
        "<p:sld" + ns + "><p:cSld><p:spTree>" +
        shape("<p:ph type=\"title\"/>", "<a:bodyPr/><a:p>" + run(kDinamic) + "</a:p>") +
        shape("<p:ph idx=\"13\"/>", "<a:bodyPr/><a:p>" + run("gamarjoba") + "</a:p>") +
        shape("<p:ph type=\"body\" idx=\"1\"/>",
              "<a:bodyPr/><a:p><a:pPr lvl=\"1\"/><a:r><a:t>gamarjoba</a:t></a:r></a:p>") +
        shape("", "<a:bodyPr/><a:p><a:r><a:t>" + english + "</a:t></a:r></a:p>") +
        // A text box's second level, which the master's other style says nothing of: the
        // presentation's default text style's.
        shape("", "<a:bodyPr/><a:p><a:pPr lvl=\"1\"/><a:r><a:t>gamarjoba</a:t></a:r></a:p>") +
        "</p:spTree></p:cSld></p:sld>";
    const std::string notesMaster =
        "<p:notesMaster" + ns + "><p:cSld><p:spTree/></p:cSld><p:notesStyle>" +
        latin("lvl1pPr", "AcadNusx") + "</p:notesStyle></p:notesMaster>";
    const std::string notes = "<p:notes" + ns + "><p:cSld><p:spTree>" +
                              shape("<p:ph type=\"body\" idx=\"1\"/>",
                                    "<a:bodyPr/><a:p><a:r><a:t>gamarjoba</a:t></a:r></a:p>") +
                              "</p:spTree></p:cSld></p:notes>";
    const std::string bytes = zipOf(
        {{"[Content_Types].xml", "<Types/>"},
         {"ppt/presentation.xml", "<p:presentation" + ns + "><p:defaultTextStyle>" +
                                      latin("lvl2pPr", "AcadNusx") +
                                      "</p:defaultTextStyle></p:presentation>"},
         {"ppt/theme/theme1.xml", theme},
         {"ppt/slideMasters/slideMaster1.xml", master},
         {"ppt/slideMasters/_rels/slideMaster1.xml.rels", rels("theme", "../theme/theme1.xml")},
         {"ppt/slideLayouts/slideLayout1.xml", layout},
         {"ppt/slideLayouts/_rels/slideLayout1.xml.rels",
          rels("slideMaster", "../slideMasters/slideMaster1.xml")},
         {"ppt/slides/slide1.xml", slide},
         {"ppt/slides/_rels/slide1.xml.rels",
          rels("slideLayout", "../slideLayouts/slideLayout1.xml")},
         {"ppt/notesMasters/notesMaster1.xml", notesMaster},
         {"ppt/notesSlides/notesSlide1.xml", notes},
         {"ppt/notesSlides/_rels/notesSlide1.xml.rels",
          rels("notesMaster", "../notesMasters/notesMaster1.xml")}});
    const ConvertedDocument done = convertDocument(bytes, {});
    EXPECT_EQ(done.letters, 45u) << done.report;
    EXPECT_NE(done.report.find("Calibri: kept (other text)"), std::string::npos) << done.report;
    const std::string converted = partOf(done.bytes, "ppt/slides/slide1.xml");
    EXPECT_EQ(textsOf(converted, "a:t"), kGeorgian + kGeorgian + kGeorgian + english + kGeorgian);
    const std::string sylfaen = "<a:latin typeface=\"Sylfaen\"/>";
    for (const std::string& run :
         {"<a:r><a:rPr lang=\"ka-GE\" b=\"1\">" + sylfaen + "</a:rPr><a:t>" + kGeorgian,
          "<a:r><a:rPr>" + sylfaen + "</a:rPr><a:t>" + kGeorgian, "<a:r><a:t>" + english}) {
        EXPECT_NE(converted.find(run), std::string::npos) << run << "\n" << converted;
    }
    const std::string notesPage = partOf(done.bytes, "ppt/notesSlides/notesSlide1.xml");
    EXPECT_NE(notesPage.find("<a:r><a:rPr>" + sylfaen + "</a:rPr><a:t>" + kGeorgian),
              std::string::npos)
        << notesPage;
    // Out of Unicode and back.
    const ConvertedDocument out = convertDocument(done.bytes, intoDinamic());
    EXPECT_EQ(out.letters, 45u) << out.report;
    const ConvertedDocument back = convertDocument(out.bytes, {});
    EXPECT_EQ(back.letters, 45u) << back.report;
    for (const char* part : {"ppt/slides/slide1.xml", "ppt/notesSlides/notesSlide1.xml"}) {
        EXPECT_EQ(textsOf(partOf(back.bytes, part), "a:t"),
                  textsOf(partOf(done.bytes, part), "a:t"))
            << part;
    }
}

// A chart in a DOCX, an XLSX or a PPTX: its title's runs in their fonts, its series' names and
// categories in the chart's own font (which takes its Unicode name), a number stays, and the
// strings of the workbook it embeds agree with its caches. Out of Unicode the caches stay, as
// they are made anew from their cells when shown.
TEST(Charts, TitlesAndCachedStringsInTheirFonts) {
    const std::string chart =
        "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart><c:title>"
        "<c:tx><c:rich><a:bodyPr/><a:p><a:r><a:rPr><a:latin typeface=\"Geo_Times\"/></a:rPr>"
        "<a:t>" +
        kDinamic +
        "</a:t></a:r></a:p></c:rich></c:tx></c:title><c:plotArea><c:barChart><c:ser><c:tx>"
        "<c:strRef><c:f>Sheet1!$B$1</c:f><c:strCache><c:ptCount val=\"1\"/><c:pt idx=\"0\">"
        "<c:v>gamarjoba</c:v></c:pt></c:strCache></c:strRef></c:tx><c:cat><c:strRef><c:f>"
        "Sheet1!$A$2</c:f><c:strCache><c:pt idx=\"0\"><c:v>gamarjoba</c:v></c:pt></c:strCache>"
        "</c:strRef></c:cat><c:val><c:numRef><c:numCache><c:pt idx=\"0\"><c:v>12</c:v></c:pt>"
        "</c:numCache></c:numRef></c:val></c:ser></c:barChart></c:plotArea></c:chart><c:txPr>"
        "<a:bodyPr/><a:p><a:pPr><a:defRPr><a:latin typeface=\"AcadNusx\"/></a:defRPr></a:pPr>"
        "</a:p></c:txPr></c:chartSpace>";
    for (const char* folder : {"word/", "xl/", "ppt/"}) {
        SCOPED_TRACE(folder);
        const std::string name = std::string(folder) + "charts/chart1.xml";
        const std::string main = std::string(folder) == "word/" ? "word/document.xml"
                                 : std::string(folder) == "xl/" ? "xl/workbook.xml"
                                                                : "ppt/presentation.xml";
        // The chart's data, embedded as Word and PowerPoint keep it: its strings agree with the
        // caches.
        const std::string x = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
        const std::string embedded =
            zipOf({{"[Content_Types].xml", "<Types/>"},
                   {"xl/sharedStrings.xml",
                    "<sst " + x + "><si><t>gamarjoba</t></si><si><t>gamarjoba ok</t></si></sst>"},
                   {"xl/worksheets/sheet1.xml",
                    "<worksheet " + x +
                        "><sheetData><row><c t=\"inlineStr\"><is><t>"
                        "gamarjoba</t></is></c></row></sheetData></worksheet>"}});
        const std::string embedding = std::string(folder) + "embeddings/Book1.xlsx";
        const std::string bytes =
            zipOf({{"[Content_Types].xml", "<Types/>"},
                   {main, "<x/>"},
                   {name, chart},
                   {std::string(folder) + "charts/_rels/chart1.xml.rels",
                    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                    "relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas."
                    "openxmlformats.org/officeDocument/2006/relationships/package\" "
                    "Target=\"../embeddings/Book1.xlsx\"/></Relationships>"},
                   {embedding, embedded}});
        const ConvertedDocument done = convertDocument(bytes, {});
        EXPECT_EQ(done.letters, 27u) << done.report;
        if (std::string(folder) != "xl/") {  // a workbook's charts show its own cells
            const std::string workbook = partOf(done.bytes, embedding);
            EXPECT_EQ(textsOf(partOf(workbook, "xl/sharedStrings.xml"), "t"),
                      kGeorgian + "gamarjoba ok");
            EXPECT_EQ(textsOf(partOf(workbook, "xl/worksheets/sheet1.xml"), "t"), kGeorgian);
        }
        const std::string converted = partOf(done.bytes, name);
        EXPECT_EQ(textsOf(converted, "a:t") + textsOf(converted, "c:v"),
                  kGeorgian + kGeorgian + kGeorgian + "12");
        EXPECT_NE(converted.find("<a:latin typeface=\"Sylfaen\"/></a:defRPr>"), std::string::npos)
            << converted;
        const ConvertedDocument out = convertDocument(done.bytes, intoDinamic());
        EXPECT_EQ(out.letters, 9u) << out.report;
        EXPECT_EQ(textsOf(partOf(out.bytes, name), "c:v"), kGeorgian + kGeorgian + "12");
        EXPECT_EQ(textsOf(partOf(convertDocument(out.bytes, {}).bytes, name), "a:t"), kGeorgian);
    }
}

// SmartArt's data and drawing and a sheet's shapes: their runs in their fonts, both ways.
TEST(Charts, SmartArtAndShapes) {
    const auto part = [](const std::string& root) {
        return "<" + root +
               " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><x:pt "
               "xmlns:x=\"urn:other\"><x:t><a:bodyPr/><a:p><a:r><a:rPr><a:latin "
               "typeface=\"AcadNusx\"/></a:rPr><a:t>gamarjoba</a:t></a:r></a:p></x:t></x:pt></" +
               root + ">";
    };
    for (const auto& [main, name] : {std::pair{"ppt/presentation.xml", "ppt/diagrams/data1.xml"},
                                     {"ppt/presentation.xml", "ppt/diagrams/drawing1.xml"},
                                     {"word/document.xml", "word/diagrams/data1.xml"},
                                     {"xl/workbook.xml", "xl/drawings/drawing1.xml"}}) {
        SCOPED_TRACE(name);
        const std::string bytes =
            zipOf({{"[Content_Types].xml", "<Types/>"}, {main, "<x/>"}, {name, part("dataModel")}});
        const ConvertedDocument done = convertDocument(bytes, {});
        EXPECT_EQ(done.letters, 9u) << done.report;
        const std::string converted = partOf(done.bytes, name);
        EXPECT_NE(converted.find("<a:latin typeface=\"Sylfaen\"/></a:rPr><a:t>" + kGeorgian),
                  std::string::npos)
            << converted;
        const ConvertedDocument out = convertDocument(done.bytes, intoDinamic());
        EXPECT_EQ(out.letters, 9u) << out.report;
        EXPECT_EQ(textsOf(partOf(convertDocument(out.bytes, {}).bytes, name), "a:t"), kGeorgian);
    }
}

// PPTX out of Unicode: a run's Georgian letters in runs of their own whose a:latin is the
// legacy font, in the place the schema gives it; into Unicode again, the text is as it was.
TEST(Pptx, OutOfUnicodeAndBack) {
    const std::string fill = "<a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill>";
    const std::string slide =
        "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld>"
        "<p:spTree><p:sp><p:txBody><a:p>"
        "<a:r><a:rPr lang=\"ka-GE\">" +
        fill +
        "<a:latin typeface=\"Sylfaen\" panose=\"0\"/><a:cs "
        "typeface=\"Sylfaen\"/></a:rPr><a:t>" +
        kGeorgian +
        " ok</a:t></a:r>"
        "<a:r><a:t>" +
        kGeorgian +
        "</a:t></a:r>"
        "<a:r><a:rPr lang=\"en-US\"/><a:t>" +
        kGeorgian +
        "</a:t></a:r>"
        "<a:r><a:rPr b=\"1\">" +
        fill + "<a:ea typeface=\"X\"/></a:rPr><a:t>" + kGeorgian +
        "</a:t></a:r>"
        "<a:fld type=\"slidenum\"><a:t>" +
        kGeorgian +
        "</a:t></a:fld>"
        "</a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
    const std::string bytes = zipOf({{"[Content_Types].xml", "<Types/>"},
                                     {"ppt/presentation.xml", "<presentation/>"},
                                     {"ppt/slides/slide1.xml", slide}});
    const ConvertedDocument out = convertDocument(bytes, intoDinamic());
    EXPECT_EQ(out.letters, 36u) << out.report;
    const std::string converted = partOf(out.bytes, "ppt/slides/slide1.xml");
    const std::string latin = "<a:latin typeface=\"Geo_Times\"/>";
    for (const std::string& run :
         {"<a:r><a:rPr lang=\"ka-GE\">" + fill + latin +
              "<a:cs typeface=\"Sylfaen\"/></a:rPr><a:t>" + kDinamic +
              "</a:t></a:r><a:r><a:rPr lang=\"ka-GE\">" + fill +
              "<a:latin typeface=\"Sylfaen\" panose=\"0\"/><a:cs typeface=\"Sylfaen\"/></a:rPr>"
              "<a:t> ok</a:t></a:r>",
          "<a:r><a:rPr>" + latin + "</a:rPr><a:t>" + kDinamic + "</a:t></a:r>",
          "<a:r><a:rPr lang=\"en-US\">" + latin + "</a:rPr><a:t>" + kDinamic + "</a:t></a:r>",
          "<a:r><a:rPr b=\"1\">" + fill + latin + "<a:ea typeface=\"X\"/></a:rPr><a:t>" + kDinamic +
              "</a:t></a:r>",
          // A field's text is made anew when it is shown.
          "<a:fld type=\"slidenum\"><a:t>" + kGeorgian + "</a:t></a:fld>"}) {
        EXPECT_NE(converted.find(run), std::string::npos) << run << "\n" << converted;
    }
    const ConvertedDocument back = convertDocument(out.bytes, {});
    EXPECT_EQ(back.letters, 36u) << back.report;
    EXPECT_EQ(textsOf(partOf(back.bytes, "ppt/slides/slide1.xml"), "a:t"), textsOf(slide, "a:t"));
}

// Out of Unicode, a letter with no byte in the legacy form is refused with the part and the
// place of the text that holds it, so that a person can find it in a workbook or a deck.
TEST(OutOfUnicode, ALetterWithNoByteIsRefusedWhereItStands) {
    const std::string noByte = "\xE1\x83\xB1";  // U+10F1, no letter of Normal text
    const std::string x = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    const std::string a = "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {zipOf({{"[Content_Types].xml", "<Types/>"},
                {"xl/workbook.xml", "<workbook " + x + "/>"},
                {"xl/sharedStrings.xml", "<sst " + x + "><si><t>ok</t></si>\n<si><t>" + kGeorgian +
                                             noByte + "</t></si></sst>"}}),
         "xl/sharedStrings.xml, line 2, column 8: U+10F1 has no byte"},
        {zipOf({{"[Content_Types].xml", "<Types/>"},
                {"ppt/presentation.xml", "<presentation/>"},
                {"ppt/slides/slide1.xml", "<p:sld " + std::string(a) + "><a:p><a:r><a:t>" + noByte +
                                              "</a:t></a:r></a:p></p:sld>"}}),
         "ppt/slides/slide1.xml, line 1, column"},
        {docx(run("", kGeorgian + noByte)), "word/document.xml, line 1, column"},
    };
    DocumentOptions intoNormal;
    intoNormal.to = Form::Normal;
    intoNormal.legacyFont = "AcadNusx";
    for (const auto& [bytes, message] : cases) {
        SCOPED_TRACE(message);
        KeptSink sink;
        try {
            convertDocument(bytes, intoNormal, sink);
            FAIL() << "converted";
        } catch (const DocumentError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
        EXPECT_EQ(sink.written, "");
    }
}

struct Refused {
    const char* name;
    std::string document;
    std::string message;
};

class Refuses : public ::testing::TestWithParam<Refused> {};

TEST_P(Refuses, WithAClearMessage) {
    try {
        convertDocument(GetParam().document, {});
        FAIL() << "converted";
    } catch (const DocumentError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

const std::string kDocx = docx("<w:p/>");

// Two entries whose central records point at the same local header and data: a small archive
// of many such would be copied whole once for each.
std::string overlapping() {
    std::string zip = zipOf({{"word/document.xml", "<a/>"}, {"word/media/image1.png", "x"}});
    const std::size_t second = zip.rfind(std::string("PK\x01\x02", 4));
    zip.replace(second + 42, 4, std::string(4, '\0'));
    return zip;
}

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// A compound file whose directory names one stream: its header, then the entry, its name in
// UTF-16LE and the name's length in bytes.
std::string compound(const std::string& stream) {
    std::string bytes = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0');
    std::string entry(128, '\0');
    for (std::size_t i = 0; i < stream.size(); ++i) {
        entry[2 * i] = stream[i];
    }
    entry[64] = static_cast<char>((stream.size() + 1) * 2);
    return bytes + entry;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, Refuses,
    ::testing::Values(
        Refused{"cut_zip", kDocx.substr(0, kDocx.size() - 30), "malformed zip archive"},
        Refused{"encrypted_entry", zipOf({{"word/document.xml", "x", 1}}), "encrypted"},
        Refused{"entry_larger_than_it_claims", zipOf({{"word/document.xml", "<a/>", 0, 3}}),
                "malformed zip archive"},
        Refused{"overlapping_entries", overlapping(),
                "malformed zip archive: word/media/image1.png overlaps word/document.xml"},
        // The second's text was lost: written over with the first's, converted.
        Refused{"two_entries_of_one_name",
                zipOf({{"word/document.xml", "<a/>"}, {"word/document.xml", "<b/>"}}),
                "malformed zip archive: two entries are named word/document.xml"},
        Refused{"zip_bomb", zipOf({{"word/document.xml", "<a/>", 0, 600u << 20}}),
                "expands to more than"},
        Refused{"malformed_xml", zipOf({{"word/document.xml", "<w:document><w:body>"}}),
                "word/document.xml is not well-formed XML"},
        // Walked as it was, each element looked its namespaces up through every open one: hours.
        Refused{"nested_200000_deep", docx(repeat("<w:x>", 200000) + repeat("</w:x>", 200000)),
                "word/document.xml nests elements more than 5000 deep"},
        Refused{"document_type",
                zipOf({{"word/document.xml", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"}}),
                "declares a document type"},
        Refused{"unbalanced_rtf", "{\\rtf1{\\f0 x}", "groups are not closed"},
        // Said as "1 groups are not closed", which sent the reader looking for a brace.
        Refused{"binary_longer_than_the_document", "{\\rtf1 x\\bin4000000000 ab}",
                "a \\bin4000000000 claims more bytes than follow it"},
        Refused{"bad_hex", "{\\rtf1 \\'zz}", "hexadecimal"},
        Refused{"control_word_after_the_end", "{\\rtf1 x}\\par", "after the document's last }"},
        Refused{"word_2003_xml",
                "<?xml version=\"1.0\"?><?mso-application progid=\"Word.Document\"?>"
                "<w:wordDocument/>",
                "2003 XML document, which is not converted here"},
        Refused{"encrypted_odt",
                zipOf({{"mimetype", "application/vnd.oasis.opendocument.text"},
                       {"content.xml", "\x01\x02"},
                       {"META-INF/manifest.xml", "<manifest:encryption-data/>"}}),
                "the document is encrypted"},
        Refused{"old_word", compound("WordDocument"), "old Office document"},
        Refused{"password_protected", compound("EncryptedPackage"), "password-protected"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telvaris
