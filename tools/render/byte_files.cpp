// Plain POSIX calls, so that every failure comes with its errno reason and a folder
// given as a file name fails on read with "Is a directory".
#include "tools/render/byte_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/render/render_error.h"

namespace qv::render {

std::vector<std::uint8_t> readFileBytes(const std::string& path, const std::string& what) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw RenderError("cannot read " + what + " " + path + ": " + std::strerror(errno));
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        // A read may return fewer bytes than asked for, so only 0 ends the loop; the file's size
        // is never queried.
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // Saved first because close() may overwrite errno.
            const int why = errno;
            close(fd);
            throw RenderError("cannot read " + what + " " + path + ": " + std::strerror(why));
        }
        if (got == 0) {
            break;
        }
        // Checked before appending, so the buffer never holds more than the limit: exactly
        // 67108864 bytes pass, one more throws, and the shift turns the limit into 64 for the
        // message.
        if (bytes.size() + static_cast<std::size_t>(got) > kMaxFileBytes) {
            close(fd);
            throw RenderError(what + " " + path + " is larger than " +
                              std::to_string(kMaxFileBytes >> 20) + " MiB");
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    close(fd);
    return bytes;
}

void writeBytesAndClose(int fd, const std::uint8_t* bytes, std::size_t size,
                        const std::string& path) {
    std::size_t done = 0;
    while (done < size) {
        // A write may be partial: if 6 of 10 bytes go out, the next pass sends the last 4. A size
        // of 0 skips the loop and just closes.
        const ssize_t put = write(fd, bytes + done, size - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // A return of 0 sets no errno, so EIO stands in for the reason.
            const int why = put < 0 ? errno : EIO;
            close(fd);
            throw RenderError("write error in " + path + ": " + std::strerror(why));
        }
        done += static_cast<std::size_t>(put);
    }
    // Some file systems report a failed write only on close, so its result counts too.
    if (close(fd) != 0) {
        throw RenderError("write error in " + path + ": " + std::strerror(errno));
    }
}

}  // namespace qv::render
