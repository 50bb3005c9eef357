#pragma once

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

// A bus log on disk: every line gets the local time with milliseconds in
// front and goes to the file in one write() on a descriptor opened for
// appending, so each line is whole in the file the moment it is written,
// however the program ends afterwards, and lines of several programs that
// share the file never cut into each other.
class TraceFile {
public:
    TraceFile() = default;
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Opens (creating it if need be) a regular file for appending, under
    // the rules AtomicWrite applies to every file written: no link or file
    // of another user in a shared sticky folder. A last line that another
    // program left without its line end gets one before the first line.
    // "/dev/stdout", "/dev/stderr", "/dev/fd/N" and "-" (standard error)
    // use that descriptor of this program itself, appending to a file. On
    // false, reason is one line for people; the object stays closed.
    bool Open(const std::string& path, std::string& reason);
    bool IsOpen() const { return fd_ >= 0; }

    // Appends "TIME line\n". A failed or short write (a full disk, an I/O
    // error) is told once on standard error and stops the log: the bus work
    // goes on without it. The part of a line that did get written is taken
    // back, or the line ended, so no later line is glued onto it.
    void Append(std::string_view line);

    // Whether the log stopped after a failed write, and why, in one line.
    bool Stopped() const { return !failure_.empty(); }
    const std::string& Failure() const { return failure_; }
    // Called once, with Failure(), when the log stops.
    void SetOnStop(std::function<void(const std::string& reason)> onStop) { onStop_ = std::move(onStop); }

    // "2026-12-13T14:05:09.042+01:00": ISO 8601 local time with milliseconds
    // and the offset from UTC, so that lines stay in order across a change
    // to or from summer time.
    static std::string LocalTimestamp(const std::timespec& when);

private:
    bool OpenDescriptor(int given, const std::string& path, std::string& reason);
    static bool EndsInCutLine(int fd);
    void EndPartialLine(std::size_t written);
    void Stop(const std::string& reason);

    int fd_ = -1;
    std::FILE* sharedStream_ = nullptr; // the stream of the descriptor given, flushed first
    bool lineCut_ = false;
    std::string path_;
    std::string failure_;
    std::function<void(const std::string&)> onStop_;
};
