// A feedback relay on loopback for the tests: a small HTTP server on a thread of its own
// that records every request byte for byte and answers with a status of the test's
// choosing.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv::report {

// One request as the relay received it.
struct Request {
    // Stays empty when the raw text had no blank line, so an incomplete request can be told from a
    // parsed one.
    std::string requestLine;
    std::vector<std::string> headers;  // each line as sent, without its CRLF
    std::string body;

    // The whole line must match exactly, including case and the spacing after the colon.
    bool hasHeader(std::string_view line) const {
        for (const auto& header : headers) {
            if (header == line) {
                return true;
            }
        }
        return false;
    }
    bool hasHeaderNamed(std::string_view name) const {
        for (const auto& header : headers) {
            // The colon must come right after the name, so "Content" does not match "Content-Type:
            // x". The size test comes first to keep the index in range, and the comparison ignores
            // case as HTTP header names do.
            if (header.size() > name.size() && header[name.size()] == ':' &&
                strncasecmp(header.c_str(), name.data(), name.size()) == 0) {
                return true;
            }
        }
        return false;
    }
};

inline Request parseRequest(const std::string& raw) {
    Request request;
    const auto headerEnd = raw.find("\r\n\r\n");
    if (headerEnd == std::string::npos) {
        return request;
    }
    std::size_t at = 0;
    bool first = true;
    // The CRLF that ends the last header is also the start of the blank-line marker, so that
    // header is still found and the loop then stops. In "GET / HTTP/1.1", "Host: x" and a blank
    // line, the marker is at 23; at goes from 0 to 16 to 25, and the body starts at 27.
    while (at < headerEnd) {
        const auto end = raw.find("\r\n", at);
        const std::string line = raw.substr(at, end - at);
        if (first) {
            request.requestLine = line;
            first = false;
        } else {
            request.headers.push_back(line);
        }
        at = end + 2;
    }
    request.body = raw.substr(headerEnd + 4);
    return request;
}

// The relay: accepts connections on loopback until destroyed, reads each request whole
// (the headers up to the blank line, then Content-Length bytes), records it, answers
// with the status given and closes.
class LoopbackRelay {
public:
    // Does not throw when a socket call fails: the port stays 0, no thread starts and running()
    // returns false, so a test should check that first. Each line in extraHeaders must bring its
    // own CRLF, since the text is placed in the response as it is.
    explicit LoopbackRelay(int status = 200, int family = AF_INET, std::string extraHeaders = {})
        : status_(status), extraHeaders_(std::move(extraHeaders)) {
        listener_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) {
            return;
        }
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
            length = sizeof(sockaddr_in6);
            base_ = "http://[::1]:";
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(sockaddr_in);
            base_ = "http://127.0.0.1:";
        }
        // The zeroed address asks for port 0, so the system picks a free port and parallel tests
        // do not collide. getsockname then overwrites the address with the real one, from which
        // the port is read.
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            close(listener_);
            listener_ = -1;
            return;
        }
        port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        base_ += std::to_string(port_);
        // Started last, when the listener, port and base are final. The constructor does not
        // change them afterwards, so they can be read without the lock.
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackRelay() {
        // The thread has to be joined before the listener is closed, because serve() is still
        // polling it. An idle relay stops within about 20 ms; one waiting for the rest of a
        // request can take up to 5 s.
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (listener_ >= 0) {
            close(listener_);
        }
    }
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>", without a trailing slash.
    const std::string& base() const { return base_; }
    // Rises as soon as a connection is accepted, so it can be ahead of requests().size() while a
    // request is still being read.
    int connections() const { return connections_.load(); }
    // Returns a copy made under the lock, so the caller can go through it while the relay adds
    // more.
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd ready{listener_, POLLIN, 0};
            // The short timeout is what lets the loop see stop_ when no client connects.
            if (poll(&ready, 1, 20) <= 0) {
                continue;
            }
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            ++connections_;
            // Connections are handled one after another on this thread; others wait in the listen
            // queue until this one is closed.
            answer(connection);
            close(connection);
        }
    }

    // Reads until the request is whole, the peer closes, or nothing comes for 5 s.
    void answer(int connection) {
        std::string raw;
        // npos means that the end of the headers has not been seen, so the total length is still
        // unknown.
        std::size_t wanted = std::string::npos;
        char buffer[4096];
        while (wanted == std::string::npos || raw.size() < wanted) {
            pollfd ready{connection, POLLIN, 0};
            if (poll(&ready, 1, 5000) <= 0) {
                break;
            }
            const ssize_t n = read(connection, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            raw.append(buffer, static_cast<std::size_t>(n));
            const auto headerEnd = raw.find("\r\n\r\n");
            if (wanted == std::string::npos && headerEnd != std::string::npos) {
                // Total size of the request: with 80 bytes before the blank line and a
                // Content-Length of 10, it is 80 + 4 + 10 = 94. It is computed once, when the
                // blank line first appears, which may take several reads.
                wanted = headerEnd + 4 + contentLength(raw.substr(0, headerEnd));
            }
        }
        {
            // Recorded before the answer is sent, so a client that has its response will find its
            // request in requests(). A request cut short by a timeout or a close is recorded too,
            // as far as it came. The block releases the lock before the send.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(raw);
        }
        const std::string response = "HTTP/1.1 " + std::to_string(status_) + " " +
                                     (status_ < 300 ? "OK" : "Not OK") + "\r\n" + extraHeaders_ +
                                     "Content-Length: 0\r\nConnection: close\r\n\r\n";
        // The client may be gone already; that must not end the test with SIGPIPE.
        const ssize_t sent = send(connection, response.data(), response.size(), MSG_NOSIGNAL);
        (void)sent;
    }

    static std::size_t contentLength(const std::string& headers) {
        std::istringstream lines(headers);
        std::string line;
        constexpr std::string_view kName = "content-length:";
        while (std::getline(lines, line)) {
            if (line.size() > kName.size() &&
                strncasecmp(line.c_str(), kName.data(), kName.size()) == 0) {
                // Splitting at "\n" leaves a "\r" at the end of the line; stoul skips the leading
                // space and stops at the "\r", so " 42\r" gives 42. With no such header the length
                // is 0 and the request ends at its blank line.
                return std::stoul(line.substr(kName.size()));
            }
        }
        return 0;
    }

    const int status_;
    const std::string extraHeaders_;
    int listener_ = -1;
    int port_ = 0;
    std::string base_;
    // Atomic because the destructor sets it on the test's thread while serve() reads it on the
    // relay's.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    // Guards requests_, which the relay's thread appends to and the test's thread copies. It is
    // mutable so that the const requests() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace qv::report
