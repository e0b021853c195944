// The dialogs against stand-in dialog programs: small shell scripts named zenity or kdialog
// in a folder put first on PATH, so the tests see what the program was given and decide
// what it answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_dialog.h"
#include "scratch_folder.h"

namespace qv::platform {
namespace {

using test::readFile;
using test::writeFile;
using Clock = std::chrono::steady_clock;

// Each test gets a new scratch folder, and with it an empty program folder as the whole of PATH,
// so a test sees no dialog program until it installs one. Tests install a script, start a dialog
// and then poll it to its end.
class FileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // PATH is saved before it is replaced below. A null result must not reach std::string, so
        // an unset PATH is kept as an empty one.
        savedPath_ = path ? path : "";
        bin_ = scratch_.file("bin");
        std::filesystem::create_directory(bin_);
        // Only the stand-ins: a real dialog program installed on the system must never be
        // found, nor reach a display. The scripts name their own tools by full path.
        ::setenv("PATH", bin_.c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override { ::setenv("PATH", savedPath_.c_str(), 1); }

    // Writing a name a second time replaces the earlier script, which lets a loop reuse one name
    // for each case. The file needs its execute bits, since a newly written file has none.
    void installProgram(const std::string& name, const std::string& body) {
        const std::string path = bin_ + "/" + name;
        writeFile(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }

    // Polls as an editor's timer would, counting the polls that found it still open.
    static int pollUntilFinished(FileDialog& dialog) {
        // A dialog that has finished by the first poll gives 0. The deadline turns a program that
        // never ends into a failed expectation instead of a hung test run.
        int openPolls = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!dialog.poll() && Clock::now() < deadline) {
            ++openPolls;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // An EXPECT, because the fatal ASSERT macros return without a value and so cannot be used
        // in a function that returns int.
        EXPECT_TRUE(dialog.finished());
        return openPolls;
    }

    // Declared first, so it is built before the members that depend on its path.
    test::ScratchFolder scratch_;
    std::string bin_;
    std::string savedPath_;
};

TEST_F(FileDialogTest, AnswerArrivesWhileTheCallerKeepsPolling) {
    installProgram("zenity", "/bin/sleep 0.2\nprintf '%s\\n' '/chosen/My Voice.qvp'");
    const auto started = Clock::now();
    auto dialog = FileDialog::start(FileDialog::Kind::Save, scratch_.path(), "My Voice");
    ASSERT_TRUE(dialog);
    // The limit lies below the script's 200 ms sleep, so a start that waited for the answer would
    // fail here.
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(150));
    EXPECT_FALSE(dialog->poll());
    // The script is still asleep, so at least one more poll must find the dialog open. The
    // answer's line end must not become part of the path.
    EXPECT_GT(pollUntilFinished(*dialog), 0);
    EXPECT_EQ(dialog->chosenPath(), "/chosen/My Voice.qvp");
}

// An empty chosen path stands for no choice. The last case prints a usable path and then exits
// with 5, so the exit status has to overrule the output.
TEST_F(FileDialogTest, ChosenPathFollowsTheAnswerAndExitStatus) {
    const struct {
        const char* what;
        FileDialog::Kind kind;
        std::string script;
        std::string chosen;
    } cases[] = {
        {"save without extension gets .qvp", FileDialog::Kind::Save, "echo /a/Name", "/a/Name.qvp"},
        {"save keeps another extension", FileDialog::Kind::Save, "echo /a/b.txt", "/a/b.txt"},
        {"dot in a folder is no extension", FileDialog::Kind::Save, "echo /a.d/b", "/a.d/b.qvp"},
        {"open takes the name as it is", FileDialog::Kind::Open, "echo /a/Name", "/a/Name"},
        {"only the first line counts", FileDialog::Kind::Open, "printf '/x.qvp\\n/y.qvp\\n'",
         "/x.qvp"},
        {"cancel", FileDialog::Kind::Save, "exit 1", ""},
        {"failure after output", FileDialog::Kind::Open, "echo /a/b.qvp; exit 5", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Overwrites the script of the previous case; this is possible because that program was
        // polled to its end first.
        installProgram("zenity", c.script);
        auto dialog = FileDialog::start(c.kind, scratch_.path(), "Name");
        ASSERT_TRUE(dialog);
        pollUntilFinished(*dialog);
        EXPECT_EQ(dialog->chosenPath(), c.chosen);
    }
}

// The suggested name holds quotes, a dollar sign, a semicolon and a star. A shell anywhere between
// the dialog code and the program would expand or split it, so an exact match shows that each
// argument arrives untouched.
TEST_F(FileDialogTest, ProgramGetsItsArgumentsAsAVector) {
    const std::string folder = scratch_.path();
    const std::string filters[] = {"--file-filter=QuorviVoice Preset (*.qvp) | *.qvp",
                                   "--file-filter=All Files | *"};
    const struct {
        const char* program;
        FileDialog::Kind kind;
        std::vector<std::string> args;
    } cases[] = {
        {"zenity",
         FileDialog::Kind::Save,
         {"--file-selection", "--save", "--confirm-overwrite", "--title=Save Preset",
          "--filename=" + folder + "/It's \"$HOME\"; a*.qvp", filters[0], filters[1]}},
        {"zenity",
         FileDialog::Kind::Open,
         {"--file-selection", "--title=Load Preset", "--filename=" + folder + "/", filters[0],
          filters[1]}},
        {"kdialog",
         FileDialog::Kind::Save,
         {"--title", "Save Preset", "--getsavefilename", folder + "/It's \"$HOME\"; a*.qvp",
          "*.qvp|QuorviVoice Preset", "*|All Files"}},
        {"kdialog",
         FileDialog::Kind::Open,
         {"--title", "Load Preset", "--getopenfilename", folder, "*.qvp|QuorviVoice Preset",
          "*|All Files"}},
    };
    const std::string record = scratch_.file("args");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) +
                     (c.kind == FileDialog::Kind::Save ? " save" : " open"));
        // Removes the zenity script left by an earlier case, so that the kdialog cases can only
        // find kdialog. Removing a file that does not exist is no error.
        std::filesystem::remove(bin_ + "/zenity");
        // The script writes one argument per line, starting the record afresh each time. Its read
        // succeeds only if standard input delivers a line, and the extra record line then breaks
        // the comparison, so the program must be given an empty input.
        installProgram(c.program, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record +
                                      "'\nread line && echo stdin-not-empty >> '" + record + "'");
        // The name has no extension: the save cases expect .qvp to be added, and the open cases
        // expect the name to be left out altogether.
        auto dialog = FileDialog::start(c.kind, folder, "It's \"$HOME\"; a*");
        ASSERT_TRUE(dialog);
        pollUntilFinished(*dialog);
        std::vector<std::string> lines;
        std::istringstream in(readFile(record));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        EXPECT_EQ(lines, c.args);
    }
}

// The answer changes twice within one process, so availability has to be worked out from the
// current PATH at each call. Either program alone is enough.
TEST_F(FileDialogTest, NoProgramOnPathMeansNoDialog) {
    EXPECT_FALSE(fileDialogAvailable());
    installProgram("kdialog", "exit 0");
    EXPECT_TRUE(fileDialogAvailable());
    ::setenv("PATH", "", 1);
    EXPECT_FALSE(fileDialogAvailable());
    EXPECT_EQ(FileDialog::start(FileDialog::Kind::Open, scratch_.path(), "x"), nullptr);
}

TEST_F(FileDialogTest, ClosingAnOpenDialogEndsAndReapsTheProgram) {
    const std::string pidFile = scratch_.file("pid");
    // The process id is written under another name and then renamed, so the file never exists half
    // written. The exec keeps the same process id, which makes the recorded id that of the
    // 30-second sleep itself.
    installProgram("zenity", "echo $$ > '" + pidFile + ".tmp'; /bin/mv '" + pidFile + ".tmp' '" +
                                 pidFile + "'; exec /bin/sleep 30");
    auto dialog = FileDialog::start(FileDialog::Kind::Open, scratch_.path(), "x");
    ASSERT_TRUE(dialog);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(pidFile) && Clock::now() < deadline) {
        EXPECT_FALSE(dialog->poll());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A missing file reads as empty and gives 0. That must stop the test, because waitpid takes 0
    // to mean a whole process group.
    const pid_t pid = std::atoi(readFile(pidFile).c_str());
    ASSERT_GT(pid, 0);

    const auto closing = Clock::now();
    dialog.reset();
    // Far below the 30 seconds of the sleep, so closing must end the program and not wait for it.
    EXPECT_LT(Clock::now() - closing, std::chrono::seconds(2));
    int status = 0;
    errno = 0;
    // Only a child already reaped gives -1 with ECHILD. A program still running would give 0, and
    // one that ended without being reaped would give its own id.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace qv::platform
