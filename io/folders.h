// Folders held open by descriptor, and files found, made and replaced relative to them: by one
// name at a time, never through a symbolic link. A tree someone else may write into at once
// (another user's folder, a mirror's 777 folder) cannot then lead a name anywhere else.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "io/file_handle.h"

namespace telvaris {

// Opens the folder name inside the open folder at (AT_FDCWD: the current folder), never through
// a symbolic link: empty, with errno set (ELOOP or ENOTDIR for a link), where it fails.
FileHandle openFolderAt(int at, const std::string& name);

// Opens the folder path ("a/b/c", relative; "" for top itself) below the open folder top, one
// name at a time, never through a link. Each folder on the way, the last one too, is passed to
// check (its descriptor and what fstat says of it), which returns 0 to go on or an errno to stop
// with. Empty, with errno set, where it fails.
template <typename Check>
FileHandle openFolderBelow(int top, const std::string& path, Check check);
FileHandle openFolderBelow(int top, const std::string& path);

// Makes the folder name inside at with mode (the umask, or the folder's default ACL, applied by
// the kernel): 0 when it was made, EEXIST when a folder (not a link) stands there already, or
// the errno that stops it (ENOTDIR for anything else standing there).
int makeFolderAt(int at, const std::string& name, mode_t mode);

// Makes a new file in the open folder at, named name with its last six characters (XXXXXX)
// replaced as mkstemp does, for writing; mode as open(2) takes it (the umask, or the folder's
// default ACL, then applied by the kernel). name becomes the name made. Empty, with errno set,
// where it fails.
FileHandle makeUniqueFileAt(int at, std::string& name, mode_t mode);

// Whether the open folder has a default ACL, which new files in it take in place of the umask.
bool hasDefaultAcl(int folder);

// The last name of a path ("c" of "a/b/c"), and the folders above it ("a/b"; "" for none).
std::string lastName(const std::string& path);
std::string folderOf(const std::string& path);

// ---- Template definition ------------------------------------------------------------------

template <typename Check>
FileHandle openFolderBelow(int top, const std::string& path, Check check) {
    FileHandle at = openFolderAt(top, ".");
    for (std::size_t from = 0;;) {
        struct stat info {};
        if (!at) {
            return at;
        }
        if (::fstat(at.fd(), &info) != 0) {
            return FileHandle();
        }
        if (const int error = check(at.fd(), info); error != 0) {
            errno = error;
            return FileHandle();
        }
        if (from >= path.size()) {
            return at;
        }
        std::size_t to = path.find('/', from);
        to = to == std::string::npos ? path.size() : to;
        if (to > from) {
            at = openFolderAt(at.fd(), path.substr(from, to - from));
        }
        from = to + 1;
    }
}

}  // namespace telvaris
