// Drawn with a carriage return and a fixed width, which every terminal understands; no
// cursor control sequences.
#include "tools/render/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace qv::render {

// Draws a 40-cell bar with a percentage on stderr, over the previous one. percent_ starts at -1,
// so even a first update at 0 draws; finish() clears both flags, so the destructor's repeat call
// adds no second newline.
bool ProgressBar::wanted(double inputSeconds) {
    return inputSeconds > kMinSeconds && isatty(STDERR_FILENO) == 1;
}

void ProgressBar::update(double fraction) {
    if (!enabled_) {
        return;
    }
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
    if (percent == percent_) {
        return;
    }
    percent_ = percent;
    constexpr int kWidth = 40;
    char bar[kWidth + 1];
    // Integer division rounds down: 37 percent gives 1480 / 100 = 14 cells, and 100 percent gives
    // 40.
    const int filled = percent * kWidth / 100;
    for (int i = 0; i < kWidth; ++i) {
        bar[i] = i < filled ? '#' : '.';
    }
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\rquorvi-render: [%s] %3d%%", bar, percent);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::finish() {
    if (drawn_) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    drawn_ = false;
    enabled_ = false;
}

}  // namespace qv::render
