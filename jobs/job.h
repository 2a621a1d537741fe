// The ENCODE and DECODE jobs: one click's work around a pass.
#pragma once

#include <stdexcept>
#include <string>

#include "jobs/window.h"

namespace telvaris {

enum class JobKind { Encode, Decode };

// A failure that ends a job, with a message fit for the error box.
class JobError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs one job against the window, with relative names resolved in the current directory. An
// input that cannot be opened becomes a log line; every other failure is thrown (JobError, or
// IoError from the pass). However the job ends, the files it opened are closed and the output
// name box is enabled.
void runJob(JobKind kind, JobWindow& window);

}  // namespace telvaris
