// File dialogs through zenity or kdialog.
//
// The program is found on PATH by us and started with posix_spawn and an argument vector,
// never a shell, so no character of a folder or preset name can be taken as shell syntax.
// Its stdout is a pipe we read without blocking; its exit is picked up with a non-blocking
// waitpid on its own pid, because the host may own SIGCHLD and other children. The child
// gets stdin from /dev/null, default signal handling and an empty signal mask (the host's
// ignored or blocked signals must not leak into it), and no descriptor of the host but
// 0, 1 and 2: closefrom where the C library offers it, else our own descriptors are
// close-on-exec and the host's are the host's business.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_dialog.h"

extern char** environ;

namespace qv::platform {
namespace {

constexpr std::size_t kMaxOutput = 64 * 1024;  // far beyond a path; the rest is dropped
constexpr auto kTermGrace = std::chrono::milliseconds(500);

// Absolute folders only: an empty or relative PATH entry would mean whatever folder the
// host runs in, and nothing from there should start.
std::string findOnPath(std::string_view program) {
    const char* env = std::getenv("PATH");
    const std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find(':', begin);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view dir = path.substr(begin, end - begin);
        begin = end + 1;
        if (dir.empty() || dir[0] != '/')
            continue;
        std::string candidate(dir);
        candidate += '/';
        candidate += program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::string withSlash(const std::string& folder) {
    return (folder.empty() || folder.back() == '/') ? folder : folder + '/';
}

std::vector<std::string> zenityArguments(FileDialog::Kind kind, const std::string& folder,
                                         const std::string& fileName) {
    const bool save = kind == FileDialog::Kind::Save;
    std::vector<std::string> args{"--file-selection"};
    if (save) {
        args.emplace_back("--save");
        args.emplace_back("--confirm-overwrite");
    }
    args.emplace_back(save ? "--title=Save Preset" : "--title=Load Preset");
    if (save) {
        args.push_back("--filename=" + withSlash(folder) + fileName);
    } else if (!folder.empty()) {
        // The trailing slash opens the folder rather than proposing a file in its parent.
        args.push_back("--filename=" + withSlash(folder));
    }
    args.emplace_back("--file-filter=QuorviVoice Preset (*.qvp) | *.qvp");
    args.emplace_back("--file-filter=All Files | *");
    return args;
}

std::vector<std::string> kdialogArguments(FileDialog::Kind kind, const std::string& folder,
                                          const std::string& fileName) {
    const bool save = kind == FileDialog::Kind::Save;
    return {"--title", save ? "Save Preset" : "Load Preset",
            save ? "--getsavefilename" : "--getopenfilename",
            save ? withSlash(folder) + fileName : (folder.empty() ? "." : folder),
            "*.qvp|QuorviVoice Preset\n*|All Files"};
}

// The pipe must not sit on 0..2: the child's dup2 onto those would then be a no-op or
// clobber the other end.
int moveAboveStdio(int fd) noexcept {
    if (fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

pid_t spawn(const std::string& program, const std::vector<std::string>& args, int stdoutFd) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    int rc = posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    if (rc == 0)
        rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

    sigset_t empty;
    sigset_t defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (const int sig :
         {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, sig);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(&attr, &empty);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    if (rc == 0 && posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The default extension, as the desktop's own save dialogs add it: only when the name
// the user typed has none ("name." counts as asking for one).
void addDefaultExtension(std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= base) {
        path += ".qvp";
    } else if (dot + 1 == path.size()) {
        path += "qvp";
    }
}

}  // namespace

std::unique_ptr<FileDialog> FileDialog::start(Kind kind, const std::string& folder,
                                              const std::string& proposedName) {
    std::string fileName = proposedName;
    for (char& c : fileName)
        if (c == '/')
            c = '_';
    fileName += ".qvp";

    std::string program = findOnPath("zenity");
    std::vector<std::string> args;
    if (!program.empty()) {
        args = zenityArguments(kind, folder, fileName);
    } else if (!(program = findOnPath("kdialog")).empty()) {
        args = kdialogArguments(kind, folder, fileName);
    } else {
        return nullptr;
    }

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return nullptr;
    const int readFd = moveAboveStdio(fds[0]);
    const int writeFd = moveAboveStdio(fds[1]);
    // Only our end reads without blocking; the child writes its answer as usual.
    if (readFd < 0 || writeFd < 0 || ::fcntl(readFd, F_SETFL, O_NONBLOCK) != 0) {
        if (readFd >= 0)
            ::close(readFd);
        if (writeFd >= 0)
            ::close(writeFd);
        return nullptr;
    }
    const pid_t pid = spawn(program, args, writeFd);
    ::close(writeFd);
    if (pid <= 0) {
        ::close(readFd);
        return nullptr;
    }
    return std::unique_ptr<FileDialog>(new FileDialog(kind, pid, readFd));
}

void FileDialog::drainOutput() {
    char buffer[4096];
    while (outFd_ >= 0) {
        const ssize_t n = ::read(outFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // end of output, or nothing more for now
        const std::size_t room = kMaxOutput - output_.size();
        output_.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }
}

bool FileDialog::poll() {
    if (finished_)
        return true;
    drainOutput();
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR))
        return false;
    drainOutput();
    if (r == pid_) {
        finish(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
        // Someone else reaped it (the host's SIGCHLD handler, or SIGCHLD ignored): the
        // status is lost, but a cancelled dialog writes nothing, and a chosen file ends
        // its line.
        finish(output_.find('\n') != std::string::npos);
    }
    return true;
}

void FileDialog::finish(bool succeeded) {
    finished_ = true;
    pid_ = -1;
    if (outFd_ >= 0)
        ::close(outFd_);
    outFd_ = -1;
    if (!succeeded)
        return;
    std::string line = output_.substr(0, output_.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (!line.empty() && kind_ == Kind::Save) {
        const std::size_t typed = line.size();
        addDefaultExtension(line);
        extensionAdded_ = line.size() != typed;
    }
    chosenPath_ = std::move(line);
}

FileDialog::~FileDialog() {
    if (outFd_ >= 0)
        ::close(outFd_);
    if (finished_ || pid_ <= 0)
        return;
    int status = 0;
    // A pid already reaped elsewhere may be reused: only signal a child that is still ours.
    if (::waitpid(pid_, &status, WNOHANG) != 0)
        return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kTermGrace;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r != 0 && !(r < 0 && errno == EINTR))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

bool fileDialogAvailable() {
    return !findOnPath("zenity").empty() || !findOnPath("kdialog").empty();
}

}  // namespace qv::platform
