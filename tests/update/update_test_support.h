// What the update tests share: temporary folders, programs run with an argument vector
// (never through a shell), a stand-in xdg-open, a certificate made for the run, and the
// loopback server of https_server.py, started by the test and stopped when it goes out of
// scope.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace qv::test {

namespace fs = std::filesystem;

inline fs::path makeTempDir(const char* tag) {
    std::string pattern =
        (fs::temp_directory_path() / (std::string("qv-update-") + tag + "-XXXXXX"));
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return {};
    }
    return pattern;
}

inline void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs args with stdout on a pipe (or discarded) and stderr discarded, in env (the
// caller's environment when null).
inline pid_t spawn(const std::vector<std::string>& args, int* stdoutRead,
                   const std::vector<std::string>* env = nullptr) {
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (env != nullptr) {
        for (const auto& entry : *env) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (stdoutRead != nullptr) {
        if (pipe(fds) != 0) {
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                     env != nullptr ? envp.data() : environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (stdoutRead != nullptr) {
        close(fds[1]);
        *stdoutRead = fds[0];
    }
    return pid;
}

// The exit status of args run to its end; -1 when it could not run or did not exit.
inline int runToEnd(const std::vector<std::string>& args,
                    const std::vector<std::string>* env = nullptr) {
    const pid_t pid = spawn(args, nullptr, env);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes a stand-in xdg-open in bin and puts bin alone on PATH; the stand-in writes the
// address it is given to opened, beside first and then renamed, so that a reader never
// sees the file half written. Returns the PATH it replaced.
inline std::string standInXdgOpenOnPath(const fs::path& bin, const fs::path& opened) {
    fs::create_directories(bin);
    writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() +
                                    ".part' && /bin/mv '" + opened.string() + ".part' '" +
                                    opened.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::string replaced = path != nullptr ? path : "";
    setenv("PATH", bin.c_str(), 1);
    return replaced;
}

// cert.pem and key.pem in folder, for localhost and 127.0.0.1, valid for two days.
inline bool makeTestCertificate(const fs::path& folder) {
    return runToEnd({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                     "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                     "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                     "-keyout", (folder / "key.pem").string(), "-out",
                     (folder / "cert.pem").string()}) == 0;
}

// One server process serving the files of root.
class TestServer {
public:
    struct Options {
        bool plain = false;
        std::string bind = "127.0.0.1";
        std::vector<std::string> delays;  // "name=ms"
        std::vector<std::string> stalls;  // names answered with headers only, then nothing
        bool silent = false;              // every connection accepted and never answered
    };

    TestServer(const fs::path& root, const fs::path& certDir, const Options& options)
        : countFile_(root / "request_count"),
          connectionFile_(root / "connection_count"),
          requestDir_(root / "requests") {
        std::vector<std::string> args = {QV_PYTHON3,
                                         QV_HTTPS_SERVER_SCRIPT,
                                         "--root",
                                         root.string(),
                                         "--bind",
                                         options.bind,
                                         "--count-file",
                                         countFile_.string(),
                                         "--connection-count-file",
                                         connectionFile_.string(),
                                         "--request-dir",
                                         requestDir_.string()};
        if (options.plain) {
            args.push_back("--plain");
        } else {
            args.insert(args.end(), {"--cert", (certDir / "cert.pem").string(), "--key",
                                     (certDir / "key.pem").string()});
        }
        for (const auto& delay : options.delays) {
            args.insert(args.end(), {"--delay", delay});
        }
        for (const auto& stall : options.stalls) {
            args.insert(args.end(), {"--stall", stall});
        }
        if (options.silent) {
            args.push_back("--silent");
        }
        int out = -1;
        pid_ = spawn(args, &out);
        if (pid_ < 0) {
            return;
        }
        std::string line;
        char c = 0;
        while (read(out, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        close(out);
        port_ = std::atoi(line.c_str());
        base_ =
            (options.plain ? "http://" : "https://") + options.bind + ":" + std::to_string(port_);
    }
    ~TestServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    std::string url(const std::string& name) const { return base_ + "/" + name; }
    // GET requests answered so far.
    int requests() const { return std::atoi(readFile(countFile_).c_str()); }
    // Connections accepted so far, whether or not a request came over them.
    int connections() const { return std::atoi(readFile(connectionFile_).c_str()); }
    // The header fields of the last request for /name, names in lower case, in the order
    // sent; empty when none came.
    std::multimap<std::string, std::string> requestHeaders(const std::string& name) const {
        std::multimap<std::string, std::string> fields;
        std::istringstream text(readFile(requestDir_ / name));
        std::string line;
        std::getline(text, line);  // the request line
        while (std::getline(text, line)) {
            const auto colon = line.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            std::string field = line.substr(0, colon);
            for (char& c : field) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            const auto start = line.find_first_not_of(" \t", colon + 1);
            fields.emplace(field, start == std::string::npos ? "" : line.substr(start));
        }
        return fields;
    }

private:
    fs::path countFile_;
    fs::path connectionFile_;
    fs::path requestDir_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string base_;
};

// A port nobody listens on: bound once by us and released, so a connection is refused.
inline int closedLoopbackPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(s, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

}  // namespace qv::test
