// The LV2 adapter: the same Instance as the VST 2.x build behind LV2's descriptor.
//
// Ports carry parameters in the units the bundle's description gives them; each run
// compares every control port with the value it last applied and hands only the changes
// to the instance, converted by the same functions that wrote the description. MIDI comes
// in as an atom sequence and goes into the engine's queue with its frame offsets, as the
// VST 2.x events do, so both builds hear a note at the same sample. The state is the
// same chunk text in both formats. Every entry point runs inside the Host shield.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <xmmintrin.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "core/fault_injection.h"
#include "core/host_shield.h"
#include "core/instance.h"
#include "editor/editor.h"
#include "lv2/editor_access.h"
#include "params/lv2_ports.h"
#include "persistence/state_chunk.h"
#include "report/feedback_flow.h"
#include "update/update_flow.h"

namespace qv {
namespace {

// The state key the chunk text is stored under.
constexpr const char* kStateChunkUri = "urn:quorvi-audio:quorvivoice#chunk";

struct Lv2Plugin final : Instance, HostInterface {
    Lv2Plugin() {
        host = this;
        update = makeUpdateService();
        feedback = report::makeFeedbackService(std::string(report::kLv2HostLabel));
    }
    Lv2Plugin(const Lv2Plugin&) = delete;
    Lv2Plugin& operator=(const Lv2Plugin&) = delete;
    virtual ~Lv2Plugin() = default;

    // Control ports are written by the host, not by us: an edit in the editor reaches the
    // host through the UI's write function, which writes the port.
    void automate(int index, float value) noexcept override {
        if (uiWrite == nullptr || !ParameterStore::isValidIndex(index))
            return;
        const float portValue = lv2PortValue(index, value);
        uiWrite(uiController, lv2ParameterPort(index), sizeof portValue, 0, &portValue);
    }
    // The editor's LIVE toggle changes it on the UI thread while run reads it.
    void latencyChanged(int samples, bool) noexcept override {
        latency.store(samples, std::memory_order_relaxed);
    }

    const float* audioIn[2] = {nullptr, nullptr};
    float* audioOut[2] = {nullptr, nullptr};
    const LV2_Atom_Sequence* control = nullptr;
    float* latencyPort = nullptr;
    std::array<const float*, kNumParameters> parameterPorts{};
    // The port value last applied, NaN for none yet (the first run applies every port).
    std::array<float, kNumParameters> applied{};
    // Ports a state restore found unconnected: whatever they hold when they are first
    // seen is what the host had before the restore, not a change to apply over it.
    std::array<bool, kNumParameters> adoptPort{};
    std::atomic<int> latency{0};
    // The UI that has this instance's editor open, if any.
    LV2UI_Write_Function uiWrite = nullptr;
    LV2UI_Controller uiController = nullptr;

    LV2_URID midiEvent = 0;
    LV2_URID chunkKey = 0;
    LV2_URID stringType = 0;
};

Lv2Plugin* pluginOf(LV2_Handle handle) noexcept {
    return static_cast<Lv2Plugin*>(handle);
}

// A fault outside run: the instance passes audio through from now on, as in VST 2.x.
void tripped(Lv2Plugin* plugin, const char* component, const ShieldFault& fault) noexcept {
    if (plugin != nullptr) {
        releaseEngineAfterFault(*plugin);
        plugin->shieldTripped.store(true);
    }
    writeShieldLog(component, fault);
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const* features) {
    const LV2_URID_Map* map = nullptr;
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*>(features[i]->data);
    }
    if (map == nullptr)
        return nullptr;  // a required feature: hosts that lack it get no instance
    prepareShield();
    Lv2Plugin* plugin = nullptr;
    ShieldFault fault;
    const bool ok = runShielded(
        [&] {
            // The description's table is built on first use; build it here, not in run.
            lv2PortDescription(0);
            plugin = new (std::nothrow) Lv2Plugin;
            if (plugin == nullptr)
                return;
            plugin->applied.fill(NAN);
            plugin->midiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
            plugin->chunkKey = map->map(map->handle, kStateChunkUri);
            plugin->stringType = map->map(map->handle, LV2_ATOM__String);
            prepare(*plugin, static_cast<float>(rate));
            updateLatency(*plugin, false);
        },
        fault);
    if (!ok) {
        writeShieldLog("LV2Instantiate", fault);
        return nullptr;  // whatever was half built is lost rather than trusted
    }
    return plugin;
}

// [any] Where a port's buffer is; hosts call it on the audio thread too.
void attachPort(Lv2Plugin& plugin, std::uint32_t port, void* data) noexcept {
    switch (port) {
        case kLv2PortAudioInL:
        case kLv2PortAudioInR:
            plugin.audioIn[port - kLv2PortAudioInL] = static_cast<const float*>(data);
            return;
        case kLv2PortAudioOutL:
        case kLv2PortAudioOutR:
            plugin.audioOut[port - kLv2PortAudioOutL] = static_cast<float*>(data);
            return;
        case kLv2PortControl:
            plugin.control = static_cast<const LV2_Atom_Sequence*>(data);
            return;
        case kLv2PortLatency:
            plugin.latencyPort = static_cast<float*>(data);
            return;
        default: {
            const int parameter = lv2ParameterOfPort(port);
            if (parameter >= 0)
                plugin.parameterPorts[static_cast<std::size_t>(parameter)] =
                    static_cast<const float*>(data);
        }
    }
}

// An entry point that changes the instance: body inside the shield, and a fault trips it.
template <class Body>
void guarded(LV2_Handle handle, const char* component, Body&& body) noexcept {
    Lv2Plugin* plugin = pluginOf(handle);
    if (plugin == nullptr)
        return;
    ShieldFault fault;
    if (!runShielded([&] { body(*plugin); }, fault))
        tripped(plugin, component, fault);
}

void connectPort(LV2_Handle handle, std::uint32_t port, void* data) {
    guarded(handle, "LV2ConnectPort", [&](Lv2Plugin& plugin) { attachPort(plugin, port, data); });
}

void activate(LV2_Handle handle) {
    guarded(handle, "LV2Activate", [](Lv2Plugin& plugin) { resume(plugin); });
}

void deactivate(LV2_Handle handle) {
    guarded(handle, "LV2Deactivate", [](Lv2Plugin& plugin) { suspend(plugin); });
}

// [audio] The control ports that changed since the last run, into the instance.
void applyControlPorts(Lv2Plugin& plugin) noexcept {
    for (int i = 0; i < kNumParameters; ++i) {
        const float* port = plugin.parameterPorts[static_cast<std::size_t>(i)];
        if (port == nullptr)
            continue;
        const float value = *port;
        float& last = plugin.applied[static_cast<std::size_t>(i)];
        if (plugin.adoptPort[static_cast<std::size_t>(i)]) {
            plugin.adoptPort[static_cast<std::size_t>(i)] = false;
            last = value;
            continue;
        }
        if (value == last)
            continue;
        last = value;
        // A port that already shows the stored value (the defaults, a preset just saved)
        // leaves it as it is, to the last bit: converting back could round it.
        if (lv2PortValue(i, plugin.params.get(i)) == value)
            continue;
        setParameter(plugin, i, normalizedFromLv2(i, value));
    }
}

// [audio] The MIDI events of this run into the engine's queue, at their frames.
void queueMidi(Lv2Plugin& plugin, std::uint32_t frames) noexcept {
    if (plugin.control == nullptr)
        return;
    LV2_ATOM_SEQUENCE_FOREACH(plugin.control, event) {
        if (event->body.type != plugin.midiEvent || event->body.size == 0)
            continue;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(event + 1);
        const std::int64_t at = event->time.frames;
        const int delta =
            at < 0 ? 0 : (at >= frames ? static_cast<int>(frames) - 1 : static_cast<int>(at));
        const std::uint8_t d1 = event->body.size > 1 ? bytes[1] : 0;
        const std::uint8_t d2 = event->body.size > 2 ? bytes[2] : 0;
        plugin.engine.midiQueue.push(delta, {bytes[0], d1, d2});
    }
}

void run(LV2_Handle handle, std::uint32_t frames) {
    Lv2Plugin* plugin = pluginOf(handle);
    if (plugin == nullptr)
        return;
    // A run of no frames is how a host asks for the control outputs (the latency above
    // all) before it plays.
    if (frames == 0) {
        if (plugin->latencyPort != nullptr)
            *plugin->latencyPort =
                static_cast<float>(plugin->latency.load(std::memory_order_relaxed));
        return;
    }
    float* inputs[2] = {const_cast<float*>(plugin->audioIn[0]),
                        const_cast<float*>(plugin->audioIn[1])};
    float* outputs[2] = {plugin->audioOut[0], plugin->audioOut[1]};
    if (inputs[0] == nullptr || inputs[1] == nullptr || outputs[0] == nullptr ||
        outputs[1] == nullptr)
        return;
    markAudioThread();
    const int n = static_cast<int>(frames);
    if (plugin->shieldTripped.load(std::memory_order_acquire)) {
        passThrough(*plugin, inputs, outputs, n);
    } else {
        const unsigned floatMode = _mm_getcsr();
        ShieldFault fault;
        const bool ok = runShielded(
            [&] {
                injectFaultIfArmed(FaultEntry::Process);
                applyControlPorts(*plugin);
                queueMidi(*plugin, frames);
                audioBlock(*plugin, inputs, outputs, kNumChannels, kNumChannels, n);
            },
            fault);
        if (!ok) {
            _mm_setcsr(floatMode);
            plugin->activeBlocks.store(0);
            releaseEngineAfterFault(*plugin);
            plugin->shieldTripped.store(true);
            writeShieldLog("LV2Run", fault);
            passThrough(*plugin, inputs, outputs, n);
        }
    }
    if (plugin->latencyPort != nullptr)
        *plugin->latencyPort = static_cast<float>(plugin->latency.load(std::memory_order_relaxed));
}

void cleanup(LV2_Handle handle) {
    Lv2Plugin* plugin = pluginOf(handle);
    if (plugin == nullptr)
        return;
    ShieldFault fault;
    if (!runShielded(
            [&] {
                closeEditor(*plugin);
                delete plugin;
            },
            fault))
        writeShieldLog("LV2Cleanup", fault);
}

LV2_State_Status saveState(LV2_Handle handle, LV2_State_Store_Function store,
                           LV2_State_Handle state, std::uint32_t, const LV2_Feature* const*) {
    Lv2Plugin* plugin = pluginOf(handle);
    if (plugin == nullptr)
        return LV2_STATE_ERR_UNKNOWN;
    LV2_State_Status status = LV2_STATE_ERR_UNKNOWN;
    ShieldFault fault;
    if (!runShielded(
            [&] {
                const std::string& text = buildStateChunk(*plugin);
                // Stored with its terminating zero, as LV2 strings are.
                status = store(state, plugin->chunkKey, text.c_str(), text.size() + 1,
                               plugin->stringType, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
            },
            fault)) {
        writeShieldLog("LV2SaveState", fault);
        return LV2_STATE_ERR_UNKNOWN;
    }
    return status;
}

LV2_State_Status restoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                              LV2_State_Handle state, std::uint32_t, const LV2_Feature* const*) {
    Lv2Plugin* plugin = pluginOf(handle);
    if (plugin == nullptr)
        return LV2_STATE_ERR_UNKNOWN;
    LV2_State_Status status = LV2_STATE_ERR_NO_PROPERTY;
    ShieldFault fault;
    if (!runShielded(
            [&] {
                std::size_t size = 0;
                std::uint32_t type = 0;
                std::uint32_t flags = 0;
                const void* data = retrieve(state, plugin->chunkKey, &size, &type, &flags);
                if (data == nullptr || size == 0)
                    return;
                if (type != plugin->stringType) {
                    status = LV2_STATE_ERR_BAD_TYPE;
                    return;
                }
                // The text without its terminating zero, as a VST 2.x host hands it over.
                const auto* text = static_cast<const char*>(data);
                const std::size_t length = ::strnlen(text, size);
                status = restoreStateChunk(*plugin, text, length) ? LV2_STATE_SUCCESS
                                                                  : LV2_STATE_ERR_UNKNOWN;
                // The ports still hold the old values; the next run must not put them back.
                for (int i = 0; i < kNumParameters; ++i) {
                    const float* port = plugin->parameterPorts[static_cast<std::size_t>(i)];
                    if (port != nullptr)
                        plugin->applied[static_cast<std::size_t>(i)] = *port;
                    else
                        plugin->adoptPort[static_cast<std::size_t>(i)] = true;
                }
            },
            fault)) {
        tripped(plugin, "LV2RestoreState", fault);
        return LV2_STATE_ERR_UNKNOWN;
    }
    return status;
}

// The editor for a UI that was given this instance (editor_access.h). UI thread.
std::uintptr_t openEditorFor(LV2_Handle handle, std::uintptr_t parent, LV2UI_Write_Function write,
                             LV2UI_Controller controller, int* width, int* height) {
    std::uintptr_t window = 0;
    guarded(handle, "LV2UIInstantiate", [&](Lv2Plugin& plugin) {
        plugin.uiWrite = write;
        plugin.uiController = controller;
        if (!openEditor(plugin, parent)) {
            plugin.uiWrite = nullptr;
            return;
        }
        window = editorWindowHandle(plugin);
        if (width != nullptr)
            *width = editorPixelWidth(plugin);
        if (height != nullptr)
            *height = editorPixelHeight(plugin);
    });
    return window;
}

int idleEditorFor(LV2_Handle handle) {
    int result = 1;
    guarded(handle, "LV2UIIdle", [&](Lv2Plugin& plugin) {
        idleEditor(plugin);
        result = editorIsOpen(plugin) ? 0 : 1;
    });
    return result;
}

void closeEditorFor(LV2_Handle handle) {
    guarded(handle, "LV2UICleanup", [](Lv2Plugin& plugin) {
        closeEditor(plugin);
        plugin.uiWrite = nullptr;
        plugin.uiController = nullptr;
    });
}

const void* extensionData(const char* uri) {
    static const LV2_State_Interface kState = {saveState, restoreState};
    static const Lv2EditorAccess kEditor = {openEditorFor, idleEditorFor, closeEditorFor};
    if (uri == nullptr)
        return nullptr;
    if (std::strcmp(uri, LV2_STATE__interface) == 0)
        return &kState;
    if (std::strcmp(uri, kLv2EditorAccessUri) == 0)
        return &kEditor;
    return nullptr;
}

const LV2_Descriptor kDescriptor = {kLv2PluginUri, instantiate, connectPort, activate,
                                    run,           deactivate,  cleanup,     extensionData};

}  // namespace
}  // namespace qv

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(
    std::uint32_t index) {
    return index == 0 ? &qv::kDescriptor : nullptr;
}
