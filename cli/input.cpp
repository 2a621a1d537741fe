/*
 * Turns a path into an open, inspected descriptor with a printable name. The name is made first so
 * that the errors below can use it, and fstat on the descriptor, not the path, tells what was
 * really opened.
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

Input openInput(const std::string& path, Opening opening, const std::string& shown) {
    Input input;
    const bool fromStdin = path == "-";
    input.name = inputName(path, shown);
    if (!fromStdin) {
        const bool noFollow = opening == Opening::NoFollow;
        // O_NONBLOCK keeps open() from waiting for a writer on a FIFO put in the file's place;
        // once the descriptor proves to be a regular file, F_SETFL clears the flag again.
        input.handle = FileHandle(
            ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (noFollow ? O_NOFOLLOW | O_NONBLOCK : 0)));
        if (!input.handle) {
            throw IoError(ioMessage("Cannot open", input.name, errno));
        }
        // In a tree, what was a regular file when the tree was read must still be one.
        if (noFollow && (::fstat(input.fd(), &input.info) != 0 || !S_ISREG(input.info.st_mode) ||
                         ::fcntl(input.fd(), F_SETFL, O_RDONLY) != 0)) {
            throw IoError(input.name + " is no longer a regular file");
        }
    }
    if (::fstat(input.fd(), &input.info) != 0) {
        throw IoError(ioMessage("Cannot read", input.name, errno));
    }
    if (S_ISDIR(input.info.st_mode)) {
        throw IoError(ioMessage("Cannot read", input.name, EISDIR));
    }
    return input;
}

}  // namespace telvaris
