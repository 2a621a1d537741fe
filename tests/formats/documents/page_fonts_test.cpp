// Pages converted into Unicode by the fonts they name: which text each font shows, by the
// cascade a browser applies, and what becomes of the names.
#include "formats/documents/page_fonts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "formats/documents/zip_archive.h"

namespace telvaris {
namespace {

// Normal text, long enough for a font it stands in to be judged by it.
const std::string kNormal =
    "dRes Zalian cxela, amitom zRvaze wavedit da mTeli dRe vbanaobdiT. saRamos qalaqSi "
    "davbrundiT da didxans visaubreT.";
// The same sentence as kNormal, letter for letter: its 96 letters in Unicode, with spaces, commas
// and full stops in the same places. Capitals in kNormal are letters of their own, not upper case:
// R gives ღ, Z gives ძ, T gives თ and S gives შ. Change one string and the other must follow, as
// must the count of 96 in the report expected below.
const std::string kGeorgian =
    "დღეს ძალიან ცხელა, ამიტომ ზღვაზე წავედიტ და მთელი დღე ვბანაობდით. საღამოს ქალაქში "
    "დავბრუნდით და დიდხანს ვისაუბრეთ.";
// Plain Latin letters, the same ones that Normal text uses for Georgian. Wherever a test puts this
// sentence, a font wrongly taken to show it would turn it into Georgian, so finding it unchanged
// proves which font was chosen.
const std::string kEnglish = "The committee met on Tuesday and agreed on the new opening hours.";

// One row of a table: a whole page and the exact bytes it must become. Both directions use it,
// into Unicode and out of it; the name only labels a failure.
struct PageCase {
    const char* name;
    std::string page;
    std::string expected;
};

// Converts a page with its linked sheets held in a map, so that no test needs files. With the
// default empty map every sheet asked for counts as unreadable.
ConvertedPage converted(const std::string& page, DocumentOptions options = {},
                        std::map<std::string, std::string> sheets = {}) {
    return convertPage(page, options, [sheets](const std::string& path) {
        const auto found = sheets.find(path);
        // No value means that the sheet cannot be read, which differs from a sheet that is there
        // but empty. The explicit optional is needed because nullopt and a plain string have no
        // common type for the two branches.
        return found == sheets.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
}

// Two effects are told apart here: text is converted by the one font that shows it, while a
// converted family is renamed wherever it is named. In descendant_and_child the i element is a
// child of b, not of div, so the LitNusx rule matches nothing: its sentence stays English and,
// with no text converted, LitNusx keeps its name.
TEST(PageFonts, TheCascadeDecidesEachTextsFont) {
    const PageCase cases[] = {
        {"font_face", "<font face=\"AcadNusx\">" + kNormal + "</font> " + kEnglish,
         "<font face=\"Sylfaen\">" + kGeorgian + "</font> " + kEnglish},
        // A list's first family shows the text; a converted family is renamed wherever named.
        {"face_list",
         "<font face='AcadNusx, Arial'>gamarjoba</font><font face='Arial, AcadNusx'>" + kEnglish +
             "</font>",
         "<font face='Sylfaen, Arial'>გამარჯობა</font><font face='Arial, Sylfaen'>" + kEnglish +
             "</font>"},
        {"class_rule", "<style>.g { font-family: 'AcadNusx' }</style><p class=g>gamarjoba</p>x",
         "<style>.g { font-family: 'Sylfaen' }</style><p class=g>გამარჯობა</p>x"},
        {"id_over_class",
         "<style>#e { font-family: Arial } .g { font-family: AcadNusx }</style>"
         "<p class='g' id='e'>" +
             kEnglish + "</p><p class=g>gamarjoba</p>",
         "<style>#e { font-family: Arial } .g { font-family: Sylfaen }</style>"
         "<p class='g' id='e'>" +
             kEnglish + "</p><p class=g>გამარჯობა</p>"},
        {"later_rule_wins",
         "<style>p { font-family: AcadNusx } p { font-family: Arial }</style><p>" + kEnglish +
             "</p>",
         "<style>p { font-family: AcadNusx } p { font-family: Arial }</style><p>" + kEnglish +
             "</p>"},
        {"descendant_and_child",
         "<style>div p { font-family: AcadNusx } div > i { font-family: LitNusx }</style>"
         "<div><p>gamarjoba</p><b><i>" +
             kEnglish + "</i></b></div><p>" + kEnglish + "</p>",
         "<style>div p { font-family: Sylfaen } div > i { font-family: LitNusx }</style>"
         "<div><p>გამარჯობა</p><b><i>" +
             kEnglish + "</i></b></div><p>" + kEnglish + "</p>"},
        {"grouping_and_shorthand",
         "<style>h1, .t { font: bold 12px/1.5 \"AcadNusx\", serif }</style><h1>saxli</h1>"
         "<p class=t>kari</p>",
         "<style>h1, .t { font: bold 12px/1.5 \"Sylfaen\", serif }</style><h1>სახლი</h1>"
         "<p class=t>კარი</p>"},
        // Inline style beats a rule; !important beats inline style.
        {"inline_and_important",
         "<style>p { font-family: Arial } b { font-family: Arial !important }</style>"
         "<p style=\"font-family: AcadNusx\">gza <b style='font-family: AcadNusx'>" +
             kEnglish + "</b></p>",
         "<style>p { font-family: Arial } b { font-family: Arial !important }</style>"
         "<p style=\"font-family: Sylfaen\">გზა <b style='font-family: Sylfaen'>" +
             kEnglish + "</b></p>"},
        // The body's font, English spans in Arial inside it, entities and PHP as they stand.
        {"inherited_with_spans",
         "<body style='font-family: LitNusx'><p>" + kNormal +
             "&nbsp;<span style='font: 10px "
             "Arial'>" +
             kEnglish +
             "</span> <?php if ($a > 1) echo 'gza'; ?> <a href='?id=1'>gza</a>"
             "</p></body>",
         "<body style='font-family: Sylfaen'><p>" + kGeorgian +
             "&nbsp;<span style='font: 10px "
             "Arial'>" +
             kEnglish +
             "</span> <?php if ($a > 1) echo 'gza'; ?> <a href='?id=1'>გზა</a>"
             "</p></body>"},
        {"basefont", "<basefont face=AcadNusx><p>gamarjoba</p>",
         "<basefont face=Sylfaen><p>გამარჯობა</p>"},
        {"attribute_selector",
         "<style>[lang=ka] { font-family: AcadNusx }</style><p lang=ka>gza</p><p lang=en>gza</p>",
         "<style>[lang=ka] { font-family: Sylfaen }</style><p lang=ka>გზა</p><p lang=en>gza</p>"},
        // A generic family names no font: that text is judged alone.
        {"generic_family",
         "<style>p { font-family: serif }</style><body style='font-family: "
         "AcadNusx'><p>" +
             kEnglish + "</p>gza",
         "<style>p { font-family: serif }</style><body style='font-family: Sylfaen'><p>" +
             kEnglish + "</p>გზა"},
        // Heads out of place close where the body's content begins, never the body.
        {"heads_out_of_place",
         "<head><head><body style='font-family: AcadNusx'>gza</head><p>kari</p>",
         "<head><head><body style='font-family: Sylfaen'>გზა</head><p>კარი</p>"},
        // Scripts, style sheets' other rules and comments stay; a paragraph closes at a block.
        {"scripts_and_comments",
         "<p style='font-family:AcadNusx'>gza<div>" + kEnglish +
             "</div><!-- gza --><script>var "
             "gza = 1;</script>",
         "<p style='font-family:Sylfaen'>გზა<div>" + kEnglish +
             "</div><!-- gza --><script>var "
             "gza = 1;</script>"},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ConvertedPage page = converted(c.page);
        // Naming a font is enough, even if nothing is converted. In later_rule_wins Arial shows
        // all the text, so the bytes equal the input, yet byFont is true.
        EXPECT_TRUE(page.byFont);
        EXPECT_EQ(page.bytes, c.expected);
    }
}

// The Geo_Times family on a Dinamic page: its bytes become letters, a French à in Arial stays.
TEST(PageFonts, DinamicTextAndOtherFontsCharacters) {
    // Both texts use bytes from the same upper range, so only the font tells them apart. 0xE0
    // would be ჭ in Dinamic text, but under Arial it is the Windows-1252 à and must come out as
    // the two UTF-8 bytes C3 A0.
    const ConvertedPage page = converted(
        "<meta charset=windows-1252><font face=\"Geo_Times\">\xC2\xC0\xCC\xC0\xD2\xE3\xCF\xC1\xC0"
        "</font> <font face=Arial>voil\xE0</font>");
    EXPECT_EQ(page.bytes,
              "<meta charset=UTF-8><font face=\"Sylfaen\">გამარჯობა</font> <font "
              "face=Arial>voil\xC3\xA0</font>");
    EXPECT_EQ(page.charsets, 1u);
    // The last argument, true here, leaves the charset declaration as it stands, so charsets stays
    // 0. The font is still renamed and its letters still come out in UTF-8. No sheet reader is
    // needed, as the page links none.
    const ConvertedPage kept =
        convertPage("<meta charset=windows-1252><font face=LitNusx>gza", {}, {}, true);
    EXPECT_EQ(kept.bytes, "<meta charset=windows-1252><font face=Sylfaen>გზა");
    EXPECT_EQ(kept.charsets, 0u);
    EXPECT_EQ(page.report,
              "Geo_Times: dinamic, 9 letters converted (now Sylfaen); Arial: kept (too "
              "little text to tell)");
}

// A class in a font the program is not told about, from a linked sheet that imports another:
// judged by its text, or settled with --font; a sheet that cannot be read is said.
TEST(PageFonts, LinkedSheetsAndUnknownFonts) {
    const std::string page =
        "<link rel=stylesheet href=\"css/site.css\"><link rel=stylesheet href=gone.css>"
        "<p class=geo>" +
        kNormal + "</p><p class=small>gza</p><p>" + kEnglish + "</p>";
    // The keys are the paths the converter must ask for. The import of more.css is resolved
    // against the folder of the sheet that holds it, which gives css/more.css; gone.css is left
    // out so that reading it fails.
    const std::map<std::string, std::string> sheets = {
        {"css/site.css", "@import 'more.css';\n.geo { font-family: 'Kolkheti Nusx' }"},
        {"css/more.css", "/* small print */ .small { font-family: Kolkheti Small }"},
    };
    ConvertedPage done = converted(page, {}, sheets);
    // The fonts are named in the sheets and not in the page, so here only the text of class geo
    // changes. The three letters of class small are too few to judge an unknown font by.
    EXPECT_EQ(done.bytes,
              "<link rel=stylesheet href=\"css/site.css\"><link rel=stylesheet href=gone.css>"
              "<p class=geo>" +
                  kGeorgian + "</p><p class=small>gza</p><p>" + kEnglish + "</p>");
    EXPECT_EQ(done.sheetsUnread, std::vector<std::string>{"gone.css"});
    // The text under no font is the long English sentence, so it is kept as other text, a
    // different reason from too little text.
    EXPECT_EQ(done.report,
              "Kolkheti Nusx: normal, 96 letters converted (now Sylfaen); Kolkheti Small: kept "
              "(too little text to tell); no font named: kept (other text)");
    DocumentOptions options;
    // The key is in lower case while the sheet writes Kolkheti Small: the rule must still match,
    // and the report keeps the sheet's spelling. With the form given, three letters are enough to
    // convert.
    options.fonts["kolkheti small"] = FontRule{Form::Normal};
    options.unicodeFont = "BPG Arial";
    done = converted(page, options, sheets);
    EXPECT_NE(done.bytes.find("<p class=small>გზა</p>"), std::string::npos) << done.bytes;
    EXPECT_NE(done.report.find("Kolkheti Small: normal (--font), 3 letters converted (now BPG "
                               "Arial)"),
              std::string::npos)
        << done.report;
}

TEST(PageFonts, APageNamingNoFontIsLeftToBeJudgedWhole) {
    // Three near misses: a font tag inside PHP code is not markup, a style rule may set no family,
    // and a font element may set only a colour.
    for (const std::string& page :
         {std::string("<p>") + kNormal + "</p><?php echo '<font face=x>'; ?>",
          std::string("<style>p { color: red }</style>gza"),
          std::string("<font color=red>gza</font>")}) {
        SCOPED_TRACE(page);
        const ConvertedPage done = converted(page);
        EXPECT_FALSE(done.byFont);
        // No bytes come back when byFont is false, so a caller must look at byFont before using
        // them as the page.
        EXPECT_EQ(done.bytes, "");
    }
}

// Out of Unicode: the Georgian letters of the text, and those alone, go into spans of the legacy
// font, run by run within each piece of text between tags and entities.
TEST(PageFonts, OutOfUnicodeTheLettersGoIntoSpansOfTheLegacyFont) {
    const std::string span = "<span style=\"font-family: 'AcadNusx'\">";
    // A span runs from the first letter of a run to the last, with the spaces and punctuation
    // between them inside; what follows the last letter stays outside. So the first case cuts the
    // final full stop off kNormal, and in entities_stay the space and the 2 after g come after the
    // closing tag. A numeric entity stays even when it stands for a Georgian letter, as 4304 does.
    // In title, option and textarea the letters are converted with no span around them.
    const PageCase cases[] = {
        {"text", "<p>" + kGeorgian + "</p>",
         "<p>" + span + kNormal.substr(0, kNormal.size() - 1) + "</span>.</p>"},
        {"across_inline_elements", "<p>გამარ<b>ჯობა</b>, Tom!</p>",
         "<p>" + span + "gamar</span><b>" + span + "joba</span></b>, Tom!</p>"},
        {"markup_and_code_stay",
         "<img alt=\"გზა\" title='ა'><!-- გზა --><script>var a = \"გზა\";</script>"
         "<style>p:before { content: \"გზა\" }</style><?php echo \"<p>გზა\"; ?>",
         "<img alt=\"გზა\" title='ა'><!-- გზა --><script>var a = \"გზა\";</script>"
         "<style>p:before { content: \"გზა\" }</style><?php echo \"<p>გზა\"; ?>"},
        {"entities_stay", "<p>&#4304;ბ&amp;გ 2&nbsp;ა</p>",
         "<p>&#4304;" + span + "b</span>&amp;" + span + "g</span> 2&nbsp;" + span + "a</span></p>"},
        {"no_span_where_none_may_stand",
         "<title>ჩვენი საიტი</title><select><option>ერთი<option>ორი</select>ა"
         "<textarea>გზა</textarea>",
         "<title>Cveni saiti</title><select><option>erTi<option>ori</select>" + span +
             "a</span><textarea>gza</textarea>"},
        {"other_text_stays", "<p class=\"en\">Opening hours &copy; 2004</p>",
         "<p class=\"en\">Opening hours &copy; 2004</p>"},
        {"not_utf8_stays", "<p>\xC2\xC0\xCC\xC0</p>", "<p>\xC2\xC0\xCC\xC0</p>"},
    };
    DocumentOptions options;
    options.to = Form::Normal;
    options.legacyFont = "AcadNusx";
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pageOutOfUnicode(c.page, options).bytes, c.expected);
    }
    // The name passes through two layers of quoting. As a CSS string in single quotes its
    // apostrophe takes a backslash; then, inside an attribute in double quotes, the double quotes,
    // the ampersand and the less-than sign become entities. The greater-than sign may stay.
    options.legacyFont = "Geo's \"Times\" & <co>";
    options.to = Form::Dinamic;
    const ConvertedPage done = pageOutOfUnicode("<p>გზა</p>", options);
    // The Dinamic bytes C2, C6 and C0 for გზა are written as the characters U+00C2, U+00C6 and
    // U+00C0 in UTF-8, so the page keeps one encoding. That makes six bytes, but letters counts
    // three.
    EXPECT_EQ(done.bytes,
              "<p><span style=\"font-family: 'Geo\\'s &quot;Times&quot; &amp; &lt;co>'\">"
              "\xC3\x82\xC3\x86\xC3\x80</span></p>");
    EXPECT_EQ(done.letters, 3u);
}

// Into Unicode by its font, then back out in that font: the page shows the same text.
TEST(PageFonts, IntoUnicodeAndBackTheTextIsTheSame) {
    const std::string page =
        "<html><head><title>Our society</title></head><body><p><font face=\"AcadNusx\">" + kNormal +
        "</font> <i>" + kEnglish + "</i></p></body></html>";
    const ConvertedPage into = converted(page);
    // Stops the test here, since without byFont the bytes would be empty and the way back would
    // have nothing to show.
    ASSERT_TRUE(into.byFont);
    DocumentOptions options;
    options.to = Form::Normal;
    options.legacyFont = "AcadNusx";
    const std::string back = pageOutOfUnicode(into.bytes, options).bytes;
    // Drops the tags and keeps the text between them. The markup cannot be compared, because the
    // way back adds spans and leaves the renamed font element. It is enough for these pages, which
    // have no greater-than sign outside the end of a tag.
    const auto text = [](const std::string& html) {
        std::string out;
        bool tag = false;
        for (const char c : html) {
            tag = c == '<' ? true : c == '>' ? false : tag;
            if (!tag && c != '>') {
                out += c;
            }
        }
        return out;
    };
    EXPECT_EQ(text(back), text(page));
    // The face stays Sylfaen; the span inside it is nearer to the text, so its AcadNusx is the
    // font that shows it.
    EXPECT_NE(back.find("<font face=\"Sylfaen\"><span style=\"font-family: 'AcadNusx'\">dRes"),
              std::string::npos)
        << back;
}

// U+10F1 has no place in Normal text. By default one such letter fails the whole page, though the
// letter before it could be written; with replace it becomes a question mark, inside the same span
// as its neighbour.
TEST(PageFonts, OutOfUnicodeALetterWithNoByte) {
    DocumentOptions options;
    options.to = Form::Normal;
    options.legacyFont = "AcadNusx";
    EXPECT_THROW(pageOutOfUnicode("<p>ა\u10F1</p>", options), DocumentError);
    options.replace = true;
    EXPECT_EQ(pageOutOfUnicode("<p>ა\u10F1</p>", options).bytes,
              "<p><span style=\"font-family: 'AcadNusx'\">a?</span></p>");
}

TEST(PageFonts, NamesPages) {
    // The extension is matched whatever its case.
    EXPECT_TRUE(namesPage("site/index.PHP"));
    EXPECT_TRUE(namesPage("a.html"));
    EXPECT_FALSE(namesPage("menu.js"));
    // Only the end of the path counts: a folder called dir.html does not make the file in it a
    // page.
    EXPECT_FALSE(namesPage("dir.html/readme"));
}

}  // namespace
}  // namespace telvaris
