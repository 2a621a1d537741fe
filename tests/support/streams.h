// A pass run for real from one file to another in a temporary directory, for tests.
#pragma once

#include <fcntl.h>

#include <string>

#include "core/byte_stream.h"
#include "io/file_handle.h"
#include "tests/support/files.h"

namespace telvaris::testing {

// Writes input to a file, opens it and an output file as streams with buffers of bufferSize,
// runs pass(in, out) and returns what the output file then holds.
template <typename Pass>
std::string throughFiles(const std::string& input, std::size_t bufferSize, Pass pass) {
    TempDir dir;
    writeFile(dir.file("in"), input);
    FileHandle in(::open(dir.file("in").c_str(), O_RDONLY));
    FileHandle out(::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    {
        FdInput reader(in.fd(), "in", bufferSize);
        FdOutput writer(out.fd(), "out", bufferSize);
        pass(reader, writer);
    }
    out.close("out");
    return readFile(dir.file("out"));
}

}  // namespace telvaris::testing
