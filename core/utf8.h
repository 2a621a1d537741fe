// What valid UTF-8 is, for every part of the program that reads it: the converters out of
// Unicode and the detector judge it alike; and how any character is written in it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace telvaris {

// The UTF-8 byte-order mark: where it starts a text, no character of it.
inline constexpr std::uint8_t kUtf8ByteOrderMark[] = {0xEF, 0xBB, 0xBF};

// One UTF-8 sequence read from where it starts.
struct Sequence {
    enum Kind { Valid, Invalid, Cut } kind;
    std::size_t length;  // bytes it spans: the character, or the maximal invalid part
    char32_t codePoint;  // when valid
};

// Reads the sequence at s, with avail >= 1 bytes there. Invalid parts are the maximal ones of
// the Unicode standard: a lead byte and the continuation bytes that could still follow it.
inline Sequence readSequence(const std::uint8_t* s, std::size_t avail) {
    const std::uint8_t lead = s[0];
    if (lead < 0x80) {
        return {Sequence::Valid, 1, lead};
    }
    std::size_t need;
    std::uint8_t low = 0x80;  // the range of the second byte
    std::uint8_t high = 0xBF;
    char32_t c;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        c = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        c = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    } else {
        return {Sequence::Invalid, 1, 0};
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (k == avail) {
            return {Sequence::Cut, k, 0};
        }
        const std::uint8_t next = s[k];
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
            return {Sequence::Invalid, k, 0};
        }
        c = c << 6 | (next & 0x3F);
    }
    return {Sequence::Valid, need, c};
}

// Writes the UTF-8 of c (up to U+10FFFF) at out, one to four bytes; returns the end.
inline std::uint8_t* writeUtf8(std::uint8_t* out, char32_t c) {
    if (c < 0x80) {
        *out++ = static_cast<std::uint8_t>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<std::uint8_t>(0xC0 | c >> 6);
        *out++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<std::uint8_t>(0xE0 | c >> 12);
        *out++ = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<std::uint8_t>(0xF0 | c >> 18);
        *out++ = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    }
    return out;
}

// A sequence cut by the end of one block, finished with the next block's first bytes.
struct Joined {
    Sequence sequence;      // Cut while the blocks so far are too short for it
    std::size_t used;       // bytes of the new block it took
    std::uint8_t bytes[8];  // its bytes, held ones first
};

// Joins the heldCount bytes held (up to 4) with the first of the count bytes at in. A sequence
// still cut keeps all of them held; else nothing stays held.
inline Joined joinHeld(const std::uint8_t* in, std::size_t count, std::uint8_t (&held)[4],
                       std::size_t& heldCount) {
    Joined joined{};
    const std::size_t room = sizeof held - heldCount;
    const std::size_t taken = count < room ? count : room;
    for (std::size_t k = 0; k < heldCount; ++k) {
        joined.bytes[k] = held[k];
    }
    for (std::size_t k = 0; k < taken; ++k) {
        joined.bytes[heldCount + k] = in[k];
    }
    joined.sequence = readSequence(joined.bytes, heldCount + taken);
    if (joined.sequence.kind == Sequence::Cut) {
        for (std::size_t k = 0; k < taken; ++k) {
            held[heldCount + k] = in[k];
        }
        heldCount += taken;
        joined.used = taken;
    } else {
        joined.used = joined.sequence.length - heldCount;
        heldCount = 0;
    }
    return joined;
}

// Reads a block of UTF-8 a character at a time, for readers that want no more than that:
// ascii(byte) for each ASCII byte, other(sequence, bytes) for each other sequence, valid or
// invalid. A sequence cut by the end of the block is held in held (up to 4 bytes, heldCount of
// them) and finished with the next block's first bytes.
template <typename Ascii, typename Other>
void readUtf8(const std::uint8_t* in, std::size_t count, std::uint8_t (&held)[4],
              std::size_t& heldCount, Ascii ascii, Other other) {
    std::size_t i = 0;
    if (heldCount > 0) {
        const Joined joined = joinHeld(in, count, held, heldCount);
        if (joined.sequence.kind == Sequence::Cut) {
            return;
        }
        other(joined.sequence, static_cast<const std::uint8_t*>(joined.bytes));
        i = joined.used;
    }
    while (i < count) {
        if (in[i] < 0x80) {
            ascii(in[i++]);
            continue;
        }
        const Sequence s = readSequence(in + i, count - i);
        if (s.kind == Sequence::Cut) {
            for (std::size_t k = 0; k < s.length; ++k) {
                held[k] = in[i + k];
            }
            heldCount = s.length;
            return;
        }
        other(s, in + i);
        i += s.length;
    }
}

}  // namespace telvaris
