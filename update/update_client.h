// The update check: on a worker thread, fetch the release manifest and compare the release
// it names with the installed one.
//
// Every plug-in instance owns one client; the editor starts a check when it opens and when
// the version badge is clicked, and reads `state` on its timer. The worker is detached, so
// neither the editor nor the destruction of the instance ever waits for the network. What
// the two threads share is a LifeGuard: a worker writes its result only while holding the
// guard's mutex and only if the client is still alive; the client's destructor clears
// `alive` under that mutex. A worker that outlives its client thus holds a valid guard, sees
// the client gone, and simply ends.
//
// A worker also keeps the plug-in module loaded: the host may unload the plug-in as soon as
// its last instance is gone, which would unmap the code the worker is still running. See
// update/module_thread.h for how the reference is taken and dropped.
//
// Where the manifest is: an alternative base address first (TunnelUrl under [Updates] in
// the settings file, else the first line of "release_url.txt" in the per-user data folder),
// then the address given to startCheck, normally defaultManifestUrl(). With neither, no
// request is made at all and `state` is 0 (idle): the editor keeps showing the plain
// version, as it does before any check.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace qv {

class QuorviUpdateClient {
public:
    static constexpr std::int32_t kIdle = 0;
    static constexpr std::int32_t kChecking = 1;
    static constexpr std::int32_t kUpToDate = 2;
    static constexpr std::int32_t kUpdateAvailable = 3;
    static constexpr std::int32_t kCheckFailed = 6;

    // Shared by the client and every worker it started; lives as long as the last of them.
    struct LifeGuard {
        std::mutex mutex;
        bool alive = true;  // guarded by mutex
    };

    // Everything a check needs, copied on the starting thread so that the check can outlive
    // the client.
    struct CheckRequest {
        std::string productName;
        std::string installedVersion;
        std::int32_t installedBuild = 0;
        std::string manifestUrl;  // may be empty: then only the alternative address is asked
        std::string extraCaFile;
    };

    // A consistent copy of what the update panel shows.
    struct Snapshot {
        std::string productName;
        std::string installedVersion;
        std::int32_t installedBuild = 0;
        std::string manifestVersion;  // empty until a manifest named this product
        std::int32_t manifestBuild = 0;
        std::string manifestNotes;
        std::string modulePath;
        std::int32_t state = kIdle;
    };

    // [ui] Finds the plug-in file's path and reads the automatic-check setting. Allocates.
    QuorviUpdateClient();
    // [ui] Never blocks on the network: at most it waits for a worker that is storing its
    // result, which takes no time.
    ~QuorviUpdateClient();
    QuorviUpdateClient(const QuorviUpdateClient&) = delete;
    QuorviUpdateClient& operator=(const QuorviUpdateClient&) = delete;

    // [ui] Starts a check on a detached worker unless one is running. manifestUrl is the
    // default endpoint (see defaultManifestUrl()); empty means none. With no endpoint at all
    // the state becomes 0 and no thread is started. If the thread cannot be started the
    // state returns to 0. Allocates.
    void startCheck(const std::string& manifestUrl);

    // [ui] The same check, synchronously on the calling thread (the update flow refreshes
    // the result before it shows the panel). Blocks for up to the time-outs of two requests.
    void runCheckNow(const std::string& manifestUrl);

    // [worker or ui] The check itself. client is only touched while lifeGuard says it is
    // alive, under the guard's mutex, so it may point at a destroyed client. Throws nothing.
    static void runCheck(QuorviUpdateClient* client, const std::shared_ptr<LifeGuard>& lifeGuard,
                         const CheckRequest& request) noexcept;

    // [ui] What startCheck would hand its worker. Allocates.
    CheckRequest makeCheckRequest(const std::string& manifestUrl) const;

    // [any, not audio] The alternative base address, or empty. The settings file's TunnelUrl
    // wins over release_url.txt in the per-user data folder; either is cut to 511
    // characters and has trailing blanks, carriage returns and line feeds removed.
    // Allocates.
    static std::string resolveTunnelUrl();

    // [worker or ui, not audio] The HTTP GETs, trusting the extra CA file if one is set;
    // see http_fetch.h for the rules and time-outs. Block; allocate.
    bool fetchText(const std::string& url, std::string& out) const;
    bool fetchToFile(const std::string& url, const std::string& path) const;

    // [ui] Trusts the certificates in this PEM file in addition to the system's CA store,
    // for checks started afterwards. For tests against a local server with a certificate
    // of their own; the plug-in never calls it, so a shipped plug-in trusts the system's
    // store only, and nothing a user can edit widens that. Empty removes it.
    void setExtraCaFile(const std::string& path);

    // [any, not audio] Copies the manifest values under the mutex. Allocates.
    Snapshot snapshot() const;

    // [any] The guard, for callers that must know whether the client is still alive.
    std::shared_ptr<LifeGuard> lifeGuard() const { return lifeGuard_; }

    // 0 idle, 1 checking, 2 up to date, 3 update available, 6 check failed. Written with
    // exchange by the worker (release), read without locking by the editor (acquire); a
    // stale value is harmless.
    std::atomic<std::int32_t> state{kIdle};

    // Fixed at construction, so readable without locking from any thread.
    const std::string productName;       // this product's key in the manifest
    const std::string installedVersion;  // "4.3.1"
    const std::int32_t installedBuild;   // 20261128
    const std::string modulePath;        // the plug-in file (the program when linked in one)
    const bool autoCheck;                // check when the editor opens

private:
    mutable std::mutex mutex_;  // after the LifeGuard's mutex when both are taken
    std::string manifestVersion_;
    std::string manifestNotes_;
    std::int32_t manifestBuild_ = 0;
    std::string extraCaFile_;
    std::shared_ptr<LifeGuard> lifeGuard_;

    static void publishState(QuorviUpdateClient* client, const std::shared_ptr<LifeGuard>& guard,
                             std::int32_t newState) noexcept;
    static void evaluateManifest(QuorviUpdateClient* client,
                                 const std::shared_ptr<LifeGuard>& guard,
                                 const CheckRequest& request, const std::string& body) noexcept;
};

}  // namespace qv
