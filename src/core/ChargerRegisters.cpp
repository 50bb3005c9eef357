/*
 * A constant table of the charger's six registers: each row gives its command code, whether it may
 * be written, the bits the chip keeps, its captions, its limits and warning texts, and for the
 * option word its bit fields. Compile-time checks tie the table to the lookups below. Get indexes
 * the table by Id, so each row must sit at its Id's index. FindByCommand returns the first row
 * that matches, so command codes must be distinct. FindByKey and FindByCommand scan the six rows
 * in order, and LimitWarning picks a row's warning text from its limits.
 */
#include "core/ChargerRegisters.h"

#include "core/RegisterFields.h"

namespace ChargerRegisters {
namespace {

// The below-limit text of both current registers, which share a 128 mA minimum.
constexpr std::string_view kCurrentMin = "Set to  128 mA Minimum";

// Read as lowest bit and width, the entries cover bits 15 down to 0 with no gap (13, 2 is bits 13
// and 14). The bit-3 entry is the one bit that usedBits 0xFFF7 clears, a match that
// UnusedBitsSaySo checks.
constexpr std::array<Field, 12> kChargeOptionFields = {{
    {15, 1, "ACOK deglitch time", {"1.3s (418/419), 150ms (417)", "0s (418/419), 1.3s (417)"}},
    {13, 2, "Watchdog timer", {"disable", "44s", "88s", "175s"}},
    {11, 2, "BAT depletion (417 only)", {"59.19% (2.486V)", "62.65% (2.631V)", "66.55% (2.795V)", "70.97% (2.981V)"}},
    {10, 1, "EMI PWM Frequency", {"-18%", "+18%"}},
    {9, 1, "EMI PWM Frequency", {"Disable", "Enable"}},
    {7, 2, "IFAULT_HI", {"300mV", "500mV", "700mV", "900mV"}},
    {6, 1, "Learn (417 only)", {"Disable", "Enable"}},
    {5, 1, "IOUT Selection", {"Adapter Current", "Charge Current"}},
    {4, 1, "Comparator Threshold (419 only)", {"0.6V", "2.4V"}},
    {3, 1, kNotUsed, {}},
    {1, 2, "ACOC", {"Disable", "1.33x", "1.66x", "2.22x"}},
    {0, 1, "Charge Inhibit", {"Enable Charge", "Inhibit Charge"}},
}};

// Rows go in Id order with distinct command codes, or the static_asserts below fail. For the two
// currents the upper limit is the used-bit mask taken as a number: 0x1FC0 is 8128 and 0x1F80 is
// 8064.
constexpr std::array<Register, 6> kRegisters = {{
    {.id = Id::ChargeOption,
     .key = "charge-option",
     .name = "Charge Option",
     .command = 0x12,
     .writable = true,
     .usedBits = 0xFFF7,
     .initialWord = 0x7904,
     .form = ValueForm::Hex,
     .unit = "hex",
     .frameCaption = "Charge Option (Addr 0x12)",
     .widgetStem = "ChargeOption",
     .warningLabel = "",
     .lowerLimit = 0,
     .upperLimit = 0,
     .aboveWarningWrite = "",
     .aboveWarningFile = "",
     .belowWarning = "",
     .initialWarningCaption = "",
     .readHidesWarning = ReadHidesWarning::Never,
     .valueBoxMaxLength = 4,
     .fields = kChargeOptionFields},
    {.id = Id::ChargeCurrent,
     .key = "charge-current",
     .name = "Charge Current",
     .command = 0x14,
     .writable = true,
     .usedBits = 0x1FC0,
     .initialWord = 0x0000,
     .form = ValueForm::Decimal,
     .unit = "mA",
     .frameCaption = "Charge Current (Addr 0x14)",
     .widgetStem = "ChargeCurrent",
     .warningLabel = "lblChargeCurrentOL",
     .lowerLimit = 128,
     .upperLimit = 8128,
     .aboveWarningWrite = "Set to 8.128 A Maxmum",
     .aboveWarningFile = "Set to 8.128 A Maxmum",
     .belowWarning = kCurrentMin,
     .initialWarningCaption = "Set to 8.128 A Maximum",
     .readHidesWarning = ReadHidesWarning::AfterSuccess,
     .valueBoxMaxLength = 5,
     .fields = {}},
    {.id = Id::ChargeVoltage,
     .key = "charge-voltage",
     .name = "Charge Voltage",
     .command = 0x15,
     .writable = true,
     .usedBits = 0x7FF0,
     .initialWord = 0x0000,
     .form = ValueForm::Decimal,
     .unit = "mV",
     .frameCaption = "Charge Voltage (Addr 0x15)",
     .widgetStem = "ChargeVoltage",
     .warningLabel = "lblChargeVoltageOl",
     .lowerLimit = 1024,
     .upperLimit = 19200,
     .aboveWarningWrite = "Set to 19.200 V Maxmum",
     .aboveWarningFile = "Set to 19.2 V Maxmum",
     .belowWarning = "Set to 1.024 V Minimum",
     .initialWarningCaption = "Set to 19.2 V Maximum",
     .readHidesWarning = ReadHidesWarning::Always,
     .valueBoxMaxLength = 5,
     .fields = {}},
    {.id = Id::InputCurrent,
     .key = "input-current",
     .name = "Input Current",
     .command = 0x3F,
     .writable = true,
     .usedBits = 0x1F80,
     .initialWord = 0x1000,
     .form = ValueForm::Decimal,
     .unit = "mA",
     .frameCaption = "Input Current (Addr 0x3F)",
     .widgetStem = "InputCurrent",
     .warningLabel = "lblInputCurrentOl",
     .lowerLimit = 128,
     .upperLimit = 8064,
     .aboveWarningWrite = "Set to 8.064 A Maxmum",
     .aboveWarningFile = "Set to 8.064 A Maxmum",
     .belowWarning = kCurrentMin,
     .initialWarningCaption = "Set to 8.064 A Maximum",
     .readHidesWarning = ReadHidesWarning::Always,
     .valueBoxMaxLength = 5,
     .fields = {}},
    {.id = Id::ManufacturerId,
     .key = "manufacturer-id",
     .name = "Manufacturer ID",
     .command = 0xFE,
     .writable = false,
     .usedBits = 0xFFFF,
     .initialWord = 0x0000,
     .form = ValueForm::Hex,
     .unit = "hex",
     .frameCaption = "Manufacturer and Device ID (Addr 0xFE-0xFF)",
     .widgetStem = "ManufId",
     .warningLabel = "",
     .lowerLimit = 0,
     .upperLimit = 0,
     .aboveWarningWrite = "",
     .aboveWarningFile = "",
     .belowWarning = "",
     .initialWarningCaption = "",
     .readHidesWarning = ReadHidesWarning::Never,
     .valueBoxMaxLength = 0,
     .fields = {}},
    {.id = Id::DeviceId,
     .key = "device-id",
     .name = "Device ID",
     .command = 0xFF,
     .writable = false,
     .usedBits = 0xFFFF,
     .initialWord = 0x0000,
     .form = ValueForm::Hex,
     .unit = "hex",
     .frameCaption = "Manufacturer and Device ID (Addr 0xFE-0xFF)",
     .widgetStem = "DevId",
     .warningLabel = "",
     .lowerLimit = 0,
     .upperLimit = 0,
     .aboveWarningWrite = "",
     .aboveWarningFile = "",
     .belowWarning = "",
     .initialWarningCaption = "",
     .readHidesWarning = ReadHidesWarning::Never,
     .valueBoxMaxLength = 0,
     .fields = {}},
}};

// Get is a plain index into the table.
constexpr bool RowsSitAtTheirIndex()
{
    // The check stops at the first row whose Id differs from its position.
    for (std::size_t i = 0; i < kRegisters.size(); ++i)
        if (static_cast<std::size_t>(kRegisters[i].id) != i)
            return false;
    return true;
}
static_assert(RowsSitAtTheirIndex(), "a register row is not at its Id's index");

// A command code names one register (FindByCommand, the simulated chip).
constexpr bool CommandCodesAreUnique()
{
    // Each pair of rows is compared once, which is enough for six rows.
    for (std::size_t i = 0; i < kRegisters.size(); ++i)
        for (std::size_t j = i + 1; j < kRegisters.size(); ++j)
            if (kRegisters[i].command == kRegisters[j].command)
                return false;
    return true;
}
static_assert(CommandCodesAreUnique(), "two registers share a command code");

// A bit the chip does not keep is grey, and its tooltip says "Not used":
// in an option word through a field of that name, in a quantity by
// RegisterFields::Tooltip's own rule. An identification word has no such
// text, so every one of its bits must be kept.
constexpr bool UnusedBitsSaySo()
{
    // Each of the 16 bits of every row is checked, including the identification words whose used
    // bits are 0xFFFF.
    for (const auto& reg : kRegisters) {
        for (int bit = 0; bit < 16; ++bit) {
            const bool unused = !reg.IsColouredBit(bit);
            if (const auto* field = RegisterFields::FieldAt(reg, bit)) {
                // Where a field covers the bit, the bit counts as unused exactly when that field
                // is named kNotUsed and has no values.
                if (unused != (field->name == kNotUsed && !field->Used()))
                    return false;
            } else if (unused && reg.form != ValueForm::Decimal) {
                // Where no field covers an unused bit, only a Decimal register passes, because its
                // tooltip rule supplies the text.
                return false;
            }
        }
    }
    return true;
}
static_assert(UnusedBitsSaySo(), "an unused bit's tooltip would not say \"Not used\"");

} // namespace

// Where HasLimits is false the answer is empty, and a value equal to a limit is in range. A charge
// voltage of 20000 gives "Set to 19.2 V Maxmum" from an input file and "Set to 19.200 V Maxmum"
// from a write.
std::string_view Register::LimitWarning(int32_t value, ValueSource source) const
{
    if (!HasLimits())
        return {};
    if (value > upperLimit)
        return source == ValueSource::InputFile ? aboveWarningFile : aboveWarningWrite;
    if (value < lowerLimit)
        return belowWarning;
    return {};
}

// A view of the static table, valid for the whole run.
std::span<const Register> All()
{
    return kRegisters;
}

// This is a direct index, and RowsSitAtTheirIndex is what makes kRegisters[id] the row for id.
const Register& Get(Id id)
{
    return kRegisters[static_cast<std::size_t>(id)];
}

// The key must match exactly: "charge-voltage" gives Id::ChargeVoltage, and any other spelling
// gives nothing.
std::optional<Id> FindByKey(std::string_view key)
{
    for (const auto& reg : kRegisters)
        if (reg.key == key)
            return reg.id;
    return std::nullopt;
}

// 0xFE gives ManufacturerId, while 0x13 gives nothing, which ChargerChip reports as an unknown
// command.
std::optional<Id> FindByCommand(uint8_t command)
{
    for (const auto& reg : kRegisters)
        if (reg.command == command)
            return reg.id;
    return std::nullopt;
}

} // namespace ChargerRegisters
