#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Register words typed as text, shared by the command-line tool and the
// window's value boxes: a decimal number (2048) or 0x and hexadecimal digits
// (0x0800). The charge option's box shows its word as four bare hexadecimal
// digits, so where that form is allowed, exactly four hexadecimal digits
// without a prefix read as hexadecimal (7904 is 0x7904).
namespace ValueText {

enum class Status { Ok, Empty, Malformed, OutOfRange };

struct Word {
    Status status;
    uint16_t word; // 0 unless status is Ok
};

Word ParseWord(std::string_view text, bool fourBareHexDigits);

// The value of one hexadecimal digit (either case), or -1 for any other character.
int HexDigitValue(char c);

// "0x0800"
std::string HexWord(uint16_t word);
// "0x14"
std::string HexByte(uint8_t byte);

} // namespace ValueText
