// The value texts a user types or pastes: the value boxes' decimal numbers
// and charge option digits, and the command-line tool's register words.
// Each parser is checked against the C library's own number reading, and the
// words it accepts must come back unchanged through the forms they are shown
// in.
#include "core/ValueText.h"
#include "core/WordText.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool AllOf(std::string_view text, bool (*test)(char))
{
    for (char c : text)
        if (!test(c))
            return false;
    return !text.empty();
}

// strtoull over the whole text, which must be digits of the base only.
std::optional<unsigned long long> LibraryNumber(std::string_view digits, int base)
{
    const std::string copy(digits);
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(copy.c_str(), &end, base);
    if (errno == ERANGE)
        return std::nullopt;
    Check(end == copy.c_str() + copy.size());
    return value;
}

void CheckParseWord(std::string_view text, bool hexadecimalOnly)
{
    using ValueText::Status;
    const auto parsed = ValueText::ParseWord(text, hexadecimalOnly);
    Check(parsed.status == Status::Ok || parsed.word == 0);

    const bool prefixed = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const auto hexDigits = prefixed ? text.substr(2) : text;
    std::optional<unsigned long long> expected;
    Status expectedStatus = Status::Malformed;
    if (text.empty()) {
        expectedStatus = Status::Empty;
    } else if (hexadecimalOnly) {
        if (!hexDigits.empty() && hexDigits.size() <= 4 && AllOf(hexDigits, IsHexDigit))
            expected = LibraryNumber(hexDigits, 16);
    } else if (prefixed && AllOf(text.substr(2), IsHexDigit)) {
        expected = LibraryNumber(text.substr(2), 16);
        expectedStatus = Status::OutOfRange;
    } else if (!prefixed && AllOf(text, IsDigit)) {
        expected = LibraryNumber(text, 10);
        expectedStatus = Status::OutOfRange;
    } else if (text[0] == '-' && AllOf(text.substr(1), IsDigit)) {
        expectedStatus = Status::OutOfRange;
    }
    if (expected && *expected <= 0xFFFF)
        expectedStatus = Status::Ok;
    Check(parsed.status == expectedStatus);
    if (parsed.status != Status::Ok)
        return;
    Check(parsed.word == *expected);
    // The forms the tool prints parse back to the same word.
    const auto hex = ValueText::ParseWord(ValueText::HexWord(parsed.word), false);
    Check(hex.status == Status::Ok && hex.word == parsed.word);
    const auto decimal = ValueText::ParseWord(std::to_string(parsed.word), false);
    Check(decimal.status == Status::Ok && decimal.word == parsed.word);
}

void CheckParseDecimal(std::string_view text)
{
    const auto parsed = Miscellaneous::ParseDecimal(text);
    const bool signedNumber = !text.empty() && (text[0] == '+' || text[0] == '-');
    const auto digits = signedNumber ? text.substr(1) : text;
    if (!AllOf(digits, IsDigit)) {
        Check(!parsed);
        return;
    }
    const std::string copy(text);
    errno = 0;
    const long long value = std::strtoll(copy.c_str(), nullptr, 10);
    const bool fits = errno != ERANGE && value >= INT32_MIN && value <= INT32_MAX;
    Check(parsed.has_value() == fits);
    if (parsed) {
        Check(*parsed == value);
        Check(Miscellaneous::ParseDecimal(std::to_string(*parsed)) == parsed);
    }
}

// The low byte of the leading hexadecimal digits, blanks skipped: the last
// two of those digits.
uint8_t ExpectedHexGroup(std::string_view group)
{
    std::string digits;
    for (char c : group) {
        if (c == ' ')
            continue;
        if (!IsHexDigit(c))
            break;
        digits += c;
    }
    if (digits.size() > 2)
        digits.erase(0, digits.size() - 2);
    return digits.empty() ? 0 : static_cast<uint8_t>(*LibraryNumber(digits, 16));
}

std::string Upper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

void CheckChargeOptionText(std::string_view text)
{
    Check(Miscellaneous::ParseHexGroup(text) == ExpectedHexGroup(text));
    const auto bytes = Miscellaneous::ParseHexWordText(text);
    Check(bytes.ms == ExpectedHexGroup(text.substr(0, 2)));
    Check(bytes.ls == ExpectedHexGroup(text.size() > 2 ? text.substr(2, 2) : std::string_view()));
    // Four hexadecimal digits come back as the box shows them.
    if (text.size() == 4 && AllOf(text, IsHexDigit))
        Check(Miscellaneous::FormatHexByte(bytes.ms) + Miscellaneous::FormatHexByte(bytes.ls) == Upper(text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckParseWord(text, false);
    CheckParseWord(text, true);
    CheckParseDecimal(text);
    CheckChargeOptionText(text);
    return 0;
}
