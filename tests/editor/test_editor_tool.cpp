// quorvi-editor run as a user runs it: a script of X input against the editor it opens,
// and the parameters it prints once the editor has closed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "params/parameter_table.h"
#include "run_program.h"
#include "tests/persistence/user_env.h"

namespace qv::test {
namespace {

using Values = std::map<std::string, float>;

// NAME=VALUE lines, one per parameter.
Values parametersOf(const std::string& out) {
    Values values;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = std::stof(line.substr(eq + 1));
    }
    return values;
}

class EditorTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The X authority cookie is found through HOME, which the per-user folder moves.
        if (const char* home = std::getenv("HOME"); home != nullptr)
            setenv("XAUTHORITY", (std::string(home) + "/.Xauthority").c_str(), 0);
        user = std::make_unique<UserEnv>();
        // In a sanitizer build the tool, unlike the tests, has no word for LeakSanitizer
        // about Fontconfig's caches (lsan_font_caches.cpp).
        const std::string suppressions = user->root() + "/lsan.supp";
        std::ofstream(suppressions) << "leak:libfontconfig.so\n";
        if (const char* lsan = std::getenv("LSAN_OPTIONS"); lsan != nullptr)
            savedLsan = lsan;
        setenv("LSAN_OPTIONS",
               (savedLsan.value_or("") + (savedLsan ? ":" : "") +
                "print_suppressions=0:suppressions=" + suppressions)
                   .c_str(),
               1);
    }
    void TearDown() override {
        if (savedLsan)
            setenv("LSAN_OPTIONS", savedLsan->c_str(), 1);
        else
            unsetenv("LSAN_OPTIONS");
        user.reset();
    }

    // The tool on the built module with a script of the given text; its printed values.
    Values run(const std::string& script, const std::vector<std::string>& options) {
        const std::string path = user->root() + "/input.txt";
        std::ofstream(path) << script;
        std::vector<std::string> argv = {QV_EDITOR_TOOL_PATH, "--plugin", QV_PLUGIN_PATH,
                                         "--script",          path,       "--print-parameters"};
        argv.insert(argv.end(), options.begin(), options.end());
        const ProgramResult r = runProgram(argv, user->root() + "/tool");
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Values values = parametersOf(r.out);
        EXPECT_EQ(values.size(), static_cast<std::size_t>(kNumParameters)) << r.out;
        return values;
    }

    std::unique_ptr<UserEnv> user;
    std::optional<std::string> savedLsan;
};

TEST_F(EditorTool, ScriptedInputReachesTheEditorAtEveryScale) {
    const std::vector<std::string> start = {"--set",     "OutGain=0.9", "--set",
                                            "Pitch=0.5", "--set",       "DryWet=0.5"};
    const Values before = run("# nothing\n", start);
    ASSERT_EQ(before.size(), static_cast<std::size_t>(kNumParameters));
    EXPECT_FLOAT_EQ(before.at("OutGain"), 0.9f);

    // OUTPUT typed -6 dB, one PITCH notch (a semitone of 96), the dry/wet dot.
    const std::string script =
        "click left 766 612\n"
        "type -6\n"
        "key Return\n"
        "wheel up 166 452\n"
        "click left 1138 24\n";
    Values expected = before;
    expected["OutGain"] = 0.5f;
    expected["Pitch"] = 0.5f + 1.f / 96.f;
    expected["DryWet"] = 0.f;
    for (const char* scale : {"1", "1.5", "2"}) {
        SCOPED_TRACE(scale);
        std::vector<std::string> options = start;
        options.insert(options.end(), {"--scale", scale});
        const Values after = run(script, options);
        ASSERT_EQ(after.size(), expected.size());
        for (const auto& [name, value] : expected) EXPECT_NEAR(after.at(name), value, 1e-6) << name;
    }
}

}  // namespace
}  // namespace qv::test
