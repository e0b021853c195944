// quorvi-editor: opens the plug-in's editor in a window of its own, the way a host does,
// for looking at the console without a host and for screenshots.
//
//   quorvi-editor [--plugin PATH] [--play FILE.wav] [--program N] [--set NAME=VALUE]...
//                 [--screenshot FILE.png --after-ms N] [--quit-after-ms N]
//
// The module is loaded with dlopen and driven through its descriptor only. With --play
// an audio thread streams the file through the plug-in at real-time pace (looping), so
// the live displays move exactly as they would in a session; the UI thread pumps the
// window and sends the editor-idle request every 10 ms, as hosts do.
#include <sndfile.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/canvas.h"
#include "platform/editor_window.h"
#include "tools/host/plugin_host.h"
#include "vst2/vst2.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace vst = qv::vst;

struct Options {
    std::string plugin;
    std::string play;
    int program = -1;
    std::vector<std::pair<std::string, float>> settings;
    std::string screenshot;
    int afterMs = 1000;
    int quitAfterMs = -1;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "quorvi-editor: %s\n", message.c_str());
    std::exit(2);
}

int parseInt(std::string_view option, std::string_view text, int lo, int hi) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi)
        fail("bad " + std::string(option) + " '" + std::string(text) + "'");
    return v;
}

void usage() {
    std::printf(
        "usage: quorvi-editor [options]\n"
        "  --plugin PATH        the module (default: $QUORVI_PLUGIN or QuorviVoice.so next\n"
        "                       to this program)\n"
        "  --play FILE          stream a WAV or FLAC file through the plug-in at real-time\n"
        "                       pace, looping, so the displays move\n"
        "  --program N          select factory program N (0..62) first\n"
        "  --set NAME=VALUE     set a parameter (host name or index) to a value 0..1\n"
        "  --screenshot FILE    save the window's content as a PNG after --after-ms, exit\n"
        "  --after-ms N         when to take the screenshot (default 1000)\n"
        "  --quit-after-ms N    close the editor and exit after N ms\n");
}

Options parseOptions(int argc, char** argv) {
    Options o;
    o.plugin = qv::host::defaultPluginPath(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            usage();
            std::exit(0);
        }
        if (i + 1 >= argc)
            fail("missing value after " + std::string(a));
        const std::string_view v = argv[++i];
        if (a == "--plugin") {
            o.plugin = v;
        } else if (a == "--play") {
            o.play = v;
        } else if (a == "--program") {
            o.program = parseInt(a, v, 0, 62);
        } else if (a == "--set") {
            const auto eq = v.find('=');
            if (eq == std::string_view::npos || eq == 0)
                fail("bad --set '" + std::string(v) + "' (NAME=VALUE)");
            const std::string valueText(v.substr(eq + 1));
            char* end = nullptr;
            const double value = std::strtod(valueText.c_str(), &end);
            if (valueText.empty() || *end != '\0' || !(value >= 0.0 && value <= 1.0))
                fail("value of " + std::string(v.substr(0, eq)) + " is not a number in 0..1");
            o.settings.emplace_back(std::string(v.substr(0, eq)), static_cast<float>(value));
        } else if (a == "--screenshot") {
            o.screenshot = v;
        } else if (a == "--after-ms") {
            o.afterMs = parseInt(a, v, 0, 3600000);
        } else if (a == "--quit-after-ms") {
            o.quitAfterMs = parseInt(a, v, 0, 86400000);
        } else {
            fail("unknown option " + std::string(a));
        }
    }
    return o;
}

// The whole file as two channels; a mono file feeds both.
struct Audio {
    std::vector<float> left;
    std::vector<float> right;
    int sampleRateHz = 44100;
};

Audio readAudio(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        fail("cannot read " + path + ": " + sf_strerror(nullptr));
    if (info.channels < 1 || info.channels > 2 || info.frames <= 0) {
        sf_close(f);
        fail(path + ": need a mono or stereo file with audio in it");
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) *
                                   static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_float(f, interleaved.data(), info.frames);
    sf_close(f);
    Audio a;
    a.sampleRateHz = info.samplerate;
    a.left.resize(static_cast<std::size_t>(got));
    a.right.resize(static_cast<std::size_t>(got));
    for (sf_count_t i = 0; i < got; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        a.left[k] = interleaved[k * static_cast<std::size_t>(info.channels)];
        a.right[k] = interleaved[k * static_cast<std::size_t>(info.channels) +
                                 static_cast<std::size_t>(info.channels - 1)];
    }
    if (a.left.empty())
        fail(path + ": no audio could be read");
    return a;
}

// Streams the file through the plug-in in blocks, each started when its time has come.
void streamAudio(qv::host::PluginInstance& plugin, const Audio& audio, std::atomic<bool>& stop) {
    constexpr int kBlock = 512;
    std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
    float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    const auto blockTime = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(kBlock) / audio.sampleRateHz));
    std::size_t position = 0;
    auto next = Clock::now();
    while (!stop.load()) {
        for (int i = 0; i < kBlock; ++i) {
            inL[static_cast<std::size_t>(i)] = audio.left[position];
            inR[static_cast<std::size_t>(i)] = audio.right[position];
            position = (position + 1) % audio.left.size();
        }
        plugin.processReplacing(in, out, kBlock);
        next += blockTime;
        std::this_thread::sleep_until(next);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    Audio audio;
    if (!options.play.empty())
        audio = readAudio(options.play);

    std::string error;
    auto library = qv::host::PluginLibrary::load(options.plugin, error);
    if (!library)
        fail(error);
    vst::Effect* effect = library->createEffect(qv::host::basicHostCallback);
    if (effect == nullptr)
        fail(options.plugin + ": the entry point gave no effect");
    qv::host::PluginInstance plugin(effect);

    plugin.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, static_cast<float>(audio.sampleRateHz));
    plugin.dispatch(vst::kOpSetBlockSize, 0, 512);
    if (options.program >= 0)
        plugin.dispatch(vst::kOpSetProgram, 0, options.program);
    for (const auto& [name, value] : options.settings) {
        const int index = plugin.findParameter(name);
        if (index < 0)
            fail("no parameter named '" + name + "'");
        plugin.setParameter(index, value);
    }
    plugin.dispatch(vst::kOpMainsChanged, 0, 1);

    vst::Rect* rect = nullptr;
    if (plugin.dispatch(vst::kOpEditGetRect, 0, 0, &rect) != 1 || rect == nullptr)
        fail("the plug-in reports no editor rectangle");
    const int width = rect->right - rect->left;
    const int height = rect->bottom - rect->top;
    auto host = qv::platform::HostWindow::create(width, height, "QuorviVoice");
    if (!host)
        fail("cannot open a window (is DISPLAY set?)");
    if (plugin.dispatch(vst::kOpEditOpen, 0, 0, reinterpret_cast<void*>(host->handle())) != 1)
        fail("the plug-in could not open its editor");

    std::atomic<bool> stop{false};
    std::thread audioThread;
    if (!options.play.empty())
        audioThread = std::thread([&] { streamAudio(plugin, audio, stop); });

    int status = 0;
    const auto start = Clock::now();
    const auto elapsedMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    while (host->pump()) {
        plugin.dispatch(vst::kOpEditIdle);
        if (!options.screenshot.empty() && elapsedMs() >= options.afterMs) {
            auto image = host->capture();
            if (!image || !image->writePng(options.screenshot.c_str())) {
                std::fprintf(stderr, "quorvi-editor: cannot save %s\n", options.screenshot.c_str());
                status = 1;
            }
            break;
        }
        if (options.quitAfterMs >= 0 && elapsedMs() >= options.quitAfterMs)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    stop.store(true);
    if (audioThread.joinable())
        audioThread.join();
    plugin.dispatch(vst::kOpEditClose);
    plugin.dispatch(vst::kOpMainsChanged, 0, 0);
    plugin.close();
    return status;
}
