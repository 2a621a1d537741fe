// Step counting shared by the passes: reports k * 100 div n whenever the percentage changes,
// without a division per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "byte_stream.h"
#include "progress.h"

namespace telvaris {

// Counts a pass's steps and reports the percentage whenever it changes: it knows the step count
// at which the percentage next changes.
class StepProgress {
public:
    StepProgress(std::uint64_t size, ProgressSink& sink, ByteOutput& output)
        : size_(size), sink_(sink), output_(output), next_(size == 0 ? kNever : 1) {}

    // How many more steps may be taken before a report is due; at least 1.
    std::uint64_t stepsToNextChange() const { return next_ - steps_; }

    // Takes count steps, at most stepsToNextChange(), and reports if a report is due.
    void advance(std::uint64_t count) {
        steps_ += count;
        if (steps_ < next_) {
            return;
        }
        output_.flush();  // a reported step stands on disk
        __extension__ using Wide = unsigned __int128;
        const auto percent = static_cast<std::uint64_t>(Wide{steps_} * 100 / size_);
        sink_.report(static_cast<std::int64_t>(percent));
        next_ = static_cast<std::uint64_t>((Wide{percent + 1} * size_ + 99) / 100);
    }

private:
    static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

    std::uint64_t size_;       // n, the input's size taken before the pass
    ProgressSink& sink_;       // where percentages go
    ByteOutput& output_;       // flushed before each report
    std::uint64_t steps_ = 0;  // k, the steps taken so far
    std::uint64_t next_;       // the step count at which the next report is due
};

// count, but no more than room.
inline std::size_t atMost(std::uint64_t room, std::size_t count) {
    return room >= count ? count : static_cast<std::size_t>(room);
}

}  // namespace telvaris
