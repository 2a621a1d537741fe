// How memo text is shown: every byte as one character and back, checked against glibc's iconv.
#include <QPlainTextEdit>
#include <QTest>

#include "tests/support/iconv.h"
#include "ui/byte_codec.h"
#include "ui/look.h"

using telvaris::ByteCodec;

namespace {

// The character iconv gives for one byte in the named character set, or 0 when it gives none.
char32_t viaIconv(const char* charset, unsigned char byte) {
    return telvaris::testing::iconvCharacter(charset, byte).value_or(0);
}

}  // namespace

class CodecTest : public QObject {
    Q_OBJECT

private slots:
    void everyByteSurvivesARoundTrip_data() {
        QTest::addColumn<bool>("georgian");
        QTest::newRow("windows-1252") << false;
        QTest::newRow("georgian-ps") << true;
    }
    void everyByteSurvivesARoundTrip() {
        QFETCH(bool, georgian);
        const ByteCodec& codec = georgian ? ByteCodec::georgianPs() : ByteCodec::windows1252();
        std::string all;
        for (int b = 0; b < 256; ++b) {
            all += static_cast<char>(b);
        }
        const telvaris::MemoText back = codec.encode(codec.decode(all));
        QCOMPARE(back.replaced, std::size_t{0});
        QVERIFY(back.bytes == all);
    }

    // A memo holds every byte but NUL and gives it back exactly, line breaks as CR LF; a
    // no-break space (0xA0) is no space, with either codec.
    void memoKeepsEveryByte_data() { everyByteSurvivesARoundTrip_data(); }
    void memoKeepsEveryByte() {
        QFETCH(bool, georgian);
        const ByteCodec& codec = georgian ? ByteCodec::georgianPs() : ByteCodec::windows1252();
        std::string text;
        for (int b = 1; b < 256; ++b) {
            text += b == '\r'   ? std::string()
                    : b == '\n' ? std::string("\r\n")
                                : std::string(1, static_cast<char>(b));
        }
        text += "\r\n\r\n\xA0 \xA0\r\n";
        QPlainTextEdit memo;
        codec.showInMemo(memo, text);
        const telvaris::MemoText back = codec.memoBytes(memo);
        QCOMPARE(back.replaced, std::size_t{0});
        QCOMPARE(QByteArray::fromStdString(back.bytes), QByteArray::fromStdString(text));

        // Separators typed or pasted in have no byte; they are not line breaks.
        memo.setPlainText(QStringLiteral("a\u2028b\u2029c"));
        const telvaris::MemoText typed = codec.memoBytes(memo);
        QCOMPARE(QByteArray::fromStdString(typed.bytes), QByteArray("a?b\r\nc"));
        QCOMPARE(typed.replaced, std::size_t{1});
    }

    // GEORGIAN-PS as glibc defines it; Windows-1252 likewise, its five unassigned bytes kept
    // as the C1 controls of the same value.
    void charactersMatchIconv() {
        for (int b = 0; b < 256; ++b) {
            const auto byte = static_cast<unsigned char>(b);
            QCOMPARE(char32_t{ByteCodec::georgianPs().character(byte)},
                     viaIconv("GEORGIAN-PS", byte));
            const char32_t windows = viaIconv("WINDOWS-1252", byte);
            QCOMPARE(char32_t{ByteCodec::windows1252().character(byte)},
                     windows != 0 || b == 0 ? windows : char32_t(b));
        }
        QCOMPARE(ByteCodec::georgianPs().decode("\xC0\xC8\xE4"),
                 QStringLiteral("\u10D0\u10D7\u10F0"));
    }

    void charactersWithoutAByteBecomeQuestionMarks() {
        const telvaris::MemoText text =
            ByteCodec::windows1252().encode(QStringLiteral("a\u0436b\U0001F600c\u20AC"));
        QVERIFY(text.bytes == "a?b?c\x80");
        QCOMPARE(text.replaced, std::size_t{2});  // the emoji is one character, not two
    }

    void errorBoxAddsAFullStopAfterLettersAndDigits_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Cannot create file a.txt"
                                << "Cannot create file a.txt.";
        QTest::newRow("digit") << "Cannot create file x1"
                               << "Cannot create file x1.";
        QTest::newRow("full stop") << "Stream write error."
                                   << "Stream write error.";
        QTest::newRow("slash sorts after it") << "Cannot create file d/"
                                              << "Cannot create file d/.";
        QTest::newRow("parenthesis") << "Error (x)"
                                     << "Error (x)";
        QTest::newRow("space") << "Cannot create file "
                               << "Cannot create file ";
        QTest::newRow("empty") << ""
                               << "";
    }
    void errorBoxAddsAFullStopAfterLettersAndDigits() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(telvaris::errorBoxText(message), shown);
    }
};

QTEST_MAIN(CodecTest)
#include "codec_test.moc"
