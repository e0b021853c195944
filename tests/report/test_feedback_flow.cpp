// The FEEDBACK button's operation without a window: the files it writes, what its panel
// then says when a folder, a file or the clipboard fails, the upload's status line, and
// the panel's two answers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/instance.h"
#include "editor/feedback_panel.h"
#include "editor/interaction.h"
#include "persistence/settings_file.h"
#include "platform/canvas.h"
#include "report/feedback_flow.h"
#include "report_test_support.h"

namespace qv::report {
namespace {

using editor::FeedbackMark;

// 2026-01-05 14:22:33 UTC; ids and time stamps follow the local time of the test machine.
constexpr std::time_t kNow = 1767622953;

// The expected id goes through localtime_r, so the tests hold in whatever time zone the machine
// has. On a machine set to UTC, idAt(kNow) is "QuorviVoice_20260105_142233".
std::string idAt(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    return reportIdBase("QuorviVoice", local);
}

// A picture whose every pixel differs from its neighbours, so that a flipped or shifted
// row shows.
std::unique_ptr<platform::Surface> picture(int width, int height) {
    auto surface = platform::Surface::create(width, height);
    platform::Canvas canvas(*surface);
    // Bands two rows high start every four rows, each in a colour of its own. At 680 rows the last
    // band has y = 676, and 676 * 977 = 660452 still fits in 24 bits, so the alpha byte stays
    // 0xff.
    for (int y = 0; y < height; y += 4)
        canvas.fillRect({0, static_cast<double>(y), static_cast<double>(width), 2},
                        platform::Brush::solid(0xff000000u | static_cast<unsigned>(y * 977)));
    return surface;
}

// Sources for a report in userFolder; the clipboard takes whatever it is given, unless
// told to refuse.
struct Scenario {
    std::string copied;
    bool clipboardWorks = true;
    // The result borrows from its surroundings: the clipboard callback captures this Scenario by
    // pointer and frame is a bare pointer, so both must outlive the writeReport call that uses
    // them.
    ReportSources sources(const fs::path& userFolder, std::time_t now,
                          const platform::Surface* frame) {
        ReportSources s;
        s.userFolder = userFolder;
        s.now = now;
        s.frame = frame;
        s.stateText = "{}";
        s.productName = "QuorviVoice";
        s.version = "4.3.1";
        s.hostLabel = std::string(kHostLabel);
        s.copyToClipboard = [this](const std::string& text) {
            // The text is kept even when the callback is about to refuse, so copied shows what was
            // offered and not what was accepted.
            copied = text;
            return clipboardWorks;
        };
        return s;
    }
};

// Keeps the panel's order, so comparing the result with a literal list checks the sequence of the
// lines as well as their wording.
std::vector<std::string> linesMarked(const ReportRecord& r, FeedbackMark mark) {
    std::vector<std::string> texts;
    for (const editor::FeedbackLine& line : r.panel.steps) {
        if (line.mark == mark)
            texts.push_back(line.text);
    }
    return texts;
}

nlohmann::json parsedReport(const fs::path& path) {
    return nlohmann::json::parse(readText(path));  // throws, and fails the test, if invalid
}

// Runs the whole operation once with everything working, then checks each product against the
// others: file names against the id, the log row against logRow, and the clipboard text against
// the returned summary.
TEST(FeedbackReport, WritesReportScreenshotAndLogRowAndHandsTheSummaryOver) {
    ScratchFolder user;
    // 5000 bytes of log with a tab, a carriage return and bytes above 0x7E in its tail.
    std::string log(5000, 'x');
    for (std::size_t i = 0; i < log.size(); ++i) log[i] = static_cast<char>('a' + i % 26);
    // Six characters are replaced by six bytes, so the log stays 5000 long and the offsets below
    // hold. Position 4000 lies inside the 1200-byte tail that starts at 3800. The neighbours are
    // "uv" before it and "cd" after it, which the check on the parsed text relies on.
    log.replace(4000, 6, "\t\r\xC3\xA9\"\\");
    writeText(user.path() / "CrashReports" / "host_shield_log.txt", log);
    const auto frame = picture(1180, 680);
    Scenario scenario;
    const ReportRecord r = writeReport(scenario.sources(user.path(), kNow, frame.get()));

    const std::string id = idAt(kNow);
    const fs::path feedback = user.path() / "Feedback";
    EXPECT_EQ(r.inputs.reportId, id);
    EXPECT_EQ(r.reportFile, feedback / "reports" / (id + ".json"));
    const nlohmann::json report = parsedReport(r.reportFile);
    // 5000 - 1200 = 3800 is where the carried tail begins.
    const std::string tail = log.substr(3800);
    // Looks at the raw file and not at parsed JSON, so the indentation, the comma and a single
    // pass of escaping are checked too.
    EXPECT_NE(
        readText(r.reportFile).find("\n  \"host_shield_log\": \"" + escapeForJson(tail) + "\",\n"),
        std::string::npos);
    // The tab as two blanks, without the carriage return and the bytes above 0x7E.
    EXPECT_NE(report["host_shield_log"].get<std::string>().find("uv  \"\\cd"), std::string::npos);
    EXPECT_EQ(report["screenshot"], "screenshots/" + id + ".bmp");
    EXPECT_EQ(report["host"], "QuorviVoice VST2");
    // The state text "{}" must arrive as a JSON object; inserted as a quoted string it would
    // compare unequal.
    EXPECT_EQ(report["state"], nlohmann::json::object());

    const auto bmp = readBytes(feedback / "screenshots" / (id + ".bmp"));
    // This shows that the frame handed in was saved unchanged. The byte layout that bmpFile
    // produces is checked by the Bmp tests of the report builder.
    EXPECT_EQ(bmp, bmpFile(*frame));
    // Whole-file equality also shows that a new log starts directly with the row, without a
    // heading.
    EXPECT_EQ(readText(feedback / "FEEDBACK_LOG.md"), logRow(r.inputs));

    EXPECT_EQ(scenario.copied, r.summary);
    // The summary carries a shorter tail of 240 characters. It starts at 4760, beyond the special
    // bytes at 4000 to 4005, so the plain substring can be expected as it is.
    EXPECT_NE(r.summary.find("- **Host Shield Log**: `" + log.substr(5000 - 240) + "`\n"),
              std::string::npos);
    EXPECT_NE(r.summary.find("- **Local Report File**: `" + r.reportFile.string() + "`"),
              std::string::npos);

    EXPECT_EQ(linesMarked(r, FeedbackMark::Failed), std::vector<std::string>{});
    EXPECT_EQ(linesMarked(r, FeedbackMark::Done),
              (std::vector<std::string>{"Full plugin state, telemetry & UI screenshot captured!",
                                        "Diagnostic summary COPIED TO CLIPBOARD (Ctrl+V ready "
                                        "while this editor stays open)!"}));
    EXPECT_EQ(r.panel.reportId, id);
    EXPECT_EQ(r.panel.savedTo, r.reportFile.string());
}

// Both reports get the same kNow, so their base ids collide. The second must move to the suffix _2
// for its report and its screenshot alike, or it would overwrite the first one's files.
TEST(FeedbackReport, TwoReportsInOneSecondKeepTwoFilesEach) {
    ScratchFolder user;
    const auto frame = picture(64, 30);
    Scenario scenario;
    const ReportRecord first = writeReport(scenario.sources(user.path(), kNow, frame.get()));
    const ReportRecord second = writeReport(scenario.sources(user.path(), kNow, frame.get()));
    const std::string id = idAt(kNow);
    EXPECT_EQ(first.inputs.reportId, id);
    EXPECT_EQ(second.inputs.reportId, id + "_2");
    const fs::path feedback = user.path() / "Feedback";
    for (const std::string& each : {id, id + "_2"}) {
        EXPECT_EQ(parsedReport(feedback / "reports" / (each + ".json"))["id"], each);
        EXPECT_TRUE(fs::exists(feedback / "screenshots" / (each + ".bmp")));
    }
    // The log is shared by both reports and appended to, so it holds the two rows in the order of
    // the calls.
    EXPECT_EQ(readText(feedback / "FEEDBACK_LOG.md"), logRow(first.inputs) + logRow(second.inputs));
}

// A null frame is a normal case and not a failure: the report says "None", no bitmap is left, and
// the first panel line explains the absence with no failed line in the panel. The folder has no
// shield log either, which gives the "None (Zero Faults)" text.
TEST(FeedbackReport, WithoutAPictureReportAndLogSayNoneAndNothingFails) {
    ScratchFolder user;
    Scenario scenario;
    const ReportRecord r = writeReport(scenario.sources(user.path(), kNow, nullptr));
    EXPECT_EQ(parsedReport(r.reportFile)["screenshot"], "None");
    EXPECT_NE(readText(user.path() / "Feedback" / "FEEDBACK_LOG.md")
                  .find("| Diagnostics snapshot captured | None | [View JSON]"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(user.path() / "Feedback" / "screenshots" / (idAt(kNow) + ".bmp")));
    EXPECT_EQ(parsedReport(r.reportFile)["host_shield_log"], "None (Zero Faults)");
    EXPECT_EQ(linesMarked(r, FeedbackMark::Failed), std::vector<std::string>{});
    // Stops the test here when the list is empty, because steps[0] would then read outside the
    // vector.
    ASSERT_FALSE(r.panel.steps.empty());
    EXPECT_EQ(r.panel.steps[0].text,
              "Full plugin state & telemetry captured! (no UI picture to take a screenshot of)");
}

// Each way a step can fail: the panel names it with a cross, and ticks only the rest.
TEST(FeedbackReport, EveryFailedStepIsNamedAndOnlyWhatWorkedIsTicked) {
    struct Case {
        const char* what;
        // Prepares the user folder so that one step fails. The lambdas in the table capture
        // nothing, which is what lets them convert to a plain function pointer.
        void (*spoil)(const fs::path& user);
        bool userFolder;
        bool clipboardWorks;
        std::vector<std::string> failedStarts;  // how each failed line begins
        std::size_t ticks;
        bool reportWritten;
    };
    // The obstacles are files and folders in each other's place, which stop root as well, unlike
    // permission bits. In the first two cases no report is written, so the one tick left must
    // belong to a line other than the one about the captured plugin state. In the third only the
    // log row is lost, and both ticks stay.
    const std::vector<Case> cases = {
        {"no per-user folder",
         [](const fs::path&) {},
         false,
         true,
         {"No per-user folder"},
         1,
         false},
        {"the feedback folder is a file",
         [](const fs::path& user) { writeText(user / "Feedback", "not a folder"); },
         true,
         true,
         {"The feedback folder could not be created: "},
         1,
         false},
        {"the log is a folder",
         [](const fs::path& user) { fs::create_directories(user / "Feedback/FEEDBACK_LOG.md"); },
         true,
         true,
         {"The feedback log could not be appended: "},
         2,
         true},
        {"the clipboard refuses",
         [](const fs::path&) {},
         true,
         false,
         {"The diagnostic summary could not be put on the clipboard"},
         1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that one case's obstacle or files cannot affect the next.
        ScratchFolder user;
        c.spoil(user.path());
        const auto frame = picture(32, 16);
        Scenario scenario;
        scenario.clipboardWorks = c.clipboardWorks;
        const ReportRecord r = writeReport(
            scenario.sources(c.userFolder ? user.path() : fs::path(), kNow, frame.get()));
        const auto failed = linesMarked(r, FeedbackMark::Failed);
        // Must end the test on a mismatch, since the loop below indexes failedStarts by the
        // position of the failed line.
        ASSERT_EQ(failed.size(), c.failedStarts.size());
        // rfind with start position 0 can match nowhere but at the beginning, so a result of 0
        // means "starts with". Beginnings are enough because some messages go on with a path that
        // differs from run to run.
        for (std::size_t i = 0; i < failed.size(); ++i)
            EXPECT_EQ(failed[i].rfind(c.failedStarts[i], 0), 0u) << failed[i];
        EXPECT_EQ(linesMarked(r, FeedbackMark::Done).size(), c.ticks);
        EXPECT_EQ(r.reportWritten, c.reportWritten);
        // savedTo doubles as the sign that there is a report to show: it is empty exactly when
        // none was written.
        EXPECT_EQ(r.panel.savedTo.empty(), !c.reportWritten);
        const std::string text = editor::feedbackPanelText(r.panel);
        // Compares two truth values, so the ticked line has to be present after a written report
        // and absent otherwise.
        EXPECT_EQ(text.find("\u2713 Full plugin state") != std::string::npos, c.reportWritten);
    }
}

// A feedback folder the user may not write to. Permissions do not bind root, so as root
// the report is made by a child that has given its rights up.
TEST(FeedbackReport, AReadOnlyFeedbackFolderNamesTheReportScreenshotAndLog) {
    ScratchFolder user;
    const fs::path feedback = user.path() / "Feedback";
    // The subfolders are made while their parent is still writable. Creating them thus cannot be
    // the step that fails; the writes inside them are.
    fs::create_directories(feedback / "reports");
    fs::create_directories(feedback / "screenshots");
    // mkdtemp makes its folder accessible to the owner alone. A child running under another user
    // id needs read and search rights here, or it would fail on reaching the folder and not on
    // writing into it.
    for (const fs::path& folder : {user.path(), feedback})
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    for (const fs::path& folder : {feedback / "reports", feedback / "screenshots"})
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(feedback,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const fs::path tmp = testing::TempDir();
    int pipes[2];
    // The pipe has to exist before the fork so that parent and child hold the same one. The
    // child's findings travel through it as text, because its memory is separate and a failed
    // expectation there would not reach the parent.
    ASSERT_EQ(pipe(pipes), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipes[0]);
        // The group goes first: once the user id is no longer root, setgid would be refused. A
        // test run by an ordinary user skips both calls, as the permission bits already bind the
        // folder's owner.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        const auto frame = picture(32, 16);
        Scenario scenario;
        const ReportRecord r = writeReport(scenario.sources(user.path(), kNow, frame.get()));
        std::string answer;
        for (const std::string& line : linesMarked(r, FeedbackMark::Failed)) answer += line + "\n";
        answer += "ticks " + std::to_string(linesMarked(r, FeedbackMark::Done).size());
        const ssize_t written = write(pipes[1], answer.data(), answer.size());
        // _exit skips destructors, so the child's copy of user does not delete the folder the
        // parent is about to inspect, and the child does not go on to run other tests. Codes 3 and
        // 4 tell a failed change of rights from an incomplete write.
        _exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 4);
    }
    // While the parent keeps its own write end open, read would never report the end of the data
    // and the loop below would hang.
    close(pipes[1]);
    std::string answer;
    char buffer[512];
    ssize_t n;
    // Reads to the end before waiting for the child; in the other order a child blocked on a full
    // pipe would never exit.
    while ((n = read(pipes[0], buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<std::size_t>(n));
    close(pipes[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string id = idAt(kNow);
    // Fixes the order of the failed lines as report, screenshot, log, each with its full path, and
    // one tick for what still worked.
    EXPECT_EQ(
        answer,
        "The report could not be written: " + (feedback / "reports" / (id + ".json")).string() +
            "\nThe UI screenshot could not be written: " +
            (feedback / "screenshots" / (id + ".bmp")).string() +
            "\nThe feedback log could not be appended: " + (feedback / "FEEDBACK_LOG.md").string() +
            "\nticks 1");
    // Deleting an entry needs write permission on the folder that holds it. Without this an
    // ordinary user's ScratchFolder could not remove the subfolders on destruction.
    fs::permissions(feedback, fs::perms::owner_write, fs::perm_options::add);
    for (const fs::path& folder : {feedback / "reports", feedback / "screenshots"})
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
    // The failed writes must not leave empty or partial files behind.
    EXPECT_TRUE(fs::is_empty(feedback / "reports"));
    EXPECT_TRUE(fs::is_empty(feedback / "screenshots"));
}

TEST(FeedbackStatus, TellsTheCooldownTheLocalCopyAndWhatTheUploadDid) {
    struct Case {
        // Holds whether a ping is allowed now and, if not, the seconds left until the next one.
        Cooldown cooldown;
        bool sending;
        UploadOutcome outcome;
        FeedbackMark mark;
        std::string text;
    };
    // The remaining time is cut down to whole minutes: 60 seconds give "0h 1m", and 43199 seconds,
    // one short of 12 hours, give "11h 59m" and not "12h 0m". With the cooldown over, sending
    // decides between the local-copy text and the upload texts, and the outcome then picks the
    // wording and the mark.
    const std::vector<Case> cases = {
        {{false, 60},
         false,
         UploadOutcome::Pending,
         FeedbackMark::Note,
         "Remote Telemetry Cooldown: Active (1 ping / 12h per machine \u2014 next auto-send in "
         "0h 1m)"},
        {{false, 43199},
         false,
         UploadOutcome::Pending,
         FeedbackMark::Note,
         "Remote Telemetry Cooldown: Active (1 ping / 12h per machine \u2014 next auto-send in "
         "11h 59m)"},
        {{true, 0},
         false,
         UploadOutcome::Pending,
         FeedbackMark::Note,
         "Diagnostics saved locally & ready to paste anywhere with Ctrl+V."},
        {{true, 0},
         true,
         UploadOutcome::Pending,
         FeedbackMark::Note,
         "Sending the diagnostic ping to Quorvi Audio Engineering\u2026"},
        {{true, 0},
         true,
         UploadOutcome::Sent,
         FeedbackMark::Done,
         "Diagnostic ping sent privately to Quorvi Audio Engineering (12h rate-limited)."},
        {{true, 0},
         true,
         UploadOutcome::Failed,
         FeedbackMark::Failed,
         "The diagnostic ping could not be sent to Quorvi Audio Engineering; the report stays "
         "on this machine."},
    };
    for (const Case& c : cases) {
        const editor::FeedbackLine line =
            uploadStatusLine(c.cooldown, c.sending, static_cast<int>(c.outcome));
        // The two marks and texts are checked apart, and the expected text is printed to tell
        // which row a wrong mark belongs to.
        EXPECT_EQ(line.mark, c.mark) << c.text;
        EXPECT_EQ(line.text, c.text);
    }
}

// The service on an instance without a window: the panel it opens, the cooldown it
// consumes, and the answers, with a stand-in xdg-open that writes down what it was given.
class FeedbackServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: the variable must point into the scratch folder before the settings
        // are reloaded, so that they are taken from there and not from the user's own
        // configuration.
        setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
        reloadSettingsForTests();
        fs::create_directories(home.path() / "bin");
        // The script appends each argument on a line of its own, so a second call or an extra
        // argument would show up in the file.
        writeText(home.path() / "bin" / "xdg-open",
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened().string() + "'\n");
        fs::permissions(home.path() / "bin" / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        // Copied into a string at once, because the setenv below may invalidate the pointer that
        // getenv returned.
        savedPath = path != nullptr ? path : "";
        // PATH is replaced and not extended, so a real xdg-open on the machine cannot be found by
        // name and start a file manager.
        setenv("PATH", (home.path() / "bin").c_str(), 1);
        plugin.feedback = makeFeedbackService(std::string(kHostLabel));
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        reloadSettingsForTests();
    }
    fs::path opened() const { return home.path() / "opened.txt"; }
    fs::path user() const { return home.path() / "config" / "QuorviAudio"; }
    // What the stand-in got, once it has run (it is not waited for).
    std::string openedWhenDone() const {
        // Waits up to 400 * 5 ms = 2 seconds for the file to appear. The shell creates it before
        // printf fills it, hence the further 20 ms. If the script never runs, the result is an
        // empty string.
        for (int i = 0; i < 400 && !fs::exists(opened()); ++i) usleep(5000);
        usleep(20000);
        return readText(opened());
    }

    // Declared first and so destroyed last: plugin, with its feedback service, is gone before the
    // folder is removed.
    ScratchFolder home;
    std::string savedPath;
    Instance plugin;
};

TEST_F(FeedbackServiceTest, NoOpensNothingYesOpensTheReportsFolder) {
    plugin.feedback->makeReport(plugin);
    // A reference into the plugin, so the checks further down see the panel as the later calls
    // have changed it.
    const editor::FeedbackPanel& panel = plugin.editor.feedbackPanel;
    ASSERT_TRUE(panel.open);
    EXPECT_EQ(panel.data.status.text,
              "Diagnostics saved locally & ready to paste anywhere with Ctrl+V.");
    EXPECT_FALSE(panel.data.savedTo.empty());
    EXPECT_TRUE(fs::exists(panel.data.savedTo));
    // The file holds seconds since the epoch as text; five seconds of leeway cover the time
    // between writing it and this check.
    EXPECT_NEAR(std::stod(readText(user() / "feedback_cooldown.dat")),
                static_cast<double>(std::time(nullptr)), 5.0)
        << "every allowed report starts the cooldown, sent or not";
    // false is the answer No, true further down is Yes.
    editor::closeFeedbackPanel(plugin, false);
    EXPECT_FALSE(panel.open);
    usleep(200000);
    EXPECT_FALSE(fs::exists(opened()));
    EXPECT_TRUE(fs::exists(panel.data.savedTo)) << "No leaves everything written";

    plugin.feedback->makeReport(plugin);
    ASSERT_TRUE(plugin.editor.feedbackPanel.open);
    // The first report has just used up the cooldown, so the second is still made but shows the
    // waiting text. Its remaining time varies, which is why the beginning alone is compared.
    EXPECT_EQ(panel.data.status.text.rfind("Remote Telemetry Cooldown: Active", 0), 0u);
    editor::closeFeedbackPanel(plugin, true);
    // Equality over the whole file means one call with one argument, the reports folder and not
    // the single report in it.
    EXPECT_EQ(openedWhenDone(), (user() / "Feedback" / "reports").string() + "\n");
}

}  // namespace
}  // namespace qv::report
