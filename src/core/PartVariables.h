#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace PartVariables {

inline constexpr const char* kIniFileName = "rk9417EV.ini";
inline constexpr const char* kSection = "system";
inline constexpr const char* kWriteDelayKey = "Write Delay";
inline constexpr const char* kWriteDelayDefault = "0.07";
inline constexpr const char* kRefreshTimeKey = "Refresh Time";
inline constexpr const char* kRefreshTimeDefault = "1";

inline constexpr int32_t kDefaultRefreshIntervalMs = 1000;

// Reads a setting: the value up to a ";" comment (trimmed when there is
// one), or the default, which is then written into the file when the key
// is missing or empty. Never fails.
std::string ReadIniValue(const std::string& section, const std::string& key, const std::string& defaultValue,
                         const std::string& file);

// The settings file read once, for start-up's two settings: ReadIniValue on
// it answers from the text read, and a default that it writes into the file
// is read back with the file. The first thing that goes wrong with the file
// (it cannot be read, or a default cannot be written) is kept for the
// caller to tell, and no further default is written: each write would wait
// for the same lock, or fail on the same full disk, again.
class SettingsFile {
public:
    explicit SettingsFile(std::string file);

    std::string ReadIniValue(const std::string& section, const std::string& key, const std::string& defaultValue);

    // Why the file could not be read or written, in one line that names
    // it; empty when nothing went wrong.
    const std::string& Problem() const { return problem_; }

private:
    std::string file_;
    std::optional<std::string> text_; // nothing when missing or unreadable
    std::string problem_;
};

} // namespace PartVariables
