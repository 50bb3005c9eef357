/*
 * Converts between register words, their two bytes and the texts of the value boxes: byte
 * formatting, word splitting and signing, key filtering, and decimal and hexadecimal parsing. The
 * charge option box is read in two-character groups, each cut down to a byte, so its text never
 * yields more than a 16-bit word.
 */
#include "core/WordText.h"

#include "core/ValueText.h"

#include <charconv>

namespace Miscellaneous {
namespace {

// Backspace's character code, let through by both key filters so that a box can still be edited.
constexpr uint16_t kBackspace = 8;

bool IsDecimalDigit(uint16_t key)
{
    return key >= '0' && key <= '9';
}

} // namespace

std::string FormatHexByte(uint8_t value)
{
    constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

int16_t WordToNumber(uint8_t ms, uint8_t ls)
{
    // Example: 0xFF 0xFE joins to 65534; since ms is 0x80 or above, 65536 is taken off, giving -2.
    const int32_t word = ms * 256 + ls;
    return static_cast<int16_t>(ms < 0x80 ? word : word - 65536);
}

std::optional<WordBytes> SplitWord(int32_t value)
{
    if (value < 0 || value > 0xFFFF)
        return std::nullopt;
    return WordBytes{static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
}

uint16_t FilterDecimalKey(uint16_t key)
{
    return IsDecimalDigit(key) || key == kBackspace ? key : 0;
}

uint16_t FilterHexKey(uint16_t key)
{
    const bool upper = key >= 'A' && key <= 'F';
    const bool lower = key >= 'a' && key <= 'f';
    return IsDecimalDigit(key) || upper || lower || key == kBackspace ? key : 0;
}

std::optional<int32_t> ParseDecimal(std::string_view text)
{
    // from_chars takes a minus but no plus: take the plus off here.
    const bool plus = !text.empty() && text.front() == '+';
    if (plus)
        text.remove_prefix(1);
    // Refuses a lone "+" and "+-5", which from_chars would otherwise read once the plus is gone.
    if (text.empty() || (plus && text.front() == '-'))
        return std::nullopt;
    int32_t value = 0;
    const auto* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), last, value, 10);
    // ptr short of last refuses trailing text such as "12.5" or "12 ", and ec refuses a number
    // beyond 32 bits.
    if (ec != std::errc() || ptr != last)
        return std::nullopt;
    return value;
}

uint8_t ParseHexGroup(std::string_view group)
{
    unsigned value = 0;
    for (char c : group) {
        if (c == ' ')
            continue;
        const int digit = ValueText::HexDigitValue(c);
        // Reading stops at the first character that is neither a blank nor a digit: "1G" reads as
        // 1.
        if (digit < 0)
            break;
        // The mask keeps value bounded however long the group is.
        value = (value * 16 + static_cast<unsigned>(digit)) & 0xFFFF;
    }
    return static_cast<uint8_t>(value & 0xFF);
}

WordBytes ParseHexWordText(std::string_view text)
{
    const auto group = [text](std::size_t first) {
        // A group that starts past the end is empty and reads as 0, and substr clips a short one:
        // "7" gives ms 7 and ls 0.
        return first < text.size() ? text.substr(first, 2) : std::string_view();
    };
    return {ParseHexGroup(group(0)), ParseHexGroup(group(2))};
}

} // namespace Miscellaneous
