/*
 * Reads start-up settings from a profile file. A SettingsFile reads the file once when it is built
 * and answers each key from that text; the free ReadIniValue builds one for a single read. A key
 * that is missing or empty gives the default, which is then written into the file and the text
 * read back, unless reading or writing the file has already gone wrong.
 */
#include "core/PartVariables.h"

#include "core/ProfileFile.h"

namespace PartVariables {
namespace {

// Values are cut to 59 characters, bufferSize - 1.
constexpr std::size_t kBufferSize = 60;

std::string TrimSpaces(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

std::string ReadIniValue(const std::string& section, const std::string& key, const std::string& defaultValue,
                         const std::string& file)
{
    return SettingsFile(file).ReadIniValue(section, key, defaultValue);
}

SettingsFile::SettingsFile(std::string file) : file_(std::move(file))
{
    bool missing = false;
    std::string error;
    text_ = ProfileFile::ReadText(file_, missing, error);
    // A missing file is no problem: the first default written creates it.
    if (!text_ && !missing)
        problem_ = error;
}

std::string SettingsFile::ReadIniValue(const std::string& section, const std::string& key,
                                       const std::string& defaultValue)
{
    const auto stored = text_ ? ProfileFile::GetStringFromText(*text_, section, key, kBufferSize) : std::nullopt;
    if (stored && !stored->empty()) {
        const auto semicolon = stored->find(';');
        if (semicolon == std::string::npos)
            return *stored;
        // Only spaces are trimmed, not tabs: "1 ; seconds" gives "1".
        return TrimSpaces(stored->substr(0, semicolon));
    }
    // A failed write is retried at the next start. A file that could not be
    // read is not written either: it would be replaced by defaults.
    if (defaultValue.empty() || !problem_.empty())
        return defaultValue;
    std::string error;
    if (ProfileFile::WriteString(section, key, defaultValue, file_, error))
        text_ = ProfileFile::ReadText(file_);
    else
        problem_ = error;
    return defaultValue;
}

} // namespace PartVariables
