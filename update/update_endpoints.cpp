/*
 * Looks up the five publishing addresses, each with its compiled-in value as fallback, and joins
 * two of them into the manifest address; nothing is cached here, so each call looks the settings
 * up anew.
 */
#include "update/update_endpoints.h"

#include "persistence/settings_file.h"

namespace qv {
namespace {

constexpr std::size_t kSettingLimit = 511;

std::string setting(const char* key, const char* compiledIn) {
    return readSettingText("Updates", key, compiledIn, kSettingLimit);
}

}  // namespace

UpdateEndpoints updateEndpoints() {
    UpdateEndpoints endpoints;
    endpoints.releaseHost = setting("ReleaseHost", QV_UPDATE_HOST);
    endpoints.manifestPath = setting("ManifestPath", QV_UPDATE_MANIFEST_PATH);
    // The path is appended straight to the host, so it must start with a slash: "beta/m.json"
    // becomes "/beta/m.json".
    if (endpoints.manifestPath.empty()) {
        endpoints.manifestPath = "/version_manifest.json";
    } else if (endpoints.manifestPath.front() != '/') {
        endpoints.manifestPath.insert(0, 1, '/');
    }
    endpoints.updaterUrl = setting("UpdaterUrl", QV_UPDATER_URL);
    endpoints.releasePage = setting("ReleasePage", QV_RELEASE_PAGE);
    endpoints.repositoryPage = setting("RepositoryPage", QV_REPOSITORY_PAGE);
    return endpoints;
}

std::string defaultManifestUrl() {
    const UpdateEndpoints endpoints = updateEndpoints();
    if (endpoints.releaseHost.empty()) {
        return {};
    }
    return "https://" + endpoints.releaseHost + endpoints.manifestPath;
}

}  // namespace qv
