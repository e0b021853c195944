// The editor's share of the host's UI thread while audio streams and the live displays
// move: the real window on the X server, the host's editor-idle request every 10 ms, an
// audio thread feeding a gliding, vibrato tone at real-time pace. Prints the CPU time spent
// inside the editor's idle request (the editor's share of the host's UI thread) and the
// whole UI thread's against the wall time, and how many paints covered the whole window.
//
//   qv_bench_editor_window [--seconds S] [--scale 1|1.5|2] [--hidden]
//
// --hidden hides the editor with its close dot's action first: it must then cost next to
// nothing however much the audio moves.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "editor/editor.h"
#include "platform/editor_window.h"
#include "platform/synthetic_input.h"
#include "vst2/plugin.h"
#include "vst2/vst2.h"

namespace {

namespace vst = qv::vst;

std::intptr_t quietHost(vst::Effect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*,
                        float) {
    return opcode == vst::kHostVersion ? 2400 : 0;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 5.0;
    bool hidden = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--scale" && i + 1 < argc)
            setenv("QV_EDITOR_SCALE", argv[++i], 1);
        else if (a == "--hidden")
            hidden = true;
        else {
            std::fprintf(stderr,
                         "usage: qv_bench_editor_window [--seconds S] [--scale S] [--hidden]\n");
            return 2;
        }
    }

    vst::Effect* effect = qv::createEffect(quietHost);
    qv::Plugin* plugin = qv::instanceOf(effect);
    constexpr float kRate = 48000.f;
    effect->dispatcher(effect, vst::kOpSetSampleRate, 0, 0, nullptr, kRate);
    effect->dispatcher(effect, vst::kOpMainsChanged, 0, 1, nullptr, 0.f);
    vst::Rect* rect = nullptr;
    effect->dispatcher(effect, vst::kOpEditGetRect, 0, 0, &rect, 0.f);
    auto host = qv::platform::HostWindow::create(rect->right, rect->bottom, "editor bench");
    if (!host || effect->dispatcher(effect, vst::kOpEditOpen, 0, 0,
                                    reinterpret_cast<void*>(host->handle()), 0.f) != 1) {
        std::fprintf(stderr, "qv_bench_editor_window: no X display\n");
        return 1;
    }

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        constexpr int kBlock = 256;
        std::vector<float> in(kBlock), outL(kBlock), outR(kBlock);
        double phase = 0.0;
        long n = 0;
        const auto period = std::chrono::duration<double>(kBlock / kRate);
        auto next = std::chrono::steady_clock::now();
        while (!stop.load()) {
            for (float& s : in) {
                // A glide over an octave every 4 s with a 5.5 Hz vibrato.
                const double t = static_cast<double>(n++) / kRate;
                const double note = 57.0 + 12.0 * (0.5 - 0.5 * std::cos(2.0 * M_PI * t / 4.0)) +
                                    0.4 * std::sin(2.0 * M_PI * 5.5 * t);
                phase += 2.0 * M_PI * 440.0 * std::pow(2.0, (note - 69.0) / 12.0) / kRate;
                s = static_cast<float>(0.3 * std::sin(phase));
            }
            float* ins[2] = {in.data(), in.data()};
            float* outs[2] = {outL.data(), outR.data()};
            effect->processReplacing(effect, ins, outs, kBlock);
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
    });

    // Settle first: the first paints build the layers, which is the open's cost, not the
    // steady state's.
    double inEditor = 0.0;  // CPU seconds inside the editor-idle request
    auto idle = [&](double forSeconds) {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(forSeconds));
        while (std::chrono::steady_clock::now() < end) {
            host->pump();
            const double before = threadCpuSeconds();
            effect->dispatcher(effect, vst::kOpEditIdle, 0, 0, nullptr, 0.f);
            inEditor += threadCpuSeconds() - before;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    idle(0.5);
    if (hidden) {
        // A user's click on the close dot.
        auto input = qv::platform::SyntheticInput::open();
        const double scale = qv::editorScale(*plugin);
        if (!input || !input->moveTo(qv::editorWindowHandle(*plugin), 1158 * scale, 24 * scale)) {
            std::fprintf(stderr, "qv_bench_editor_window: no XTest\n");
            return 1;
        }
        input->press(1);
        input->release(1);
        input->sync();
        idle(0.2);
    }
    inEditor = 0.0;
    const int paintsBefore = plugin->editor.paintCount;
    const int wholeBefore = plugin->editor.wholePaints;
    const double cpuBefore = threadCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    idle(seconds);
    const double cpu = threadCpuSeconds() - cpuBefore;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    stop.store(true);
    audio.join();

    const int paints = plugin->editor.paintCount - paintsBefore;
    std::printf(
        "scale %.1f%s: in the editor %.2f %% of a core (%.1f ms CPU in %.2f s); the whole "
        "UI thread, host loop included, %.2f %%; %d paints (%.1f a second), %d of the "
        "whole window\n",
        qv::editorScale(*plugin), hidden ? ", hidden" : "", 100.0 * inEditor / wall,
        1000.0 * inEditor, wall, 100.0 * cpu / wall, paints, paints / wall,
        plugin->editor.wholePaints - wholeBefore);
    effect->dispatcher(effect, vst::kOpEditClose, 0, 0, nullptr, 0.f);
    effect->dispatcher(effect, vst::kOpClose, 0, 0, nullptr, 0.f);
    return 0;
}
