// How often `detect` is right, by the length of the text, on texts its statistics were not
// measured on (see bench/detect-texts), and how long it takes to decide a page.
//   telvaris_detect_bench FOLDER      (FOLDER holds ka.txt, en.txt, fr.txt and de.txt)
#include <iconv.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/detect.h"
#include "core/unicode.h"

namespace {

using namespace telvaris;

// Cuts texts into pieces of 60, 200 and 1500 characters, turns each piece into the bytes its kind
// calls for, and tallies the detector's verdicts as right, unsure or wrong. A text goes from
// readText through pieces, then through outOfUnicode, encoded or mixed as the table in main says,
// and the resulting bytes go to detect. After the table of rates, main times detect alone on
// samples prepared beforehand. The rates are only printed: the exit status does not depend on
// them.
std::string readText(const std::string& path) {
    // A file that cannot be opened reads as an empty string, with no error; main takes a text
    // under two bytes as absent and skips its kind.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Consecutive pieces of a UTF-8 text, each `characters` characters long.
std::vector<std::string> pieces(const std::string& text, std::size_t characters, std::size_t most) {
    std::vector<std::string> result;
    std::string piece;
    std::size_t count = 0;
    for (char c : text) {
        if (c == '\n') {
            c = ' ';
        }
        const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        // A piece is closed when the next character begins, not when its last one is counted, or
        // that character would lose its continuation bytes. With characters at 2 and three
        // Georgian letters of 3 bytes, the push comes at the seventh byte, with 6 bytes in the
        // piece.
        if (starts && count == characters) {
            result.push_back(piece);
            piece.clear();
            count = 0;
            if (result.size() == most) {
                break;
            }
        }
        piece += c;
        count += starts;
    }
    // What is left over is dropped, so that all samples have the same length. A text of exactly
    // `characters` characters gives no piece, as no further character closes it.
    return result;
}

std::string outOfUnicode(const std::string& text, Form to) {
    FromUnicode converter(to);
    std::string out(text.size() + FromUnicode::kSlack, '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
    std::size_t n =
        converter.convert(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), bytes);
    n += converter.finish(bytes + n);
    out.resize(n);
    return out;
}

// UTF-8 text in a legacy character set, characters it has no byte for left out.
std::string encoded(const std::string& utf8, const char* charset, const char* from = "UTF-8") {
    iconv_t cd = iconv_open((std::string(charset) + "//IGNORE").c_str(), from);
    // iconv_open fails with -1 cast to its handle type, not with null, when it does not know the
    // conversion. The sample is then empty.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return {};
    }
    // Four bytes for one is more than the conversions here need: Windows-1252 to UTF-8 takes at
    // most three (the euro sign), ASCII to UTF-16LE two. The extra 4 keep the buffer from being
    // empty for an empty input.
    std::string out(utf8.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* to = out.data();
    std::size_t outLeft = out.size();
    iconv(cd, &in, &inLeft, &to, &outLeft);  // //IGNORE reports what it left out: no matter
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// A new detector for each call, so that no sample is judged by the bytes of the one before.
Verdict detect(const std::string& text) {
    FormDetector detector;
    detector.add(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return detector.detect().verdict;
}

// One row of the table. main looks at mixedWith first, then misread, then charset, then form, so a
// row that set two of them would follow the earlier one. Where charset is what decides, form plays
// no part.
struct Kind {
    const char* name;
    const char* file;
    Form form;  // the form its samples are written in (Unicode: as read)
    Verdict expected;
    const char* charset = nullptr;    // else: written in this legacy character set instead
    bool misread = false;             // the form's bytes read as Windows-1252 and saved as UTF-8
    const char* mixedWith = nullptr;  // every third word taken from this file's text instead
};

// Every third word of a text replaced by the next word of another: Georgian technical text
// with English identifiers and names among its words, say.
std::string mixed(const std::string& text, const std::string& other, std::size_t& next) {
    std::string out, word;
    std::size_t words = 0;
    // Takes the next word of the other text and leaves next behind the space or line break that
    // ended it. At the end next goes back to 0, so a short text is used over again.
    const auto otherWord = [&] {
        std::string w;
        while (next < other.size() && other[next] == ' ') {
            ++next;
        }
        while (next < other.size() && other[next] != ' ' && other[next] != '\n') {
            w += other[next++];
        }
        next = next >= other.size() ? 0 : next + 1;
        return w;
    };
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            // The count goes up before the test, so words 3, 6, 9 are replaced: "a b c d e f" with
            // "x y" gives "a b x d e y". Two spaces in a row enclose an empty word, which counts
            // as well.
            out += ++words % 3 == 0 ? otherWord() : word;
            if (i < text.size()) {
                out += ' ';
            }
            word.clear();
        } else {
            word += text[i];
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: telvaris_detect_bench FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const Kind kinds[] = {
        {"Georgian, Normal", "ka", Form::Normal, Verdict::Normal},
        {"Georgian, Dinamic", "ka", Form::Dinamic, Verdict::Dinamic},
        {"Georgian, Academy", "ka", Form::Academy, Verdict::Academy},
        {"Dinamic in UTF-8", "ka", Form::Dinamic, Verdict::Dinamic, nullptr, true},
        {"Normal, 1/3 English", "ka", Form::Normal, Verdict::Normal, nullptr, false, "en"},
        {"Georgian, Unicode", "ka", Form::Unicode, Verdict::Unicode},
        {"English", "en", Form::Unicode, Verdict::Other},
        {"French, UTF-8", "fr", Form::Unicode, Verdict::Other},
        {"French, Windows-1252", "fr", Form::Normal, Verdict::Other},
        {"German, UTF-8", "de", Form::Unicode, Verdict::Other},
        {"German, Windows-1252", "de", Form::Normal, Verdict::Other},
        {"Russian, Windows-1251", "ru", Form::Unicode, Verdict::Other, "WINDOWS-1251"},
        {"Russian, KOI8-R", "ru", Form::Unicode, Verdict::Other, "KOI8-R"},
        {"Russian, ISO 8859-5", "ru", Form::Unicode, Verdict::Other, "ISO-8859-5"},
        {"Ukrainian, KOI8-U", "uk", Form::Unicode, Verdict::Other, "KOI8-U"},
        {"Ukrainian, 1251", "uk", Form::Unicode, Verdict::Other, "WINDOWS-1251"},
        {"Greek, Windows-1253", "el", Form::Unicode, Verdict::Other, "WINDOWS-1253"},
        {"Arabic, Windows-1256", "ar", Form::Unicode, Verdict::Other, "WINDOWS-1256"},
        {"Persian, Windows-1256", "fa", Form::Unicode, Verdict::Other, "WINDOWS-1256"},
        {"Hebrew, Windows-1255", "he", Form::Unicode, Verdict::Other, "WINDOWS-1255"},
        {"Thai, TIS-620", "th", Form::Unicode, Verdict::Other, "TIS-620"},
        {"Armenian, ARMSCII-8", "hy", Form::Unicode, Verdict::Other, "ARMSCII-8"},
        {"Chinese, GBK", "zh_CN", Form::Unicode, Verdict::Other, "GBK"},
        {"Chinese, Big5", "zh_TW", Form::Unicode, Verdict::Other, "BIG5"},
        {"Japanese, EUC-JP", "ja", Form::Unicode, Verdict::Other, "EUC-JP"},
        {"Japanese, Shift_JIS", "ja", Form::Unicode, Verdict::Other, "SHIFT_JIS"},
        {"Korean, EUC-KR", "ko", Form::Unicode, Verdict::Other, "EUC-KR"},
        {"Vietnamese, 1258", "vi", Form::Unicode, Verdict::Other, "WINDOWS-1258"},
        {"Polish, Windows-1250", "pl", Form::Unicode, Verdict::Other, "WINDOWS-1250"},
        {"Czech, ISO 8859-2", "cs", Form::Unicode, Verdict::Other, "ISO-8859-2"},
        {"Turkish, Windows-1254", "tr", Form::Unicode, Verdict::Other, "WINDOWS-1254"},
        {"Lithuanian, 1257", "lt", Form::Unicode, Verdict::Other, "WINDOWS-1257"},
        {"Georgian, UTF-16LE", "ka", Form::Unicode, Verdict::Unicode, "UTF-16LE"},
        {"Russian, UTF-16LE", "ru", Form::Unicode, Verdict::Other, "UTF-16LE"},
    };
    constexpr std::size_t kSamples = 2000;
    std::printf("%-22s %6s %8s %8s %8s %8s\n", "text", "chars", "samples", "right", "unsure",
                "wrong");
    for (const std::size_t length : {60, 200, 1500}) {
        std::size_t allWrong = 0, allRight = 0, all = 0;
        for (const Kind& kind : kinds) {
            const std::string text = readText(folder + "/" + kind.file + ".txt");
            const std::string other =
                kind.mixedWith != nullptr ? readText(folder + "/" + kind.mixedWith + ".txt") : "";
            // Kept from piece to piece of a kind, so that successive samples get different words
            // of the other text.
            std::size_t next = 0;
            std::size_t right = 0, unsure = 0, wrong = 0, n = 0;
            if (text.size() < 2) {
                continue;  // no such translations on this machine
            }
            for (const std::string& piece : pieces(text, length, kSamples)) {
                // A misread sample is converted twice: the form's bytes are taken for Windows-1252
                // characters and those are written as UTF-8, so a byte 0xC0 becomes C3 80.
                const std::string sample =
                    kind.mixedWith != nullptr ? mixed(outOfUnicode(piece, kind.form), other, next)
                    : kind.misread
                        ? encoded(outOfUnicode(piece, kind.form), "UTF-8", "WINDOWS-1252")
                    : kind.charset != nullptr    ? encoded(piece, kind.charset)
                    : kind.form == Form::Unicode ? piece
                                                 : outOfUnicode(piece, kind.form);
                const Verdict got = detect(sample);
                right += got == kind.expected;
                unsure += got == Verdict::Unsure;
                // No row expects Unsure, so the three counts never overlap and add up to n.
                wrong += got != kind.expected && got != Verdict::Unsure;
                ++n;
            }
            // A text too short for one piece gets no line, and the percentages below never divide
            // by zero.
            if (n == 0) {
                continue;
            }
            std::printf("%-22s %6zu %8zu %7.2f%% %7.2f%% %7.2f%%\n", kind.name, length, n,
                        100.0 * right / n, 100.0 * unsure / n, 100.0 * wrong / n);
            allWrong += wrong;
            allRight += right;
            all += n;
        }
        std::printf("%-22s %6zu %8zu %7.2f%% %8s %7.2f%%\n\n", "all", length, all,
                    100.0 * allRight / all, "", 100.0 * allWrong / all);
    }

    // A page of Normal text and one of English, decided again and again.
    const auto pages = pieces(readText(folder + "/ka.txt"), 1500, 200);
    std::vector<std::string> samples;
    for (const std::string& page : pages) {
        samples.push_back(outOfUnicode(page, Form::Normal));
    }
    for (const std::string& page : pieces(readText(folder + "/en.txt"), 1500, 200)) {
        samples.push_back(page);
    }
    const auto start = std::chrono::steady_clock::now();
    // Counting and printing the verdicts keeps the calls from being optimised away.
    std::size_t decided = 0;
    for (int round = 0; round < 20; ++round) {
        for (const std::string& sample : samples) {
            decided += detect(sample) != Verdict::Unsure;
        }
    }
    const auto took =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start);
    // The 20 is the number of rounds above; the two have to change together.
    std::printf("a page of 1,500 characters decided in %.1f us on average (%zu decisions)\n",
                took.count() / (20.0 * static_cast<double>(samples.size())), decided);
    return 0;
}
