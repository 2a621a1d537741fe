// The progress bar the command line draws on standard error when it is a terminal: one line,
// redrawn in place, for a single file and for a whole folder alike.
#pragma once

#include <mutex>
#include <string>

#include "core/progress.h"

namespace telvaris {

class ProgressBar final : public ProgressSink {
public:
    explicit ProgressBar(std::string label) : label_(std::move(label)) {}
    // Clears the bar from the line, so that what is printed next starts on a clean one.
    ~ProgressBar() { clear(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Draws the bar at percent when the shown value changes (or it is not drawn yet).
    void report(std::int64_t percent) override;
    // Takes the bar off the line; the next report draws it again.
    void clear() {
        const std::lock_guard hold(lock_);
        clearLocked();
    }
    // Runs print (which writes messages on standard error) with the bar off the line.
    template <typename Print>
    void aside(Print print) {
        const std::lock_guard hold(lock_);
        clearLocked();
        print();
    }

private:
    void clearLocked();

    std::string label_;   // the direction, shown before the bar
    ShownPercent shown_;  // the percentage on show
    bool drawn_ = false;  // whether the bar stands on the terminal
    std::mutex lock_;     // held while the line is drawn or cleared
};

}  // namespace telvaris
