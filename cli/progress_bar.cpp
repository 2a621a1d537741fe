#include "cli/progress_bar.h"

#include <cstdio>

namespace telvaris {

void ProgressBar::report(std::int64_t percent) {
    const std::lock_guard hold(lock_);
    if (!shown_.update(percent) && drawn_) {
        return;
    }
    constexpr int kWidth = 40;
    const int filled = shown_.value() * kWidth / 100;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled,
                 "########################################", kWidth - filled, "", shown_.value());
    std::fflush(stderr);  // the bar is no output: a terminal that takes none of it loses nothing
    drawn_ = true;
}

void ProgressBar::clearLocked() {
    if (drawn_) {
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size()) + 48, "");
        std::fflush(stderr);
        drawn_ = false;
    }
}

}  // namespace telvaris
