// How the window shows 8-bit text: one character per byte, and back; and how a memo's text
// becomes bytes and back, line breaks included. The one place that owns both.
#pragma once

#include <QHash>
#include <QString>
#include <array>
#include <string>

#include "jobs/window.h"

class QPlainTextEdit;

namespace telvaris {

class ByteCodec {
public:
    // Windows-1252, with the five bytes it leaves unassigned kept as the C1 controls of the
    // same value, so that every byte survives a round trip. Shows Normal text.
    static const ByteCodec& windows1252();
    // GEORGIAN-PS: Windows-1252 with the Georgian letters at 0xC0..0xE5, the Geo_Times layout
    // drawn with a font that has Georgian. Shows Dinamic text.
    static const ByteCodec& georgianPs();
    // The codec the window shows Dinamic text with: Windows-1252 when a Geo_Times font is
    // installed to draw its bytes as Georgian letters, GEORGIAN-PS otherwise.
    static const ByteCodec& dinamic();

    QString decode(const std::string& bytes) const;
    // Characters without a byte become '?' and are counted in MemoText::replaced.
    MemoText encode(const QString& text) const;

    // Replaces a memo's text with bytes whose lines are separated by CR LF.
    void showInMemo(QPlainTextEdit& memo, const std::string& bytes) const;
    // A memo's whole text exactly as it holds it, lines separated by CR LF: no character is
    // changed on the way (a no-break space stays one, a line separator has no byte).
    MemoText memoBytes(const QPlainTextEdit& memo) const;

    char16_t character(unsigned char byte) const { return characters_[byte]; }

private:
    explicit ByteCodec(const std::array<char16_t, 256>& characters);

    std::array<char16_t, 256> characters_;  // the character shown for each byte
    QHash<char16_t, char> bytes_;           // the byte of each character shown
};

}  // namespace telvaris
