/*
 * Turns bytes into UTF-16 text and back through a table of 256 characters and its inverse, both
 * filled when a codec is built and only read here afterwards. Memos are filled through decode and
 * read through encode, with line breaks converted on the text side of each. The same codec has to
 * serve both directions, or bytes from 0x80 up can come back changed.
 */
#include "ui/byte_codec.h"

#include <QPlainTextEdit>
#include <QTextDocument>

#include "core/charsets.h"
#include "ui/look.h"

namespace telvaris {

ByteCodec::ByteCodec(const std::array<char16_t, 256>& characters) : characters_(characters) {
    for (unsigned b = 0; b < 256; ++b) {
        bytes_.insert(characters_[b], static_cast<char>(b));
    }
}

const ByteCodec& ByteCodec::windows1252() {
    static const ByteCodec codec(charsets::kWindows1252);
    return codec;
}

const ByteCodec& ByteCodec::georgianPs() {
    static const ByteCodec codec(charsets::kGeorgianPs);
    return codec;
}

const ByteCodec& ByteCodec::dinamic() {
    return hasGeoTimesFont() ? windows1252() : georgianPs();
}

QString ByteCodec::decode(const std::string& bytes) const {
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : bytes) {
        *out++ = QChar(characters_[static_cast<unsigned char>(byte)]);
    }
    return text;
}

MemoText ByteCodec::encode(const QString& text) const {
    MemoText result;
    result.bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {  // ASCII is the same in both forms
            result.bytes += static_cast<char>(c);
            continue;
        }
        const auto found = bytes_.constFind(c);
        if (found != bytes_.constEnd()) {
            result.bytes += *found;
            continue;
        }
        // A surrogate pair is two units but one character: U+1F600 gives a single '?' and adds 1
        // to replaced. A lone surrogate also counts as one.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;  // one character outside the basic plane
        }
        result.bytes += '?';
        ++result.replaced;
    }
    return result;
}

void ByteCodec::showInMemo(QPlainTextEdit& memo, const std::string& bytes) const {
    QString text = decode(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    memo.setPlainText(text);
}

MemoText ByteCodec::memoBytes(const QPlainTextEdit& memo) const {
    // The document's raw text: toPlainText() would turn no-break spaces into spaces. Its
    // paragraphs are the memo's lines.
    QString text = memo.document()->toRawText();
    // Has to come before encode, which looks up characters and would not turn a separator into CR
    // LF. A lone LF shown in a memo also returns as CR LF, so "a\nb" comes back one byte longer.
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    return encode(text);
}

}  // namespace telvaris
