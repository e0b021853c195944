// The LV2 build against the VST 2.x build, each loaded the way its hosts load it: the
// bundle through lilv, the module through dlopen. The same voice and the same settings,
// block for block, must give the same samples to the bit, and both must save the same
// state text.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/instance.h"
#include "params/lv2_ports.h"
#include "params/parameter_table.h"
#include "persistence/state_chunk.h"
#include "tools/host/plugin_host.h"
#include "tools/voice/voice_synth.h"

namespace qv::test {
namespace {

// Feeds one input and one set of parameters through two small hosts, Lv2Host for the bundle and
// VstSide for the module, then compares output samples by their bytes and saved state by its text.
// renderLv2 and renderVst serve the parameterised cases; the state test hands text from one build
// to the other, and the MIDI test gives both the same timed keys. Settings pass through the LV2
// port conversion on both sides, because rounding on one side alone would break bit equality. Each
// host has to be checked after construction, since a failed load leaves it without an instance,
// and has to be switched on before it processes audio.
constexpr double kRate = 44100.0;
// The render loops process whole blocks only. With 1000 input samples they run three blocks, 768
// frames, and the last 232 output samples keep the zeros from the resize on both sides.
constexpr int kBlock = 256;

// The URID map an LV2 host provides: every URI gets a number of its own.
struct UridMap {
    // The URI at index i has the number i + 1, which keeps 0 free, the value LV2 reserves for no
    // URID. Entries are only appended, so a number once given stays valid.
    std::vector<std::string> uris;
    // Holds a pointer to its own object, so a UridMap must stay where it was built. Lv2Host
    // deletes its copy operations, which keeps that true.
    LV2_URID_Map feature{this, &UridMap::map};

    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri) {
        auto* self = static_cast<UridMap*>(handle);
        for (std::size_t i = 0; i < self->uris.size(); ++i) {
            if (self->uris[i] == uri)
                return static_cast<LV2_URID>(i + 1);
        }
        self->uris.emplace_back(uri);
        // After the append the size equals the new index plus one, the same number the search
        // above returns for this URI next time.
        return static_cast<LV2_URID>(self->uris.size());
    }
};

using Settings = std::vector<std::pair<int, float>>;  // parameter index, stored value

// Each test that needs the voice calls this once and gives the same vector to both builds.
std::vector<float> voice() {
    voice::VoiceSettings s;
    s.durationSeconds = 3.0;
    s.seed = 3;
    return voice::synthesizeVoice(s).samples;
}

// An LV2 host of one instance, as small as lilv allows.
class Lv2Host {
public:
    // Every early return leaves instance_ null, which is what ready() reports and what the
    // destructor checks.
    Lv2Host() {
        world_ = lilv_world_new();
        // The trailing slash matters: a bundle URI names a directory, and the files in it are
        // resolved relative to it.
        const std::string bundle = std::string("file://") + QV_LV2_BUNDLE_DIR + "/";
        LilvNode* bundleUri = lilv_new_uri(world_, bundle.c_str());
        lilv_world_load_bundle(world_, bundleUri);
        lilv_node_free(bundleUri);
        LilvNode* uri = lilv_new_uri(world_, kLv2PluginUri);
        // The plugin belongs to the world and is not freed here. It is null when the bundle did
        // not provide this URI.
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
        lilv_node_free(uri);
        if (plugin_ == nullptr)
            return;
        // The feature, its pointer array and the URID map are members rather than locals because
        // the plug-in may use them as long as the instance lives, and save and restore pass ptrs_
        // again.
        feature_ = {LV2_URID__map, &urid_.feature};
        ptrs_[0] = &feature_;
        ptrs_[1] = nullptr;
        instance_ = lilv_plugin_instantiate(plugin_, kRate, ptrs_);
        if (instance_ == nullptr)
            return;
        // Sized once, before any port is connected: the plug-in holds pointers to these elements,
        // so a later resize would leave them dangling.
        controls_.resize(kNumParameters);
        // Indexed by port number, not by parameter, so it needs room for the audio, atom and
        // latency ports too. Only the parameter ports' entries are read below.
        std::vector<float> defaults(lilv_plugin_get_num_ports(plugin_));
        lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defaults.data());
        for (int i = 0; i < kNumParameters; ++i) {
            controls_[static_cast<std::size_t>(i)] = defaults[lv2ParameterPort(i)];
            lilv_instance_connect_port(instance_, lv2ParameterPort(i),
                                       &controls_[static_cast<std::size_t>(i)]);
        }
        // Both numbers must be known before clearEvents, which stamps the sequence type into the
        // buffer, and before addEvent, which stamps the MIDI type.
        sequenceType_ = urid_.map(&urid_, LV2_ATOM__Sequence);
        midiType_ = urid_.map(&urid_, LV2_MIDI__MidiEvent);
        clearEvents();
        lilv_instance_connect_port(instance_, kLv2PortControl, atoms_.data());
        lilv_instance_connect_port(instance_, kLv2PortLatency, &latency_);
    }
    // The instance goes before the world, since the plugin it was made from belongs to the world.
    ~Lv2Host() {
        if (instance_ != nullptr) {
            lilv_instance_deactivate(instance_);
            lilv_instance_free(instance_);
        }
        lilv_world_free(world_);
    }
    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    bool ready() const { return instance_ != nullptr; }
    // Takes the port's own units, not the stored value, so callers convert with lv2PortValue where
    // needed. It only changes the connected buffer; the plug-in can pick the value up in its next
    // run.
    void set(int index, float portValue) { controls_[static_cast<std::size_t>(index)] = portValue; }
    void activate() { lilv_instance_activate(instance_); }
    float latency() const { return latency_; }

    // MIDI messages for the next run, each at its frame within the run.
    void addEvent(int frame, const std::array<std::uint8_t, 3>& message) {
        // Appends at the end of the sequence, so calls must come in frame order, as LV2 requires
        // of a sequence. The atom's size counts from the start of the body, which makes body plus
        // size the next free place. After clearEvents the size is 8, so the first event starts 16
        // bytes into the buffer, behind the atom header and the body header.
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atoms_.data());
        auto* event = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<char*>(&sequence->body) +
                                                        sequence->atom.size);
        event->time.frames = frame;
        // The event states its true length, 3 bytes; the padding is counted only in the sequence's
        // size.
        event->body.size = 3;
        event->body.type = midiType_;
        std::memcpy(event + 1, message.data(), 3);
        // The event header takes 16 bytes and the message 3; 19 is padded to 24, so the next event
        // is again 8-byte aligned. One event takes the size from 8 to 32.
        sequence->atom.size += static_cast<std::uint32_t>(
            lv2_atom_pad_size(static_cast<std::uint32_t>(sizeof(LV2_Atom_Event) + 3)));
    }
    void clearEvents() {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atoms_.data());
        sequence->atom.type = sequenceType_;
        // An empty sequence still counts its body header, so the size is 8 and not 0.
        sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
        // Unit 0 means the time stamps are audio frames.
        sequence->body.unit = 0;
        sequence->body.pad = 0;
    }

    void run(const float* inL, const float* inR, float* outL, float* outR, int frames) {
        // The audio ports are connected anew on each run because the callers move through their
        // buffers block by block. The casts are there because the connect call takes a non-const
        // pointer for inputs as well.
        lilv_instance_connect_port(instance_, kLv2PortAudioInL, const_cast<float*>(inL));
        lilv_instance_connect_port(instance_, kLv2PortAudioInR, const_cast<float*>(inR));
        lilv_instance_connect_port(instance_, kLv2PortAudioOutL, outL);
        lilv_instance_connect_port(instance_, kLv2PortAudioOutR, outR);
        lilv_instance_run(instance_, static_cast<std::uint32_t>(frames));
        // Empties the sequence so that each event is delivered in one run only.
        clearEvents();
    }

    // The state the instance saves, as the text its chunk key holds.
    std::string savedState() {
        const auto* state = static_cast<const LV2_State_Interface*>(
            lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
        if (state == nullptr)
            return {};
        std::string text;
        // The lambda captures nothing, so it converts to the plain C function pointer the
        // interface wants; the text travels through the handle. The key is ignored and each call
        // replaces the text, so the last value stored is the one returned.
        auto store = [](LV2_State_Handle handle, std::uint32_t, const void* value, std::size_t size,
                        std::uint32_t, std::uint32_t) -> LV2_State_Status {
            // Stops at the terminating zero or at size, whichever comes first, so the text
            // compares equal to VstSide::chunk, which drops trailing zeros too.
            static_cast<std::string*>(handle)->assign(
                static_cast<const char*>(value), ::strnlen(static_cast<const char*>(value), size));
            return LV2_STATE_SUCCESS;
        };
        state->save(lilv_instance_get_handle(instance_), store, &text, 0, ptrs_);
        return text;
    }

    // Restores a state whose chunk key holds text, as a host restoring a session does.
    bool restoreState(const std::string& text) {
        const auto* state = static_cast<const LV2_State_Interface*>(
            lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
        if (state == nullptr)
            return false;
        struct Saved {
            const std::string* text;
            std::uint32_t type;
        } saved{&text, urid_.map(&urid_, LV2_ATOM__String)};
        // Answers any key with the same text. The pointer refers to the caller's string, which
        // lives through the restore call.
        auto retrieve = [](LV2_State_Handle handle, std::uint32_t, std::size_t* size,
                           std::uint32_t* type, std::uint32_t* flags) -> const void* {
            const auto* s = static_cast<const Saved*>(handle);
            *size = s->text->size() + 1;
            *type = s->type;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return s->text->c_str();
        };
        return state->restore(lilv_instance_get_handle(instance_), retrieve, &saved, 0, ptrs_) ==
               LV2_STATE_SUCCESS;
    }

private:
    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
    LilvInstance* instance_ = nullptr;
    UridMap urid_;
    LV2_Feature feature_{};
    const LV2_Feature* ptrs_[2]{};
    std::vector<float> controls_;
    // The atom port's buffer, 8-byte aligned as atoms are.
    std::vector<std::uint64_t> atoms_ = std::vector<std::uint64_t>(2048);
    LV2_URID sequenceType_ = 0;
    LV2_URID midiType_ = 0;
    // Connected to the latency port; stays at -1 until the plug-in writes it.
    float latency_ = -1.f;
};

// A render whose host did not load comes back with empty channels. The test asserts on those
// first, so two failed renders cannot pass as equal.
struct Render {
    std::vector<float> left, right;
    std::string state;
    int latency = -1;
};

Render renderLv2(const std::vector<float>& in, const Settings& settings) {
    Render r;
    Lv2Host host;
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the empty render returned below.
    EXPECT_TRUE(host.ready()) << "the LV2 bundle did not load from " << QV_LV2_BUNDLE_DIR;
    if (!host.ready())
        return r;
    for (const auto& [index, value] : settings) host.set(index, lv2PortValue(index, value));
    host.activate();
    r.left.resize(in.size());
    r.right.resize(in.size());
    for (std::size_t pos = 0; pos + kBlock <= in.size(); pos += kBlock) {
        host.run(in.data() + pos, in.data() + pos, r.left.data() + pos, r.right.data() + pos,
                 kBlock);
    }
    // Latency and state are read after the blocks, since run is where the plug-in sees its control
    // ports and writes its latency port.
    r.latency = static_cast<int>(host.latency());
    r.state = host.savedState();
    return r;
}

// The VST 2.x build as a host opens it: loaded, opened, at the rate.
struct VstSide {
    // Member order matters: the library's initialiser writes into error, so error comes first, and
    // plugin comes after library so that the effect is destroyed before its library.
    std::string error;
    std::unique_ptr<host::PluginLibrary> library = host::PluginLibrary::load(QV_PLUGIN_PATH, error);
    std::unique_ptr<host::PluginInstance> plugin;

    // When the load fails, plugin stays null and error holds the reason; callers check plugin
    // before using anything else.
    VstSide() {
        if (library == nullptr)
            return;
        plugin =
            std::make_unique<host::PluginInstance>(library->createEffect(host::basicHostCallback));
        plugin->dispatch(vst::kOpOpen);
        plugin->dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    }
    std::string chunk() {
        void* data = nullptr;
        const std::intptr_t size = plugin->dispatch(vst::kOpGetChunk, 0, 0, &data);
        std::string text;
        // Copies the text out of the memory the plug-in points to, so the result does not depend
        // on it afterwards.
        if (data != nullptr && size > 0)
            text.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
    }
};

Render renderVst(const std::vector<float>& in, const Settings& settings) {
    Render r;
    VstSide vstBuild;
    EXPECT_NE(vstBuild.plugin, nullptr) << vstBuild.error;
    if (vstBuild.plugin == nullptr)
        return r;
    host::PluginInstance& plugin = *vstBuild.plugin;
    // Block size and parameters are set while processing is still off; the mains switch below
    // turns it on.
    plugin.dispatch(vst::kOpSetBlockSize, 0, kBlock);
    // What the LV2 build applies: the stored value its port value converts back to.
    for (const auto& [index, value] : settings)
        plugin.setParameter(index, normalizedFromLv2(index, lv2PortValue(index, value)));
    plugin.dispatch(vst::kOpMainsChanged, 0, 1);
    r.left.resize(in.size());
    r.right.resize(in.size());
    // processReplacing takes non-const input pointers, so it works on a copy and the vector shared
    // with the LV2 render stays untouched.
    std::vector<float> inCopy(in);
    for (std::size_t pos = 0; pos + kBlock <= in.size(); pos += kBlock) {
        float* ins[2] = {inCopy.data() + pos, inCopy.data() + pos};
        float* outs[2] = {r.left.data() + pos, r.right.data() + pos};
        plugin.processReplacing(ins, outs, kBlock);
    }
    r.latency = plugin.latencySamples();
    r.state = vstBuild.chunk();
    plugin.dispatch(vst::kOpMainsChanged, 0, 0);
    return r;
}

// Compares bytes, not values: 0.0 and -0.0 count as different, and two NaNs with the same bits
// count as equal. Returns npos when the vectors match in full.
std::size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
            return i;
    }
    // If one vector is the start of the other, the difference begins where the shorter ends:
    // lengths 512 and 256 with equal samples give 256.
    return a.size() == b.size() ? std::string::npos : std::min(a.size(), b.size());
}

// A session saved with one format opens in the other: the state text either build saves,
// restored into the other, comes back out of it unchanged.
TEST(Lv2State, StateSavedInOneFormatRestoresInTheOther) {
    VstSide vstBuild;
    ASSERT_NE(vstBuild.plugin, nullptr) << vstBuild.error;
    // Another program and two edited parameters move the state away from the one a new instance
    // starts with, so a restore that did nothing would show.
    vstBuild.plugin->dispatch(vst::kOpSetProgram, 0, 12);
    vstBuild.plugin->setParameter(kParamHardTune, 0.7f);
    vstBuild.plugin->setParameter(kParamKey, 5.f / 11.f);
    const std::string fromVst = vstBuild.chunk();
    ASSERT_FALSE(fromVst.empty());

    Lv2Host lv2;
    ASSERT_TRUE(lv2.ready());
    // Restored and saved again with no run in between, so the text must come from the restored
    // state and not from the control ports.
    ASSERT_TRUE(lv2.restoreState(fromVst));
    EXPECT_EQ(lv2.savedState(), fromVst) << "VST 2.x state through the LV2 build";

    Lv2Host other;
    ASSERT_TRUE(other.ready());
    other.set(kParamSpaceAmount, lv2PortValue(kParamSpaceAmount, 0.9f));
    other.set(kParamScale, 3.f);
    std::vector<float> silence(kBlock, 0.f), outL(kBlock), outR(kBlock);
    other.activate();
    // One silent block lets the plug-in take up the two port values before its state is saved.
    other.run(silence.data(), silence.data(), outL.data(), outR.data(), kBlock);
    const std::string fromLv2 = other.savedState();
    ASSERT_FALSE(fromLv2.empty());
    // Makes sure the way back carries a state of its own and not the one already tested above.
    EXPECT_NE(fromLv2, fromVst);

    VstSide back;
    ASSERT_NE(back.plugin, nullptr) << back.error;
    // The chunk call takes a writable pointer, hence the copy. The size passed leaves out the
    // terminating zero.
    std::string copy = fromLv2;
    back.plugin->dispatch(vst::kOpSetChunk, 0, static_cast<std::intptr_t>(copy.size()),
                          copy.data());
    EXPECT_EQ(back.chunk(), fromLv2) << "LV2 state through the VST 2.x build";
}

struct Case {
    const char* name;
    Settings settings;
};

class Lv2AgainstVst2 : public ::testing::TestWithParam<Case> {};

TEST_P(Lv2AgainstVst2, SameSamplesAndSameState) {
    const std::vector<float> in = voice();
    const Render lv2 = renderLv2(in, GetParam().settings);
    const Render vst = renderVst(in, GetParam().settings);
    ASSERT_FALSE(lv2.left.empty());
    ASSERT_FALSE(vst.left.empty());
    double energy = 0.0;
    for (float x : lv2.left) energy += double(x) * x;
    // Two silent outputs would also be equal, so the root mean square must show that there is a
    // signal.
    EXPECT_GT(std::sqrt(energy / static_cast<double>(lv2.left.size())), 0.01)
        << "the voice comes out";
    EXPECT_EQ(lv2.latency, vst.latency);
    EXPECT_EQ(firstDifference(lv2.left, vst.left), std::string::npos) << "left channel";
    EXPECT_EQ(firstDifference(lv2.right, vst.right), std::string::npos) << "right channel";
    EXPECT_FALSE(lv2.state.empty());
    EXPECT_EQ(lv2.state, vst.state);
}

// The names end up in the test names, so they must be unique and made of letters, digits or
// underscores. The first case sets nothing and so compares the LV2 port defaults with the values
// the VST 2.x build starts with.
INSTANTIATE_TEST_SUITE_P(
    Settings, Lv2AgainstVst2,
    ::testing::Values(Case{"program0", {}},
                      Case{"hardTune", {{kParamHardTune, 1.f}, {kParamLayerMix, 0.f}}},
                      Case{"layersAndSpace",
                           {{kParamBacker, 6.f / 9.f},
                            {kParamSpaceAmount, 0.6f},
                            {kParamOutGain, 0.5f},
                            {kParamKey, 3.f / 11.f}}}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// MIDI live through the atom port: the same keys at the same frames as the VST 2.x
// build's event lists give the same samples, and the keys do change the voice.
TEST(Lv2Midi, KeysOnTheAtomPortActAtTheirFramesAsVst2EventsDo) {
    // The settings of MIDI live travel in the state: the target mode is no parameter.
    const auto settings = std::make_unique<Instance>();
    settings->engine.targetMode = kTargetMidiLive;
    settings->params.set(kParamHardTune, 1.f);
    settings->params.set(kParamLayerMix, 0.f);
    settings->params.set(kParamSpaceAmount, 0.f);
    const std::string state = buildStateChunk(*settings);

    struct Key {
        // Counted from the start of the input, not of a block. The list must be sorted by frame,
        // because the loop below walks it once.
        long frame;
        std::array<std::uint8_t, 3> message;
    };
    // Keys a fourth and a fifth away from what the voice sings, off the block grid.
    const std::vector<Key> keys = {{3000, {0x90, 65, 100}},  {30001, {0x80, 65, 0}},
                                   {30001, {0x90, 67, 100}}, {61111, {0xE0, 0, 80}},
                                   {90000, {0x80, 67, 0}},   {90000, {0x90, 60, 90}}};
    const std::vector<float> in = voice();

    Lv2Host lv2;
    ASSERT_TRUE(lv2.ready());
    // The control ports still hold the bundle's defaults here, so for the builds to agree the
    // restored values must outlast runs in which no port moves.
    ASSERT_TRUE(lv2.restoreState(state));
    lv2.activate();
    VstSide vstBuild;
    ASSERT_NE(vstBuild.plugin, nullptr) << vstBuild.error;
    std::string copy = state;
    vstBuild.plugin->dispatch(vst::kOpSetChunk, 0, static_cast<std::intptr_t>(copy.size()),
                              copy.data());
    vstBuild.plugin->dispatch(vst::kOpSetBlockSize, 0, kBlock);
    vstBuild.plugin->dispatch(vst::kOpMainsChanged, 0, 1);

    std::vector<float> lv2L(in.size()), lv2R(in.size()), vstL(in.size()), vstR(in.size());
    std::vector<float> inCopy(in);
    std::size_t next = 0;
    for (std::size_t pos = 0; pos + kBlock <= in.size(); pos += kBlock) {
        std::vector<vst::MidiEvent> midi;
        // next carries on from block to block, so each key is sent once. Frame 3000 falls in the
        // block starting at 2816 and gets offset 184; both keys at 30001 fall in the one at 29952
        // with offset 49 and keep their list order, note off before note on.
        for (; next < keys.size() && keys[next].frame < static_cast<long>(pos) + kBlock; ++next) {
            const int at = static_cast<int>(keys[next].frame - static_cast<long>(pos));
            lv2.addEvent(at, keys[next].message);
            vst::MidiEvent e{};
            e.type = vst::kEventTypeMidi;
            e.byteSize = sizeof(vst::MidiEvent);
            e.deltaFrames = at;
            // Status bytes such as 0x90 lie above 127; the cast keeps their bits in the char
            // array.
            for (int b = 0; b < 3; ++b) e.midiData[b] = static_cast<char>(keys[next].message[b]);
            midi.push_back(e);
        }
        if (!midi.empty()) {
            // The event list has a variable length, so its storage is the fixed structure plus one
            // pointer for each message.
            std::vector<unsigned char> storage(sizeof(vst::Events) + midi.size() * sizeof(void*));
            auto* list = reinterpret_cast<vst::Events*>(storage.data());
            list->numEvents = static_cast<int>(midi.size());
            for (std::size_t i = 0; i < midi.size(); ++i)
                list->events[i] = reinterpret_cast<vst::Event*>(&midi[i]);
            // Sent before the block is processed, since the offsets count from the start of the
            // block that follows.
            vstBuild.plugin->dispatch(vst::kOpProcessEvents, 0, 0, list);
        }
        lv2.run(in.data() + pos, in.data() + pos, lv2L.data() + pos, lv2R.data() + pos, kBlock);
        float* ins[2] = {inCopy.data() + pos, inCopy.data() + pos};
        float* outs[2] = {vstL.data() + pos, vstR.data() + pos};
        vstBuild.plugin->processReplacing(ins, outs, kBlock);
    }
    EXPECT_EQ(firstDifference(lv2L, vstL), std::string::npos) << "left channel";
    EXPECT_EQ(firstDifference(lv2R, vstR), std::string::npos) << "right channel";

    // Without the keys the voice is corrected to the scale, not moved to them.
    Lv2Host plain;
    ASSERT_TRUE(plain.ready());
    ASSERT_TRUE(plain.restoreState(state));
    plain.activate();
    std::vector<float> plainL(in.size()), plainR(in.size());
    for (std::size_t pos = 0; pos + kBlock <= in.size(); pos += kBlock) {
        plain.run(in.data() + pos, in.data() + pos, plainL.data() + pos, plainR.data() + pos,
                  kBlock);
    }
    // The comparisons above would also hold if both builds ignored the keys; a difference from the
    // run without keys rules that out.
    EXPECT_NE(firstDifference(plainL, lv2L), std::string::npos) << "the keys change nothing";
}

}  // namespace
}  // namespace qv::test
