// Everything that can fail on the command line's account (input, state and MIDI files,
// module, program, state, parameter names) is checked before the outputs' temporary files
// exist, so an error costs no file system traffic in OUT's folder.
//
// The two outputs are completed in turn (audio, then state) and renamed only once both
// are: an error in either leaves neither.
//
// The host callback can only tell the renderer about a latency change through a flag:
// VST 2.x gives the host no context pointer of its own before the effect exists. One
// plug-in runs per process, so one flag suffices.
#include "tools/render/render_session.h"

#include <atomic>
#include <memory>
#include <vector>

#include "tools/host/plugin_host.h"
#include "tools/render/audio_files.h"
#include "tools/render/byte_files.h"
#include "tools/render/latency_aligner.h"
#include "tools/render/midi_scheduler.h"
#include "tools/render/pending_file.h"
#include "tools/render/plugin_state.h"
#include "tools/render/progress_bar.h"
#include "tools/render/render_error.h"

namespace qv::render {
namespace {

std::atomic<bool> gIoChanged{false};

std::intptr_t renderHostCallback(vst::Effect* effect, std::int32_t opcode, std::int32_t index,
                                 std::intptr_t value, void* ptr, float opt) {
    if (opcode == vst::kHostIoChanged) {
        gIoChanged.store(true);
        return 1;
    }
    return host::basicHostCallback(effect, opcode, index, value, ptr, opt);
}

// stateIn: empty for none.
void configure(host::PluginInstance& plugin, const RenderOptions& options, int sampleRateHz,
               const std::vector<std::uint8_t>& stateIn) {
    plugin.dispatch(vst::kOpOpen);
    plugin.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRateHz));
    plugin.dispatch(vst::kOpSetBlockSize, 0, options.blockFrames);
    if (options.program) {
        const int count = plugin.numPrograms();
        if (*options.program >= count) {
            throw RenderError("bad program number " + std::to_string(*options.program) + " (0.." +
                              std::to_string(count - 1) + ")");
        }
        plugin.dispatch(vst::kOpSetProgram, 0, *options.program);
    }
    if (!stateIn.empty()) {
        restorePluginState(plugin, stateIn, options.stateInPath);
    }
    for (const ParameterSetting& setting : options.settings) {
        const int index = plugin.findParameter(setting.nameOrIndex);
        if (index < 0) {
            throw RenderError("unknown parameter '" + setting.nameOrIndex + "'");
        }
        plugin.setParameter(index, setting.value);
    }
}

// Channel buffers sized for the plug-in's bus layout; inputs beyond the second stay silent.
struct Buffers {
    Buffers(int inputs, int outputs, int frames)
        : in(static_cast<std::size_t>(std::max(inputs, 2)), std::vector<float>(frames)),
          out(static_cast<std::size_t>(std::max(outputs, 2)), std::vector<float>(frames)),
          zeros(static_cast<std::size_t>(frames)) {
        for (auto& c : in) inPtr.push_back(c.data());
        for (auto& c : out) outPtr.push_back(c.data());
    }
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPtr, outPtr;
    std::vector<float> zeros;
};

// midi: null for none. stateOut: null for none, else receives the state after the last
// block, while the plug-in is still running.
void process(host::PluginInstance& plugin, InputFile& input, OutputFile& output,
             const RenderOptions& options, MidiScheduler* midi,
             std::vector<std::uint8_t>* stateOut) {
    const int block = options.blockFrames;
    Buffers buffers(plugin.numInputs(), plugin.numOutputs(), block);
    // A mono plug-in's single output feeds both channels of the file.
    const float* outRight =
        plugin.numOutputs() >= 2 ? buffers.out[1].data() : buffers.out[0].data();

    ProgressBar progress(
        ProgressBar::wanted(static_cast<double>(input.frames()) / input.sampleRateHz()));
    LatencyAligner aligner(input.frames());
    gIoChanged.store(false);
    plugin.dispatch(vst::kOpMainsChanged, 0, 1);
    // Suspend also when a write error ends the render, as a host stopping playback would.
    struct Suspender {
        host::PluginInstance& plugin;
        ~Suspender() { plugin.dispatch(vst::kOpMainsChanged, 0, 0); }
    } suspender{plugin};
    if (options.latencyCompensation) {
        aligner.setLatency(plugin.latencySamples());
    }
    std::int64_t written = 0;
    std::int64_t fed = 0;  // input timeline position of the next block
    while (!aligner.done()) {
        if (gIoChanged.exchange(false) && options.latencyCompensation) {
            aligner.setLatency(plugin.latencySamples());
        }
        const int frames = aligner.framesToRender(block);
        if (frames > 0) {
            const int fromFile = input.read(buffers.inPtr[0], buffers.inPtr[1], frames);
            for (auto& channel : buffers.in) {
                std::fill(channel.begin() + fromFile, channel.begin() + frames, 0.f);
            }
            if (midi != nullptr) {
                if (vst::Events* events = midi->eventsForBlock(fed, frames)) {
                    plugin.dispatch(vst::kOpProcessEvents, 0, 0, events);
                }
            }
            plugin.processReplacing(buffers.inPtr.data(), buffers.outPtr.data(), frames);
            fed += frames;
        }
        const BlockPlacement placement = aligner.place(frames);
        for (std::int64_t z = placement.zerosBefore; z > 0; z -= block) {
            const int n = static_cast<int>(std::min<std::int64_t>(z, block));
            output.write(buffers.zeros.data(), buffers.zeros.data(), n);
        }
        if (placement.keep > 0) {
            output.write(buffers.out[0].data() + placement.skip, outRight + placement.skip,
                         placement.keep);
        }
        written += placement.zerosBefore + placement.keep;
        if (input.frames() > 0) {
            progress.update(static_cast<double>(written) / static_cast<double>(input.frames()));
        }
    }
    if (stateOut != nullptr) {
        *stateOut = capturePluginState(plugin);
    }
}

}  // namespace

void renderFile(const RenderOptions& options, const std::string& pluginPath) {
    InputFile input(options.inputPath);
    std::vector<std::uint8_t> stateIn;
    if (!options.stateInPath.empty()) {
        stateIn = readFileBytes(options.stateInPath, "state file");
        if (stateIn.empty()) {
            throw RenderError("state file " + options.stateInPath + " is empty");
        }
    }
    std::unique_ptr<MidiScheduler> midi;
    if (!options.midiPath.empty()) {
        midi = std::make_unique<MidiScheduler>(readMidiFile(options.midiPath).events,
                                               input.sampleRateHz(), input.frames());
    }

    std::string why;
    const std::unique_ptr<host::PluginLibrary> library = host::PluginLibrary::load(pluginPath, why);
    if (!library) {
        throw RenderError("cannot load plug-in: " + why);
    }
    vst::Effect* effect = library->createEffect(renderHostCallback);
    if (effect == nullptr) {
        throw RenderError(pluginPath + " gave no VST 2.x effect");
    }
    host::PluginInstance plugin(effect);
    if (plugin.numOutputs() < 1) {
        throw RenderError(pluginPath + " has no outputs");
    }
    configure(plugin, options, input.sampleRateHz(), stateIn);

    OutputFile output(options.outputPath, input.sampleRateHz(), input.outputFormat());
    std::unique_ptr<PendingFile> stateFile;
    if (!options.stateOutPath.empty()) {
        stateFile = std::make_unique<PendingFile>(options.stateOutPath);
    }
    std::vector<std::uint8_t> stateOut;
    process(plugin, input, output, options, midi.get(), stateFile ? &stateOut : nullptr);
    plugin.close();

    output.finish();
    if (stateFile) {
        writeBytesAndClose(stateFile->takeDescriptor(), stateOut.data(), stateOut.size(),
                           options.stateOutPath);
        stateFile->checkPublishable();
    }
    output.pending().checkPublishable();
    output.pending().publish();
    if (stateFile) {
        stateFile->publish();
    }
}

}  // namespace qv::render
