// What a host sees before it processes anything: the exports, the descriptor, parameter
// access and the behaviour after close.
#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string>

#include "host_fixture.h"

namespace qv::test {
namespace {

// Checks the plug-in from outside, first as a library file and then through the descriptor of an
// instance. The Module tests read the symbol table and load the library by hand, while the
// Descriptor tests use the instance that the fixture provides. Closing is the turning point: the
// descriptor must stay readable after it, with its instance pointers null and its functions still
// callable.
std::set<std::string> exportedSymbols(const char* path) {
    const std::string command = std::string(QV_NM_PATH) + " -D --defined-only " + path;
    std::set<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    // An empty set differs from the expected names, so a command that cannot start fails the test.
    if (pipe == nullptr)
        return names;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), line.size(), pipe) != nullptr) {
        std::string s(line.data());
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        // The name is what follows the last space: "0000000000001139 T main" gives "main". A line
        // without a space is kept whole.
        const auto space = s.rfind(' ');
        names.insert(space == std::string::npos ? s : s.substr(space + 1));
    }
    pclose(pipe);
    return names;
}

TEST(Module, ExportsExactlyTheFourEntryNames) {
    const std::set<std::string> expected = {"ExitDll", "InitDll", "VSTPluginMain", "main"};
    EXPECT_EQ(exportedSymbols(QV_PLUGIN_PATH), expected);
}

TEST(Module, BothEntryNamesCreateAnInstance) {
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call. RTLD_LOCAL keeps the
    // library's names, `main` among them, out of the global lookup.
    void* handle = dlopen(QV_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const char* name : {"VSTPluginMain", "main"}) {
        auto entry = reinterpret_cast<host::PluginEntryProc>(dlsym(handle, name));
        ASSERT_NE(entry, nullptr) << name;
        vst::Effect* effect = entry(RecordingHost::callback);
        ASSERT_NE(effect, nullptr) << name;
        EXPECT_EQ(effect->magic, vst::kEffectMagic);
        // Each instance is closed before the next one is made, and both before dlclose, after
        // which the effect's function pointers would lead into unmapped code.
        EXPECT_EQ(effect->dispatcher(effect, vst::kOpClose, 0, 0, nullptr, 0.f), 1);
    }
    auto init = reinterpret_cast<void (*)()>(dlsym(handle, "InitDll"));
    auto exit = reinterpret_cast<void (*)()>(dlsym(handle, "ExitDll"));
    ASSERT_TRUE(init != nullptr && exit != nullptr);
    init();
    exit();
    dlclose(handle);
}

using Descriptor = HostFixture;

TEST_F(Descriptor, FieldsBeforeAnyRateIsSet) {
    const vst::Effect& e = *plugin->effect();
    EXPECT_EQ(e.numPrograms, 63);
    EXPECT_EQ(e.numParams, 48);
    EXPECT_EQ(e.numInputs, 2);
    EXPECT_EQ(e.numOutputs, 2);
    EXPECT_EQ(e.flags, 0x31);
    EXPECT_EQ(e.version, 1000);
    EXPECT_EQ(e.uniqueID, 0x51564F58);
    EXPECT_EQ(e.initialDelay, 751);  // 17 ms at 44.1 kHz: see the latency figures test
    EXPECT_NE(e.processReplacing, nullptr);
    EXPECT_EQ(e.process, e.processReplacing);
    EXPECT_EQ(e.processDoubleReplacing, nullptr);
    EXPECT_NE(e.object, nullptr);
    // Both fields must hold the same pointer; closing sets both to null.
    EXPECT_EQ(e.object, e.user);
    EXPECT_EQ(e.realQualities, 0);
    EXPECT_EQ(e.ioRatio, 0.f);
    for (char c : e.future) ASSERT_EQ(c, 0);
    EXPECT_TRUE(RecordingHost::take().empty()) << "creation must not call the host";
}

TEST_F(Descriptor, ParameterAccessClampsAndIgnoresBadIndices) {
    const float before = plugin->getParameter(3);
    // Valid indices run from 0 to 47, so 48 and -1 are the nearest bad ones on either side.
    // Reading parameter 3 again shows that it was not written instead.
    plugin->setParameter(48, 0.9f);
    plugin->setParameter(-1, 0.9f);
    EXPECT_EQ(plugin->getParameter(3), before);
    EXPECT_EQ(plugin->getParameter(48), 0.f);
    EXPECT_EQ(plugin->getParameter(-1), 0.f);

    const struct {
        float in, stored;
    } cases[] = {{1.5f, 1.f},
                 {-0.2f, 0.f},
                 {0.25f, 0.25f},
                 {std::numeric_limits<float>::infinity(), 1.f},
                 {-std::numeric_limits<float>::infinity(), 0.f},
                 {std::numeric_limits<float>::quiet_NaN(), 0.f}};
    for (const auto& c : cases) {
        plugin->setParameter(3, c.in);
        EXPECT_EQ(plugin->getParameter(3), c.stored) << c.in;
    }
}

TEST_F(Descriptor, LateCallsAfterCloseDoNothing) {
    // The pointer is taken before closing because the calls below go straight through the
    // descriptor, as those of a late host would.
    vst::Effect* effect = plugin->effect();
    EXPECT_EQ(plugin->dispatch(vst::kOpClose), 1);
    EXPECT_EQ(effect->object, nullptr);
    EXPECT_EQ(effect->user, nullptr);
    EXPECT_EQ(effect->getParameter(effect, 3), 0.f);
    effect->setParameter(effect, 3, 0.5f);
    Buffers b(64, 0.5f);
    std::fill(b.outL.begin(), b.outL.end(), 7.f);
    effect->processReplacing(effect, b.in, b.out, 64);
    EXPECT_EQ(b.outL[0], 7.f);
    EXPECT_EQ(effect->dispatcher(effect, vst::kOpMainsChanged, 0, 1, nullptr, 0.f), 1);
    // Without an instance there is no program to set, so the answer is 0, while switching on and a
    // second close still answer 1.
    EXPECT_EQ(effect->dispatcher(effect, vst::kOpSetProgram, 0, 3, nullptr, 0.f), 0);
    EXPECT_EQ(effect->dispatcher(effect, vst::kOpClose, 0, 0, nullptr, 0.f), 1);
}

TEST_F(Descriptor, InstancesAreIndependent) {
    auto second = createInstance();
    plugin->setParameter(3, 0.1f);
    second->setParameter(3, 0.9f);
    // Both values are read only after both writes, so storage shared between instances would show
    // 0.9 here.
    EXPECT_EQ(plugin->getParameter(3), 0.1f);
    EXPECT_EQ(second->getParameter(3), 0.9f);
}

}  // namespace
}  // namespace qv::test
