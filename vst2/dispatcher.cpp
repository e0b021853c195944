// The dispatcher: host requests translated into calls on the Plugin instance.
//
// Each request is a small case; texts, parameters and programs come from their own
// tables. Requests this plug-in does not answer return 0 and change nothing. Every
// text copied into a host buffer is cut to a limit that fits the smallest buffers
// hosts hand out.
#include <strings.h>

#include <algorithm>
#include <cstdint>

#include "core/fault_injection.h"
#include "core/host_shield.h"
#include "editor/editor.h"
#include "editor/interaction.h"
#include "params/parameter_table.h"
#include "persistence/state_chunk.h"
#include "programs/factory_programs.h"
#include "programs/program_selection.h"
#include "vst2/plugin.h"

namespace qv {
namespace {

constexpr std::size_t kProgramNameChars = 23;
constexpr std::size_t kVendorTextChars = 63;
constexpr int kMaxEventsPerCall = 1024;
constexpr std::intptr_t kVendorVersion = 4310;
constexpr std::intptr_t kVstVersion = 2400;
constexpr std::intptr_t kCategoryEffect = 1;

constexpr const char* kCanDo[] = {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo",
                                  "conformsToWindowRules", "bypass"};

std::intptr_t copyText(void* ptr, const char* text, std::size_t maxChars) noexcept {
    if (ptr == nullptr)
        return 0;
    copyHostText(static_cast<char*>(ptr), text, maxChars);
    return 1;
}

std::intptr_t setProgram(Plugin* plugin, std::int32_t index, std::intptr_t value) {
    if (plugin == nullptr)
        return 0;
    const int n = factoryProgramCount();
    const std::intptr_t number = (value >= 0 && value < n) ? value : index;
    if (number < 0 || number >= n)
        return 0;
    selectProgram(*plugin, static_cast<int>(number));
    requestEditorRepaint(*plugin);
    return 1;
}

std::intptr_t parameterText(const char* text, std::int32_t index, void* ptr) noexcept {
    if (ptr == nullptr || !ParameterStore::isValidIndex(index))
        return 0;
    return copyText(ptr, text, kParamTextChars);
}

std::intptr_t parameterDisplayText(const Plugin* plugin, std::int32_t index, void* ptr) noexcept {
    if (plugin == nullptr || ptr == nullptr || !ParameterStore::isValidIndex(index))
        return 0;
    const DisplayText display = parameterDisplay(index, plugin->params.get(index));
    return copyText(ptr, display.text, kParamTextChars);
}

std::intptr_t programNameIndexed(std::int32_t index, void* ptr) noexcept {
    if (ptr == nullptr || index < 0 || index >= factoryProgramCount())
        return 0;
    return copyText(ptr, factoryPrograms()[static_cast<std::size_t>(index)].name,
                    kProgramNameChars);
}

// A host that gets no chunk saves the session without the plug-in's state, so a fault
// while building the text hands out the last text that was built whole: the session then
// keeps the state of the last save instead of losing it. The fault still trips the shield,
// as any fault in a request does.
std::intptr_t getChunk(Plugin* plugin, void* ptr) {
    if (plugin == nullptr || ptr == nullptr)
        return 0;
    const std::string* text = nullptr;
    ShieldFault fault;
    if (!runShielded(
            [&] {
                injectFaultIfArmed(FaultEntry::StateBuild);
                text = &buildStateChunk(*plugin);
            },
            fault)) {
        plugin->shieldTripped.store(true);
        writeShieldLog("VSTDispatcher", fault,
                       "DAW SHIELDED. State text failed; the host got the last one saved.");
        if (plugin->chunkText.empty())
            return 0;
        text = &plugin->chunkText;
    }
    *static_cast<const void**>(ptr) = text->data();
    return static_cast<std::intptr_t>(text->size());
}

std::intptr_t setChunk(Plugin* plugin, std::int32_t index, std::intptr_t value, void* ptr) {
    if (plugin == nullptr || ptr == nullptr)
        return 0;
    // Some hosts pass the size in the index.
    const std::intptr_t length = value > 0 ? value : index;
    if (length <= 0)
        return 0;
    return restoreStateChunk(*plugin, ptr, static_cast<std::size_t>(length)) ? 1 : 0;
}

std::intptr_t processEvents(Plugin* plugin, void* ptr) noexcept {
    if (plugin == nullptr || ptr == nullptr)
        return 1;
    const auto* list = static_cast<const vst::Events*>(ptr);
    const int count = std::clamp(list->numEvents, 0, kMaxEventsPerCall);
    for (int i = 0; i < count; ++i) {
        const vst::Event* event = list->events[i];
        if (event == nullptr || event->type != vst::kEventTypeMidi)
            continue;
        // Each message acts at its offset into the next block: the engine schedules it.
        const auto* midi = reinterpret_cast<const vst::MidiEvent*>(event);
        plugin->engine.midiQueue.push(midi->deltaFrames,
                                      {static_cast<std::uint8_t>(midi->midiData[0]),
                                       static_cast<std::uint8_t>(midi->midiData[1]),
                                       static_cast<std::uint8_t>(midi->midiData[2])});
    }
    return 1;
}

std::intptr_t canDo(const void* ptr) noexcept {
    if (ptr == nullptr)
        return 0;
    const char* query = static_cast<const char*>(ptr);
    for (const char* answer : kCanDo) {
        if (strcasecmp(query, answer) == 0)
            return 1;
    }
    return 0;
}

// A host that bypasses through the plug-in gets the Bypass parameter, the same switch
// the editor and automation use.
std::intptr_t setBypass(Plugin* plugin, std::intptr_t value) noexcept {
    if (plugin == nullptr)
        return 0;
    setParameter(*plugin, kParamBypass, value != 0 ? 1.f : 0.f);
    return 1;
}

std::intptr_t editorRect(Plugin* plugin, void* ptr) noexcept {
    if (plugin == nullptr || ptr == nullptr)
        return 0;
    plugin->editorRect = {0, 0, static_cast<std::int16_t>(editorPixelHeight(*plugin)),
                          static_cast<std::int16_t>(editorPixelWidth(*plugin))};
    *static_cast<vst::Rect**>(ptr) = &plugin->editorRect;
    return 1;
}

}  // namespace

std::intptr_t dispatch(vst::Effect* effect, std::int32_t opcode, std::int32_t index,
                       std::intptr_t value, void* ptr, float opt) {
    Plugin* plugin = instanceOf(effect);
    switch (opcode) {
        case vst::kOpOpen:
            return 1;
        case vst::kOpClose:
            destroyInstance(effect);
            return 1;
        case vst::kOpSetProgram:
            return setProgram(plugin, index, value);
        case vst::kOpGetProgram:
            return plugin != nullptr ? plugin->currentProgram : 0;
        case vst::kOpSetProgramName:
            if (plugin != nullptr && ptr != nullptr)
                plugin->programName = static_cast<const char*>(ptr);
            return 1;
        case vst::kOpGetProgramName:
            return plugin != nullptr ? copyText(ptr, plugin->programName.c_str(), kProgramNameChars)
                                     : 0;
        case vst::kOpGetParamLabel:
            return parameterText(parameterLabel(index), index, ptr);
        case vst::kOpGetParamDisplay:
            return parameterDisplayText(plugin, index, ptr);
        case vst::kOpGetParamName:
            return parameterText(parameterName(index), index, ptr);
        case vst::kOpSetSampleRate:
            if (plugin != nullptr && opt > 8000.f)
                prepare(*plugin, opt);
            return 1;
        case vst::kOpSetBlockSize:
            return 1;
        case vst::kOpMainsChanged:
            if (plugin != nullptr) {
                if (value != 0) {
                    resume(*plugin);
                } else {
                    suspend(*plugin);
                }
            }
            return 1;
        case vst::kOpEditGetRect:
            return editorRect(plugin, ptr);
        case vst::kOpEditOpen:
            return plugin != nullptr && openEditor(*plugin, reinterpret_cast<std::uintptr_t>(ptr))
                       ? 1
                       : 0;
        case vst::kOpEditClose:
            return plugin != nullptr && closeEditor(*plugin) ? 1 : 0;
        case vst::kOpEditIdle:
            if (plugin != nullptr)
                idleEditor(*plugin);
            return 1;
        case vst::kOpGetChunk:
            return getChunk(plugin, ptr);
        case vst::kOpSetChunk:
            return setChunk(plugin, index, value, ptr);
        case vst::kOpProcessEvents:
            return processEvents(plugin, ptr);
        case vst::kOpCanBeAutomated:
            // Hosts store this per parameter with the session; every one of ours can be.
            return ParameterStore::isValidIndex(index) ? 1 : 0;
        case vst::kOpGetProgramNameIndexed:
            return programNameIndexed(index, ptr);
        case vst::kOpGetPlugCategory:
            return kCategoryEffect;
        case vst::kOpSetBypass:
            return setBypass(plugin, value);
        case vst::kOpGetVendorString:
            return copyText(ptr, "Quorvi Audio", kVendorTextChars);
        case vst::kOpGetProductString:
            return copyText(ptr, "QuorviVoice", kVendorTextChars);
        case vst::kOpGetVendorVersion:
            return kVendorVersion;
        case vst::kOpCanDo:
            return canDo(ptr);
        case vst::kOpGetVstVersion:
            return kVstVersion;
        // Keys the typed value entry does not take go back to the host, so its shortcuts
        // keep working while the editor has the focus.
        case vst::kOpEditKeyDown:
            return plugin != nullptr && editor::hostKeyDown(*plugin, index, static_cast<int>(value))
                       ? 1
                       : 0;
        case vst::kOpEditKeyUp:
            return plugin != nullptr && editor::hostKeyUp(*plugin) ? 1 : 0;
        case vst::kOpStartProcess:
        case vst::kOpStopProcess:
            return 1;
        default:
            return 0;
    }
}

}  // namespace qv
