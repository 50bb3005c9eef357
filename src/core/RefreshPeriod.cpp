/*
 * Turns the refresh box's text, whole seconds with an optional decimal fraction, into
 * milliseconds. Blanks are trimmed, both sides of the first "." must be digits only, seconds are
 * capped at kMaxSeconds while they are read, and the fraction is rounded to the millisecond. "1.5"
 * gives 1500, ".25" 250 and "2." 2000; "", "." and "1.2.3" give nothing.
 */
#include "core/RefreshPeriod.h"

#include <cctype>
#include <cstddef>

namespace {

std::string_view TrimBlanks(std::string_view text)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool AllDigits(std::string_view text)
{
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c)) == 0)
            return false;
    return true;
}

// Whole seconds, at most kMaxSeconds; the digits are known to be decimal.
std::optional<int> WholeSeconds(std::string_view digits)
{
    int seconds = 0;
    for (char c : digits) {
        seconds = seconds * 10 + (c - '0');
        // Checked after each digit, so a long run of digits stops before int overflows.
        if (seconds > RefreshPeriod::kMaxSeconds)
            return std::nullopt;
    }
    return seconds;
}

// Milliseconds of a fraction's digits, rounded to the nearest millisecond,
// an exact half to the even neighbour (1.0005 s is 1000 ms, 1.0015 s 1002).
int FractionMs(std::string_view digits, int wholeMs)
{
    int ms = 0;
    // The first three digits, padded with zeros: "5" gives 500, and "25" gives 250.
    for (std::size_t i = 0; i < 3; ++i)
        ms = ms * 10 + (i < digits.size() ? digits[i] - '0' : 0);
    if (digits.size() <= 3)
        return ms;
    const std::string_view rest = digits.substr(3);
    const bool aboveHalf =
        rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string_view::npos);
    const bool exactHalf = rest[0] == '5' && !aboveHalf;
    // Parity is taken on the whole total: with wholeMs 1000, a tie at ms 1 rounds to 2.
    if (aboveHalf || (exactHalf && (wholeMs + ms) % 2 != 0))
        ++ms;
    return ms;
}

} // namespace

std::optional<int> RefreshPeriod::FromBoxText(std::string_view text)
{
    text = TrimBlanks(text);
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    if (whole.empty() && fraction.empty())
        return std::nullopt;
    if (!AllDigits(whole) || !AllDigits(fraction))
        return std::nullopt;
    const auto seconds = WholeSeconds(whole);
    if (!seconds)
        return std::nullopt;
    const int ms = *seconds * 1000 + FractionMs(fraction, *seconds * 1000);
    // The fraction can still pass the limit: kMaxSeconds followed by ".5" gives nothing.
    if (ms > kMaxSeconds * 1000)
        return std::nullopt;
    return ms;
}
