// Which form a text is in, on texts written for this test: none of them comes from the word
// lists the detector's statistics were measured on.
#include "core/detect.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/letters.h"
#include "tests/support/alphabet.h"
#include "tests/support/iconv.h"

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

// Text in another character set (UTF-8 unless from says otherwise), through glibc's iconv.
std::string encoded(const std::string& utf8, const char* charset, const char* from = "UTF-8") {
    const std::optional<std::string> out = testing::iconvText(utf8, charset, from);
    EXPECT_TRUE(out) << charset;
    return out.value_or("");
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
    EXPECT_STREQ(verdictName(detect(c.text)), verdictName(c.expected));
    EXPECT_STREQ(verdictName(detect(c.text, 7)), verdictName(c.expected));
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
        // Georgian in the scientific romanization: its letter pairs read as Georgian, but
        // the apostrophes of its aspirates are no Normal text. English and French endings
        // after the same letters are no such marks.
        DetectCase{"scientific_romanization",
                   "dges jalian c'xela, amitom zgvaze cavedit da mt'eli dge vbanaobdit'. "
                   "sagamos k'alak'si davbrundit', vivaxsmet' da didxans visaubret' im cignze, "
                   "romelic' c'emma megobarma mosac'uk'rad gamougzavna. sak'art'velo aris "
                   "k'veqana kavkasiasi, misi dedak'alak'i t'bilisia.",
                   Verdict::Other},
        DetectCase{"scientific_romanization_utf8",
                   "dġes jalian cʼxela, amitom zġvaze cavedit da mtʼeli dġe vbanaobditʼ. "
                   "saġamos kʼalakʼši davbrunditʼ, vivaxšmetʼ da didxans visaubretʼ im cignze, "
                   "romelicʼ čʼemma megobarma mosačʼukʼrad gamougzavna. sakʼartʼvelo aris "
                   "kʼveqana kavkasiaši, misi dedakʼalakʼi tʼbilisia.",
                   Verdict::Other},
        DetectCase{"normal_beside_english_contractions",
                   "it's what it's: that'll do, it'd be fine, we might've gone. " + kNormalPage,
                   Verdict::Normal},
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
        // Words, not the whole text: Georgian beside English identifiers is Normal text, and
        // a list of the world's place names, or Polish, is not.
        DetectCase{"normal_with_english_identifiers",
                   "es funqcia abrunebs READ_ONLY mniSvnelobas, Tu faili ar aris Riad. "
                   "gamoiyeneT open_file() da Seamowmet error_code yoveli gamoZaxebis Semdeg. Tu "
                   "buffer_size aris nuli, funqcia daabrunebs NULL-s da logger Cawers "
                   "Setyobinebas jurnalSi.",
                   Verdict::Normal},
        // Placeholders and acronyms in capitals are words of neither Normal text nor English;
        // a text in capitals is read as it stands.
        DetectCase{"short_normal_with_placeholders",
                   "gamoiyeneT NEW_NAME da OLD_NAME: jgufis axali saxeli USER ID", Verdict::Normal},
        DetectCase{"english_in_capitals",
                   "THE MUSEUM IS CLOSED ON MONDAYS AND ON PUBLIC HOLIDAYS, SEE THE NOTICE BOARD.",
                   Verdict::Other},
        DetectCase{"foreign_place_names",
                   "Paris, London, Berlin, Madrid, Rome, Vienna, Prague, Budapest, Warsaw, "
                   "Lisbon, Dublin, Amsterdam, Brussels, Stockholm, Oslo, Helsinki, Copenhagen, "
                   "Athens, Bucharest, Sofia, Belgrade, Zagreb, Ljubljana, Bratislava.",
                   Verdict::Other},
        DetectCase{"polish_windows_1250",
                   "Wczoraj d\xB3ugo spacerowali\x9Cmy po starym mie\x9C"
                   "cie, a wieczorem "
                   "pili\x9Cmy herbat\xEA z przyjaci\xF3\xB3mi i rozmawiali\x9Cmy o ksi\xB9\xBF"
                   "kach.",
                   Verdict::Other},
        // Languages in Latin letters whose letter pairs read much like Georgian's: the
        // languages' fingerprints tell them from Normal text.
        DetectCase{"basque",
                   "Atzo arratsaldean mendira joan ginen lagunekin, eta gailurrean bazkaldu "
                   "genuen. Itzultzean euria hasi zuen, baina etxera garaiz iritsi ginen.",
                   Verdict::Other},
        DetectCase{"malay",
                   "Semalam kami berjalan-jalan di taman bersama keluarga dan makan tengah hari "
                   "di sebuah restoran kecil berhampiran sungai. Cuaca sangat panas.",
                   Verdict::Other},
        DetectCase{"slovenian",
                   "Vceraj smo se dolgo sprehajali po starem mestu, zvecer pa smo s prijatelji "
                   "pili caj in se pogovarjali o knjigah, ki smo jih prebrali poleti.",
                   Verdict::Other},
        DetectCase{"zulu",
                   "Izolo sihambe isikhathi eside edolobheni elidala, kusihlwa saphuza itiye "
                   "nabangane sakhuluma ngezincwadi esizifunde ehlobo.",
                   Verdict::Other},
        // Uzbek whose words read as Georgian as often as English, its n-grams nearer
        // Esperanto's and the romanization's than Normal text's: was Normal by the words alone,
        // is mixed text at most.
        DetectCase{"uzbek_words_as_georgian",
                   "kenglik Rasm saravhasi buzuq Koʻrinadigan oyna Tunis Jildni oʻqib "
                   "boʻlmaydi: Rasm Animatsiya Sys Req Botsvana CellView modeli ' ' printer "
                   "qopqogʻi ochiq qoldi. Tekislash Qayta tartiblab boʻladigan Taf",
                   Verdict::Unsure},
        // Another script in UTF-8 with a few Latin words is other text, not unsure.
        DetectCase{"russian_utf8_with_latin_words",
                   "Нажмите кнопку Settings, затем выберите Advanced и Network proxy, чтобы "
                   "изменить параметры.",
                   Verdict::Other},
        // Short Normal text without capitals, its n-grams about as near the romanization's:
        // w, y, x and c without h, which the romanization never writes, tell them apart.
        DetectCase{"short_normal_in_small_letters",
                   "sakontrolo wertilis araswori argumenti: unda iyos swrafi an neli",
                   Verdict::Normal},
        // Georgian in the national romanization is no Normal text, capitals or none.
        DetectCase{"romanized_georgian",
                   "Sakartvelo mdebareobs Kavkasiashi, Shavi zghvis aghmosavlet sanapiroze. "
                   "Misi dedakalaki aris Tbilisi.",
                   Verdict::Other},
        DetectCase{"romanized_georgian_in_small_letters",
                   "sakartvelo mdebareobs kavkasiashi, shavi zghvis aghmosavlet sanapiroze. "
                   "misi dedakalaki aris tbilisi, kalakshi bevri turistia zafkhulshi.",
                   Verdict::Other},
        // Normal text as editors save it today: UTF-8 punctuation around Normal letters.
        DetectCase{"normal_utf8",
                   "„saqarTvelo“ — qveyana kavkasiaSi… misi dedaqalaqi Tbilisia, xolo "
                   "udidesi mdinare mtkvaria. dRes Zalian cxela, amitom zRvaze wavedit da "
                   "mTeli dRe vbanaobdiT; saRamos qalaqSi davbrundiT.",
                   Verdict::NormalUtf8},
        // Nothing any form writes otherwise: no verdict needed.
        DetectCase{"empty", "", Verdict::NoLetters},
        DetectCase{"digits_and_punctuation", "12.05.2024, 42 - 7 = 35\r\n", Verdict::NoLetters},
        // A UTF-8 byte-order mark is no letter: alone or before digits, still nothing to convert;
        // the bytes of a mark cut short are bytes above ASCII like any other.
        DetectCase{"byte_order_mark_alone", "\xEF\xBB\xBF", Verdict::NoLetters},
        DetectCase{"byte_order_mark_and_digits",
                   "\xEF\xBB\xBF"
                   "123\n",
                   Verdict::NoLetters},
        DetectCase{"byte_order_mark_cut_short",
                   "\xEF\xBB"
                   "123\n",
                   Verdict::Unsure},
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
struct ForeignCase {
    const char* name;
    std::string utf8;     // a paragraph of the language, written for this test
    const char* charset;  // its legacy character set
};

// The world's other 8-bit and multi-byte encodings put most letters above 0xC0, as Dinamic text
// does: none of them may be taken for it, nor for Normal text.
TEST(FormDetector, OtherEncodingsAreOther) {
    const std::string russian =
        "Вчера мы долго гуляли по старому городу, а вечером пили чай у друзей и говорили о "
        "книгах, которые прочитали летом на даче.";
    const std::string greek =
        "Χθες περπατήσαμε πολλή ώρα στην παλιά πόλη και το βράδυ ήπιαμε τσάι με φίλους, "
        "μιλώντας για τα βιβλία του καλοκαιριού.";
    const std::string arabic =
        "مشينا أمس طويلا في المدينة القديمة، وفي المساء شربنا الشاي مع الأصدقاء وتحدثنا عن "
        "الكتب التي قرأناها في الصيف.";
    const std::string hebrew =
        "אתמול טיילנו הרבה בעיר העתיקה ובערב שתינו תה עם חברים ודיברנו על הספרים שקראנו "
        "בקיץ.";
    const std::string chinese =
        "昨天我们在老城里走了很久，晚上和朋友们一起喝茶，谈论夏天读过的书。";
    const std::string korean =
        "어제 우리는 옛 도시를 오래 걸었고 저녁에는 친구들과 차를 마시며 여름에 읽은 책 이야기를 "
        "했다.";
    const std::string japanese =
        "昨日は古い町を長い間歩き、夜は友達とお茶を飲みながら夏に読んだ本の話をした。";
    const std::string armenian =
        "Երեկ մենք երկար քայլեցինք հին քաղաքում, իսկ երեկոյան ընկերների հետ թեյ խմեցինք և "
        "խոսեցինք ամռանը կարդացած գրքերի մասին:";
    const ForeignCase cases[] = {
        {"russian_windows_1251", russian, "WINDOWS-1251"},
        {"russian_koi8_r", russian, "KOI8-R"},
        {"russian_iso_8859_5", russian, "ISO-8859-5"},
        {"greek_windows_1253", greek, "WINDOWS-1253"},
        {"arabic_windows_1256", arabic, "WINDOWS-1256"},
        {"hebrew_windows_1255", hebrew, "WINDOWS-1255"},
        {"armenian_armscii_8", armenian, "ARMSCII-8"},
        {"chinese_gbk", chinese, "GBK"},
        {"chinese_big5", "昨天我們在老城裡走了很久，晚上和朋友們一起喝茶，談論夏天讀過的書。",
         "BIG5"},
        {"korean_euc_kr", korean, "EUC-KR"},
        {"japanese_euc_jp", japanese, "EUC-JP"},
        {"japanese_shift_jis", japanese, "SHIFT_JIS"},
    };
    for (const ForeignCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = encoded(c.utf8, c.charset);
        const Verdict got = detect(text);
        EXPECT_TRUE(got == Verdict::Other || got == Verdict::Unsure) << verdictName(got);
        EXPECT_EQ(detect(text + " " + text + " " + text), Verdict::Other);
    }
}

// Normal text as Academy bytes: the 33 letters in order from 0xC0.
std::string academy(const std::string& normal) {
    std::string bytes;
    for (const char c : normal) {
        const auto at = testing::kNormalAlphabet.find(c);
        bytes += at == std::string::npos ? c : static_cast<char>(0xC0 + at);
    }
    return bytes;
}

// The two Georgian layouts share their bytes; which one a text is in is the one it reads as
// Georgian in. A line or two is enough to tell.
TEST(FormDetector, AcademyOrDinamic) {
    EXPECT_EQ(detect(academy(kNormalPage)), Verdict::Academy);
    EXPECT_EQ(detect(academy(kNormalLine)), Verdict::Academy);
    EXPECT_EQ(detect("<p>" + academy(kNormalPage) + "</p>", 7), Verdict::Academy);
    EXPECT_EQ(detect(dinamic(kNormalPage)), Verdict::Dinamic);
    EXPECT_EQ(detect(dinamic(kNormalLine)), Verdict::Dinamic);
}

// Dinamic bytes read as Windows-1252 and saved as UTF-8, as old sites moved carelessly hold them.
TEST(FormDetector, DinamicMisreadAsWindows1252) {
    const std::string misread = encoded(dinamic(kNormalPage), "UTF-8", "WINDOWS-1252");
    FormDetector detector;
    detector.add(reinterpret_cast<const std::uint8_t*>(misread.data()), misread.size());
    EXPECT_EQ(detector.detect().verdict, Verdict::Dinamic);
    EXPECT_EQ(detector.detect().encoding, "Windows-1252 in UTF-8");
    // French and German in UTF-8 have such letters too, but few among many ASCII ones.
    EXPECT_EQ(detect("Déjà vu à Genève: l'été était très chaud, même à la montagne."),
              Verdict::Other);
}

// Georgian among English, in each form: its words are judged one by one, so Georgian that has
// fewer letters than the English around it is still found, whatever form it is in.
const std::string kEnglishPage =
    "The library opens at nine in the morning and closes at six in the evening. On Sundays it "
    "stays closed, except during the exam weeks in June, when students may read in the main "
    "hall until midnight. Please return borrowed books within three weeks. ";

// Each sentence of a Georgian page, made into a form by to, after English text.
std::string amongEnglish(const std::string& normal, std::string (*to)(const std::string&),
                         const std::string& english = kEnglishPage) {
    std::string text;
    std::size_t at = 0;
    while (at < normal.size()) {
        const std::size_t end = std::min(normal.find(". ", at), normal.size());
        text += english + to(normal.substr(at, end - at)) + ".\n";
        at = end + 2;
    }
    return text;
}

std::string asItIs(const std::string& text) {
    return text;
}
std::string misread(const std::string& normal) {
    return encoded(dinamic(normal), "UTF-8", "WINDOWS-1252");
}
std::string unicode(const std::string& normal) {
    std::string text;
    for (const char c : normal) {
        const auto at = testing::kNormalAlphabet.find(c);
        const char32_t letter = testing::kFirstLetter + static_cast<char32_t>(at);  // E1 83 xx
        text += at == std::string::npos
                    ? std::string(1, c)
                    : std::string{'\xE1', '\x83', static_cast<char>(0x80 | (letter & 0x3F))};
    }
    return text;
}

TEST(FormDetector, GeorgianAmongEnglish) {
    struct Case {
        const char* name;
        std::string text;
        Verdict verdict;
        std::string encoding;
    };
    const Case cases[] = {
        {"dinamic", amongEnglish(kNormalPage, dinamic), Verdict::Dinamic, ""},
        {"academy", amongEnglish(kNormalPage, academy), Verdict::Academy, ""},
        {"dinamic_misread_into_utf8", amongEnglish(kNormalPage, misread), Verdict::Dinamic,
         "Windows-1252 in UTF-8"},
        // Mojibake beside real Unicode Georgian: the misread part is mended, the rest kept.
        {"unicode_and_misread_dinamic", unicode(kNormalPage) + misread(kNormalPage),
         Verdict::Dinamic, "Windows-1252 in UTF-8"},
        // Normal text has English's letters: half and half, its words read as Georgian but its
        // n-grams as English's, it is unsure, and says what settles it.
        {"normal", amongEnglish(kNormalPage, asItIs, kEnglishPage.substr(0, 75)), Verdict::Unsure,
         ""},
        // Typographic punctuation in the layouts' sentences is theirs.
        {"dinamic_with_quotation_marks",
         kEnglishPage + kEnglishPage + "\x84" + dinamic("gamarjoba") + "\x93 \x96 " +
             dinamic("saqarTvelo aris qveyana kavkasiaSi"),
         Verdict::Dinamic, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t piece : {c.text.size(), std::size_t{5}}) {
            FormDetector detector;
            for (std::size_t at = 0; at < c.text.size(); at += piece) {
                detector.add(reinterpret_cast<const std::uint8_t*>(c.text.data() + at),
                             std::min(piece, c.text.size() - at));
            }
            const Detection found = detector.detect();
            EXPECT_STREQ(verdictName(found.verdict), verdictName(c.verdict)) << found.evidence;
            EXPECT_EQ(found.encoding, c.encoding);
            if (c.verdict == Verdict::Unsure) {
                EXPECT_NE(found.evidence.find("--from"), std::string::npos) << found.evidence;
            }
        }
    }
}

// Accented letters of other languages stand inside words of ASCII letters, never as words of
// their own reading as Georgian: such text stays other text however many of them it has.
TEST(FormDetector, AccentedLettersAreNoLayoutWords) {
    const std::string french =
        "\xC0 l'\xE9t\xE9, nous \xE9tions \xE0 Gen\xE8ve: d\xE9j\xE0 vu, \xE7"
        "a n'a pas chang\xE9. ";
    const std::string german =
        "Gr\xFC\xDF"
        "e aus M\xFCnchen: die Stra\xDF"
        "en sind sch\xF6n, \xC4pfel und K\xE4se \xFC"
        "berall. ";
    const std::string portuguese = "N\xC3O, a informa\xC7\xC3O n\xE3o est\xE1 l\xE1. ";
    for (const std::string& text : {french, german, portuguese}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(verdictName(detect(text + text + text)), verdictName(Verdict::Other));
        const std::string utf8 = encoded(text + text + text, "UTF-8", "WINDOWS-1252");
        EXPECT_EQ(verdictName(detect(utf8)), verdictName(Verdict::Other));
    }
}

// The word a text ends in counts, with no space after it; a text with no word of ASCII letters
// alone is judged by its letter pairs, and its evidence names no language it is near.
TEST(FormDetector, TheLastWordAndNoWords) {
    const auto evidence = [](const std::string& text) {
        FormDetector detector;
        detector.add(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        return detector.detect().evidence;
    };
    EXPECT_NE(evidence("gamarjoba").find("n-grams 0."), std::string::npos) << evidence("gamarjoba");
    const std::string joined = evidence("gamarjoba\xB7");  // one token, with a byte above ASCII
    EXPECT_NE(joined.find("too few words for n-grams"), std::string::npos) << joined;
    EXPECT_EQ(joined.find("from ,"), std::string::npos) << joined;
}

// The whole text is read: Georgian after a long preface in English is found.
TEST(FormDetector, GeorgianAfterALongPreface) {
    std::string preface;
    while (preface.size() < 4096) {
        preface += kEnglishPage;
    }
    std::string page;
    while (page.size() < 12288) {
        page += kNormalPage;
    }
    EXPECT_EQ(verdictName(detect(preface + dinamic(page))), verdictName(Verdict::Dinamic));
    EXPECT_EQ(verdictName(detect(preface + page)), verdictName(Verdict::Normal));
    EXPECT_EQ(verdictName(detect(preface + unicode(page))), verdictName(Verdict::Unicode));
    EXPECT_EQ(verdictName(detect(preface + preface + preface)), verdictName(Verdict::Other));
}

// Binaries and UTF-16 are told by their bytes' pattern, whatever letters their bytes make.
TEST(FormDetector, BinariesAndUtf16) {
    const std::string georgian = "საქართველო არის ქვეყანა კავკასიაში, მისი დედაქალაქი თბილისია.";
    const std::string page = dinamic(kNormalPage);
    EXPECT_EQ(detect("\x7F"
                     "ELF\x02\x01\x01" +
                     page),
              Verdict::Other);
    EXPECT_EQ(detect("\x89PNG\r\n\x1A\n" + page), Verdict::Other);
    EXPECT_EQ(detect(page.substr(0, 100) + std::string(1, '\0') + page), Verdict::Other);
    EXPECT_EQ(detect(page + std::string(20, '\x01')), Verdict::Other);
    EXPECT_EQ(detect(page + "\x1A"), Verdict::Dinamic);  // DOS's end-of-file mark is text's

    FormDetector detector;
    const std::string le = "\xFF\xFE" + encoded(georgian, "UTF-16LE");
    detector.add(reinterpret_cast<const std::uint8_t*>(le.data()), le.size());
    EXPECT_EQ(detector.detect().verdict, Verdict::Unicode);
    EXPECT_EQ(detector.detect().encoding, "UTF-16LE");
    const std::string be = encoded(georgian, "UTF-16BE");  // no byte-order mark
    EXPECT_EQ(detect(be), Verdict::Unicode);
    EXPECT_EQ(detect(be, 3), Verdict::Unicode);
    EXPECT_EQ(detect(encoded(georgian, "UTF-16LE"), 5), Verdict::Unicode);
    EXPECT_EQ(detect(encoded("The museum is closed on Mondays.", "UTF-16LE")), Verdict::Other);
    // Another script's UTF-16 has zero high bytes only in its spaces and punctuation: UTF-16
    // still, in either order, not binary.
    for (const char* order : {"UTF-16LE", "UTF-16BE"}) {
        SCOPED_TRACE(order);
        FormDetector russian;
        const std::string text =
            encoded("Вчера мы долго гуляли по старому городу, а вечером пили чай.", order);
        russian.add(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        EXPECT_EQ(russian.detect().verdict, Verdict::Other);
        EXPECT_EQ(russian.detect().encoding, order);
    }
    // Numbers of 16 bits with small values are no text: control characters, were they UTF-16.
    std::string numbers;
    for (int i = 0; i < 64; ++i) {
        numbers += {static_cast<char>(1 + i % 7), '\0', ' ', '\0'};
    }
    FormDetector binary;
    binary.add(reinterpret_cast<const std::uint8_t*>(numbers.data()), numbers.size());
    EXPECT_EQ(binary.detect().encoding, "binary");
}

// Georgian may come anywhere in a text, so only a binary file's signature settles the verdict
// before the end.
TEST(FormDetector, SettlesOnlyOnABinarySignature) {
    std::string text;
    while (text.size() < 8000) {
        text += kNormalPage;
    }
    FormDetector longer;
    longer.add(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    EXPECT_FALSE(longer.settled());
    EXPECT_EQ(longer.detect().verdict, Verdict::Normal);
    FormDetector picture;
    const std::string png = "\x89PNG\r\n\x1A\n" + text;
    picture.add(reinterpret_cast<const std::uint8_t*>(png.data()), 16);
    EXPECT_TRUE(picture.settled());
}

}  // namespace
}  // namespace telvaris
