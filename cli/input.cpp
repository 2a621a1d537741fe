/*
 * Opens a path, a name inside an open folder, or standard input for reading, and hands back the
 * descriptor together with its fstat data and its name for messages. Failures leave as IoError, so
 * a returned Input is ready to read. Files found in a tree get a second check on the open
 * descriptor, where a change of the path no longer matters.
 */
#include "cli/input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "cli/output_file.h"
#include "core/byte_stream.h"

namespace telvaris {

std::string inputName(const std::string& path, const std::string& shown) {
    return path == "-" ? "standard input" : shownName(shown.empty() ? path : shown);
}

namespace {

// In a tree, what was a regular file when the tree was read must still be one; it is opened
// without waiting (a FIFO put in its place), then read as any file.
void refuseAllButRegular(Input& input) {
    // F_SETFL with O_RDONLY alone drops the O_NONBLOCK set at opening, so later reads wait for
    // data as usual.
    if (::fstat(input.fd(), &input.info) != 0 || !S_ISREG(input.info.st_mode) ||
        ::fcntl(input.fd(), F_SETFL, O_RDONLY) != 0) {
        throw IoError(input.name + " is no longer a regular file");
    }
}

}  // namespace

Input openInputAt(int folder, const std::string& name, const std::string& shown) {
    Input input;
    input.name = inputName(name, shown);
    input.handle = FileHandle(
        ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!input.handle) {
        // With O_NOFOLLOW, openat reports a link as the last part of the name by ELOOP.
        if (errno == ELOOP) {
            throw IoError(input.name + " is no longer a regular file");
        }
        throw IoError(ioMessage("Cannot open", input.name, errno));
    }
    refuseAllButRegular(input);
    return input;
}

Input openInput(const std::string& path, Opening opening, const std::string& shown) {
    Input input;
    const bool fromStdin = path == "-";
    input.name = inputName(path, shown);
    if (!fromStdin) {
        const bool noFollow = opening == Opening::NoFollow;
        input.handle = FileHandle(
            ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (noFollow ? O_NOFOLLOW | O_NONBLOCK : 0)));
        if (!input.handle) {
            throw IoError(ioMessage("Cannot open", input.name, errno));
        }
        if (noFollow) {
            refuseAllButRegular(input);
        }
    }
    if (::fstat(input.fd(), &input.info) != 0) {
        throw IoError(ioMessage("Cannot read", input.name, errno));
    }
    // Opening a folder read-only succeeds, so it has to be refused here, before the first read.
    if (S_ISDIR(input.info.st_mode)) {
        throw IoError(ioMessage("Cannot read", input.name, EISDIR));
    }
    return input;
}

}  // namespace telvaris
