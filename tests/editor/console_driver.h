// An instance with its editor open in a stand-in host window, driven by synthetic X input
// sent to the real editor window: what reaches the console is what a user's mouse and
// keyboard would send, through the server. The host callback records the automation
// requests in order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "editor/editor.h"
#include "platform/editor_window.h"
#include "platform/synthetic_input.h"
#include "vst2/plugin.h"
#include "vst2/vst2.h"

namespace qv::test {

struct AutomationRequest {
    int index;
    float value;
    bool operator==(const AutomationRequest&) const = default;
};

inline std::vector<AutomationRequest>& recordedAutomation() {
    static std::vector<AutomationRequest> requests;
    return requests;
}

inline std::intptr_t recordingHost(vst::Effect*, std::int32_t opcode, std::int32_t index,
                                   std::intptr_t, void*, float opt) {
    if (opcode == vst::kHostAutomate)
        recordedAutomation().push_back({index, opt});
    return opcode == vst::kHostVersion ? 2400 : 0;
}

// The requests recorded since the last clear against those expected: the same parameters
// in the same order, each value within a float's rounding of the expected one.
inline void expectAutomation(const std::vector<AutomationRequest>& expected) {
    const std::vector<AutomationRequest>& got = recordedAutomation();
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].index, expected[i].index) << "request " << i;
        EXPECT_NEAR(got[i].value, expected[i].value, 1e-6) << "request " << i;
    }
}

class ConsoleDriver {
public:
    ConsoleDriver() : effect_(createEffect(recordingHost)) {
        recordedAutomation().clear();
        dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 48000.f);
        dispatch(vst::kOpMainsChanged, 0, 1);
        vst::Rect* rect = nullptr;
        dispatch(vst::kOpEditGetRect, 0, 0, &rect);
        if (rect == nullptr)
            return;
        width_ = rect->right - rect->left;
        height_ = rect->bottom - rect->top;
        host_ = platform::HostWindow::create(width_, height_, "console driver host");
        input_ = platform::SyntheticInput::open();
        if (host_ && input_)
            open();
    }
    // Opens the editor in the host window (again, after close()).
    bool open() {
        if (dispatch(vst::kOpEditOpen, 0, 0, reinterpret_cast<void*>(host_->handle())) != 1)
            return false;
        window_ = editorWindowHandle(*plugin());
        settle(60);
        move(2, 670);  // a quiet corner
        return true;
    }
    void close() {
        dispatch(vst::kOpEditClose);
        window_ = 0;
    }
    ~ConsoleDriver() {
        if (input_) {
            for (const char* held : {"Shift_L", "Control_L"}) input_->keyUp(held);
            input_->release(1);
            input_->sync();
        }
        if (effect_ != nullptr && effect_->object != nullptr) {
            dispatch(vst::kOpEditClose);
            dispatch(vst::kOpClose);
        }
    }
    ConsoleDriver(const ConsoleDriver&) = delete;
    ConsoleDriver& operator=(const ConsoleDriver&) = delete;

    bool ready() const { return window_ != 0; }
    std::uintptr_t editorWindow() const { return window_; }
    Plugin* plugin() const { return instanceOf(effect_); }
    vst::Effect* effect() const { return effect_; }
    platform::HostWindow& host() { return *host_; }
    int width() const { return width_; }
    int height() const { return height_; }
    double scale() const { return width_ / 1180.0; }

    std::intptr_t dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                           void* ptr = nullptr, float opt = 0.f) {
        return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
    }

    // Lets the editor handle whatever the server has delivered by now: hosts idle the
    // editor every few milliseconds.
    void settle(int ms = 15) {
        input_->sync();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            host_->pump();
            dispatch(vst::kOpEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < end);
    }

    // Console coordinates; the driver scales them to the window's pixels.
    void move(double x, double y) {
        input_->moveTo(window_, x * scale(), y * scale());
        settle(4);
    }
    void press(int button = 1) {
        input_->press(button);
        settle(4);
    }
    void release(int button = 1) {
        input_->release(button);
        settle(4);
    }
    // A single click: a press at the place of the previous one within the double-click
    // time would be taken as a double click, so it waits that out first.
    void click(double x, double y, int button = 1) {
        if (button == 1)
            waitOutDoubleClick(x, y);
        move(x, y);
        press(button);
        release(button);
    }
    void doubleClick(double x, double y) {
        move(x, y);
        for (int i = 0; i < 2; ++i) {
            press(1);
            release(1);
        }
        lastX_ = -1;
    }
    // A vertical left drag in steps of at most 10 pixels.
    void drag(double x, double y0, double y1) {
        waitOutDoubleClick(x, y0);
        move(x, y0);
        press(1);
        const int steps = std::max(1, static_cast<int>(std::abs(y1 - y0) / 10.0));
        for (int i = 1; i <= steps; ++i) move(x, y0 + (y1 - y0) * i / steps);
        release(1);
    }
    void wheel(double x, double y, bool up, int notches = 1) {
        move(x, y);
        for (int i = 0; i < notches; ++i) {
            press(up ? 4 : 5);
            release(up ? 4 : 5);
        }
    }
    void hold(const char* modifier) {
        input_->keyDown(modifier);
        settle(4);
    }
    void let(const char* modifier) {
        input_->keyUp(modifier);
        settle(4);
    }
    // One key by its X keysym name.
    bool key(const char* keysym) {
        const bool known = input_->keyDown(keysym) && input_->keyUp(keysym);
        settle(4);
        return known;
    }

    // Audio through the instance, as the host's audio thread would send it.
    void process(const float* inL, const float* inR, float* outL, float* outR, int frames) {
        float* in[2] = {const_cast<float*>(inL), const_cast<float*>(inR)};
        float* out[2] = {outL, outR};
        effect_->processReplacing(effect_, in, out, frames);
    }

private:
    void waitOutDoubleClick(double x, double y) {
        using namespace std::chrono;
        if (x == lastX_ && y == lastY_) {
            const auto since = steady_clock::now() - lastPress_;
            if (since < milliseconds(450))
                std::this_thread::sleep_for(milliseconds(450) - since);
        }
        lastX_ = x;
        lastY_ = y;
        lastPress_ = steady_clock::now();
    }

    vst::Effect* effect_;
    std::unique_ptr<platform::HostWindow> host_;
    std::unique_ptr<platform::SyntheticInput> input_;
    std::uintptr_t window_ = 0;
    int width_ = 0;
    int height_ = 0;
    double lastX_ = -1;
    double lastY_ = -1;
    std::chrono::steady_clock::time_point lastPress_{};
};

// A sine for the audio thread: a signal keeps the live displays moving.
class AudioThread {
public:
    explicit AudioThread(ConsoleDriver& console)
        : thread_([this, &console] {
              std::vector<float> in(256), outL(256), outR(256);
              double phase = 0.0;
              while (!stop_.load()) {
                  for (float& s : in) {
                      s = static_cast<float>(0.3 * std::sin(phase));
                      phase += 2.0 * M_PI * 220.0 / 48000.0;
                  }
                  console.process(in.data(), in.data(), outL.data(), outR.data(), 256);
                  blocks_.fetch_add(1);
                  std::this_thread::sleep_for(std::chrono::microseconds(2500));
              }
          }) {}
    ~AudioThread() {
        stop_.store(true);
        thread_.join();
    }
    int blocks() const { return blocks_.load(); }

    // Pumps the editor for at least `ms` and until the audio has run `moreBlocks` more
    // blocks: a loaded or sanitised machine runs it slower than real time, so waiting for
    // a clock alone does not show that the audio moved. Returns the blocks it ran.
    int settleWhileRunning(ConsoleDriver& console, int ms, int moreBlocks) const {
        const int from = blocks();
        console.settle(ms);
        for (int waited = 0; blocks() - from <= moreBlocks && waited < 100; ++waited)
            console.settle(100);
        return blocks() - from;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> blocks_{0};
    std::thread thread_;
};

}  // namespace qv::test
