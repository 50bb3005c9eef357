/*
 * Reads, creates and changes a simulated chip's register file through LockedFile. Parse and Format
 * convert between the file's text and the entries. Read, Load and Update get the text from
 * LockedFile under kStateFile and parse it. Load and Update also pass the formatted initial
 * entries for a missing file. Update turns the caller's Change into LockedFile's own callback and
 * decision.
 */
#include "adapter/sim/SimStateFile.h"

#include "core/LockedFile.h"

#include <charconv>
#include <cstdio>

namespace {

// A state file is a few lines; anything much larger is not one.
constexpr LockedFile::Kind kStateFile{"state file", std::size_t{64} * 1024};

// Reads one hex number into 16 bits, with or without a 0x or 0X prefix: "0x1F" and "1F" both give
// 31. "", "0x" alone, "0x14 " with a trailing space and "0x10000" all fail, because from_chars
// must use up the whole text and the value must fit.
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

// Puts the path in front of Parse's reason so that a message names the file; error is set only on
// failure.
std::optional<SimStateFile::Entries> ParseFile(const std::string& text, const std::string& path, std::string& error)
{
    std::string reason;
    auto entries = SimStateFile::Parse(text, reason);
    if (!entries)
        error = "state file " + path + ": " + reason;
    return entries;
}

} // namespace

std::optional<SimStateFile::Entries> SimStateFile::Parse(std::string_view text, std::string& error)
{
    Entries entries;
    int lineNumber = 0;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // The last line may have no newline, and then the rest of the text is taken.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        // Counted before the skips below, so the number matches the file's line even past comments
        // and blank lines.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        const auto equals = line.find('=');
        uint16_t command = 0;
        uint16_t word = 0;
        // The command must fit one byte: "0x100=0x0001" is refused even though both numbers parse.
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
        // Zero-padded: command 0x14 with word 0x1F0 gives "0x14=0x01F0".
        std::snprintf(line, sizeof line, "0x%02X=0x%04X\n", static_cast<unsigned>(entry.command),
                      static_cast<unsigned>(entry.word));
        text += line;
    }
    return text;
}

std::optional<SimStateFile::Entries> SimStateFile::Read(bool& missing, std::string& error) const
{
    const auto text = LockedFile::Read(path_, kStateFile, missing, error);
    if (!text)
        return std::nullopt;
    return ParseFile(*text, path_, error);
}

std::optional<SimStateFile::Entries> SimStateFile::Load(const Entries& initial, std::string& error) const
{
    const auto text = LockedFile::ReadOrCreate(path_, kStateFile, Format(initial), error);
    if (!text)
        return std::nullopt;
    return ParseFile(*text, path_, error);
}

bool SimStateFile::Update(const Entries& initial, const Change& change, std::string& error) const
{
    const auto changeText = [this, &change](std::string& text, std::string& reason) {
        auto entries = ParseFile(text, path_, reason);
        // A file that cannot be parsed abandons the transaction instead of being handed to the
        // change.
        if (!entries)
            return LockedFile::Decision::Abandon;
        switch (change(*entries, reason)) {
        case Decision::Keep:
            return LockedFile::Decision::Keep;
        case Decision::Abandon:
            return LockedFile::Decision::Abandon;
        case Decision::Save:
            break;
        }
        // Only Save gets here; the text is rebuilt from the entries alone, so the file's own
        // comments and blank lines are dropped.
        text = Format(*entries);
        return LockedFile::Decision::Save;
    };
    return LockedFile::Update(path_, kStateFile, Format(initial), changeText, error);
}
