// The dispatcher: host requests translated into calls on the Plugin instance.
//
// Each request is a small case; texts, parameters and programs come from their own
// tables. Requests this plug-in does not answer return 0 and change nothing.
#include <cstdint>

#include "params/parameter_table.h"
#include "plugin/plugin.h"
#include "programs/factory_programs.h"
#include "programs/program_selection.h"

namespace qv {
namespace {

std::intptr_t setProgram(Plugin* plugin, std::int32_t index, std::intptr_t value) {
    if (plugin == nullptr)
        return 0;
    const int n = factoryProgramCount();
    const std::intptr_t number = (value >= 0 && value < n) ? value : index;
    if (number < 0 || number >= n)
        return 0;
    selectProgram(*plugin, static_cast<int>(number));
    return 1;
}

std::intptr_t getParameterName(std::int32_t index, void* ptr) noexcept {
    if (ptr == nullptr || !ParameterStore::isValidIndex(index))
        return 0;
    copyHostText(static_cast<char*>(ptr), parameterName(index), kParamTextChars);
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
        case vst::kOpGetParamName:
            return getParameterName(index, ptr);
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
        default:
            return 0;
    }
}

}  // namespace qv
