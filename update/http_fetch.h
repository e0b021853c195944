// The HTTP GETs of the update check and the updater download, over libcurl.
//
// Only https addresses are fetched, except plain http to the loopback host (127.0.0.1,
// [::1], localhost), which the tests serve; any other address fails before a connection
// is made, and redirects may only lead to https. Certificates are checked against the
// system's CA store, plus an optional extra CA file. The user agent is
// "QuorviAudioSuite/1.0" and the system's proxy settings (the proxy environment variables)
// apply, except to loopback.
//
// libcurl has one resolve-and-connect time-out where the classic WinHTTP client has one
// each, so it gets their sum; the send and receive time-outs become "no byte moved for that
// long" (curl's low-speed limit); and an overall cap of all four together bounds a server
// that trickles. Nothing here uses signals, so it is safe on any thread.
#pragma once

#include <string>

namespace qv {

// [any, not audio] Whether url is one this client will fetch at all.
bool isFetchableUrl(const std::string& url);

// [worker or ui, not audio] GET url asking for a fresh copy (no cache); true only for
// status 200 with a non-empty body of at most 1 MiB, which is then in body. Time-outs:
// 2000 ms each for resolve, connect, send and receive. Blocks; allocates.
bool httpGetText(const std::string& url, std::string& body, const std::string& extraCaFile);

// [worker or ui, not audio] GET url into filePath; true only for status 200 and more than
// 1024 bytes. The body goes to filePath + ".part" first and replaces filePath only on
// success, so a failed download never destroys a file fetched earlier. Time-outs: 4000 ms
// for resolve and connect each, 10000 ms for send and receive each. Blocks; allocates.
bool httpGetToFile(const std::string& url, const std::string& filePath,
                   const std::string& extraCaFile);

}  // namespace qv
