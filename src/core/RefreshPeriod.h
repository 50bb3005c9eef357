#pragma once

#include <optional>
#include <string_view>

// Reads a refresh time, from the refresh-time box or the settings file: a
// number of seconds, 0 to 9999, given as decimal digits with an optional
// fraction ("5", "0005", "0.5", ".02"), blanks around it ignored. The result
// is in whole milliseconds, a fraction rounded to the nearest millisecond (an
// exact half to the even neighbour). An empty box, a sign, an exponent,
// letters or a second decimal point give no period at all, so the caller
// keeps the period it has.
namespace RefreshPeriod {

inline constexpr int kMaxSeconds = 9999;

std::optional<int> FromBoxText(std::string_view text);

} // namespace RefreshPeriod
