// The one place the command line opens what it reads, for converting and for detect alike.
#pragma once

#include <sys/stat.h>

#include <string>

#include "io/file_handle.h"

namespace telvaris {

struct Input {
    FileHandle handle;    // the open file; empty for standard input
    struct stat info {};  // what the open descriptor is
    std::string name;     // its name in messages ("standard input" for "-")
    int fd() const { return handle ? handle.fd() : 0; }
};

// How an input may be opened.
enum class Opening {
    Follow,    // as the user named it: links followed, a FIFO waited on
    NoFollow,  // a file found in a tree: a link put in its place is refused, a FIFO not waited on
};

// An input's name in messages: "standard input" for "-", else shown (or, when empty, path) with
// control characters escaped.
std::string inputName(const std::string& path, const std::string& shown = "");

// Opens path ("-" for standard input) for reading; shown is its name in messages, when not the
// path itself. Throws IoError when it cannot be opened or is a folder.
Input openInput(const std::string& path, Opening opening, const std::string& shown = "");

// Opens a file found in a tree: name inside the open folder, never through a link, and only a
// regular file (not waiting on a FIFO put in its place). Throws IoError as openInput does.
Input openInputAt(int folder, const std::string& name, const std::string& shown);

}  // namespace telvaris
