#include "output_file.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "cli/report.h"
#include "core/byte_stream.h"
#include "io/folders.h"
#include "io/libreoffice.h"

namespace telvaris {

void refuseInput(const struct stat& output, const struct stat& input, const std::string& name,
                 const std::string& inputName) {
    if ((S_ISREG(output.st_mode) || S_ISFIFO(output.st_mode)) && sameFile(output, input)) {
        throw IoError("Output " + name + " is the input file " + inputName +
                      "; refusing to overwrite it");
    }
}

namespace {

// The descriptor a name of one of the program's own open descriptors stands for ("-",
// /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N): written as it is open, as
// "-" is (standard input opened for reading is refused, as the shell's > refuses it).
// Opened anew, a regular file there would be replaced whole, losing what the shell wrote or
// appended, and the descriptor would go on writing into the old file, gone.
std::optional<int> namesOwnDescriptor(const std::string& name) {
    if (name == "-" || name == "/dev/stdout") {
        return 1;
    }
    if (name == "/dev/stderr") {
        return 2;
    }
    if (name == "/dev/stdin") {
        return 0;
    }
    for (const std::string& folder : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                      "/proc/" + std::to_string(::getpid()) + "/fd/"}) {
        const std::string number = name.substr(std::min(name.size(), folder.size()));
        if (name.starts_with(folder) && !number.empty() && number.size() <= 9 &&
            number.find_first_not_of("0123456789") == std::string::npos) {
            return std::stoi(number);
        }
    }
    return std::nullopt;
}

// An own descriptor's name in messages.
std::string descriptorName(int fd, const std::string& name) {
    return fd == 1 ? "standard output" : fd == 2 ? "standard error" : shownName(name);
}

// The path a name leads to: symbolic links followed, also the last one when its target does
// not exist yet, which the result then creates (as the shell's > does) rather than replacing
// the link. At most 40 links, as the system allows.
std::string followDanglingLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) ||
            ::stat(path.c_str(), &info) == 0) {
            return path;
        }
        std::vector<char> link(PATH_MAX + 1);
        const ssize_t length = ::readlink(path.c_str(), link.data(), PATH_MAX);
        if (length < 0) {
            return path;
        }
        const std::filesystem::path target(
            std::string(link.data(), static_cast<std::size_t>(length)));
        path = target.is_absolute() ? target.string()
                                    : (std::filesystem::path(path).parent_path() / target).string();
    }
    return path;
}

// ---- Signals ---------------------------------------------------------------------------------

// The temporary files to remove when a signal ends the program part way, so that an
// interrupted run leaves nothing behind: one slot for each file being written at once (folder
// mode writes one a worker). A signal handler can reach nothing else.
constexpr int kSlots = 64;
char pendingTemporary[kSlots][PATH_MAX];
int pendingFolder[kSlots];  // the open folder the name is in, or AT_FDCWD
// 0 free, 1 taken while its file is being made, 2 holding the path of a file to remove.
std::atomic<int> slotState[kSlots];
// Set by the signal handler before it looks at the slots: no file is made after it.
std::atomic<bool> stopping{false};
// Where an own descriptor written (standard output), a regular file, goes back to when a signal
// ends the program part way, as it does when the conversion fails; -1 when there is none. One
// open for appending is cut back only while it holds no more than stood and what this run
// wrote: what others appended after it stays.
std::atomic<off_t> standardOutputStood{-1};
std::atomic<int> standardOutputFd{1};
std::atomic<bool> standardOutputAppends{false};
std::atomic<std::uint64_t> standardOutputWritten{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<off_t>::is_always_lock_free);

extern "C" void removeTemporaryAndStop(int signal) {
    stopping.store(true);
    endLibreOffice(signal);  // an old document's LibreOffice, and its copy of the document
    if (const off_t stood = standardOutputStood.load(); stood >= 0) {
        const int fd = standardOutputFd.load();
        struct stat info {};
        if (!standardOutputAppends.load() ||
            (::fstat(fd, &info) == 0 &&
             static_cast<std::uint64_t>(info.st_size) ==
                 static_cast<std::uint64_t>(stood) + standardOutputWritten.load())) {
            (void)::ftruncate(fd, stood);  // nothing more can be done about a failure here
        }
    }
    for (int slot = 0; slot < kSlots; ++slot) {
        // A file being made on another thread (which blocks signals meanwhile) is there soon.
        while (slotState[slot].load() == 1) {
        }
        if (slotState[slot].load() == 2) {
            // Nothing more can be done about a failure here.
            ::unlinkat(pendingFolder[slot], pendingTemporary[slot], 0);
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);  // delivered once the handler returns: the program ends as it would have
}

// Every signal whose default action ends the program.
std::vector<int> endingSignals() {
    std::vector<int> signals{SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                             SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                             SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
        signals.push_back(s);
    }
    return signals;
}

// Takes the signals whose default action ends the program, once: a signal the caller ignored
// (nohup, trap '') stays ignored, and one with a handler of its own (a sanitizer's) keeps it.
void takeEndingSignals() {
    static const bool installed = [] {
        for (int signal : endingSignals()) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
                (current.sa_flags & SA_SIGINFO) != 0) {
                continue;
            }
            struct sigaction action {};
            action.sa_handler = removeTemporaryAndStop;
            sigemptyset(&action.sa_mask);
            // A signal that cannot be taken ends the program as before, leaving the file.
            (void)::sigaction(signal, &action, nullptr);
        }
        return true;
    }();
    (void)installed;  // the lambda ran once; its value says nothing more
}

// Makes a new file from the pattern (as mkostemp does) in the open folder (AT_FDCWD: by its path)
// with mode, that a signal ending the program removes; returns its descriptor (or -1 with errno
// set) and its slot (-1 when every slot is taken).
int makeRemovedOnSignals(int folder, std::string& pattern, mode_t mode, int& slot) {
    takeEndingSignals();
    const SignalsHeld held;
    slot = -1;
    if (pattern.size() < PATH_MAX) {
        for (int s = 0; s < kSlots && slot < 0; ++s) {
            int free = 0;
            slot = slotState[s].compare_exchange_strong(free, 1) ? s : -1;
        }
    }
    if (stopping.load()) {  // the handler is ending the program: make nothing more
        if (slot >= 0) {
            slotState[slot].store(0);
        }
        for (;;) {
            ::pause();
        }
    }
    const int fd = makeUniqueFileAt(folder, pattern, mode).release();
    const int error = errno;
    if (slot >= 0) {
        if (fd >= 0) {
            std::memcpy(pendingTemporary[slot], pattern.c_str(), pattern.size() + 1);
            pendingFolder[slot] = folder;
        }
        slotState[slot].store(fd >= 0 ? 2 : 0);
        slot = fd >= 0 ? slot : -1;
    }
    errno = error;
    return fd;
}

void forgetOnSignals(int slot) {
    if (slot >= 0) {
        slotState[slot].store(0);
    }
}

// ---- What makes a file that file ---------------------------------------------------------

// Copies the extended attributes of one open file to another, ACLs among them. One the system
// will not set (a security label, say) is left out.
void copyAttributes(int from, int to) {
    const ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0) {
        return;
    }
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(from, names.data(), names.size());
    for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
        const char* name = names.data() + at;
        const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
        if (length < 0) {
            continue;
        }
        std::vector<char> value(static_cast<std::size_t>(length));
        if (::fgetxattr(from, name, value.data(), value.size()) == length) {
            // A label the system keeps for itself cannot be set, and need not be.
            (void)::fsetxattr(to, name, value.data(), value.size(), 0);
        }
    }
}

// Gives the new file the old one's owner, group, attributes and mode. Where the owner or the
// group cannot be kept, the setuid and setgid bits are dropped: the new contents must not run
// with rights their writer does not have. What cannot be kept is seen in what stands after.
void keepWhatMadeIt(int old, int fresh, const struct stat& info) {
    if (::fchown(fresh, info.st_uid, info.st_gid) != 0) {
        // The group alone, maybe; checked below with the owner.
        (void)::fchown(fresh, static_cast<uid_t>(-1), info.st_gid);
    }
    struct stat now {};
    mode_t mode = info.st_mode & 07777;
    if (::fstat(fresh, &now) != 0 || now.st_uid != info.st_uid || now.st_gid != info.st_gid) {
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
    copyAttributes(old, fresh);
    if (::fchmod(fresh, mode) != 0) {
        throw IoError(ioMessage("Cannot set the mode of", "the new file", errno));
    }
}

// Whether target's folder is sticky (as /tmp) and keeps the caller, who owns neither it nor the
// file, from replacing the file: rename() would refuse, once the whole conversion was done. Root
// may replace it; where some other right lets the caller, the file is written in place all the
// same.
bool stickyFolderKeeps(int folderFd, const std::string& target, const struct stat& info) {
    const uid_t me = ::geteuid();
    struct stat folder {};
    const int got = folderFd >= 0
                        ? ::fstat(folderFd, &folder)
                        : ::stat(std::filesystem::path(target).parent_path().c_str(), &folder);
    return me != 0 && info.st_uid != me && got == 0 && (folder.st_mode & S_ISVTX) != 0 &&
           folder.st_uid != me;
}

// Whether a regular file has holes: fewer blocks stored than its size takes.
bool isSparse(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_blocks * 512 < info.st_size;
}

// The temporary file's name pattern beside target: ".NAME.XXXXXX", with NAME shortened so the
// whole stays within the longest name the system allows.
std::string temporaryName(std::string base) {
    constexpr std::size_t kExtra = 8;  // the dot and ".XXXXXX"
    if (base.size() + kExtra > NAME_MAX) {
        base.resize(NAME_MAX - kExtra);
    }
    return "." + base + ".XXXXXX";
}

std::string temporaryPattern(const std::filesystem::path& target) {
    const auto directory = target.has_parent_path() ? target.parent_path() : ".";
    return (directory / temporaryName(target.filename().string())).string();
}

// The existing file an output name stands for, looked at as the run and a dry run both must:
// refused where it is the input or a folder. nullopt where there is none yet.
std::optional<struct stat> existingOutput(const std::string& path, const struct stat& inputInfo,
                                          const std::string& shown, const std::string& inputName) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            throw IoError(ioMessage("Cannot create", shown, errno));
        }
        return std::nullopt;
    }
    refuseInput(info, inputInfo, shown, inputName);
    if (S_ISDIR(info.st_mode)) {
        throw IoError(ioMessage("Cannot create", shown, EISDIR));
    }
    return info;
}

// The length of the UTF-8 sequence at name[at], or 0 where none starts there.
std::size_t utf8Length(const std::string& name, std::size_t at) {
    const auto b = static_cast<unsigned char>(name[at]);
    const std::size_t length = b >= 0xC2 && b <= 0xDF   ? 2
                               : b >= 0xE0 && b <= 0xEF ? 3
                               : b >= 0xF0 && b <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || at + length > name.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(name[at + i]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

void appendOctal(std::string& shown, unsigned char b) {
    const char octal[] = {'\\', static_cast<char>('0' + (b >> 6)),
                          static_cast<char>('0' + ((b >> 3) & 7)), static_cast<char>('0' + (b & 7)),
                          '\0'};
    shown += octal;
}

}  // namespace

std::string shownName(const std::string& name) {
    std::string shown;
    for (std::size_t at = 0; at < name.size(); ++at) {
        const char c = name[at];
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) {
            // A C1 control (U+0080 to U+009F: U+009B is a terminal's CSI), in UTF-8 or as a
            // byte alone, is escaped as the C0 ones are; other letters stand as they are.
            const std::size_t length = utf8Length(name, at);
            const bool c1 =
                length == 2 && b == 0xC2 && static_cast<unsigned char>(name[at + 1]) < 0xA0;
            if (c1 || (length == 0 && b < 0xA0)) {
                for (std::size_t i = 0; i < (c1 ? 2 : 1); ++i) {
                    appendOctal(shown, static_cast<unsigned char>(name[at + i]));
                }
                at += c1 ? 1 : 0;
            } else {
                const std::size_t take = std::max<std::size_t>(length, 1);
                shown.append(name, at, take);
                at += take - 1;
            }
        } else if (b >= 0x20 && b != 0x7F) {
            shown += c;
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else {
            appendOctal(shown, b);
        }
    }
    return shown;
}

void holdStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // The lowest free number is fd itself. Without /dev/null (a bare chroot) nothing can
            // be held, and the program goes on as it was started.
            (void)::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        }
    }
}

void setUpSignals() {
    std::signal(SIGXFSZ, SIG_IGN);
    // From the start: a signal may come while LibreOffice converts, before any output is made.
    takeEndingSignals();
}

void checkOutput(const std::string& name, const struct stat& inputInfo,
                 const std::string& inputName, bool foldersMissing, InPlace inPlace,
                 bool folderOpened) {
    struct stat info {};
    if (const auto fd = namesOwnDescriptor(name)) {
        if (::fstat(*fd, &info) != 0) {
            throw IoError(ioMessage("Cannot write", descriptorName(*fd, name), errno));
        }
        refuseInput(info, inputInfo, descriptorName(*fd, name), inputName);
        return;
    }
    const std::string shown = shownName(name);
    const std::string path = followDanglingLinks(name);
    const std::filesystem::path target(path);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    if (const auto info = existingOutput(path, inputInfo, shown, inputName)) {
        if (::access(path.c_str(), W_OK) != 0) {
            throw IoError(ioMessage("Cannot write", shown, errno));
        }
        // As the run: a file that may be written only in place, where that is refused.
        if (inPlace == InPlace::Refused && S_ISREG(info->st_mode)) {
            const int error = stickyFolderKeeps(-1, path, *info)                            ? EPERM
                              : !folderOpened && ::access(folder.c_str(), W_OK | X_OK) != 0 ? errno
                                                                                            : 0;
            if (error != 0) {
                throw IoError(ioMessage("Cannot replace", shown, error) +
                              " (its folder takes no new file); left as it is");
            }
        }
        return;
    }
    if (!folderOpened && ::access(folder.c_str(), W_OK | X_OK) != 0 &&
        !(foldersMissing && errno == ENOENT)) {
        throw IoError(ioMessage("Cannot create", shown, errno));
    }
}

OutputFile::OutputFile(const std::string& name, const struct stat& inputInfo,
                       const std::string& inputName, InPlace inPlace)
    : name_(shownName(name)), sink_(*this), sparseInput_(isSparse(inputInfo)) {
    if (const auto fd = namesOwnDescriptor(name)) {
        name_ = descriptorName(*fd, name);
        struct stat info {};
        if (::fstat(*fd, &info) != 0) {
            throw IoError(ioMessage("Cannot write", name_, errno));
        }
        refuseInput(info, inputInfo, name_, inputName);
        descriptor_ = *fd;
        keepsWritten_ = !S_ISREG(info.st_mode);
        if (S_ISREG(info.st_mode)) {
            const int flags = ::fcntl(*fd, F_GETFL);
            appends_ = flags >= 0 && (flags & O_APPEND) != 0;
            const off_t at = ::lseek(*fd, 0, SEEK_CUR);
            // Opened for reading and writing (1<>FILE), it holds more than the place it was
            // written from: it is cut back to what it held, never below.
            seekBackTo_ = appends_ ? info.st_size : at;
            cutBackTo_ = appends_ ? info.st_size : std::max<off_t>(at, info.st_size);
            takeEndingSignals();
            standardOutputFd.store(*fd);
            standardOutputAppends.store(appends_);
            standardOutputWritten.store(0);
            standardOutputStood.store(cutBackTo_);
        }
        return;
    }
    const std::string path = followDanglingLinks(name);
    if (const auto info = existingOutput(path, inputInfo, name_, inputName)) {
        openExisting(path, *info, inPlace);
    } else {
        openTemporary(path, nullptr);
    }
}

// An existing output: a device or pipe is written in place; a regular file is replaced by a
// temporary one beside it, or written in place when its folder takes no new file.
void OutputFile::openExisting(const std::string& path, const struct stat& info, InPlace inPlace) {
    // Opened for writing as the shell's > would: what the caller may not write is refused.
    FileHandle existing(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!existing) {
        throw IoError(ioMessage("Cannot write", name_, errno));
    }
    if (!S_ISREG(info.st_mode)) {
        handle_ = std::move(existing);
        keepsWritten_ = true;
        return;
    }
    target_ = std::filesystem::canonical(path).string();
    if (stickyFolderKeeps(-1, target_, info)) {
        errno = EPERM;  // as rename() would say
    } else {
        openTemporary(target_, &info);
    }
    if (!handle_ && inPlace == InPlace::Refused) {
        throw IoError(ioMessage("Cannot replace", name_, errno) +
                      " (its folder takes no new file); left as it is");
    }
    if (!handle_) {  // the folder takes no new file, but the file may be written
        if (::ftruncate(existing.fd(), 0) != 0) {
            throw IoError(ioMessage("Cannot write", name_, errno));
        }
        handle_ = std::move(existing);
        inPlace_ = true;
        keepsWritten_ = true;  // the old contents are gone already
        return;
    }
    keepWhatMadeIt(existing.fd(), handle_.fd(), info);
    otherLinks_ = info.st_nlink - 1;
}

// A temporary file beside path, which commit() renames to path. For an existing file, a folder
// that takes no new file leaves the handle empty; for a new one it is an error.
void OutputFile::openTemporary(const std::string& path, const struct stat* existing) {
    std::string pattern = temporaryPattern(path);
    // A new file is made with the mode the shell's > gives, the umask or the folder's default
    // ACL applied by the kernel; a replacement is made private, then given the old file's mode.
    handle_ = FileHandle(
        makeRemovedOnSignals(AT_FDCWD, pattern, existing == nullptr ? 0666 : 0600, signalSlot_));
    if (!handle_) {
        if (existing != nullptr && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            return;
        }
        throw IoError(ioMessage("Cannot create", name_, errno));
    }
    target_ = path;
    temporary_ = pattern;
    sparse_ = sparseInput_;
}

OutputFile::~OutputFile() {
    if (!temporary_.empty()) {
        // The failure that brought us here is reported; a temporary file that will not go is
        // left to the user, a dot file beside the output.
        (void)::unlinkat(folder_, temporary_.c_str(), 0);
        forgetOnSignals(signalSlot_);
    }
    if (!committed_ && cutBackTo_ >= 0) {
        standardOutputStood.store(-1);
        // Standard output goes back to what the shell had written to it; appended to, only
        // where no one else has appended since. Should that fail, the failure being reported
        // already says the output is incomplete.
        if (othersAppended()) {
            complain(name_ + " was appended to by another meanwhile: the " +
                     std::to_string(sink_.written()) + " bytes this run wrote are left in it");
        } else if (::ftruncate(descriptor_, cutBackTo_) == 0 && !appends_) {
            (void)::lseek(descriptor_, seekBackTo_, SEEK_SET);
        }
    }
}

void OutputFile::commit() {
    committed_ = true;
    if (cutBackTo_ >= 0) {
        standardOutputStood.store(-1);  // what was written stays, whatever comes now
    }
    if (!handle_) {
        return;
    }
    // A file that ends in a hole is as long as what was written.
    if (const off_t end = sparse_ ? ::lseek(handle_.fd(), 0, SEEK_CUR) : -1;
        end >= 0 && ::ftruncate(handle_.fd(), end) != 0) {
        throw IoError(ioMessage("Cannot write", name_, errno));
    }
    if (mirror_) {
        giveMirrorModeAndTime();
    }
    handle_.close(name_);
    if (!temporary_.empty()) {
        if (::renameat(folder_, temporary_.c_str(), folder_, target_.c_str()) != 0) {
            throw IoError(ioMessage("Cannot replace", name_, errno));
        }
        temporary_.clear();
        forgetOnSignals(signalSlot_);
    }
}

}  // namespace telvaris

namespace telvaris {

void OutputSink::write(const std::uint8_t* bytes, std::size_t count) {
    if (file_.sparse_) {
        // The holes of a sparse input stay holes: a block of zeros is passed over, not written.
        constexpr std::size_t kBlock = 4096;
        std::size_t from = 0;  // the start of what is yet to be written
        for (std::size_t at = 0; at + kBlock <= count; at += kBlock) {
            if (std::all_of(bytes + at, bytes + at + kBlock,
                            [](std::uint8_t b) { return b == 0; })) {
                FdSink(file_.fd(), file_.name()).write(bytes + from, at - from);
                if (::lseek(file_.fd(), kBlock, SEEK_CUR) < 0) {
                    throw IoError(ioMessage("Cannot write", file_.name(), errno));
                }
                from = at + kBlock;
            }
        }
        FdSink(file_.fd(), file_.name()).write(bytes + from, count - from);
        written_ += count;
        return;
    }
    FdSink(file_.fd(), file_.name()).write(bytes, count);
    written_ += count;
    if (file_.cutBackTo_ >= 0) {
        standardOutputWritten += count;
    }
}

// Whether standard output, open for appending, holds more than it held and this run wrote.
bool OutputFile::othersAppended() const {
    struct stat info {};
    return appends_ && cutBackTo_ >= 0 && sink_.written() > 0 &&
           (::fstat(descriptor_, &info) != 0 ||
            static_cast<std::uint64_t>(info.st_size) !=
                static_cast<std::uint64_t>(cutBackTo_) + sink_.written());
}

OutputFile::OutputFile(const MirrorPlace& place, const std::string& shown,
                       const struct stat& inputInfo, const std::string& inputName)
    : name_(shownName(shown)),
      folder_(place.folder),
      mirror_(place),
      sink_(*this),
      sparseInput_(isSparse(inputInfo)) {
    const auto cannot = [&](const char* what, int error) {
        return IoError(ioMessage(what, name_, error));
    };
    struct stat info {};
    if (::fstatat(folder_, place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            throw cannot("Cannot create", errno);
        }
        // New: made with the source's mode, which a default ACL of the folder then shapes.
        openTemporaryAt(place.name, place.mode & 0777, false);
        return;
    }
    const auto noRegularFile = [&] {
        return IoError(name_ +
                       ": what stands in the destination is no regular file; left as it is");
    };
    if (!S_ISREG(info.st_mode)) {
        throw noRegularFile();
    }
    refuseInput(info, inputInfo, name_, inputName);
    FileHandle existing(::openat(folder_, place.name.c_str(),
                                 O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!existing) {
        throw errno == ELOOP || errno == ENXIO ? noRegularFile() : cannot("Cannot write", errno);
    }
    struct stat opened {};
    if (::fstat(existing.fd(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        !sameFile(opened, info)) {
        throw noRegularFile();
    }
    if (stickyFolderKeeps(folder_, "", info)) {
        throw cannot("Cannot replace", EPERM);
    }
    // Made as a new file is: the old one's owner, ACLs and attributes are not the source's, and
    // one planted in a folder others may write would get them (a root run's copy of a secret
    // given to the planter).
    openTemporaryAt(place.name, place.mode & 0777, true);
    otherLinks_ = info.st_nlink - 1;
}

// A temporary file beside name in the mirror's folder, which commit() renames to name.
void OutputFile::openTemporaryAt(const std::string& name, mode_t mode, bool replacing) {
    std::string pattern = temporaryName(name);
    handle_ = FileHandle(makeRemovedOnSignals(folder_, pattern, mode, signalSlot_));
    if (!handle_) {
        if (replacing && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            throw IoError(ioMessage("Cannot replace", name_, errno) +
                          " (its folder takes no new file); left as it is");
        }
        throw IoError(ioMessage("Cannot create", name_, errno));
    }
    target_ = name;
    temporary_ = pattern;
    sparse_ = sparseInput_;
}

// The source's mode and time, given on the descriptor before the file takes its name: so no
// link put at the name meanwhile is followed. Where the folder has a default ACL, the mode it
// gave a new file stands. What the system refuses is told.
void OutputFile::giveMirrorModeAndTime() {
    if (!hasDefaultAcl(folder_) && ::fchmod(handle_.fd(), mirror_->mode & 01777) != 0) {
        notKept_.push_back(std::string("its mode: ") + std::strerror(errno));
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, mirror_->modified};
    if (::futimens(handle_.fd(), times) != 0) {
        notKept_.push_back(std::string("its modification time: ") + std::strerror(errno));
    }
}

}  // namespace telvaris
