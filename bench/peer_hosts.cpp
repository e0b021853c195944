// The three hosts are as small as their formats allow. QuorviVoice goes through the same
// host as quorvi-render. fat1's port indices and defaults are those of its fat1.ttl
// (x42-plugins 20221119, Debian 12); the benchmark checks the plug-in's URI, not the file,
// so a fat1 that renumbered its ports would have to be caught by reading the .ttl again.
// Autotalent describes its ports itself, so its defaults come from its port hints.
#include "bench/peer_hosts.h"

#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qv::bench {

// ---- QuorviVoice ------------------------------------------------------------------------

namespace {

// The module's entry point, or null with the reason in error. The module is never closed:
// a plug-in module may keep things it allocated at load time, and a one-shot tool gains
// nothing by unloading it.
void* entryPoint(const std::string& path, const char* name, std::string& error) {
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : "cannot load " + path;
        return nullptr;
    }
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr)
        error = path + ": no " + name;
    return symbol;
}

// The LIVE toggle's place in the state text: colon-separated fields, the tag first.
constexpr std::size_t kLiveModeField = 14;

std::vector<std::string> splitFields(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        fields.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos)
            return fields;
        start = colon + 1;
    }
}

std::string stateText(host::PluginInstance& plugin) {
    void* data = nullptr;
    const std::intptr_t length = plugin.dispatch(vst::kOpGetChunk, 0, 0, &data);
    if (length <= 0 || data == nullptr)
        return {};
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(length));
}

// Rewrites the LIVE field of the instance's own state text and gives the text back, which
// is how a host's preset recall would switch it.
bool setLiveMode(host::PluginInstance& plugin, bool live, std::string& error) {
    std::vector<std::string> fields = splitFields(stateText(plugin));
    if (fields.size() <= kLiveModeField) {
        error = "the state text has no LIVE field";
        return false;
    }
    fields[kLiveModeField].assign(1, live ? '1' : '0');
    std::string text = fields[0];
    for (std::size_t i = 1; i < fields.size(); ++i) text += ":" + fields[i];
    if (plugin.dispatch(vst::kOpSetChunk, 0, static_cast<std::intptr_t>(text.size()),
                        text.data()) != 1) {
        error = "the state text with LIVE set was refused";
        return false;
    }
    const std::vector<std::string> check = splitFields(stateText(plugin));
    if (check.size() <= kLiveModeField || check[kLiveModeField] != fields[kLiveModeField]) {
        error = "LIVE did not take";
        return false;
    }
    return true;
}

class QuorviContender final : public Contender {
public:
    QuorviContender(vst::Effect* effect, int maxBlockFrames)
        : Contender(maxBlockFrames),
          plugin_(effect),
          left_(static_cast<std::size_t>(maxBlockFrames)),
          right_(left_.size()) {}
    ~QuorviContender() override { plugin_.dispatch(vst::kOpMainsChanged, 0, 0); }

    host::PluginInstance& plugin() { return plugin_; }

    void process(int frames) override {
        // A mono voice feeds both channels.
        float* in[2] = {input(), input()};
        float* out[2] = {left_.data(), right_.data()};
        plugin_.processReplacing(in, out, frames);
    }
    int outputCount() const override { return 2; }
    const float* output(int channel) const override {
        return channel == 0 ? left_.data() : right_.data();
    }
    double latencySamples() const override { return plugin_.latencySamples(); }

private:
    host::PluginInstance plugin_;
    std::vector<float> left_;
    std::vector<float> right_;
};

}  // namespace

std::unique_ptr<QuorviModule> QuorviModule::load(const std::string& path, std::string& error) {
    auto library = host::PluginLibrary::load(path, error);
    if (!library)
        return nullptr;
    return std::unique_ptr<QuorviModule>(new QuorviModule(std::move(library)));
}

std::unique_ptr<Contender> QuorviModule::create(const QuorviSettings& settings, double sampleRateHz,
                                                int maxBlockFrames, std::string& error) {
    vst::Effect* effect = library_->createEffect(host::basicHostCallback);
    if (effect == nullptr) {
        error = library_->path() + ": the entry gave no effect";
        return nullptr;
    }
    auto contender = std::make_unique<QuorviContender>(effect, maxBlockFrames);
    host::PluginInstance& plugin = contender->plugin();
    if (plugin.numInputs() != 2 || plugin.numOutputs() != 2) {
        error = "expected a stereo effect";
        return nullptr;
    }
    plugin.dispatch(vst::kOpOpen);
    plugin.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRateHz));
    plugin.dispatch(vst::kOpSetBlockSize, 0, maxBlockFrames);
    plugin.dispatch(vst::kOpSetProgram, 0, settings.program);
    for (const auto& [name, value] : settings.parameters) {
        const int index = plugin.findParameter(name);
        if (index < 0) {
            error = "no parameter named " + name;
            return nullptr;
        }
        plugin.setParameter(index, value);
    }
    if (!setLiveMode(plugin, settings.liveMode, error))
        return nullptr;
    plugin.dispatch(vst::kOpMainsChanged, 0, 1);
    return contender;
}

// ---- fat1 (LV2) -------------------------------------------------------------------------

namespace {

constexpr const char* kFat1Uri = "http://gareus.org/oss/lv2/fat1";

// From fat1.ttl: 0 MIDI in (atom sequence), 1 audio in, 2 audio out, 3..23 control inputs,
// 24..28 control outputs (note mask, note set, bend, error, latency).
constexpr std::uint32_t kFat1MidiIn = 0;
constexpr std::uint32_t kFat1AudioIn = 1;
constexpr std::uint32_t kFat1AudioOut = 2;
constexpr std::uint32_t kFat1FirstControl = 3;
constexpr std::uint32_t kFat1FastMode = 11;
constexpr std::uint32_t kFat1Latency = 28;
constexpr std::uint32_t kFat1PortCount = 29;

// The .ttl's defaults for ports 3..23 (mode Auto, any channel, 440 Hz, bias 0.5, filter
// 0.1, full correction, no offset, bend range 2), except Fast Correction, which is on: it
// is fat1's low-latency setting and the one its own "Live" preset chooses. All twelve notes
// stay enabled.
constexpr std::array<float, 21> kFat1ControlValues = {0.f, 0.f, 440.f, 0.5f, 0.1f, 1.f, 0.f,
                                                      2.f, 1.f, 1.f,   1.f,  1.f,  1.f, 1.f,
                                                      1.f, 1.f, 1.f,   1.f,  1.f,  1.f, 1.f};
static_assert(kFat1FirstControl + kFat1ControlValues.size() == 24);
static_assert(kFat1ControlValues[kFat1FastMode - kFat1FirstControl] == 1.f);

// urid:map, which fat1 requires: URIs numbered from 1 in the order asked. Only
// instantiation asks, so the allocation in here never meets the audio path.
class UridMap {
public:
    UridMap() : feature_{LV2_URID__map, &map_} {
        map_.handle = this;
        map_.map = &UridMap::map;
    }
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;

    const LV2_Feature* feature() const { return &feature_; }
    LV2_URID urid(const char* uri) {
        for (std::size_t i = 0; i < uris_.size(); ++i) {
            if (uris_[i] == uri)
                return static_cast<LV2_URID>(i + 1);
        }
        uris_.emplace_back(uri);
        return static_cast<LV2_URID>(uris_.size());
    }

private:
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri) {
        return static_cast<UridMap*>(handle)->urid(uri);
    }

    std::vector<std::string> uris_;
    LV2_URID_Map map_{};
    LV2_Feature feature_;
};

class Fat1Contender final : public Contender {
public:
    Fat1Contender(const LV2_Descriptor* descriptor, int maxBlockFrames)
        : Contender(maxBlockFrames),
          descriptor_(descriptor),
          output_(static_cast<std::size_t>(maxBlockFrames)) {}
    ~Fat1Contender() override {
        if (handle_ == nullptr)
            return;
        if (active_ && descriptor_->deactivate != nullptr)
            descriptor_->deactivate(handle_);
        descriptor_->cleanup(handle_);
    }

    bool start(double sampleRateHz, const std::string& bundlePath, std::string& error) {
        const LV2_Feature* features[] = {map_.feature(), nullptr};
        handle_ = descriptor_->instantiate(descriptor_, sampleRateHz, bundlePath.c_str(), features);
        if (handle_ == nullptr) {
            error = "fat1's instantiate gave no instance";
            return false;
        }
        // An empty MIDI sequence: no notes, so Auto mode corrects to the enabled notes.
        midi_.atom.size = sizeof(LV2_Atom_Sequence_Body);
        midi_.atom.type = map_.urid(LV2_ATOM__Sequence);
        midi_.body.unit = 0;
        midi_.body.pad = 0;
        descriptor_->connect_port(handle_, kFat1MidiIn, &midi_);
        descriptor_->connect_port(handle_, kFat1AudioIn, input());
        descriptor_->connect_port(handle_, kFat1AudioOut, output_.data());
        for (std::uint32_t port = kFat1FirstControl; port < kFat1PortCount; ++port) {
            const std::size_t i = port - kFat1FirstControl;
            if (i < kFat1ControlValues.size())
                controls_[i] = kFat1ControlValues[i];
            descriptor_->connect_port(handle_, port, &controls_[i]);
        }
        if (descriptor_->activate != nullptr)
            descriptor_->activate(handle_);
        active_ = true;
        return true;
    }

    void process(int frames) override {
        descriptor_->run(handle_, static_cast<std::uint32_t>(frames));
    }
    int outputCount() const override { return 1; }
    const float* output(int /*channel*/) const override { return output_.data(); }
    double latencySamples() const override { return controls_[kFat1Latency - kFat1FirstControl]; }

private:
    const LV2_Descriptor* descriptor_;
    LV2_Handle handle_ = nullptr;
    bool active_ = false;
    UridMap map_;
    LV2_Atom_Sequence midi_{};
    std::array<float, kFat1PortCount - kFat1FirstControl> controls_{};
    std::vector<float> output_;
};

}  // namespace

std::unique_ptr<Fat1Module> Fat1Module::load(const std::string& path, std::string& error) {
    void* symbol = entryPoint(path, "lv2_descriptor", error);
    if (symbol == nullptr)
        return nullptr;
    const auto entry = reinterpret_cast<LV2_Descriptor_Function>(symbol);
    for (std::uint32_t i = 0;; ++i) {
        const LV2_Descriptor* descriptor = entry(i);
        if (descriptor == nullptr)
            break;
        if (descriptor->URI != nullptr && std::strcmp(descriptor->URI, kFat1Uri) == 0) {
            const std::size_t slash = path.rfind('/');
            std::string bundle = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
            return std::unique_ptr<Fat1Module>(new Fat1Module(descriptor, std::move(bundle)));
        }
    }
    error = path + ": no plug-in " + kFat1Uri;
    return nullptr;
}

std::unique_ptr<Contender> Fat1Module::create(double sampleRateHz, int maxBlockFrames,
                                              std::string& error) {
    auto contender = std::make_unique<Fat1Contender>(
        static_cast<const LV2_Descriptor*>(descriptor_), maxBlockFrames);
    if (!contender->start(sampleRateHz, bundlePath_, error))
        return nullptr;
    return contender;
}

// ---- Autotalent (LADSPA) ----------------------------------------------------------------

namespace {

// The LADSPA 1.1 interface, written here from its published layout (LP64); the
// static_asserts pin the offsets the module reads by position.
struct LadspaPortRangeHint {
    int hintDescriptor;
    float lowerBound;
    float upperBound;
};

struct LadspaDescriptor {
    unsigned long uniqueId;
    const char* label;
    int properties;
    const char* name;
    const char* maker;
    const char* copyright;
    unsigned long portCount;
    const int* portDescriptors;
    const char* const* portNames;
    const LadspaPortRangeHint* portRangeHints;
    void* implementationData;
    void* (*instantiate)(const LadspaDescriptor* descriptor, unsigned long sampleRate);
    void (*connectPort)(void* instance, unsigned long port, float* data);
    void (*activate)(void* instance);
    void (*run)(void* instance, unsigned long sampleCount);
    void (*runAdding)(void* instance, unsigned long sampleCount);
    void (*setRunAddingGain)(void* instance, float gain);
    void (*deactivate)(void* instance);
    void (*cleanup)(void* instance);
};

static_assert(sizeof(LadspaPortRangeHint) == 12);
static_assert(offsetof(LadspaDescriptor, properties) == 16);
static_assert(offsetof(LadspaDescriptor, portCount) == 48);
static_assert(offsetof(LadspaDescriptor, portRangeHints) == 72);
static_assert(offsetof(LadspaDescriptor, instantiate) == 88);
static_assert(offsetof(LadspaDescriptor, run) == 112);
static_assert(offsetof(LadspaDescriptor, cleanup) == 144);
static_assert(sizeof(LadspaDescriptor) == 152);

using LadspaDescriptorFunction = const LadspaDescriptor* (*)(unsigned long index);

constexpr int kPortInput = 0x1;
constexpr int kPortOutput = 0x2;
constexpr int kPortControl = 0x4;
constexpr int kPortAudio = 0x8;

constexpr int kHintSampleRate = 0x8;
constexpr int kHintLogarithmic = 0x10;
constexpr int kHintDefaultMask = 0x3C0;
constexpr int kDefaultMinimum = 0x40;
constexpr int kDefaultLow = 0x80;
constexpr int kDefaultMiddle = 0xC0;
constexpr int kDefaultHigh = 0x100;
constexpr int kDefaultMaximum = 0x140;
constexpr int kDefault0 = 0x200;
constexpr int kDefault1 = 0x240;
constexpr int kDefault100 = 0x280;
constexpr int kDefault440 = 0x2C0;

// The default a LADSPA host derives from a port's hints: low, middle and high lie a
// quarter, half and three quarters of the way between the bounds, geometrically for a
// logarithmic port.
float hintedDefault(const LadspaPortRangeHint& hint, double sampleRateHz) {
    const double scale = (hint.hintDescriptor & kHintSampleRate) != 0 ? sampleRateHz : 1.0;
    const double low = hint.lowerBound * scale;
    const double high = hint.upperBound * scale;
    const bool logarithmic = (hint.hintDescriptor & kHintLogarithmic) != 0 && low > 0.0;
    const auto between = [&](double towardsHigh) {
        if (logarithmic)
            return std::exp(std::log(low) * (1.0 - towardsHigh) + std::log(high) * towardsHigh);
        return low * (1.0 - towardsHigh) + high * towardsHigh;
    };
    switch (hint.hintDescriptor & kHintDefaultMask) {
        case kDefaultMinimum:
            return static_cast<float>(low);
        case kDefaultLow:
            return static_cast<float>(between(0.25));
        case kDefaultMiddle:
            return static_cast<float>(between(0.5));
        case kDefaultHigh:
            return static_cast<float>(between(0.75));
        case kDefaultMaximum:
            return static_cast<float>(high);
        case kDefault1:
            return 1.f;
        case kDefault100:
            return 100.f;
        case kDefault440:
            return 440.f;
        case kDefault0:
        default:
            return 0.f;
    }
}

// Autotalent's twelve note switches: a note takes part in the correction when its control
// is 0 or above. Its own defaults are C major (naturals 0, accidentals -1.1).
bool isNoteSwitch(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kNotes = {"A",  "Bb", "B", "C",  "Db", "D",
                                                                "Eb", "E",  "F", "Gb", "G",  "Ab"};
    for (const std::string_view note : kNotes) {
        if (name == note)
            return true;
    }
    return false;
}

class AutotalentContender final : public Contender {
public:
    AutotalentContender(const LadspaDescriptor* descriptor, int maxBlockFrames)
        : Contender(maxBlockFrames),
          descriptor_(descriptor),
          controls_(descriptor->portCount, 0.f),
          output_(static_cast<std::size_t>(maxBlockFrames)) {}
    ~AutotalentContender() override {
        if (handle_ == nullptr)
            return;
        if (active_ && descriptor_->deactivate != nullptr)
            descriptor_->deactivate(handle_);
        descriptor_->cleanup(handle_);
    }

    bool start(double sampleRateHz, std::string& error) {
        handle_ = descriptor_->instantiate(descriptor_, static_cast<unsigned long>(sampleRateHz));
        if (handle_ == nullptr) {
            error = "Autotalent's instantiate gave no instance";
            return false;
        }
        bool audioIn = false;
        bool audioOut = false;
        for (unsigned long port = 0; port < descriptor_->portCount; ++port) {
            const int kind = descriptor_->portDescriptors[port];
            if ((kind & kPortAudio) != 0 && (kind & kPortInput) != 0) {
                descriptor_->connectPort(handle_, port, input());
                audioIn = true;
                continue;
            }
            if ((kind & kPortAudio) != 0 && (kind & kPortOutput) != 0) {
                descriptor_->connectPort(handle_, port, output_.data());
                audioOut = true;
                continue;
            }
            const std::string_view name =
                descriptor_->portNames[port] != nullptr ? descriptor_->portNames[port] : "";
            if ((kind & kPortControl) != 0 && (kind & kPortInput) != 0) {
                controls_[port] =
                    isNoteSwitch(name)
                        ? 0.f
                        : hintedDefault(descriptor_->portRangeHints[port], sampleRateHz);
            }
            // Control outputs (detected pitch, confidence, latency) write into their slot.
            if ((kind & kPortOutput) != 0 && name == "latency")
                latencyPort_ = static_cast<long>(port);
            descriptor_->connectPort(handle_, port, &controls_[port]);
        }
        if (!audioIn || !audioOut) {
            error = "Autotalent has no mono audio input and output";
            return false;
        }
        if (descriptor_->activate != nullptr)
            descriptor_->activate(handle_);
        active_ = true;
        return true;
    }

    void process(int frames) override {
        descriptor_->run(handle_, static_cast<unsigned long>(frames));
    }
    int outputCount() const override { return 1; }
    const float* output(int /*channel*/) const override { return output_.data(); }
    double latencySamples() const override {
        return latencyPort_ >= 0 ? controls_[static_cast<std::size_t>(latencyPort_)] : 0.0;
    }

private:
    const LadspaDescriptor* descriptor_;
    void* handle_ = nullptr;
    bool active_ = false;
    long latencyPort_ = -1;
    std::vector<float> controls_;
    std::vector<float> output_;
};

}  // namespace

std::unique_ptr<AutotalentModule> AutotalentModule::load(const std::string& path,
                                                         std::string& error) {
    void* symbol = entryPoint(path, "ladspa_descriptor", error);
    if (symbol == nullptr)
        return nullptr;
    const auto entry = reinterpret_cast<LadspaDescriptorFunction>(symbol);
    for (unsigned long i = 0;; ++i) {
        const LadspaDescriptor* descriptor = entry(i);
        if (descriptor == nullptr)
            break;
        if (descriptor->label != nullptr && std::strcmp(descriptor->label, "autotalent") == 0)
            return std::unique_ptr<AutotalentModule>(new AutotalentModule(descriptor));
    }
    error = path + ": no plug-in labelled autotalent";
    return nullptr;
}

std::unique_ptr<Contender> AutotalentModule::create(double sampleRateHz, int maxBlockFrames,
                                                    std::string& error) {
    auto contender = std::make_unique<AutotalentContender>(
        static_cast<const LadspaDescriptor*>(descriptor_), maxBlockFrames);
    if (!contender->start(sampleRateHz, error))
        return nullptr;
    return contender;
}

}  // namespace qv::bench

// Debian 12's autotalent.so was built with -ffinite-math-only against an older glibc, so it
// calls __exp_finite, __exp2_finite and __log10_finite; glibc 2.31 withdrew those names
// from linking (old binaries that ask by version still find them, but this module asks
// without one) and the module does not name libm as a dependency either. As it ships it
// cannot load: "undefined symbol: __exp_finite". The benchmark exports the three from its
// executable, and the module's sin, cos and atan come from the executable's libm. The
// module calls them with finite arguments only, where they are the ordinary functions.
extern "C" {
__attribute__((visibility("default"))) double __exp_finite(double x) {
    return std::exp(x);
}
__attribute__((visibility("default"))) double __exp2_finite(double x) {
    return std::exp2(x);
}
__attribute__((visibility("default"))) double __log10_finite(double x) {
    return std::log10(x);
}
}
