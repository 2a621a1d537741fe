// Folder mode: a whole tree converted into a mirror of it, on every core.
#pragma once

#include <string>
#include <vector>

#include "cli/convert_file.h"
#include "cli/report.h"

namespace telvaris {

struct FolderOptions {
    FileOptions convert;               // convert.dryRun: only say what would be done
    std::vector<std::string> include;  // masks of the files to convert; empty: the defaults
    bool onlyMatching = false;         // skip the other files instead of copying them
    bool quiet = false;                // no progress bar
    unsigned jobs = 0;                 // files converted at once; 0: one a core
};

// The text and web files people keep, converted unless --include says otherwise. Style
// sheets, scripts and JSON are code, in which Normal text's Latin letters are no Georgian: they
// are among the defaults only where the source is not Normal text.
std::vector<std::string> defaultInclude(const FileOptions& convert);

// Mirrors the tree under source into destination: the same relative paths, modes and
// modification times; the files that match the masks converted, the others copied (or skipped).
// Never writes into the source tree, never follows a symbolic link out of it, and replaces a
// destination file only once its conversion succeeded. Prints what it did; returns the exit
// status: Failed when any file failed (the others are still done) or the folders are refused.
ExitStatus convertFolder(const std::string& source, const std::string& destination,
                         const FolderOptions& options);

}  // namespace telvaris
