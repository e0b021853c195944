// The signal handler may only touch async-signal-safe state, so the temporaries' names
// live in fixed slots of static storage rather than in the objects.
#include "tools/render/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/render/render_error.h"

namespace qv::render {
namespace {

// Builds a file under a hidden temporary name and gives it its real name by a rename. The
// constructor creates the temporary and records its name in a slot; publish() renames it and frees
// the slot, while destroying an unpublished object deletes it. The slot arrays are shared by all
// objects and the signal handler, which deletes whatever is still armed.
constexpr std::size_t kMaxPathBytes = 4096;
char gTempPaths[PendingFile::kMaxSignalSafe][kMaxPathBytes];
volatile std::sig_atomic_t gArmed[PendingFile::kMaxSignalSafe] = {};
int gArmedCount = 0;

constexpr int kFatalSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT,
                                 SIGSEGV, SIGBUS,  SIGFPE, SIGABRT};

// SA_NODEFER leaves the signal unblocked in here, so raise() takes effect at once and the process
// ends with that signal as its cause.
extern "C" void removeTempsAndDie(int sig) {
    for (int i = 0; i < PendingFile::kMaxSignalSafe; ++i) {
        if (gArmed[i] != 0) {
            unlink(gTempPaths[i]);  // async-signal-safe
        }
    }
    std::raise(sig);  // the disposition is back to default (SA_RESETHAND)
}

int armSignalCleanup(const std::string& tempPath) {
    if (tempPath.size() >= kMaxPathBytes) {
        return -1;  // too long to remember; normal failures still remove it
    }
    int slot = 0;
    while (slot < PendingFile::kMaxSignalSafe && gArmed[slot] != 0) {
        ++slot;
    }
    if (slot == PendingFile::kMaxSignalSafe) {
        return -1;
    }
    // The name is written before the flag is set, because the handler unlinks whatever name an
    // armed slot holds.
    std::memcpy(gTempPaths[slot], tempPath.c_str(), tempPath.size() + 1);
    gArmed[slot] = 1;
    // The first armed slot installs the handlers; disarming the last one restores the defaults.
    if (gArmedCount++ == 0) {
        struct sigaction action {};
        action.sa_handler = removeTempsAndDie;
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (int sig : kFatalSignals) {
            sigaction(sig, &action, nullptr);
        }
    }
    return slot;
}

void disarmSignalCleanup(int slot) {
    if (slot < 0) {
        return;
    }
    gArmed[slot] = 0;
    if (--gArmedCount == 0) {
        for (int sig : kFatalSignals) {
            std::signal(sig, SIG_DFL);
        }
    }
}

mode_t newFileMode() {
    // umask can be read only by setting it, so it is zeroed and put straight back. A mask of 022
    // gives mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

PendingFile::PendingFile(const std::string& path) : path_(path) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    fs::path folder = target.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    // Appending piecewise: g++ 12 at -O3 misreports `"." + string` as an overlapping copy.
    std::string hidden(1, '.');
    hidden += target.filename().string();
    hidden += ".tmp-XXXXXX";
    std::string pattern = (folder / hidden).string();
    // mkstemp fills in the X's inside pattern, which then holds the real name: out/a.wav gives
    // out/.a.wav.tmp- plus six characters.
    fd_ = mkstemp(pattern.data());
    if (fd_ < 0) {
        throw RenderError("cannot create a file in " + folder.string() + ": " +
                          std::strerror(errno));
    }
    tempPath_ = pattern;
    slot_ = armSignalCleanup(tempPath_);
    fchmod(fd_, newFileMode());
}

PendingFile::~PendingFile() {
    if (fd_ >= 0) {
        close(fd_);
    }
    if (!published_) {
        unlink(tempPath_.c_str());
        disarmSignalCleanup(slot_);
    }
}

int PendingFile::takeDescriptor() {
    const int fd = fd_;
    // Ownership passes to the caller, so the destructor will not close the descriptor again.
    fd_ = -1;
    return fd;
}

void PendingFile::checkPublishable() const {
    std::error_code ec;
    if (std::filesystem::is_directory(path_, ec)) {
        throw RenderError("cannot write " + path_ + ": it is a folder");
    }
}

void PendingFile::publish() {
    if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        throw RenderError("cannot write " + path_ + ": " + std::strerror(errno));
    }
    published_ = true;
    disarmSignalCleanup(slot_);
}

}  // namespace qv::render
