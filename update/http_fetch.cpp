#include "update/http_fetch.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace qv {
namespace {

constexpr const char* kUserAgent = "QuorviAudioSuite/1.0";
constexpr std::size_t kMaxTextBytes = 1u << 20;
constexpr long kMinFileBytes = 1024;

struct Timeouts {
    long resolveMs;
    long connectMs;
    long sendMs;
    long receiveMs;
};
constexpr Timeouts kTextTimeouts{2000, 2000, 2000, 2000};
constexpr Timeouts kFileTimeouts{4000, 4000, 10000, 10000};

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, CurlDeleter>;
using UrlHandle = std::unique_ptr<CURLU, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter>;

// curl_global_init is only safe to race with itself in recent libcurl builds; once per
// process is enough either way. It is never undone: another plug-in in the same host may
// be using libcurl.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isLoopbackHost(const char* host) {
    return strcasecmp(host, "localhost") == 0 || strcmp(host, "127.0.0.1") == 0 ||
           strcmp(host, "[::1]") == 0 || strcmp(host, "::1") == 0;
}

std::string urlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) {
        return {};
    }
    std::string copy(text);
    curl_free(text);
    return copy;
}

// The address is parsed once, checked, and the parsed form is what curl then fetches, so the
// check and the request cannot disagree about what the address means.
UrlHandle parseAllowedUrl(const std::string& url, bool& loopback) {
    UrlHandle parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return nullptr;
    }
    const std::string scheme = urlPart(parsed.get(), CURLUPART_SCHEME);
    const std::string host = urlPart(parsed.get(), CURLUPART_HOST);
    if (host.empty()) {
        return nullptr;
    }
    loopback = isLoopbackHost(host.c_str());
    if (strcasecmp(scheme.c_str(), "https") == 0 ||
        (strcasecmp(scheme.c_str(), "http") == 0 && loopback)) {
        return parsed;
    }
    return nullptr;
}

EasyHandle makeRequest(CURLU* url, bool loopback, const Timeouts& timeouts,
                       const std::string& extraCaFile) {
    initCurlOnce();
    EasyHandle easy(curl_easy_init());
    if (!easy) {
        return nullptr;
    }
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_CURLU, url);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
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

bool finishedWith200(CURL* h, CURLcode result) {
    long status = 0;
    return result == CURLE_OK &&
           curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
}

size_t appendText(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const size_t bytes = size * count;
    if (body->size() + bytes > kMaxTextBytes) {
        return 0;  // aborts the transfer: no manifest is that large
    }
    body->append(data, bytes);
    return bytes;
}

size_t appendFile(char* data, size_t size, size_t count, void* user) {
    return std::fwrite(data, 1, size * count, static_cast<std::FILE*>(user));
}

}  // namespace

bool isFetchableUrl(const std::string& url) {
    bool loopback = false;
    return parseAllowedUrl(url, loopback) != nullptr;
}

bool httpGetText(const std::string& url, std::string& body, const std::string& extraCaFile) {
    bool loopback = false;
    const UrlHandle parsed = parseAllowedUrl(url, loopback);
    if (!parsed) {
        return false;
    }
    const EasyHandle easy = makeRequest(parsed.get(), loopback, kTextTimeouts, extraCaFile);
    if (!easy) {
        return false;
    }
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    const HeaderList headerList(headers);
    if (headers == nullptr || curl_slist_append(headers, "Pragma: no-cache") == nullptr) {
        return false;
    }
    std::string received;
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, appendText);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &received);
    const CURLcode result = curl_easy_perform(easy.get());
    if (!finishedWith200(easy.get(), result) || received.empty()) {
        return false;
    }
    body = std::move(received);
    return true;
}

bool httpGetToFile(const std::string& url, const std::string& filePath,
                   const std::string& extraCaFile) {
    bool loopback = false;
    const UrlHandle parsed = parseAllowedUrl(url, loopback);
    if (!parsed || filePath.empty()) {
        return false;
    }
    const EasyHandle easy = makeRequest(parsed.get(), loopback, kFileTimeouts, extraCaFile);
    if (!easy) {
        return false;
    }
    const std::string partPath = filePath + ".part";
    std::FILE* file = std::fopen(partPath.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, appendFile);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, file);
    const CURLcode result = curl_easy_perform(easy.get());
    const long written = std::ftell(file);
    const bool closed = std::fclose(file) == 0;
    if (finishedWith200(easy.get(), result) && closed && written > kMinFileBytes &&
        std::rename(partPath.c_str(), filePath.c_str()) == 0) {
        return true;
    }
    std::remove(partPath.c_str());
    return false;
}

}  // namespace qv
