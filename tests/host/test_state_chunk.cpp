// The state chunk through the host interface: round trips, the older forms, damaged
// texts and the locale the host process runs in.
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <locale>
#include <random>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "tests/support/state_text.h"

namespace qv::test {
namespace {

// Exercises the plug-in's state chunk through the host's dispatch call: what a save writes, what a
// restore reads, clamps or ignores, and what it refuses. A test typically feeds a text or binary
// block through setChunk, reads the result back through getChunk, and compares parameters,
// rendered samples or the colon-separated fields that split returns. A full text has 17 fields,
// and the tests address them by index: 0 is the tag, 1 the program, 2 the name, 3 the parameter
// list, 10 the layers and 14 the live mode. A second instance shows that the text alone carries
// the state.
std::string getChunk(host::PluginInstance& p) {
    void* data = nullptr;
    const std::intptr_t n = p.dispatch(vst::kOpGetChunk, 0, 0, &data);
    if (n <= 0 || data == nullptr)
        return {};
    // The bytes are copied into a string here, so a saved state can be compared after further
    // calls on the same instance.
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(n));
}

// Passes the length in the value argument and returns the plug-in's answer, which the tests expect
// to be 1 for an accepted state and 0 for a refused one.
std::intptr_t setChunk(host::PluginInstance& p, const std::string& bytes) {
    return p.dispatch(vst::kOpSetChunk, 0, static_cast<std::intptr_t>(bytes.size()),
                      const_cast<char*>(bytes.data()));
}

std::string programName(host::PluginInstance& p) {
    // The buffer starts zeroed, so the result is an empty string if the call writes nothing.
    char buf[64] = {};
    p.dispatch(vst::kOpGetProgramName, 0, 0, buf);
    return buf;
}

// Empty fields are kept so that indices stay fixed: "a::b" split at the colon gives three entries,
// and an empty string gives one empty entry.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = s.find(sep, start);
        // At the last field the search returns npos; the length is then larger than what is left,
        // and substr stops at the end of the string.
        out.push_back(s.substr(start, at - start));
        if (at == std::string::npos)
            return out;
        start = at + 1;
    }
}

// A version 4 text with every setting away from its default.
std::string richText() {
    std::string params;
    for (int i = 0; i < 48; ++i) {
        if (i > 0)
            params += ',';
        // Since 7 and 100 share no factor, the 48 values all differ and a swapped pair would be
        // noticed. Index 15 gives 105 % 100 = 5, written as 0.050000.
        params += std::to_string(0.01 * ((i * 7) % 100)).substr(0, 8);
    }
    // In the name, %3A stands for a colon and %25 for a percent sign, so it decodes to "My:Take %5
    // of 3". The text stops at field 14, leaving out the formant mode and the correction style.
    return "QUORVIVOICE_V4:17:My%3ATake %255 of 3:" + params +
           ":5:0:1:7:0:3:1,2,-0.2500,0.5000,1.5000;0,8,0.1000,0.9000,-3.0000;"
           "1,4,0.3000,0.2000,0.0000;1,6,-0.9000,0.4000,2.2000:1:2055:1:1";
}

// 40 blocks of a sine at radiansPerSample through a started instance, both channels.
std::vector<float> renderSine(host::PluginInstance& p, float radiansPerSample) {
    p.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 44100.f);
    p.dispatch(vst::kOpMainsChanged, 0, 1);
    std::vector<float> out;
    for (int k = 0; k < 40; ++k) {
        Buffers b(256);
        for (int i = 0; i < 256; ++i)
            b.inL[i] = b.inR[i] = 0.4f * std::sin(radiansPerSample * (k * 256 + i));
        p.processReplacing(b.in, b.out, 256);
        // Each block appends 256 left and then 256 right samples, so the result holds 20480
        // values, meant for comparison with another result of this function.
        out.insert(out.end(), b.outL.begin(), b.outL.end());
        out.insert(out.end(), b.outR.begin(), b.outR.end());
    }
    return out;
}

class StateChunk : public HostFixture {};

TEST_F(StateChunk, SaveRestoreSaveIsByteIdenticalAndSoundsTheSame) {
    ASSERT_EQ(setChunk(*plugin, richText()), 1);
    const std::string saved = getChunk(*plugin);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    ASSERT_EQ(saved.rfind("QUORVIVOICE_V4:17:", 0), 0u) << saved;

    auto restored = createInstance();
    ASSERT_EQ(setChunk(*restored, saved), 1);
    EXPECT_EQ(getChunk(*restored), saved);
    EXPECT_EQ(programName(*restored), "My:Take %5 of 3");

    // Both instances now render the same input to the same output.
    EXPECT_EQ(renderSine(*plugin, 0.01f), renderSine(*restored, 0.01f));
}

TEST_F(StateChunk, WritesTheCurrentStateInVersion4Layout) {
    plugin->dispatch(vst::kOpSetProgram, 0, 61);
    const auto fields = split(getChunk(*plugin), ':');
    ASSERT_EQ(fields.size(), 17u);
    EXPECT_EQ(fields[0], "QUORVIVOICE_V4");
    EXPECT_EQ(fields[1], "61");
    EXPECT_EQ(fields[2], "Hard-Lock Fifth Choir");
    const auto params = split(fields[3], ',');
    ASSERT_EQ(params.size(), 48u);
    EXPECT_EQ(params[14], "0.980000");
    EXPECT_EQ(params[31], "0.750000");
    EXPECT_EQ(fields[9], "2");  // layer preset
    const auto layers = split(fields[10], ';');
    ASSERT_EQ(layers.size(), 4u);
    EXPECT_EQ(layers[0], "1,0,-0.7200,0.7200,0.0000");
    EXPECT_EQ(layers[2], "1,5,-0.5000,0.4400,0.8000");
    EXPECT_EQ(fields[11], "0");  // multiband tune
    EXPECT_EQ(fields[14], "0");  // live mode
    EXPECT_EQ(fields[15], "1");  // formant mode: natural, as every factory program starts
    EXPECT_EQ(fields[16], "1");  // correction style: natural
}

TEST_F(StateChunk, SettingsAreClampedAndReducedOnRead) {
    std::string zeros = "0";
    for (int i = 1; i < 48; ++i) zeros += ",0";
    // Each setting is out of range or malformed in its own way: tab 99, target mode 7, note -1,
    // preset 9, then three layer entries and a 16-bit value. The first layer has 12, 2.0, -1 and
    // 30, which come back as 8, 1, 0 and 12.
    const std::string text = "QUORVIVOICE_V4:0:Clamp:" + zeros +
                             ":99:1:7:-1:1:9:1,12,2.0,-1,30;x,1,0,0,0;1,1,1,1:0:65535:0:0";
    ASSERT_EQ(setChunk(*plugin, text), 1);
    const auto fields = split(getChunk(*plugin), ':');
    EXPECT_EQ(fields[4], "7");   // tab clamped
    EXPECT_EQ(fields[5], "1");   // bypass
    EXPECT_EQ(fields[6], "2");   // target mode clamped
    // Notes run from 0 to 11, so -1 becomes the last one instead of being clamped to 0.
    EXPECT_EQ(fields[7], "11");  // click note -1 wraps
    EXPECT_EQ(fields[9], "3");   // preset 9 loads the last one
    const auto layers = split(fields[10], ';');
    EXPECT_EQ(layers[0], "1,8,1.0000,0.0000,12.0000");
    EXPECT_EQ(layers[1], "1,1,0.7500,0.6800,0.0000") << "unparsable entry keeps the preset";
    EXPECT_EQ(layers[2], "1,2,-0.3800,0.5400,-1.8000") << "four values are not enough";
    // 4095 is the largest value twelve bits can hold; the text asked for 65535.
    EXPECT_EQ(fields[12], "4095");
    // The parameter list held 0 at index 16, so the separate bypass field has overridden it.
    EXPECT_EQ(plugin->getParameter(16), 1.f);
}

// Fields 4 to 10 keep what the instance had, while 11 to 14 go to 0. The rich text set those four
// to 1, 2055, 1 and 1 beforehand, so the zeros can come only from the second restore.
TEST_F(StateChunk, TextCutAfterTheParametersTurnsTheNewerSettingsOff) {
    ASSERT_EQ(setChunk(*plugin, richText()), 1);
    const std::string before = getChunk(*plugin);
    const auto full = split(before, ':');
    std::string params;
    for (int i = 0; i < 48; ++i) params += (i ? "," : "") + std::string("0.500000");
    ASSERT_EQ(setChunk(*plugin, "QUORVIVOICE_V4:3:Cut:" + params), 1);
    const auto after = split(getChunk(*plugin), ':');
    EXPECT_EQ(after[1], "3");
    EXPECT_EQ(after[2], "Cut");
    EXPECT_EQ(after[3], params);
    for (int f = 4; f <= 10; ++f) {
        if (f == 5)
            continue;  // bypass follows the Bypass parameter once applied
        EXPECT_EQ(after[f], full[f]) << "field " << f << " must stay";
    }
    for (int f = 11; f <= 14; ++f) EXPECT_EQ(after[f], "0") << "field " << f << " must clear";
}

TEST_F(StateChunk, ReadsTheOlderForms) {
    std::string params;
    for (int i = 0; i < 48; ++i) params += (i ? "," : "") + std::to_string(i / 100.0);

    // Version 2 carries a tab and a bypass after the parameters. An out-of-range tab is ignored
    // here, unlike in version 4, where 99 is clamped to 7.
    ASSERT_EQ(setChunk(*plugin, "QUORVIVOICE_V2:12:Old Two:" + params + ":9:1"), 1);
    EXPECT_EQ(plugin->dispatch(vst::kOpGetProgram), 12);
    EXPECT_EQ(programName(*plugin), "Old Two");
    EXPECT_FLOAT_EQ(plugin->getParameter(47), 0.47f);
    EXPECT_EQ(plugin->getParameter(16), 1.f);
    EXPECT_EQ(split(getChunk(*plugin), ':')[4], "0") << "tab 9 is ignored";

    auto v1 = createInstance();
    // Each value takes eight characters and a comma, so 35 characters hold exactly four values,
    // 0.00 to 0.03. The line after the newline adds none, and index 47 keeps the 0.72 of a new
    // instance.
    ASSERT_EQ(setChunk(*v1, "QUORVIVOICE_V1:4:Old One:" + params.substr(0, 35) + "\nrest"), 1);
    EXPECT_EQ(v1->dispatch(vst::kOpGetProgram), 4);
    EXPECT_FLOAT_EQ(v1->getParameter(3), 0.03f);
    EXPECT_FLOAT_EQ(v1->getParameter(47), 0.72f) << "parameters beyond the list stay";

    // The binary form is a 32-bit program number followed by 48 floats: 4 + 48 * 4 = 196 bytes.
    // One byte less is refused at the end of this test.
    std::vector<unsigned char> binary(196);
    const std::int32_t program = 5;
    std::memcpy(binary.data(), &program, 4);
    for (int i = 0; i < 48; ++i) {
        // Multiples of 1/64 are exact in a float, and even the last value, 1 - 47/64 = 0.265625,
        // stays inside the range.
        const float v = 1.f - i / 64.f;
        std::memcpy(binary.data() + 4 + 4 * i, &v, 4);
    }
    auto bin = createInstance();
    const std::string bytes(binary.begin(), binary.end());
    ASSERT_EQ(setChunk(*bin, bytes), 1);
    EXPECT_EQ(bin->dispatch(vst::kOpGetProgram), 5);
    // The binary layout has no room for a name, so the one expected here belongs to program 5.
    EXPECT_EQ(programName(*bin), "Hyperpop Cyber");
    EXPECT_FLOAT_EQ(bin->getParameter(10), 1.f - 10 / 64.f);
    EXPECT_EQ(setChunk(*bin, bytes.substr(0, 195)), 0);
}

TEST_F(StateChunk, MalformedAndNonFiniteNumbers) {
    // The values 1e30 and 1e50 part ways: the first fits a float and is clamped to 1, the second
    // exceeds the float range and reads as 0, like inf. Hex is not understood, so 0x10 gives 0.
    std::string params = "nan,inf,-inf,1e30,abc,,  +0.25,-3,1e50,0x10";
    // The program field has a leading space and a trailing letter; the 7 between them is still
    // read.
    ASSERT_EQ(setChunk(*plugin, "QUORVIVOICE_V4: 7x:Bad:" + params + ":nan:inf:1e30:x:2"), 1);
    EXPECT_EQ(plugin->dispatch(vst::kOpGetProgram), 7);
    const float expected[] = {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.25f, 0.f, 0.f, 0.f};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(plugin->getParameter(i), expected[i]) << i;

    start(44100.f);
    Buffers b(512, 0.3f);
    process(b);
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(std::isfinite(b.outL[i]));
    // The clamped value is what gets saved, not the 1e30 that came in.
    EXPECT_EQ(split(split(getChunk(*plugin), ':')[3], ',')[3], "1.000000");
}

// Whatever a damaged or foreign state holds, the host reads back values in 0..1, or the
// state is refused and nothing changes.
TEST_F(StateChunk, RestoredValuesStayInsideTheRangeOrTheStateIsRefused) {
    std::string params = "1e30,-5,1.0000001,0.5";
    for (int i = 4; i < 48; ++i) params += ",2";
    ASSERT_EQ(setChunk(*plugin, "QUORVIVOICE_V4:0:Wide:" + params), 1);
    EXPECT_EQ(plugin->getParameter(0), 1.f);
    EXPECT_EQ(plugin->getParameter(1), 0.f);
    EXPECT_EQ(plugin->getParameter(2), 1.f);
    EXPECT_EQ(plugin->getParameter(3), 0.5f);

    std::vector<unsigned char> binary(196);
    // The finite 1e30 is clamped to 1, but infinity and NaN become 0. Repeating the six values
    // over 48 slots puts each kind at eight different parameters.
    const float values[] = {1e30f, -5.f, NAN, INFINITY, -1e-30f, 0.25f};
    for (int i = 0; i < 48; ++i) std::memcpy(binary.data() + 4 + 4 * i, &values[i % 6], 4);
    auto bin = createInstance();
    ASSERT_EQ(setChunk(*bin, std::string(binary.begin(), binary.end())), 1);
    const float expected[] = {1.f, 0.f, 0.f, 0.f, 0.f, 0.25f};
    for (int i = 0; i < 48; ++i) EXPECT_EQ(bin->getParameter(i), expected[i % 6]) << i;

    const std::string before = getChunk(*plugin);
    // This text and the next are longer than the 196 bytes of the binary form, so their refusal
    // cannot come from being too short; the unknown version after the prefix must decide it.
    std::string future = "QUORVIVOICE_V5:3:Next:" + params;
    future.resize(400, ' ');
    EXPECT_EQ(setChunk(*plugin, future), 0);
    EXPECT_EQ(setChunk(*plugin, "QUORVIVOICE_" + std::string(300, '9')), 0);
    EXPECT_EQ(getChunk(*plugin), before);
}

TEST_F(StateChunk, NamesWithColonsAndPercentSignsRoundTrip) {
    // A name that already contains %3A must come back literally, which works only if the percent
    // sign is escaped as well as the colon.
    for (const std::string name : {"A:B", "100%", "%3A literal", ":::", "%25%"}) {
        plugin->dispatch(vst::kOpSetProgramName, 0, 0, const_cast<char*>(name.c_str()));
        const std::string text = getChunk(*plugin);
        EXPECT_EQ(split(text, ':').size(), 17u) << text;
        auto other = createInstance();
        ASSERT_EQ(setChunk(*other, text), 1);
        // The cut at 23 characters changes none of these names; the longest has 11.
        EXPECT_EQ(programName(*other), name.substr(0, 23));
        EXPECT_EQ(getChunk(*other), text);
    }
}

// A host that switches Bypass and saves before the next block must not lose it, and the
// restored text must save back byte for byte.
TEST_F(StateChunk, BypassSetJustBeforeASaveSurvivesTheRoundTrip) {
    // No block is processed between this call and the save, so the save must take the value from
    // the parameter and not wait for audio processing to apply it.
    plugin->setParameter(16, 0.7f);
    const std::string saved = getChunk(*plugin);
    auto restored = createInstance();
    ASSERT_EQ(setChunk(*restored, saved), 1);
    EXPECT_EQ(getChunk(*restored), saved);
    EXPECT_FLOAT_EQ(restored->getParameter(16), 0.7f);
    restored->dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 44100.f);
    restored->dispatch(vst::kOpMainsChanged, 0, 1);
    const int d = restored->latencySamples();
    // The first d output frames belong to the latency, so 256 more are rendered to have something
    // to check. With a constant input this shows unchanged level, not alignment.
    Buffers b(d + 256, 0.3f);
    restored->processReplacing(b.in, b.out, b.frames());
    for (int i = d; i < b.frames(); ++i)
        ASSERT_EQ(b.outL[i], 0.3f) << "the restored instance is bypassed";
}

TEST_F(StateChunk, LiveModeRestoreTellsTheHostTheNewLatency) {
    // Clearing the recorder first lets the count below include only what the restore reports.
    RecordingHost::clear();
    auto fields = split(getChunk(*plugin), ':');
    ASSERT_EQ(fields.size(), 17u);
    fields[14] = "1";  // live mode
    // Joins the fields again with colons. The name field was never unescaped, so it cannot add a
    // separator.
    std::string text = fields[0];
    for (std::size_t i = 1; i < fields.size(); ++i) text += ":" + fields[i];
    const int studio = plugin->latencySamples();
    ASSERT_EQ(setChunk(*plugin, text), 1);
    EXPECT_LT(plugin->latencySamples(), studio);
    EXPECT_EQ(RecordingHost::count(vst::kHostIoChanged), 1);
}

// Texts saved before the formant mode existed end with the live mode: they restore as the
// classic shifter, the only one those builds had, and so sound as they did. A text that
// says natural comes back natural, and the voice then sounds different.
TEST_F(StateChunk, FormantModeIsClassicUnlessTheTextSaysNatural) {
    ASSERT_EQ(setChunk(*plugin, richText()), 1);
    const std::string classic = getChunk(*plugin);
    // A new instance starts out natural, so the 0 here comes from the restore: the rich text ends
    // before this field.
    ASSERT_EQ(split(classic, ':').at(15), "0");
    const std::string natural = test::withNaturalFormants(classic, true);
    ASSERT_NE(natural, classic);
    auto other = createInstance();
    ASSERT_EQ(setChunk(*other, natural), 1);
    EXPECT_EQ(getChunk(*other), natural);

    for (auto* p : {plugin.get(), other.get()}) p->setParameter(1, 0.5f + 7.f / 96.f);  // +7 st
    EXPECT_NE(renderSine(*plugin, 0.05f), renderSine(*other, 0.05f));
}

// The host process may run in any locale; the text is always the classic one.
TEST_F(StateChunk, TextDoesNotDependOnTheProcessLocale) {
    ASSERT_EQ(setChunk(*plugin, richText()), 1);
    const std::string classic = getChunk(*plugin);

    struct CommaDecimal : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        // Groups of three digits would turn the 2055 in this state into 2.055, and the decimal
        // comma would break up the parameter list.
        std::string do_grouping() const override { return "\3"; }
    };
    // The locale takes ownership of the facet, so nothing deletes it here. As this locale has no
    // name, installing it leaves the C library's locale alone, which is why setlocale is called
    // separately.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    // Copied because a later setlocale call may overwrite the string it returned.
    std::string cLocale = std::setlocale(LC_ALL, nullptr);
    const char* comma = nullptr;
    // The first locale installed on the machine is used; with none of them, the test still covers
    // the C++ stream locale.
    for (const char* candidate : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
        if (std::setlocale(LC_NUMERIC, candidate) != nullptr) {
            comma = candidate;
            break;
        }
    }
    const std::string localized = getChunk(*plugin);
    auto other = createInstance();
    const std::intptr_t accepted = setChunk(*other, classic);
    const std::string reread = getChunk(*other);
    // Both locales are put back before the checks, so failure messages and later tests run under
    // the usual one.
    std::setlocale(LC_ALL, cLocale.c_str());
    std::locale::global(previous);

    EXPECT_EQ(localized, classic) << (comma ? comma : "iostream locale only");
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(reread, classic);
}

// Whatever the bytes, the plug-in neither crashes nor ends up with a non-finite store.
TEST_F(StateChunk, DamagedDataNeverCrashes) {
    const std::string valid = [&] {
        setChunk(*plugin, richText());
        return getChunk(*plugin);
    }();
    auto p = createInstance();
    // One instance takes all the prefixes in turn, so each restore lands on whatever the previous
    // one left.
    for (std::size_t n = 0; n <= valid.size(); ++n) {
        const std::intptr_t result = setChunk(*p, valid.substr(0, n));
        // The tag with its colon is 15 characters long; from there on even a text without
        // parameters is accepted.
        EXPECT_EQ(result, n >= 15 ? 1 : 0) << n;
        for (int i = 0; i < 48; ++i) ASSERT_TRUE(std::isfinite(p->getParameter(i)));
        ASSERT_FALSE(getChunk(*p).empty());
    }

    EXPECT_EQ(plugin->dispatch(vst::kOpSetChunk, 0, 0, nullptr), 0);
    EXPECT_EQ(setChunk(*plugin, ""), 0);
    EXPECT_EQ(setChunk(*plugin, "QUORVIVOICE_V9:1:x"), 0);
    // Only the first 300 bytes count here, which ends the text in the middle of the parameter
    // list.
    EXPECT_EQ(plugin->dispatch(vst::kOpSetChunk, 300, 0, const_cast<char*>(valid.c_str())), 1)
        << "the length may come in the index";

    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(20261220);
    std::string noise(1 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    // The answer is not checked, since the noise may be refused or not; the store must be finite
    // either way.
    setChunk(*plugin, noise);
    for (int i = 0; i < 48; ++i) ASSERT_TRUE(std::isfinite(plugin->getParameter(i)));
    for (const char* tag : {"QUORVIVOICE_V4:", "QUORVIVOICE_V2:", "QUORVIVOICE_V1:"}) {
        std::string tagged = tag + noise.substr(0, 4096);
        EXPECT_EQ(setChunk(*plugin, tagged), 1);
        // The tag's 15 bytes stay intact, and turning semicolons into colons splits the noise into
        // more fields.
        std::replace(tagged.begin() + 15, tagged.end(), ';', ':');
        EXPECT_EQ(setChunk(*plugin, tagged), 1);
        for (int i = 0; i < 48; ++i) ASSERT_TRUE(std::isfinite(plugin->getParameter(i)));
    }
    start(44100.f);
    Buffers b(512, 0.3f);
    process(b);
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(std::isfinite(b.outL[i]) && std::isfinite(b.outR[i]));
}

}  // namespace
}  // namespace qv::test
