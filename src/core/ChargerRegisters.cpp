#include "core/ChargerRegisters.h"

namespace ChargerRegisters {
namespace {

constexpr std::string_view kNotUsed = "Not used";
constexpr std::string_view kWatchdog = "Watchdog timer 00: disable; 01: 44s; 10: 88s; 11: 175s";
constexpr std::string_view kDepletion =
    "BAT depletion (417 only) 00: 59.19% (2.486V); 01: 62.65% (2.631V); 10: 66.55% (2.795V); 11: 70.97% (2.981V)";
constexpr std::string_view kIfaultHi = "IFAULT_HI 00: 300mV; 01: 500mV; 10: 700mV; 11: 900mV";
constexpr std::string_view kAcoc = "ACOC 00: Disable; 01: 1.33x; 10: 1.66x; 11: 2.22x";
constexpr std::string_view kCurrentMin = "Set to  128 mA Minimum";

// Tooltips indexed by bit number 0..15.
constexpr std::array<std::string_view, 16> kChargeOptionTips = {
    "Charge Inhibit 0: Enable Charge; 1: Inhibit Charge",
    kAcoc,
    kAcoc,
    kNotUsed,
    "Comparator Threshold (419 only) 0: 0.6V; 1: 2.4V",
    "IOUT Selection 0: Adapter Current; 1: Charge Current",
    "Learn (417 only) 0: Disable; 1: Enable",
    kIfaultHi,
    kIfaultHi,
    "EMI PWM Frequency 0: Disable; 1: Enable",
    "EMI PWM Frequency 0: -18%; 1: +18%",
    kDepletion,
    kDepletion,
    kWatchdog,
    kWatchdog,
    "ACOK deglitch time 0: 1.3s (418/419), 150ms (417); 1: 0s (418/419), 1.3s (417)",
};

constexpr std::array<std::string_view, 16> kChargeCurrentTips = {
    kNotUsed, kNotUsed, kNotUsed, kNotUsed, kNotUsed, kNotUsed, "1=64mA", "1=128mA",
    "1=256mA", "1=512mA", "1=1024mA", "1=2048mA", "1=4096mA", kNotUsed, kNotUsed, kNotUsed,
};

constexpr std::array<std::string_view, 16> kChargeVoltageTips = {
    kNotUsed, kNotUsed, kNotUsed, kNotUsed, "1=16mV", "1=32mV", "1=64mV", "1=128mV",
    "1=256mV", "1=512mV", "1=1024mV", "1=2048mV", "1=4096mV", "1=8192mV", "1=16384mV", kNotUsed,
};

constexpr std::array<std::string_view, 16> kInputCurrentTips = {
    kNotUsed, kNotUsed, kNotUsed, kNotUsed, kNotUsed, kNotUsed, kNotUsed, "1=128mA",
    "1=256mA", "1=512mA", "1=1024mA", "1=2048mA", "1=4096mA", kNotUsed, kNotUsed, kNotUsed,
};

constexpr std::array<std::string_view, 16> kNoTips = {};

constexpr std::array<Register, 6> kRegisters = {{
    {Id::ChargeOption, "charge-option", 0x12, true, 0xFFF7, 0x7904, ValueForm::Hex, "hex",
     "Charge Option (Addr 0x12)", "ChargeOption", "", 0, 0, "", "", "", "", ReadHidesWarning::Never, 4,
     kChargeOptionTips},
    {Id::ChargeCurrent, "charge-current", 0x14, true, 0x1FC0, 0x0000, ValueForm::Decimal, "mA",
     "Charge Current (Addr 0x14)", "ChargeCurrent", "lblChargeCurrentOL", 128, 8128, "Set to 8.128 A Maxmum",
     "Set to 8.128 A Maxmum", kCurrentMin, "Set to 8.128 A Maximum", ReadHidesWarning::AfterSuccess, 5,
     kChargeCurrentTips},
    {Id::ChargeVoltage, "charge-voltage", 0x15, true, 0x7FF0, 0x0000, ValueForm::Decimal, "mV",
     "Charge Voltage (Addr 0x15)", "ChargeVoltage", "lblChargeVoltageOl", 1024, 19200, "Set to 19.200 V Maxmum",
     "Set to 19.2 V Maxmum", "Set to 1.024 V Minimum", "Set to 19.2 V Maximum", ReadHidesWarning::Always, 5,
     kChargeVoltageTips},
    {Id::InputCurrent, "input-current", 0x3F, true, 0x1F80, 0x1000, ValueForm::Decimal, "mA",
     "Input Current (Addr 0x3F)", "InputCurrent", "lblInputCurrentOl", 128, 8064, "Set to 8.064 A Maxmum",
     "Set to 8.064 A Maxmum", kCurrentMin, "Set to 8.064 A Maximum", ReadHidesWarning::Always, 5,
     kInputCurrentTips},
    {Id::ManufacturerId, "manufacturer-id", 0xFE, false, 0xFFFF, 0x0000, ValueForm::Hex, "hex",
     "Manufacturer and Device ID (Addr 0xFE-0xFF)", "ManufId", "", 0, 0, "", "", "", "", ReadHidesWarning::Never,
     0, kNoTips},
    {Id::DeviceId, "device-id", 0xFF, false, 0xFFFF, 0x0000, ValueForm::Hex, "hex",
     "Manufacturer and Device ID (Addr 0xFE-0xFF)", "DevId", "", 0, 0, "", "", "", "", ReadHidesWarning::Never, 0,
     kNoTips},
}};

}  // namespace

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

std::span<const Register> All()
{
    return kRegisters;
}

const Register& Get(Id id)
{
    return kRegisters[static_cast<std::size_t>(id)];
}

std::optional<Id> FindByKey(std::string_view key)
{
    for (const auto& reg : kRegisters)
        if (reg.key == key)
            return reg.id;
    return std::nullopt;
}

std::optional<Id> FindByCommand(uint8_t command)
{
    for (const auto& reg : kRegisters)
        if (reg.command == command)
            return reg.id;
    return std::nullopt;
}

}  // namespace ChargerRegisters
