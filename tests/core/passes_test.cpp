#include "core/passes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/kernels.h"
#include "core/letters.h"
#include "io/file_handle.h"
#include "tests/support/files.h"
#include "tests/support/kernel_sets.h"
#include "tests/support/reference.h"
#include "tests/support/streams.h"

namespace telvaris {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::withEachKernelSet;
using testing::writeFile;
using Reports = std::vector<std::int64_t>;

using testing::Direction;

class Recorder final : public ProgressSink {
public:
    void report(std::int64_t percent) override { values.push_back(percent); }
    Reports values;
};

struct Converted {
    std::string output;
    Reports reports;
};

// Runs the real pass from one file in a temporary directory to another.
Converted convert(Direction direction, const std::string& input,
                  std::size_t bufferSize = kStreamBuffer) {
    Recorder sink;
    std::string output =
        testing::throughFiles(input, bufferSize, [&](ByteInput& in, ByteOutput& out) {
            (direction == Direction::Encode ? EncodePass : DecodePass)(in, out, input.size(), sink);
        });
    return {std::move(output), sink.values};
}

Converted byteAtATime(Direction direction, const std::string& input) {
    testing::Reference r = testing::reference(direction, input);
    return {std::move(r.output), std::move(r.reports)};
}

struct PassCase {
    const char* name;
    Direction direction;
    std::string input;
    std::string output;
    Reports reports;
};

void PrintTo(const PassCase& c, std::ostream* os) {
    *os << c.name;
}

class PassCases : public ::testing::TestWithParam<PassCase> {};

TEST_P(PassCases, OutputAndProgress) {
    const PassCase& c = GetParam();
    withEachKernelSet([&] {
        // Tiny buffers cut the input at every place a block boundary can fall.
        for (std::size_t bufferSize :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, kStreamBuffer}) {
            SCOPED_TRACE(bufferSize);
            const Converted got = convert(c.direction, c.input, bufferSize);
            EXPECT_EQ(got.output, c.output);
            EXPECT_EQ(got.reports, c.reports);
        }
    });
}

using D = Direction;
INSTANTIATE_TEST_SUITE_P(
    Encode, PassCases,
    ::testing::Values(
        // An empty input reports nothing: no division by zero.
        PassCase{"empty", D::Encode, "", "", {}},
        PassCase{"one_letter", D::Encode, "\xC0", "a", {100}},
        PassCase{"four_bytes", D::Encode, "\xC1\xC2\xC3\xC4", "bgde", {25, 50, 75, 100}},
        PassCase{"three_bytes", D::Encode, "\xC8\xD1\xE4", "TJh", {33, 66, 100}},
        PassCase{"markup_needs_nothing",
                 D::Encode,
                 "<p>\xC0\xC1</p>",
                 "<p>ab</p>",
                 {11, 22, 33, 44, 55, 66, 77, 88, 100}},
        // Bytes without a letter, just outside the range and NUL pass through.
        PassCase{"non_letters",
                 D::Encode,
                 std::string("\xC7\xCE\xD5\xE2\xBF\xE5\xFF\0a", 9),
                 std::string("\xC7\xCE\xD5\xE2\xBF\xE5\xFF\0a", 9),
                 {11, 22, 33, 44, 55, 66, 77, 88, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Decode, PassCases,
    ::testing::Values(
        PassCase{"empty_reports_100", D::Decode, "", "", {100}},
        PassCase{"tag_around_letter",
                 D::Decode,
                 "<b>x</b>",
                 "<b>\xE1</b>",
                 {12, 25, 37, 50, 62, 75, 87, 100, 100}},
        PassCase{
            "gt_in_text_is_a_byte", D::Decode, "a > b", "\xC0 > \xC1", {20, 40, 60, 80, 100, 100}},
        // After ?> the scanner is in markup again, so "Hello" stays as it is.
        PassCase{"php_then_markup",
                 D::Decode,
                 "<?php echo 1; ?>Hello<b>x</b>",
                 "<?php echo 1; ?>Hello<b>\xE1</b>",
                 // 27 steps over 29 bytes: the last step reports 93, the end 100.
                 {3,  6,  10, 13, 17, 20, 24, 27, 31, 34, 37, 41, 44, 48,
                  51, 55, 58, 62, 65, 68, 72, 75, 79, 82, 86, 89, 93, 100}},
        PassCase{"run_inside_attribute",
                 D::Decode,
                 "<a title='<?=$t?>' class='x'>",
                 "<a title='<?=$t?>' class='x'>",
                 {3,  6,  10, 13, 17, 20, 24, 27, 31, 34, 37, 41, 44, 48,
                  51, 55, 58, 62, 65, 68, 72, 75, 79, 82, 86, 89, 93, 100}},
        PassCase{"query_string_never_ends",
                 D::Decode,
                 "<a href='p.php?id=1'>x</a> y",
                 "<a href='p.php?id=1'>x</a> y",
                 {3,  7,  10, 14, 17, 21, 25, 28, 32, 35, 39, 42, 46,  50, 53,
                  57, 60, 64, 67, 71, 75, 78, 82, 85, 89, 92, 96, 100, 100}},
        PassCase{"question_in_comment",
                 D::Decode,
                 "<!-- why? -->ab",
                 "<!-- why? -->ab",
                 {6, 13, 20, 26, 33, 40, 46, 53, 60, 66, 73, 80, 86, 93, 100, 100}},
        // The second ? partners the first, so the > after them belongs to the run.
        PassCase{"question_pair_swallows_gt",
                 D::Decode,
                 "<?x?"
                 "?>y",
                 "<?x?"
                 "?>y",
                 {14, 28, 42, 57, 71, 85, 100}},
        // The ? that opens a run cannot close it.
        PassCase{
            "open_question_is_not_a_closer", D::Decode, "<?>a", "<?>a", {25, 50, 75, 100, 100}},
        // A '?' in text is an ordinary byte; only one inside a tag opens a run.
        PassCase{"question_in_text_does_nothing",
                 D::Decode,
                 "ra? <b>x</b>",
                 "\xD2\xC0? <b>\xE1</b>",
                 {8, 16, 25, 33, 41, 50, 58, 66, 75, 83, 91, 100, 100}},
        PassCase{"ends_inside_markup", D::Decode, "ab<b", "\xC0\xC1<b", {25, 50, 75, 100, 100}},
        PassCase{"ends_after_run_question", D::Decode, "<?x?", "<?x?", {25, 50, 75, 100}},
        // A ? pair is one step and a closing ?> none: 8 steps over 11 bytes.
        PassCase{"run_step_counting",
                 D::Decode,
                 "<?ab?c?>d>e",
                 "<?ab?c?>d>\xC4",
                 {9, 18, 27, 36, 45, 54, 63, 72, 100}},
        PassCase{
            "entities_are_text", D::Decode, "&amp;", "&\xC0\xCC\xD0;", {20, 40, 60, 80, 100, 100}},
        PassCase{"high_bytes_and_capitals",
                 D::Decode,
                 "\xC0Q\xFFTA",
                 "\xC0Q\xFF\xC8"
                 "A",
                 {20, 40, 60, 80, 100, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

// The tables of cases above come from the algorithm by hand; here random texts over the
// scanner's trigger bytes, letters, non-letters and high bytes are checked against a
// byte-at-a-time reference, with block boundaries anywhere.
TEST(Passes, RandomTextsMatchTheByteAtATimeReference) {
    constexpr std::string_view kAlphabet = "<>?abTZAQ\xC0\xE4\xC7";
    // Without '?' and with few triggers: the scanner's other way through a word.
    constexpr std::string_view kHtmlAlphabet =
        "<>abTZAQ\xC0\xE4\xC7"
        "abcdefghijklmnop \n";
    std::mt19937 random(20261214);
    for (int round = 0; round < 600; ++round) {
        const bool longOne = round % 100 == 0;  // crosses the scanner's 64 KiB chunks
        const std::size_t length = longOne ? 150'000 + random() % 1000 : random() % 300;
        const std::string_view alphabet = round % 3 == 0 ? kAlphabet : kHtmlAlphabet;
        std::string input;
        for (std::size_t i = 0; i < length; ++i) {
            // Now and then a '?' in a text of the other alphabet, so both ways meet in a block.
            input += random() % 500 == 0 ? '?' : alphabet[random() % alphabet.size()];
        }
        const std::size_t bufferSize = longOne ? kStreamBuffer : 1 + random() % 17;
        for (Direction direction : {Direction::Encode, Direction::Decode}) {
            SCOPED_TRACE(::testing::Message() << "round " << round << " buffer " << bufferSize
                                              << " decode " << (direction == Direction::Decode));
            const Converted want = byteAtATime(direction, input);
            withEachKernelSet([&] {
                const Converted got = convert(direction, input, bufferSize);
                EXPECT_EQ(got.output.size(), input.size());
                EXPECT_EQ(got.output, want.output);
                EXPECT_EQ(got.reports, want.reports);
            });
            ASSERT_FALSE(HasFailure());
        }
    }
}

// A write failure ends the pass at once with an error naming the file and the reason, before
// the step it failed on is reported (so the decode pass never reports its final 100).
TEST(Passes, WriteFailureIsAnIoErrorNamingTheFile) {
    for (Direction direction : {Direction::Encode, Direction::Decode}) {
        TempDir dir;
        writeFile(dir.file("in"), "abc");
        FileHandle in(::open(dir.file("in").c_str(), O_RDONLY));
        FileHandle full(::open("/dev/full", O_WRONLY));
        ASSERT_TRUE(full);
        FdInput input(in.fd(), "in");
        FdOutput output(full.fd(), "/dev/full");
        Recorder sink;
        try {
            direction == Direction::Encode ? EncodePass(input, output, 3, sink)
                                           : DecodePass(input, output, 3, sink);
            FAIL() << "no error";
        } catch (const IoError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Cannot write /dev/full: ") + std::strerror(ENOSPC));
        }
        EXPECT_TRUE(sink.values.empty());
    }
}

TEST(Passes, ReadFailureIsAnIoErrorNamingTheFile) {
    TempDir dir;
    FileHandle directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    FileHandle out(::open(dir.file("out").c_str(), O_WRONLY | O_CREAT, 0644));
    FdInput input(directory.fd(), "folder");
    FdOutput output(out.fd(), "out");
    Recorder sink;
    EXPECT_THROW(
        {
            try {
                EncodePass(input, output, 10, sink);
            } catch (const IoError& e) {
                EXPECT_STREQ(e.what(),
                             (std::string("Cannot read folder: ") + std::strerror(EISDIR)).c_str());
                throw;
            }
        },
        IoError);
}

// When the disk fills up part way, the bytes that fitted stay written and the last percentage
// reported is that of the last step that stands on disk, as with byte-at-a-time writes.
TEST(Passes, FullDiskKeepsWhatFittedAndProgressMatchesIt) {
    TempDir dir;
    writeFile(dir.file("in"), std::string(1000, 'a'));
    FileHandle in(::open(dir.file("in").c_str(), O_RDONLY));
    FileHandle out(::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    FdInput input(in.fd(), "in");
    FdOutput output(out.fd(), "out");
    Recorder sink;

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 505;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    EXPECT_THROW(DecodePass(input, output, 1000, sink), IoError);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    out.close("out");
    EXPECT_EQ(readFile(dir.file("out")), std::string(505, '\xC0'));
    ASSERT_FALSE(sink.values.empty());
    EXPECT_EQ(sink.values.back(), 50);
}

}  // namespace
}  // namespace telvaris
