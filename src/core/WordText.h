#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Conversions between register words, their bytes and the texts the panels
// show. No Qt here: the timed modes and the command-line tool use them too.
namespace Miscellaneous {

struct WordBytes {
    uint8_t ms; // bits 15..8
    uint8_t ls; // bits 7..0
};

// Two upper-case hexadecimal digits: 0 gives "00", 171 gives "AB".
std::string FormatHexByte(uint8_t value);

// The word as a 16-bit two's-complement number: 0x80 0x00 gives -32768.
int16_t WordToNumber(uint8_t ms, uint8_t ls);

// The word of two bytes: 0x12 0x34 gives 0x1234.
constexpr uint16_t JoinWord(uint8_t ms, uint8_t ls)
{
    return static_cast<uint16_t>(ms << 8 | ls);
}

// The two bytes of a value 0..65535; nothing for any other value, which the
// caller has to handle.
std::optional<WordBytes> SplitWord(int32_t value);

// Key filters of the value boxes: the typed character code, or 0 to discard
// the key. Decimal passes 0-9 and Backspace; hexadecimal also A-F and a-f.
uint16_t FilterDecimalKey(uint16_t key);
uint16_t FilterHexKey(uint16_t key);

// A whole decimal number, optionally signed ("4096", "-32768"), that fits in
// 32 bits; nothing for any other text (empty, blanks, letters, "12.5").
std::optional<int32_t> ParseDecimal(std::string_view text);

// A byte from a group of the charge option text: blanks are skipped and the
// leading hexadecimal digits are read; a group without any reads as 0.
// Only the low eight bits are kept, so a group never exceeds a byte.
uint8_t ParseHexGroup(std::string_view group);

// The word of the charge option box, one character per byte of text: the
// first two characters are the most significant byte and the next two the
// least, each read with ParseHexGroup; anything after the fourth is ignored.
WordBytes ParseHexWordText(std::string_view text);

} // namespace Miscellaneous
