// The real telvaris-convert program among other people's files: another process (root, or a user
// the test makes) swapping links and folders while folder mode runs, mounts inside the mirror.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

const std::string kProgram = std::string("'") + TELVARIS_CONVERT + "'";

// Runs a shell script in dir; returns its exit status (-1 when it did not end by itself).
int shell(const TempDir& dir, const std::string& code) {
    writeFile(dir.file(".script"), code);
    const int raw =
        std::system(("cd '" + dir.path().string() + "' && sh .script > .out 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// A user made for the test, removed after it: the other user of a shared machine.
class OtherUser {
public:
    OtherUser() : name_("telvaris-t" + std::to_string(::getpid() % 100000)) {
        made_ = std::system(
                    ("useradd -M -r -s /usr/sbin/nologin " + name_ + " 2>/dev/null").c_str()) == 0;
    }
    ~OtherUser() {
        if (made_) {
            (void)std::system(("userdel " + name_ + " 2>/dev/null").c_str());
        }
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;
    bool made() const { return made_; }
    // A command prefix that runs what follows as this user.
    std::string as() const {
        return "setpriv --reuid=" + name_ + " --regid=" + name_ + " --clear-groups ";
    }

private:
    std::string name_;
    bool made_ = false;
};

struct RaceCase {
    std::string name;
    bool asOtherUser;     // the swapping process runs as a user the test makes, else as root
    std::string attack;   // shell code run over and over while the mirror is made, in dir
    std::string swapped;  // or the folder swapped by swapping(), when not empty
};

// Python that swaps the folder for a link to the same place under outside/, and back, a
// thousand times: as fast as the system allows, which a shell's mv and ln are not.
std::string swapping(const std::string& folder) {
    return "import os\n"
           "for i in range(1000):\n"
           "    os.rename('" +
           folder + "', '" + folder +
           ".old')\n"
           "    os.symlink(os.path.abspath('outside/sub'), '" +
           folder +
           "')\n"
           "    os.unlink('" +
           folder +
           "')\n"
           "    os.rename('" +
           folder + ".old', '" + folder + "')\n";
}

void PrintTo(const RaceCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kLinksForFiles =
    "for f in dst/up/f*.txt dst/up/b*.bin; do ln -sf ../../outside/${f##*/} $f; done";

class Race : public ::testing::TestWithParam<RaceCase> {};

// The tree: a 777 folder (an old site's uploads) of many files and a subfolder, beside a
// folder outside the tree holding root's secret files (mode 600, 9999999999, which a conversion
// keeps), named as the tree's are.
const std::string kTree =
    "umask 022 && mkdir -p src/up/sub outside/sub && chmod 777 src/up src/up/sub && "
    "for i in $(seq 60); do printf 'gamarjoba %s' $i > src/up/f$i.txt; "
    "head -c 3000 /dev/urandom > src/up/b$i.bin; printf 'gamarjoba' > src/up/sub/s$i.txt; "
    "printf 9999999999 > outside/f$i.txt; printf 9999999999 > outside/b$i.bin; "
    "printf 9999999999 > outside/sub/s$i.txt; done && chmod 600 outside/*.* outside/sub/* && "
    "chmod 755 . outside";

// While another process swaps what stands in the mirror (or the source) for links out of it,
// the run writes, replaces and changes the mode only of what is inside the mirror: the files
// outside stay root's, mode 600, with their contents, and none of them is read into the mirror.
TEST_P(Race, NothingOutsideTheTreeIsWrittenOrRead) {
    const RaceCase& c = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, whose run the other process tries to lead astray";
    }
    const OtherUser other;
    if (c.asOtherUser && !other.made()) {
        GTEST_SKIP() << "cannot make a user for the test";
    }
    TempDir dir;
    ASSERT_EQ(shell(dir, kTree + " && " + kProgram + " decode -q -r src dst"), 0)
        << readFile(dir.file(".out"));
    if (!c.swapped.empty()) {
        writeFile(dir.file(".swap.py"), swapping(c.swapped));
    }
    const std::string attack = c.swapped.empty() ? c.attack : "python3 .swap.py";
    // The attack loops until told to stop, or for 60 s at most; the runs go on meanwhile.
    const std::string attacker = (c.asOtherUser ? other.as() : std::string()) +
                                 "timeout 60 sh -c '" + std::string("while [ ! -e stop ]; do ") +
                                 attack + "; done' 2>/dev/null &\n";
    const std::string script = attacker + "for run in $(seq 15); do " + kProgram +
                               " decode -q -r src dst > /dev/null 2>&1; done\n"
                               "touch stop; wait\n"
                               "ok=0; for f in outside/*.* outside/sub/*; do\n"
                               "  [ \"$(cat $f)\" = 9999999999 ] && "
                               "[ \"$(stat -c %u:%a $f)\" = 0:600 ] || { echo \"changed: $f "
                               "$(stat -c %u:%a $f)\"; ok=1; }\n"
                               "done\n"
                               "[ $(ls outside | wc -l) = 121 ] || { ls -a outside; ok=1; }\n"
                               "if grep -rl 9999999999 dst; then ok=1; fi\n"
                               "exit $ok\n";
    EXPECT_EQ(shell(dir, script), 0) << readFile(dir.file(".out"));
}

INSTANTIATE_TEST_SUITE_P(
    FolderMode, Race,
    ::testing::Values(
        // Every file of the mirror's 777 folder replaced by a link to root's file outside.
        RaceCase{"mirror_files_swapped_for_links_by_root", false, kLinksForFiles, ""},
        RaceCase{"mirror_files_swapped_for_links_by_another_user", true, kLinksForFiles, ""},
        // The mirror's subfolder swapped for a link to the folder outside, and back.
        RaceCase{"mirror_folder_swapped_for_a_link_by_another_user", true, "", "dst/up/sub"},
        // The source's subfolder swapped so: none of the secret files is read into the mirror.
        RaceCase{"source_folder_swapped_for_a_link_by_another_user", true, "", "src/up/sub"}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder of the mirror that is a folder of the source by a bind mount inside the destination
// (dst/other a mount of src/sub) is refused as the destination itself would be: the mirror of
// src/other would otherwise overwrite src/sub's files. The mount is made in a mount namespace of
// the program's own, where the system allows one.
TEST(Folder, RefusesAFolderOfTheSourceMountedInsideTheDestination) {
    TempDir dir;
    const int status =
        shell(dir,
              "mkdir -p src/sub src/other dst/other && printf gamarjoba > src/sub/a.txt && "
              "printf gamarjoba > src/other/a.txt && printf gamarjoba > src/b.txt\n"
              "unshare -m --propagation private sh -c 'mount --bind src/sub dst/other || exit 77; "
              "exec \"$0\" \"$@\"' " +
                  kProgram + " decode -r src dst\n");
    const std::string out = readFile(dir.file(".out"));
    if (status == 77 || out.starts_with("unshare:")) {
        GTEST_SKIP() << "no mount namespace here: " << out;
    }
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("other/a.txt: a folder of the destination on the way is a folder of the "
                       "source tree (by a mount, say); refusing to write into the source tree"),
              std::string::npos)
        << out;
    EXPECT_EQ(readFile(dir.file("src/sub/a.txt")), "gamarjoba");
    EXPECT_EQ(readFile(dir.file("dst/b.txt")).size(), 9u);  // the rest of the mirror is made
}

// An old Excel workbook: a compound file whose first entry is the Workbook stream, which goes to
// LibreOffice (an old Word document no longer does).
std::string oldWorkbook() {
    std::string word("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    word += std::string(504, '\0');
    std::string entry;
    for (const char c : std::string("Workbook")) {
        entry += std::string{c, '\0'};
    }
    entry.resize(64, '\0');
    entry += std::string("\x12\0", 2);
    entry.resize(128, '\0');
    return word + entry;
}

// The letter LibreOffice wrote as a Word 97 document, marked fast-saved (fComplex in its FIB,
// which starts the WordDocument stream, at a sector): one the reader here does not convert.
std::string fastSavedLetter() {
    std::string doc = readFile(std::string(TELVARIS_DOCUMENTS) + "/letter.doc");
    for (std::size_t at = 512; at + 12 <= doc.size(); at += 512) {
        if (doc.compare(at, 2, "\xEC\xA5") == 0) {
            doc[at + 0x0A] = static_cast<char>(doc[at + 0x0A] | 0x04);
            return doc;
        }
    }
    ADD_FAILURE() << "no FIB in letter.doc";
    return doc;
}

struct SignalCase {
    const char* name;
    const char* onTerm;      // what the stand-in soffice does on SIGTERM (shell trap code)
    const char* args;        // after telvaris-convert
    bool hasAChild = false;  // it starts a child that goes on writing its folder, as oosplash
                             // starts soffice.bin, which SIGINT to oosplash left running
};

// SIGTERM while LibreOffice converts an old document was held until it ended, which a stand-in
// that sleeps never does; a SIGKILL then left it running, and the copy of the document in its
// folder. Now the signal reaches soffice, which has a few seconds to end before it is killed,
// its folder goes, and the program ends by the signal.
TEST(Documents, SigtermReachesLibreOfficeAndLeavesNothing) {
    const std::vector<SignalCase> cases = {
        {"soffice_that_ends_on_sigterm", "echo term > got; exit 143",
         "convert -f auto -t unicode old.xls new.xlsx"},
        {"soffice_that_ignores_sigterm", "echo term > got",
         "convert -f auto -t unicode old.xls new.xlsx"},
        {"in_folder_mode", "echo term > got; exit 143", "convert -f auto -t unicode -r src dst"},
        {"an_old_doc_not_converted_here", "echo term > got; exit 143",
         "convert -f auto -t unicode fast.doc new.docx"},
        {"soffice_whose_child_goes_on", "echo term > got; exit 143",
         "convert -f auto -t unicode old.xls new.xlsx", true},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir.file("bin"));
        fs::create_directories(dir.file("tmp"));
        fs::create_directories(dir.file("src"));
        writeFile(dir.file("old.xls"), oldWorkbook());
        writeFile(dir.file("src/old.xls"), oldWorkbook());
        writeFile(dir.file("fast.doc"), fastSavedLetter());
        const std::string child =
            c.hasAChild ? "while [ $# -gt 0 ]; do [ \"$1\" = --outdir ] && out=$2; shift; done\n"
                          "sh -c 'echo $$ > \"$NOTE/child\"; while :; do mkdir -p \"$0\"; "
                          "sleep 0.05; done' \"$out\" &\n"
                          "while [ ! -s \"$NOTE/child\" ]; do sleep 0.05; done\n"
                        : "";
        // Each makes a folder of its own in TMPDIR, as LibreOffice does (lu*.tmp), which it
        // removes only when it ends as it should: one stopped was leaving it there.
        writeFile(dir.file("bin/soffice"), "#!/bin/sh\nmktemp -d > /dev/null\n" + child +
                                               "echo $$ > \"$NOTE/pid\"\ntrap '" + c.onTerm +
                                               "' TERM\nwhile :; do sleep 0.05; done\n");
        fs::permissions(dir.file("bin/soffice"), fs::perms(0755));
        // Waits for soffice to start, sends SIGTERM, and gives the program 10 s to end.
        const std::string script =
            "export NOTE=\"$PWD\" TMPDIR=\"$PWD/tmp\" PATH=\"$PWD/bin:$PATH\"\n" + kProgram + " " +
            c.args +
            " 2> err & pid=$!\n"
            "i=0; while [ ! -s pid ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
            "[ -s pid ] || { echo 'soffice never started'; cat err; exit 1; }\n"
            "kill -TERM $pid\n"
            "i=0; while kill -0 $pid 2>/dev/null && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); "
            "done\n"
            "if kill -0 $pid 2>/dev/null; then echo 'still running 10 s after SIGTERM'; "
            "kill -9 $pid $(cat pid); exit 1; fi\n"
            "wait $pid; echo \"exit $?\"\n"
            "[ -e got ] || echo 'soffice never got SIGTERM'\n"
            "if kill -0 $(cat pid) 2>/dev/null; then echo 'soffice left running'; "
            "kill -9 $(cat pid); fi\n"
            "if [ -s child ] && kill -0 $(cat child) 2>/dev/null; then "
            "echo 'the child of soffice left running'; kill -9 $(cat child); fi\n"
            "ls -A tmp\n";
        shell(dir, script);
        EXPECT_EQ(readFile(dir.file(".out")), "exit 143\n");
    }
}

// In folder mode an old workbook goes through LibreOffice twice, into .xlsx and back. A worker
// whose first soffice ended after the signal had come, while the signal's handler waited for
// another soffice, started the second: the handler never ended it (its folder, in the slot the
// handler had freed, was removed in place of the old one's), and it ran on after the program.
// Now no soffice starts once the signal has come.
TEST(Documents, NoLibreOfficeStartsAfterTheSignal) {
    TempDir dir;
    fs::create_directories(dir.file("bin"));
    fs::create_directories(dir.file("tmp"));
    fs::create_directories(dir.file("src"));
    for (int i = 1; i <= 2; ++i) {
        writeFile(dir.file("src/old" + std::to_string(i) + ".xls"), oldWorkbook());
    }
    fs::copy_file(std::string(TELVARIS_DOCUMENTS) + "/sheet.xlsx", dir.file("sheet.xlsx"));
    // Each soffice ignores SIGTERM (and is killed after 3 s). The first runs until then; the
    // other gives its workbook back as .xlsx once the program has been sent the signal; one
    // asked for the way back runs for 10 s.
    writeFile(dir.file("bin/soffice"),
              "#!/bin/sh\n"
              "trap '' TERM\n"
              "echo $$ >> \"$NOTE/pids\"\n"
              "while [ $# -gt 0 ]; do case $1 in --outdir) out=$2;; --convert-to) to=$2;; esac; "
              "shift; done\n"
              "if mkdir \"$NOTE/first\" 2>/dev/null; then while :; do sleep 0.05; done; fi\n"
              "i=0; while [ ! -e \"$NOTE/sent\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); "
              "done\n"
              "case $to in xlsx*) sleep 0.2; mkdir -p \"$out\"; "
              "cp \"$NOTE/sheet.xlsx\" \"$out/document.xlsx\"; exit 0;; esac\n"
              "i=0; while [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; exit 1\n");
    fs::permissions(dir.file("bin/soffice"), fs::perms(0755));
    const std::string script =
        "export NOTE=\"$PWD\" TMPDIR=\"$PWD/tmp\" PATH=\"$PWD/bin:$PATH\"\n" + kProgram +
        " convert -q -j 2 -f auto -t unicode -r src dst 2> err & pid=$!\n"
        "i=0; while [ \"$(cat pids 2>/dev/null | wc -l)\" -lt 2 ] && [ $i -lt 400 ]; do "
        "sleep 0.05; i=$((i+1)); done\n"
        "[ \"$(cat pids | wc -l)\" -ge 2 ] || { echo 'two soffice never started'; cat err; }\n"
        "kill -TERM $pid; touch sent\n"
        "i=0; while kill -0 $pid 2>/dev/null && [ $i -lt 300 ]; do sleep 0.05; i=$((i+1)); done\n"
        "if kill -0 $pid 2>/dev/null; then echo 'still running 15 s after SIGTERM'; kill -9 $pid; "
        "fi\n"
        "wait $pid; echo \"exit $?\"\n"
        "for p in $(cat pids); do kill -0 $p 2>/dev/null && { echo 'a soffice left running'; "
        "kill -9 $p; }; done\n"
        "ls -A tmp\n";
    shell(dir, script);
    EXPECT_EQ(readFile(dir.file(".out")), "exit 143\n");
}

struct IgnoredCase {
    const char* name;
    const char* ignore;  // shell code that leaves the signal ignored for the program
    const char* signal;
};

// A signal the caller ignored (nohup's SIGHUP, SIGINT in a script's background job) stayed
// pending while LibreOffice converted an old document, as signals are held then; seen pending,
// it was passed on to soffice, and the document failed, "LibreOffice could not convert". Now it
// stays ignored, and the document converts.
TEST(Documents, AnIgnoredSignalLeavesLibreOfficeToFinish) {
    const std::vector<IgnoredCase> cases = {
        {"hangup_under_nohup", "trap '' HUP", "HUP"},
        {"interrupt_in_a_background_job", ":", "INT"},
    };
    for (const IgnoredCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir.file("bin"));
        fs::create_directories(dir.file("tmp"));
        writeFile(dir.file("old.xls"), oldWorkbook());
        fs::copy_file(std::string(TELVARIS_DOCUMENTS) + "/sheet.xlsx", dir.file("sheet.xlsx"));
        // The stand-in soffice waits (10 s at the most) to be told to go on, then gives the
        // workbook back as .xlsx.
        writeFile(dir.file("bin/soffice"),
                  "#!/bin/sh\n"
                  "while [ $# -gt 0 ]; do [ \"$1\" = --outdir ] && out=$2; shift; done\n"
                  "echo $$ > \"$NOTE/pid\"\n"
                  "i=0; while [ ! -e \"$NOTE/go\" ] && [ $i -lt 200 ]; do sleep 0.05; "
                  "i=$((i+1)); done\n"
                  "mkdir -p \"$out\" && cp \"$NOTE/sheet.xlsx\" \"$out/document.xlsx\"\n");
        fs::permissions(dir.file("bin/soffice"), fs::perms(0755));
        const std::string script =
            "export NOTE=\"$PWD\" TMPDIR=\"$PWD/tmp\" PATH=\"$PWD/bin:$PATH\"\n" +
            std::string(c.ignore) + "\n" + kProgram +
            " convert -f auto -t unicode old.xls new.xlsx 2> err & pid=$!\n"
            "i=0; while [ ! -s pid ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
            "[ -s pid ] || { echo 'soffice never started'; cat err; exit 1; }\n"
            "kill -" +
            c.signal +
            " $pid; touch go\n"
            "i=0; while kill -0 $pid 2>/dev/null && [ $i -lt 300 ]; do sleep 0.05; i=$((i+1)); "
            "done\n"
            "if kill -0 $pid 2>/dev/null; then echo 'still running after 15 s'; kill -9 $pid; fi\n"
            "wait $pid; echo \"exit $?\"; cat err\n"
            "[ -s new.xlsx ] || echo 'no new.xlsx'\n"
            "ls -A tmp\n";
        shell(dir, script);
        const std::string out = readFile(dir.file(".out"));
        EXPECT_EQ(out.substr(0, out.find('\n') + 1), "exit 0\n") << out;
        EXPECT_EQ(out.find("no new.xlsx"), std::string::npos) << out;
        EXPECT_EQ(out.find("could not convert"), std::string::npos) << out;
    }
}

struct LimitCase {
    const char* name;
    const char* run;    // shell code run in a folder with src/ (300 small pages), P the program
    const char* check;  // shell code that succeeds afterwards, with the run's output in .run
};

// Under ulimit -v folder mode aborted (an uncaught std::system_error from starting its threads,
// exit 134, the mirror's folders left 700) and a file out of memory said only "std::bad_alloc";
// under ulimit -n 16 the default workers failed most files for want of descriptors.
TEST(Limits, FolderModeFitsItsWorkersAndNamesTheFileOutOfMemory) {
    const std::vector<LimitCase> cases = {
        {"address_space", "(ulimit -v 60000; exec P decode -q -r src dst)",
         "grep -q '300 converted, 0 copied, 0 linked, 0 skipped, 0 failed' .run && "
         "test $(stat -c %a dst) = 755"},
        {"descriptors", "(ulimit -n 16; exec P decode -q -r src dst)",
         "grep -q '300 converted, 0 copied, 0 linked, 0 skipped, 0 failed' .run"},
        // A zip is read whole to be converted: 80 MB of it is more than the address space.
        {"one_file_out_of_memory",
         "printf 'PK\\003\\004' > big.zip && truncate -s 80M big.zip && "
         "(ulimit -v 60000; exec P convert -f normal -t unicode big.zip out.txt); [ $? = 1 ]",
         "grep -q 'big.zip: not enough memory to convert it' .run && ! grep -q std:: .run && "
         "test ! -e out.txt"},
        // A zip no mask names was read whole to be copied: over 512 MiB it failed, and each
        // was held in memory. Now its bytes are streamed, and its holes kept, as cp keeps them.
        {"file_not_converted_is_copied_streamed",
         "mkdir zips && printf 'PK\\003\\004' > zips/big.zip && truncate -s 600M zips/big.zip && "
         "printf end >> zips/big.zip && (ulimit -v 200000; exec P decode -q -r zips mirror)",
         "grep -q '0 converted, 1 copied, 0 linked, 0 skipped, 0 failed' .run && "
         "cmp zips/big.zip mirror/big.zip && test $(stat -c %b mirror/big.zip) -lt 20000"},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef __SANITIZE_ADDRESS__
        // The address sanitizer's shadow memory alone is more than ulimit -v leaves.
        if (std::string(c.run).find("ulimit -v") != std::string::npos) {
            continue;
        }
#endif
        TempDir dir;
        fs::create_directories(dir.file("src"));
        fs::permissions(dir.file("src"), fs::perms(0755));
        for (int i = 1; i <= 300; ++i) {
            writeFile(dir.file("src/" + std::to_string(i) + ".txt"), "gamarjoba");
        }
        std::string run = c.run;
        run.replace(run.find("P "), 1, kProgram);
        EXPECT_EQ(shell(dir, run), 0) << readFile(dir.file(".out"));
        const std::string out = readFile(dir.file(".out"));
        writeFile(dir.file(".run"), out);
        EXPECT_EQ(shell(dir, c.check), 0) << out;
    }
}

}  // namespace
}  // namespace telvaris
