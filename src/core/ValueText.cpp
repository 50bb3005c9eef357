#include "core/ValueText.h"

#include <algorithm>
#include <cstdio>

namespace ValueText {
namespace {

constexpr uint32_t kWordMax = 0xFFFF;
constexpr std::size_t kMostHexDigits = 4;

bool IsDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool AllHexDigits(std::string_view digits)
{
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return HexDigitValue(c) >= 0; });
}

bool AllDecimalDigits(std::string_view digits)
{
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), IsDecimalDigit);
}

// The digits are known to be valid; saturates past 16 bits so that no
// length of text can overflow.
Word Accumulate(std::string_view digits, uint32_t base)
{
    uint32_t value = 0;
    for (char c : digits) {
        value = value * base + static_cast<uint32_t>(HexDigitValue(c));
        if (value > kWordMax)
            return {Status::OutOfRange, 0};
    }
    return {Status::Ok, static_cast<uint16_t>(value)};
}

bool HasHexPrefix(std::string_view text)
{
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// The hexadecimal box's form: 1 to 4 digits after an optional prefix. A
// fifth digit is refused rather than read, so that no slip of a digit can
// silently shift the option bits.
Word ParseBoxHex(std::string_view text)
{
    const auto digits = HasHexPrefix(text) ? text.substr(2) : text;
    if (digits.size() > kMostHexDigits || !AllHexDigits(digits))
        return {Status::Malformed, 0};
    return Accumulate(digits, 16);
}

} // namespace

Word ParseWord(std::string_view text, bool hexadecimalOnly)
{
    if (text.empty())
        return {Status::Empty, 0};
    if (hexadecimalOnly)
        return ParseBoxHex(text);
    if (HasHexPrefix(text)) {
        const auto digits = text.substr(2);
        return AllHexDigits(digits) ? Accumulate(digits, 16) : Word{Status::Malformed, 0};
    }
    // A negative number is a number, only not one a register can hold.
    if (text[0] == '-' && AllDecimalDigits(text.substr(1)))
        return {Status::OutOfRange, 0};
    return AllDecimalDigits(text) ? Accumulate(text, 10) : Word{Status::Malformed, 0};
}

std::string HexWord(uint16_t word)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(word));
    return text;
}

std::string HexByte(uint8_t byte)
{
    char text[6];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
    return text;
}

int HexDigitValue(char c)
{
    if (IsDecimalDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace ValueText
