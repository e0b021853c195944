// quorvi-editor: opens the plug-in's editor in a window of its own, the way a host does,
// for looking at the console without a host, for screenshots, and for driving the editor
// with scripted input.
//
//   quorvi-editor [--plugin PATH] [--play FILE.wav] [--program N] [--set NAME=VALUE]...
//                 [--scale S] [--script FILE] [--screenshot FILE.png --after-ms N]
//                 [--quit-after-ms N] [--print-parameters]
//
// The module is loaded with dlopen and driven through its descriptor only. With --play
// an audio thread streams the file through the plug-in at real-time pace (looping), so
// the live displays move exactly as they would in a session; the UI thread pumps the
// window and sends the editor-idle request every 10 ms, as hosts do.
//
// With --script the editor gets real X input (XTEST) from a script of timed commands
// (tools/editor/editor_script.h), sent to the editor's own window while the UI thread
// goes on pumping and idling; the tool exits once the script is done, after --after-ms or
// --quit-after-ms if given, counted from the script's end. The script's positions are
// console coordinates, scaled by what the plug-in's editor rectangle says about its scale.
// --print-parameters lists the parameters as the editor left them, once it has closed, so
// that a script's effect can be checked from outside.
#include <sndfile.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/canvas.h"
#include "platform/editor_window.h"
#include "platform/synthetic_input.h"
#include "tools/editor/editor_script.h"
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
    std::string scale;  // as the plug-in reads it: "1", "1.5" or "2"; empty for its own
    std::string scriptPath;
    qv::editor_preview::Script script;
    std::string screenshot;
    int afterMs = -1;
    int quitAfterMs = -1;
    bool printParameters = false;
};

// The console's width at scale 1; the editor rectangle's width over it is the scale.
constexpr int kConsoleWidth = 1180;
constexpr int kDefaultScreenshotAfterMs = 1000;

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
        "  --scale S            open the editor at scale 1, 1.5 or 2 (sets QV_EDITOR_SCALE)\n"
        "  --script FILE        drive the editor with real X input from FILE, then exit;\n"
        "                       one command a line, positions in console coordinates\n"
        "                       (1180 x 680), '#' comments:\n"
        "                         wait MS | move X Y | press/release left|middle|right\n"
        "                         click left|middle|right X Y | double X Y\n"
        "                         drag X1 Y1 X2 Y2 [STEPS] | wheel up|down|left|right X Y [N]\n"
        "                         hold/let shift|ctrl | key KEYSYM | type TEXT\n"
        "                         screenshot FILE.png\n"
        "  --screenshot FILE    save the window's content as a PNG after --after-ms, exit\n"
        "  --after-ms N         when to take the screenshot (default 1000; with --script,\n"
        "                       counted from the script's end, default 0)\n"
        "  --quit-after-ms N    close the editor and exit after N ms (with --script, counted\n"
        "                       from the script's end)\n"
        "  --print-parameters   after the editor has closed, print every parameter as a\n"
        "                       NAME=VALUE line (host name, value 0..1), as --set takes it\n");
}

// The whole script, checked; any bad line ends the tool before the editor opens.
qv::editor_preview::Script readScript(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    qv::editor_preview::Script script = qv::editor_preview::parseScript(text.str());
    if (script.errors.empty())
        return script;
    for (const auto& e : script.errors)
        std::fprintf(stderr, "quorvi-editor: %s:%d: %s\n", path.c_str(), e.line, e.message.c_str());
    std::exit(2);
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
        if (a == "--print-parameters") {
            o.printParameters = true;
            continue;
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
        } else if (a == "--scale") {
            if (v != "1" && v != "1.5" && v != "2")
                fail("bad --scale '" + std::string(v) + "' (1, 1.5 or 2)");
            o.scale = v;
        } else if (a == "--script") {
            o.scriptPath = v;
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
    if (!o.scriptPath.empty())
        o.script = readScript(o.scriptPath);
    if (o.afterMs < 0)
        o.afterMs = o.scriptPath.empty() ? kDefaultScreenshotAfterMs : 0;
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

// Runs the script against the editor's window inside `host`; the exit status.
int runScript(const Options& options, qv::host::PluginInstance& plugin,
              qv::platform::HostWindow& host, int editorWidth) {
    auto input = qv::platform::SyntheticInput::open();
    if (!input) {
        std::fprintf(stderr, "quorvi-editor: the X server has no XTEST extension\n");
        return 1;
    }
    const std::uintptr_t editorWindow = input->firstChildWindow(host.handle());
    if (editorWindow == 0) {
        std::fprintf(stderr, "quorvi-editor: the plug-in put no window into the host's\n");
        return 1;
    }
    qv::editor_preview::ScriptHost scriptHost;
    scriptHost.idle = [&] {
        if (!host.pump())
            return false;
        plugin.dispatch(vst::kOpEditIdle);
        return true;
    };
    scriptHost.screenshot = [&](const std::string& path) {
        auto image = host.capture();
        return image && image->writePng(path.c_str());
    };
    const double scale = static_cast<double>(editorWidth) / kConsoleWidth;
    qv::editor_preview::ScriptError error;
    if (!qv::editor_preview::runScript(options.script, *input, editorWindow, scale, scriptHost,
                                       error)) {
        std::fprintf(stderr, "quorvi-editor: %s:%d: %s\n", options.scriptPath.c_str(), error.line,
                     error.message.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    Audio audio;
    if (!options.play.empty())
        audio = readAudio(options.play);
    // The plug-in reads it when it opens its editor; set before the module is even loaded.
    if (!options.scale.empty())
        setenv("QV_EDITOR_SCALE", options.scale.c_str(), 1);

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
    bool done = false;
    if (!options.scriptPath.empty()) {
        status = runScript(options, plugin, *host, width);
        // With no screenshot or quit time still to wait for, the script's end is the end.
        done = status != 0 || (options.screenshot.empty() && options.quitAfterMs < 0);
    }

    const auto start = Clock::now();
    const auto elapsedMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    while (!done && host->pump()) {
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
    if (options.printParameters) {
        // Nine significant digits give back the very float the plug-in holds.
        for (int i = 0; i < plugin.numParams(); ++i)
            std::printf("%s=%.9g\n", plugin.parameterName(i).c_str(), plugin.getParameter(i));
        std::fflush(stdout);
    }
    plugin.dispatch(vst::kOpMainsChanged, 0, 0);
    plugin.close();
    return status;
}
