#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// Facts about the charger's registers, in one table that the window's panels,
// the simulated charger and the command-line tool all read.
namespace ChargerRegisters {

enum class Id { ChargeOption, ChargeCurrent, ChargeVoltage, InputCurrent, ManufacturerId, DeviceId };

enum class ValueForm { Hex, Decimal };

// Where a value to be written comes from: the texts above the upper limit
// differ between the panel's Write and the input data file.
enum class ValueSource { PanelWrite, InputFile };

inline constexpr std::string_view kNotUsed = "Not used";

// One option field of a register word: the bits it takes and what each of
// its values means, indexed by the value. A field without meanings is a bit
// the chip does not use. The window's tooltips and rk9417ctl's decoding are
// both made from these.
struct Field {
    int lowBit;
    int width; // 1 or 2 bits
    std::string_view name;
    std::array<std::string_view, 4> meanings;

    constexpr bool Used() const { return !meanings[0].empty(); }
    constexpr int HighBit() const { return lowBit + width - 1; }
};

// When a Read of the panel hides the register's warning label.
enum class ReadHidesWarning { Never, AfterSuccess, Always };

struct Register {
    Id id;
    std::string_view key;  // name on the command line: "charge-current"
    std::string_view name; // the register in words: "Charge Current"
    uint8_t command;       // SMBus command code
    bool writable;
    uint16_t usedBits;    // bits the chip keeps; the panel colours these
    uint16_t initialWord; // what the window shows before any read
    ValueForm form;
    std::string_view unit;         // "mA", "mV", "hex"
    std::string_view frameCaption; // group box caption
    std::string_view widgetStem;   // "ChargeCurrent": chkChargeCurrent, txtChargeCurrent, ...
    std::string_view warningLabel; // object name of the warning label, empty when none
    int32_t lowerLimit;            // a value equal to a limit raises no warning
    int32_t upperLimit;
    std::string_view aboveWarningWrite; // shown by the panel's Write
    std::string_view aboveWarningFile;  // shown by an input-by-file tick
    std::string_view belowWarning;
    std::string_view initialWarningCaption; // set at design time, never seen
    ReadHidesWarning readHidesWarning;
    int valueBoxMaxLength;
    // The word's option fields from bit 15 down; empty for a word that is one
    // quantity (its bits' tooltips are their weights) or an identification.
    std::span<const Field> fields;

    bool HasLimits() const { return !warningLabel.empty(); }
    // The warning for a value outside the limits, empty for a value within
    // them (a value equal to a limit is within) or a register without any.
    std::string_view LimitWarning(int32_t value, ValueSource source) const;
    constexpr bool IsColouredBit(int bit) const { return ((usedBits >> bit) & 1U) != 0; }
};

// All six registers, in the order the window shows them.
std::span<const Register> All();
const Register& Get(Id id);
// Looks a register up by its command-line key ("charge-current") or its
// command code.
std::optional<Id> FindByKey(std::string_view key);
std::optional<Id> FindByCommand(uint8_t command);

// The four control registers in the order every timed tick writes them.
inline constexpr std::array<Id, 4> kWriteOrder = {Id::ChargeOption, Id::ChargeCurrent, Id::ChargeVoltage,
                                                  Id::InputCurrent};

} // namespace ChargerRegisters
