// The real telvaris-convert program, run through a shell on files in a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
// prefix is shell code run first, in the same shell; wrapper a command that runs the program.
Ran run(const TempDir& dir, const std::string& args, const std::string& prefix = "",
        const std::string& wrapper = "") {
    if (!fs::exists(dir.file("stdin"))) {
        writeFile(dir.file("stdin"), "");
    }
    const TempDir script;  // not in dir, where checks count the files
    writeFile(script.file("run"), "cd '" + dir.path().string() + "' || exit 99\n" + prefix +
                                      " exec " + wrapper + " '" + TELVARIS_CONVERT + "' " + args +
                                      " <stdin >.stdout 2>.stderr\n");
    const int raw = std::system(("sh " + script.file("run")).c_str());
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
    ::testing::Values(
        UsageCase{"no_direction", "", 2, "A subcommand is required"},
        UsageCase{"unknown_direction", "reverse in.txt", 2, "reverse"},
        UsageCase{"too_many_names", "encode in.txt a b", 2, "not expected: b"},
        UsageCase{"unknown_flag", "encode --fast in.txt", 2, "--fast"},
        UsageCase{"empty_output_name", "decode in.txt ''", 2, "output name is empty"},
        UsageCase{"convert_without_forms", "convert in.txt", 2, "--from is required"},
        UsageCase{
            "unknown_form", "convert -f latin -t unicode in.txt", 2,
            "--from: latin not in {normal,dinamic,unicode,academy,normal-utf8,dinamic-utf8,auto}"},
        UsageCase{"help", "--help", 0, "Examples:"},
        UsageCase{"version", "--version", 0, "telvaris-convert 0."},
        UsageCase{"missing_input", "decode nothere.txt out.txt", 1,
                  "telvaris-convert: Cannot open nothere.txt: No such file"},
        UsageCase{"input_is_a_folder", "decode . out.txt", 1, "Cannot read .: Is a directory"},
        UsageCase{"output_folder_missing", "decode in.txt no/such/out.txt", 1,
                  "Cannot create no/such/out.txt"},
        // An empty name went into the document as its font, and the run succeeded.
        UsageCase{"unicode_font_empty_new_name",
                  "convert -f auto -t unicode --unicode-font Geo_Times= in.txt", 2,
                  "Geo_Times= is not NAME or OLD=NEW"},
        UsageCase{"unicode_font_empty_old_name",
                  "convert -f auto -t unicode --unicode-font =Sylfaen in.txt", 2,
                  "=Sylfaen is not NAME or OLD=NEW"},
        // A control character or bytes that are no UTF-8 went into the document as its font's
        // name: a DOCX no XML reader opens, an RTF whose readers drop the line break.
        UsageCase{
            "unicode_font_with_a_control_character",
            "convert -f auto -t unicode --unicode-font \"$(printf 'Geo_Times=a\\001b')\" in.txt", 2,
            "--unicode-font: the font name holds a control character"},
        UsageCase{"unicode_font_not_utf8",
                  "convert -f auto -t unicode --unicode-font \"$(printf 'a\\377b')\" in.txt", 2,
                  "--unicode-font: the font name holds a control character or bytes that are no "
                  "UTF-8"},
        UsageCase{"legacy_font_with_a_line_break",
                  "convert -f unicode -t dinamic --legacy-font \"$(printf 'Geo\\nTimes')\" in.txt",
                  2, "--legacy-font: the font name holds a control character"}),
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
                 "line 1, column 3: U+0416 has no byte in Dinamic text; 3 characters in all",
                 "old"},
        LossCase{"cyrillic_replaced", "-t dinamic --replace", "ა Жук", 0,
                 "warning: 3 characters written as ?; the first at line 1, column 3: U+0416",
                 "\xC0 ???"},
        LossCase{"emoji", "-t normal", "1\xF0\x9F\x98\x80", 1, "column 2: U+1F600", "old"},
        LossCase{"mtavruli", "-t normal", "ᲗᲑᲘᲚᲘᲡᲘ", 0,
                 "7 Mtavruli capitals written as their Mkhedruli letters", "Tbilisi"},
        LossCase{"lone_surrogate", "-t dinamic", "ab\xED\xB0\x80", 1,
                 "byte offset 2 (line 1, column 3): invalid UTF-8; 3 characters in all", "old"},
        LossCase{"overlong", "-t dinamic --replace", "\xC1\xBF!", 0,
                 "2 characters written as ?; the first at byte offset 0",
                 "?"
                 "?!"},
        LossCase{"cut_at_the_end", "-t dinamic", "\xE1\x83\x90\xE1\x83", 1,
                 "byte offset 3 (line 1, column 2): invalid UTF-8; 1 character in all", "old"},
        LossCase{"whole_across_a_buffer_boundary", "-t dinamic", kNearlyABuffer + "\xE1\x83\x90", 0,
                 "", kNearlyABuffer + "\xC0"},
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
    // Quotation marks: bytes of the 8-bit forms, UTF-8 in the others.
    const std::string normal = "<b>gamarjoba</b> T \x84!\x93";
    const std::string dinamic = "<b>\xC2\xC0\xCC\xC0\xD2\xE3\xCF\xC1\xC0</b> \xC8 \x84!\x93";
    const std::string academy = "<b>\xC2\xC0\xCB\xC0\xD0\xDF\xCD\xC1\xC0</b> \xC7 \x84!\x93";
    const std::string unicode = "<b>გამარჯობა</b> თ „!“";
    const std::string normalUtf8 = "<b>gamarjoba</b> T „!“";
    const std::pair<const char*, std::string> forms[] = {{"normal", normal},
                                                         {"dinamic", dinamic},
                                                         {"academy", academy},
                                                         {"unicode", unicode},
                                                         {"normal-utf8", normalUtf8}};
    for (const auto& [from, input] : forms) {
        for (const auto& [to, expected] : forms) {
            SCOPED_TRACE(std::string(from) + " -> " + to);
            writeFile(dir.file("in"), input);
            const Ran ran =
                run(dir, std::string("convert --from ") + from + " -t " + to + " in out");
            EXPECT_EQ(ran.status, 0) << ran.err;
            EXPECT_EQ(readFile(dir.file("out")), expected);
        }
    }
    writeFile(dir.file("stdin"), dinamic);
    EXPECT_EQ(run(dir, "encode").out, normal);
    writeFile(dir.file("stdin"), normal);
    EXPECT_EQ(run(dir, "decode").out, dinamic);
}

struct DiskCase {
    const char* name;
    std::string setup;  // shell commands run first, as root or as the caller
    std::string args;   // after telvaris-convert
    bool asNobody;      // run the program as the user nobody (needs root)
    int status;
    std::string errorContains;
    std::string afterwards;    // shell commands that succeed when the right thing stands on disk
    std::string prefix = "";   // shell commands run before the program, in its shell
    std::string wrapper = "";  // a command that runs the program (as run() takes it)
};

void PrintTo(const DiskCase& c, std::ostream* os) {
    *os << c.name;
}

class OnDisk : public ::testing::TestWithParam<DiskCase> {};

// What a run leaves on disk: replacing an existing output keeps what made it that file and
// refuses what the shell's > would refuse; folder mode never writes into the source tree nor
// follows a link out of it, and goes on past a file that fails.
TEST_P(OnDisk, WhatStandsOnDiskAfterwards) {
    const DiskCase& c = GetParam();
    const bool root = ::geteuid() == 0;
    if ((c.asNobody || c.setup.find("chown") != std::string::npos) && !root) {
        GTEST_SKIP() << "needs root to act for another user";
    }
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0777));
    writeFile(dir.file("in.txt"), "ab");
    TempDir scripts;  // beside the folder, so that they are not in what the checks count
    const auto shell = [&](const std::string& name, const std::string& code) {
        writeFile(scripts.file(name), "cd '" + dir.path().string() + "' && " + code + "\n");
        return std::system(("sh " + scripts.file(name)).c_str());
    };
    ASSERT_EQ(shell("setup", c.setup), 0) << c.setup;
    const Ran ran =
        run(dir, c.args, c.prefix,
            c.asNobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : c.wrapper);
    EXPECT_EQ(ran.status, c.status) << ran.err << ran.out;
    // errorContains: one or more parts, apart by '|', each said somewhere.
    for (std::size_t from = 0; from <= c.errorContains.size();) {
        const std::size_t to = std::min(c.errorContains.find('|', from), c.errorContains.size());
        EXPECT_NE((ran.err + ran.out).find(c.errorContains.substr(from, to - from)),
                  std::string::npos)
            << ran.err << ran.out;
        from = to + 1;
    }
    EXPECT_EQ(shell("check", c.afterwards), 0) << c.afterwards << "\n" << ran.err << ran.out;
}

INSTANTIATE_TEST_SUITE_P(
    Replace, OnDisk,
    ::testing::Values(
        // Root converting into another user's setuid file leaves it that user's file.
        DiskCase{"setuid_file_of_another_user_stays_theirs",
                 "echo old > out && chown 65534:65534 out && chmod 4755 out", "decode in.txt out",
                 false, 0, "",
                 "test $(stat -c %u:%g:%a out) = 65534:65534:4755 && test \"$(cat out)\" = "
                 "$(printf '\\300\\301')"},
        // A user writing into root's setuid file (writable by all) cannot keep root as its
        // owner: the result must not be setuid root.
        DiskCase{"setuid_bits_dropped_where_the_owner_cannot_be_kept",
                 "echo old > out && chmod 4777 out", "decode in.txt out", true, 0, "",
                 "test \"$(stat -c %u:%a out)\" = 65534:777"},
        DiskCase{
            "acl_and_extended_attributes_kept",
            "echo old > out && setfattr -n user.note -v kept out && setfacl -m u:65534:rw out",
            "decode in.txt out", false, 0, "",
            "getfattr -n user.note out | grep -q kept && getfacl -c out | grep -q user:nobody:rw-"},
        DiskCase{"read_only_file_is_refused", "echo old > out && chmod 444 out && chown 65534 out",
                 "decode in.txt out", true, 1, "Cannot write out: Permission denied",
                 "test \"$(cat out)\" = old"},
        DiskCase{"folder_without_write_is_written_in_place",
                 "mkdir d && echo old > d/out && chmod 666 d/out && chmod 555 d",
                 "decode in.txt d/out", true, 0, "written in place",
                 "test \"$(ls -A d)\" = out && test \"$(cat d/out)\" = $(printf '\\300\\301')"},
        // A sticky folder (as /tmp) takes new files but refuses to replace another user's: the
        // file the caller may write was converted in full, then "Cannot replace" and exit 1.
        DiskCase{"sticky_folder_file_of_another_user_is_written_in_place",
                 "mkdir d && chmod 1777 d && echo old > d/out && chmod 666 d/out",
                 "decode in.txt d/out", true, 0, "written in place",
                 "test \"$(ls -A d)\" = out && test \"$(cat d/out)\" = $(printf '\\300\\301') && "
                 "test $(stat -c %u d/out) = 0"},
        DiskCase{"dangling_link_creates_its_target", "ln -s made.txt link", "decode in.txt link",
                 false, 0, "", "test -L link && test \"$(cat made.txt)\" = $(printf '\\300\\301')"},
        DiskCase{"other_hard_links_keep_the_old_contents", "echo old > out && ln out other",
                 "decode in.txt out", false, 0, "its 1 other hard link keeps the old contents",
                 "test \"$(cat other)\" = old && test \"$(cat out)\" = $(printf '\\300\\301')"},
        DiskCase{"longest_name", "true", "decode in.txt " + std::string(255, 'n'), false, 0, "",
                 "test -s " + std::string(255, 'n') + " && test $(ls -A | wc -l) = 3"},
        DiskCase{"same_fifo_in_and_out", "mkfifo p", "decode p p", false, 1,
                 "Output p is the input file p", "test -p p"},
        DiskCase{"control_characters_in_names_are_escaped", "true",
                 "decode \"$(printf 'a\\nb\\033[2J')\" out", false, 1,
                 "Cannot open a\\nb\\033[2J: No such file", "test ! -e out"},
        // A new file gets what the folder's default ACL gives it, as the shell's > would: the
        // mode the program set after making it private narrowed the ACL's mask to r--.
        DiskCase{"default_acl_of_the_folder_shapes_a_new_file",
                 "mkdir d && setfacl -d -m u::rw,g::r,o::r,u:65534:rw d", "decode in.txt d/out",
                 false, 0, "", "getfacl -c d/out | grep -qx mask::rw-", "umask 022;"},
        // A C1 control (U+009B, a terminal's CSI, in UTF-8 and as a byte alone) reached the
        // terminal raw; Georgian letters stand as they are.
        DiskCase{"c1_controls_in_names_are_escaped", "true",
                 "decode \"$(printf 'a\\302\\233b\\233\\341\\203\\220')\" out", false, 1,
                 "Cannot open a\\302\\233b\\233\xE1\x83\x90: No such file", "test ! -e out"},
        // A note written to a full standard error was lost with exit status 0.
        DiskCase{"note_lost_on_a_full_standard_error", "echo old > out && ln out other",
                 "decode in.txt out", false, 1, "", "test \"$(cat other)\" = old", "",
                 "sh -c 'exec \"$0\" \"$@\" 2>/dev/full'"},
        // With no trap, a write past `ulimit -f` would kill the program with no word.
        DiskCase{"file_size_limit", "head -c 100000 /dev/zero > in.txt", "decode in.txt out", false,
                 1, "Cannot write out: File too large",
                 "test ! -e out && test $(ls -A | wc -l) = 2", "ulimit -f 40;"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every file of a source tree: a page, a style sheet and a picture.
const std::string kSite =
    "mkdir -p src/css src/img && printf '<p>gamarjoba</p>' > src/index.html && "
    "printf 'p { color: red }' > src/css/site.css && head -c 300 /dev/urandom > src/img/a.png";

// A pair of links to each other, and a link to itself a folder down, beside a file.
const std::string kLinkLoops =
    "mkdir -p src/sub && ln -s b src/a && ln -s a src/b && ln -s self src/sub/self && "
    "printf ab > src/sub/c.txt";

INSTANTIATE_TEST_SUITE_P(
    Folder, OnDisk,
    ::testing::Values(
        DiskCase{"mirrors_the_tree",
                 kSite + " && chmod 640 src/index.html && touch -d 2001-02-03 src/index.html",
                 "decode -r src dst", false, 0, "1 converted, 2 copied",
                 "test \"$(cat dst/index.html)\" = \"<p>$(printf '\\302\\300\\314\\300\\322\\343"
                 "\\317\\301\\300')</p>\" && cmp src/img/a.png dst/img/a.png && "
                 "test $(stat -c %a dst/index.html) = 640 && "
                 "test $(stat -c %y dst/index.html | cut -c1-10) = 2001-02-03"},
        DiskCase{"destination_inside_the_source", kSite, "decode -r src src/out", false, 1,
                 "refusing to write into the source tree",
                 "test ! -e src/out && test $(find src | wc -l) = 6"},
        DiskCase{"source_inside_the_destination", kSite, "decode -r src .", false, 1,
                 "refusing to write into the source tree", "test $(ls -A | wc -l) = 3"},
        DiskCase{"destination_is_the_source_by_a_link", kSite + " && ln -s src same",
                 "decode -r src same", false, 1, "refusing", "test $(find src | wc -l) = 6"},
        DiskCase{"symlink_loop_is_made_again_not_followed",
                 "mkdir -p src/a && ln -s .. src/a/up && printf x > src/a/b.txt",
                 "decode -r src dst", false, 0, "1 converted, 0 copied, 1 linked",
                 "test $(readlink dst/a/up) = .. && test -f dst/a/b.txt"},
        DiskCase{"symlink_out_of_the_tree_is_not_followed",
                 "mkdir src && ln -s /etc src/etc && ln -s /etc/hostname src/host.txt",
                 "decode -r src dst", false, 0, "skipped: a symbolic link out of the folder",
                 "test ! -e dst/etc && test ! -e dst/host.txt"},
        DiskCase{"unreadable_file_fails_alone",
                 "mkdir src && printf abc > src/a.txt && printf def > src/b.txt && "
                 "chmod 000 src/a.txt",
                 "decode -r src dst", true, 1, "Cannot open a.txt: Permission denied",
                 "test -f dst/b.txt && test ! -e dst/a.txt && test $(ls -A dst | wc -l) = 1"},
        // The big file is copied while its neighbour is deleted.
        DiskCase{"file_that_vanishes_during_the_run",
                 "mkdir src && truncate -s 200M src/a.bin && printf abc > src/z.txt",
                 "decode -r -j 1 src dst", false, 1, "Cannot open z.txt: No such file",
                 "test -s dst/a.bin && test ! -e dst/z.txt && test $(ls -A dst | wc -l) = 1",
                 "( for i in $(seq 3000); do ls -A dst 2>/dev/null | grep -q '^[.]a[.]bin[.]' "
                 "&& break; sleep 0.01; done; rm src/z.txt ) & "},
        DiskCase{"name_that_is_not_utf8", "mkdir src && printf ab > \"src/$(printf 'n\\377.txt')\"",
                 "decode -r src dst", false, 0, "1 converted",
                 "test \"$(cat \"dst/$(printf 'n\\377.txt')\")\" = \"$(printf '\\300\\301')\""},
        DiskCase{"interrupted_part_way",
                 "mkdir src && truncate -s 200M src/a.bin && printf abc > src/b.txt",
                 "decode -r -j 1 src dst", false, 130, "",
                 "test $(ls -A dst | grep -c '^[.]') = 0 && test ! -e dst/a.bin",
                 "( for i in $(seq 3000); do ls -A dst 2>/dev/null | grep -q '^[.]a[.]bin[.]' "
                 "&& break; sleep 0.01; done; kill -INT $$ ) & "},
        DiskCase{"failed_file_keeps_the_old_destination",
                 "mkdir -p src dst && printf 'Жук' > src/a.txt && printf 'ა' > src/b.txt && "
                 "printf old > dst/a.txt",
                 "convert -f unicode -t dinamic -r src dst", false, 1,
                 "a.txt: line 1, column 1: U+0416 has no byte in Dinamic text",
                 "test $(cat dst/a.txt) = old && test \"$(cat dst/b.txt)\" = $(printf '\\300')"},
        DiskCase{"only_the_masks_given", kSite,
                 "decode -r --include '*.CSS' --only-matching src dst", false, 0,
                 "1 converted, 0 copied, 0 linked, 2 skipped",
                 "test \"$(cd dst && find . -type f)\" = ./css/site.css"},
        // With auto, a style sheet (none of the forms) is copied, a page converted, and a page
        // too short to tell copied as it is, and named with its verdict.
        DiskCase{"auto_converts_what_it_can_tell",
                 kSite +
                     " && printf 'body { color: black; background: white; font-family: serif; "
                     "margin: 0 auto; }' > src/css/site.css && printf 'dRes TbilisSi Tbili amindi "
                     "iyo, qalaqSi bevri xalxi seirnobda.' > src/news.txt",
                 "convert -f auto -t unicode -r src dst", false, 0,
                 "telvaris-convert: index.html: warning: not converted, copied as it is: unsure "
                 "(|1 converted, 3 copied (1 of them left unconverted as other text, binary or "
                 "unsure, named above; 0 with no letters)",
                 "test \"$(cat dst/news.txt)\" = 'დღეს თბილისში თბილი ამინდი იყო, ქალაქში ბევრი "
                 "ხალხი სეირნობდა.' && cmp src/css/site.css dst/css/site.css && "
                 "cmp src/index.html dst/index.html"},
        // A link standing in the destination could lead anywhere: it is not written through.
        DiskCase{"link_planted_in_the_destination",
                 "mkdir -p src dst && printf abc > src/a.txt && printf keep > victim && "
                 "ln -s ../victim dst/a.txt",
                 "decode -r src dst", false, 1,
                 "a.txt: what stands in the destination is no regular file",
                 "test $(cat victim) = keep && test -L dst/a.txt"},
        DiskCase{"dry_run_writes_nothing", kSite, "decode -r --dry-run src dst", false, 0,
                 "would convert index.html (normal) to dst/index.html (dinamic)", "test ! -e dst"},
        // A link to itself, and a pair of links to each other, led nowhere: the walk ended
        // with an uncaught exception (SIGABRT) before a single file was written.
        DiskCase{"links_in_a_loop_are_named_and_skipped", kLinkLoops, "decode -r src dst", false, 0,
                 "a: skipped: a symbolic link in a loop of links, to b|"
                 "b: skipped: a symbolic link in a loop of links, to a|"
                 "sub/self: skipped: a symbolic link in a loop of links, to self|"
                 "1 converted, 0 copied, 0 linked, 3 skipped",
                 "test \"$(cat dst/sub/c.txt)\" = $(printf '\\300\\301') && "
                 "test \"$(cd dst && find . | sort | paste -sd ' ')\" = '. ./sub ./sub/c.txt'"},
        // A link that leaves the tree and comes back by the source folder's name leads, made
        // again in the mirror, into the source: writing through it changed the source.
        DiskCase{
            "link_out_and_back_in_is_not_followed",
            "mkdir -p src/d src/sub && printf ab > src/a.txt && ln -s ../src/a.txt src/back && "
            "ln -s ../../src/a.txt src/d/back && ln -s sub src/x && ln -s ../x src/d/x && "
            "ln -s x/../../src/a.txt src/d/through && ln -s ../../gone src/d/gone && "
            "ln -s ../a.txt src/d/in && ln -s nothing.txt src/d/nothing",
            "decode -r src dst", false, 0,
            "back: skipped: a symbolic link out of the folder, to ../src/a.txt|"
            "d/back: skipped: a symbolic link out of the folder, to ../../src/a.txt|"
            "d/through: skipped: a symbolic link out of the folder|"
            "d/gone: skipped: a symbolic link out of the folder|"
            "1 converted, 0 copied, 4 linked, 4 skipped",
            "test ! -L dst/back && test ! -L dst/d/back && test ! -L dst/d/through && "
            "test $(readlink dst/d/in) = ../a.txt && test $(readlink dst/d/nothing) = "
            "nothing.txt && test $(readlink dst/d/x) = ../x"},
        // Where the destination's folder takes no new file, a file was written in place: one
        // that failed lost its old mirror, and a hard link to a source file changed the source.
        DiskCase{"never_written_in_place",
                 "mkdir -p src dst && printf gamarjoba > src/a.txt && printf ab > src/b.txt && "
                 "printf 'Жук' > src/c.txt && ln src/a.txt dst/b.txt && printf old > dst/c.txt && "
                 "chmod 666 dst/b.txt dst/c.txt && chown -R 65534 dst && chmod 555 dst",
                 "convert -f unicode -t dinamic -r src dst", true, 1,
                 "dst/b.txt: Permission denied (its folder takes no new file); left as it is|"
                 "dst/c.txt: Permission denied (its folder takes no new file); left as it is|"
                 "0 converted, 0 copied, 0 linked, 0 skipped, 3 failed",
                 "test $(cat src/a.txt) = gamarjoba && test $(cat dst/c.txt) = old"},
        // A dry run finds what stops a folder being made, and the files in it, as the run does.
        DiskCase{"dry_run_finds_a_folder_that_cannot_be_made",
                 "mkdir -p src/sub/deeper dst && printf ab > src/sub/a.txt && "
                 "printf ab > src/sub/deeper/b.txt && printf x > dst/sub",
                 "decode -r --dry-run src dst", false, 1,
                 "would fail: Cannot make the folder sub: Not a directory\n"
                 "would fail: Cannot make the folder sub/deeper: Not a directory\n"
                 "would fail: sub/a.txt: what stands in the destination is no regular file|"
                 "nothing written; a run would give: 0 converted, 0 copied, 0 linked, 0 skipped, "
                 "4 failed",
                 "test $(cat dst/sub) = x && test $(ls -A dst | wc -l) = 1"},
        DiskCase{"destination_is_a_link_in_a_loop", "mkdir src && ln -s dst dst",
                 "decode -r src dst", false, 1,
                 "Cannot write into the folder dst: Too many levels of symbolic links",
                 "test -L dst"},
        // A run made the mirror of a read-only folder read-only; the next one could then write
        // none of its files.
        DiskCase{
            "rerun_into_its_own_mirror_of_a_read_only_folder",
            "mkdir -p src/ro && printf ab > src/ro/a.txt && chmod 555 src/ro && "
            "setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                std::string(TELVARIS_CONVERT) +
                "' decode -q -r src dst > /dev/null && chmod 755 src/ro && "
                "printf abc > src/ro/b.txt && chmod 555 src/ro && test $(stat -c %a dst/ro) = 555",
            "decode -r src dst", true, 0, "2 converted",
            "test $(stat -c %a dst/ro) = 555 && test $(wc -c < dst/ro/b.txt) = 3"},
        // And the dry run before it says so.
        DiskCase{"dry_run_into_its_own_mirror_of_a_read_only_folder",
                 "mkdir -p src/ro && printf ab > src/ro/a.txt && chmod 555 src/ro && "
                 "setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                     std::string(TELVARIS_CONVERT) +
                     "' decode -q -r src dst > /dev/null && chmod 755 src/ro && "
                     "printf abc > src/ro/b.txt && chmod 555 src/ro",
                 "decode -r --dry-run src dst", true, 0,
                 "would convert ro/b.txt (normal) to dst/ro/b.txt (dinamic)|0 skipped, 0 failed",
                 "test $(stat -c %a dst/ro) = 555 && test ! -e dst/ro/b.txt"},
        // Another user's file put at a mirror file's name, in a folder anyone may write, gave the
        // root run's copy of a private file its owner and ACL: the planter could read it.
        DiskCase{"file_planted_in_the_mirror_gets_nothing_of_the_planter",
                 "mkdir -p src/up dst/up && chmod 777 src/up dst/up && printf ab > src/up/s.txt && "
                 "chmod 600 src/up/s.txt && printf x > dst/up/s.txt && chown 65534 dst/up/s.txt && "
                 "setfacl -m u:65534:rw dst/up/s.txt",
                 "decode -r src dst", false, 0, "1 converted",
                 "test $(stat -c %u:%a dst/up/s.txt) = 0:600 && "
                 "! getfacl -c dst/up/s.txt | grep -q user:nobody"},
        // A mirror folder's default ACL (nothing for others) shapes its new files, as it does
        // what the shell makes: setting the source's mode after making one defeated it.
        DiskCase{
            "default_acl_of_a_mirror_folder_shapes_its_files",
            "mkdir -p src dst && printf ab > src/a.txt && chmod 644 src/a.txt && "
            "setfacl -d -m u::rwx,g::rwx,o::-,u:65534:rwx dst",
            "decode -r src dst", false, 0, "1 converted",
            "test $(stat -c %a dst/a.txt) = 640 && getfacl -c dst/a.txt | grep -q user:nobody"},
        // A destination folder that was there keeps the mode its owner gave it.
        DiskCase{"existing_destination_keeps_its_mode",
                 "mkdir -p src/sub dst && chmod 755 src src/sub && chmod 700 dst && "
                 "printf ab > src/sub/a.txt",
                 "decode -r src dst", false, 0, "1 converted",
                 "test $(stat -c %a dst) = 700 && test $(stat -c %a dst/sub) = 755"},
        // The run refuses a file whose folder takes no new file; the dry run said it would do.
        DiskCase{"dry_run_refuses_a_file_whose_folder_takes_no_new_one",
                 "mkdir -p src dst && printf ab > src/a.txt && printf old > dst/a.txt && "
                 "chmod 666 dst/a.txt && chown -R 65534 dst && chmod 555 dst",
                 "decode -r --dry-run src dst", true, 1,
                 "would fail: Cannot replace |dst/a.txt: Permission denied (its folder takes no "
                 "new file); left as it is|0 skipped, 1 failed",
                 "test $(cat dst/a.txt) = old"},
        DiskCase{"dry_run_names_links_in_a_loop", kLinkLoops, "decode -r --dry-run src dst", false,
                 0,
                 "would skip a: a symbolic link in a loop of links, to b|"
                 "would skip sub/self: a symbolic link in a loop|"
                 "would convert sub/c.txt (normal) to dst/sub/c.txt (dinamic)",
                 "test ! -e dst"}),
    [](const auto& info) { return std::string(info.param.name); });

// Faults users met: each row is one, as it would have shown.
INSTANTIATE_TEST_SUITE_P(
    Faults, OnDisk,
    ::testing::Values(
        // An option takes one value each time: the names after it stay positional.
        DiskCase{"include_takes_one_mask_a_time",
                 "mkdir src && printf '<p>ab</p>' > src/a.htm && printf ab > src/b.txt && "
                 "printf ab > src/c.css",
                 "decode -r --include '*.htm' --include '*.txt' src dst", false, 0,
                 "2 converted, 1 copied",
                 "test \"$(cat dst/b.txt)\" = $(printf '\\300\\301') && cmp src/c.css dst/c.css"},
        DiskCase{"folder_options_need_r", "true", "decode --include '*.x' in.txt out", false, 2,
                 "they need -r", "test ! -e out"},
        DiskCase{"dry_run_of_one_file_writes_nothing", "echo old > out",
                 "decode --dry-run in.txt out", false, 0, "would convert in.txt (normal) to out",
                 "test \"$(cat out)\" = old && test $(ls -A | wc -l) = 3"},
        DiskCase{"dry_run_says_what_would_fail", "printf 'a Ж' > u.txt",
                 "convert -f unicode -t dinamic --dry-run u.txt out", false, 1,
                 "U+0416 has no byte in Dinamic text", "test ! -e out"},
        // Style sheets and scripts are code: no Georgian letters in them.
        DiskCase{"scripts_and_styles_stay_code",
                 "printf '<style>body { color: red }</style><script>var a = 1;</script>"
                 "<p>gamarjoba</p>' > p.html",
                 "convert -f normal -t unicode p.html out.html", false, 0, "",
                 "test \"$(cat out.html)\" = '<style>body { color: red }</style><script>var a = "
                 "1;</script><p>გამარჯობა</p>'"},
        DiskCase{"folder_of_normal_text_copies_style_sheets",
                 "mkdir src && printf 'p { color: red }' > src/a.css && printf 'x()' > src/b.js",
                 "convert -f normal -t unicode -r src dst", false, 0, "0 converted, 2 copied",
                 "cmp src/a.css dst/a.css && cmp src/b.js dst/b.js"},
        DiskCase{"empty_file_with_auto", ": > e.txt", "convert -f auto -t unicode e.txt out", false,
                 0, "e.txt: nothing to convert (no letters in 0 bytes)",
                 "test -f out && test ! -s out"},
        DiskCase{"empty_file_in_a_folder_with_auto",
                 "mkdir src && : > src/e.txt && printf '12, 34\\n' > src/n.csv",
                 "convert -f auto -t unicode -r src dst", false, 0, "0 converted, 2 copied",
                 "test -f dst/e.txt && test ! -s dst/e.txt && cmp src/n.csv dst/n.csv"},
        DiskCase{"byte_order_mark_on_normal_text", "printf '\\357\\273\\277ab' > b.txt",
                 "decode b.txt out", false, 0, "b.txt: skipped the byte-order mark",
                 "test \"$(cat out)\" = $(printf '\\300\\301')"},
        DiskCase{"byte_order_mark_on_dinamic_text", "printf '\\357\\273\\277\\300' > b.txt",
                 "convert -f dinamic -t unicode b.txt out", false, 0, "skipped the byte-order mark",
                 "test \"$(cat out)\" = ა"},
        DiskCase{"unicode_to_unicode_is_checked", "echo old > out && printf 'a\\300b' > bad.txt",
                 "convert -f unicode -t unicode bad.txt out", false, 1,
                 "byte offset 1 (line 1, column 2): invalid UTF-8", "test \"$(cat out)\" = old"},
        DiskCase{"jobs_not_a_number", "mkdir src", "decode -r -j abc src dst", false, 2,
                 "abc is not a number of files from 1 to 64", "test ! -e dst"},
        // Warnings of a single file are the same in folder mode.
        DiskCase{"warnings_in_folder_mode",
                 "mkdir src && printf '\\357\\273\\277ᲗᲑ <b title=ბ>x</b>' > src/a.txt",
                 "convert -f unicode -t normal -r src dst", false, 0,
                 "a.txt: skipped the byte-order mark|a.txt: 2 Mtavruli capitals written|"
                 "a.txt: warning: 2 letters will not come back|warnings for 1 file\n",
                 "test -f dst/a.txt"},
        DiskCase{"folder_that_cannot_be_made_fails_the_run",
                 "mkdir -p src/sub dst && printf ab > src/sub/a.txt && printf x > dst/sub",
                 "decode -r src dst", false, 1, "Cannot make the folder sub: Not a directory",
                 "test \"$(cat dst/sub)\" = x"},
        DiskCase{"write_error_on_standard_output", "true", "detect in.txt", false, 1,
                 "Cannot write standard output: No space left on device", "true", "",
                 "sh -c 'exec \"$0\" \"$@\" > /dev/full'"},
        DiskCase{"help_into_a_full_disk", "true", "--help", false, 1,
                 "Cannot write standard output", "true", "",
                 "sh -c 'exec \"$0\" \"$@\" > /dev/full'"},
        // Masks matched a file's name only: one naming a folder matched nothing, silently.
        DiskCase{"mask_with_a_folder_matches_the_path_below_the_source",
                 "mkdir -p src/a/b && printf ab > src/a/x.txt && printf ab > src/a/b/x.txt && "
                 "printf ab > src/x.txt",
                 "decode -r --include 'a/*.txt' --include './a/b/X.TXT' src dst", false, 0,
                 "2 converted, 1 copied",
                 "test \"$(cat dst/a/x.txt dst/a/b/x.txt)\" = $(printf '\\300\\301\\300\\301') && "
                 "cmp src/x.txt dst/x.txt"},
        DiskCase{"empty_mask_is_a_usage_error", "mkdir src", "decode -r --include '' src dst",
                 false, 2, "the mask is empty", "test ! -e dst"},
        DiskCase{"only_matching_makes_no_empty_folders",
                 kSite + " && mkdir -p src/empty src/css/old && printf x > src/css/old/a.css",
                 "decode -r --include '*.html' --only-matching src dst", false, 0,
                 "1 converted, 0 copied, 0 linked, 3 skipped",
                 "test \"$(cd dst && find . | sort | paste -sd ' ')\" = '. ./index.html'"},
        DiskCase{"one_file_is_one_file",
                 "mkdir src && printf '<meta charset=windows-1252><p>ab</p>' > src/a.html",
                 "convert -f normal -t unicode -r src dst", false, 0,
                 "; 1 file now declares UTF-8\n", "test -f dst/a.html"}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string kGeorgianLine = "საქართველო არის ქვეყანა კავკასიაში.";

// What the detector tells apart, as the command line acts on it.
INSTANTIATE_TEST_SUITE_P(
    Detection, OnDisk,
    ::testing::Values(
        DiskCase{"utf16_converted_from_auto",
                 "printf '" + kGeorgianLine + "\\n' | iconv -t UTF-16 > u.txt",
                 "convert -f auto -t unicode u.txt out", false, 0,
                 "u.txt: read as UTF-16LE (what is written in Unicode is UTF-8)",
                 "test \"$(cat out)\" = '" + kGeorgianLine + "'"},
        DiskCase{"utf16_big_endian_to_dinamic",
                 "printf '" + kGeorgianLine + "' | iconv -t UTF-16BE > u.txt",
                 "convert -f unicode -t dinamic u.txt out", false, 0, "read as UTF-16BE",
                 "test \"$(cat out | iconv -f GEORGIAN-PS)\" = '" + kGeorgianLine + "'"},
        DiskCase{"russian_koi8_r_is_not_dinamic",
                 "printf 'Вчера мы долго гуляли по старому городу, а вечером пили чай у друзей.' "
                 "| iconv -t KOI8-R > r.txt",
                 "convert -f auto -t unicode r.txt out", false, 1,
                 "r.txt: cannot tell which form it is in: other", "test ! -e out"},
        // A binary file was told to be named with --from, which then converts its bytes as
        // text: a damaged .doc, its bytes rewritten as Normal text, "converted".
        DiskCase{"binary_is_not_sent_to_from", "head -c 5000 /bin/sh > a.txt",
                 "convert -f auto -t unicode a.txt out", false, 1,
                 "a.txt: cannot tell which form it is in: other (binary: an ELF program); a "
                 "binary file is not converted as text\n",
                 "test ! -e out"},
        // A program named .txt in a site is copied as it is, not converted.
        DiskCase{"binary_in_a_folder_is_copied",
                 "mkdir src && head -c 5000 /bin/sh > src/a.txt && printf gamarjoba > src/b.txt",
                 "convert -f auto -t unicode -r src dst", false, 0,
                 "a.txt: warning: not converted, copied as it is: binary (binary: an ELF "
                 "program)|b.txt: warning: not converted, copied as it is: unsure (|2 copied (2 of "
                 "them left unconverted",
                 "cmp src/a.txt dst/a.txt && cmp src/b.txt dst/b.txt"},
        // Mended: what a careless move to UTF-8 made of Dinamic text, other characters kept.
        DiskCase{"dinamic_misread_as_windows_1252_is_mended",
                 "printf '<p>gamarjoba, rogor xar? me kargad var, madloba.</p>' | '" +
                     std::string(TELVARIS_CONVERT) +
                     "' decode | iconv -f WINDOWS-1252 -t UTF-8 > m.txt && printf ' Ж' >> m.txt",
                 "convert -f auto -t unicode m.txt out", false, 0,
                 "m.txt: read as Dinamic text held as Windows-1252 characters in UTF-8",
                 "test \"$(cat out)\" = '<p>გამარჯობა, როგორ ხარ? მე კარგად ვარ, მადლობა.</p> Ж'"},
        // Beside real Unicode Georgian and other characters, the misread words alone are mended.
        DiskCase{"unicode_and_misread_dinamic_mixed",
                 "printf 'saqarTvelo aris qveyana kavkasiaSi da misi dedaqalaqi Tbilisia' | '" +
                     std::string(TELVARIS_CONVERT) +
                     "' decode | iconv -f WINDOWS-1252 -t UTF-8 > m.txt && "
                     "printf '\\n„გამარჯობა“ — Ж é\\n' >> m.txt",
                 "convert -f auto -t unicode m.txt out", false, 0,
                 "m.txt: read as Dinamic text held as Windows-1252 characters in UTF-8",
                 "test \"$(cat out)\" = 'საქართველო არის ქვეყანა კავკასიაში და მისი დედაქალაქი "
                 "თბილისია\n„გამარჯობა“ — Ж é'"},
        DiskCase{"detect_as_json", "printf '" + kGeorgianLine + "' | iconv -t UTF-16 > u.txt",
                 "detect --json u.txt", false, 0,
                 "{\"file\": \"u.txt\", \"form\": \"unicode\", \"encoding\": \"UTF-16LE\", "
                 "\"letters\": 31,",
                 "true"}),
    [](const auto& info) { return std::string(info.param.name); });

// A page's character set declarations say UTF-8 once it is in Unicode, and windows-1252 again
// once back: exactly those a browser or XML parser acts on, not one in a comment, a script or a
// description; nothing else changes, and the page comes back byte for byte. --keep-charset
// leaves them alone; PHP header() calls that name one are warned of.
TEST(Convert, PageDeclaresTheCharacterSetItIsIn) {
    struct PageCase {
        const char* name;
        std::string page;
        std::string told;  // what standard error says of the declarations
    };
    const PageCase cases[] = {
        {"http_equiv",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
         "charset=windows-1252\"><title>ambebi</title></head>\n<body><p>gamarjoba</p></body>"
         "</html>\n",
         "its character set declaration now says so: windows-1252 -> UTF-8"},
        {"only_real_declarations",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
         "<html><head><!-- <meta charset=\"windows-1252\"> -->\n"
         "<script>var s = '<meta charset=\"windows-1252\">';</script>\n"
         "<meta name=\"description\" content=\"charset=windows-1252 pages\">\n"
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\n"
         "</head><body><p>gamarjoba</p></body></html>\n",
         "2 character set declarations now say so: windows-1252 -> UTF-8"},
    };
    TempDir dir;
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.file("page.html"), c.page);
        Ran ran = run(dir, "convert -f normal -t unicode page.html utf8.html");
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_NE(ran.err.find(c.told), std::string::npos) << ran.err;
        // The first and the last windows-1252 are the real ones in both pages.
        std::string expected = c.page;
        const std::size_t last = expected.rfind("windows-1252");
        const std::size_t first = expected.find("windows-1252");
        expected.replace(last, 12, "UTF-8");
        if (first != last) {
            expected.replace(first, 12, "UTF-8");
        }
        expected.replace(expected.find("gamarjoba"), 9, "გამარჯობა");
        if (c.page.find("ambebi") != std::string::npos) {
            expected.replace(expected.find("ambebi"), 6, "ამბები");
        }
        EXPECT_EQ(readFile(dir.file("utf8.html")), expected);
        ran = run(dir, "convert -f unicode -t normal utf8.html back.html");
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(readFile(dir.file("back.html")), c.page);
        ran = run(dir, "convert -f normal -t unicode --keep-charset page.html kept.html");
        EXPECT_EQ(readFile(dir.file("kept.html")).find("UTF-8"), std::string::npos);
    }

    writeFile(dir.file("h.php"),
              "<?php\nheader('Content-Type: text/html; charset=windows-1252');\n?>");
    const Ran ran = run(dir, "convert -f normal -t unicode h.php out.php");
    EXPECT_NE(ran.err.find("h.php: warning: line 2: a PHP header() call names a character set"),
              std::string::npos)
        << ran.err;
}

// Without --replace no '?' is written anywhere: standard output that is a file goes back to
// what it held, and a pipe's reader gets the bytes before the first problem, as the message says.
TEST(Convert, FailedConversionToStandardOutput) {
    TempDir dir;
    writeFile(dir.file("u.txt"), "abc €ა");
    writeFile(dir.file("out"), "pre\n");
    const std::string program = "'" + std::string(TELVARIS_CONVERT) + "'";
    const auto shell = [&](const std::string& code) {
        return std::system(("cd '" + dir.path().string() + "' && " + code).c_str());
    };
    EXPECT_NE(shell(program + " convert -f unicode -t dinamic u.txt >> out 2> err"), 0);
    EXPECT_EQ(readFile(dir.file("out")), "pre\n");
    EXPECT_NE(readFile(dir.file("err")).find("so nothing was written"), std::string::npos);

    EXPECT_EQ(shell(program + " convert -f unicode -t dinamic u.txt 2> err | cat > piped"), 0);
    EXPECT_EQ(readFile(dir.file("piped")), "abc ");
    EXPECT_NE(readFile(dir.file("err")).find("standard output got only the 4 bytes before it"),
              std::string::npos)
        << readFile(dir.file("err"));
}

struct DescriptorCase {
    const char* name;
    std::string script;  // shell code, in a folder holding u.txt (which fails) and in.txt, with $P
    std::string check;   // shell code that succeeds when the right thing stands in the folder
};

// An output named as one of the program's own descriptors is written through it as the shell
// opened it, and a failure takes back only what this run wrote.
TEST(Convert, OwnDescriptorsAsTheShellOpenedThem) {
    const std::vector<DescriptorCase> cases = {
        // Opened for reading and writing, and not cut by the shell: it was cut to 0 bytes.
        {"read_write_standard_output_is_never_cut_below_what_it_held",
         "printf '%042d' 0 > out && $P convert -f unicode -t dinamic u.txt 1<>out; [ $? = 1 ]",
         "test $(wc -c < out) = 42"},
        // /dev/fd/N opened anew replaced the file behind it: its earlier lines were lost, and
        // the next run failed on the deleted file's name.
        {"dev_fd_n_appends_through_the_descriptor",
         "printf 'first\n' > comb.txt && exec 3>>comb.txt && $P decode in.txt /dev/fd/3 && "
         "$P decode in.txt /proc/self/fd/3 && exec 3>&-",
         "test \"$(head -n 1 comb.txt)\" = first && test $(wc -c < comb.txt) = 10"},
        // /dev/stdin was opened anew by its name, and the file the shell opened for reading
        // replaced; the shell's > refuses it, as /dev/fd/0 was refused.
        {"dev_stdin_open_for_reading_is_refused",
         "printf 'keep\n' > k.txt && $P decode in.txt /dev/stdin < k.txt 2> err; [ $? = 1 ]",
         "test \"$(cat k.txt)\" = keep && grep -q 'Cannot write /dev/stdin: Bad file descriptor' "
         "err"},
        {"dev_stderr_is_standard_error",
         "printf 'first\n' > e.txt && $P decode in.txt /dev/stderr 2>>e.txt",
         "test \"$(head -n 1 e.txt)\" = first && test $(wc -c < e.txt) = 8"},
        // Another writer appends to the log while the run writes to it, and the run then fails:
        // cutting the log back took the other's line too.
        {"appended_log_keeps_what_another_appended_meanwhile",
         "printf 'pre\n' > log && { head -c 600000 /dev/zero | tr '\\0' a; i=0; "
         "while [ $(wc -c < log) -le 4 ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; "
         "printf 'other\n' >> log; printf '\342\202\254'; } | "
         "$P convert -f unicode -t dinamic - >> log 2> err; [ $? = 1 ]",
         "test \"$(head -n 1 log)\" = pre && grep -q other log && "
         "grep -q 'standard output was appended to by another meanwhile' err && "
         "grep -q 'standard output got only the' err"},
        {"appended_log_alone_is_cut_back",
         "printf 'pre\n' > log && head -c 600000 /dev/zero | tr '\\0' a > big.txt && "
         "printf '\342\202\254' >> big.txt && "
         "$P convert -f unicode -t dinamic big.txt >> log; [ $? = 1 ]",
         "test \"$(cat log)\" = pre"},
    };
    for (const DescriptorCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.file("u.txt"), "abc €ა");
        writeFile(dir.file("in.txt"), "ab");
        const auto shell = [&](const std::string& code) {
            writeFile(dir.file(".script"), "P='" + std::string(TELVARIS_CONVERT) + "'\n" + code);
            const int raw =
                std::system(("cd '" + dir.path().string() + "' && sh .script 2>> .err").c_str());
            return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        };
        EXPECT_EQ(shell(c.script), 0) << readFile(dir.file(".err"));
        EXPECT_EQ(shell(c.check), 0) << readFile(dir.file(".err"));
    }
}

// However a signal falls among workers making their temporary files, none outlives the run.
TEST(Folder, InterruptedAtAnyMomentLeavesNoTemporaryFile) {
    TempDir dir;
    writeFile(dir.file("run.sh"),
              "mkdir src && for i in $(seq 300); do printf 'gamarjoba %s' $i > src/$i.txt; done\n"
              "for round in $(seq 25); do\n"
              "  rm -rf dst\n"
              "  env --default-signal=INT '" +
                  std::string(TELVARIS_CONVERT) +
                  "' decode -q -r -j 2 src dst > /dev/null &\n"
                  "  pid=$!\n"
                  "  sleep 0.0$((round % 10))\n"
                  "  kill -INT $pid 2>/dev/null\n"
                  "  wait $pid\n"
                  "  if [ -d dst ] && [ -n \"$(find dst -name '.*' -type f)\" ]; then\n"
                  "    find dst -name '.*' -type f > left; exit 1\n"
                  "  fi\n"
                  "done\n");
    const int raw = std::system(("cd '" + dir.path().string() + "' && sh run.sh").c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << readFile(dir.file("left"));
}

// Names of the program's own standard output write to it as it stands, so what the shell wrote
// or appended before stays.
TEST(Convert, StandardOutputByName) {
    TempDir dir;
    writeFile(dir.file("in.txt"), "ab");
    for (const std::string name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        const std::string command = "cd '" + dir.path().string() + "' && { echo first; '" +
                                    TELVARIS_CONVERT + "' decode in.txt " + name +
                                    "; } > log && '" + TELVARIS_CONVERT + "' decode in.txt " +
                                    name + " >> log";
        ASSERT_EQ(std::system(("sh -c \"" + command + "\"").c_str()), 0);
        EXPECT_EQ(readFile(dir.file("log")), "first\n\xC0\xC1\xC0\xC1");
    }
}

const std::string kNormalText =
    "dRes Zalian cxela, amitom zRvaze wavedit da mTeli dRe vbanaobdiT. saRamos qalaqSi "
    "davbrundiT da didxans visaubreT.\n";

// detect: one line a file, in order; a file that cannot be read is a message, and exit 1.
TEST(Detect, OneLineAFile) {
    TempDir dir;
    writeFile(dir.file("normal.txt"), kNormalText);
    writeFile(dir.file("english.txt"), "The museum is closed on Mondays and on public holidays.");
    writeFile(dir.file("few.txt"), "ok");
    Ran ran = run(dir, "detect normal.txt english.txt few.txt");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out.substr(0, ran.out.find(" (")), "normal.txt: normal");
    EXPECT_NE(ran.out.find("\nenglish.txt: other ("), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("\nfew.txt: unsure (2 Latin letters"), std::string::npos) << ran.out;
    ran = run(dir, "detect gone.txt normal.txt");
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("Cannot open gone.txt: No such file"), std::string::npos);
    EXPECT_EQ(ran.out.substr(0, ran.out.find(" (")), "normal.txt: normal");
}

// detect reads only as far as it needs: it answers while the pipe it reads is still open.
TEST(Detect, ReadsNoMoreThanItNeeds) {
    TempDir dir;
    std::string text;
    while (text.size() < 400'000) {
        text += kNormalText;
    }
    writeFile(dir.file("page.txt"), text);
    const Ran ran = run(dir, "detect pipe",
                        "mkfifo pipe && { { cat page.txt; sleep 15; } > pipe & };", "timeout 10");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out.substr(0, ran.out.find(" (")), "pipe: normal");
}

// English prose of at least size bytes, in lines.
std::string englishText(std::size_t size) {
    static const char* const kWords[] = {
        "the",    "library", "opens",   "at",       "nine",    "in",       "morning",  "and",
        "closes", "six",     "evening", "on",       "sundays", "it",       "stays",    "closed",
        "except", "during",  "exam",    "weeks",    "when",    "students", "may",      "read",
        "main",   "hall",    "until",   "midnight", "please",  "return",   "borrowed", "books"};
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += kWords[i * 7 % std::size(kWords)];
        text += i % 13 == 12 ? ".\n" : " ";
    }
    return text;
}

std::string repeated(const std::string& text, std::size_t size) {
    std::string whole;
    while (whole.size() < size) {
        whole += text;
    }
    return whole;
}

// A file larger than detection reads is read in samples from its start, middle and end: Georgian
// after a long preface or only in the middle is seen, samples cut in the middle of a UTF-8 or
// UTF-16 character are read from the next one, and the file converts whole all the same.
TEST(Detect, LargeFilesAreSampledAtTheirStartMiddleAndEnd) {
    TempDir dir;
    writeFile(dir.file("stdin"), kNormalText);
    const std::string dinamic = repeated(run(dir, "decode").out, 20'000);
    const std::string georgian = repeated("საქართველო არის ქვეყანა კავკასიაში ", 400'000);
    struct SampledCase {
        const char* name;
        std::string text;
        const char* verdict;  // detect's answer
    };
    const std::string english = englishText(400'000);
    const SampledCase cases[] = {
        {"dinamic_after_a_long_english_preface", english + dinamic, "dinamic"},
        {"dinamic_in_the_middle_only", englishText(200'000) + dinamic + englishText(200'000),
         "dinamic"},
        {"normal_with_an_english_tail", repeated(kNormalText, 300'000) + englishText(100'000),
         "normal"},
        // Its words' n-grams read as Normal text, its letter pairs as English: mixed, never
        // other text.
        {"normal_after_a_long_english_preface", english + repeated(kNormalText, 20'000), "unsure"},
        // One line: each sample starts after the cut character's continuation bytes, and the
        // bytes of one cut where a sample ends are no invalid UTF-8.
        {"unicode_in_one_line", georgian, "unicode"},
        {"unicode_in_one_line_moved_by_a_byte", "a" + georgian, "unicode"},
        {"unicode_in_one_line_moved_by_two_bytes", "ab" + georgian, "unicode"},
    };
    for (const SampledCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.file("in.txt"), c.text);
        const Ran ran = run(dir, "detect in.txt");
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.out.substr(0, ran.out.find(" (")), std::string("in.txt: ") + c.verdict)
            << ran.out;
    }
    // UTF-16 samples keep their bytes' places: high bytes stay high bytes.
    writeFile(dir.file("stdin"), georgian + "\n" + englishText(20'000));
    ASSERT_EQ(std::system(("cd '" + dir.path().string() +
                           "' && iconv -f UTF-8 -t UTF-16LE stdin > u16.txt && printf x >> u16.txt")
                              .c_str()),
              0);
    Ran ran = run(dir, "detect u16.txt");
    EXPECT_EQ(ran.out.substr(0, ran.out.find(",")), "u16.txt: unicode (UTF-16LE") << ran.out;

    // The samples are read apart: the file converts whole, exactly as named, from a file and
    // from a pipe, where only the start is read to detect it.
    writeFile(dir.file("in.txt"), english + dinamic);
    ran = run(dir, "convert -f auto -t unicode in.txt out.txt");
    EXPECT_EQ(ran.status, 0) << ran.err;
    run(dir, "convert -f dinamic -t unicode in.txt named.txt");
    EXPECT_EQ(readFile(dir.file("out.txt")), readFile(dir.file("named.txt")));
    EXPECT_EQ(readFile(dir.file("out.txt")).substr(0, english.size()), english);

    writeFile(dir.file("stdin"), repeated(kNormalText, 300'000) + englishText(100'000));
    run(dir, "convert -f normal -t unicode stdin named.txt");
    for (const char* wrapper : {"", "sh -c 'cat stdin | \"$0\" \"$@\"'"}) {
        SCOPED_TRACE(wrapper);
        ran = run(dir, "convert -f auto -t unicode - out.txt", "", wrapper);
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(readFile(dir.file("out.txt")), readFile(dir.file("named.txt")));
    }
}

// --from auto converts what it can tell, and refuses, leaving the output, what it cannot.
TEST(Convert, FromAuto) {
    TempDir dir;
    writeFile(dir.file("normal.txt"), "<p>" + kNormalText + "</p>");
    Ran ran = run(dir, "convert --from auto -t unicode normal.txt out.txt");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(readFile(dir.file("out.txt")).substr(0, 15), "<p>დღეს");
    writeFile(dir.file("english.txt"), "Opening hours change in summer; see the notice board.");
    ran = run(dir, "convert -f auto -t unicode english.txt out.txt");
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("english.txt: cannot tell which form it is in: other ("),
              std::string::npos)
        << ran.err;
    EXPECT_EQ(readFile(dir.file("out.txt")).substr(0, 15), "<p>დღეს");
    writeFile(dir.file("stdin"), kNormalText);
    ran = run(dir, "convert -f auto -t dinamic");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out.size(), kNormalText.size());
}

// An old site (tests/cli/old_site): a PHP template with a linked sheet whose class is in a font
// the program is not told about, the body's font with English spans in Arial, font tags, query
// links, scripts; and a page with its own <style>, <basefont> and a style attribute. Alone or in
// folder mode, the Georgian becomes Unicode in the Unicode font, everything else stays.
TEST(Pages, AnOldSiteByItsFonts) {
    TempDir dir;
    fs::copy(TELVARIS_OLD_SITE, dir.file("site"), fs::copy_options::recursive);
    const std::string index = readFile(dir.file("site/index.php"));
    const std::vector<std::pair<std::string, std::string>> kept = {
        {"<?php\n$page = isset($_GET['page']) ? (int) $_GET['page'] : 1;\n"
         "if ($page > 1) { $title = \"gverdi $page\"; }\n?>",
         "PHP code holding >"},
        {"charset=UTF-8\">", "the declaration"},
        {"<script type=\"text/javascript\">\nfunction open(id) { if (id > 0) {", "the script"},
        {"<a href=\"index.php?page=1\">მთავარი</a> | <a href=\"news.php?id=1&amp;lang=ge\">"
         "სიახლეები</a> | <a class=\"en\" href=\"about.php?lang=en\">About us</a>",
         "the menu"},
        {"<h1><font face=\"Sylfaen\">საქართველოს ისტორიის საზოგადოება</font></h1>", "the font tag"},
        {"<p>ჩვენი საზოგადოება 1998 წელს დაარსდა. <span class=\"en\">The society was founded in "
         "1998.</span> მისი",
         "English in Arial inside the body's font"},
        {"<p class=\"geo\">ყოველ სამშაბათს ვმართავთ", "the class in an unknown font"},
        {"<?php if ($page > 1) { echo \"<b>gverdi \" . $page . \"</b>\"; } ?> თქვენი აზრი",
         "PHP, then text"},
        {"<div id=\"footer\">Copyright &copy; 2004 Georgian History Society. All rights "
         "reserved.</div>",
         "the footer in Arial"},
    };
    const auto check = [&](const std::string& out) {
        for (const auto& [text, what] : kept) {
            EXPECT_NE(out.find(text), std::string::npos) << what << " in\n" << out;
        }
    };
    Ran ran = run(dir, "convert -f auto -t unicode site/index.php alone.php");
    EXPECT_EQ(ran.status, 0) << ran.err;
    check(readFile(dir.file("alone.php")));
    EXPECT_NE(
        ran.err.find("site/index.php: no font named: kept (too little text to tell); LitNusx: "
                     "normal, 133 letters converted (now Sylfaen); Arial: kept (other text); "
                     "AcadNusx: normal, 30 letters converted (now Sylfaen); Kolkheti Nusx: "
                     "normal, 207 letters converted (now Sylfaen)\n"),
        std::string::npos)
        << ran.err;

    ran = run(dir,
              "convert -f auto -t unicode -r --unicode-font 'BPG Arial' --font Tahoma=normal "
              "site out");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err.find("--font Tahoma"), std::string::npos) << ran.err;  // in no page: no news
    const std::string mirrored = readFile(dir.file("out/index.php"));
    EXPECT_NE(mirrored.find("<font face=\"BPG Arial\">საქართველოს"), std::string::npos) << mirrored;
    EXPECT_EQ(readFile(dir.file("out/js/menu.js")), readFile(dir.file("site/js/menu.js")));
    // The linked sheet names the Unicode font where the pages converted a font; its import, and
    // a font no page converted (Arial), stay.
    std::string sheet = readFile(dir.file("site/style/site.css"));
    sheet.replace(sheet.find("\"LitNusx\""), 9, "\"BPG Arial\"");
    sheet.replace(sheet.find("'Kolkheti Nusx'"), 15, "'BPG Arial'");
    EXPECT_EQ(readFile(dir.file("out/style/site.css")), sheet);
    EXPECT_EQ(readFile(dir.file("out/style/print.css")),
              readFile(dir.file("site/style/print.css")));
    EXPECT_NE(ran.err.find("style/site.css: names BPG Arial in place of the fonts the pages that "
                           "link to it converted\n"),
              std::string::npos)
        << ran.err;
    const std::string news = readFile(dir.file("out/news.php"));
    for (const char* text :
         {".title { font-family: 'BPG Arial', Arial; font-weight: bold }",
          "<basefont face=\"BPG Arial\">",
          "<td class=\"title\">ახალი წიგნი გამოვიდა<td class=\"date\">May 12, 2004</tr>",
          "ოთხას წელიწადს. <span style=\"font-family: Arial\">Available in English too.</span>",
          "<a href=\"index.php?page=2\">უკან</a>"}) {
        EXPECT_NE(news.find(text), std::string::npos) << text << " in\n" << news;
    }
    // A few English words in Verdana read as another language: kept, with no advice to convert.
    EXPECT_NE(ran.err.find("Verdana: kept (reads as another language)"), std::string::npos)
        << ran.err;
    EXPECT_EQ(ran.err.find("warning: Verdana"), std::string::npos) << ran.err;

    // A font with a line on each page, too little to tell on one, is told by all of them.
    const std::vector<std::string> lines = {
        "dRes Zalian cxela", "zRvaze wavedit",    "mTeli dRe vbanaobdiT", "saRamos qalaqSi",
        "davbrundiT Sinme",  "didxans visaubreT", "xval isev wavalT",     "Tu amindi ar gafuWdeba"};
    fs::create_directory(dir.file("many"));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        writeFile(dir.file("many/p" + std::to_string(i) + ".html"),
                  "<p style=\"font-family: 'Kolkheti Small'\">" + lines[i] +
                      "</p><p style='font-family: Arial'>Opening hours</p>");
    }
    ran = run(dir, "convert -f auto -t unicode many/p0.html p0.html");
    EXPECT_NE(ran.err.find("Kolkheti Small: kept (too little text to tell)"), std::string::npos)
        << ran.err;
    ran = run(dir, "convert -f auto -t unicode -r many many-out");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.err.find("p0.html: Kolkheti Small: normal (judged across the site), 15 letters "
                           "converted (now Sylfaen); Arial: kept (other text across the site)"),
              std::string::npos)
        << ran.err;
    EXPECT_EQ(readFile(dir.file("many-out/p0.html")),
              "<p style=\"font-family: 'Sylfaen'\">დღეს ძალიან ცხელა</p><p style='font-family: "
              "Arial'>Opening hours</p>");

    // A sheet outside the source tree is not read in folder mode: its fonts are not known.
    fs::create_directory(dir.file("inner"));
    writeFile(dir.file("inner/page.html"),
              "<link rel=stylesheet href=\"../site/style/site.css\"><p class=geo>gamarjoba</p>"
              "<p style='font-family: AcadNusx'>gza</p>");
    ran = run(dir, "convert -f auto -t unicode -r inner inner-out");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(
        ran.err.find("page.html: warning: the style sheet ../site/style/site.css could not be "
                     "read here: the fonts it names are not known"),
        std::string::npos)
        << ran.err;
    EXPECT_EQ(readFile(dir.file("inner-out/page.html")),
              "<link rel=stylesheet href=\"../site/style/site.css\"><p class=geo>gamarjoba</p>"
              "<p style='font-family: Sylfaen'>გზა</p>");
}

// Out of Unicode with --legacy-font, a page's Georgian letters go into spans of that font and
// the rest stays: the way back from a conversion into Unicode by font shows the same text. With
// no font named the page converts whole as text; a letter with no byte writes nothing.
TEST(Pages, BackOutOfUnicodeInTheLegacyFont) {
    TempDir dir;
    const std::string old =
        "<html><head><meta charset=\"UTF-8\"><title>Society</title></head><body>\n"
        "<p><font face=\"AcadNusx\">dRes Zalian cxela, amitom zRvaze wavedit</font> "
        "<a href=\"news.php?id=1&amp;lang=ge\" title=\"ok\">About us</a></p>\n"
        "<script>var ok = 1 < 2;</script><?php echo \"<b>\"; ?></body></html>\n";
    writeFile(dir.file("old.html"), old);
    Ran ran = run(dir, "convert -f auto -t unicode old.html new.html");
    ASSERT_EQ(ran.status, 0) << ran.err;
    const std::string unicode = readFile(dir.file("new.html"));
    ASSERT_NE(unicode.find("<font face=\"Sylfaen\">დღეს"), std::string::npos) << unicode;

    ran = run(dir, "convert -f unicode -t normal --legacy-font AcadNusx new.html back.html");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.err.find("new.html: 34 letters written in normal text (now AcadNusx)"),
              std::string::npos)
        << ran.err;
    std::string expected = old;
    expected.replace(expected.find("<font face=\"AcadNusx\">") + 22, 0,
                     "<span style=\"font-family: 'AcadNusx'\">");
    expected.replace(expected.find("wavedit") + 7, 0, "</span>");
    expected.replace(expected.find("AcadNusx"), 8, "Sylfaen");
    EXPECT_EQ(readFile(dir.file("back.html")), expected);

    fs::create_directory(dir.file("site"));
    writeFile(dir.file("site/index.php"), unicode);
    ran = run(dir, "convert -f unicode -t normal --legacy-font AcadNusx -r site site-out");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(readFile(dir.file("site-out/index.php")), expected);

    ran = run(dir, "convert -f unicode -t normal new.html whole.html");
    EXPECT_EQ(ran.status, 0) << ran.err;
    const std::string whole = readFile(dir.file("whole.html"));
    EXPECT_NE(whole.find("<font face=\"Sylfaen\">dRes Zalian"), std::string::npos) << whole;
    EXPECT_EQ(whole.find("<span"), std::string::npos) << whole;

    writeFile(dir.file("odd.html"), "<p>\u10F1</p>");
    ran = run(dir, "convert -f unicode -t normal --legacy-font AcadNusx odd.html odd-out.html");
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("odd.html: U+10F1 has no byte in normal text"), std::string::npos)
        << ran.err;
    EXPECT_FALSE(fs::exists(dir.file("odd-out.html")));
}

// A script is code, its strings' form never detected: -f auto refuses it alone and copies it in
// a folder; named, its form converts it as text.
TEST(Convert, ScriptsConvertOnlyWithTheirFormNamed) {
    TempDir dir;
    const std::string script = "function show(k) { alert('" + kNormalText.substr(0, 40) + "'); }\n";
    fs::create_directory(dir.file("site"));
    writeFile(dir.file("site/menu.js"), script);
    writeFile(dir.file("site/Menu.MJS"), script);
    for (const char* name : {"site/menu.js", "site/Menu.MJS"}) {
        SCOPED_TRACE(name);
        const Ran ran = run(dir, std::string("convert -f auto -t unicode ") + name + " out.js");
        EXPECT_EQ(ran.status, 1);
        EXPECT_NE(ran.err.find(std::string(name) +
                               ": cannot tell which form it is in: other (a script: code, "
                               "converted only with its form named); name it with --from"),
                  std::string::npos)
            << ran.err;
    }
    Ran ran = run(dir, "convert -f auto -t unicode -r --include '*.js' site out");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(readFile(dir.file("out/menu.js")), script);
    ran = run(dir, "convert -f normal -t unicode site/menu.js named.js");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(readFile(dir.file("named.js")).substr(0, 24), "ფუნცტიონ");
}

// An old PHP site's page: links with queries, and PHP code holding '>'. Into Unicode, named or
// detected, a '?' in a link is the link's and PHP runs from "<?" to "?>", so the text after
// them converts; decode keeps its own rule, a '?' in a tag opening a run to the next "?>".
TEST(Convert, PageWithQueryLinksAndPhp) {
    TempDir dir;
    const std::string page =
        "<a href=\"news.php?id=1\">siaxleebi</a> | <a href='?page=2&amp;lang=ge'>mTavari</a>\n"
        "<p>" +
        kNormalText + "</p>\n<?php if ($n > 1) { echo \"<b>$n</b>\"; } ?>\n<p>Cveni qalaqi</p>\n";
    writeFile(dir.file("index.php"), page);
    const std::string unicode =
        "<a href=\"news.php?id=1\">სიახლეები</a> | <a href='?page=2&amp;lang=ge'>მთავარი</a>\n";
    const std::string ending =
        "\n<?php if ($n > 1) { echo \"<b>$n</b>\"; } ?>\n<p>ჩვენი ქალაქი</p>\n";
    for (const char* from : {"normal", "auto"}) {
        SCOPED_TRACE(from);
        const Ran ran =
            run(dir, std::string("convert -f ") + from + " -t unicode index.php out.php");
        EXPECT_EQ(ran.status, 0) << ran.err;
        const std::string out = readFile(dir.file("out.php"));
        EXPECT_EQ(out.substr(0, unicode.size()), unicode);
        ASSERT_GE(out.size(), ending.size());
        EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
        EXPECT_EQ(out.find("<p>dRes"), std::string::npos);  // the paragraph between converted
    }
    const Ran ran = run(dir, "decode index.php out.html");
    EXPECT_EQ(ran.status, 0) << ran.err;
    const std::string link = "<a href=\"news.php?id=1\">siaxleebi</a>";
    EXPECT_EQ(readFile(dir.file("out.html")).substr(0, link.size()), link);
}

// Normal text as editors save it today: named normal, it is read as Windows-1252 as always, and
// the warning names normal-utf8; detected, it is normal-utf8.
TEST(Convert, NormalTextInUtf8) {
    TempDir dir;
    writeFile(dir.file("in.txt"), "\xEF\xBB\xBF" + kNormalText + " „wiTeli“ — é…\n");
    Ran ran = run(dir, "convert -f normal -t unicode in.txt out.txt");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.err.find("in.txt: warning: read as Normal text, its bytes Windows-1252, but it "
                           "is valid UTF-8 with 5 characters outside ASCII;"),
              std::string::npos)
        << ran.err;
    EXPECT_NE(ran.err.find("name it normal-utf8"), std::string::npos) << ran.err;
    EXPECT_NE(readFile(dir.file("out.txt")).find("â€ž"), std::string::npos);

    for (const char* from : {"normal-utf8", "auto"}) {
        SCOPED_TRACE(from);
        ran = run(dir, std::string("convert -f ") + from + " -t unicode in.txt out.txt");
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.err.find("warning"), std::string::npos) << ran.err;
        const std::string out = readFile(dir.file("out.txt"));
        EXPECT_EQ(out.substr(0, 12), "დღეს");  // the byte-order mark skipped
        EXPECT_NE(out.find(" „წითელი“ — é…\n"), std::string::npos) << out;
        writeFile(dir.file("stdin"), out);
        EXPECT_EQ(run(dir, "convert -f unicode -t normal-utf8").out,
                  kNormalText + " „wiTeli“ — é…\n");
    }
    ran = run(dir, "detect in.txt");
    EXPECT_EQ(ran.out.substr(0, 20), "in.txt: normal-utf8 ") << ran.out;
    // Windows-1252 bytes are no UTF-8: no warning.
    writeFile(dir.file("old.txt"), kNormalText +
                                       " \x84"
                                       "wiTeli\x93");
    ran = run(dir, "convert -f normal -t unicode old.txt out.txt");
    EXPECT_EQ(ran.err, "");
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

struct SignalCase {
    const char* name;
    std::string signals;  // sent in turn, a moment apart
    std::string trap;     // shell code run before the program starts
    int status;           // 128 + the signal that ended it
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class Interrupted : public ::testing::TestWithParam<SignalCase> {};

// A run stopped by a signal part way (here one reading a pipe that never ends) leaves the old
// output as it was and no temporary file behind. A signal the caller ignored stays ignored.
TEST_P(Interrupted, LeavesNoTemporaryFile) {
    const SignalCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("out.txt"), "old");
    writeFile(dir.file("run.sh"),
              // A job in the background starts with INT and QUIT ignored: back to default.
              "mkfifo endless && exec 3<>endless\n" + c.trap + "env --default-signal=INT,QUIT '" +
                  std::string(TELVARIS_CONVERT) +
                  "' decode endless out.txt &\n"
                  "pid=$!\n"
                  "for i in $(seq 500); do ls -a | grep -q '^[.]out[.]txt[.]' && break; sleep "
                  "0.01; done\n"
                  "for s in " +
                  c.signals +
                  "; do kill -$s $pid; sleep 0.1; done\n"
                  "wait $pid\n"
                  "echo $? > status\n");
    const int raw = std::system(("cd '" + dir.path().string() + "' && sh run.sh").c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(readFile(dir.file("status")), std::to_string(c.status) + "\n");
    EXPECT_EQ(readFile(dir.file("out.txt")), "old");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"endless", "out.txt", "run.sh", "status"}));
}

// Standard output appended to a file goes back to what it held when a signal ends the run
// part way, as it does when the conversion fails; before, a megabyte read stayed appended.
TEST_P(Interrupted, CutsStandardOutputBack) {
    const SignalCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("log"), "before\n");
    writeFile(dir.file("run.sh"),
              "mkfifo endless && exec 3<>endless\n" + c.trap + "env --default-signal=INT,QUIT '" +
                  std::string(TELVARIS_CONVERT) +
                  "' decode endless >> log &\n"
                  "pid=$!\n"
                  "yes gamarjoba | head -c 1000000 >&3\n"
                  "for i in $(seq 500); do [ $(wc -c < log) -gt 500000 ] && break; sleep 0.01; "
                  "done\n"
                  "wc -c < log > written\n"
                  "for s in " +
                  c.signals +
                  "; do kill -$s $pid; sleep 0.1; done\n"
                  "wait $pid\n"
                  "echo $? > status\n");
    const int raw = std::system(("cd '" + dir.path().string() + "' && sh run.sh").c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(readFile(dir.file("status")), std::to_string(c.status) + "\n");
    EXPECT_GT(std::stol(readFile(dir.file("written"))), 500000);  // written before the signal
    const std::string log = readFile(dir.file("log"));
    EXPECT_EQ(log.size(), 7u);
    EXPECT_EQ(log.substr(0, 7), "before\n");
}

INSTANTIATE_TEST_SUITE_P(
    Convert, Interrupted,
    ::testing::Values(SignalCase{"term", "TERM", "", 143}, SignalCase{"int", "INT", "", 130},
                      SignalCase{"hup", "HUP", "", 129}, SignalCase{"quit", "QUIT", "", 131},
                      SignalCase{"pipe", "PIPE", "", 141}, SignalCase{"alrm", "ALRM", "", 142},
                      SignalCase{"usr1", "USR1", "", 138}, SignalCase{"usr2", "USR2", "", 140},
                      // nohup and trap '' keep working: the program does not take them over.
                      SignalCase{"ignored_stays_ignored", "HUP USR1 TERM", "trap '' HUP USR1\n",
                                 143}),
    [](const auto& info) { return std::string(info.param.name); });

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

namespace telvaris {
namespace {

std::string fixture(const std::string& name) {
    return readFile(std::string(TELVARIS_DOCUMENTS) + "/" + name);
}

// Office documents by their content, whatever they are named: converted by font, detected,
// converted among the files of a folder; the old output kept when one cannot be converted.
TEST(Documents, ConvertedByFontWhateverTheirName) {
    TempDir dir;
    writeFile(dir.file("letter.txt"), fixture("letter.rtf"));  // named as no document
    writeFile(dir.file("stdin"), fixture("letter.docx"));
    Ran ran = run(dir, "convert -f auto -t unicode letter.txt out.rtf");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.err.find("letter.txt: Geo_Times: dinamic, "), std::string::npos) << ran.err;
    EXPECT_NE(readFile(dir.file("out.rtf")).find("\\u4304?"), std::string::npos);
    ran = run(dir, "convert -f auto -t unicode --font Geo_Times=keep - out.docx");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.err.find("Geo_Times: kept (--font)"), std::string::npos) << ran.err;

    ran = run(dir, "detect letter.txt out.rtf");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out.substr(0, ran.out.find(',')), "letter.txt: document: Geo_Times dinamic");
    EXPECT_NE(ran.out.find("\nout.rtf: document: Sylfaen kept (the Unicode font)"),
              std::string::npos)
        << ran.out;

    ran = run(dir, "convert -f auto -t unicode --dry-run letter.txt x.rtf");
    EXPECT_EQ(ran.out, "would convert letter.txt (RTF, by font) to x.rtf (unicode)\n");
    EXPECT_FALSE(fs::exists(dir.file("x.rtf")));
}

// An RTF document is written as it is converted: a write that fails on the way (here past
// `ulimit -f`, 50 KiB into a larger result) leaves the old output as it was, and no temporary
// file beside it.
TEST(Documents, AnRtfWhoseWritingFailsLeavesTheOldOutput) {
    TempDir dir;
    std::string rtf = "{\\rtf1{\\fonttbl{\\f0 Geo_Times;}}";
    while (rtf.size() < 200000) {
        rtf += "{\\f0 \\'c0\\'c1\\'c2 abc}\\par\n";
    }
    writeFile(dir.file("in.rtf"), rtf + "}");
    writeFile(dir.file("out.rtf"), "old");
    const Ran ran = run(dir, "convert -f auto -t unicode in.rtf out.rtf", "ulimit -f 100;");
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("Cannot write out.rtf: File too large"), std::string::npos) << ran.err;
    EXPECT_EQ(readFile(dir.file("out.rtf")), "old");
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"in.rtf", "out.rtf", "stdin"}));
}

struct BadDocument {
    const char* name;
    std::string bytes;
    std::string args;
    std::string message;
};

void PrintTo(const BadDocument& c, std::ostream* os) {
    *os << c.name;
}

class Refused : public ::testing::TestWithParam<BadDocument> {};

TEST_P(Refused, KeepsTheOldOutput) {
    TempDir dir;
    writeFile(dir.file("in"), GetParam().bytes);
    writeFile(dir.file("out"), "old");
    const Ran ran = run(dir, GetParam().args + " in out");
    EXPECT_EQ(ran.status, GetParam().message.empty() ? 2 : 1);
    EXPECT_NE(ran.err.find(GetParam().message), std::string::npos) << ran.err;
    EXPECT_EQ(readFile(dir.file("out")), "old");
}

INSTANTIATE_TEST_SUITE_P(
    Documents, Refused,
    ::testing::Values(
        BadDocument{"cut", fixture("letter.docx").substr(0, 3000), "convert -f auto -t unicode",
                    "in: malformed zip archive"},
        BadDocument{"out_of_unicode", fixture("letter.odt"), "convert -f auto -t dinamic",
                    "in: --legacy-font NAME is needed: the font the ODT document's Georgian text"},
        BadDocument{"broken_rtf", "{\\rtf1 {\\f0 x}", "convert -f auto -t unicode",
                    "in: malformed RTF: 1 groups are not closed"},
        BadDocument{"no_font_form", fixture("letter.rtf"),
                    "convert -f auto -t unicode --font Arial=latin", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A document whose text stands in no font it declares, or that has none, says so: it said
// "in.rtf: " and no more.
TEST(Documents, WithNoTextInAnyFont) {
    TempDir dir;
    writeFile(dir.file("empty.rtf"), "{\\rtf1 }");
    writeFile(dir.file("undeclared.rtf"), "{\\rtf1{\\fonttbl{\\f0 AcadNusx;}}\\f9 gamarjoba}");
    for (const std::string name : {"empty.rtf", "undeclared.rtf"}) {
        SCOPED_TRACE(name);
        const Ran ran = run(dir, "convert -f auto -t unicode " + name + " out.rtf");
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.err, "telvaris-convert: " + name +
                               ": no text in any of its fonts: nothing converted\n");
        EXPECT_EQ(readFile(dir.file("out.rtf")), readFile(dir.file(name)));
    }
}

TEST(Documents, AmongTheFilesOfAFolder) {
    TempDir dir;
    fs::create_directories(dir.file("old/letters"));
    writeFile(dir.file("old/letters/a.docx"), fixture("constructs.docx"));
    writeFile(dir.file("old/b.odt"), fixture("letter.odt"));
    writeFile(dir.file("old/page.html"), "<p>" + kNormalText + "</p>");
    const Ran ran = run(dir, "convert -f auto -t unicode -r old new");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("3 converted"), std::string::npos) << ran.out;
    EXPECT_NE(readFile(dir.file("new/letters/a.docx")), fixture("constructs.docx"));
    EXPECT_NE(ran.err.find("b.odt: Geo_Times: dinamic"), std::string::npos) << ran.err;
}

}  // namespace
}  // namespace telvaris

namespace telvaris {
namespace {

// A document is converted to the form asked for or copied byte for byte, never anything
// between: out of Unicode only with the font its letters are then shown in, and between two
// 8-bit forms (encode, decode) not at all, whatever it is named.
TEST(Documents, CopiedByteForByteOrConvertedToTheFormAsked) {
    TempDir dir;
    fs::create_directories(dir.file("in"));
    writeFile(dir.file("stdin"), fixture("letter.docx"));
    Ran ran = run(dir, "convert -f auto -t unicode - in/unicode.docx");
    ASSERT_EQ(ran.status, 0) << ran.err;
    const std::string unicode = readFile(dir.file("in/unicode.docx"));
    writeFile(dir.file("in/report.dat"), unicode);  // a document under a name of no document

    struct Case {
        const char* name;
        std::string args;
        std::string summary;
        bool docxCopied;
        std::string note;
    };
    for (const Case& c : std::vector<Case>{
             {"out_of_unicode_without_a_legacy_font", "convert -f unicode -t dinamic",
              "0 converted, 2 copied, ", true, ""},
             {"out_of_unicode_in_geo_times",
              "convert -f unicode -t dinamic --legacy-font Geo_Times", "1 converted, 1 copied, ",
              false, "unicode.docx: 184 letters written in dinamic text (now Geo_Times)"},
             {"decode", "decode", "0 converted, 2 copied, ", true, ""},
             {"decode_a_document_asked_for", "decode --include '*.docx'", "0 converted, 2 copied, ",
              true,
              "unicode.docx: a DOCX document holds its text in its fonts and is converted into "
              "or out of Unicode only: copied as it is"},
             {"into_unicode", "convert -f auto -t unicode", "1 converted, 1 copied, ", true, ""},
         }) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.file("out"));
        ran = run(dir, c.args + " -r in out");
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.out.substr(0, c.summary.size()), c.summary) << ran.out;
        EXPECT_EQ(readFile(dir.file("out/report.dat")), unicode);
        EXPECT_EQ(readFile(dir.file("out/unicode.docx")) == unicode, c.docxCopied);
        EXPECT_NE(ran.err.find(c.note), std::string::npos) << ran.err;
    }
}

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A dry run detects and converts every file as the run does, into nothing. Before, it said
// "convert" for a binary, for English, for a file the detector is unsure of and for one whose
// conversion then failed, and exited 0.
TEST(Folder, DryRunSaysWhatTheRunThenDoes) {
    TempDir dir;
    fs::create_directories(dir.file("src/sub"));
    writeFile(dir.file("stdin"), kNormalText);
    writeFile(dir.file("src/din.txt"), run(dir, "decode").out);
    writeFile(dir.file("src/binary.txt"), std::string("\x7F"
                                                      "ELF\x02\x01\x01",
                                                      7) +
                                              std::string(3000, '\0') + "\xFF\xC0 text");
    writeFile(dir.file("src/english.txt"),
              "The museum is closed on Mondays and on public holidays, and in August.\n");
    writeFile(dir.file("src/sub/few.txt"), "ok\n");     // too little to tell
    writeFile(dir.file("src/russian.txt"), "ა Жук\n");  // Ж has no byte in Dinamic text
    writeFile(dir.file("src/unicode.txt"), kGeorgianLine);
    writeFile(dir.file("stdin"), fixture("letter.docx"));
    ASSERT_EQ(run(dir, "convert -f auto -t unicode - src/letter.docx").status, 0);
    fs::create_symlink("../din.txt", dir.file("src/sub/up"));
    ASSERT_EQ(::mkfifo(dir.file("src/sub/pipe").c_str(), 0644), 0);

    const std::string args = " -f auto -t dinamic --legacy-font Geo_Times -r src dst";
    const Ran dry = run(dir, "convert --dry-run" + args);
    EXPECT_FALSE(fs::exists(dir.file("dst")));
    const Ran real = run(dir, "convert" + args);
    EXPECT_EQ(dry.status, 1) << dry.err;
    EXPECT_EQ(real.status, 1) << real.err;
    const std::string failure =
        "russian.txt: line 1, column 3: U+0416 has no byte in Dinamic text; 3 characters in all "
        "cannot be converted, so nothing was written (--replace writes ? for each)";
    // The verdict and evidence the run gives on standard error for a file left unconverted.
    const auto leftAs = [&](const std::string& name) {
        const std::string said =
            "telvaris-convert: " + name + ": warning: not converted, copied as it is: ";
        const std::size_t at = real.err.find(said);
        return at == std::string::npos
                   ? std::string("(not said)")
                   : real.err.substr(at + said.size(), real.err.find('\n', at) - at - said.size());
    };
    EXPECT_EQ(leftAs("binary.txt").substr(0, 8), "binary (");
    EXPECT_EQ(leftAs("english.txt").substr(0, 7), "other (");
    EXPECT_EQ(leftAs("sub/few.txt").substr(0, 8), "unsure (");
    EXPECT_EQ(dry.out,
              "would copy binary.txt to dst/binary.txt, left unconverted: " + leftAs("binary.txt") +
                  "\n"
                  "would convert din.txt (dinamic) to dst/din.txt (dinamic)\n"
                  "would copy english.txt to dst/english.txt, left unconverted: " +
                  leftAs("english.txt") +
                  "\n"
                  "would convert letter.docx (DOCX, by font) to dst/letter.docx (dinamic)\n"
                  "would fail: " +
                  failure +
                  "\n"
                  "would convert unicode.txt (unicode) to dst/unicode.txt (dinamic)\n"
                  "would copy sub/few.txt to dst/sub/few.txt, left unconverted: " +
                  leftAs("sub/few.txt") +
                  "\n"
                  "would skip sub/pipe: not a regular file\n"
                  "would make dst/sub/up a link to ../din.txt\n"
                  "nothing written; a run would give: " +
                  real.out);
    EXPECT_EQ(real.out.substr(0, 94),
              "3 converted, 3 copied (3 of them left unconverted as other text, binary or unsure, "
              "named above")
        << real.out;
    EXPECT_NE(real.out.find(" 1 linked, 1 skipped, 1 failed;"), std::string::npos) << real.out;
    // The same messages, in the order the workers met them.
    EXPECT_EQ(sortedLines(dry.err), sortedLines(real.err));
    EXPECT_NE(real.err.find("telvaris-convert: " + failure), std::string::npos) << real.err;
    // What the plan said stands on disk.
    EXPECT_FALSE(fs::exists(dir.file("dst/russian.txt")));
    EXPECT_EQ(readFile(dir.file("dst/binary.txt")), readFile(dir.file("src/binary.txt")));
    EXPECT_EQ(readFile(dir.file("dst/english.txt")), readFile(dir.file("src/english.txt")));
    EXPECT_EQ(readFile(dir.file("dst/din.txt")), readFile(dir.file("src/din.txt")));
    EXPECT_NE(readFile(dir.file("dst/unicode.txt")), kGeorgianLine);
    EXPECT_NE(readFile(dir.file("dst/letter.docx")), readFile(dir.file("src/letter.docx")));
    EXPECT_EQ(fs::read_symlink(dir.file("dst/sub/up")), "../din.txt");
}

// The program is started in the user's folder, which may hold anything: files named as the
// libraries it loads are not taken for them (the built program names no search folder that an
// empty entry would make the current one).
TEST(Convert, StartsInAFolderHoldingFilesNamedAsItsLibraries) {
    TempDir dir;
    for (const char* name : {"libz.so.1", "libexpat.so.1", "libc.so.6", "libstdc++.so.6"}) {
        writeFile(dir.file(name), "not a library");
    }
    const Ran ran = run(dir, "--version");
    EXPECT_EQ(ran.status, 0) << ran.err;
}

// PDFs are read by a module beside the program: a program copied away from it says so, writes
// nothing, and still converts text.
TEST(Convert, PdfModuleMissing) {
    TempDir dir;
    fs::copy_file(TELVARIS_CONVERT, dir.file("telvaris-convert"));
    writeFile(dir.file("a.pdf"), "%PDF-1.4\n%%EOF\n");
    writeFile(dir.file("a.txt"), "gamarjoba");
    const auto shell = [&](const std::string& code) {
        return std::system(("cd '" + dir.path().string() + "' && " + code).c_str());
    };
    EXPECT_NE(shell("./telvaris-convert convert -f auto -t unicode a.pdf b.pdf 2> err"), 0);
    EXPECT_NE(readFile(dir.file("err")).find("telvaris-pdf.so, which did not load"),
              std::string::npos)
        << readFile(dir.file("err"));
    EXPECT_FALSE(fs::exists(dir.file("b.pdf")));
    EXPECT_EQ(shell("./telvaris-convert decode a.txt b.txt"), 0);
    EXPECT_EQ(readFile(dir.file("b.txt")), "\xC2\xC0\xCC\xC0\xD2\xE3\xCF\xC1\xC0");
}

// A PDF of one page in Helvetica, no legacy font; its second line is the binary comment PDF
// writers put there, bytes that are no UTF-8.
std::string plainPdf() {
    const std::string content = "BT /F1 12 Tf 10 50 Td (Hello) Tj ET";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /Font << /F1 5 0 R "
        ">> >> /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::string table = "xref\n0 6\n0000000000 65535 f \n";
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const std::string offset = std::to_string(pdf.size());
        table += std::string(10 - offset.size(), '0') + offset + " 00000 n \n";
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t at = pdf.size();
    return pdf + table + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(at) +
           "\n%%EOF\n";
}

// From Unicode to Unicode a PDF is taken as a PDF, as a document is, never as UTF-8 text: its
// bytes are no text, and --replace wrote ? over them, leaving a damaged PDF and exit status 0.
TEST(Convert, PdfFromUnicodeToUnicodeIsNoText) {
    TempDir dir;
    const std::string pdf = plainPdf();
    writeFile(dir.file("a.pdf"), pdf);
    fs::create_directory(dir.file("site"));
    writeFile(dir.file("site/b.pdf"), pdf);
    for (const std::string args : {"a.pdf out.pdf", "-r site mirror"}) {
        SCOPED_TRACE(args);
        const Ran ran = run(dir, "convert -f unicode -t unicode --replace " + args);
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.err.find("written as ?"), std::string::npos) << ran.err;
    }
    EXPECT_EQ(readFile(dir.file("out.pdf")), pdf);
    EXPECT_EQ(readFile(dir.file("mirror/b.pdf")), pdf);
    const Ran ran = run(dir, "convert -f unicode -t unicode a.pdf out2.pdf");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err.find("invalid UTF-8"), std::string::npos) << ran.err;
}

// Into an 8-bit form a PDF is copied as it stands with a note, as a document is, between two
// 8-bit forms and in a folder's mirror: the mirror lacked it and the run failed. Asked out of
// Unicode for one file, it is refused and nothing is written.
TEST(Convert, PdfIntoAnEightBitFormIsCopiedAsDocumentsAre) {
    TempDir dir;
    const std::string pdf = plainPdf();
    fs::create_directory(dir.file("site"));
    writeFile(dir.file("site/a.pdf"), pdf);
    writeFile(dir.file("a.pdf"), pdf);
    const std::string note = "a PDF is converted into Unicode only (-t unicode): copied as it is";
    const struct {
        std::string args;
        bool noted;  // a PDF named by --include, or given alone; else copied as any other file
    } cases[] = {
        {"decode -r --include '*' site mirror", true},
        {"encode -r --include '*' site mirror", true},
        {"convert -f unicode -t dinamic --legacy-font Geo_Times -r --include '*' site mirror",
         true},
        {"decode -r site mirror", false},
        {"decode a.pdf mirror/a.pdf", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        fs::remove_all(dir.file("mirror"));
        fs::create_directory(dir.file("mirror"));
        const Ran ran = run(dir, c.args);
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(readFile(dir.file("mirror/a.pdf")), pdf);
        EXPECT_EQ(ran.err.find("a.pdf: " + note) != std::string::npos, c.noted) << ran.err;
    }
    const Ran ran = run(dir, "convert -f unicode -t dinamic --legacy-font Geo_Times a.pdf b.pdf");
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("a.pdf: a PDF is converted into Unicode only (-t unicode): its"),
              std::string::npos)
        << ran.err;
    EXPECT_FALSE(fs::exists(dir.file("b.pdf")));
}

// A dry run fails where the run would, for the output as much as for the text: it said "would
// convert" of an output that is the input, or that no folder could take, and exited 0.
TEST(Convert, DryRunRefusesTheOutputsTheRunRefuses) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"the_input_itself", "in.txt in.txt"},
        {"the_input_by_a_hard_link", "in.txt hard.txt"},
        {"in_no_folder", "in.txt no/such/out.txt"},
        {"a_folder", "in.txt folder"},
        // Refused unless the tests run as root, for whom both succeed.
        {"in_a_folder_that_takes_no_file", "in.txt locked/out.txt"},
    };
    for (const auto& [name, args] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        writeFile(dir.file("in.txt"), "gamarjoba\n");
        fs::create_hard_link(dir.file("in.txt"), dir.file("hard.txt"));
        fs::create_directory(dir.file("folder"));
        fs::create_directory(dir.file("locked"));
        fs::permissions(dir.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
        const Ran dry = run(dir, "decode --dry-run " + args);
        const Ran real = run(dir, "decode " + args);
        EXPECT_EQ(dry.status, real.status) << dry.err << real.err;
        EXPECT_EQ(dry.err, real.err);
        EXPECT_EQ(readFile(dir.file("in.txt")), "gamarjoba\n");
        fs::permissions(dir.file("locked"), fs::perms::owner_all);
    }
}

// A destination inside the source by another path, a bind mount of one of its folders, is
// refused as one inside it by name is: the mirror went into the source tree. The mount is made
// in a mount namespace of the program's own, where the system allows one.
TEST(Folder, RefusesADestinationInsideTheSourceByAMount) {
    TempDir dir;
    fs::create_directories(dir.file("src/sub"));
    fs::create_directory(dir.file("mount"));
    writeFile(dir.file("src/a.txt"), "gamarjoba\n");
    writeFile(dir.file("src/sub/b.txt"), "gamarjoba\n");
    const std::string mounted =
        "unshare -m --propagation private sh -c 'mount --bind src/sub mount || exit 77; "
        "exec \"$0\" \"$@\"'";
    const Ran ran = run(dir, "decode -r src mount/mirror", "", mounted);
    if (ran.status == 77 || ran.err.starts_with("unshare:")) {
        GTEST_SKIP() << "no mount namespace here: " << ran.err;
    }
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_NE(ran.err.find("refusing to write into the source tree"), std::string::npos) << ran.err;
    EXPECT_FALSE(fs::exists(dir.file("src/sub/mirror")));
}

// An old Excel workbook goes through LibreOffice in a temporary folder: where none can be made, the
// message says where and why, and nothing is written.
TEST(Documents, NoTemporaryFolderForLibreOfficeSaysWhy) {
    TempDir dir;
    std::string word("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    word += std::string(504, '\0');
    std::string entry;  // the directory's first entry, naming the Workbook stream
    for (const char c : std::string("Workbook")) {
        entry += std::string{c, '\0'};
    }
    entry.resize(64, '\0');
    entry += std::string("\x12\0", 2);
    entry.resize(128, '\0');
    writeFile(dir.file("old.xls"), word + entry);
    const Ran ran = run(dir, "convert -f auto -t unicode old.xls new.xlsx", "TMPDIR=missing");
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_NE(ran.err.find("cannot make a temporary folder for LibreOffice in missing: No such "
                           "file or directory"),
              std::string::npos)
        << ran.err;
    EXPECT_FALSE(fs::exists(dir.file("new.xlsx")));
}

// When LibreOffice fails, the message gives what it said, its warnings left out: it was only
// "could not convert", where LibreOffice had said that its profile found no room on the disk.
TEST(Documents, LibreOfficeFailingSaysWhatItSaid) {
    TempDir dir;
    std::string word("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    word += std::string(504, '\0');
    std::string entry;  // the directory's first entry, naming the Workbook stream
    for (const char c : std::string("Workbook")) {
        entry += std::string{c, '\0'};
    }
    entry.resize(64, '\0');
    entry += std::string("\x12\0", 2);
    entry.resize(128, '\0');
    writeFile(dir.file("old.xls"), word + entry);
    fs::create_directories(dir.file("bin"));
    // LibreOffice's own words when TMPDIR is full, and a warning it gives every time.
    writeFile(dir.file("bin/soffice"),
              "#!/bin/sh\n"
              "echo 'Warning: failed to launch javaldx - java may not function correctly' >&2\n"
              "echo 'LibreOffice 7.4 - Fatal Error: The application cannot be started. ' >&2\n"
              "echo 'LibreOffice user installation could not be completed due to insufficient "
              "free disk space.' >&2\n"
              "exit 77\n");
    fs::permissions(dir.file("bin/soffice"), fs::perms(0755));
    const Ran ran =
        run(dir, "convert -f auto -t unicode old.xls new.xlsx", "PATH=\"$PWD/bin:$PATH\"");
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_NE(ran.err.find("old.xls: LibreOffice could not convert an old Excel workbook to .xlsx: "
                           "LibreOffice 7.4 - Fatal Error: The application cannot be started. "
                           "LibreOffice user installation could not be completed due to "
                           "insufficient free disk space.\n"),
              std::string::npos)
        << ran.err;
    EXPECT_EQ(ran.err.find("javaldx"), std::string::npos) << ran.err;
    EXPECT_FALSE(fs::exists(dir.file("new.xlsx")));
}

// A compound file that holds no Word, Excel or PowerPoint document (a picture cache, an
// installer, a .doc cut short) is no document: it is binary, as a zip that is no document is.
// It was refused as "an old Office document ... converted through LibreOffice", which it is not,
// by detect too, and folder mode failed it where it copies every other binary file.
TEST(Documents, ACompoundFileWithNoOfficeDocumentIsBinary) {
    TempDir dir;
    std::string compound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    compound += std::string(504, '\0');
    fs::create_directory(dir.file("src"));
    writeFile(dir.file("src/Thumbs.db"), compound);
    writeFile(dir.file("src/cut.doc"), compound.substr(0, 8));

    Ran ran = run(dir, "detect src/Thumbs.db src/cut.doc");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out,
              "src/Thumbs.db: other (binary: an OLE document (.doc, .xls))\n"
              "src/cut.doc: other (binary: an OLE document (.doc, .xls))\n");

    ran = run(dir, "convert -f auto -t unicode -r --include '*' src dst");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(readFile(dir.file("dst/Thumbs.db")), compound);
    EXPECT_EQ(readFile(dir.file("dst/cut.doc")), compound.substr(0, 8));

    ran = run(dir, "convert -f auto -t unicode src/Thumbs.db out");
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("other (binary: an OLE document"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find("LibreOffice"), std::string::npos) << ran.err;
}

// The letter LibreOffice wrote as a Word 97 document, its FIB changed by change (the FIB starts
// the WordDocument stream, which starts at a sector).
std::string oldLetter(const std::function<void(char* fib)>& change) {
    std::string doc = fixture("letter.doc");
    std::size_t at = 512;
    while (at + 2 <= doc.size() && doc.compare(at, 2, "\xEC\xA5") != 0) {
        at += 512;
    }
    EXPECT_LT(at, doc.size()) << "no FIB in letter.doc";
    if (at < doc.size()) {
        change(&doc[at]);
    }
    return doc;
}

struct OldWordCase {
    const char* name;
    std::string doc;   // old.doc
    const char* args;  // after telvaris-convert
    bool soffice;      // a stand-in soffice on the PATH, else none at all
    int status;
    std::string expected;  // in its standard error (or output, for detect)
    const char* calls;     // the stand-in's filters, one a line
};

// Word 6 and 95 documents and fast-saved ones, which the reader here does not convert, were
// refused once it did the others; before, LibreOffice converted them. They go through it again
// (a stand-in here, which gives back the letter as DOCX and a file as the .doc), with a note,
// and where it is not installed the refusal says what would convert them. An encrypted or
// malformed .doc is refused as before, LibreOffice or not.
TEST(Documents, AnOldWordDocumentNotConvertedHereGoesThroughLibreOffice) {
    const std::string fastSaved = oldLetter([](char* fib) { fib[0x0A] |= 0x04; });
    const std::string word95 = oldLetter([](char* fib) { fib[2] = 0x68, fib[3] = 0; });
    const std::string fastNote =
        "old.doc: converted through LibreOffice: a fast-saved Word document (its text is in "
        "pieces Word has not yet gathered) is not converted here\n";
    const std::vector<OldWordCase> cases = {
        {"fast_saved_to_docx", fastSaved, "convert -f auto -t unicode old.doc new.docx", true, 0,
         fastNote, "docx:MS Word 2007 XML\n"},
        {"word95_to_doc", word95, "convert -f auto -t unicode old.doc new.doc", true, 0,
         "old.doc: converted through LibreOffice: a Word 6 or Word 95 document is not converted "
         "here\n",
         "docx:MS Word 2007 XML\ndoc:MS Word 97\n"},
        {"detect", fastSaved, "detect old.doc", true, 0,
         "old.doc: document: Geo_Times dinamic, AcadNusx normal", "docx:MS Word 2007 XML\n"},
        {"word95_no_libreoffice", word95, "convert -f auto -t unicode old.doc new.doc", false, 1,
         "old.doc: a Word 6 or Word 95 document, which is not converted here: save it from Word "
         "or LibreOffice as a Word 97-2003 document (.doc) or as DOCX first, or install "
         "LibreOffice (Debian: apt install libreoffice-writer-nogui), which converts it; nothing "
         "was written\n",
         ""},
        {"fast_saved_no_libreoffice", fastSaved, "convert -f auto -t unicode old.doc new.docx",
         false, 1,
         "(its text is in pieces Word has not yet gathered), which is not converted here: open "
         "it in Word or LibreOffice and save it again first, or install LibreOffice (Debian: apt "
         "install libreoffice-writer-nogui), which converts it; nothing was written\n",
         ""},
        {"encrypted", oldLetter([](char* fib) { fib[0x0B] |= 0x01; }),
         "convert -f auto -t unicode old.doc new.docx", true, 1, "encrypted (password-protected)",
         ""},
        {"malformed", oldLetter([](char* fib) { fib[0] = 0; }),
         "convert -f auto -t unicode old.doc new.docx", true, 1, "does not start with a FIB", ""},
    };
    for (const OldWordCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir.file("bin"));
        writeFile(dir.file("old.doc"), c.doc);
        writeFile(dir.file("given.docx"), fixture("letter.docx"));
        writeFile(dir.file("given.doc"), "the .doc LibreOffice wrote");
        if (c.soffice) {
            writeFile(dir.file("bin/soffice"),
                      "#!/bin/sh\n"
                      "while [ $# -gt 0 ]; do\n"
                      "  case $1 in --convert-to) filter=$2;; --outdir) out=$2;; esac; shift\n"
                      "done\n"
                      "echo \"$filter\" >> \"$NOTE/calls\"\n"
                      "mkdir -p \"$out\"\n"
                      "case $filter in\n"
                      "  docx:*) cp \"$NOTE/given.docx\" \"$out/document.docx\";;\n"
                      "  doc:*) cp \"$NOTE/given.doc\" \"$out/document.doc\";;\n"
                      "esac\n");
            fs::permissions(dir.file("bin/soffice"), fs::perms(0755));
        }
        const Ran ran = run(dir, c.args,
                            c.soffice ? "export NOTE=\"$PWD\" PATH=\"$PWD/bin:$PATH\";"
                                      : "export PATH=\"$PWD/bin\";");
        EXPECT_EQ(ran.status, c.status) << ran.err;
        EXPECT_NE((ran.err + ran.out).find(c.expected), std::string::npos) << ran.err << ran.out;
        EXPECT_EQ(fs::exists(dir.file("calls")) ? readFile(dir.file("calls")) : "", c.calls);
        if (c.status != 0) {
            EXPECT_FALSE(fs::exists(dir.file("new.doc")) || fs::exists(dir.file("new.docx")));
        } else if (std::string_view(c.args).ends_with("new.doc")) {
            EXPECT_EQ(readFile(dir.file("new.doc")), "the .doc LibreOffice wrote");
        }
    }
    // What LibreOffice gave back is converted as that DOCX is, and the .doc it made of the
    // result is the output.
    TempDir dir;
    fs::create_directories(dir.file("bin"));
    writeFile(dir.file("letter.docx"), fixture("letter.docx"));
    ASSERT_EQ(run(dir, "convert -f auto -t unicode letter.docx direct.docx").status, 0);
    writeFile(dir.file("old.doc"), fastSaved);
    writeFile(dir.file("given.docx"), fixture("letter.docx"));
    writeFile(dir.file("bin/soffice"),
              "#!/bin/sh\nfor a; do last=$a; done\n"
              "while [ $# -gt 0 ]; do [ \"$1\" = --outdir ] && out=$2; shift; done\n"
              "mkdir -p \"$out\"; cp \"$last\" \"$NOTE/handed\"\n"
              "cp \"$NOTE/given.docx\" \"$out/document.docx\"\n");
    fs::permissions(dir.file("bin/soffice"), fs::perms(0755));
    const Ran ran = run(dir, "convert -f auto -t unicode old.doc new.docx",
                        "export NOTE=\"$PWD\" PATH=\"$PWD/bin:$PATH\";");
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(readFile(dir.file("handed")), fastSaved);
    EXPECT_EQ(readFile(dir.file("new.docx")), readFile(dir.file("direct.docx")));
    EXPECT_NE(ran.err.find("an old .doc document, written as DOCX"), std::string::npos) << ran.err;
}

// Standard error or output closed by the caller is no free descriptor for the program's files:
// the output took it, and every message written meanwhile (in folder mode another file's notes)
// went into the converted file. Here the program waits on its input, a pipe, with its output
// open, while the descriptor is looked at.
TEST(Convert, AClosedStandardDescriptorIsNoneOfItsFiles) {
    for (const char* closed : {"1", "2"}) {
        SCOPED_TRACE(closed);
        TempDir dir;
        const Ran ran = run(dir, "decode - out.txt",
                            "rm stdin; mkfifo stdin; (sleep 1; readlink /proc/$$/fd/" +
                                std::string(closed) + " > seen; echo gamarjoba) > stdin &",
                            "sh -c 'exec \"$0\" \"$@\" " + std::string(closed) + ">&-'");
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(readFile(dir.file("out.txt")), "\xC2\xC0\xCC\xC0\xD2\xE3\xCF\xC1\xC0\n");
        EXPECT_EQ(readFile(dir.file("seen")).find(dir.path().string()), std::string::npos)
            << readFile(dir.file("seen"));
    }
}

// Names that come from inside a document (a font's, a zip entry's) reach the terminal escaped,
// as file names do: a font named with an escape sequence and a line break coloured the terminal
// and wrote a message line of its own.
TEST(Documents, NamesFromInsideAreShownEscaped) {
    TempDir dir;
    writeFile(dir.file("in.rtf"),
              "{\\rtf1{\\fonttbl{\\f0 Ev\\'1b[31mil\\'0atelvaris-convert: fake;}}{\\f0 Hello}}");
    const auto eachLineStartsWith = [](const std::string& text, const std::string& start) {
        std::size_t lines = 0;
        for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1, ++lines) {
            EXPECT_EQ(text.compare(at, start.size(), start), 0) << text;
        }
        EXPECT_GT(lines, 0u);
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    };
    Ran ran = run(dir, "convert -f auto -t unicode in.rtf out.rtf");
    EXPECT_EQ(ran.status, 0) << ran.err;
    eachLineStartsWith(ran.err, "telvaris-convert: in.rtf: ");
    EXPECT_NE(ran.err.find("Ev\\033[31mil\\ntelvaris-convert: fake"), std::string::npos) << ran.err;
    ran = run(dir, "detect in.rtf");
    eachLineStartsWith(ran.out, "in.rtf: ");
}

}  // namespace
}  // namespace telvaris
