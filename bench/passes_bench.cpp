// Throughput of both passes from a file in memory (/dev/shm) to /dev/null, beside memcpy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/kernels.h"
#include "core/letters.h"
#include "core/passes.h"
#include "core/unicode.h"
#include "io/file_handle.h"
#include "tests/support/alphabet.h"

namespace telvaris {
namespace {

// Measures bytes per second over synthetic texts of 64 MiB, with a memcpy of the same size as the
// yardstick. passOverFile runs whole passes from a temporary file to /dev/null; encodeKernel and
// unicodeKernels work from memory to memory, once for each available kernel set. These two change
// the kernel set in use and put the former one back at the end, or the benchmarks after them would
// run with the wrong one. Rates count input bytes, whatever the output's length.
constexpr std::size_t kSize = 64 << 20;

// Normal text: Latin letters, spaces, punctuation, one tag every few words.
std::string normalPage() {
    std::string text;
    // The seed is fixed, so each run measures the same text and results can be compared.
    std::mt19937 random(7);
    const std::string_view letters = testing::kNormalAlphabet;
    while (text.size() < kSize) {
        for (int word = 0; word < 8; ++word) {
            for (int i = 0, n = 2 + random() % 8; i < n; ++i) {
                text += letters[random() % letters.size()];
            }
            text += ' ';
        }
        text += random() % 2 ? "<a href=\"page.php?id=1\"><?= $x ?></a>. " : "<b>x</b>, ";
    }
    text.resize(kSize);
    return text;
}

// Dinamic text: letter bytes, spaces and punctuation.
std::string dinamicText() {
    std::string text;
    std::mt19937 random(8);
    while (text.size() < kSize) {
        // About one byte in nine is a space; the others run from 0xC0 to 0xE4 (0xC0 + 36). One
        // byte is added at a time, so the size comes out exact without a cut.
        text += static_cast<char>(random() % 9 == 0 ? ' ' : 0xC0 + random() % 37);
    }
    return text;
}

// A file under /dev/shm holding text, removed at the end.
class ShmFile {
public:
    // The process id keeps two runs at once apart. Within one run the name is the same, so only
    // one ShmFile may live at a time.
    explicit ShmFile(const std::string& text)
        : path_("/dev/shm/telvaris-bench-" + std::to_string(::getpid())) {
        // The stream is a temporary, closed at the end of the statement, so the bytes are in the
        // file before a reader opens it.
        std::ofstream(path_, std::ios::binary).write(text.data(), std::ssize(text));
    }
    ~ShmFile() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

template <auto Pass>
void passOverFile(benchmark::State& state, const std::string& text) {
    const ShmFile file(text);
    FileHandle sink(::open("/dev/null", O_WRONLY));
    NoProgress none;
    for (auto _ : state) {
        // Opened anew for each iteration: a second pass over the same descriptor would start at
        // the end of the file and read nothing.
        FileHandle in(::open(file.path().c_str(), O_RDONLY));
        FdInput input(in.fd(), file.path());
        FdOutput output(sink.fd(), "/dev/null");
        Pass(input, output, text.size(), none);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_EncodePass(benchmark::State& state) {
    passOverFile<EncodePass>(state, dinamicText());
}
void BM_DecodePass(benchmark::State& state) {
    passOverFile<DecodePass>(state, normalPage());
}

void BM_DecodePassOnPlainText(benchmark::State& state) {
    std::string text = normalPage();
    // With no '<' left no tag can open, while the length stays the same; the difference from
    // BM_DecodePass is what the tags cost.
    std::replace(text.begin(), text.end(), '<', '(');
    passOverFile<DecodePass>(state, text);
}

void BM_Memcpy(benchmark::State& state) {
    const std::string text = dinamicText();
    std::vector<char> out(text.size());
    for (auto _ : state) {
        std::memcpy(out.data(), text.data(), text.size());
        // Makes the compiler treat the copy as used; otherwise it could drop it.
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The encode kernel with each instruction set this processor has.
void encodeKernel(benchmark::State& state, const std::string& kernelSet) {
    const std::string best = kernels::currentKernels();
    if (!kernels::useKernels(kernelSet)) {
        state.SkipWithError("no such kernel set here");
        return;
    }
    const std::string text = dinamicText();
    std::vector<std::uint8_t> out(1 << 16);
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    for (auto _ : state) {
        // Whole blocks only: 64 MiB is 1024 blocks of 64 KiB. A kSize that is no multiple of the
        // block would have the last call read past the text.
        for (std::size_t at = 0; at < text.size(); at += out.size()) {
            kernels::inUse().encodeBytes(in + at, out.data(), out.size());
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    (void)kernels::useKernels(best);
}

// Running Dinamic text: words of the 33 letters, spaces, commas, full stops and line breaks.
std::string runningDinamic() {
    std::string text;
    std::mt19937 random(9);
    const std::string_view letters = testing::kNormalAlphabet;
    while (text.size() < kSize) {
        for (int i = 0, n = 2 + random() % 8; i < n; ++i) {
            text += static_cast<char>(
                DecodeTable[static_cast<unsigned char>(letters[random() % letters.size()])]);
        }
        // The chances follow each other: one word in eight gets a comma, one in forty of the rest
        // a full stop, about 2% of all words.
        text += random() % 8 == 0 ? ", " : random() % 40 == 0 ? ".\n" : " ";
    }
    text.resize(kSize);
    return text;
}

// Feeds text to a converter a piece at a time, as the passes do, into one buffer.
template <typename Converter>
void feed(Converter& converter, const std::string& text, std::vector<std::uint8_t>& out) {
    constexpr std::size_t kPiece = 1 << 16;
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        // A piece of UTF-8 may end inside a character, so the same converter has to see the pieces
        // in order. Each piece overwrites the last one's output.
        converter.convert(in + at, std::min(kPiece, text.size() - at), out.data());
    }
}

// The directions into and out of Unicode with one kernel set, from memory to memory.
void unicodeKernels(benchmark::State& state, const std::string& kernelSet, Form from, Form to) {
    const std::string best = kernels::currentKernels();
    if (!kernels::useKernels(kernelSet)) {
        state.SkipWithError("no such kernel set here");
        return;
    }
    // Room for one piece of 64 KiB grown as far as ToUnicode can grow it, so it has to keep up
    // with kPiece in feed.
    std::vector<std::uint8_t> out((1 << 16) * ToUnicode::kMaxGrowth + ToUnicode::kSlack);
    std::string text = from == Form::Normal ? normalPage() : runningDinamic();
    if (from == Form::Unicode) {
        std::string utf8;
        ToUnicode converter(Form::Dinamic);
        const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
        for (std::size_t at = 0; at < text.size(); at += 1 << 16) {
            const std::size_t wrote = converter.convert(in + at, 1 << 16, out.data());
            utf8.append(reinterpret_cast<const char*>(out.data()), wrote);
        }
        text = std::move(utf8);
    }
    for (auto _ : state) {
        if (from == Form::Unicode) {
            FromUnicode converter(to);
            feed(converter, text, out);
        } else {
            ToUnicode converter(from);
            feed(converter, text, out);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    (void)kernels::useKernels(best);
}

// Runs before main and registers by hand, since the kernel sets are known only at run time and
// BENCHMARK needs fixed names.
[[maybe_unused]] const bool registered = [] {
    for (const std::string& name : kernels::availableKernels()) {
        benchmark::RegisterBenchmark(("BM_EncodeKernel/" + name).c_str(), encodeKernel, name)
            ->Unit(benchmark::kMillisecond);
        const std::tuple<const char*, Form, Form> directions[] = {
            {"dinamic_to_unicode", Form::Dinamic, Form::Unicode},
            {"unicode_to_dinamic", Form::Unicode, Form::Dinamic},
            {"normal_page_to_unicode", Form::Normal, Form::Unicode}};
        for (const auto& [label, from, to] : directions) {
            benchmark::RegisterBenchmark(("BM_Unicode/" + name + "/" + label).c_str(),
                                         unicodeKernels, name, from, to)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

// Milliseconds, as one iteration handles 64 MiB.
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePassOnPlainText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace telvaris
