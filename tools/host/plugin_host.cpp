// The module is opened RTLD_NOW | RTLD_LOCAL and the entry resolved as VSTPluginMain, then
// main, because that is what DAWs do on Linux: an unresolved symbol must fail at load
// time, not mid-render, and the module's symbols must not leak into the host or collide
// with a second plug-in.
#include "tools/host/plugin_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace qv::host {

// Opens a plug-in module, gets its effect from the entry point and forwards host calls through the
// effect's function pointers, checking them for null first. The library owns the dlopen handle and
// the effect's code lives in that module, so the library has to outlive any instance using its
// effect. Once an instance is closed its effect pointer is null, and later calls return zero or do
// nothing. The host callback answers the version query and gives 0 for the rest.
std::intptr_t basicHostCallback(vst::Effect* /*effect*/, std::int32_t opcode,
                                std::int32_t /*index*/, std::intptr_t /*value*/, void* /*ptr*/,
                                float /*opt*/) {
    return opcode == vst::kHostVersion ? kReportedHostVersion : 0;
}

// ---- PluginLibrary -------------------------------------------------------------------

PluginLibrary::PluginLibrary(void* handle, PluginEntryProc entry, std::string path)
    : handle_(handle), entry_(entry), path_(std::move(path)) {}

PluginLibrary::~PluginLibrary() {
    // The handle is never null here, since load() builds a library only after dlopen succeeded.
    // Function pointers taken from the module must not be called after this.
    dlclose(handle_);
}

std::unique_ptr<PluginLibrary> PluginLibrary::load(const std::string& path, std::string& error) {
    // Without a slash dlopen would search the library path; a host means the file named.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // Clears any message left by an earlier dl call, so the one read below belongs to this dlopen.
    dlerror();
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : ("cannot load " + path);
        return nullptr;
    }
    void* symbol = dlsym(handle, "VSTPluginMain");
    if (symbol == nullptr) {
        symbol = dlsym(handle, "main");
    }
    if (symbol == nullptr) {
        // No PluginLibrary owns the handle yet, so this path has to close it itself.
        dlclose(handle);
        error = path + ": no VSTPluginMain or main entry";
        return nullptr;
    }
    // POSIX guarantees that an object pointer from dlsym converts to a function pointer.
    auto entry = reinterpret_cast<PluginEntryProc>(symbol);
    return std::unique_ptr<PluginLibrary>(new PluginLibrary(handle, entry, path));
}

vst::Effect* PluginLibrary::createEffect(vst::HostCallback cb) {
    vst::Effect* effect = entry_(cb);
    // A symbol named main can be something other than a plug-in entry; the magic number is checked
    // before any other field is used.
    if (effect == nullptr || effect->magic != vst::kEffectMagic) {
        return nullptr;
    }
    return effect;
}

// ---- PluginInstance ------------------------------------------------------------------

std::intptr_t PluginInstance::dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                       void* ptr, float opt) {
    // Zero also stands for "not handled", so a caller that tests for 1, as main does when opening
    // the editor, takes a missing dispatcher as a refusal.
    if (effect_ == nullptr || effect_->dispatcher == nullptr) {
        return 0;
    }
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

void PluginInstance::setParameter(int index, float value) {
    if (effect_ != nullptr && effect_->setParameter != nullptr) {
        effect_->setParameter(effect_, index, value);
    }
}

float PluginInstance::getParameter(int index) {
    if (effect_ == nullptr || effect_->getParameter == nullptr) {
        return 0.f;
    }
    return effect_->getParameter(effect_, index);
}

void PluginInstance::processReplacing(float** in, float** out, int frames) {
    if (effect_ == nullptr) {
        return;
    }
    if (effect_->processReplacing != nullptr) {
        effect_->processReplacing(effect_, in, out, frames);
        return;
    }
    // The older process call adds to the output instead of overwriting it, so the buffers start at
    // zero. With neither call present the result is silence.
    for (int c = 0; c < effect_->numOutputs; ++c) {
        std::fill(out[c], out[c] + frames, 0.f);
    }
    if (effect_->process != nullptr) {
        effect_->process(effect_, in, out, frames);
    }
}

int PluginInstance::numParams() const {
    return effect_ != nullptr ? effect_->numParams : 0;
}
int PluginInstance::numPrograms() const {
    return effect_ != nullptr ? effect_->numPrograms : 0;
}
int PluginInstance::numInputs() const {
    return effect_ != nullptr ? effect_->numInputs : 0;
}
int PluginInstance::numOutputs() const {
    return effect_ != nullptr ? effect_->numOutputs : 0;
}
int PluginInstance::latencySamples() const {
    return effect_ != nullptr ? effect_->initialDelay : 0;
}

std::string PluginInstance::parameterName(int index) {
    char buffer[64] = {};
    dispatch(vst::kOpGetParamName, index, 0, buffer);
    buffer[sizeof buffer - 1] = '\0';  // a plug-in that overruns its limit stays readable
    return buffer;
}

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal takes its length from a alone and would read
    // past a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Text made only of digits is an index and is never tried as a name: with 10 parameters, "7" gives
// 7 and "12" gives -1. Otherwise an exact name beats one differing in case: for "Gain", "gain",
// asking for "gain" gives 1 and "GAIN" gives 0.
int PluginInstance::findParameter(std::string_view nameOrIndex) {
    const int count = numParams();
    const bool allDigits =
        !nameOrIndex.empty() && std::all_of(nameOrIndex.begin(), nameOrIndex.end(),
                                            [](char c) { return c >= '0' && c <= '9'; });
    if (allDigits) {
        int index = -1;
        const auto [end, ec] =
            std::from_chars(nameOrIndex.data(), nameOrIndex.data() + nameOrIndex.size(), index);
        // A number too large for int sets ec and ends as -1.
        const bool whole = ec == std::errc{} && end == nameOrIndex.data() + nameOrIndex.size();
        return whole && index < count ? index : -1;
    }
    if (nameOrIndex.empty()) {
        return -1;
    }
    std::vector<std::string> names;
    // A negative count cast to size_t would ask for a huge reservation, hence the clamp.
    names.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        names.push_back(parameterName(i));
        if (names.back() == nameOrIndex) {
            return i;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (equalsIgnoringCase(names[static_cast<std::size_t>(i)], nameOrIndex)) {
            return i;
        }
    }
    return -1;
}

void PluginInstance::close() {
    if (effect_ != nullptr) {
        dispatch(vst::kOpClose);
        // Makes a second close() a no-op.
        effect_ = nullptr;  // the plug-in frees the descriptor on close
    }
}

// ---- defaultPluginPath ---------------------------------------------------------------

std::string defaultPluginPath(const char* argv0) {
    // An empty variable counts as unset.
    if (const char* env = std::getenv("QUORVI_PLUGIN"); env != nullptr && *env != '\0') {
        return env;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    // The link gives the program's real path even when argv[0] is a bare name found through PATH.
    // The error_code overload reports failure without throwing, so argv[0] can stand in.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) {
        self = fs::path(argv0 != nullptr ? argv0 : "");
    }
    // A bare argv[0] has no parent, which leaves just "QuorviVoice.so"; load() then looks in the
    // current directory.
    return (self.parent_path() / "QuorviVoice.so").string();
}

}  // namespace qv::host
