#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The input data file that drives the charger in input-by-file mode and in
// rk9417ctl's apply and watch: four items, the charge option in hexadecimal
// digits, then the charge current (mA), the charge voltage (mV) and the input
// current (mA) in decimal.
//
// How items are read:
// - A UTF-8 byte order mark at the start of the file is skipped.
// - Items are separated by commas or line ends (CR LF, LF alone, or a lone CR).
//   An empty item between delimiters, or an empty line, is an empty item.
//   Only the first four items are used; the rest of the file is ignored.
// - Blanks (spaces, tabs) around an item are dropped. Any item may be enclosed
//   in double quotes; a comma inside the quotes belongs to the item, and text
//   between the closing quote and the next delimiter is ignored. An opening
//   quote without its closing one runs to the end of the line.
// - The charge option is read from its leading hexadecimal digits: 7a04 is
//   0x7A04, 79G4 is 0x79, 0x7904 is 0, an empty item is 0. 0000..FFFF is the
//   whole 16-bit word; a larger value is refused (OutOfRange).
// - A number is read from its leading decimal digits, after an optional sign:
//   "2048.7" reads 2048, "12abc" reads 12, "1e3" reads 1, and an item without
//   a leading digit ("abc", empty) reads 0. Fractions are cut, never rounded,
//   so what is written is always visible as the digits in the file. A value
//   that does not fit a signed 32-bit integer is refused (NumberTooLarge);
//   one that fits but lies outside 0..65535 is refused (OutOfRange).
// - A file that ends before the fourth item is complete is refused
//   (TooFewItems): an item is complete at its delimiter or at the end of the
//   file, and nothing after a last delimiter is an item. Only a bounded
//   prefix is looked at; four items not complete within it is TooLong.
namespace InputDataFile {

inline constexpr const char* kFileName = "rk9417InputData.txt";
// The most of a file that is ever read.
inline constexpr std::size_t kMaxBytes = std::size_t{64} * 1024;

struct Values {                   // only ever complete and valid
    std::string chargeOptionText; // item 1 as read (not normalised), for sChargeOption
    uint16_t chargeOption;        // its leading hexadecimal digits
    int32_t chargeCurrent;        // mA, 0..65535
    int32_t chargeVoltage;        // mV, 0..65535
    int32_t inputCurrent;         // mA, 0..65535
};

enum class Failure { CannotOpen, NotRegularFile, TooFewItems, NumberTooLarge, OutOfRange, TooLong };

// values is set on success; failure and reason (one line for humans) only
// mean something when it is not.
struct Outcome {
    std::optional<Values> values;
    Failure failure;
    std::string reason;
};

// Reads the items from text already in memory. Content beyond kMaxBytes is
// treated as a file that goes on past the prefix.
Outcome Parse(std::string_view content);
// Opens the file afresh, read-only and without blocking, refuses anything but
// a regular file, and reads at most kMaxBytes (+1 to tell whether more
// follows). Never creates or writes the file.
Outcome Read(const std::string& path);

// What the timed modes write before any file was read: each register's
// start-up word from the register table.
Values StartUpValues();

// The four register words in the order every tick writes them: charge
// option, charge current, charge voltage, input current.
using Words = std::array<uint16_t, 4>;
// One line, "7904,2048,8192,4096" and CR LF: the charge option as four
// upper-case hexadecimal digits, the others in decimal. Every number of the
// file is the register word itself, so Parse gives back exactly these words,
// and the line end is the one every reader of the format knows.
std::string Format(const Words& words);
// Writes Format(words) to path, replacing any file there atomically. On
// false, reason is one line for people and the file is untouched.
bool Save(const std::string& path, const Words& words, std::string& reason);

} // namespace InputDataFile
