// The LV2 side calls the bundle's module through lv2_descriptor itself, dlopen'ed as
// tools/host opens the VST 2.x module, rather than through lilv: the real-time group
// counts every allocation and lock on the calling thread, so nothing of a host library
// may run inside a watched call (lilv_instance_run is only a wrapper, but lilv's state and
// port helpers allocate and are not real-time safe); the state groups must hand restore
// the exact bytes, types and sizes they mean, which lilv_state would check or copy first;
// and the RealtimeSanitizer build of these same sources links no lilv. What an LV2 host
// takes from the bundle's data (binary name, port ranges, presets, declared features) is
// read from its Turtle with a few text searches: the generator writes one port per block
// in a fixed shape, and tests/lv2 checks the Turtle itself against the schemas.
#include "tests/validator/plugin_under_test.h"

#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "tests/validator/validator_support.h"

namespace qv::validate {

// The ModuleUnderTest constructor reads both globals, so they have to be set before one is made. A
// module that already exists ignores later changes, because it tells its format by which of its
// two pointers is set.
Format gFormat = Format::Vst2;
std::string gLv2BundlePath;

namespace {

constexpr int kNumParameters = 48;
constexpr const char* kPluginUri = "urn:quorvi-audio:quorvivoice";
constexpr const char* kStateKeyUri = "urn:quorvi-audio:quorvivoice#chunk";
// Fixed ports before the parameters: audio in L/R, out L/R, atom MIDI in, latency out.
constexpr std::uint32_t kPortAudioInL = 0;
constexpr std::uint32_t kPortAudioOutL = 2;
constexpr std::uint32_t kPortControl = 4;
constexpr std::uint32_t kPortLatency = 5;
// Parameter k is control port 6 + k, so the 48 parameters take ports 6 to 53. readPorts subtracts
// the same offset to get from a port index back to a parameter.
constexpr std::uint32_t kPortFirstParameter = 6;

// ---- VST 2.x -------------------------------------------------------------------------

class VstUnderTest final : public PluginUnderTest {
public:
    // The event list gets its full size here, a header plus kMaxQueuedMidi pointers, so that
    // process can fill it in without allocating. The rate is sent at once, before any activate.
    VstUnderTest(std::unique_ptr<PluginInstance> p, float rateHz)
        : p_(std::move(p)),
          rateHz_(rateHz),
          list_(sizeof(vst::Events) + sizeof(void*) * kMaxQueuedMidi) {
        p_->dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, rateHz_);
    }
    void activate(int maxFrames) override { start(*p_, rateHz_, maxFrames); }
    void deactivate() override { p_->dispatch(vst::kOpMainsChanged, 0, 0); }
    void process(float** in, float** out, int frames) override {
        // Queued events go to the effect just before the block they belong to. The list holds
        // pointers into events_ rather than copies, and is filled in again for each block that has
        // messages.
        if (queued_ > 0) {
            auto* list = reinterpret_cast<vst::Events*>(list_.data());
            list->numEvents = queued_;
            for (int i = 0; i < queued_; ++i)
                list->events[i] =
                    reinterpret_cast<vst::Event*>(&events_[static_cast<std::size_t>(i)]);
            p_->dispatch(vst::kOpProcessEvents, 0, 0, list);
            // Each message goes with one block only, and the next queueMidi starts again at the
            // first slot.
            queued_ = 0;
        }
        p_->processReplacing(in, out, frames);
    }
    void queueMidi(int frame, std::uint8_t status, std::uint8_t data1,
                   std::uint8_t data2) override {
        // Checked before the slot is taken: with 256 messages queued, the next index would lie
        // past the end of events_.
        check(queued_ < kMaxQueuedMidi, "too many queued MIDI messages");
        vst::MidiEvent& e = events_[static_cast<std::size_t>(queued_++)];
        // Clears the whole slot first, so that nothing from an earlier block's message stays in
        // the fields not set below.
        e = vst::MidiEvent{};
        e.type = vst::kEventTypeMidi;
        e.byteSize = sizeof e;
        e.deltaFrames = frame;
        e.midiData[0] = static_cast<char>(status);
        e.midiData[1] = static_cast<char>(data1);
        e.midiData[2] = static_cast<char>(data2);
    }
    void setParameter(int index, float position) override { p_->setParameter(index, position); }
    std::array<float, 48> parameters() override {
        std::array<float, 48> values{};
        for (int k = 0; k < kNumParameters; ++k)
            values[static_cast<std::size_t>(k)] = p_->getParameter(k);
        return values;
    }
    int numPrograms() override { return p_->numPrograms(); }
    void selectProgram(int program) override { p_->dispatch(vst::kOpSetProgram, 0, program); }
    std::string saveState() override { return chunkOf(*p_); }
    bool restoreState(const std::string& bytes) override {
        // The opcode takes a non-const pointer, so the effect is given a copy and the caller's
        // string stays as it was. Only a result of 1 counts as accepted.
        std::string copy = bytes;
        return p_->dispatch(vst::kOpSetChunk, 0, static_cast<std::intptr_t>(copy.size()),
                            copy.data()) == 1;
    }
    int latencySamples() override { return p_->latencySamples(); }
    // The most layered program sets up every voice.
    void allocatingCall() override { p_->dispatch(vst::kOpSetProgram, 0, 52); }
    PluginInstance* vst() override { return p_.get(); }

private:
    std::unique_ptr<PluginInstance> p_;
    float rateHz_;
    std::array<vst::MidiEvent, kMaxQueuedMidi> events_{};
    // Raw bytes, because vst::Events is followed by a number of pointers that its own type does
    // not give room for.
    std::vector<unsigned char> list_;
    int queued_ = 0;
};

// ---- The bundle's data ---------------------------------------------------------------

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    check(in.good(), "cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The text between the <> after the first occurrence of key, or "".
std::string uriAfter(const std::string& text, const std::string& key, std::size_t from = 0) {
    // Takes the next <...> wherever it comes after the key, so the key's own URI has to follow it
    // directly. With key lv2:binary, the text "lv2:binary <a.so>" gives a.so. If no '<' follows,
    // open is npos, the search for '>' from there fails as well, and the result is empty.
    const std::size_t at = text.find(key, from);
    if (at == std::string::npos)
        return {};
    const std::size_t open = text.find('<', at);
    const std::size_t close = text.find('>', open);
    return open == std::string::npos || close == std::string::npos
               ? std::string()
               : text.substr(open + 1, close - open - 1);
}

// The number after key inside [from, to), or fallback.
double numberAfter(const std::string& text, const std::string& key, std::size_t from,
                   std::size_t to, double fallback) {
    // The search itself is not bounded by to, so a hit at or past it belongs to a later block and
    // counts as absent. strtod skips leading blanks and stops at the first character that is no
    // part of a number: "lv2:index 7 ;" gives 7.
    const std::size_t at = text.find(key, from);
    if (at == std::string::npos || at >= to)
        return fallback;
    return std::strtod(text.c_str() + at + key.size(), nullptr);
}

struct ControlPort {
    std::string symbol;
    float minimum = 0.f, maximum = 1.f, defaultValue = 0.f;
    bool stepped = false;  // integer, enumeration or toggled: hosts write whole numbers
};

}  // namespace

// Everything the LV2 instances of one module share: the loaded library, what was read from the
// Turtle, and the host features. Instances keep a reference to it and call through descriptor even
// in their destructors, so it has to outlive them.
struct ModuleUnderTest::Lv2Module {
    void* handle = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    std::string bundle;
    std::array<ControlPort, kNumParameters> ports{};
    std::vector<std::vector<std::pair<int, float>>> presets;  // parameter, port value
    bool threadSafeRestore = false;

    // The host's URID map: a number per URI for the whole process, safe on any thread.
    std::mutex mapMutex;
    // The URI at position i has number i + 1. Entries are neither removed nor reordered, so a
    // number once handed out keeps its meaning.
    std::vector<std::string> uris;
    LV2_URID_Map map{this, &Lv2Module::mapUri};
    LV2_URID_Unmap unmap{this, &Lv2Module::unmapUri};
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};
    // The null entry ends the list, as LV2 requires. The same list goes to instantiate, save and
    // restore, so URIs have the same numbers in all three.
    const LV2_Feature* features[3] = {&mapFeature, &unmapFeature, nullptr};
    LV2_URID sequenceType = 0, midiType = 0, stringType = 0, chunkType = 0, stateKey = 0;

    // A linear search under the lock, then an append if the URI is new. The first URI mapped gets
    // 1, the second 2, and asking for the first again gives 1. Zero is not handed out, since LV2
    // reserves it for no URID.
    static LV2_URID mapUri(LV2_URID_Map_Handle h, const char* uri) {
        auto* self = static_cast<Lv2Module*>(h);
        std::lock_guard<std::mutex> lock(self->mapMutex);
        for (std::size_t i = 0; i < self->uris.size(); ++i) {
            if (self->uris[i] == uri)
                return static_cast<LV2_URID>(i + 1);
        }
        self->uris.emplace_back(uri);
        return static_cast<LV2_URID>(self->uris.size());
    }
    static const char* unmapUri(LV2_URID_Unmap_Handle h, LV2_URID urid) {
        auto* self = static_cast<Lv2Module*>(h);
        std::lock_guard<std::mutex> lock(self->mapMutex);
        // Number 0 and numbers not yet handed out give null instead of an index outside the table.
        return urid >= 1 && urid <= self->uris.size() ? self->uris[urid - 1].c_str() : nullptr;
    }

    explicit Lv2Module(const std::string& dir) : bundle(dir) {
        // Paths below are made by plain concatenation, so the directory has to end in a slash.
        if (!bundle.empty() && bundle.back() != '/')
            bundle += '/';
        const std::string manifest = readFile(bundle + "manifest.ttl");
        // The angle brackets keep a longer URI with the same beginning, such as the one of the
        // state key, from matching. The binary and the description are then looked for from this
        // point on, which passes over entries for other subjects earlier in the manifest.
        const std::size_t plugin = manifest.find(std::string("<") + kPluginUri + ">");
        check(plugin != std::string::npos, "the manifest names no " + std::string(kPluginUri));
        const std::string binary = uriAfter(manifest, "lv2:binary", plugin);
        const std::string description = uriAfter(manifest, "rdfs:seeAlso", plugin);
        check(!binary.empty() && !description.empty(), "the manifest has no binary or data");
        // The ports have to be read before the presets, because readPresets finds each parameter
        // by the symbol that readPorts stored.
        readPorts(readFile(bundle + description));
        readPresets();

        // Drops any older error text, so that what dlerror returns after a failed dlopen is about
        // that call.
        dlerror();
        // RTLD_NOW resolves every symbol at load, so that an undefined one fails here and no lazy
        // lookup happens inside a watched call. RTLD_LOCAL keeps the module's symbols from serving
        // libraries loaded later.
        handle = dlopen((bundle + binary).c_str(), RTLD_NOW | RTLD_LOCAL);
        const char* why = handle == nullptr ? dlerror() : nullptr;
        check(handle != nullptr, why != nullptr ? why : "cannot load " + bundle + binary);
        using Entry = const LV2_Descriptor* (*)(std::uint32_t);
        auto entry = reinterpret_cast<Entry>(dlsym(handle, "lv2_descriptor"));
        check(entry != nullptr, bundle + binary + ": no lv2_descriptor");
        // The index runs up until the function returns null, which is how an LV2 library ends its
        // list. The URI decides, not the position, so the module may hold other plug-ins too.
        for (std::uint32_t i = 0; const LV2_Descriptor* d = entry(i); ++i) {
            if (d->URI != nullptr && std::strcmp(d->URI, kPluginUri) == 0)
                descriptor = d;
        }
        check(descriptor != nullptr, "lv2_descriptor lists no " + std::string(kPluginUri));
        // Mapped here, so that no map call inside a watched block has to grow the table.
        sequenceType = map.map(map.handle, LV2_ATOM__Sequence);
        midiType = map.map(map.handle, LV2_MIDI__MidiEvent);
        stringType = map.map(map.handle, LV2_ATOM__String);
        chunkType = map.map(map.handle, LV2_ATOM__Chunk);
        stateKey = map.map(map.handle, kStateKeyUri);
    }
    ~Lv2Module() {
        // descriptor and the state interface point into the loaded library, so neither may be used
        // after this.
        if (handle != nullptr)
            dlclose(handle);
    }
    // map, unmap and the feature list hold pointers into this very object; a copy would hand out
    // the addresses of the original.
    Lv2Module(const Lv2Module&) = delete;
    Lv2Module& operator=(const Lv2Module&) = delete;

    void readPorts(const std::string& ttl) {
        threadSafeRestore = ttl.find("state:threadSafeRestore") != std::string::npos ||
                            ttl.find(LV2_STATE__threadSafeRestore) != std::string::npos;
        // Marks which parameters had a block of their own, so that a missing port is caught below
        // instead of quietly keeping the ControlPort defaults.
        std::array<bool, kNumParameters> seen{};
        for (std::size_t at = ttl.find("lv2:port ["); at != std::string::npos;) {
            // A port's block runs from its own "lv2:port [" to the next one, or to the end of the
            // text for the last. Every search for a number is held to that range, so a port that
            // lacks a value cannot take its neighbour's.
            const std::size_t next = ttl.find("lv2:port [", at + 1);
            const std::size_t end = next == std::string::npos ? ttl.size() : next;
            // A block without an index gives -1 and so parameter -7. The fixed ports come out
            // negative as well, the latency port 5 as -1, and the range test below skips them all.
            const int index = static_cast<int>(numberAfter(ttl, "lv2:index", at, end, -1));
            const int parameter = index - static_cast<int>(kPortFirstParameter);
            if (parameter >= 0 && parameter < kNumParameters) {
                ControlPort& port = ports[static_cast<std::size_t>(parameter)];
                const std::size_t symbol = ttl.find("lv2:symbol \"", at);
                // npos is larger than any end, so one comparison covers both a missing symbol and
                // one in a later block. The 12 below is the length of the search text with its
                // opening quote.
                if (symbol < end) {
                    const std::size_t open = symbol + 12;
                    port.symbol = ttl.substr(open, ttl.find('"', open) - open);
                }
                port.minimum = static_cast<float>(numberAfter(ttl, "lv2:minimum", at, end, 0));
                port.maximum = static_cast<float>(numberAfter(ttl, "lv2:maximum", at, end, 1));
                // Without a declared default the port starts at its minimum, which is read just
                // before for that reason.
                port.defaultValue =
                    static_cast<float>(numberAfter(ttl, "lv2:default", at, end, port.minimum));
                const std::string block = ttl.substr(at, end - at);
                port.stepped = block.find("lv2:integer") != std::string::npos ||
                               block.find("lv2:toggled") != std::string::npos;
                seen[static_cast<std::size_t>(parameter)] = true;
            }
            at = next;
        }
        check(std::all_of(seen.begin(), seen.end(), [](bool s) { return s; }),
              "the description lacks a parameter port");
    }

    // Each preset's port values, by symbol, in the order the bundle lists them.
    void readPresets() {
        const std::string ttl = readFile(bundle + "presets.ttl");
        for (std::size_t at = ttl.find("a pset:Preset"); at != std::string::npos;) {
            const std::size_t next = ttl.find("a pset:Preset", at + 1);
            const std::size_t end = next == std::string::npos ? ttl.size() : next;
            std::vector<std::pair<int, float>> values;
            // Walks the symbols inside this preset's part of the text. It stops at the first one
            // past end, and also when none is left, as npos is not below end.
            for (std::size_t s = ttl.find("lv2:symbol \"", at); s < end;
                 s = ttl.find("lv2:symbol \"", s + 1)) {
                const std::size_t open = s + 12;
                const std::string symbol = ttl.substr(open, ttl.find('"', open) - open);
                // The search starts at the symbol, so the value has to be written after it. If
                // none follows before the preset ends, the value is NaN.
                const float value = static_cast<float>(numberAfter(ttl, "pset:value", s, end, NAN));
                // Symbols that match no parameter port are left out. A parameter the preset does
                // not name gets no entry, and selectProgram then leaves its port as it was.
                for (int k = 0; k < kNumParameters; ++k) {
                    if (ports[static_cast<std::size_t>(k)].symbol == symbol)
                        values.emplace_back(k, value);
                }
            }
            // The position in this list is the program number that selectProgram takes.
            presets.push_back(std::move(values));
            at = next;
        }
    }
};

namespace {

// ---- LV2 -----------------------------------------------------------------------------

// A stored value handed to restore: the chunk key's bytes with a type and a size.
struct Retrieved {
    // Borrowed from the caller of restoreRaw, and needed only until restore returns.
    const void* data;
    std::size_t size;
    LV2_URID type;
    LV2_URID key;
};

const void* retrieveOne(LV2_State_Handle handle, std::uint32_t key, std::size_t* size,
                        std::uint32_t* type, std::uint32_t* flags) {
    const auto* r = static_cast<const Retrieved*>(handle);
    // Null is how a host tells restore that a key has no stored value. It answers other keys as
    // well as the case where the caller passed null data on purpose.
    if (key != r->key || r->data == nullptr)
        return nullptr;
    *size = r->size;
    *type = r->type;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return r->data;
}

struct Stored {
    LV2_URID key;
    std::string* text;
    int calls = 0;
    bool otherKey = false;
};

// Called by the plug-in from within save. A foreign key is noted and still answered with success,
// so the save runs to its end and saveState judges the result afterwards.
LV2_State_Status storeText(LV2_State_Handle handle, std::uint32_t key, const void* value,
                           std::size_t size, std::uint32_t, std::uint32_t) {
    auto* s = static_cast<Stored*>(handle);
    ++s->calls;
    if (key != s->key) {
        s->otherKey = true;
        return LV2_STATE_SUCCESS;
    }
    const auto* text = static_cast<const char*>(value);
    // Copies up to the first zero byte but at most size bytes, so the terminator is not part of
    // the text and a value without one is not read past its end. A second store under the key
    // replaces the first.
    s->text->assign(text, ::strnlen(text, size));
    return LV2_STATE_SUCCESS;
}

// Keeps the text in a buffer of its own, so that a save costs the harness nothing.
LV2_State_Status storeNowhere(LV2_State_Handle, std::uint32_t, const void*, std::size_t,
                              std::uint32_t, std::uint32_t) {
    // Nothing is looked at or copied, so whatever a probe counts during allocatingCall comes from
    // the module's own save.
    return LV2_STATE_SUCCESS;
}

}  // namespace

namespace {

// One LV2 instance together with the memory its ports point to. The plug-in reads controls_ and
// atoms_ and writes latency_ through the addresses given to connect_port, so setting a parameter
// or queueing a message is a plain write here that takes effect at the next run.
class Lv2UnderTestImpl final : public Lv2UnderTest {
public:
    Lv2UnderTestImpl(ModuleUnderTest::Lv2Module& module, float rateHz, bool controlsConnected)
        : m_(module) {
        handle_ = m_.descriptor->instantiate(m_.descriptor, rateHz, m_.bundle.c_str(), m_.features);
        check(handle_ != nullptr, "instantiate gave no instance at " + std::to_string(rateHz));
        if (m_.descriptor->extension_data != nullptr) {
            state_ = static_cast<const LV2_State_Interface*>(
                m_.descriptor->extension_data(LV2_STATE__interface));
        }
        check(state_ != nullptr && state_->save != nullptr && state_->restore != nullptr,
              "no state interface");
        // The ports hold their declared defaults before anything is connected, so a first run
        // without any setParameter sees those values.
        for (int k = 0; k < kNumParameters; ++k)
            controls_[static_cast<std::size_t>(k)] =
                m_.ports[static_cast<std::size_t>(k)].defaultValue;
        if (controlsConnected)
            connectControls();
        // Has to come before the first run: a zeroed buffer carries neither the sequence type nor
        // the size of an empty sequence.
        clearSequence();
        m_.descriptor->connect_port(handle_, kPortControl, atoms_.data());
        m_.descriptor->connect_port(handle_, kPortLatency, &latency_);
    }
    ~Lv2UnderTestImpl() override {
        // An active instance has to be deactivated before cleanup, which ends the life of handle_.
        if (active_)
            m_.descriptor->deactivate(handle_);
        m_.descriptor->cleanup(handle_);
    }
    // The plug-in holds the addresses of controls_, latency_ and atoms_, which a copy would not
    // share, and two owners would both clean up the same handle.
    Lv2UnderTestImpl(const Lv2UnderTestImpl&) = delete;
    Lv2UnderTestImpl& operator=(const Lv2UnderTestImpl&) = delete;

    void activate(int) override {
        // A second call does nothing, so applyParameters can call this at any time. LV2 lets a
        // plug-in leave activate null; the instance counts as active all the same.
        if (!active_ && m_.descriptor->activate != nullptr)
            m_.descriptor->activate(handle_);
        active_ = true;
    }
    void deactivate() override {
        if (active_ && m_.descriptor->deactivate != nullptr)
            m_.descriptor->deactivate(handle_);
        active_ = false;
    }
    // Hosts may move the audio buffers between runs, and do: connected anew every time.
    void process(float** in, float** out, int frames) override {
        if (!active_)  // not check(): its message would be an allocation inside the watch
            fail("the harness ran an LV2 instance that is not active");
        for (std::uint32_t c = 0; c < 2; ++c) {
            // With c at 0 and 1 this connects input ports 0 and 1 and output ports 2 and 3.
            m_.descriptor->connect_port(handle_, kPortAudioInL + c, in[c]);
            m_.descriptor->connect_port(handle_, kPortAudioOutL + c, out[c]);
        }
        m_.descriptor->run(handle_, static_cast<std::uint32_t>(frames));
        // The messages went with this run; without the reset they would be played again in every
        // later block.
        clearSequence();
    }
    void queueMidi(int frame, std::uint8_t status, std::uint8_t data1,
                   std::uint8_t data2) override {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atoms_.data());
        // An event header is 16 bytes; with three MIDI bytes that makes 19, padded to 24 because
        // each event in a sequence starts on an 8-byte boundary. The full 256 messages take 6144
        // bytes plus 16 of headers, which fits the 8192 bytes of atoms_.
        const std::uint32_t eventSize = lv2_atom_pad_size(sizeof(LV2_Atom_Event) + 3);
        check(sizeof(LV2_Atom) + sequence->atom.size + eventSize <= sizeof(atoms_),
              "too many queued MIDI messages");
        // The sequence's body starts after its atom header; events follow one another.
        char* at = reinterpret_cast<char*>(atoms_.data()) + sizeof(LV2_Atom) + sequence->atom.size;
        LV2_Atom_Event event{};
        // Events are appended in the order of the calls and not sorted. A sequence has to be in
        // time order, so callers queue by rising frame.
        event.time.frames = frame;
        // The event's own size counts just the MIDI bytes. The padding is counted in the size of
        // the sequence, which is also what places the next event.
        event.body.size = 3;
        event.body.type = m_.midiType;
        const std::uint8_t bytes[3] = {status, data1, data2};
        std::memcpy(at, &event, sizeof event);
        std::memcpy(at + sizeof event, bytes, sizeof bytes);
        sequence->atom.size += eventSize;
    }
    void setParameter(int index, float position) override {
        const ControlPort& port = m_.ports[static_cast<std::size_t>(index)];
        // A stepped port from 0 to 3 at position 0.5 gives 1.5, which rounds to 2. The position is
        // not clamped, so one outside 0..1 gives a value outside the range.
        float value = port.minimum + position * (port.maximum - port.minimum);
        if (port.stepped)
            value = std::round(value);
        setPortValue(index, value);
    }
    void applyParameters() override {
        // The instance stays active afterwards. Messages already queued go out with this one frame
        // too.
        activate(1);
        float l = 0.f, r = 0.f, ol = 0.f, orr = 0.f;
        float* in[2] = {&l, &r};
        float* out[2] = {&ol, &orr};
        process(in, out, 1);
    }
    std::array<float, 48> parameters() override {
        // QUORVIVOICE_V4:program:name:v0,...,v47:... with ':' escaped in the name.
        const std::string text = saveState();
        // Goes to the third colon. In "QUORVIVOICE_V4:5:Pad:0.5,0.25" the colons are at 14, 16 and
        // 20, so the values start at 21. This holds only while a colon inside the name is escaped
        // to something without a colon in it.
        std::size_t at = 0;
        for (int field = 0; field < 3 && at != std::string::npos; ++field)
            at = text.find(':', at + 1);
        check(at != std::string::npos, "the saved state has no parameter field");
        std::array<float, 48> values{};
        const char* p = text.c_str() + at + 1;
        for (int k = 0; k < kNumParameters; ++k) {
            // p stands at the start of the previous value, so the next comma is the one that ends
            // it. strtof stops at a comma by itself.
            if (k > 0) {
                p = std::strchr(p, ',');
                check(p != nullptr, "the saved state has too few parameters");
                ++p;
            }
            values[static_cast<std::size_t>(k)] = std::strtof(p, nullptr);
        }
        return values;
    }
    int numPrograms() override { return static_cast<int>(m_.presets.size()); }
    void selectProgram(int program) override {
        for (const auto& [k, value] : m_.presets[static_cast<std::size_t>(program)])
            setPortValue(k, value);
    }
    std::string saveState() override {
        std::string text;
        Stored stored{m_.stateKey, &text};
        const LV2_State_Status status = state_->save(
            handle_, storeText, &stored, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, m_.features);
        // Empty text also covers a save that reported success without storing anything under the
        // key.
        check(status == LV2_STATE_SUCCESS && !text.empty() && !stored.otherKey,
              "save stored no text under the chunk key");
        return text;
    }
    bool restoreState(const std::string& bytes) override {
        // The size of an atom:String includes its terminating zero, which c_str() supplies; hence
        // the one byte more.
        return restoreRaw(bytes.c_str(), bytes.size() + 1, true);
    }
    int latencySamples() override { return static_cast<int>(latency_); }
    void allocatingCall() override {
        // Serves only as a handle that is not null; storeNowhere does not touch it.
        int calls = 0;
        state_->save(handle_, storeNowhere, &calls, 0, m_.features);
    }
    Lv2UnderTest* lv2() override { return this; }

    void setPortValue(int index, float portValue) override {
        controls_[static_cast<std::size_t>(index)] = portValue;
    }
    float portMinimum(int index) const override {
        return m_.ports[static_cast<std::size_t>(index)].minimum;
    }
    float portMaximum(int index) const override {
        return m_.ports[static_cast<std::size_t>(index)].maximum;
    }
    float latencyPort() const override { return latency_; }
    void setLatencyPort(float value) override { latency_ = value; }
    bool restoreRaw(const void* data, std::size_t size, bool asString) override {
        // Lives on the stack for the length of the call. The type is all that differs between the
        // two forms, so a test can offer the same bytes as a string or as a chunk.
        Retrieved r{data, size, asString ? m_.stringType : m_.chunkType, m_.stateKey};
        return state_->restore(handle_, retrieveOne, &r, 0, m_.features) == LV2_STATE_SUCCESS;
    }
    void connectControls() override {
        // Connecting copies no values: the plug-in gets the addresses, and its next run reads
        // whatever was written to controls_ before.
        for (int k = 0; k < kNumParameters; ++k) {
            m_.descriptor->connect_port(handle_,
                                        kPortFirstParameter + static_cast<std::uint32_t>(k),
                                        &controls_[static_cast<std::size_t>(k)]);
        }
    }

private:
    // An empty sequence has the size of its body header, 8 bytes, not 0. Unit 0 means that event
    // times are in frames, as queueMidi writes them. Old event bytes stay in the buffer but lie
    // beyond the size.
    void clearSequence() {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atoms_.data());
        sequence->atom.type = m_.sequenceType;
        sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
        sequence->body.unit = 0;
        sequence->body.pad = 0;
    }

    ModuleUnderTest::Lv2Module& m_;
    LV2_Handle handle_ = nullptr;
    const LV2_State_Interface* state_ = nullptr;
    bool active_ = false;
    std::array<float, kNumParameters> controls_{};
    // Stays at -1 until a run writes the port, which is how latencySamples shows that no block has
    // run yet.
    float latency_ = -1.f;
    // The atom port's buffer, 8-byte aligned as atoms are.
    std::array<std::uint64_t, 1024> atoms_{};
};

}  // namespace

// ---- The module ----------------------------------------------------------------------

ModuleUnderTest::ModuleUnderTest() {
    // Exactly one of lv2_ and vst_ is set from here on, and the other methods test lv2_ to tell
    // the format.
    if (gFormat == Format::Lv2) {
        check(!gLv2BundlePath.empty(), "no LV2 bundle named");
        lv2_ = std::make_unique<Lv2Module>(gLv2BundlePath);
        return;
    }
    check(!gPluginPath.empty(), "this build has no such module");
    std::string error;
    vst_ = PluginLibrary::load(gPluginPath, error);
    check(vst_ != nullptr, error);
}

// Defined here and not in the header, because unique_ptr needs the complete Lv2Module to delete
// it.
ModuleUnderTest::~ModuleUnderTest() = default;

std::unique_ptr<PluginUnderTest> ModuleUnderTest::create(float rateHz, bool controlsConnected) {
    if (lv2_ != nullptr)
        return std::make_unique<Lv2UnderTestImpl>(*lv2_, rateHz, controlsConnected);
    auto p = std::make_unique<PluginInstance>(vst_->createEffect(hostCallback));
    check(p->effect() != nullptr, "no effect");
    // The effect is opened before the VstUnderTest constructor sends it the sample rate.
    p->dispatch(vst::kOpOpen);
    return std::make_unique<VstUnderTest>(std::move(p), rateHz);
}

Concurrency ModuleUnderTest::concurrency() const {
    // In LV2 the control ports are plain floats that run reads without any lock, so no other
    // thread may write them meanwhile. Restoring beside run depends on what the bundle declares.
    if (lv2_ != nullptr)
        return {false, false, lv2_->threadSafeRestore};
    return {true, true, true};
}

int expectedLatencyOf(ModuleUnderTest& module, float rateHz) {
    auto fresh = module.create(rateHz);
    // Final for a VST 2.x effect, which was told its rate in create. For LV2 it is still the -1
    // that latency_ starts with.
    int latency = fresh->latencySamples();
    if (fresh->lv2() != nullptr) {
        // The latency port is written by run; one frame of silence gets it out.
        float l = 0.f, r = 0.f, ol = 0.f, orr = 0.f;
        float* in[2] = {&l, &r};
        float* out[2] = {&ol, &orr};
        fresh->activate(1);
        fresh->process(in, out, 1);
        latency = fresh->latencySamples();
    }
    // At 48000 Hz the nominal is 720 samples. It is a lower bound only: a larger latency passes
    // and is returned as the expected one.
    const auto nominal = std::lround(0.015f * rateHz);
    check(latency >= nominal, "a latency below the nominal " + std::to_string(nominal) +
                                  " samples at " + std::to_string(rateHz) + " Hz");
    return latency;
}

}  // namespace qv::validate
