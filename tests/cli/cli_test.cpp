// The real telvaris-convert program, run through a shell on files in a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace telvaris {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

struct Ran {
    int status;
    std::string out;
    std::string err;
};

// Runs `telvaris-convert ARGS` in dir with stdin from the file "stdin" there (empty if absent).
// prefix is shell code run first, in the same shell.
Ran run(const TempDir& dir, const std::string& args, const std::string& prefix = "") {
    if (!fs::exists(dir.file("stdin"))) {
        writeFile(dir.file("stdin"), "");
    }
    const std::string command = "cd '" + dir.path().string() + "' && " + prefix + " exec '" +
                                TELVARIS_CONVERT + "' " + args + " <stdin >.stdout 2>.stderr";
    const int raw = std::system(("sh -c \"" + command + "\"").c_str());
    Ran ran{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(dir.file(".stdout")),
            readFile(dir.file(".stderr"))};
    fs::remove(dir.file(".stdout"));
    fs::remove(dir.file(".stderr"));
    return ran;
}

TEST(Convert, DecodesFileToFileAndEncodesStdinToStdout) {
    TempDir dir;
    writeFile(dir.file("page.html"), "<b class='x'>gamarjoba</b>\r\n");
    Ran ran = run(dir, "decode page.html out.html");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "");  // no progress bar when standard error is not a terminal
    EXPECT_EQ(readFile(dir.file("out.html")),
              "<b class='x'>\xC2\xC0\xCC\xC0\xD2\xE3\xCF\xC1\xC0</b>\r\n");

    writeFile(dir.file("stdin"), "\xC2\xC0\xCC\xC0\xD2\xE3\xCF\xC1\xC0 <\xC0>");
    ran = run(dir, "encode");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "gamarjoba <a>");

    ran = run(dir, "encode - -");
    EXPECT_EQ(ran.out, "gamarjoba <a>");
}

struct UsageCase {
    const char* name;
    std::string args;
    int status;
    std::string errorContains;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class Usage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(Usage, ExitStatusAndMessage) {
    TempDir dir;
    writeFile(dir.file("in.txt"), "abc");
    const Ran ran = run(dir, GetParam().args);
    EXPECT_EQ(ran.status, GetParam().status) << ran.err;
    EXPECT_NE((ran.err + ran.out).find(GetParam().errorContains), std::string::npos)
        << ran.err << ran.out;
    if (GetParam().status != 0) {
        EXPECT_EQ(ran.out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Convert, Usage,
    ::testing::Values(UsageCase{"no_direction", "", 2, "A subcommand is required"},
                      UsageCase{"unknown_direction", "reverse in.txt", 2, "reverse"},
                      UsageCase{"too_many_names", "encode in.txt a b", 2, "not expected: b"},
                      UsageCase{"unknown_flag", "encode --fast in.txt", 2, "--fast"},
                      UsageCase{"convert_without_forms", "convert in.txt", 2, "--from is required"},
                      UsageCase{"unknown_form", "convert -f latin -t unicode in.txt", 2,
                                "--from: latin not in {normal,dinamic,unicode}"},
                      UsageCase{"help", "--help", 0, "Examples:"},
                      UsageCase{"version", "--version", 0, "telvaris-convert 0."},
                      UsageCase{"missing_input", "decode nothere.txt out.txt", 1,
                                "telvaris-convert: Cannot open nothere.txt: No such file"},
                      UsageCase{"input_is_a_folder", "decode . out.txt", 1,
                                "Cannot read .: Is a directory"},
                      UsageCase{"output_folder_missing", "decode in.txt no/such/out.txt", 1,
                                "Cannot create no/such/out.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LossCase {
    const char* name;
    std::string args;   // after "convert -f unicode"
    std::string input;  // in.txt
    int status;
    std::string errorContains;
    std::string onDisk;  // out.txt afterwards; it held "old" before
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

class Loss : public ::testing::TestWithParam<LossCase> {};

// Out of Unicode, what cannot be converted fails the run and leaves the old output, unless
// --replace writes '?' for it; either way standard error says where the first one is.
TEST_P(Loss, StatusMessageAndWhatStandsOnDisk) {
    const LossCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("in.txt"), c.input);
    writeFile(dir.file("out.txt"), "old");
    const Ran ran = run(dir, "convert -f unicode " + c.args + " in.txt out.txt");
    EXPECT_EQ(ran.status, c.status) << ran.err;
    EXPECT_NE(ran.err.find(c.errorContains), std::string::npos) << ran.err;
    EXPECT_EQ(readFile(dir.file("out.txt")), c.onDisk);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

const std::string kNearlyABuffer(256 * 1024 - 1, 'x');  // the converter reads 256 KiB at a time

INSTANTIATE_TEST_SUITE_P(
    Convert, Loss,
    ::testing::Values(
        LossCase{"archaic_letter_to_normal", "-t normal", "12\n\xE1\x83\xB1", 1,
                 "in.txt: line 2, column 1: U+10F1 has no byte in Normal text; 1 character in all",
                 "old"},
        LossCase{"archaic_letter_to_dinamic", "-t dinamic", "\xE1\x83\xB1", 0, "", "\xC7"},
        LossCase{"cyrillic", "-t dinamic", "ა Жук", 1,
                 "line 1, column 3: U+0416 has no byte in Dinamic text; 3 characters in all", "old"},
        LossCase{"cyrillic_replaced", "-t dinamic --replace", "ა Жук", 0,
                 "warning: 3 characters written as ?; the first at line 1, column 3: U+0416",
                 "\xC0 ???"},
        LossCase{"emoji", "-t normal", "1\xF0\x9F\x98\x80", 1, "column 2: U+1F600", "old"},
        LossCase{"mtavruli", "-t normal", "ᲗᲑᲘᲚᲘᲡᲘ", 0,
                 "7 Mtavruli capitals written as their Mkhedruli letters", "Tbilisi"},
        LossCase{"lone_surrogate", "-t dinamic", "ab\xED\xB0\x80", 1,
                 "byte offset 2 (line 1, column 3): invalid UTF-8; 3 characters in all", "old"},
        LossCase{"overlong", "-t dinamic --replace", "\xC1\xBF!", 0,
                 "2 characters written as ?; the first at byte offset 0", "??!"},
        LossCase{"cut_at_the_end", "-t dinamic", "\xE1\x83\x90\xE1\x83", 1,
                 "byte offset 3 (line 1, column 2): invalid UTF-8; 1 character in all", "old"},
        LossCase{"whole_across_a_buffer_boundary", "-t dinamic", kNearlyABuffer + "\xE1\x83\x90",
                 0, "", kNearlyABuffer + "\xC0"},
        LossCase{"cut_at_a_buffer_boundary", "-t dinamic", kNearlyABuffer + "\xE1\x83x", 1,
                 "byte offset 262143 (line 1, column 262144)", "old"},
        LossCase{"byte_order_mark", "-t dinamic", "\xEF\xBB\xBF\xE1\x83\x90", 0,
                 "skipped the byte-order mark", "\xC0"},
        LossCase{"latin_letters_to_normal", "-t normal", "<p>hi ბ</p>", 0,
                 "warning: 2 letters will not come back the same", "<p>hi b</p>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every direction from the command line; encode and decode are two of them.
TEST(Convert, EveryDirectionByName) {
    TempDir dir;
    const std::string normal = "<b>gamarjoba</b> T!";
    const std::string dinamic = "<b>\xC2\xC0\xCC\xC0\xD2\xE3\xCF\xC1\xC0</b> \xC8!";
    const std::string unicode = "<b>გამარჯობა</b> თ!";
    const std::pair<const char*, std::string> forms[] = {
        {"normal", normal}, {"dinamic", dinamic}, {"unicode", unicode}};
    for (const auto& [from, input] : forms) {
        for (const auto& [to, expected] : forms) {
            SCOPED_TRACE(std::string(from) + " -> " + to);
            writeFile(dir.file("in"), input);
            const Ran ran = run(dir, std::string("convert --from ") + from + " -t " + to + " in out");
            EXPECT_EQ(ran.status, 0) << ran.err;
            EXPECT_EQ(readFile(dir.file("out")), expected);
        }
    }
    writeFile(dir.file("stdin"), dinamic);
    EXPECT_EQ(run(dir, "encode").out, normal);
    writeFile(dir.file("stdin"), normal);
    EXPECT_EQ(run(dir, "decode").out, dinamic);
}

// An output that is the input by any path is refused before anything is written.
TEST(Convert, RefusesToWriteOverItsInput) {
    TempDir dir;
    writeFile(dir.file("in.txt"), "gamarjoba");
    fs::create_hard_link(dir.file("in.txt"), dir.file("hard.txt"));
    fs::create_symlink("in.txt", dir.file("soft.txt"));
    for (const std::string output : {"in.txt", "./in.txt", "hard.txt", "soft.txt"}) {
        SCOPED_TRACE(output);
        const Ran ran = run(dir, "decode in.txt " + output);
        EXPECT_EQ(ran.status, 1);
        EXPECT_NE(ran.err.find("is the input file"), std::string::npos) << ran.err;
        EXPECT_EQ(readFile(dir.file("in.txt")), "gamarjoba");
    }
    writeFile(dir.file("stdin"), "gamarjoba");
    const Ran ran = run(dir, "decode - stdin");
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(readFile(dir.file("stdin")), "gamarjoba");
}

// A run that fails part way (here the file size limit stands in for a full disk) leaves an
// existing output as it was and no temporary file behind.
TEST(Convert, FailedRunKeepsTheOldOutput) {
    TempDir dir;
    writeFile(dir.file("big.txt"), std::string(200'000, 'a'));
    writeFile(dir.file("out.txt"), "old");
    const Ran ran = run(dir, "decode big.txt out.txt", "trap '' XFSZ; ulimit -f 40;");
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("Cannot write out.txt"), std::string::npos) << ran.err;
    EXPECT_EQ(readFile(dir.file("out.txt")), "old");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 3);  // big.txt, out.txt, stdin
}

// A run stopped by a signal part way (here one reading a pipe that never ends) leaves the old
// output as it was and no temporary file behind.
TEST(Convert, InterruptedRunLeavesNoTemporaryFile) {
    TempDir dir;
    writeFile(dir.file("out.txt"), "old");
    writeFile(dir.file("run.sh"),
              "mkfifo endless && exec 3<>endless\n"
              "'" +
                  std::string(TELVARIS_CONVERT) +
                  "' decode endless out.txt &\n"
                  "pid=$!\n"
                  "for i in $(seq 500); do ls -a | grep -q '^[.]out[.]txt[.]' && break; sleep "
                  "0.01; done\n"
                  "kill -TERM $pid\n"
                  "wait $pid\n"
                  "echo $? > status\n");
    const int raw = std::system(("cd '" + dir.path().string() + "' && sh run.sh").c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(readFile(dir.file("status")), "143\n");  // ended by SIGTERM
    EXPECT_EQ(readFile(dir.file("out.txt")), "old");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"endless", "out.txt", "run.sh", "status"}));
}

// Replacing an output keeps its permissions and writes through a link to it; a device is
// written in place.
TEST(Convert, ReplacedOutputKeepsModeAndLinks) {
    TempDir dir;
    writeFile(dir.file("in.txt"), "ab");
    writeFile(dir.file("target.txt"), "old");
    fs::permissions(dir.file("target.txt"), fs::perms(0640));
    fs::create_symlink("target.txt", dir.file("link.txt"));
    Ran ran = run(dir, "decode in.txt link.txt");
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(fs::is_symlink(dir.file("link.txt")));
    EXPECT_EQ(readFile(dir.file("target.txt")), "\xC0\xC1");
    EXPECT_EQ(fs::status(dir.file("target.txt")).permissions(), fs::perms(0640));

    ran = run(dir, "decode in.txt /dev/null");
    EXPECT_EQ(ran.status, 0) << ran.err;
}

}  // namespace
}  // namespace telvaris
