/*
 * Opens and makes folders and files relative to an open folder's descriptor, reporting failure
 * through errno or a returned error number. O_NOFOLLOW covers only the last component of a name,
 * so callers pass single names; openFolderBelow splits a longer path into such steps. The two path
 * helpers work on the text alone.
 */
#include "io/folders.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace telvaris {

FileHandle openFolderAt(int at, const std::string& name) {
    return FileHandle(
        ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
}

FileHandle openFolderBelow(int top, const std::string& path) {
    return openFolderBelow(top, path, [](int, const struct stat&) { return 0; });
}

int makeFolderAt(int at, const std::string& name, mode_t mode) {
    if (::mkdirat(at, name.c_str(), mode) == 0) {
        return 0;
    }
    const int error = errno;
    struct stat info {};
    if (error == EEXIST) {  // made by an earlier run or by another at once, or no folder
        // Without following links, so a link to a folder gives ENOTDIR, as does a name gone again
        // by now.
        return ::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)
                   ? EEXIST
                   : ENOTDIR;
    }
    return error;
}

FileHandle makeUniqueFileAt(int at, std::string& name, mode_t mode) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::size_t kRandom = 6;
    if (name.size() < kRandom || name.compare(name.size() - kRandom, kRandom, "XXXXXX") != 0) {
        errno = EINVAL;
        return FileHandle();
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::uint8_t random[kRandom] = {};
        if (::getrandom(random, sizeof random, 0) != sizeof random) {
            return FileHandle();
        }
        for (std::size_t i = 0; i < kRandom; ++i) {
            // Less one for the terminating NUL, leaving 62 characters: byte 200 gives index 14,
            // 'O'.
            name[name.size() - kRandom + i] = kLetters[random[i] % (sizeof kLetters - 1)];
        }
        FileHandle made(::openat(
            at, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
        // O_EXCL makes a taken name fail with EEXIST, the one error worth another draw.
        if (made || errno != EEXIST) {
            return made;
        }
    }
    errno = EEXIST;
    return FileHandle();
}

bool hasDefaultAcl(int folder) {
    // Size 0 asks only for the attribute's length; an error, -1, counts as none.
    return ::fgetxattr(folder, "system.posix_acl_default", nullptr, 0) > 0;
}

// "a/b/" gives "".
std::string lastName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/c" gives "", just as "c" does.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace telvaris
