// The FEEDBACK button's upload: one short JSON message to the feedback relay, at most one
// per machine every 12 hours.
//
// The relay's address is deployment configuration, RelayUrl under [Feedback] in the
// settings file; without it nothing ever goes to the network. The message carries the
// report id, an identifier of the machine, the product, version and host label and the end
// of the Host shield log; the full report stays on the user's disk. The machine identifier
// is a salted hash of the system's machine id and the root file system's UUID, so the relay
// can tell repeated reports from one machine apart without learning either value.
//
// The upload runs on a detached thread that keeps the plug-in module loaded until it ends
// (see update/module_thread.h), so the editor never waits for the network and may close,
// and the host may unload the plug-in, while the relay is still answering. The thread's
// only link to its starter is the outcome it stores.
//
// Nothing here runs on the audio thread. Everything allocates and never throws except
// std::bad_alloc.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qv::report {

inline constexpr std::string_view kUploadPath = "/v1/feedback";
inline constexpr long long kCooldownSeconds = 43200;  // one report per 12 hours per machine
// Holds the time of the last report sent, in seconds since the epoch, in decimal.
inline constexpr std::string_view kCooldownFileName = "feedback_cooldown.dat";
inline constexpr std::string_view kUploadMessagePrefix = "In-Plugin Diagnostic Snapshot | Shield: ";
inline constexpr std::size_t kUploadMessageChars = 900;

struct Cooldown {
    bool allowed = true;
    long long secondsLeft = 0;
};

// [ui] Whether a report may go now, and if so, starts the next cooldown by writing nowSeconds
// to dataFolder/feedback_cooldown.dat (the folder is created). A report is allowed when no
// earlier time is stored, when the stored time is in the future (the clock was set back),
// and when at least kCooldownSeconds have passed since it; otherwise secondsLeft says how
// long to wait. The file is replaced by rename, so it always holds one whole time.
// dataFolder is the per-user folder "QuorviAudio" (qv::userFolder); empty means unknown: the
// report is allowed and nothing is written.
Cooldown checkCooldown(const std::filesystem::path& dataFolder, long long nowSeconds);
// [ui] The same for qv::userFolder(true) and the current time.
Cooldown checkCooldown();

// [any, not audio] RelayUrl under [Feedback] in the settings file, cut to 511 characters
// and without trailing blanks, carriage returns and line feeds; empty when unset.
std::string resolveRelayUrl();

// [any, not audio] 24 lowercase hexadecimal digits derived from the salted machine id (its
// first 127 characters) and root file system UUID alone; either may be empty.
std::string machineIdentifierFrom(std::string_view machineId, std::string_view rootFsUuid);
// [any, not audio] machineIdentifierFrom(systemMachineId(), rootFileSystemUuid()).
std::string machineIdentifier();
// [any, not audio] The first line of /etc/machine-id, else of /var/lib/dbus/machine-id,
// without surrounding blanks; empty when neither gives one.
std::string systemMachineId();
// [any, not audio] The UUID of the file system mounted at "/", found through the links in
// /dev/disk/by-uuid without root rights; empty when there is none to find (as in most
// containers).
std::string rootFileSystemUuid();

struct UploadParams {
    std::string productName, version, hostLabel, relayUrl, machineId, reportId, escapedLogTail;
    bool sendAllowed = false;  // the cooldown's verdict
};

// [any] kUploadMessagePrefix + escapedLogTail (a report::escapeForJson text), cut to
// kUploadMessageChars; a cut through an escape sequence drops its backslash, so the
// message stays a valid JSON string body.
std::string uploadMessage(std::string_view escapedLogTail);
// [any] The one-line JSON message the relay receives, without a trailing line feed, with
// the members id, machine_id, plugin, version, category, host and message in that order.
std::string uploadBody(const UploadParams& params);

// What became of one upload, as the editor's overlay shows it.
enum class UploadOutcome : int { Pending = 0, Sent = 1, Failed = 2, NotSent = 3 };

// [worker or ui, not audio] One POST of body as JSON to path on the scheme, host and port of
// address (an http or https address; any path, query or user name in it is ignored). true
// when the relay answered with a 2xx status. An address that is not one sends nothing and
// gives false. No redirect is followed and nothing is retried. Certificates are checked
// against the system's CA store plus extraCaFile when given; proxies come from the
// environment, except for loopback. Time-outs: 6000 ms to resolve and connect, then
// no byte moved for 4 s, and 14000 ms in all. Blocks.
bool postReport(const std::string& address, const std::string& path, const std::string& body,
                const std::string& extraCaFile = {});

// [ui] Stores Pending in outcome and starts the upload thread; the thread stores NotSent
// when the send is not allowed or there is no relay (without going to the network), else
// Sent or Failed after postReport(relayUrl, kUploadPath, uploadBody(params)). false
// (outcome Failed) when the thread could not be started. The thread owns copies of
// everything; outcome is all it shares with the caller, who may be gone when it ends.
bool startUpload(UploadParams params, std::shared_ptr<std::atomic<int>> outcome,
                 std::string extraCaFile = {});

}  // namespace qv::report
