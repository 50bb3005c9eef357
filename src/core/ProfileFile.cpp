#include "core/ProfileFile.h"

#include "core/LockedFile.h"
#include "core/PathWalk.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ProfileFile {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool SameName(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// One line of the file without its line end.
struct Line {
    std::string_view text;
    std::size_t begin; // offset of the line in the file
    std::size_t end;   // offset just past its line end
};

// Walks the lines of a text one by one, without copying or storing them:
// a settings file may hold a megabyte of other programs' lines.
class LineWalk {
public:
    explicit LineWalk(std::string_view text) : text_(text) {}

    bool Next(Line& line)
    {
        if (begin_ >= text_.size())
            return false;
        const auto newline = text_.find('\n', begin_);
        const std::size_t contentEnd = newline == std::string_view::npos ? text_.size() : newline;
        const std::size_t end = newline == std::string_view::npos ? text_.size() : newline + 1;
        auto content = text_.substr(begin_, contentEnd - begin_);
        if (!content.empty() && content.back() == '\r')
            content.remove_suffix(1);
        line = {content, begin_, end};
        begin_ = end;
        return true;
    }

private:
    std::string_view text_;
    std::size_t begin_ = 0;
};

std::optional<std::string_view> SectionName(std::string_view line)
{
    const auto trimmed = Trim(line);
    if (trimmed.size() < 2 || trimmed.front() != '[')
        return std::nullopt;
    const auto close = trimmed.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return Trim(trimmed.substr(1, close - 1));
}

struct KeyValue {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyValue> SplitKeyValue(std::string_view line)
{
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    return KeyValue{Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
}

// Where a key stands in the text, or where a new one would go.
struct Place {
    bool sectionFound = false;
    std::optional<Line> keyLine;
    std::size_t insertAt = 0; // after the section's last non-blank line
};

Place Locate(std::string_view text, std::string_view section, std::string_view key)
{
    Place place;
    bool inSection = false;
    LineWalk lines(text);
    for (Line line; lines.Next(line);) {
        if (const auto name = SectionName(line.text)) {
            if (place.sectionFound && inSection)
                break; // the first matching section is the one used
            inSection = SameName(*name, section);
            if (inSection) {
                place.sectionFound = true;
                place.insertAt = line.end;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (!Trim(line.text).empty())
            place.insertAt = line.end;
        const auto pair = SplitKeyValue(line.text);
        if (pair && !place.keyLine && SameName(pair->key, key))
            place.keyLine = line;
    }
    return place;
}

enum class Loaded { Missing, Text, Unreadable };

std::string Reason(int code)
{
    return std::system_category().message(code);
}

Loaded ReadWhole(int fd, const std::string& fileName, std::string& text, std::string& error)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = "cannot read " + fileName + ": " + Reason(errno);
        return Loaded::Unreadable;
    }
    if (static_cast<std::size_t>(info.st_size) > kMaxFileSize) {
        error = fileName + " is too large to be a settings file";
        return Loaded::Unreadable;
    }
    // One read into a buffer of the file's size; one byte more tells a file
    // that has grown since, which is then read on in growing steps.
    text.assign(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size()) {
            if (filled > kMaxFileSize)
                break;
            text.resize(std::min(text.size() * 2, kMaxFileSize + 1));
        }
        const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = "cannot read " + fileName + ": " + Reason(errno);
            return Loaded::Unreadable;
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    if (filled <= kMaxFileSize)
        return Loaded::Text;
    error = fileName + " is too large to be a settings file";
    return Loaded::Unreadable;
}

Loaded LoadFile(const std::string& fileName, std::string& text, std::string& error)
{
    PathWalk::Outcome outcome;
    const int fd = PathWalk::OpenForReading(fileName, error, outcome);
    if (fd < 0)
        return outcome.failure == PathWalk::Failure::Missing ? Loaded::Missing : Loaded::Unreadable;
    const Loaded loaded = ReadWhole(fd, fileName, text, error);
    ::close(fd);
    return loaded;
}

// On a first start the settings folder may not exist yet: made on the way,
// under the same rules as every other part of the path.
void MakeFolderFor(const std::string& fileName)
{
    PathWalk::Options options;
    options.makeFolders = true;
    PathWalk::Found found;
    PathWalk::Outcome outcome;
    std::string error;
    PathWalk::Walk(fileName, options, found, error, outcome); // a failure is the write's to tell
}

// Gives a last line without a line end one, so that a new line can follow.
void EndLastLine(std::string& text, std::string_view eol)
{
    if (text.empty() || text.back() == '\n')
        return;
    text.append(text.back() == '\r' ? "\n" : eol);
}

} // namespace

std::optional<std::string> GetStringFromText(std::string_view text, std::string_view section, std::string_view key)
{
    const auto place = Locate(text, section, key);
    if (!place.keyLine)
        return std::nullopt;
    const auto value = SplitKeyValue(place.keyLine->text)->value;
    if (value.empty())
        return std::nullopt;
    return std::string(value);
}

std::string WriteStringToText(std::string_view text, std::string_view section, std::string_view key,
                              std::string_view value)
{
    const auto place = Locate(text, section, key);
    // New lines follow the file's own line ends.
    const std::string_view eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    const std::string keyLine = std::string(key) + "=" + std::string(value);
    std::string result;
    if (place.keyLine) {
        const auto& line = *place.keyLine;
        result.append(text.substr(0, line.begin));
        result.append(keyLine);
        result.append(text.substr(line.begin + line.text.size()));
        return result;
    }
    if (place.sectionFound) {
        result.append(text.substr(0, place.insertAt));
        EndLastLine(result, eol);
        result.append(keyLine).append(eol);
        result.append(text.substr(place.insertAt));
        return result;
    }
    result.append(text);
    EndLastLine(result, eol);
    result.append("[").append(section).append("]").append(eol);
    result.append(keyLine).append(eol);
    return result;
}

std::optional<std::string> ReadText(const std::string& fileName)
{
    bool missing = false;
    std::string error;
    return ReadText(fileName, missing, error);
}

std::optional<std::string> ReadText(const std::string& fileName, bool& missing, std::string& error)
{
    std::string text;
    const Loaded loaded = LoadFile(fileName, text, error);
    missing = loaded == Loaded::Missing;
    if (loaded != Loaded::Text)
        return std::nullopt;
    return text;
}

std::optional<std::string> GetStringFromText(std::string_view text, std::string_view section, std::string_view key,
                                             std::size_t bufferSize)
{
    if (bufferSize == 0)
        return std::nullopt;
    auto value = GetStringFromText(text, section, key);
    if (value && value->size() > bufferSize - 1)
        value->resize(bufferSize - 1);
    return value;
}

std::optional<std::string> GetString(std::string_view section, std::string_view key, const std::string& fileName,
                                     std::size_t bufferSize)
{
    const auto text = ReadText(fileName);
    if (!text)
        return std::nullopt;
    return GetStringFromText(*text, section, key, bufferSize);
}

// Locked, read again and replaced whole, as the simulated charger's state
// file is: of two programs writing at the same moment, each changes only
// its own key; a crash leaves either the old file or the new one; a
// settings file that is a link stays a link, and the file keeps its owner
// and mode. A file that cannot be read is never replaced.
bool WriteString(std::string_view section, std::string_view key, std::string_view value, const std::string& fileName,
                 std::string& error)
{
    MakeFolderFor(fileName);
    const auto setKey = [&](std::string& text, std::string&) {
        text = WriteStringToText(text, section, key, value);
        return LockedFile::Decision::Save;
    };
    return LockedFile::Update(fileName, {"settings file", kMaxFileSize}, "", setKey, error);
}

bool WriteString(std::string_view section, std::string_view key, std::string_view value, const std::string& fileName)
{
    std::string error;
    return WriteString(section, key, value, fileName, error);
}

} // namespace ProfileFile
