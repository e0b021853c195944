// A file that appears under its name only once it is complete.
//
// The content goes to a hidden temporary in the target's folder, created with mkstemp
// (no name race with another render into the same folder) and given the permissions an
// ordinary new file would get. publish() renames it over the target: a rename within one
// file system is atomic, so a reader sees either the old file or the whole new one. The
// temporary is removed on every failure, including a fatal signal.
//
// Several may be pending at once (the audio and the state output), so that both are
// published only once both are complete.
//
// Threads: one thread. Allocates; none of it is real-time code.
#pragma once

#include <string>

namespace qv::render {

class PendingFile {
public:
    // How many may be pending at once and still be removed on a fatal signal.
    static constexpr int kMaxSignalSafe = 4;

    // Creates the temporary next to path. Throws RenderError if it cannot.
    explicit PendingFile(const std::string& path);
    // Removes the temporary unless published.
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // The temporary's descriptor, open for writing. The caller closes it (or hands it to
    // a library that does) before publish().
    int takeDescriptor();

    // Throws RenderError if the target is a folder, which no rename can replace; checking
    // every pending file first keeps one from being published while another cannot be.
    void checkPublishable() const;
    // Renames the temporary over the target. Throws RenderError on failure.
    void publish();

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string tempPath_;
    int fd_ = -1;
    int slot_ = -1;  // signal cleanup slot, -1 if none was free
    bool published_ = false;
};

}  // namespace qv::render
