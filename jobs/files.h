// The file operations of the jobs, with the window program's error messages.
#pragma once

#include <string>

#include "io/file_handle.h"

namespace telvaris {

// Creates name or replaces it, holding exactly bytes. Throws JobError "Cannot create file NAME"
// when it cannot be created and "Stream write error" when it cannot be written in full.
void saveText(const std::string& name, const std::string& bytes);

// Opens an existing regular file for reading and writing. An empty handle when it cannot be
// opened so, or when it is read-only (no write bit at all, which the system does not enforce
// for root).
FileHandle openInput(const std::string& name);

// Creates name empty, or empties it, for exclusive use while input is open: a name that is the
// input file by any path gives JobError "Cannot create file NAME" and leaves the input as it was.
void createEmpty(const std::string& name, const FileHandle& input);

// Opens an existing file for writing from its start; IoError on failure.
FileHandle openOutput(const std::string& name);

// A file's contents, but no more than limit + 1 bytes: enough to tell that it holds more than
// limit (a device such as /dev/zero never ends). IoError on failure.
std::string readUpTo(const std::string& name, std::size_t limit);

// Every lone CR and every lone LF becomes CR LF, as a memo shows loaded text.
std::string withCrLf(const std::string& bytes);

}  // namespace telvaris
