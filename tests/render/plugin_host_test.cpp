// The host library's own lookups, against the built module.
#include "tools/host/plugin_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::host {
namespace {

TEST(PluginHost, FindParameterTakesAnIndexAnExactNameOrAnyCaseName) {
    std::string why;
    auto library = PluginLibrary::load(QV_PLUGIN_PATH, why);
    ASSERT_TRUE(library) << why;
    // library is declared before plugin and so is destroyed after it.
    PluginInstance plugin(library->createEffect(basicHostCallback));
    ASSERT_NE(plugin.effect(), nullptr);
    plugin.dispatch(vst::kOpOpen);
    // At least two parameters keep index 0 and the last index distinct in the table below.
    ASSERT_GT(plugin.numParams(), 1);

    const int outGain = plugin.findParameter("OutGain");
    ASSERT_GE(outGain, 0);
    EXPECT_EQ(plugin.parameterName(outGain), "OutGain");
    const int last = plugin.numParams() - 1;
    // Numbers count as indices only from 0 to last. Names ignore case but must match in full: a
    // leading space or a missing last letter finds nothing.
    const std::vector<std::pair<std::string, int>> cases = {
        {"OutGain", outGain},
        {"outgain", outGain},
        {"OUTGAIN", outGain},
        {std::to_string(outGain), outGain},
        {"0", 0},
        {std::to_string(last), last},
        {std::to_string(last + 1), -1},
        {"-1", -1},
        {"", -1},
        {" OutGain", -1},
        {"OutGai", -1},
        {"NoSuchThing", -1},
    };
    for (const auto& [query, expected] : cases) {
        EXPECT_EQ(plugin.findParameter(query), expected) << "'" << query << "'";
    }
    // Every name the module reports finds its own index.
    for (int i = 0; i < plugin.numParams(); ++i) {
        const std::string name = plugin.parameterName(i);
        ASSERT_FALSE(name.empty()) << "parameter " << i;
        // This also requires names to be unique: if two parameters shared one, the lookup could
        // return only one index and the other would fail here.
        EXPECT_EQ(plugin.findParameter(name), i) << name;
    }
}

TEST(PluginHost, LoadFailureSaysWhy) {
    // The first path does not exist; the second is normally a text file on Linux, so it can be
    // opened but is not a shared library.
    for (const char* path : {"/nonexistent/QuorviVoice.so", "/etc/hostname"}) {
        std::string why;
        EXPECT_EQ(PluginLibrary::load(path, why), nullptr) << path;
        EXPECT_FALSE(why.empty()) << path;
    }
}

}  // namespace
}  // namespace qv::host
