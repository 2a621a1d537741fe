// The help window's text: 27 fixed lines, the Georgian ones in the Geo_Times layout.
#include "ui/help.h"

#include <QPlainTextEdit>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <map>

#include "core/letters.h"
#include "ui/byte_codec.h"

using namespace telvaris;

namespace {

// Looks up each byte on its own, so the result is as long as the input. The cast makes 0xC0 arrive
// as 192 even where plain char is signed.
std::string encodeBytes(const std::string& bytes) {
    std::string latin;
    for (char c : bytes) {
        latin += static_cast<char>(encodeLookup(static_cast<std::uint8_t>(c)));
    }
    return latin;
}

// The parentheses matter: in braces, 61 and '-' would be taken as two characters and give "=-"
// instead of 61 dashes.
const std::string kRule(61, '-');

}  // namespace

class HelpTest : public QObject {
    Q_OBJECT

private slots:
    void englishLinesStandAsTheyAre() {
        const std::map<int, std::string> english{
            {1, "Help"},          {2, kRule},  {11, "BASICS:"},
            {15, "INPUT SETUP:"}, {24, kRule}, {26, "E-Mail: telvaris@example.org"},
        };
        for (const auto& [number, text] : english) {
            QCOMPARE(helpLineBytes(kHelpLines[number - 1]), text);
        }
        for (int empty : {5, 10, 14, 18, 20, 23, 25}) {
            QCOMPARE(helpLineBytes(kHelpLines[empty - 1]), std::string());
        }
        // Only the start of these lines is compared; what follows the heading is left to
        // georgianLinesAreTheirLatinLetterText.
        const std::map<int, std::string> headed{
            {12, "ENCODE - Geo_Times -"},
            {13, "DECODE - Geo_Times -"},
            {16, "FROM FILE - "},
            {17, "FROM MEMO - "},
            {19, "OUTPUT - "},
            {21, "NORMAL TEXT - "},
            {22, "DINAMIC TEXT - "},
        };
        for (const auto& [number, heading] : headed) {
            QVERIFY(helpLineBytes(kHelpLines[number - 1]).starts_with(heading));
        }
    }

    // The Georgian bytes read back through the encode lookup give the Latin-letter text they
    // were written in, and the English words and markup inside them stay as they are.
    void georgianLinesAreTheirLatinLetterText() {
        int georgian = 0;
        for (const HelpLine& line : kHelpLines) {
            if (*line.georgian == '\0') {
                continue;
            }
            ++georgian;
            // The English part comes first in a line's bytes, so cutting off its length leaves the
            // Georgian part alone, which is what helpLineLatin is compared with.
            const std::string bytes = helpLineBytes(line).substr(std::strlen(line.english));
            QCOMPARE(encodeBytes(bytes), helpLineLatin(line));
            // Text left in Latin letters could pass the comparison above, so at least one byte
            // from 0xC0 up is required. Without the cast, a signed char would be negative and
            // never reach 0xC0.
            QVERIFY(std::any_of(bytes.begin(), bytes.end(),
                                [](char c) { return static_cast<unsigned char>(c) >= 0xC0; }));
        }
        // Lines without Georgian are skipped silently, so the count catches a line that has lost
        // its Georgian part.
        QCOMPARE(georgian, 13);
        const auto line = [](int number) { return helpLineBytes(kHelpLines[number - 1]); };
        QVERIFY(line(6).ends_with(':'));
        QVERIFY(line(7).find("<HTML>") != std::string::npos);
        QVERIFY(line(8).find("<HTML>") != std::string::npos);
        QVERIFY(line(9).ends_with(")"));
        QVERIFY(line(9).find("<? ?>") > line(9).rfind('('));
        QVERIFY(line(16).find(" OUTPUT -") != std::string::npos);
        for (int number : {16, 17}) {
            QVERIFY(line(number).find(" ENCODE/DECODE -") != std::string::npos);
        }
    }

    void theWindowShowsTheLines() {
        TForm2 help;
        auto* text = help.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
        const QStringList lines = text->toPlainText().split(QLatin1Char('\n'));
        // split gives one entry more than there are line feeds, so 27 entries mean exactly 26 line
        // feeds.
        QCOMPARE(lines.size(), 27);
        QCOMPARE(lines[11].left(20), QStringLiteral("ENCODE - Geo_Times -"));
        QVERIFY(lines[11].contains(QChar(0x10E2)));  // Georgian letters, as Dinamic text shows
        QCOMPARE(help.windowTitle(), QStringLiteral("telvaris@example.org"));
        QCOMPARE(help.size(), QSize(494, 445));
        QVERIFY(!help.isVisible());
    }
};

QTEST_MAIN(HelpTest)
#include "help_test.moc"
