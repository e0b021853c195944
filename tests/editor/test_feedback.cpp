// FEEDBACK as a user presses it, through synthetic X input on the real window: the
// screenshot is the picture the window showed, a second X client pastes the summary, and
// the panel's answers go by key and by click, with a stand-in xdg-open first on PATH.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "console_driver.h"
#include "editor/editor.h"
#include "editor/feedback_panel.h"
#include "editor/layout.h"
#include "persistence/settings_file.h"
#include "platform/canvas.h"
#include "report/report_builder.h"
#include "x_paster.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

constexpr double kFeedbackCentreX = editor::kFeedbackButtonX + editor::kFeedbackButtonW / 2;
constexpr double kHeaderY = 24;
constexpr double kYesX = editor::kFeedbackX + editor::kFeedbackW - 176;
constexpr double kButtonsCentreY = editor::kFeedbackY + 368;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What `file` makes of a file: an image reader of its own, not ours.
std::string fileType(const fs::path& path) {
    const std::string command = "file -b '" + path.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    return out;
}

class Feedback : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qv_feedback_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        reloadSettingsForTests();
        fs::create_directories(root / "bin");
        std::ofstream(root / "bin" / "xdg-open")
            << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << opened().string() << ".part' && "
            << "/bin/mv '" << opened().string() << ".part' '" << opened().string() << "'\n";
        fs::permissions(root / "bin" / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        savedPath = path != nullptr ? path : "";
        setenv("PATH", ((root / "bin").string() + ":" + savedPath).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        reloadSettingsForTests();
        fs::remove_all(root);
    }
    fs::path opened() const { return root / "opened.txt"; }
    fs::path feedbackFolder() const { return root / "config" / "QuorviAudio" / "Feedback"; }

    fs::path root;
    std::string savedPath;
};

TEST_F(Feedback, ReportScreenshotClipboardAndBothAnswers) {
    ConsoleDriver console;
    ASSERT_TRUE(console.ready());
    Paster paster;
    ASSERT_TRUE(paster.connected());
    ASSERT_EQ(console.scale(), 1.0) << "the screenshot is checked at the console's own size";
    Instance& plugin = *console.plugin();

    // The picture the window shows with the pointer on the button, as the press finds it.
    console.move(kFeedbackCentreX, kHeaderY);
    console.settle(300);
    const platform::Surface* frame = editorFrameSurface(plugin);
    ASSERT_NE(frame, nullptr);
    const auto shown = platform::Surface::create(frame->width(), frame->height());
    shown->copyFrom(*frame);
    console.click(kFeedbackCentreX, kHeaderY);

    const editor::FeedbackPanel& panel = plugin.editor.feedbackPanel;
    ASSERT_TRUE(panel.open);
    const std::string id = panel.data.reportId;
    const fs::path report = feedbackFolder() / "reports" / (id + ".json");
    EXPECT_EQ(panel.data.savedTo, report.string());
    const nlohmann::json parsed = nlohmann::json::parse(readFile(report));
    EXPECT_EQ(parsed["screenshot"], "screenshots/" + id + ".bmp");
    const fs::path bmp = feedbackFolder() / "screenshots" / (id + ".bmp");
    EXPECT_NE(fileType(bmp).find("1180 x 680 x 24"), std::string::npos) << fileType(bmp);
    const auto expected = report::bmpFile(*shown);
    const std::string written = readFile(bmp);
    EXPECT_TRUE(written == std::string(expected.begin(), expected.end()))
        << "the screenshot is the window's picture, bottom-up";
    const std::string text = editor::feedbackPanelText(panel.data);
    EXPECT_EQ(text.find("\u2717"), std::string::npos) << text;

    // Another application pastes it, as UTF-8 and as Latin-1 (the summary is ASCII).
    const auto pump = [&] { console.settle(2); };
    const auto utf8 = paster.paste(paster.atom("CLIPBOARD"), paster.atom("UTF8_STRING"), pump);
    ASSERT_TRUE(utf8.has_value());
    EXPECT_EQ(utf8->bytes.rfind("### Quorvi Audio Diagnostic Report (`" + id + "`)\n", 0), 0u);
    EXPECT_NE(utf8->bytes.find("- **Local Report File**: `" + report.string() + "`\n"),
              std::string::npos);
    const auto latin1 = paster.paste(paster.atom("CLIPBOARD"), XA_STRING, pump);
    ASSERT_TRUE(latin1.has_value());
    EXPECT_EQ(latin1->bytes, utf8->bytes);

    // Escape answers no: everything stays, nothing opens.
    console.key("Escape");
    EXPECT_FALSE(panel.open);
    console.settle(300);
    EXPECT_FALSE(fs::exists(opened()));
    EXPECT_TRUE(fs::exists(report));

    // A second report within the cooldown, answered with a click on YES.
    console.click(kFeedbackCentreX, kHeaderY);
    ASSERT_TRUE(panel.open);
    EXPECT_NE(panel.data.reportId, id);
    EXPECT_EQ(panel.data.status.text.rfind("Remote Telemetry Cooldown: Active", 0), 0u);
    console.move(kYesX, kButtonsCentreY);
    EXPECT_EQ(panel.hover, 0);
    console.click(kYesX, kButtonsCentreY);
    EXPECT_FALSE(panel.open);
    for (int i = 0; i < 200 && !fs::exists(opened()); ++i) console.settle(10);
    EXPECT_EQ(readFile(opened()), (feedbackFolder() / "reports").string() + "\n");
}

}  // namespace
}  // namespace qv::test
