// What every HTTP request of the plug-in has in common over libcurl: handles that clean up
// after themselves, the one-time global set-up, the loopback rule for proxies, the user
// agent, the CA store with an optional extra file, and the mapping of the classic four
// time-outs onto curl's.
//
// libcurl has one resolve-and-connect time-out where the classic client has one each, so
// it gets their sum; the send and receive time-outs become "no byte moved for that long"
// (curl's low-speed limit); and an overall cap of all four together bounds a server that
// trickles. Nothing here uses signals, so it is safe on any thread but the audio thread.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

namespace qv {

inline constexpr const char* kHttpUserAgent = "QuorviAudioSuite/1.0";

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, CurlDeleter>;
using UrlHandle = std::unique_ptr<CURLU, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter>;

struct CurlTimeouts {
    long resolveMs;
    long connectMs;
    long sendMs;
    long receiveMs;
};

// One part of a parsed address; empty when it has none.
std::string curlUrlPart(CURLU* url, CURLUPart part);
// localhost, 127.0.0.1 or ::1 (with or without its brackets), as curl's URL API gives hosts.
bool isLoopbackHost(std::string_view host);

// A handle for url with the options above, the user agent, no proxy for loopback, and
// redirects to https only (at most 5) when followRedirects is set, none otherwise. Null
// when libcurl cannot make one.
EasyHandle makeCurlRequest(CURLU* url, bool loopback, const CurlTimeouts& timeouts,
                           const std::string& extraCaFile, bool followRedirects);

// The response's status after curl_easy_perform gave result; 0 when the transfer failed.
long curlResponseStatus(CURL* handle, CURLcode result);

}  // namespace qv
