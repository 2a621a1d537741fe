// Folder mode: a whole tree converted into a mirror of it, on every core.
#pragma once

#include <string>
#include <vector>

#include "cli/convert_file.h"

namespace telvaris {

struct FolderOptions {
    ConvertOptions convert;
    std::vector<std::string> include;  // masks of the files to convert; empty: kDefaultInclude
    bool onlyMatching = false;         // skip the other files instead of copying them
    bool dryRun = false;               // only say what would be done
    bool quiet = false;                // no progress bar
    unsigned jobs = 0;                 // files converted at once; 0: one a core
};

// The text and web files people keep, converted unless --include says otherwise.
extern const std::vector<std::string> kDefaultInclude;

// Mirrors the tree under source into destination: the same relative paths, modes and
// modification times; the files that match the masks converted, the others copied (or skipped).
// Never writes into the source tree, never follows a symbolic link out of it, and replaces a
// destination file only once its conversion succeeded. Prints what it did; returns the exit
// status: 1 when any file failed (the others are still done) or the folders are refused.
int convertFolder(const std::string& source, const std::string& destination,
                  const FolderOptions& options);

}  // namespace telvaris
