#include "update/curl_request.h"

#include <strings.h>

#include <algorithm>
#include <mutex>

namespace qv {

namespace {

// curl_global_init is only safe to race with itself in recent libcurl builds; once per
// process is enough either way. It is never undone: another plug-in in the same host may
// be using libcurl.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string curlUrlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) {
        return {};
    }
    std::string copy(text);
    curl_free(text);
    return copy;
}

bool isLoopbackHost(std::string_view host) {
    return (host.size() == 9 && strncasecmp(host.data(), "localhost", 9) == 0) ||
           host == "127.0.0.1" || host == "[::1]" || host == "::1";
}

EasyHandle makeCurlRequest(CURLU* url, bool loopback, const CurlTimeouts& timeouts,
                           const std::string& extraCaFile, bool followRedirects) {
    initCurlOnce();
    EasyHandle easy(curl_easy_init());
    if (!easy) {
        return nullptr;
    }
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_CURLU, url);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
    if (followRedirects) {
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    } else {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    }
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kHttpUserAgent);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeouts.resolveMs + timeouts.connectMs);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     std::max(timeouts.sendMs, timeouts.receiveMs) / 1000);
    curl_easy_setopt(
        h, CURLOPT_TIMEOUT_MS,
        timeouts.resolveMs + timeouts.connectMs + timeouts.sendMs + timeouts.receiveMs);
    if (loopback) {
        // A proxy cannot reach our own loopback; asking it to would only leak the request.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    }
    if (!extraCaFile.empty()) {
        // Setting CAINFO replaces curl's default bundle file; the system's hashed CA folder
        // (CAPATH) stays in use, so the system's CAs remain trusted beside the extra one.
        curl_easy_setopt(h, CURLOPT_CAINFO, extraCaFile.c_str());
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (info != nullptr && info->capath != nullptr) {
            curl_easy_setopt(h, CURLOPT_CAPATH, info->capath);
        }
    }
    return easy;
}

long curlResponseStatus(CURL* handle, CURLcode result) {
    long status = 0;
    if (result != CURLE_OK ||
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        return 0;
    return status;
}

}  // namespace qv
