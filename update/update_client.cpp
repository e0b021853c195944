// The worker thread and the module reference.
//
// A host may unload the plug-in (dlclose) as soon as its last instance is destroyed, and an
// instance may be destroyed while its check still waits for the network. The worker must
// therefore own a reference on the module, and dropping that reference must be the very
// last thing the thread does in the module's code: once dlclose has unmapped the module,
// even the worker function's own "ret" would execute freed memory.
//
// So the reference is taken on the starting thread, before the thread exists (an unload
// between thread start and a reference taken by the thread itself could not be ruled out),
// and the thread's entry point is a few instructions of assembly: it calls the C++ body,
// which runs the check and frees everything it owns, and then jumps, rather than calls,
// into dlclose with the module handle the body returned. dlclose thus runs in the entry's
// own frame and returns straight to the C library's thread start routine, which ends the
// thread; no instruction of this module runs after it. A tail call written in C++ would be
// at the optimiser's mercy (a debug build keeps the frame and returns through it), hence
// the assembly. The jump goes through the GOT entry, filled at load time, not through the
// lazy-binding PLT stub of this module.
//
// What the module leaves behind on the thread must not need the module either: it has no
// thread_local objects with destructors, and OpenSSL, which registers per-thread clean-up
// inside libcurl's requests, keeps itself loaded for the process's lifetime.
//
// On targets without the assembly entry, the first worker pins the module for the rest of
// the process (RTLD_NODELETE) instead, which is equally safe and only costs the memory.
#include "update/update_client.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <fstream>

#include "persistence/settings_file.h"
#include "update/http_fetch.h"
#include "update/release_manifest.h"

namespace qv {
namespace {

constexpr const char* kProductName = "QuorviVoice";
constexpr const char* kInstalledVersion = "4.3.1";
constexpr std::int32_t kInstalledBuild = 20261128;
constexpr std::size_t kTunnelLimit = 511;

struct ModuleIdentity {
    std::string path;      // the file, as the editor and the updater need it
    std::string loadName;  // the name the dynamic loader knows it by
    bool isProgram = false;
};

ModuleIdentity identifyModule() {
    ModuleIdentity identity;
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&identifyModule), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
        return identity;
    }
    // The program itself has no name in the loader's list; linked into one (the tests, the
    // tools), the path is the program's and no reference is needed: it is never unloaded.
    identity.isProgram = map->l_name == nullptr || map->l_name[0] == '\0';
    if (identity.isProgram) {
        char buffer[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (length > 0) {
            identity.path.assign(buffer, static_cast<std::size_t>(length));
        } else if (info.dli_fname != nullptr) {
            identity.path = info.dli_fname;
        }
    } else {
        identity.loadName = map->l_name;
        identity.path = info.dli_fname != nullptr ? info.dli_fname : map->l_name;
    }
    return identity;
}

const ModuleIdentity& thisModule() {
    static const ModuleIdentity identity = identifyModule();
    return identity;
}

#if defined(__x86_64__) && defined(__linux__)
constexpr bool kEntryReleasesModule = true;
#else
constexpr bool kEntryReleasesModule = false;
#endif

// Sets ok to false only when the module should be held but could not be.
void* takeModuleReference(bool& ok) {
    ok = true;
    const ModuleIdentity& module = thisModule();
    if (module.isProgram) {
        return nullptr;
    }
    if (module.loadName.empty()) {
        ok = false;
        return nullptr;
    }
    if (!kEntryReleasesModule) {
        void* pin = dlopen(module.loadName.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        ok = pin != nullptr;
        if (pin != nullptr) {
            dlclose(pin);  // the object stays: RTLD_NODELETE outlives the handle
        }
        return nullptr;
    }
    void* handle = dlopen(module.loadName.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ok = handle != nullptr;
    return handle;
}

struct WorkerParams {
    QuorviUpdateClient* client = nullptr;
    std::shared_ptr<QuorviUpdateClient::LifeGuard> lifeGuard;
    QuorviUpdateClient::CheckRequest request;
    void* moduleReference = nullptr;
};

std::string trimmedRight(std::string text) {
    const auto end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

std::string withStamp(const std::string& url, const std::string& stamp) {
    return url + (url.find('?') == std::string::npos ? "?t=" : "&t=") + stamp;
}

}  // namespace
}  // namespace qv

// The C++ half of the worker: everything but the release of the module. Returns the module
// handle for the entry point to close, or null.
extern "C" __attribute__((visibility("hidden"), used)) void* qvUpdateWorkerBody(
    void* raw) noexcept {
    auto* params = static_cast<qv::WorkerParams*>(raw);
    void* moduleReference = params->moduleReference;
    qv::QuorviUpdateClient::runCheck(params->client, params->lifeGuard, params->request);
    delete params;
    return moduleReference;
}

#if defined(__x86_64__) && defined(__linux__)
// void* qvUpdateWorkerEntry(void* params): the body, then a jump into dlclose(handle) when
// the body returned one. The stack is realigned to 16 bytes around the call; endbr64 keeps
// the entry valid under indirect-branch tracking and is a no-op elsewhere.
asm(R"(
    .text
    .p2align 4
    .globl qvUpdateWorkerEntry
    .hidden qvUpdateWorkerEntry
    .type qvUpdateWorkerEntry, @function
qvUpdateWorkerEntry:
    .cfi_startproc
    endbr64
    subq $8, %rsp
    .cfi_def_cfa_offset 16
    call qvUpdateWorkerBody
    addq $8, %rsp
    .cfi_def_cfa_offset 8
    testq %rax, %rax
    je 1f
    movq %rax, %rdi
    jmp *dlclose@GOTPCREL(%rip)
1:
    ret
    .cfi_endproc
    .size qvUpdateWorkerEntry, .-qvUpdateWorkerEntry
)");
extern "C" void* qvUpdateWorkerEntry(void* params);
#else
extern "C" void* qvUpdateWorkerEntry(void* params) {
    qvUpdateWorkerBody(params);
    return nullptr;
}
#endif

namespace qv {

QuorviUpdateClient::QuorviUpdateClient()
    : productName(kProductName),
      installedVersion(kInstalledVersion),
      installedBuild(kInstalledBuild),
      modulePath(thisModule().path),
      autoCheck(automaticUpdateCheck()),
      lifeGuard_(std::make_shared<LifeGuard>()) {}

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
    request.modulePath = modulePath;
    request.manifestUrl = manifestUrl;
    std::lock_guard<std::mutex> lock(mutex_);
    request.extraCaFile = extraCaFile_;
    return request;
}

void QuorviUpdateClient::startCheck(const std::string& manifestUrl) {
    if (state.load(std::memory_order_acquire) == kChecking) {
        return;
    }
    if (manifestUrl.empty() && resolveTunnelUrl().empty()) {
        state.exchange(kIdle, std::memory_order_acq_rel);
        return;
    }
    state.exchange(kChecking, std::memory_order_acq_rel);

    auto params = std::make_unique<WorkerParams>();
    params->client = this;
    params->lifeGuard = lifeGuard_;
    params->request = makeCheckRequest(manifestUrl);
    bool referenced = false;
    params->moduleReference = takeModuleReference(referenced);
    if (!referenced) {
        state.exchange(kIdle, std::memory_order_acq_rel);
        return;
    }

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // The worker inherits the signal mask; blocking everything keeps the host's and the
    // process's signals off a thread that has nothing to do with them.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, qvUpdateWorkerEntry, params.get());
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        if (params->moduleReference != nullptr) {
            dlclose(params->moduleReference);
        }
        state.exchange(kIdle, std::memory_order_acq_rel);
        return;
    }
    params.release();  // owned by the worker now
}

void QuorviUpdateClient::runCheckNow(const std::string& manifestUrl) {
    runCheck(this, lifeGuard_, makeCheckRequest(manifestUrl));
}

void QuorviUpdateClient::publishState(QuorviUpdateClient* client,
                                      const std::shared_ptr<LifeGuard>& guard,
                                      std::int32_t newState) noexcept {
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
    std::lock_guard<std::mutex> guardLock(guard->mutex);
    if (!guard->alive) {
        return;
    }
    std::lock_guard<std::mutex> lock(client->mutex_);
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
            std::lock_guard<std::mutex> lock(lifeGuard->mutex);
            if (!lifeGuard->alive) {
                return;
            }
        }
        const std::string stamp = std::to_string(static_cast<long long>(std::time(nullptr)));
        std::string tunnel = resolveTunnelUrl(request.modulePath);
        std::string body;
        if (!tunnel.empty()) {
            while (!tunnel.empty() && tunnel.back() == '/') {
                tunnel.pop_back();
            }
            if (httpGetText(tunnel + "/version_manifest.json?t=" + stamp, body,
                            request.extraCaFile)) {
                evaluateManifest(client, lifeGuard, request, body);
                return;
            }
        }
        if (!request.manifestUrl.empty() &&
            httpGetText(withStamp(request.manifestUrl, stamp), body, request.extraCaFile)) {
            evaluateManifest(client, lifeGuard, request, body);
            return;
        }
        const bool askedAnyone = !tunnel.empty() || !request.manifestUrl.empty();
        publishState(client, lifeGuard, askedAnyone ? kCheckFailed : kIdle);
    } catch (...) {
        // Only allocation can throw here; a check that could not run has failed.
        publishState(client, lifeGuard, kCheckFailed);
    }
}

std::string QuorviUpdateClient::resolveTunnelUrl() const {
    return resolveTunnelUrl(modulePath);
}

std::string QuorviUpdateClient::resolveTunnelUrl(const std::string& modulePath) {
    std::string fromSettings =
        trimmedRight(readSettingText("Updates", "TunnelUrl", "", kTunnelLimit));
    if (!fromSettings.empty()) {
        return fromSettings;
    }
    const auto slash = modulePath.find_last_of('/');
    if (slash == std::string::npos) {
        return {};
    }
    std::ifstream file(modulePath.substr(0, slash) + "/release_url.txt", std::ios::binary);
    std::string line;
    if (!file || !std::getline(file, line)) {
        return {};
    }
    if (line.size() > kTunnelLimit) {
        line.resize(kTunnelLimit);
    }
    return trimmedRight(std::move(line));
}

bool QuorviUpdateClient::fetchText(const std::string& url, std::string& out) const {
    std::string caFile;
    {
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
    std::lock_guard<std::mutex> lock(mutex_);
    copy.manifestVersion = manifestVersion_;
    copy.manifestBuild = manifestBuild_;
    copy.manifestNotes = manifestNotes_;
    copy.state = state.load(std::memory_order_acquire);
    return copy;
}

}  // namespace qv
