/*
 * Turns a register's field table into text. Describe lists each value a field can take with its
 * meaning. Tooltip and BitMeaning choose between a field's text, a decimal register's bit weight
 * and the not-used text, with FieldAt from the header deciding whether a bit lies in a field.
 * Decode cuts a word into its fields.
 */
#include "core/RegisterFields.h"

namespace RegisterFields {
namespace {

// Writes width bits, most significant first: value 2 with width 2 gives "10", and width 0 gives an
// empty string.
std::string AsBits(unsigned value, int width)
{
    std::string bits;
    for (int bit = width - 1; bit >= 0; --bit)
        bits += ((value >> bit) & 1U) != 0 ? '1' : '0';
    return bits;
}

// Two to the power of the width: a 2-bit field has 4 values, and one less (3) is its mask in
// Decode.
unsigned ValueCount(const ChargerRegisters::Field& field)
{
    return 1U << field.width;
}

} // namespace

std::string Describe(const ChargerRegisters::Field& field)
{
    std::string text(field.name);
    if (!field.Used())
        return text;
    // Reads meanings at every value from 0 to 2^width - 1, one entry per value, each prefixed with
    // the value's bits.
    for (unsigned value = 0; value < ValueCount(field); ++value) {
        text += value == 0 ? " " : "; ";
        text += AsBits(value, field.width) + ": " + std::string(field.meanings[value]);
    }
    return text;
}

std::string Tooltip(const ChargerRegisters::Register& reg, int bit)
{
    if (const auto* field = FieldAt(reg, bit))
        return Describe(*field);
    // Only a decimal register's bits carry a weight; a bit of any other form outside a field gets
    // no text.
    if (reg.form != ChargerRegisters::ValueForm::Decimal)
        return {};
    if (!reg.IsColouredBit(bit))
        return std::string(ChargerRegisters::kNotUsed);
    // The bit's weight: bit 6 with unit mA gives "1=64mA".
    return "1=" + std::to_string(1U << bit) + std::string(reg.unit);
}

std::string BitMeaning(const ChargerRegisters::Register& reg, int bit)
{
    if (const auto* field = FieldAt(reg, bit))
        return std::string(field->name);
    if (reg.form != ChargerRegisters::ValueForm::Decimal)
        return {};
    if (!reg.IsColouredBit(bit))
        return std::string(ChargerRegisters::kNotUsed);
    return std::to_string(1U << bit) + " " + std::string(reg.unit);
}

std::string SpokenBit(const ChargerRegisters::Register& reg, int bit, bool set)
{
    std::string text = std::string(reg.name) + " bit " + std::to_string(bit) + (set ? ", set" : ", clear");
    if (const std::string meaning = BitMeaning(reg, bit); !meaning.empty())
        text += ", " + meaning;
    return text;
}

std::string Decoded::Bits() const
{
    const int high = field->HighBit();
    if (high == field->lowBit)
        return std::to_string(high);
    return std::to_string(high) + "-" + std::to_string(field->lowBit);
}

std::vector<Decoded> Decode(const ChargerRegisters::Register& reg, uint16_t word)
{
    std::vector<Decoded> decoded;
    for (const auto& field : reg.fields) {
        // Shifts the field down and masks it to its width: word 0x6000 with lowBit 13 and width 2
        // gives (0x6000 >> 13) & 3 = 3.
        const unsigned value = (static_cast<unsigned>(word) >> field.lowBit) & (ValueCount(field) - 1);
        decoded.push_back(
            {&field, value, AsBits(value, field.width), field.Used() ? field.meanings[value] : std::string_view()});
    }
    return decoded;
}

} // namespace RegisterFields
