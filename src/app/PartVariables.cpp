#include "app/PartVariables.h"

#include "app/ProfileFile.h"

#include <cmath>
#include <cstdlib>

namespace PartVariables {
namespace {

constexpr std::size_t kBufferSize = 60;

std::string TrimSpaces(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool IsPlainDecimal(const std::string& text)
{
    // Digits with at most one decimal point: no sign, exponent, hex or blanks
    // inside, so strtod cannot read something the user did not mean.
    int digits = 0;
    int points = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return false;
    }
    return digits > 0 && points <= 1;
}

}  // namespace

std::string ReadIniValue(const std::string& section, const std::string& key, const std::string& defaultValue,
                         const std::string& file)
{
    const auto stored = ProfileFile::GetString(section, key, file, kBufferSize);
    if (stored && !stored->empty()) {
        const auto semicolon = stored->find(';');
        if (semicolon == std::string::npos)
            return *stored;
        return TrimSpaces(stored->substr(0, semicolon));
    }
    if (!defaultValue.empty())
        ProfileFile::WriteString(section, key, defaultValue, file);  // a failed write is retried next start
    return defaultValue;
}

std::optional<int32_t> RefreshIntervalFromText(const std::string& seconds)
{
    const std::string text = TrimSpaces(seconds);
    if (!IsPlainDecimal(text))
        return std::nullopt;
    const double milliseconds = std::nearbyint(std::strtod(text.c_str(), nullptr) * 1000.0);  // half to even
    if (!(milliseconds >= 0.0) || milliseconds > kMaxRefreshIntervalMs)
        return std::nullopt;
    return static_cast<int32_t>(milliseconds);
}

}  // namespace PartVariables
