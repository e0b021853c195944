// Where releases are published: the release host and manifest path, the companion
// updater's download address, the release portal and the release repository's page.
//
// These are deployment values, not product constants: each is compiled in from the build's
// configuration (empty unless the packager sets it) and can be given, or replaced, in the
// settings file under [Updates] as ReleaseHost, ManifestPath, UpdaterUrl, ReleasePage and
// RepositoryPage. An empty value means "not published anywhere": callers then make no
// request and open no page.
#pragma once

#include <string>

namespace qv {

struct UpdateEndpoints {
    std::string releaseHost;     // host name, optionally ":port"; no scheme
    std::string manifestPath;    // starts with "/"; "/version_manifest.json" when not given
    std::string updaterUrl;      // full address of the companion updater file
    std::string releasePage;     // release portal, opened in the browser
    std::string repositoryPage;  // release repository, opened when no updater is found
};

// [any, not audio] The settings file's values where given, else the compiled-in ones.
// Allocates.
UpdateEndpoints updateEndpoints();

// [any, not audio] "https://" + release host + manifest path, or empty when no release host
// is configured. Allocates.
std::string defaultManifestUrl();

}  // namespace qv
