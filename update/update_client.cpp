// The worker thread keeps the plug-in module loaded until its very last instruction: a
// host may unload the plug-in as soon as its last instance is destroyed, and an instance
// may be destroyed while its check still waits for the network. startModuleThread
// (module_thread.cpp) takes that reference and drops it as the thread ends.
#include "update/update_client.h"

#include <ctime>
#include <fstream>

#include "persistence/settings_file.h"
#include "persistence/user_folder.h"
#include "update/http_fetch.h"
#include "update/module_thread.h"
#include "update/release_manifest.h"

namespace qv {
namespace {

constexpr const char* kProductName = "QuorviVoice";
constexpr const char* kInstalledVersion = "4.3.1";
constexpr std::int32_t kInstalledBuild = 20261128;
constexpr std::size_t kTunnelLimit = 511;

// Carries one check across the thread boundary. startCheck owns it until the thread has started,
// runWorker afterwards. The shared_ptr keeps the guard's mutex valid once the client is gone,
// whereas client is a plain pointer that may dangle by then.
struct WorkerParams {
    QuorviUpdateClient* client = nullptr;
    std::shared_ptr<QuorviUpdateClient::LifeGuard> lifeGuard;
    QuorviUpdateClient::CheckRequest request;
};

// Text of nothing but blanks becomes empty, which resolveTunnelUrl treats as not set.
std::string trimmedRight(std::string text) {
    const auto end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// The changing query makes caches see a new address: with stamp 100, "m.json" becomes
// "m.json?t=100" and "m.json?a=1" becomes "m.json?a=1&t=100".
std::string withStamp(const std::string& url, const std::string& stamp) {
    return url + (url.find('?') == std::string::npos ? "?t=" : "&t=") + stamp;
}

// The worker's body: the check, then its parameters freed; nothing of it remains when
// the thread releases the module.
void runWorker(void* raw) noexcept {
    const std::unique_ptr<WorkerParams> params(static_cast<WorkerParams*>(raw));
    QuorviUpdateClient::runCheck(params->client, params->lifeGuard, params->request);
}

}  // namespace

QuorviUpdateClient::QuorviUpdateClient()
    : productName(kProductName),
      installedVersion(kInstalledVersion),
      installedBuild(kInstalledBuild),
      modulePath(thisModulePath()),
      autoCheck(automaticUpdateCheck()),
      lifeGuard_(std::make_shared<LifeGuard>()) {}

// Locking waits out a worker that is storing its result; one that locks later finds alive false
// and leaves the client alone. The lock is released before the members, lifeGuard_ among them, are
// destroyed.
QuorviUpdateClient::~QuorviUpdateClient() {
    std::lock_guard<std::mutex> lock(lifeGuard_->mutex);
    lifeGuard_->alive = false;
}

QuorviUpdateClient::CheckRequest QuorviUpdateClient::makeCheckRequest(
    const std::string& manifestUrl) const {
    CheckRequest request;
    request.productName = productName;
    request.installedVersion = installedVersion;
    request.installedBuild = installedBuild;
    request.manifestUrl = manifestUrl;
    // Only extraCaFile_ can change after construction, so only this copy needs the mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    request.extraCaFile = extraCaFile_;
    return request;
}

void QuorviUpdateClient::startCheck(const std::string& manifestUrl) {
    // This load and the exchange below are separate steps, so the rule of one check at a time
    // relies on calls coming from one thread.
    if (state.load(std::memory_order_acquire) == kChecking) {
        return;
    }
    // With a default address given, the short circuit spares the calling thread the settings and
    // file reads; the worker resolves the alternative address itself in runCheck.
    if (manifestUrl.empty() && resolveTunnelUrl().empty()) {
        state.exchange(kIdle, std::memory_order_acq_rel);
        return;
    }
    // Must precede the thread's start. Set afterwards, it could overwrite the result of a worker
    // that had already finished, and a state stuck at kChecking would turn away every later
    // startCheck.
    state.exchange(kChecking, std::memory_order_acq_rel);

    auto params = std::make_unique<WorkerParams>();
    params->client = this;
    params->lifeGuard = lifeGuard_;
    params->request = makeCheckRequest(manifestUrl);
    // params keeps ownership during the call because on false the body never runs and the block
    // must still be freed here.
    if (!startModuleThread(runWorker, params.get())) {
        state.exchange(kIdle, std::memory_order_acq_rel);
        return;
    }
    // The worker may already have deleted the block, so nothing may be read through params any
    // more; release() merely forgets the pointer.
    params.release();  // owned by the worker now
}

// Neither tests nor sets kChecking; state changes only when runCheck stores its outcome.
void QuorviUpdateClient::runCheckNow(const std::string& manifestUrl) {
    runCheck(this, lifeGuard_, makeCheckRequest(manifestUrl));
}

void QuorviUpdateClient::publishState(QuorviUpdateClient* client,
                                      const std::shared_ptr<LifeGuard>& guard,
                                      std::int32_t newState) noexcept {
    // The test of alive and the write share one lock, so the destructor cannot slip in between
    // them.
    std::lock_guard<std::mutex> lock(guard->mutex);
    if (guard->alive) {
        client->state.exchange(newState, std::memory_order_acq_rel);
    }
}

void QuorviUpdateClient::evaluateManifest(QuorviUpdateClient* client,
                                          const std::shared_ptr<LifeGuard>& guard,
                                          const CheckRequest& request,
                                          const std::string& body) noexcept {
    ManifestEntry entry;
    switch (readManifest(body, request.productName, entry)) {
        // On this path and the next only state changes; the manifest values of an earlier check
        // stay.
        case ManifestReading::kInvalid:
            publishState(client, guard, kCheckFailed);
            return;
        case ManifestReading::kProductMissing:
            publishState(client, guard, kUpToDate);
            return;
        case ManifestReading::kFound:
            break;
    }
    const std::int32_t result =
        isNewerRelease(request.installedVersion, request.installedBuild, entry) ? kUpdateAvailable
                                                                                : kUpToDate;
    // Parsing and comparing are done before any lock is taken. The guard is held to the end, so
    // the client cannot be destroyed while its mutex_ is in use; mutex_, locked second, is
    // released first.
    std::lock_guard<std::mutex> guardLock(guard->mutex);
    if (!guard->alive) {
        return;
    }
    std::lock_guard<std::mutex> lock(client->mutex_);
    // Swapping neither allocates nor throws, and the old texts are freed with entry after both
    // locks are released.
    client->manifestVersion_.swap(entry.version);
    client->manifestNotes_.swap(entry.notes);
    client->manifestBuild_ = entry.build;
    client->state.exchange(result, std::memory_order_acq_rel);
}

void QuorviUpdateClient::runCheck(QuorviUpdateClient* client,
                                  const std::shared_ptr<LifeGuard>& lifeGuard,
                                  const CheckRequest& request) noexcept {
    if (client == nullptr || !lifeGuard) {
        return;
    }
    try {
        {
            // Spares the requests if the client is already gone. The lock must not span the
            // fetches, or the destructor would wait for the network; alive is tested again when
            // the result is stored.
            std::lock_guard<std::mutex> lock(lifeGuard->mutex);
            if (!lifeGuard->alive) {
                return;
            }
        }
        const std::string stamp = std::to_string(static_cast<long long>(std::time(nullptr)));
        std::string tunnel = resolveTunnelUrl();
        std::string body;
        if (!tunnel.empty()) {
            // Leaves exactly one slash at the join: "base//" becomes "base/version_manifest.json".
            while (!tunnel.empty() && tunnel.back() == '/') {
                tunnel.pop_back();
            }
            if (httpGetText(tunnel + "/version_manifest.json?t=" + stamp, body,
                            request.extraCaFile)) {
                // A successful fetch ends the check even if the manifest proves invalid;
                // manifestUrl is the fallback for a failed fetch only.
                evaluateManifest(client, lifeGuard, request, body);
                return;
            }
        }
        if (!request.manifestUrl.empty() &&
            httpGetText(withStamp(request.manifestUrl, stamp), body, request.extraCaFile)) {
            evaluateManifest(client, lifeGuard, request, body);
            return;
        }
        // Reached only when no fetch succeeded. runCheckNow can get here without an address, since
        // the early exit for that case is in startCheck.
        const bool askedAnyone = !tunnel.empty() || !request.manifestUrl.empty();
        publishState(client, lifeGuard, askedAnyone ? kCheckFailed : kIdle);
    } catch (...) {
        // Only allocation can throw here; a check that could not run has failed.
        publishState(client, lifeGuard, kCheckFailed);
    }
}

std::string QuorviUpdateClient::resolveTunnelUrl() {
    std::string fromSettings =
        trimmedRight(readSettingText("Updates", "TunnelUrl", "", kTunnelLimit));
    if (!fromSettings.empty()) {
        return fromSettings;
    }
    // The user's own folder, not the plug-in's: a file that anyone who can write beside a
    // shared plug-in could drop there must not start network traffic for every user.
    const std::string folder = userDataFolder(false);
    if (folder.empty()) {
        return {};
    }
    std::ifstream file(folder + "/release_url.txt", std::ios::binary);
    std::string line;
    if (!file || !std::getline(file, line)) {
        return {};
    }
    // Cutting comes before trimming, so blanks that the cut leaves at the end go too.
    if (line.size() > kTunnelLimit) {
        line.resize(kTunnelLimit);
    }
    return trimmedRight(std::move(line));
}

bool QuorviUpdateClient::fetchText(const std::string& url, std::string& out) const {
    std::string caFile;
    {
        // The path is copied and the mutex released before the blocking request, so that
        // snapshot() and setExtraCaFile() need not wait for the network.
        std::lock_guard<std::mutex> lock(mutex_);
        caFile = extraCaFile_;
    }
    return httpGetText(url, out, caFile);
}

bool QuorviUpdateClient::fetchToFile(const std::string& url, const std::string& path) const {
    std::string caFile;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        caFile = extraCaFile_;
    }
    return httpGetToFile(url, path, caFile);
}

void QuorviUpdateClient::setExtraCaFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    extraCaFile_ = path;
}

QuorviUpdateClient::Snapshot QuorviUpdateClient::snapshot() const {
    Snapshot copy;
    copy.productName = productName;
    copy.installedVersion = installedVersion;
    copy.installedBuild = installedBuild;
    copy.modulePath = modulePath;
    // evaluateManifest stores the values and their state under this mutex, so a copy never mixes
    // two manifests. publishState does not take it, so kCheckFailed can appear beside values from
    // an earlier check.
    std::lock_guard<std::mutex> lock(mutex_);
    copy.manifestVersion = manifestVersion_;
    copy.manifestBuild = manifestBuild_;
    copy.manifestNotes = manifestNotes_;
    copy.state = state.load(std::memory_order_acquire);
    return copy;
}

}  // namespace qv
