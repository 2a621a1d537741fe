#include "io/libreoffice.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "core/byte_stream.h"
#include "io/file_handle.h"

extern char** environ;

namespace telvaris {
namespace {

namespace fs = std::filesystem;

// soffice on the search path, or "".
std::string findSoffice() {
    // Without PATH, the two usual system folders are searched.
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        const std::string dir(dirs.substr(0, colon));
        // An empty entry in PATH, as between the colons of "/bin::/usr/bin", means the current
        // directory.
        const std::string candidate = (dir.empty() ? "." : dir) + "/soffice";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        dirs = colon == std::string_view::npos ? "" : dirs.substr(colon + 1);
    }
    return "";
}

// ---- soffice running, for a signal that ends the program ----------------------------------

// The soffice children running, one slot each (folder mode may run several at once), and their
// private folders: what endLibreOffice, called from a signal handler, can reach. 0 is a free
// slot, -1 one being filled.
constexpr int kChildren = 64;
std::atomic<pid_t> running[kChildren];
char runningFolder[kChildren][PATH_MAX];
static_assert(std::atomic<pid_t>::is_always_lock_free);

// How long soffice has to end after the signal is passed on, before it is killed.
constexpr long kGraceMilliseconds = 3000;

void pause10ms() {
    const struct timespec step = {0, 10'000'000};
    ::nanosleep(&step, nullptr);
}

// Whether a process of the child's group is still there (one ended, not yet reaped, counts).
bool groupRemains(pid_t child) {
    return ::kill(-child, 0) == 0 || errno != ESRCH;
}

// Passes the signal to the child's process group, soffice and the soffice.bin it starts (which
// a SIGINT to soffice alone leaves running, writing its folder again once it is gone); waits for
// them to end, at most the grace time, then kills them. Async-signal-safe.
void reap(pid_t child, int signal) {
    (void)::kill(-child, signal);
    bool reaped = false;
    for (long waited = 0; waited < kGraceMilliseconds; waited += 10) {
        if (!reaped) {
            int status = 0;
            const pid_t got = ::waitpid(child, &status, WNOHANG);
            reaped = got == child || (got < 0 && errno != EINTR);  // or by another thread
        }
        if (reaped && !groupRemains(child)) {
            return;
        }
        pause10ms();
    }
    (void)::kill(-child, SIGKILL);
    if (!reaped) {
        int status = 0;
        (void)::waitpid(child, &status, 0);
    }
    // The others, no longer the program's children, are reaped by whoever adopted them.
    for (long waited = 0; waited < kGraceMilliseconds && groupRemains(child); waited += 10) {
        pause10ms();
    }
}

// Removes a folder and all it holds, by descriptors. Async-signal-safe: no allocation.
void removeTree(int parent, const char* name, int depth) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && depth < 64) {
        alignas(8) char buffer[4096];
        for (;;) {
            const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            for (long at = 0; at < got;) {
                struct Entry {
                    ino64_t inode;
                    off64_t next;
                    unsigned short length;
                    unsigned char type;
                    char name[1];
                };
                const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
                at += entry->length;
                if (std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0) {
                    continue;
                }
                if (::unlinkat(fd, entry->name, 0) != 0 && (errno == EISDIR || errno == EPERM)) {
                    removeTree(fd, entry->name, depth + 1);
                }
            }
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
    (void)::unlinkat(parent, name, AT_REMOVEDIR);
}

// A slot whose soffice has ended, and whose folder is being removed.
constexpr pid_t kEnded = -2;

// Set by endLibreOffice, before it looks at the slots: no soffice starts after it.
std::atomic<bool> ending{false};

// A slot taken before soffice starts, and held until it has ended: -1 while it is being filled,
// which endLibreOffice waits out, so that it never misses a soffice starting, nor has the slot
// (and its folder's name) taken by another once it has freed it, and held until the folder is
// removed. Once endLibreOffice has begun, no slot is taken: the thread waits for the program to
// end.
class RunningSlot {
public:
    RunningSlot() {
        for (int slot = 0; slot < kChildren && slot_ < 0; ++slot) {
            pid_t free = 0;
            slot_ = running[slot].compare_exchange_strong(free, -1) ? slot : -1;
        }
        if (ending.load()) {
            release();
            for (;;) {
                ::pause();
            }
        }
    }
    ~RunningSlot() { release(); }
    RunningSlot(const RunningSlot&) = delete;
    RunningSlot& operator=(const RunningSlot&) = delete;
    // The child started (or 0, none), and the folder it runs in.
    void started(pid_t child, const std::string& folder) {
        if (slot_ >= 0 && child > 0 && folder.size() < PATH_MAX) {
            std::memcpy(runningFolder[slot_], folder.c_str(), folder.size() + 1);
            running[slot_].store(child);
        } else {
            release();
        }
    }
    // soffice has ended, its folder not yet removed.
    void ended() {
        if (slot_ >= 0) {
            running[slot_].store(kEnded);
        }
    }
    void release() {
        if (slot_ >= 0) {
            running[slot_].store(0);
            slot_ = -1;
        }
    }

private:
    int slot_ = -1;
};

// The first signal that ends the program waiting for this thread (which holds them all), or 0.
// A signal the caller ignored (nohup's SIGHUP, SIGINT in a background job) waits too while it
// is held, but ends nothing once it is not: it is no reason to stop soffice.
int endingSignalPending() {
    sigset_t pending;
    if (::sigpending(&pending) != 0) {
        return 0;
    }
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                             SIGXCPU, SIGVTALRM, SIGPROF}) {
        struct sigaction action {};
        if (::sigismember(&pending, signal) == 1 &&
            !(::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN &&
              (action.sa_flags & SA_SIGINFO) == 0)) {
            return signal;
        }
    }
    return 0;
}

// Reads what waits in the pipe from soffice's standard error, keeping the first 4 KiB.
void drain(int pipe, std::string& said) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(pipe, buffer, sizeof buffer);
        if (got <= 0) {
            return;
        }
        const std::size_t room = said.size() < sizeof buffer ? sizeof buffer - said.size() : 0;
        said.append(buffer, std::min(static_cast<std::size_t>(got), room));
    }
}

// What soffice said on its standard error, for a message: its lines but its warnings (that it
// found no Java, each time), on one line, at most 300 characters.
std::string wordsOf(const std::string& said) {
    std::string words;
    std::size_t at = 0;
    while (at < said.size()) {
        const std::size_t end = std::min(said.find('\n', at), said.size());
        std::string line = said.substr(at, end - at);
        at = end + 1;
        const auto space = [](unsigned char c) { return std::isspace(c) != 0 || c < 0x20; };
        while (!line.empty() && space(static_cast<unsigned char>(line.back()))) {
            line.pop_back();
        }
        const auto first = std::find_if_not(
            line.begin(), line.end(), [&](char c) { return space(static_cast<unsigned char>(c)); });
        line.erase(line.begin(), first);
        if (!line.empty() && !line.starts_with("Warning:")) {
            words += (words.empty() ? "" : " ") + line;
        }
    }
    return words.size() > 300 ? words.substr(0, 297) + "..." : words;
}

// A folder only this process writes in, removed with all it holds.
class PrivateFolder {
public:
    PrivateFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/telvaris-doc-XXXXXX";
        // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards. The
        // folder is open to its owner only.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw IoError(ioMessage("cannot make a temporary folder for LibreOffice in",
                                    pattern.substr(0, pattern.rfind('/')), errno));
        }
        path_ = pattern;
    }
    ~PrivateFolder() {
        // The overload with an error code is used because an exception must not leave a
        // destructor; a folder that cannot be removed stays behind.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

// The pointer leads into a static table, so it stays valid and the caller frees nothing. The
// comparison is exact: "doc" is found, "DOC" is not.
const OldOffice* oldOfficeFormat(std::string_view extension) {
    // Each old format, the current one LibreOffice turns it into, and its filters both ways.
    // An old Word document has a reader of its own in formats/documents: its row is for the
    // ones that reader does not convert (Word 6 and 95, fast-saved).
    static constexpr std::array<OldOffice, 3> kFormats = {{
        {"doc", "docx", "an old Word document", "libreoffice-writer-nogui", "docx:MS Word 2007 XML",
         "doc:MS Word 97"},
        {"xls", "xlsx", "an old Excel workbook", "libreoffice-calc-nogui",
         "xlsx:Calc MS Excel 2007 XML", "xls:MS Excel 97"},
        {"ppt", "pptx", "an old PowerPoint presentation", "libreoffice-impress-nogui",
         "pptx:Impress MS PowerPoint 2007 XML", "ppt:MS PowerPoint 97"},
    }};
    for (const OldOffice& format : kFormats) {
        if (extension == format.old) {
            return &format;
        }
    }
    return nullptr;
}

bool libreOfficeInstalled() {
    return !findSoffice().empty();
}

bool namesExtension(const std::string& path, std::string_view extension) {
    // The length is tested first, since the index would wrap below zero for a short name. For
    // "A.DOC" and "doc" the index is 5 - 3 - 1 = 1, the dot.
    if (path.size() < extension.size() + 1 || path[path.size() - extension.size() - 1] != '.') {
        return false;
    }
    // Only the file name's side is lowered, so the extension must be given in lower case.
    return std::equal(
        extension.begin(), extension.end(), path.end() - extension.size(),
        [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

std::string convertWithLibreOffice(std::string_view bytes, const std::string& name,
                                   const OldOffice& format, bool back) {
    const std::string soffice = findSoffice();
    if (soffice.empty()) {
        throw IoError(name + ": " + format.title + " (." + format.old +
                      ") is converted through LibreOffice, which is not installed "
                      "(Debian: apt install " +
                      format.package + ")");
    }
    const std::string from = back ? format.current : format.old;
    const std::string to = back ? format.old : format.current;
    const std::string cannot = name + ": LibreOffice could not convert " + format.title +
                               (back ? " back to ." : " to .") + to;
    // Signals wait until the folder, which holds a copy of the document, is gone again; soffice
    // starts with none blocked, and gets the one that ends the program within 10 ms.
    const SignalsHeld held;
    RunningSlot slot;
    const PrivateFolder folder;
    const fs::path input = folder.path() / ("document." + from);
    {
        std::ofstream file(input, std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!file.flush()) {
            throw IoError(name + ": cannot write a copy for LibreOffice in " +
                          folder.path().string());
        }
    }
    // The arguments go to soffice as they are, through no shell; its profile is its own.
    const std::string profile =
        "-env:UserInstallation=file://" + (folder.path() / "profile").string();
    const std::string filter = back ? format.back : format.toFilter;
    const std::string outdir = (folder.path() / "out").string();
    std::vector<std::string> args = {soffice,       profile,        "--headless",
                                     "--norestore", "--convert-to", filter,
                                     "--outdir",    outdir,         input.string()};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Its temporary files (lu*.tmp) go into the folder too, which takes them away however soffice
    // ends: stopped by a signal, it leaves them where they are.
    const std::string temporary = (folder.path() / "tmp").string();
    if (::mkdir(temporary.c_str(), 0700) != 0) {
        throw IoError(ioMessage("cannot make a temporary folder for LibreOffice in",
                                folder.path().string(), errno));
    }
    std::vector<std::string> variables = {"TMPDIR=" + temporary};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (!std::string_view(*variable).starts_with("TMPDIR=")) {
            variables.emplace_back(*variable);
        }
    }
    std::vector<char*> environment;
    for (std::string& v : variables) {
        environment.push_back(v.data());
    }
    environment.push_back(nullptr);
    // Its standard error comes through a pipe, for the message if it fails: a file for it could
    // find no room on the disk that LibreOffice failed for want of.
    int said[2] = {-1, -1};
    if (::pipe2(said, O_CLOEXEC) != 0) {
        throw IoError(cannot);
    }
    const FileHandle reading(said[0]);
    (void)::fcntl(said[0], F_SETFL, O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, said[1], 2);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    // A process group of its own, so that a signal passed on reaches every process of it.
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, soffice.c_str(), &actions, &attributes, argv.data(),
                                      environment.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(said[1]);
    if (spawned != 0) {
        throw IoError(cannot);
    }
    std::string words;
    // Waits for soffice, looking every 10 ms for a signal that ends the program: soffice gets it
    // too, and has a few seconds to end before it is killed; then the folder goes, and the
    // signal, still waiting, ends the program once it is no longer held. A signal that another
    // thread took goes to soffice by endLibreOffice.
    slot.started(child, folder.path().string());
    int status = 0;
    pid_t got = 0;
    for (;;) {
        drain(said[0], words);
        got = ::waitpid(child, &status, WNOHANG);
        if (got != 0 && !(got < 0 && errno == EINTR)) {
            break;
        }
        if (const int signal = endingSignalPending(); signal != 0) {
            reap(child, signal);
            got = -1;
            break;
        }
        pause10ms();
    }
    slot.ended();
    drain(said[0], words);
    words = wordsOf(words);
    const std::string failed = cannot + (words.empty() ? "" : ": " + words);
    if (got != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw IoError(failed);
    }
    std::ifstream result(fs::path(outdir) / ("document." + to), std::ios::binary);
    std::string out((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
    if (!result.good() && !result.eof()) {
        throw IoError(failed);
    }
    if (out.empty()) {
        throw IoError(failed);
    }
    return out;
}

void endLibreOffice(int signal) {
    ending.store(true);
    for (auto& slot : running) {
        pid_t child = slot.load();
        while (child == -1) {  // soffice starting on another thread (which holds signals)
            child = slot.load();
        }
        if ((child > 0 || child == kEnded) && slot.compare_exchange_strong(child, 0)) {
            if (child > 0) {
                reap(child, signal);
            }
            removeTree(AT_FDCWD, runningFolder[&slot - running], 0);
        }
    }
}

}  // namespace telvaris
