// Finding, verifying and starting the companion updater `QuorviUpdater`, and opening web
// pages, without ever running a file the publisher did not sign.
//
// The updater is looked for in the plug-in's own folder (unless that folder's name ends in
// "Dev", a developer's build tree), then in the per-user data folder
// ($XDG_DATA_HOME/QuorviAudio, else $HOME/.local/share/QuorviAudio), and is finally downloaded
// into that folder. Whatever the source, a candidate runs only when its detached Ed25519
// signature, the 64 raw bytes of "QuorviUpdater.sig" beside it, verifies over the whole file
// against the publisher key. What runs is the very bytes that were verified: they are copied
// into a sealed in-memory file that the child executes, so replacing the file on disk after
// the check changes nothing. The updater runs as the user, never elevated: it replaces files
// in folders the user owns, and a password prompt from a plug-in is what malware looks like.
//
// Children are started with posix_spawn from an argument vector, never through a shell, and
// are not waited for; reapLaunchedChildren collects the finished ones later.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Fetches url into the file at path (created or replaced); true on success. Called on the
// thread that called launchUpdater and may block it for the download's duration.
using UpdaterDownload = std::function<bool(const std::string& url, const std::string& path)>;

struct UpdaterLaunchRequest {
    // The folder of the plug-in's module, as pluginFolderOf gives it; empty when unknown.
    std::string pluginFolder;
    // Where the updater is downloaded from; its signature is at the same address + ".sig".
    // Empty: nothing is downloaded.
    std::string updaterUrl;
    // Opened when no updater can run; http or https only. Empty: nothing opens.
    std::string releasePageUrl;
    // The publisher's Ed25519 public key, 64 hex digits. Empty or malformed: no updater
    // runs and nothing is downloaded, the release page opens instead.
    std::string publicKeyHex;
    UpdaterDownload download;
};

enum class UpdaterOutcome {
    ranUpdater,  // a verified updater was started
    openedPage,  // no updater could run; the release page was handed to xdg-open
    nothing,     // no updater could run and no release page is configured
    failed,      // no updater ran and the release page could not be opened
};

struct UpdaterLaunchResult {
    UpdaterOutcome outcome = UpdaterOutcome::failed;
    // ranUpdater: the candidate file whose verified contents run.
    std::string updaterPath;
    // ranUpdater, openedPage: the child's process id, reaped by reapLaunchedChildren.
    pid_t pid = -1;
};

class VerifiedUpdater;
std::optional<VerifiedUpdater> verifyUpdater(const std::string& path,
                                             std::string_view publicKeyHex);

// The verified contents of one updater file, held in a sealed in-memory file that nobody
// can change any more. Move-only; closing it releases the copy.
class VerifiedUpdater {
public:
    VerifiedUpdater() = default;
    VerifiedUpdater(VerifiedUpdater&& other) noexcept : fd_(other.release()) {}
    VerifiedUpdater& operator=(VerifiedUpdater&& other) noexcept;
    VerifiedUpdater(const VerifiedUpdater&) = delete;
    VerifiedUpdater& operator=(const VerifiedUpdater&) = delete;
    ~VerifiedUpdater();

    int fd() const { return fd_; }

private:
    // Only verifyUpdater makes one, so holding one means the bytes were checked.
    friend std::optional<VerifiedUpdater> verifyUpdater(const std::string& path,
                                                        std::string_view publicKeyHex);
    explicit VerifiedUpdater(int sealedFd) : fd_(sealedFd) {}
    int release() noexcept;

    int fd_ = -1;
};

// [any] The publisher key this build was configured with (the CMake cache variable
// QV_UPDATER_PUBLIC_KEY); empty in builds without one, which therefore never run an updater.
std::string_view builtInUpdaterPublicKey();

// [any] modulePath up to, not including, its last '/'; empty when it has none. Allocates.
std::string pluginFolderOf(const std::string& modulePath);

// [any] $XDG_DATA_HOME/QuorviAudio, else $HOME/.local/share/QuorviAudio; empty when neither
// variable gives an absolute path or, with create set, when the folder cannot be made.
// Allocates.
std::string updaterDataFolder(bool create);

// [any] Reads the regular file at path (not through a symlink) and its signature at path +
// ".sig" once each and checks the signature against the key (64 hex digits). The verified
// bytes, sealed, or nothing when the file is missing, not a regular file, too large, or the
// key or signature is malformed or does not match. Allocates.
std::optional<VerifiedUpdater> verifyUpdater(const std::string& path,
                                             std::string_view publicKeyHex);

// [ui] Starts the verified contents, as the user, with the arguments "--seed-dir" seedDir
// and, when this process's executable can be read, "--relaunch" followed by its path;
// stdin from /dev/null, no other descriptors but stdout and stderr inherited. The child's
// process id, or -1 when it could not be started. Does not wait for the child.
pid_t spawnVerifiedUpdater(const VerifiedUpdater& updater, const std::string& seedDir);

// [ui] Whether url is one we hand to a browser: http:// or https:// (any case) followed by
// a host, and no blank or control character anywhere.
bool isWebPageUrl(std::string_view url);

// [ui] Hands a web page to `xdg-open` (found on PATH, absolute entries only) without
// waiting for it. The child's process id, or -1 when the url is refused by isWebPageUrl
// or xdg-open cannot be started.
pid_t openWebPage(const std::string& url);
// [ui] Hands a local folder to `xdg-open` the same way. -1 when the path is not absolute,
// is not a folder, or xdg-open cannot be started.
pid_t openFolder(const std::string& path);

// [ui] The whole flow: the first candidate that verifies runs; when none does, the release
// page opens. Blocks for the download when one is needed. Allocates.
UpdaterLaunchResult launchUpdater(const UpdaterLaunchRequest& request);

// [any] Collects the children started here that have ended, without blocking. Called at
// the start of every spawn here, and meant for a UI timer too.
void reapLaunchedChildren();

}  // namespace qv
