// The desktop's own open and save dialogs, run as a child process (zenity, else kdialog)
// so that the host's UI thread never waits for the user: the editor starts a dialog,
// keeps pumping its events and polls until the answer is there.
//
// [ui] Everything here runs on the host's UI thread. No SIGCHLD handler is installed (the
// host may own that signal); only our own child is waited for, never blocking.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace qv::platform {

class FileDialog {
public:
    enum class Kind { Save, Open };

    // Starts the dialog in folder (empty: the program's own default). proposedName is the
    // file name a Save dialog offers, without its ".qvp"; a '/' in it becomes '_'. Null when
    // neither program is on PATH or it could not be started. Allocates.
    static std::unique_ptr<FileDialog> start(Kind kind, const std::string& folder,
                                             const std::string& proposedName);

    // Takes what the dialog has written so far without waiting and notices its exit. True
    // once it has finished.
    bool poll();
    bool finished() const noexcept { return finished_; }
    // After finishing: the chosen file, or empty when the user cancelled or the program
    // failed. A Save answer without an extension gets ".qvp".
    const std::string& chosenPath() const noexcept { return chosenPath_; }
    // A save whose typed name had no ".qvp": the dialog's overwrite question was about
    // another file than the one chosenPath() names.
    bool extensionAdded() const noexcept { return extensionAdded_; }

    // A dialog still open is closed (SIGTERM, then SIGKILL if it lingers) and reaped.
    ~FileDialog();
    FileDialog(const FileDialog&) = delete;
    FileDialog& operator=(const FileDialog&) = delete;

private:
    FileDialog(Kind kind, pid_t pid, int outFd) noexcept : kind_(kind), pid_(pid), outFd_(outFd) {}
    void drainOutput();
    void finish(bool succeeded);

    Kind kind_;
    pid_t pid_;
    int outFd_;
    bool finished_ = false;
    std::string output_;
    std::string chosenPath_;
    bool extensionAdded_ = false;
};

// Whether start() can find a dialog program on PATH.
bool fileDialogAvailable();

}  // namespace qv::platform
