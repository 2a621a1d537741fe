#include "jobs/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/byte_stream.h"
#include "io/file_handle.h"
#include "jobs/job.h"

namespace telvaris {
namespace {

JobError cannotCreate(const std::string& name) {
    return JobError("Cannot create file " + name);
}

// Whether an open output may be written without waiting for good: a regular file, or one of the
// memory devices /dev/null, /dev/zero and /dev/full. A FIFO, a terminal or a socket is not.
bool harmlessOutput(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    constexpr unsigned kMemoryDevices = 1;  // the major number of null, zero and full
    return S_ISREG(info.st_mode) ||
           (S_ISCHR(info.st_mode) && major(info.st_rdev) == kMemoryDevices &&
            (minor(info.st_rdev) == 3 || minor(info.st_rdev) == 5 || minor(info.st_rdev) == 7));
}

// Opens name for writing, creating it, without waiting: opening a FIFO for writing waits for a
// reader, and the window would hang with it. Refuses whatever is no harmless output.
FileHandle openForWriting(const std::string& name) {
    FileHandle file(
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
    if (!file || !harmlessOutput(file.fd()) ||
        ::fcntl(file.fd(), F_SETFL, ::fcntl(file.fd(), F_GETFL) & ~O_NONBLOCK) != 0) {
        throw cannotCreate(name);
    }
    return file;
}

bool sameFile(int a, int b) {
    struct stat first {};
    struct stat second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && telvaris::sameFile(first, second);
}

}  // namespace

void saveText(const std::string& name, const std::string& bytes) {
    FileHandle file = openForWriting(name);
    if (::ftruncate(file.fd(), 0) != 0 && errno != EINVAL) {  // devices cannot be truncated
        throw cannotCreate(name);
    }
    try {
        FdOutput out(file.fd(), name, 0);
        out.write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        file.close(name);
    } catch (const IoError&) {
        throw JobError("Stream write error");
    }
}

FileHandle openInput(const std::string& name) {
    FileHandle file(::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!file || ::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return {};
    }
    return file;
}

void createEmpty(const std::string& name, const FileHandle& input) {
    // Opened without truncation first, so that the input can be recognised before any harm.
    FileHandle file = openForWriting(name);
    if (sameFile(file.fd(), input.fd())) {
        throw cannotCreate(name);
    }
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0 ||
        (S_ISREG(info.st_mode) && ::ftruncate(file.fd(), 0) != 0)) {
        throw cannotCreate(name);
    }
    file.close(name);
}

FileHandle openOutput(const std::string& name) {
    FileHandle file(::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!file) {
        throw IoError(ioMessage("Cannot open", name, errno));
    }
    return file;
}

std::string readUpTo(const std::string& name, std::size_t limit) {
    FileHandle file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file) {
        throw IoError(ioMessage("Cannot open", name, errno));
    }
    std::string bytes;
    FdInput in(file.fd(), name);
    for (auto block = in.available(); !block.empty() && bytes.size() <= limit;
         block = in.available()) {
        const std::size_t take = std::min(block.size(), limit + 1 - bytes.size());
        bytes.append(reinterpret_cast<const char*>(block.data()), take);
        in.consume(take);
    }
    return bytes;
}

std::string withCrLf(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 32);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            text += "\r\n";
            ++i;
        } else if (c == '\r' || c == '\n') {
            text += "\r\n";
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace telvaris
