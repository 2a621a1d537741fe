// The ENCODE and DECODE jobs against a fake window, with real files in a temporary directory
// that is the current directory, as the file browser makes it.
#include "jobs/job.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <vector>

#include "core/byte_stream.h"
#include "io/file_handle.h"
#include "tests/support/files.h"

namespace telvaris {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

class FakeWindow final : public JobWindow, public ProgressSink {
public:
    std::string selected;
    std::string label = "No file selected";
    bool memoChecked = false;
    std::map<Memo, MemoText> memos;
    std::size_t capacity = 16 << 20;
    std::size_t lineCapacity = 1 << 20;
    Lines log;
    std::string output = "output1.TXT";
    std::vector<bool> enabledChanges;  // every value output.Enabled was set to
    std::vector<std::int64_t> reports;

    std::string selectedFile() override { return selected; }
    void setPathLabel(const std::string& path) override { label = path; }
    bool fromMemo() override { return memoChecked; }
    MemoText memoText(Memo memo) override { return memos[memo]; }
    void setMemoText(Memo memo, const std::string& bytes) override { memos[memo] = {bytes, 0}; }
    std::size_t memoCapacity() override { return capacity; }
    std::size_t memoLineCapacity() override { return lineCapacity; }
    void addLogLine(const std::string& line) override { log.push_back(line); }
    std::string outputName() override { return output; }
    void setOutputEnabled(bool enabled) override { enabledChanges.push_back(enabled); }
    ProgressSink& gauge() override { return *this; }
    void report(std::int64_t percent) override { reports.push_back(percent); }
};

class Job : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        fs::current_path(dir.path());
    }
    void TearDown() override { fs::current_path(previous_); }

    std::string path(const std::string& name) const { return dir.file(name); }
    // Selects a file written with bytes, in the directory being browsed.
    void select(const std::string& name, const std::string& bytes) {
        writeFile(path(name), bytes);
        window.selected = path(name);
    }

    // Runs a job that must end with an error for the error box; returns the error's message.
    std::string failingJob(JobKind kind) {
        try {
            runJob(kind, window);
        } catch (const JobError& e) {
            return e.what();
        } catch (const IoError& e) {
            return e.what();
        }
        ADD_FAILURE() << "the job ended without an error";
        return {};
    }

    TempDir dir;
    FakeWindow window;

private:
    fs::path previous_;
};

TEST_F(Job, DecodeFromFile) {
    select("page.html", "<b>gamarjoba</b>\n");
    runJob(JobKind::Decode, window);
    EXPECT_EQ(window.label, path("page.html"));
    EXPECT_EQ(window.log, (Lines{"File " + path("page.html") + " found.", "Size: 17 bytes"}));
    const std::string converted = "<b>\xC2\xC0\xCC\xC0\xD2\xE3\xCF\xC1\xC0</b>\n";
    EXPECT_EQ(readFile(path("output1.TXT")), converted);
    EXPECT_EQ(window.memos[Memo::Dinamic].bytes, "<b>\xC2\xC0\xCC\xC0\xD2\xE3\xCF\xC1\xC0</b>\r\n");
    // Decode enables the output box again as soon as the output is open.
    EXPECT_EQ(window.enabledChanges, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(window.reports.back(), 100);
}

TEST_F(Job, EncodeFromFileLeavesOutputDisabledUntilTheEnd) {
    select("letter.txt", "\xC2\xC0\xCC\xC0\xD2\xE3\xCF\xC1\xC0");
    window.output = "normal.txt";
    runJob(JobKind::Encode, window);
    EXPECT_EQ(readFile(path("normal.txt")), "gamarjoba");
    EXPECT_EQ(window.memos[Memo::Normal].bytes, "gamarjoba");
    EXPECT_EQ(window.enabledChanges, (std::vector<bool>{false, true}));
    EXPECT_EQ(window.reports, (std::vector<std::int64_t>{11, 22, 33, 44, 55, 66, 77, 88, 100}));
}

// "From Memo" with nothing selected: the names in the log are empty, the memo's lines are saved
// with CR LF between them and none after the last, and the result goes to the other memo.
TEST_F(Job, FromMemoSavesItsLinesToTheTemporaryFile) {
    window.memoChecked = true;
    window.memos[Memo::Normal] = {"ab\r\nc", 0};
    runJob(JobKind::Decode, window);
    EXPECT_EQ(window.label, "");
    EXPECT_EQ(window.log, (Lines{"File  found.", "Size: 5 bytes"}));
    EXPECT_EQ(readFile(path("~temp002.tmp")), "ab\r\nc");
    EXPECT_EQ(readFile(path("output1.TXT")), "\xC0\xC1\r\n\xDD");

    window.memos[Memo::Dinamic] = {"\xC0\xC1", 0};
    runJob(JobKind::Encode, window);
    EXPECT_EQ(readFile(path("~temp001.tmp")), "\xC0\xC1");
    EXPECT_EQ(window.memos[Memo::Normal].bytes, "ab");
    EXPECT_EQ(window.log.size(), 4u);  // the log is never cleared
}

TEST_F(Job, EmptyMemo) {
    window.memoChecked = true;
    window.memos[Memo::Normal] = {"", 0};
    window.memos[Memo::Dinamic] = {"old", 0};
    runJob(JobKind::Decode, window);
    EXPECT_EQ(window.log.back(), "Size: 0 bytes");
    EXPECT_EQ(readFile(path("output1.TXT")), "");
    EXPECT_EQ(window.memos[Memo::Dinamic].bytes, "");
    EXPECT_EQ(window.reports, (std::vector<std::int64_t>{100}));

    // An empty ENCODE reports nothing, so the gauge keeps the previous job's value.
    window.reports.clear();
    window.memos[Memo::Dinamic] = {"", 0};
    runJob(JobKind::Encode, window);
    EXPECT_TRUE(window.reports.empty());
}

TEST_F(Job, MemoCharactersWithoutAByteAreCountedInTheLog) {
    window.memoChecked = true;
    window.memos[Memo::Normal] = {"a?b", 1};
    runJob(JobKind::Decode, window);
    EXPECT_EQ(window.log, (Lines{"1 character of the memo had no byte in Normal text and was "
                                 "saved as \"?\".",
                                 "File  found.", "Size: 3 bytes"}));
}

struct NotFoundCase {
    const char* name;
    std::string selected;  // relative to the directory; "" selects nothing
    void (*prepare)(const TempDir&);
};

void PrintTo(const NotFoundCase& c, std::ostream* os) {
    *os << c.name;
}

class InputNotFound : public Job, public ::testing::WithParamInterface<NotFoundCase> {};

// An input that cannot be opened for reading and writing is one log line; nothing else changes.
TEST_P(InputNotFound, LogsOneLineAndTouchesNothing) {
    GetParam().prepare(dir);
    window.selected = GetParam().selected.empty() ? "" : path(GetParam().selected);
    writeFile(path("output1.TXT"), "keep");
    runJob(JobKind::Decode, window);
    EXPECT_EQ(window.label, window.selected);
    EXPECT_EQ(window.log, (Lines{"Error: File " + window.selected + " not found."}));
    EXPECT_EQ(readFile(path("output1.TXT")), "keep");
    EXPECT_TRUE(window.enabledChanges.empty());
    EXPECT_TRUE(window.reports.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Job, InputNotFound,
    ::testing::Values(
        // Nothing selected leaves two spaces: "Error: File  not found."
        NotFoundCase{"nothing_selected", "", [](const TempDir&) {}},
        NotFoundCase{"missing", "gone.txt", [](const TempDir&) {}},
        // No write bit at all is the read-only attribute, also for root.
        NotFoundCase{"read_only", "locked.txt",
                     [](const TempDir& d) {
                         writeFile(d.file("locked.txt"), "abc");
                         fs::permissions(d.file("locked.txt"), fs::perms(0444));
                     }},
        NotFoundCase{"folder", "sub",
                     [](const TempDir& d) { fs::create_directory(d.file("sub")); }},
        // Opening a FIFO to read could wait for a writer for good.
        NotFoundCase{"fifo", "pipe",
                     [](const TempDir& d) { ::mkfifo(d.file("pipe").c_str(), 0666); }}),
    [](const auto& info) { return std::string(info.param.name); });

// An output name that is the open input, by whatever path, cannot be created; the input keeps
// its bytes and the output box ends enabled.
TEST_F(Job, OutputThatIsTheInputCannotBeCreated) {
    select("in.txt", "gamarjoba");
    fs::create_hard_link(path("in.txt"), path("hard.txt"));
    fs::create_symlink("in.txt", path("soft.txt"));
    for (const std::string& name :
         Lines{"in.txt", "./in.txt", path("in.txt"), "hard.txt", "soft.txt"}) {
        SCOPED_TRACE(name);
        window.output = name;
        window.log.clear();
        window.enabledChanges.clear();
        EXPECT_EQ(failingJob(JobKind::Decode), "Cannot create file " + name);
        EXPECT_EQ(window.log.size(), 2u);  // found and size
        EXPECT_EQ(readFile(path("in.txt")), "gamarjoba");
        EXPECT_EQ(window.enabledChanges.back(), true);
    }
    // With memo input the open input is the job's temporary file.
    window.memoChecked = true;
    window.memos[Memo::Dinamic] = {"\xC0", 0};
    window.output = "~temp001.tmp";
    EXPECT_THROW(runJob(JobKind::Encode, window), JobError);
    EXPECT_EQ(readFile(path("~temp001.tmp")), "\xC0");
}

struct FailureCase {
    const char* name;
    bool fromMemo;
    std::string output;
    void (*prepare)(const TempDir&);
    std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class JobFailure : public Job, public ::testing::WithParamInterface<FailureCase> {};

// Failures past the input check end the job with a message for the error box; the output box
// is enabled again, and a following job can create the same files.
TEST_P(JobFailure, EndsWithMessageAndOutputEnabled) {
    const FailureCase& c = GetParam();
    c.prepare(dir);
    select("in.txt", "abc");
    window.memoChecked = c.fromMemo;
    window.memos[Memo::Normal] = {"abc", 0};
    window.output = c.output;
    EXPECT_EQ(failingJob(JobKind::Decode), c.message);
    EXPECT_TRUE(window.enabledChanges.empty() || window.enabledChanges.back());
    window.memoChecked = false;
    window.output = "again.txt";
    runJob(JobKind::Decode, window);
    EXPECT_EQ(readFile(path("again.txt")), "\xC0\xC1\xDD");
}

INSTANTIATE_TEST_SUITE_P(
    Job, JobFailure,
    ::testing::Values(
        FailureCase{"output_folder_missing", false, "no/such/out.txt", [](const TempDir&) {},
                    "Cannot create file no/such/out.txt"},
        FailureCase{"output_is_a_folder", false, "sub",
                    [](const TempDir& d) { fs::create_directory(d.file("sub")); },
                    "Cannot create file sub"},
        FailureCase{"empty_output_name", false, "", [](const TempDir&) {}, "Cannot create file "},
        // Something that cannot be replaced stands where the temporary file goes.
        FailureCase{"temporary_cannot_be_created", true, "out.txt",
                    [](const TempDir& d) { fs::create_directory(d.file("~temp002.tmp")); },
                    "Cannot create file ~temp002.tmp"},
        // Opening a FIFO or a terminal for writing can wait for good, and would hang the
        // window: refused before anything is written.
        FailureCase{"output_is_a_fifo", false, "pipe",
                    [](const TempDir& d) { ::mkfifo(d.file("pipe").c_str(), 0666); },
                    "Cannot create file pipe"},
        FailureCase{"output_fifo_with_a_reader", false, "pipe",
                    [](const TempDir& d) {
                        ::mkfifo(d.file("pipe").c_str(), 0666);
                        static FileHandle reader;  // stays open for the test
                        reader = FileHandle(::open(d.file("pipe").c_str(), O_RDONLY | O_NONBLOCK));
                    },
                    "Cannot create file pipe"},
        FailureCase{"temporary_is_a_fifo", true, "out.txt",
                    [](const TempDir& d) { ::mkfifo(d.file("~temp002.tmp").c_str(), 0666); },
                    "Cannot create file ~temp002.tmp"},
        FailureCase{"output_is_a_terminal_device", false, "/dev/tty", [](const TempDir&) {},
                    "Cannot create file /dev/tty"},
        // The pass fails after the output was emptied.
        FailureCase{"disk_full_during_pass", false, "/dev/full", [](const TempDir&) {},
                    "Cannot write /dev/full: No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Job, OutputIsEmptiedEvenWhenThePassFails) {
    select("in.txt", "abc");
    writeFile(path("out.txt"), "old contents");
    window.output = "out.txt";
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 2;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    EXPECT_THROW(runJob(JobKind::Decode, window), std::exception);
    // A memo that cannot be saved in full is a stream write error.
    window.memoChecked = true;
    window.memos[Memo::Normal] = {"abcdef", 0};
    EXPECT_EQ(failingJob(JobKind::Decode), "Stream write error");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, handler);
    EXPECT_EQ(readFile(path("out.txt")), "\xC0\xC1");
}

// The result memo shows line breaks as CR LF and stops at a NUL byte, which the log explains;
// the output file keeps every byte.
TEST_F(Job, ResultMemoText) {
    select("doc.txt", std::string("\xC0\r\xC1\n\xC2\r\n\xC3\0\xC4", 9));
    runJob(JobKind::Encode, window);
    EXPECT_EQ(readFile(path("output1.TXT")), std::string("a\rb\ng\r\nd\0e", 9));
    EXPECT_EQ(window.memos[Memo::Normal].bytes, "a\r\nb\r\ng\r\nd");
    EXPECT_EQ(window.log.back(),
              "The result is shown only up to byte offset 8, where it holds a NUL byte; the "
              "output file is complete.");
}

TEST_F(Job, ResultTooLargeForTheMemo) {
    select("big.txt", std::string(100, 'a'));
    window.capacity = 99;
    window.memos[Memo::Dinamic] = {"old", 0};
    EXPECT_EQ(failingJob(JobKind::Decode),
              "The result is too large to show: 100 bytes, and the text box holds 99. The "
              "output file output1.TXT is complete");
    EXPECT_EQ(readFile(path("output1.TXT")), std::string(100, '\xC0'));
    EXPECT_EQ(window.memos[Memo::Dinamic].bytes, "");
    EXPECT_EQ(window.enabledChanges.back(), true);

    // A device that never ends is read only as far as the limit.
    window.output = "/dev/zero";
    EXPECT_EQ(failingJob(JobKind::Decode),
              "The result is too large to show: more than 99 bytes, and the text box holds "
              "99. The output file /dev/zero is complete");
    window.output = "output1.TXT";

    // One line too long to lay out: lines end at CR or at LF.
    window.capacity = 1000;
    window.lineCapacity = 4;
    select("lines.txt", "abcd\rabcd\nabcd\r\nab");
    runJob(JobKind::Decode, window);
    select("long.txt", "abcd\nabcde\nab");
    EXPECT_EQ(failingJob(JobKind::Decode),
              "The result is too large to show: one line holds 5 bytes, and the text box "
              "shows lines of up to 4. The output file output1.TXT is complete");
}

}  // namespace
}  // namespace telvaris
