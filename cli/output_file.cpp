#include "output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/byte_stream.h"

namespace telvaris {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void refuseInput(const struct stat& output, const struct stat& input, const std::string& name,
                 const std::string& inputName) {
    if (S_ISREG(output.st_mode) && sameFile(output, input)) {
        throw IoError("Output " + name + " is the input file " + inputName +
                      "; refusing to overwrite it");
    }
}

// The temporary file to remove when a signal ends the program part way, so that an
// interrupted run leaves nothing behind. A signal handler can reach nothing else.
char pendingTemporary[4096];
volatile std::sig_atomic_t hasPendingTemporary = 0;

extern "C" void removeTemporaryAndStop(int signal) {
    if (hasPendingTemporary != 0) {
        ::unlink(pendingTemporary);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void removeOnSignals(const std::string& path) {
    if (path.size() >= sizeof pendingTemporary) {
        return;
    }
    std::memcpy(pendingTemporary, path.c_str(), path.size() + 1);
    hasPendingTemporary = 1;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal, removeTemporaryAndStop);
    }
}

void forgetOnSignals() {
    hasPendingTemporary = 0;
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

OutputFile::OutputFile(const std::string& name, const struct stat& inputInfo,
                       const std::string& inputName)
    : name_(name == "-" ? "standard output" : name) {
    if (name == "-") {
        struct stat info {};
        if (::fstat(1, &info) == 0) {
            refuseInput(info, inputInfo, name_, inputName);
        }
        return;
    }
    struct stat info {};
    const bool exists = ::stat(name.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) {
        throw IoError(ioMessage("Cannot create", name, errno));
    }
    if (exists) {
        refuseInput(info, inputInfo, name_, inputName);
        if (S_ISDIR(info.st_mode)) {
            throw IoError(ioMessage("Cannot create", name, EISDIR));
        }
        if (!S_ISREG(info.st_mode)) {  // a device or a pipe is written in place
            handle_ = FileHandle(::open(name.c_str(), O_WRONLY | O_CLOEXEC));
            if (!handle_) {
                throw IoError(ioMessage("Cannot open", name, errno));
            }
            return;
        }
    }
    // A regular file: write beside it, so that a failed run leaves the old file as it was.
    target_ = exists ? std::filesystem::canonical(name).string() : name;
    const std::filesystem::path targetPath(target_);
    const auto directory =
        targetPath.has_parent_path() ? targetPath.parent_path() : std::filesystem::path(".");
    std::string pattern = (directory / ("." + targetPath.filename().string() + ".XXXXXX")).string();
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    handle_ = FileHandle(::mkostemp(path.data(), O_CLOEXEC));
    if (!handle_) {
        throw IoError(ioMessage("Cannot create", name, errno));
    }
    temporary_ = path.data();
    removeOnSignals(temporary_);
    const mode_t mode = exists ? (info.st_mode & 07777) : (0666 & ~currentUmask());
    ::fchmod(handle_.fd(), mode);
}

OutputFile::~OutputFile() {
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        forgetOnSignals();
    }
}

void OutputFile::commit() {
    if (!handle_) {
        return;
    }
    handle_.close(name_);
    if (!temporary_.empty()) {
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            throw IoError(ioMessage("Cannot replace", name_, errno));
        }
        temporary_.clear();
        forgetOnSignals();
    }
}

}  // namespace telvaris
