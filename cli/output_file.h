// Where the command-line converter writes: standard output, a device or pipe written in place,
// or a regular file replaced only once the whole result is there.
#pragma once

#include <sys/stat.h>

#include <string>

#include "core/file_handle.h"

namespace telvaris {

class OutputFile {
public:
    // Opens name ("-" for standard output) for the result of converting the input described by
    // inputInfo. Throws IoError when the output is the input file or cannot be opened.
    OutputFile(const std::string& name, const struct stat& inputInfo, const std::string& inputName);
    // Removes the temporary file of an output that was never committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return handle_ ? handle_.fd() : 1; }
    const std::string& name() const { return name_; }

    // Closes the output; a regular file's temporary file now takes the output's place.
    void commit();

private:
    std::string name_;       // the output as named by the user, for messages
    std::string target_;     // the path the result ends up at (links resolved)
    std::string temporary_;  // the temporary file beside target_, or empty
    FileHandle handle_;      // the open output; empty for standard output
};

}  // namespace telvaris
