/*
 * Downloads over libcurl, either a short text into a string or a larger body into a file, and
 * reports success as a bool. Both paths parse and vet the address, build the request from that
 * parsed form, attach a write callback and run the transfer. The caller's output is touched only
 * at the end: text is gathered in a local string and moved out, a file is written under a
 * temporary name and renamed.
 */
#include "update/http_fetch.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "update/curl_request.h"

namespace qv {
namespace {

constexpr std::size_t kMaxTextBytes = 1u << 20;
constexpr long kMinFileBytes = 1024;

// makeCurlRequest combines these: text gets 4 s to connect and 8 s overall, files 8 s and 28 s.
constexpr CurlTimeouts kTextTimeouts{2000, 2000, 2000, 2000};
constexpr CurlTimeouts kFileTimeouts{4000, 4000, 10000, 10000};

// The address is parsed once, checked, and the parsed form is what curl then fetches, so the
// check and the request cannot disagree about what the address means.
UrlHandle parseAllowedUrl(const std::string& url, bool& loopback) {
    UrlHandle parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return nullptr;
    }
    const std::string scheme = curlUrlPart(parsed.get(), CURLUPART_SCHEME);
    const std::string host = curlUrlPart(parsed.get(), CURLUPART_HOST);
    if (host.empty()) {
        return nullptr;
    }
    loopback = isLoopbackHost(host);
    // Plain http passes only for a loopback host; any other scheme yields null.
    if (strcasecmp(scheme.c_str(), "https") == 0 ||
        (strcasecmp(scheme.c_str(), "http") == 0 && loopback)) {
        return parsed;
    }
    return nullptr;
}

// curl reports CURLE_OK for a completed 404 too, so the status has to be checked as well.
bool finishedWith200(CURL* h, CURLcode result) {
    return curlResponseStatus(h, result) == 200;
}

size_t appendText(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const size_t bytes = size * count;
    // A body of exactly 1 MiB still passes; one byte more makes curl fail the transfer.
    if (body->size() + bytes > kMaxTextBytes) {
        return 0;  // aborts the transfer: no manifest is that large
    }
    body->append(data, bytes);
    return bytes;
}

size_t appendFile(char* data, size_t size, size_t count, void* user) {
    // With an element size of 1, fwrite returns bytes, the count curl expects; a short write
    // aborts the transfer.
    return std::fwrite(data, 1, size * count, static_cast<std::FILE*>(user));
}

}  // namespace

bool isFetchableUrl(const std::string& url) {
    bool loopback = false;
    return parseAllowedUrl(url, loopback) != nullptr;
}

bool httpGetText(const std::string& url, std::string& body, const std::string& extraCaFile) {
    bool loopback = false;
    // curl keeps using this handle rather than a copy, so it is declared before easy and destroyed
    // after it.
    const UrlHandle parsed = parseAllowedUrl(url, loopback);
    if (!parsed) {
        return false;
    }
    const EasyHandle easy =
        makeCurlRequest(parsed.get(), loopback, kTextTimeouts, extraCaFile, true);
    if (!easy) {
        return false;
    }
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    // Owns the list before the second append, which returns null on failure without freeing it.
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
    const EasyHandle easy =
        makeCurlRequest(parsed.get(), loopback, kFileTimeouts, extraCaFile, true);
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
    // The position must be read before closing; fclose then flushes, so a late write error shows
    // up there.
    const long written = std::ftell(file);
    const bool closed = std::fclose(file) == 0;
    if (finishedWith200(easy.get(), result) && closed && written > kMinFileBytes &&
        std::rename(partPath.c_str(), filePath.c_str()) == 0) {
        return true;
    }
    // Also reached when only the rename failed.
    std::remove(partPath.c_str());
    return false;
}

}  // namespace qv
