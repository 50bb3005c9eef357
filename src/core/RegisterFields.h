#pragma once

#include "core/ChargerRegisters.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the bits of a register word mean, in words, made from the register
// table: the bit buttons' tooltips and rk9417ctl's decoding of a word.
namespace RegisterFields {

// The field that holds bit, or nullptr when the register has no fields.
constexpr const ChargerRegisters::Field* FieldAt(const ChargerRegisters::Register& reg, int bit)
{
    for (const auto& field : reg.fields)
        if (bit >= field.lowBit && bit <= field.HighBit())
            return &field;
    return nullptr;
}

// The field with every value it can take:
// "Watchdog timer 00: disable; 01: 44s; 10: 88s; 11: 175s", or "Not used".
std::string Describe(const ChargerRegisters::Field& field);

// The tooltip of a bit button: the description of the bit's field; for a
// quantity its weight ("1=64mA") or "Not used"; empty for an identification.
std::string Tooltip(const ChargerRegisters::Register& reg, int bit);

// What a bit stands for in a few words, for a screen reader: the name of its
// option field ("Watchdog timer"), a quantity's weight ("2048 mA"), "Not
// used"; empty for an identification.
std::string BitMeaning(const ChargerRegisters::Register& reg, int bit);

// A bit as a screen reader names it: "Charge Current bit 11, set, 2048 mA",
// "Device ID bit 0, clear".
std::string SpokenBit(const ChargerRegisters::Register& reg, int bit, bool set);

// One field of a word: its value as bits ("11") and that value's meaning
// (empty for an unused bit).
struct Decoded {
    const ChargerRegisters::Field* field;
    unsigned value;
    std::string valueBits;
    std::string_view meaning;

    // "14-13", or "3" for a single bit.
    std::string Bits() const;
};

// Every field of the word, bit 15 first; empty when the register has none.
std::vector<Decoded> Decode(const ChargerRegisters::Register& reg, uint16_t word);

} // namespace RegisterFields
