// Where the command-line converter writes: standard output, a device or pipe written in place,
// or a regular file replaced only once the whole result is there, keeping what made it that
// file: its owner and group where permitted, its mode, ACLs and extended attributes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/file_handle.h"

namespace telvaris {

// A file name as messages show it: control characters escaped as ls -b does (\n, \t, \ooo),
// the C1 ones (U+0080 to U+009F, in UTF-8 or as bytes alone) too, so that a name cannot
// rewrite the terminal or fake a second message line.
std::string shownName(const std::string& name);

// Throws IoError when output, a regular file or a FIFO, is the input file itself.
void refuseInput(const struct stat& output, const struct stat& input, const std::string& name,
                 const std::string& inputName);

// What becomes of an existing regular file whose folder takes no new file beside it.
enum class InPlace {
    Allowed,  // written in place, its old contents gone from the start, as the message says
    Refused,  // left as it is: replaced whole or not at all, and its other hard links (which
              // may stand anywhere, the source of a folder's mirror too) keep their contents
};

// Throws IoError as OutputFile would for name, the output of a dry run, without making or
// opening anything: the output is the input, a folder, a file the caller may not write, or
// one whose folder is missing or takes no new file. A missing folder is no fault where
// foldersMissing says the run makes it first (a folder's mirror).
// With inPlace Refused, a file whose folder takes no new file is refused too, unless
// folderOpened says the run opens the folder to its owner first (a mirror's read-only folder).
void checkOutput(const std::string& name, const struct stat& inputInfo,
                 const std::string& inputName, bool foldersMissing = false,
                 InPlace inPlace = InPlace::Allowed, bool folderOpened = false);

// Standard input, output or error that the caller closed is held on /dev/null, opened the wrong
// way (standard output for reading), so that no file the program opens takes its number and
// gets the messages meant for it; reading or writing it fails as before, with EBADF. Called
// first, before any file is opened.
void holdStandardDescriptors();

// Signals the program takes as they are, set once at start: SIGXFSZ is ignored, so that a
// write past the file size limit fails with "File too large" instead of killing the program;
// the signals that end it are taken, to remove what it made and end a LibreOffice it started.
void setUpSignals();

// A file of a folder's mirror: a name inside an open folder of it, and the mode and time the
// result is given.
struct MirrorPlace {
    int folder = -1;  // the open folder, not owned
    std::string name;
    mode_t mode = 0;
    struct timespec modified {};
};

class OutputFile;

// Writes an output's descriptor whole, counting the bytes written.
class OutputSink final : public ByteSink {
public:
    explicit OutputSink(OutputFile& file) : file_(file) {}
    void write(const std::uint8_t* bytes, std::size_t count) override;
    std::uint64_t written() const { return written_; }

private:
    OutputFile& file_;
    std::uint64_t written_ = 0;
};

class OutputFile {
public:
    // Opens name ("-", or a name of the program's own standard output, for standard output; a
    // name of another of its open descriptors, /dev/stderr or /dev/fd/N, for that one) for
    // the result of converting the input described by inputInfo. Throws IoError when the
    // output is the input file, or cannot be opened or created.
    OutputFile(const std::string& name, const struct stat& inputInfo, const std::string& inputName,
               InPlace inPlace = InPlace::Allowed);
    // Opens a file of a folder's mirror, shown by that name in messages: found, made and replaced
    // by its name inside the open folder, never through a link standing there (which is
    // replaced, or refused where a file is refused); replaced whole or not at all, by a file made
    // as a new one is (not given the old one's owner or ACLs). commit() gives it place's mode and
    // time before it takes the name.
    OutputFile(const MirrorPlace& place, const std::string& shown, const struct stat& inputInfo,
               const std::string& inputName);
    // An output never committed is undone: its temporary file removed, standard output that is
    // a regular file cut back to what it held (appended to, only where no one else appended
    // since; which is said). A signal that ends the program meanwhile does
    // the same.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return handle_ ? handle_.fd() : descriptor_; }
    // Where the result is written: the output's descriptor, what is written counted.
    OutputSink& sink() { return sink_; }
    // The output's name for messages.
    const std::string& name() const { return name_; }
    // The other hard links of a replaced file, which keep the old contents.
    std::uint64_t otherLinks() const { return otherLinks_; }
    // Whether an existing file was written in place, as its folder takes no new file.
    bool inPlace() const { return inPlace_; }
    // Whether what was written stays written if the conversion fails: a pipe or a device.
    // So is standard output appended to by another since this run began writing.
    bool keepsWhatWasWritten() const { return keepsWritten_ || othersAppended(); }

    // What of a mirror's mode and time the system refused, once committed ("its mode: ...").
    const std::vector<std::string>& notKept() const { return notKept_; }

    // Closes the output; a regular file's temporary file now takes the output's place.
    void commit();

private:
    friend class OutputSink;  // which counts what is written to standard output for cutting back
    void openExisting(const std::string& path, const struct stat& info, InPlace inPlace);
    void openTemporary(const std::string& path, const struct stat* existing);
    void openTemporaryAt(const std::string& name, mode_t mode, bool replacing);
    void giveMirrorModeAndTime();
    bool othersAppended() const;

    std::string name_;       // the output as named by the user, for messages
    std::string target_;     // the path the result ends up at (links resolved)
    int folder_ = AT_FDCWD;  // the open folder target_ and temporary_ are in, or AT_FDCWD
    std::optional<MirrorPlace> mirror_;  // for a file of a folder's mirror
    std::vector<std::string> notKept_;   // see notKept()
    std::string temporary_;              // the temporary file beside target_, or empty
    std::uint64_t otherLinks_ = 0;       // see otherLinks()
    bool inPlace_ = false;               // see inPlace()
    bool keepsWritten_ = false;          // see keepsWhatWasWritten()
    bool committed_ = false;             // whether commit() succeeded
    off_t seekBackTo_ = -1;              // where it was written from
    bool appends_ = false;               // whether it is open for appending
    int descriptor_ = -1;                // the own descriptor written, when no file is opened
    OutputSink sink_;                    // see sink()
    bool sparseInput_ = false;           // the input is a regular file with holes
    bool sparse_ = false;                // its holes are kept: the output is a new temporary file
    off_t cutBackTo_ = -1;               // where standard output, a regular file, stood; or -1
    int signalSlot_ = -1;                // where a signal handler finds temporary_
    FileHandle handle_;                  // the open output; empty for standard output
};

}  // namespace telvaris
