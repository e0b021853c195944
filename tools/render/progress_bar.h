// A one-line progress bar on stderr for long renders at a terminal.
//
// It redraws only when the shown percentage changes, so its cost is independent of the
// block size. The destructor ends the line, so an error message printed after it (while
// unwinding) starts on a fresh line.
//
// Threads: one thread. Does not allocate.
#pragma once

namespace qv::render {

class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    ~ProgressBar() { finish(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // fraction 0..1 (clamped).
    void update(double fraction);
    // Ends the line if anything was drawn; later updates draw nothing.
    void finish();

    // A bar is worth showing when stderr is a terminal and the input is longer than this.
    static constexpr double kMinSeconds = 10.0;
    static bool wanted(double inputSeconds);

private:
    bool enabled_;
    bool drawn_ = false;
    int percent_ = -1;
};

}  // namespace qv::render
