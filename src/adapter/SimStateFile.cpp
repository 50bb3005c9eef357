#include "adapter/SimStateFile.h"

#include "core/AtomicWrite.h"
#include "core/UniqueFd.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>

namespace {

// A state file is a few lines; anything much larger is not one.
constexpr std::size_t kMaxSize = std::size_t{64} * 1024;
// Each retry follows a whole transaction of another process that replaced
// the file between our open and our lock; with many processes sharing the
// file one may wait several turns.
constexpr int kLockAttempts = 1000;

std::string Reason(int code)
{
    return std::system_category().message(code);
}

bool ParseHexWord(std::string_view text, uint16_t& value)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    unsigned parsed = 0;
    const auto* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), last, parsed, 16);
    if (text.empty() || ec != std::errc() || ptr != last || parsed > 0xFFFF)
        return false;
    value = static_cast<uint16_t>(parsed);
    return true;
}

enum class Loaded { Text, Missing, Refused };

// The whole of an open state file.
bool ReadOpenFile(int fd, const std::string& path, std::string& text, std::string& error)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "state file " + path + " is not a regular file";
        return false;
    }
    text.clear();
    char buffer[4096];
    while (text.size() <= kMaxSize) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = "cannot read state file " + path + ": " + Reason(errno);
            return false;
        }
        if (got == 0)
            return true;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    error = "state file " + path + " is too large to be one";
    return false;
}

std::optional<SimStateFile::Entries> ParseFile(const std::string& text, const std::string& path, std::string& error)
{
    std::string reason;
    auto entries = SimStateFile::Parse(text, reason);
    if (!entries)
        error = "state file " + path + ": " + reason;
    return entries;
}

// Waits for the lock on the open file; false when the name meanwhile leads
// to another file (replaced by the process that held the lock), which the
// caller then opens again.
bool LockCurrentFile(int fd, const std::string& target, bool& replaced, std::string& error)
{
    replaced = false;
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        error = "cannot lock state file " + target + ": " + Reason(errno);
        return false;
    }
    struct stat locked {};
    struct stat named {};
    if (::fstat(fd, &locked) != 0) {
        error = "cannot read state file " + target + ": " + Reason(errno);
        return false;
    }
    replaced = ::lstat(target.c_str(), &named) != 0 || named.st_dev != locked.st_dev || named.st_ino != locked.st_ino;
    return !replaced;
}

} // namespace

std::optional<SimStateFile::Entries> SimStateFile::Parse(std::string_view text, std::string& error)
{
    Entries entries;
    int lineNumber = 0;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        const auto equals = line.find('=');
        uint16_t command = 0;
        uint16_t word = 0;
        if (equals == std::string_view::npos || !ParseHexWord(line.substr(0, equals), command) || command > 0xFF ||
            !ParseHexWord(line.substr(equals + 1), word)) {
            error = "line " + std::to_string(lineNumber) + ": expected 0xCC=0xWWWW";
            return std::nullopt;
        }
        entries.push_back({static_cast<uint8_t>(command), word, lineNumber});
    }
    // What a file cut short or emptied by another program looks like: taking
    // it for the power-on state would lose every word written so far.
    if (entries.empty()) {
        error = "holds no register words (empty or cut short); delete it to start from the power-on words";
        return std::nullopt;
    }
    return entries;
}

std::string SimStateFile::Format(const Entries& entries)
{
    std::string text = "# rk9417EV simulated charger registers: command=word\n";
    for (const auto& entry : entries) {
        char line[32];
        std::snprintf(line, sizeof line, "0x%02X=0x%04X\n", static_cast<unsigned>(entry.command),
                      static_cast<unsigned>(entry.word));
        text += line;
    }
    return text;
}

std::optional<SimStateFile::Entries> SimStateFile::Read(bool& missing, std::string& error) const
{
    missing = false;
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        missing = errno == ENOENT;
        error = "cannot open state file " + path_ + ": " + Reason(errno);
        return std::nullopt;
    }
    std::string text;
    if (!ReadOpenFile(fd.Get(), path_, text, error))
        return std::nullopt;
    return ParseFile(text, path_, error);
}

bool SimStateFile::Update(const Entries& initial, const Change& change, std::string& error) const
{
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        // A state file that is a link stays one: the file it leads to is the
        // one locked and replaced.
        const auto target = AtomicWrite::ResolveLinks(path_, error);
        if (!target) {
            error.insert(0, "state file " + path_ + ": ");
            return false;
        }
        UniqueFd fd(::open(target->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.Valid() && errno != ENOENT) {
            error = "cannot open state file " + path_ + ": " + Reason(errno);
            return false;
        }
        if (!fd.Valid()) {
            // Of several processes creating it, one wins; all then lock it.
            if (AtomicWrite::CreateNew(*target, Format(initial), error) == AtomicWrite::Created::Failed) {
                error.insert(0, "state file: ");
                return false;
            }
            continue;
        }
        bool replaced = false;
        if (!LockCurrentFile(fd.Get(), *target, replaced, error)) {
            if (replaced)
                continue;
            return false;
        }
        std::string text;
        if (!ReadOpenFile(fd.Get(), path_, text, error))
            return false;
        auto entries = ParseFile(text, path_, error);
        if (!entries)
            return false;
        switch (change(*entries, error)) {
        case Decision::Keep:
            return true;
        case Decision::Abandon:
            return false;
        case Decision::Save:
            break;
        }
        if (!AtomicWrite::Replace(*target, Format(*entries), error)) {
            error.insert(0, "state file: ");
            return false;
        }
        return true; // the lock goes with the old file's descriptor
    }
    error = "state file " + path_ + " was replaced " + std::to_string(kLockAttempts) + " times while waiting for it";
    return false;
}
