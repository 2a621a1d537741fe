// Which form a text is in, on texts written for this test: none of them comes from the word
// lists the detector's statistics were measured on.
#include "core/detect.h"

#include <gtest/gtest.h>

#include <string>

#include "core/letters.h"

namespace telvaris {
namespace {

// Normal text as Dinamic bytes, through the decode lookup (markup aside: these have none).
std::string dinamic(const std::string& normal) {
    std::string bytes;
    for (const char c : normal) {
        bytes += static_cast<char>(decodeLookup(static_cast<std::uint8_t>(c)));
    }
    return bytes;
}

Verdict detect(const std::string& text, std::size_t piece = std::string::npos) {
    FormDetector detector;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        const std::string part = text.substr(at, piece);
        detector.add(reinterpret_cast<const std::uint8_t*>(part.data()), part.size());
    }
    return detector.detect().verdict;
}

const std::string kNormalLine = "saqarTvelo aris qveyana kavkasiaSi, misi dedaqalaqi Tbilisia.";
const std::string kNormalPage =
    "dRes Zalian cxela, amitom zRvaze wavedit da mTeli dRe vbanaobdiT. saRamos qalaqSi "
    "davbrundiT, vivaxSmeT da didxans visaubreT im wignze, romelic Cemma megobarma "
    "mosaCuqrad gamougzavna. is ambobs, rom yvelaze kargi wignebi bavSvobaSi waikiTxa, "
    "roca sofelSi bebiasTan cxovrobda da yoveli zafxuli mTebSi atarebda. xval isev "
    "zRvaze wavalT, Tu amindi ar gafuWdeba.\n";

struct DetectCase {
    const char* name;
    std::string text;
    Verdict expected;
};

void PrintTo(const DetectCase& c, std::ostream* os) {
    *os << c.name;
}

class Detect : public ::testing::TestWithParam<DetectCase> {};

// The verdict does not depend on how the text comes in.
TEST_P(Detect, Verdict) {
    const DetectCase& c = GetParam();
    EXPECT_EQ(verdictName(detect(c.text)), verdictName(c.expected));
    EXPECT_EQ(verdictName(detect(c.text, 7)), verdictName(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    FormDetector, Detect,
    ::testing::Values(
        DetectCase{"normal_line", kNormalLine, Verdict::Normal},
        DetectCase{"normal_page", kNormalPage, Verdict::Normal},
        // Tags and PHP code say nothing: only the text between them counts.
        DetectCase{"normal_in_html",
                   "<html><head><title>ambebi</title></head><body class=\"news\">\n<p>" +
                       kNormalPage + "</p><?php echo $footer; ?></body></html>\n",
                   Verdict::Normal},
        DetectCase{"dinamic_line", dinamic(kNormalLine), Verdict::Dinamic},
        DetectCase{"dinamic_page_in_html",
                   "<html><body><p class=\"text\">" + dinamic(kNormalPage) + "</p></body></html>",
                   Verdict::Dinamic},
        DetectCase{"unicode_line", "საქართველო არის ქვეყანა კავკასიაში.", Verdict::Unicode},
        DetectCase{"unicode_with_a_byte_order_mark", "\xEF\xBB\xBFთბილისი", Verdict::Unicode},
        DetectCase{"english_line",
                   "The old bridge over the river was closed for repairs last winter.",
                   Verdict::Other},
        DetectCase{"english_page_in_html",
                   "<html><body><h1>Opening hours</h1><p>The library opens at nine in the "
                   "morning and closes at six in the evening. On Sundays it stays closed, "
                   "except during the exam weeks in June, when students may read in the main "
                   "hall until midnight. Please return borrowed books within three weeks.</p>"
                   "</body></html>",
                   Verdict::Other},
        DetectCase{"french_utf8",
                   "Le petit chat dort sur le canapé pendant que la pluie tombe doucement.",
                   Verdict::Other},
        DetectCase{"french_windows_1252",
                   "Nous avons visit\xE9 le mus\xE9"
                   "e avant de d\xEEner pr\xE8s de la gare.",
                   Verdict::Other},
        DetectCase{"german_utf8",
                   "Der kleine Hund schläft auf dem Sofa, während draußen der Regen fällt.",
                   Verdict::Other},
        DetectCase{"german_windows_1252",
                   "Morgen fahren wir mit dem Zug nach M\xFCnchen und besuchen die Gro\xDF"
                   "eltern.",
                   Verdict::Other},
        // Too few letters to tell a language by.
        DetectCase{"one_word", "gamarjoba", Verdict::Unsure},
        DetectCase{"digits_and_markup", "<p>12.05.2024</p> <br> 42", Verdict::Unsure},
        // UTF-8 as the converters judge it: a surrogate or an overlong form is no Unicode, and
        // Georgian UTF-8 with a damaged byte is no 8-bit form either (its lead bytes are
        // Geo_Times letter bytes).
        DetectCase{"unicode_with_a_surrogate", "საქართველო არის ქვეყანა \xED\xA0\x80.",
                   Verdict::Unsure},
        DetectCase{"unicode_with_an_overlong_slash", "თბილისი \xC0\xAF ბათუმი ქუთაისი",
                   Verdict::Unsure},
        DetectCase{"unicode_with_a_dinamic_tail",
                   "საქართველო არის ქვეყანა კავკასიაში. " + dinamic("gamarjoba"), Verdict::Unsure},
        // Nothing any form writes otherwise: no verdict needed.
        DetectCase{"empty", "", Verdict::NoLetters},
        DetectCase{"digits_and_punctuation", "12.05.2024, 42 - 7 = 35\r\n", Verdict::NoLetters},
        // A byte above ASCII may be a letter of some form: that needs a verdict.
        DetectCase{"one_high_byte", "12 \xC0", Verdict::Unsure},
        // Code says nothing either: a page whose script and style hold all its letters.
        DetectCase{"letters_only_in_script_and_style",
                   "<html><head><style>body { color: black; margin: 0 auto; font: serif }"
                   "</style><script>function show(item) { return item.visible && !item.hidden; }"
                   "</script></head><body><p>12</p></body></html>",
                   Verdict::Unsure}),
    [](const auto& info) { return std::string(info.param.name); });

// A long text settles the verdict long before its end; a short one does not.
TEST(FormDetector, SettlesOnceSure) {
    FormDetector detector;
    const std::string line = kNormalPage;
    detector.add(reinterpret_cast<const std::uint8_t*>(line.data()), 60);
    EXPECT_FALSE(detector.settled());
    std::string text;
    while (text.size() < 8000) {
        text += kNormalPage;
    }
    FormDetector longer;
    longer.add(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    EXPECT_TRUE(longer.settled());
    EXPECT_EQ(longer.detect().verdict, Verdict::Normal);
}

}  // namespace
}  // namespace telvaris
