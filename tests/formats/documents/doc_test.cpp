// Old Word documents (.doc) as LibreOffice writes them, and their compound file: read, written
// anew with every stream it did not rewrite as it was, and refused, with a message and nothing
// written, where the container or the document is malformed, encrypted or of a kind not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "formats/documents/compound_file.h"
#include "formats/documents/document.h"
#include "tests/support/files.h"

namespace telvaris {
namespace {

std::string fixture(const std::string& name) {
    return testing::readFile(std::string(TELVARIS_DOCUMENT_FIXTURES) + "/" + name);
}

// Reads four bytes as a little-endian number, from the highest at at + 3 down: 10 02 00 00 gives
// 0x210. All four must lie within b, as nothing here checks the range.
std::uint32_t u32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        // The cast to unsigned char matters where char is signed: a byte such as 0xF0 would
        // otherwise be extended with ones and overwrite the bits gathered so far.
        v = v << 8 | static_cast<unsigned char>(b[at + i]);
    }
    return v;
}
// The inverse of u32: overwrites four bytes in place, lowest first, so the file keeps its length
// and every other offset stays valid.
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
    }
}

// Where a sector of a 512-byte-sector file starts, and the FAT entry of a sector.
std::size_t sectorAt(std::uint32_t sector) {
    // The header takes the first 512 bytes, so sector 0 starts at 512 and sector 2 at 1536.
    // Widening before the addition keeps a large sector number from wrapping in 32 bits.
    return (std::size_t{sector} + 1) * 512;
}
// A FAT sector holds 128 entries of four bytes, and the header lists the first FAT sectors from
// offset 76. For sector 130 the second listed one (at 80) is taken, and the entry is 8 bytes into
// it. Only the header's 109 slots are consulted, so this holds for sectors below 109 * 128 =
// 13952.
std::size_t fatEntryAt(const std::string& file, std::uint32_t sector) {
    return sectorAt(u32(file, 76 + 4 * (sector / 128))) + 4 * (sector % 128);
}
// Where the directory entry of a stream starts in the file.
std::size_t entryAt(const std::string& file, std::u16string_view stream) {
    const CompoundFile compound(file);
    // The stream must exist, since the result of find is used unchecked, and the file must still
    // be well-formed enough to open: take the offset before damaging anything.
    std::uint32_t index = *compound.find(stream);
    std::uint32_t sector = u32(file, 48);
    // Directory entries are 128 bytes, four to a sector, and the directory's sectors need not be
    // adjacent, so the FAT is followed from the first one (header offset 48). Entry 6 takes one
    // step and ends as entry 2 of the second sector.
    for (; index >= 4; index -= 4) {
        sector = u32(file, fatEntryAt(file, sector));
    }
    return sectorAt(sector) + 128 * index;
}

// The document with its WordDocument stream changed by edit.
std::string withWordDocument(const std::string& file,
                             const std::function<void(std::string&)>& edit) {
    // The container is rebuilt around the edited stream rather than patched, so edit may change
    // the stream's length and a later refusal comes from the document, not from a broken compound
    // file.
    const CompoundFile compound(file);
    const std::uint32_t entry = *compound.find(u"WordDocument");
    std::string word = compound.read(entry);
    edit(word);
    return compound.rebuilt({{entry, word}});
}

// An empty result means the conversion succeeded, so looking for an expected message in it fails
// the test. Exceptions other than DocumentError are let through.
std::string messageOf(const std::string& bytes, const DocumentOptions& options = {}) {
    try {
        convertDocument(bytes, options);
    } catch (const DocumentError& e) {
        return e.what();
    }
    return "";
}

TEST(CompoundFile, WrittenAnewKeepsEveryStreamSmallOrLarge) {
    const std::string file = fixture("constructs.doc");
    const CompoundFile compound(file);
    // A small stream made large, a large one small, and one so large that its FAT needs the
    // DIFAT's sectors beyond the header's 109.
    const std::uint32_t word = *compound.find(u"WordDocument");
    const std::uint32_t table = *compound.find(u"1Table");
    const std::uint32_t data = *compound.find(u"Data");
    // 9 MiB fills 18432 sectors, whose entries alone need 144 FAT sectors, more than the 109 the
    // header can list.
    const std::string large(9 << 20, 'x');
    // The empty list is a plain rewrite with nothing replaced. 5000 bytes lies above the format's
    // 4096-byte limit for streams kept in mini sectors, and one byte lies below it, so both
    // streams change their kind of storage.
    for (const auto& replaced : std::vector<std::vector<std::pair<std::uint32_t, std::string>>>{
             {}, {{table, std::string(5000, 't')}, {word, "w"}}, {{data, large}}}) {
        SCOPED_TRACE(replaced.size());
        const std::string again = compound.rebuilt(replaced);
        const CompoundFile reread(again);
        // Asserted rather than expected, because the loop below indexes both files by the same
        // entry number.
        ASSERT_EQ(reread.entries().size(), compound.entries().size());
        for (std::uint32_t i = 0; i < compound.entries().size(); ++i) {
            EXPECT_EQ(reread.entries()[i].name, compound.entries()[i].name);
            std::string expected = compound.read(i);
            for (const auto& [index, with] : replaced) {
                if (index == i) {
                    expected = with;
                }
            }
            EXPECT_EQ(reread.read(i), expected) << i;
        }
    }
}

// One way to break a file: damage edits the bytes in place, and message is a part of the refusal
// it must lead to.
struct Damage {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* message;
};

TEST(CompoundFile, MalformedContainersAreRefused) {
    // Each case must get past the checks before the one it aims at. 0x00FFFFF0 is an ordinary
    // sector number, not one of the format's end or free markers, so it is followed and found out
    // of range.
    const std::vector<Damage> cases = {
        {"a directory chain that runs in a circle",
         [](std::string& f) { put32(f, fatEntryAt(f, u32(f, 48)), u32(f, 48)); },
         "runs in a circle"},
        {"a FAT sector past the file's end", [](std::string& f) { put32(f, 76, 0x00FFFFF0); },
         "past the file's end"},
        {"a chain through a sector its FAT does not hold",
         [](std::string& f) { put32(f, fatEntryAt(f, u32(f, 48)), 0x00FFFFF0); },
         "which its FAT does not hold"},
        {"a stream longer than the file",
         [](std::string& f) { put32(f, entryAt(f, u"WordDocument") + 120, 0x7FFFFFF0); },
         "longer than the file"},
        {"a stream longer than its chain",
         [](std::string& f) {
             // The file's own size is not longer than the file, so that check passes, yet no chain
             // can hold so much, since the header is part of the size too.
             put32(f, entryAt(f, u"WordDocument") + 120, static_cast<std::uint32_t>(f.size()));
         },
         "longer than its"},
        {"mini sectors of another size", [](std::string& f) { f[32] = 7; },
         "mini sectors are not of 64 bytes"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        // Loaded afresh for each case, so that one case's damage does not carry over into the
        // next.
        std::string file = fixture("letter.doc");
        c.damage(file);
        EXPECT_NE(messageOf(file).find(c.message), std::string::npos) << messageOf(file);
    }
}

TEST(Doc, LegacyTextBecomesUnicodeInPlaceAndEveryOtherStreamStays) {
    for (const char* name : {"letter.doc", "letter-compressed.doc", "constructs.doc"}) {
        SCOPED_TRACE(name);
        const std::string file = fixture(name);
        const ConvertedDocument done = convertDocument(file, {});
        std::map<std::string, std::uint64_t> letters;
        for (const FontOutcome& font : done.fonts) {
            // A font without a form was kept and counts as 0. A font the document lacks also reads
            // as 0 below, since the map's operator[] inserts it.
            letters[font.name] = font.form ? font.letters : 0;
        }
        EXPECT_GT(letters["Geo_Times"], 100u);
        EXPECT_GT(letters["AcadNusx"], 40u);
        EXPECT_EQ(letters["Arial"], std::string(name) == "constructs.doc" ? 23u : 0u);

        const CompoundFile before(file);
        const CompoundFile after(done.bytes);
        ASSERT_EQ(after.entries().size(), before.entries().size());
        for (std::uint32_t i = 0; i < before.entries().size(); ++i) {
            const std::u16string& stream = before.entries()[i].name;
            // Only these two may differ: the text is in WordDocument, and the tables that describe
            // it, the font table among them, are in 1Table.
            if (stream != u"WordDocument" && stream != u"1Table") {
                EXPECT_EQ(after.read(i), before.read(i)) << i;
            }
        }
        // Converted again, nothing is left to convert: the letters are Unicode, shown in the
        // Unicode font, and the moved text kept its formatting (else it is in the default font).
        const ConvertedDocument again = convertDocument(done.bytes, {});
        EXPECT_EQ(again.letters, 0u);
        std::vector<std::string> fonts;
        for (const FontOutcome& font : again.fonts) {
            fonts.push_back(font.name);
        }
        EXPECT_NE(std::find(fonts.begin(), fonts.end(), "Sylfaen"), fonts.end());
        EXPECT_EQ(std::find(fonts.begin(), fonts.end(), "Geo_Times"), fonts.end());
        EXPECT_EQ(std::find(fonts.begin(), fonts.end(), "AcadNusx"), fonts.end());
        EXPECT_EQ(documentFonts(file).size(), done.fonts.size());
    }
}

// The same letter stored with one byte per character and with two: how the text is stored must not
// show in the report or the count.
TEST(Doc, TheCompressedAndTheUtf16LetterConvertAlike) {
    const ConvertedDocument utf16 = convertDocument(fixture("letter.doc"), {});
    const ConvertedDocument compressed = convertDocument(fixture("letter-compressed.doc"), {});
    EXPECT_EQ(utf16.report, compressed.report);
    EXPECT_EQ(utf16.letters, compressed.letters);
}

TEST(Doc, ARenamedUnicodeFontIsNamedInTheFontTable) {
    DocumentOptions options;
    // Only Geo_Times is given a font, so AcadNusx's text still goes to the default, Sylfaen.
    options.unicodeFonts["Geo_Times"] = "BPG Nino Mtavruli";
    const ConvertedDocument done = convertDocument(fixture("letter.doc"), options);
    const std::vector<FontOutcome> fonts = documentFonts(done.bytes);
    std::vector<std::string> names;
    for (const FontOutcome& font : fonts) {
        names.push_back(font.name);
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "BPG Nino Mtavruli"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Sylfaen"), names.end());  // AcadNusx's
}

// Out of Unicode and into it again: the letters go into the legacy font, whether the font table
// names it (AcadNusx, where its converted text was given its own name again) or gets an entry
// for it (Geo_Arial), from a UTF-16 piece or one that was compressed.
TEST(Doc, OutOfUnicodeTheLettersAreInTheLegacyFontAndComeBack) {
    for (const char* name : {"letter.doc", "letter-compressed.doc", "constructs.doc"}) {
        for (const auto& [form, font] :
             {std::pair{Form::Normal, "AcadNusx"}, {Form::Dinamic, "Geo_Arial"}}) {
            SCOPED_TRACE(std::string(name) + " " + font);
            DocumentOptions into;
            into.unicodeFonts["AcadNusx"] = "AcadNusx";
            const ConvertedDocument unicode = convertDocument(fixture(name), into);
            DocumentOptions back;
            back.to = form;
            back.legacyFont = font;
            const ConvertedDocument legacy = convertDocument(unicode.bytes, back);
            EXPECT_EQ(legacy.letters, unicode.letters);
            std::uint64_t inFont = 0;
            for (const FontOutcome& outcome : documentFonts(legacy.bytes)) {
                if (outcome.name == font) {
                    EXPECT_EQ(outcome.form, form);
                    ++inFont;
                }
            }
            // Exactly one entry: an existing one must be used again, not doubled, and a missing
            // one must be added.
            EXPECT_EQ(inFont, 1u);
            const ConvertedDocument again = convertDocument(legacy.bytes, {});
            EXPECT_EQ(again.letters, unicode.letters);
        }
    }
}

TEST(Doc, WhatIsNotConvertedIsRefusedPlainly) {
    const std::string letter = fixture("letter.doc");
    // Sets bits in the 16-bit flags at 0x0A of the stream, low byte first, and leaves those
    // already set: 0x8100 changes only the byte at 0x0B, 0x0004 only the one at 0x0A.
    const auto flags = [&](std::uint16_t set) {
        return withWordDocument(letter, [&](std::string& w) {
            w[0x0A] = static_cast<char>(w[0x0A] | (set & 0xFF));
            w[0x0B] = static_cast<char>(w[0x0B] | (set >> 8));
        });
    };
    // The last case shortens WordDocument to 0x810 bytes while the table stream stays as it was,
    // so a piece it describes now reaches beyond the text's stream.
    const std::vector<std::tuple<const char*, std::string, DocumentOptions, const char*>> cases = {
        {"encrypted", flags(0x0100), {}, "encrypted (password-protected)"},
        {"obfuscated", flags(0x8100), {}, "encrypted (password-protected)"},
        {"fast-saved", flags(0x0004), {}, "fast-saved"},
        {"Word 95",
         withWordDocument(letter, [](std::string& w) { w[2] = 0x68, w[3] = 0; }),
         {},
         "Word 6 or Word 95"},
        {"no FIB",
         withWordDocument(letter, [](std::string& w) { w[0] = 0; }),
         {},
         "does not start with a FIB"},
        {"a piece past the stream's end",
         withWordDocument(letter, [](std::string& w) { w.resize(0x810); }),
         {},
         "past the end of its stream"},
    };
    for (const auto& [name, bytes, options, message] : cases) {
        SCOPED_TRACE(name);
        EXPECT_NE(messageOf(bytes, options).find(message), std::string::npos)
            << messageOf(bytes, options);
    }
}

}  // namespace
}  // namespace telvaris
