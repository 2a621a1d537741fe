/*
 * Runs one encode or decode job from the window's settings to the shown result. The input is a
 * selected file or a memo's text saved to a temporary file; it is opened and measured, the output
 * is emptied and reopened, and the job's pass streams one into the other. Both files are then
 * closed and the output is read back by name into the other memo. Log lines report progress, while
 * failures after the input is found leave as exceptions. The two jobs share this path and differ
 * only in a table of parameters.
 */
#include "jobs/job.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "core/byte_stream.h"
#include "core/passes.h"
#include "io/file_handle.h"
#include "jobs/files.h"

namespace telvaris {
namespace {

// What differs between the two jobs.
struct JobParameters {
    Memo source;              // read when "From Memo" is checked
    const char* temporary;    // that memo's text is saved here
    Memo result;              // shows the output file afterwards
    bool enableAfterOpening;  // output enabled again as soon as the output is open
    void (*pass)(ByteInput&, ByteOutput&, std::uint64_t, ProgressSink&);
};

// The memos are crossed: what encoding shows in Normal is what decoding reads from there, and the
// other way round for Dinamic.
constexpr JobParameters kEncode{Memo::Dinamic, "~temp001.tmp", Memo::Normal, false, EncodePass};
constexpr JobParameters kDecode{Memo::Normal, "~temp002.tmp", Memo::Dinamic, true, DecodePass};

// The length of the longest line of bytes, lines ending at CR or LF.
std::size_t longestLine(const std::string& bytes) {
    // For "ab", CR, LF, "abcd" the lengths are 2, 0 and 4. The empty piece between CR and LF
    // cannot raise the maximum, so the pair needs no special case.
    std::size_t longest = 0;
    std::size_t start = 0;
    for (std::size_t end = bytes.find_first_of("\r\n");; end = bytes.find_first_of("\r\n", start)) {
        const std::size_t stop = end == std::string::npos ? bytes.size() : end;
        longest = std::max(longest, stop - start);
        if (end == std::string::npos) {
            return longest;
        }
        start = end + 1;
    }
}

const char* formName(Memo memo) {
    return memo == Memo::Normal ? "Normal" : "Dinamic";
}

// Enables the output name box when the job ends, however it ends.
class OutputReenabler {
public:
    explicit OutputReenabler(JobWindow& window) : window_(window) {}
    // After a decode that got as far as opening its output this repeats a call already made, with
    // the same value.
    ~OutputReenabler() { window_.setOutputEnabled(true); }
    OutputReenabler(const OutputReenabler&) = delete;
    OutputReenabler& operator=(const OutputReenabler&) = delete;

private:
    JobWindow& window_;
};

void showResult(JobWindow& window, const JobParameters& job, const std::string& outputName) {
    // Cleared first, so that a result refused below does not leave an earlier one on show.
    window.setMemoText(job.result, "");
    const std::size_t capacity = window.memoCapacity();
    // At most capacity + 1 bytes come back: with a capacity of 100, a file of 250 bytes gives 101,
    // enough to know that it does not fit.
    std::string bytes = readUpTo(outputName, capacity);
    const std::string complete = ". The output file " + outputName + " is complete";
    if (bytes.size() > capacity) {
        std::error_code unknown;
        // The size serves only the message. Where it cannot be had, as for a device, or is no
        // larger than the capacity, the message says "more than" instead.
        const auto size = std::filesystem::file_size(outputName, unknown);
        const std::string amount = !unknown && size > capacity
                                       ? std::to_string(size)
                                       : "more than " + std::to_string(capacity);
        throw JobError("The result is too large to show: " + amount +
                       " bytes, and the text box holds " + std::to_string(capacity) + complete);
    }
    const auto nul = bytes.find('\0');
    if (nul != std::string::npos) {
        window.addLogLine("The result is shown only up to byte offset " + std::to_string(nul) +
                          ", where it holds a NUL byte; the output file is complete.");
        // Cut before the lines are measured, so a long line after the NUL does not stop the part
        // before it from being shown.
        bytes.resize(nul);
    }
    const std::size_t line = longestLine(bytes);
    if (line > window.memoLineCapacity()) {
        throw JobError("The result is too large to show: one line holds " + std::to_string(line) +
                       " bytes, and the text box shows lines of up to " +
                       std::to_string(window.memoLineCapacity()) + complete);
    }
    window.setMemoText(job.result, withCrLf(bytes));
}

}  // namespace

void runJob(JobKind kind, JobWindow& window) {
    const JobParameters& job = kind == JobKind::Encode ? kEncode : kDecode;
    const std::string selected = window.selectedFile();
    window.setPathLabel(selected);

    const bool fromMemo = window.fromMemo();
    FileHandle input;
    if (fromMemo) {
        const MemoText text = window.memoText(job.source);
        saveText(job.temporary, text.bytes);
        if (text.replaced > 0) {
            window.addLogLine(std::to_string(text.replaced) +
                              (text.replaced == 1 ? " character" : " characters") +
                              " of the memo had no byte in " + formName(job.source) + " text and " +
                              (text.replaced == 1 ? "was" : "were") + " saved as \"?\".");
        }
        input = openInput(job.temporary);
    } else if (!selected.empty()) {
        input = openInput(selected);
    }
    if (!input) {
        window.addLogLine("Error: File " + selected + " not found.");
        return;
    }

    const std::string inputName = fromMemo ? job.temporary : selected;
    const std::uint64_t size = fileSize(input.fd(), inputName);
    window.addLogLine("File " + selected + " found.");
    window.addLogLine("Size: " + std::to_string(size) + " bytes");

    // Made before the box is disabled, so every exit from here on enables it again, exceptions
    // included.
    const OutputReenabler reenable(window);
    window.setOutputEnabled(false);
    const std::string outputName = window.outputName();
    // The input must still be open here, because createEmpty compares the two open files before it
    // empties anything.
    createEmpty(outputName, input);
    FileHandle output = openOutput(outputName);
    if (job.enableAfterOpening) {
        window.setOutputEnabled(true);
    }
    {
        // The streams borrow both descriptors, so this scope ends them before the handles are
        // closed.
        FdInput in(input.fd(), inputName);
        FdOutput out(output.fd(), outputName);
        job.pass(in, out, size, window.gauge());
    }
    // Closed explicitly because the destructor would drop an error. The output is closed before
    // showResult opens it again by name.
    input.close(inputName);
    output.close(outputName);
    showResult(window, job, outputName);
}

}  // namespace telvaris
