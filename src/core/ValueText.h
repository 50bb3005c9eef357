#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Register words typed as text, shared by the command-line tool and the
// window's value boxes: a decimal number (2048) or 0x and hexadecimal digits
// (0x0800). A register whose box holds hexadecimal (the charge option) reads
// its text as the box does: always hexadecimal, 1 to 4 digits, with or
// without 0x, the missing digits leading zeros (12 is 0x0012, as 0012 is).
namespace ValueText {

enum class Status { Ok, Empty, Malformed, OutOfRange };

struct Word {
    Status status;
    uint16_t word; // 0 unless status is Ok
};

Word ParseWord(std::string_view text, bool hexadecimalOnly);

// The value of one hexadecimal digit (either case), or -1 for any other character.
int HexDigitValue(char c);

// "0x0800"
std::string HexWord(uint16_t word);
// "0x14"
std::string HexByte(uint8_t byte);

} // namespace ValueText
