/*
 * Words and prints what the command line says about its files, and settles the exit status.
 * Messages go to standard error through tell and complain, both escaping the text so that each
 * stays on one line; wouldDo and outOfMemory only build strings for the caller to print.
 * finishStandardOutput belongs at the very end, since output printed after it would go unchecked.
 */
#include "cli/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/output_file.h"

namespace telvaris {

ExitStatus worse(ExitStatus a, ExitStatus b) {
    // Relies on the enumerators' numeric order: Failed (1) with Usage (2) gives Usage.
    return static_cast<int>(a) > static_cast<int>(b) ? a : b;
}

void tell(const std::string& name, const std::vector<Event>& events) {
    for (const Event& event : events) {
        // The wording may name what came from inside a file (a font, a zip entry): escaped.
        std::fprintf(stderr, "telvaris-convert: %s: %s\n", name.c_str(),
                     shownName(wording(event)).c_str());
    }
}

std::string wouldDo(const std::string& name, const std::string& output, const Converted& done,
                    Form to, bool copy) {
    if (copy) {
        // Only the first such event is quoted; without one the sentence ends at the output's name.
        const auto left = std::find_if(done.events.begin(), done.events.end(), [](const Event& e) {
            return e.kind == EventKind::LeftUnconverted;
        });
        return "would copy " + name + " to " + output +
               (left != done.events.end() ? ", left unconverted: " + left->detail : "");
    }
    // A dump is named before a document, and the detected form only when the file is neither.
    const std::string from = done.dump != nullptr ? std::string(done.dump) + " dump, by column"
                             : done.document != nullptr ? std::string(done.document) + ", by font"
                                                        : std::string(formName(done.from));
    return "would convert " + name + " (" + from + ") to " + output + " (" + formName(to) + ")";
}

void complain(const std::string& message) {
    std::fprintf(stderr, "telvaris-convert: %s\n", shownName(message).c_str());
}

std::string outOfMemory(const std::string& name) {
    return name +
           ": not enough memory to convert it (the system refused more); nothing was written";
}

ExitStatus finishStandardOutput(ExitStatus status) {
    // std::cout goes first because, while synchronised with stdio, it passes its text on to
    // stdout, which is flushed next.
    std::cout.flush();
    const bool lost = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (lost) {
        // Saved before complain, whose own printing may change errno.
        const int error = errno;
        complain(std::string("Cannot write standard output: ") +
                 (error != 0 ? std::strerror(error) : "the write failed"));
        status = worse(status, ExitStatus::Failed);
    }
    // Comes after the complaint above, so a failure to print that message counts too.
    if (std::fflush(stderr) != 0 || std::ferror(stderr) != 0) {
        status = worse(status, ExitStatus::Failed);
    }
    return status;
}

}  // namespace telvaris
