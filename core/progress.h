// Progress reporting shared by the passes and whatever shows their progress.
#pragma once

#include <cstdint>

namespace telvaris {

// Receives percentages k * 100 div N as a pass computes them. A value may exceed 100 when the
// input grew after its size was taken; showing it is the sink's business.
class ProgressSink {
public:
    virtual void report(std::int64_t percent) = 0;

protected:
    ~ProgressSink() = default;
};

// A sink that shows nothing.
class NoProgress final : public ProgressSink {
public:
    void report(std::int64_t) override {}
};

// The value a progress display shows: clamped to 0..100, and a report equal to the value already
// shown is no change.
class ShownPercent {
public:
    // Takes a reported value; returns true when the shown value changed.
    bool update(std::int64_t percent) {
        const int clamped = percent < 0 ? 0 : percent > 100 ? 100 : static_cast<int>(percent);
        if (clamped == value_) {
            return false;
        }
        value_ = clamped;
        return true;
    }
    int value() const { return value_; }

private:
    int value_ = 0;  // the percentage on show, always within 0..100
};

}  // namespace telvaris
