#pragma once

#include <string>
#include <string_view>

// Replaces a file's whole content so that a reader (an input-by-file tick,
// rk9417ctl watch) finds either the old content or the new, never a part:
// the content goes to a new file beside the target, reaches the disk, and
// is then renamed over it. A symbolic link is followed, so the file it
// points to is replaced and the link stays. A replaced file keeps its
// permission bits; a new one gets the usual ones (0666 less the umask).
//
// Begin creates the new file, so a place that cannot take the file is
// known before the content is gathered; Commit writes and renames. A file
// begun and never committed is removed again.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // On false (here and in Commit), reason is one line for people and the
    // target is untouched.
    bool Begin(const std::string& path, std::string& reason);
    bool Commit(std::string_view content, std::string& reason);

    // Begin and Commit in one.
    static bool Replace(const std::string& path, std::string_view content, std::string& reason);

private:
    void Discard();

    std::string target_;
    std::string sibling_;
    int fd_ = -1;
};
