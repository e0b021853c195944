// A fault while the editor paints: the window procedure's guard catches it, writes its
// record, trips the plug-in into pass-through and repaints, so the banner shows. Runs the
// fault-test module in a child process, on an X display; a click on the banner resets it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/editor_window.h"
#include "platform/synthetic_input.h"
#include "tests/shield/child_checks.h"
#include "tools/host/plugin_host.h"

namespace qv::test {
namespace {

constexpr int kEntryEditorPaint = 4;
constexpr int kNullWrite = 2;

void idleFor(host::PluginInstance& instance, platform::HostWindow& window, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        window.pump();
        instance.dispatch(19);  // editor idle
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// True when a block comes out as its input, one latency late (the tripped pass-through).
bool passesThrough(host::PluginInstance& instance) {
    const int d = instance.latencySamples();
    const int n = d + 256;
    std::vector<float> l(static_cast<std::size_t>(n)), ol(l.size(), 9.f), orr(l.size(), 9.f);
    for (int i = 0; i < n; ++i) l[i] = 0.3f * std::sin(0.05f * i);
    float* in[2] = {l.data(), l.data()};
    float* out[2] = {ol.data(), orr.data()};
    instance.processReplacing(in, out, n);
    for (int i = d; i < n; ++i) {
        if (ol[i] != l[i - d] || orr[i] != l[i - d])
            return false;
    }
    return true;
}

// The banner's fill is a dark red; the console behind it is blue-grey.
bool bannerShows(const platform::HostWindow& window) {
    const auto image = window.capture();
    check(image != nullptr, "no capture of the window");
    const platform::Argb p = image->pixel(870, 74);
    const int red = static_cast<int>((p >> 16) & 0xFF);
    const int green = static_cast<int>((p >> 8) & 0xFF);
    const int blue = static_cast<int>(p & 0xFF);
    return red > 2 * green && red > 2 * blue && red > 60;
}

void paintFault() {
    const std::string dir = freshConfigDir("editor");

    std::string error;
    auto library = host::PluginLibrary::load(QV_FAULT_PLUGIN_PATH, error);
    check(library != nullptr, error);
    host::PluginInstance instance(library->createEffect(host::basicHostCallback));
    auto inject = reinterpret_cast<void (*)(int, int)>(
        dlsym(dlopen(QV_FAULT_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD), "qvInjectFault"));
    check(inject != nullptr, "no fault hook in the test module");
    instance.dispatch(10, 0, 0, nullptr, 44100.f);
    instance.dispatch(12, 0, 1);

    auto window = platform::HostWindow::create(1180, 680, "shield host");
    check(window != nullptr, "no X display");
    check(instance.dispatch(14, 0, 0, reinterpret_cast<void*>(window->handle())) == 1, "open");
    idleFor(instance, *window, 150);
    check(!passesThrough(instance), "the engine processes before the fault");
    check(!bannerShows(*window), "no banner before the fault");

    inject(kEntryEditorPaint, kNullWrite);
    instance.setParameter(14, 0.3f);  // something for the next tick to repaint
    idleFor(instance, *window, 300);

    const std::string log = logOf(dir);
    check(log.find("  Component: PluginWndProc\n") != std::string::npos,
          "record of the window procedure in:\n" + log);
    check(log.find("0xC0000005 (EXCEPTION_ACCESS_VIOLATION)") != std::string::npos,
          "exception text in:\n" + log);
    check(passesThrough(instance), "tripped: audio passes through");
    check(bannerShows(*window), "the banner shows after the fault");

    // The user's click on the banner, through the server, resets the plug-in.
    auto input = platform::SyntheticInput::open();
    check(input != nullptr, "no XTest");
    const std::uintptr_t editorWindow = input->firstChildWindow(window->handle());
    check(editorWindow != 0, "no editor window in the host's");
    check(input->moveTo(editorWindow, 1000, 66), "pointer onto the banner");
    input->press(1);
    input->release(1);
    input->sync();
    idleFor(instance, *window, 200);
    check(!passesThrough(instance), "after the reset the engine processes again");
    check(!bannerShows(*window), "the banner is gone after the reset");
    check(instance.dispatch(15) == 1, "the editor still closes");
    _exit(0);
}

TEST(EditorShield, FaultWhilePaintingTripsAndShowsTheBanner) {
    EXPECT_EXIT(paintFault(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qv::test
