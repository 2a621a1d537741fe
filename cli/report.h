// How the command line reports: one exit status, and one place that prints what a converted
// file met (worded in formats/events.h), for a single file and for folder mode alike.
#pragma once

#include <string>
#include <vector>

#include "formats/events.h"
#include "formats/text_file.h"

namespace telvaris {

// The program's exit status.
enum class ExitStatus {
    Done = 0,    // everything asked was done
    Failed = 1,  // a conversion, a file of a folder, or a write failed
    Usage = 2,   // the command line asks for something that means nothing
};

// The worse of two statuses: a usage error over a failure over success.
ExitStatus worse(ExitStatus a, ExitStatus b);

// Prints each event on standard error, "telvaris-convert: NAME: WORDS".
void tell(const std::string& name, const std::vector<Event>& events);

// What a dry run would do with a file that converts: "would convert NAME (dinamic) to OUTPUT
// (unicode)", a document "(DOCX, by font)"; or, when copy, "would copy NAME to OUTPUT", and
// when the form was to be detected and was not, ", left unconverted: unsure (EVIDENCE)".
std::string wouldDo(const std::string& name, const std::string& output, const Converted& done,
                    Form to, bool copy);

// Prints a failure on standard error, "telvaris-convert: MESSAGE".
void complain(const std::string& message);

// The message of a file whose conversion ran out of memory (ulimit -v, say).
std::string outOfMemory(const std::string& name);

// Ends the program's writing to standard output: Failed, with a message, when what was
// printed could not all be written (a full disk, a closed pipe); Failed too when a message on
// standard error could not be (2>/dev/full), where no message can say so; else status as it is.
ExitStatus finishStandardOutput(ExitStatus status);

}  // namespace telvaris
