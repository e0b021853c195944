// How an updater gets to run.
//
// Candidates, in order: the plug-in's own folder, the per-user data folder, a fresh
// download into that folder. There is deliberately no candidate relative to the process's
// current folder: a host's current folder is wherever it was started from (a downloads
// folder, a project folder from someone else), and running a program found there is the
// classic planted-binary hole. For the same reason PATH entries that are not absolute are
// ignored when looking for xdg-open, and relative XDG_DATA_HOME or HOME values count as unset.
//
// Between checking a signature and starting the program the file could be swapped or
// rewritten. The file is therefore opened once (O_NOFOLLOW, so a symlink is refused, and
// fstat'ed to be a regular file), read once, and the signature is checked over those bytes
// in memory. The bytes then go into a memfd that is sealed against any further write,
// growth or shrinking, and the child executes that memfd through /proc/self/fd/3: the
// verified bytes are the only thing that can run. A private temporary copy on disk would do
// the same but needs a folder that allows execution (/tmp is often noexec) and a cleanup
// nobody can time, since the updater is still running when we return; executing the
// original's own descriptor would still let anyone who can write the file change it after
// the check. The memfd is close-on-exec in this process, so no child the host forks
// meanwhile inherits it; only the updater gets it, duplicated onto descriptor 3 by the spawn,
// which is also what lets a script's interpreter open /proc/self/fd/3 after the exec.
//
// Children are not waited for: the updater runs for minutes and xdg-open may not return
// until the browser does. A thread parked in waitpid would be code of this module running
// while the host may unload it, so the process ids are kept and collected with WNOHANG at
// the next call instead; a finished child stays a zombie only until then.
#include "update/updater_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "persistence/user_folder.h"

extern char** environ;

#ifndef QV_UPDATER_PUBLIC_KEY
#define QV_UPDATER_PUBLIC_KEY ""
#endif

namespace qv {

namespace {

constexpr const char* kUpdaterName = "QuorviUpdater";
constexpr const char* kSignatureSuffix = ".sig";
// Far above any real updater; stops a planted huge file from exhausting memory.
constexpr off_t kMaxUpdaterBytes = off_t{256} * 1024 * 1024;
// Where the child finds the verified copy; chosen above stdin, stdout and stderr.
constexpr int kExecFd = 3;
// MFD_EXEC (Linux 6.3) keeps the memfd executable where vm.memfd_noexec makes memfds
// non-executable by default; older kernels reject the flag and need none.
constexpr unsigned kMfdExec = 0x0010U;

struct Children {
    std::mutex mutex;
    std::vector<pid_t> pids;
};

Children& children() {
    static Children c;
    return c;
}

void remember(pid_t pid) {
    Children& c = children();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.pids.push_back(pid);
}

bool endsWithDev(const std::string& folder) {
    const std::size_t slash = folder.find_last_of('/');
    const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    if (name.size() < 3)
        return false;
    const std::string tail = name.substr(name.size() - 3);
    return (tail[0] | 0x20) == 'd' && (tail[1] | 0x20) == 'e' && (tail[2] | 0x20) == 'v';
}

std::string stripTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// The whole regular file at path, read from one descriptor; nothing for symlinks, FIFOs,
// devices, folders and files larger than limit.
std::optional<std::vector<unsigned char>> readRegularFile(const std::string& path, off_t limit) {
    // O_NONBLOCK so that a FIFO planted under the name cannot hang the editor in open().
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::vector<unsigned char>> result;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit) {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        bool ok = true;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        // A file that grew after fstat is being written right now: not a finished updater.
        unsigned char extra = 0;
        if (ok && ::read(fd, &extra, 1) == 0)
            result = std::move(bytes);
    }
    ::close(fd);
    return result;
}

bool parseKey(std::string_view hex, unsigned char (&key)[crypto_sign_PUBLICKEYBYTES]) {
    if (hex.size() != 2 * crypto_sign_PUBLICKEYBYTES)
        return false;
    std::size_t written = 0;
    return sodium_hex2bin(key, sizeof key, hex.data(), hex.size(), nullptr, &written, nullptr) ==
               0 &&
           written == sizeof key;
}

bool validKey(std::string_view hex) {
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    return parseKey(hex, key);
}

int createMemfd() {
    int fd = ::memfd_create(kUpdaterName, MFD_CLOEXEC | MFD_ALLOW_SEALING | kMfdExec);
    if (fd < 0 && errno == EINVAL)
        fd = ::memfd_create(kUpdaterName, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    return fd;
}

int sealedCopy(const std::vector<unsigned char>& bytes) {
    const int fd = createMemfd();
    if (fd < 0)
        return -1;
    std::size_t put = 0;
    while (put < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        put += static_cast<std::size_t>(n);
    }
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Owns the spawn attributes and file actions for one posix_spawn call.
class SpawnSetup {
public:
    SpawnSetup() {
        ok_ = posix_spawn_file_actions_init(&actions_) == 0;
        ok_ = posix_spawnattr_init(&attr_) == 0 && ok_;
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // keepFd, when not -1, reaches the child as kExecFd; every descriptor from there on up
    // is closed, so the child gets none of the host's sockets, pipes or files.
    bool prepare(int keepFd) {
        if (!ok_)
            return false;
        int firstClosed = kExecFd;
        if (keepFd >= 0) {
            // Duplicated first: keepFd could be 0 when the host closed its stdin. When it
            // is kExecFd already, the same-number dup2 still clears close-on-exec (glibc
            // 2.29 and later, as POSIX now requires).
            if (posix_spawn_file_actions_adddup2(&actions_, keepFd, kExecFd) != 0)
                return false;
            firstClosed = kExecFd + 1;
        }
        if (posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) != 0 ||
            posix_spawn_file_actions_addclosefrom_np(&actions_, firstClosed) != 0)
            return false;
        // The child starts with default signal handling and nothing blocked, whatever the
        // host set up, and in a session of its own, so that closing the host's terminal or
        // the host's ending (which the updater may ask for) does not take it along.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        return posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
               posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
               posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                    POSIX_SPAWN_SETSID) == 0;
    }

    pid_t spawn(const std::string& program, const std::vector<std::string>& args) {
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ) != 0)
            return -1;
        remember(pid);
        return pid;
    }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
    bool ok_ = false;
};

std::string hostExecutable() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    const std::string dirs =
        path != nullptr && path[0] != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') {
            const std::string candidate = dir + "/" + program;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

void removeFile(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

struct Candidate {
    std::string path;
    std::string seedDir;
};

UpdaterLaunchResult run(const VerifiedUpdater& updater, const Candidate& c) {
    UpdaterLaunchResult result;
    result.pid = spawnVerifiedUpdater(updater, c.seedDir);
    if (result.pid > 0) {
        result.outcome = UpdaterOutcome::ranUpdater;
        result.updaterPath = c.path;
    }
    return result;
}

UpdaterLaunchResult openReleasePage(const std::string& url) {
    UpdaterLaunchResult result;
    if (url.empty()) {
        result.outcome = UpdaterOutcome::nothing;
        return result;
    }
    result.pid = openWebPage(url);
    result.outcome = result.pid > 0 ? UpdaterOutcome::openedPage : UpdaterOutcome::failed;
    return result;
}

}  // namespace

VerifiedUpdater& VerifiedUpdater::operator=(VerifiedUpdater&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

VerifiedUpdater::~VerifiedUpdater() {
    if (fd_ >= 0)
        ::close(fd_);
}

int VerifiedUpdater::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

std::string_view builtInUpdaterPublicKey() {
    return QV_UPDATER_PUBLIC_KEY;
}

std::string pluginFolderOf(const std::string& modulePath) {
    const std::size_t slash = modulePath.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : modulePath.substr(0, slash);
}

std::string updaterDataFolder(bool create) {
    return userDataFolder(create);
}

std::optional<VerifiedUpdater> verifyUpdater(const std::string& path,
                                             std::string_view publicKeyHex) {
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    if (sodium_init() < 0 || !parseKey(publicKeyHex, key))
        return std::nullopt;
    const auto signature = readRegularFile(path + kSignatureSuffix, crypto_sign_BYTES);
    if (!signature || signature->size() != crypto_sign_BYTES)
        return std::nullopt;
    const auto bytes = readRegularFile(path, kMaxUpdaterBytes);
    if (!bytes || bytes->empty())
        return std::nullopt;
    if (crypto_sign_verify_detached(signature->data(), bytes->data(), bytes->size(), key) != 0)
        return std::nullopt;
    const int fd = sealedCopy(*bytes);
    if (fd < 0)
        return std::nullopt;
    return VerifiedUpdater(fd);
}

pid_t spawnVerifiedUpdater(const VerifiedUpdater& updater, const std::string& seedDir) {
    reapLaunchedChildren();
    if (updater.fd() < 0)
        return -1;
    std::vector<std::string> args{kUpdaterName, "--seed-dir", seedDir};
    const std::string exe = hostExecutable();
    if (!exe.empty()) {
        args.emplace_back("--relaunch");
        args.push_back(exe);
    }
    SpawnSetup setup;
    if (!setup.prepare(updater.fd()))
        return -1;
    // Resolved in the child, after the file actions: its own descriptor 3, the sealed copy.
    return setup.spawn("/proc/self/fd/" + std::to_string(kExecFd), args);
}

bool isWebPageUrl(std::string_view url) {
    auto startsWithNoCase = [&](std::string_view prefix) {
        if (url.size() <= prefix.size())
            return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = url[i];
            const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
            if (lower != prefix[i])
                return false;
        }
        // A host must follow, not another slash or nothing.
        return url[prefix.size()] != '/';
    };
    if (!startsWithNoCase("http://") && !startsWithNoCase("https://"))
        return false;
    return std::none_of(url.begin(), url.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
}

namespace {

// xdg-open with one argument, not waited for.
pid_t spawnXdgOpen(const std::string& what) {
    const std::string program = findOnPath("xdg-open");
    if (program.empty())
        return -1;
    SpawnSetup setup;
    if (!setup.prepare(-1))
        return -1;
    return setup.spawn(program, {"xdg-open", what});
}

}  // namespace

pid_t openWebPage(const std::string& url) {
    reapLaunchedChildren();
    if (!isWebPageUrl(url))
        return -1;
    return spawnXdgOpen(url);
}

pid_t openFolder(const std::string& path) {
    reapLaunchedChildren();
    std::error_code ec;
    // Absolute, so that it can never read as an option or a web address.
    if (path.empty() || path[0] != '/' || !std::filesystem::is_directory(path, ec))
        return -1;
    return spawnXdgOpen(path);
}

UpdaterLaunchResult launchUpdater(const UpdaterLaunchRequest& request) {
    reapLaunchedChildren();
    const std::string_view key = request.publicKeyHex;
    if (!validKey(key))
        return openReleasePage(request.releasePageUrl);

    std::vector<Candidate> candidates;
    const std::string own = stripTrailingSlashes(request.pluginFolder);
    if (!own.empty() && !endsWithDev(own))
        candidates.push_back({own + "/" + kUpdaterName, own});
    const std::string data = updaterDataFolder(false);
    if (!data.empty())
        candidates.push_back({data + "/" + kUpdaterName, data});
    for (const Candidate& c : candidates) {
        if (const auto verified = verifyUpdater(c.path, key)) {
            UpdaterLaunchResult result = run(*verified, c);
            if (result.outcome == UpdaterOutcome::ranUpdater)
                return result;
        }
    }

    const std::string folder = updaterDataFolder(true);
    if (!folder.empty() && !request.updaterUrl.empty() && request.download) {
        const Candidate fetched{folder + "/" + kUpdaterName, folder};
        const std::string signature = fetched.path + kSignatureSuffix;
        // Whatever lies there already failed above; removing it first also makes sure a
        // symlink under the name is replaced, not written through.
        removeFile(fetched.path);
        removeFile(signature);
        std::optional<VerifiedUpdater> verified;
        if (request.download(request.updaterUrl, fetched.path) &&
            request.download(request.updaterUrl + kSignatureSuffix, signature))
            verified = verifyUpdater(fetched.path, key);
        if (verified) {
            UpdaterLaunchResult result = run(*verified, fetched);
            if (result.outcome == UpdaterOutcome::ranUpdater)
                return result;
        } else {
            // Kept, a file that failed would be offered again at every later click.
            removeFile(fetched.path);
            removeFile(signature);
        }
    }
    return openReleasePage(request.releasePageUrl);
}

void reapLaunchedChildren() {
    Children& c = children();
    std::lock_guard<std::mutex> lock(c.mutex);
    // A child the host reaped itself (SIGCHLD ignored, or its own waitpid(-1)) gives ECHILD
    // and is dropped as well.
    std::erase_if(c.pids, [](pid_t pid) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno != EINTR);
    });
}

}  // namespace qv
