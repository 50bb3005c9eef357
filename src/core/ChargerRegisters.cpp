#include "core/ChargerRegisters.h"

namespace ChargerRegisters {
namespace {

constexpr std::string_view kCurrentMin = "Set to  128 mA Minimum";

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

constexpr std::array<Register, 6> kRegisters = {{
    {Id::ChargeOption,
     "charge-option",
     0x12,
     true,
     0xFFF7,
     0x7904,
     ValueForm::Hex,
     "hex",
     "Charge Option (Addr 0x12)",
     "ChargeOption",
     "",
     0,
     0,
     "",
     "",
     "",
     "",
     ReadHidesWarning::Never,
     4,
     kChargeOptionFields},
    {Id::ChargeCurrent,
     "charge-current",
     0x14,
     true,
     0x1FC0,
     0x0000,
     ValueForm::Decimal,
     "mA",
     "Charge Current (Addr 0x14)",
     "ChargeCurrent",
     "lblChargeCurrentOL",
     128,
     8128,
     "Set to 8.128 A Maxmum",
     "Set to 8.128 A Maxmum",
     kCurrentMin,
     "Set to 8.128 A Maximum",
     ReadHidesWarning::AfterSuccess,
     5,
     {}},
    {Id::ChargeVoltage,
     "charge-voltage",
     0x15,
     true,
     0x7FF0,
     0x0000,
     ValueForm::Decimal,
     "mV",
     "Charge Voltage (Addr 0x15)",
     "ChargeVoltage",
     "lblChargeVoltageOl",
     1024,
     19200,
     "Set to 19.200 V Maxmum",
     "Set to 19.2 V Maxmum",
     "Set to 1.024 V Minimum",
     "Set to 19.2 V Maximum",
     ReadHidesWarning::Always,
     5,
     {}},
    {Id::InputCurrent,
     "input-current",
     0x3F,
     true,
     0x1F80,
     0x1000,
     ValueForm::Decimal,
     "mA",
     "Input Current (Addr 0x3F)",
     "InputCurrent",
     "lblInputCurrentOl",
     128,
     8064,
     "Set to 8.064 A Maxmum",
     "Set to 8.064 A Maxmum",
     kCurrentMin,
     "Set to 8.064 A Maximum",
     ReadHidesWarning::Always,
     5,
     {}},
    {Id::ManufacturerId,
     "manufacturer-id",
     0xFE,
     false,
     0xFFFF,
     0x0000,
     ValueForm::Hex,
     "hex",
     "Manufacturer and Device ID (Addr 0xFE-0xFF)",
     "ManufId",
     "",
     0,
     0,
     "",
     "",
     "",
     "",
     ReadHidesWarning::Never,
     0,
     {}},
    {Id::DeviceId,
     "device-id",
     0xFF,
     false,
     0xFFFF,
     0x0000,
     ValueForm::Hex,
     "hex",
     "Manufacturer and Device ID (Addr 0xFE-0xFF)",
     "DevId",
     "",
     0,
     0,
     "",
     "",
     "",
     "",
     ReadHidesWarning::Never,
     0,
     {}},
}};

} // namespace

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

} // namespace ChargerRegisters
