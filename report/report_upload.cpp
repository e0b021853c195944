// The message is assembled by concatenation, as the report is, so that its layout is the
// one fixed line the relay parses. The POST shares the update check's libcurl conventions
// (user agent, proxies, CA store) but not its address rules: the relay is deployment
// configuration and goes to whatever http or https host it names.
#include "report/report_upload.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <mutex>
#include <system_error>

#include "persistence/settings_file.h"
#include "persistence/user_folder.h"
#include "report/report_builder.h"
#include "update/curl_request.h"
#include "update/module_thread.h"

namespace qv::report {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRelayUrlLimit = 511;

// Part of every build: the identifier of one machine is the same in every release, and
// differs from what any other product would derive from the same machine id.
constexpr std::string_view kMachineSalt = "QuorviAudio/Feedback/MachineSalt";
static_assert(kMachineSalt.size() == 32);
constexpr std::size_t kMachineIdLimit = 127;

// Resolve, connect, send and receive.
constexpr CurlTimeouts kUploadTimeouts{3000, 3000, 4000, 4000};

std::string trimmedRight(std::string text) {
    const auto end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

std::string trimmed(std::string text) {
    text = trimmedRight(std::move(text));
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    return text;
}

// The first decimal number in the file, saturating; 0 when the file is missing or holds
// none.
long long storedTime(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    constexpr long long kMax = std::numeric_limits<long long>::max();
    long long value = 0;
    bool inNumber = false;
    for (char c; in.get(c);) {
        if (c >= '0' && c <= '9') {
            const int digit = c - '0';
            value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
            inNumber = true;
        } else if (inNumber) {
            break;
        }
    }
    return value;
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Written beside the file and renamed over it, so that a crash or a power loss leaves the
// old time or the new one, never a torn number that would end the cooldown early.
bool replaceFile(const fs::path& file, std::string_view text) {
    std::string temporary = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), file.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}

void appendHex(std::string& out, std::uint64_t value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += kDigits[(value >> shift) & 0xF];
    }
}

std::uint64_t splitMix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::string firstLineOf(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return {};
    }
    return trimmed(std::move(line));
}

// address's scheme, host and port with path as the whole rest: the relay's address may be
// written with a path of its own, which names nothing the relay serves.
UrlHandle endpointUrl(const std::string& address, const std::string& path, bool& loopback) {
    UrlHandle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
        return nullptr;
    }
    const std::string scheme = curlUrlPart(url.get(), CURLUPART_SCHEME);
    const std::string host = curlUrlPart(url.get(), CURLUPART_HOST);
    if (host.empty() ||
        (strcasecmp(scheme.c_str(), "http") != 0 && strcasecmp(scheme.c_str(), "https") != 0)) {
        return nullptr;
    }
    loopback = isLoopbackHost(host);
    const std::string fullPath = path.starts_with('/') ? path : "/" + path;
    for (const CURLUPart dropped : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS,
                                    CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
        curl_url_set(url.get(), dropped, nullptr, 0);
    }
    if (curl_url_set(url.get(), CURLUPART_PATH, fullPath.c_str(), 0) != CURLUE_OK) {
        return nullptr;
    }
    return url;
}

size_t discardResponse(char*, size_t size, size_t count, void*) {
    return size * count;
}

struct UploadJob {
    UploadParams params;
    std::shared_ptr<std::atomic<int>> outcome;
    std::string extraCaFile;
};

void storeOutcome(const std::shared_ptr<std::atomic<int>>& outcome, UploadOutcome value) {
    if (outcome) {
        outcome->store(static_cast<int>(value), std::memory_order_release);
    }
}

// The upload thread's body. The job, and with it the thread's share of the outcome, is
// freed before the body returns.
void runUpload(void* raw) noexcept {
    const std::unique_ptr<UploadJob> job(static_cast<UploadJob*>(raw));
    UploadOutcome result = UploadOutcome::NotSent;
    try {
        if (job->params.sendAllowed && !job->params.relayUrl.empty()) {
            result = postReport(job->params.relayUrl, std::string(kUploadPath),
                                uploadBody(job->params), job->extraCaFile)
                         ? UploadOutcome::Sent
                         : UploadOutcome::Failed;
        }
    } catch (...) {
        // Only allocation can throw here; an upload that could not run has failed.
        result = UploadOutcome::Failed;
    }
    storeOutcome(job->outcome, result);
}

}  // namespace

Cooldown checkCooldown(const fs::path& dataFolder, long long nowSeconds) {
    if (dataFolder.empty()) {
        return {};
    }
    std::error_code ec;
    fs::create_directories(dataFolder, ec);
    const fs::path file = dataFolder / kCooldownFileName;
    const long long last = storedTime(file);
    // A stored time ahead of the clock means the clock was set back; waiting for it to
    // catch up could block reports for years.
    if (last < 1 || nowSeconds < last || nowSeconds - last >= kCooldownSeconds) {
        // A time that cannot be stored only costs the cooldown, never the report.
        replaceFile(file, std::to_string(nowSeconds) + "\n");
        return {};
    }
    return {false, kCooldownSeconds - (nowSeconds - last)};
}

Cooldown checkCooldown() {
    return checkCooldown(fs::path(userFolder(true)), static_cast<long long>(std::time(nullptr)));
}

std::string resolveRelayUrl() {
    return trimmedRight(readSettingText("Feedback", "RelayUrl", "", kRelayUrlLimit));
}

std::string machineIdentifierFrom(std::string_view machineId, std::string_view rootFsUuid) {
    std::string text(kMachineSalt);
    text += machineId.substr(0, kMachineIdLimit);
    if (!rootFsUuid.empty()) {
        text += '|';
        text += rootFsUuid;
    }
    std::uint64_t h1 = 0xcbf29ce484222325ULL;
    std::uint64_t h2 = 0x9e3779b97f4a7c15ULL;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        h1 = (h1 ^ c) * 0x100000001b3ULL;
        h2 ^= (h2 << 6) + c + (h2 >> 2) + 0x9e3779b97f4a7c15ULL;
    }
    std::string identifier;
    identifier.reserve(24);
    appendHex(identifier, splitMix64(h1), 16);
    appendHex(identifier, splitMix64(h2) & 0xFFFFFFFFULL, 8);
    return identifier;
}

std::string machineIdentifier() {
    return machineIdentifierFrom(systemMachineId(), rootFileSystemUuid());
}

std::string systemMachineId() {
    std::string id = firstLineOf("/etc/machine-id");
    return id.empty() ? firstLineOf("/var/lib/dbus/machine-id") : id;
}

std::string rootFileSystemUuid() {
    struct stat root {};
    if (::stat("/", &root) != 0) {
        return {};
    }
    // Each link names a block device; the one whose device number is the root file system's
    // is its partition. Reading the superblock instead would need root rights.
    std::error_code ec;
    for (fs::directory_iterator it("/dev/disk/by-uuid", ec), end; !ec && it != end;
         it.increment(ec)) {
        struct stat device {};
        if (::stat(it->path().c_str(), &device) == 0 && S_ISBLK(device.st_mode) &&
            device.st_rdev == root.st_dev) {
            return it->path().filename().string();
        }
    }
    return {};
}

std::string uploadMessage(std::string_view escapedLogTail) {
    std::string message(kUploadMessagePrefix);
    message += escapedLogTail;
    if (message.size() > kUploadMessageChars) {
        message.resize(kUploadMessageChars);
        // Every escape in the tail is a backslash and one character, so an odd run of
        // backslashes at the end means the cut fell inside the last one.
        std::size_t backslashes = 0;
        while (backslashes < message.size() && message[message.size() - 1 - backslashes] == '\\') {
            ++backslashes;
        }
        if (backslashes % 2 == 1) {
            message.pop_back();
        }
    }
    return message;
}

std::string uploadBody(const UploadParams& params) {
    // The ids, names and version are printable ASCII and come out unchanged; escaping them
    // only keeps anything else from breaking the JSON. The message is escaped already.
    std::string body = "{\"id\":\"";
    body += escapeForJson(params.reportId);
    body += "\",\"machine_id\":\"";
    body += escapeForJson(params.machineId);
    body += "\",\"plugin\":\"";
    body += escapeForJson(params.productName);
    body += "\",\"version\":\"";
    body += escapeForJson(params.version);
    body += "\",\"category\":\"";
    body += kCategory;
    body += "\",\"host\":\"";
    body += escapeForJson(params.hostLabel);
    body += "\",\"message\":\"";
    body += uploadMessage(params.escapedLogTail);
    body += "\"}";
    return body;
}

bool postReport(const std::string& address, const std::string& path, const std::string& body,
                const std::string& extraCaFile) {
    bool loopback = false;
    const UrlHandle url = endpointUrl(address, path, loopback);
    if (!url) {
        return false;
    }
    const EasyHandle easy =
        makeCurlRequest(url.get(), loopback, kUploadTimeouts, extraCaFile, false);
    if (!easy) {
        return false;
    }
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    const HeaderList headerList(headers);
    // "Expect:" with no value stops curl from asking for a 100 Continue first, which some
    // relays never send and which would cost a second round trip on the rest.
    if (headers == nullptr ||
        curl_slist_append(headers, "X-Quorvi-Client: QuorviAudioSuite") == nullptr ||
        curl_slist_append(headers, "Expect:") == nullptr) {
        return false;
    }
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discardResponse);
    const long status = curlResponseStatus(h, curl_easy_perform(h));
    return status >= 200 && status < 300;
}

bool startUpload(UploadParams params, std::shared_ptr<std::atomic<int>> outcome,
                 std::string extraCaFile) {
    storeOutcome(outcome, UploadOutcome::Pending);
    auto job =
        std::make_unique<UploadJob>(UploadJob{std::move(params), outcome, std::move(extraCaFile)});
    if (!startModuleThread(runUpload, job.get())) {
        storeOutcome(outcome, UploadOutcome::Failed);
        return false;
    }
    job.release();  // the thread's now
    return true;
}

}  // namespace qv::report
