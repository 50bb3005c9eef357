#pragma once

#include <ctime>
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

    // Opens (creating it if need be) a regular file for appending. On false,
    // reason is one line for people; the object stays closed.
    bool Open(const std::string& path, std::string& reason);
    bool IsOpen() const { return fd_ >= 0; }

    // Appends "TIME line\n". A failed write is told once on standard error;
    // the bus work goes on without its log.
    void Append(std::string_view line);

    // "2026-12-13T14:05:09.042+01:00": ISO 8601 local time with milliseconds
    // and the offset from UTC, so that lines stay in order across a change
    // to or from summer time.
    static std::string LocalTimestamp(const std::timespec& when);

private:
    int fd_ = -1;
    std::string path_;
    bool failureTold_ = false;
};
