#pragma once

#include <array>
#include <cstdint>
#include <optional>

// The charger chip's register file as the chip itself keeps it: the power-on
// words, the two ID words, and writes that keep only the bits the chip uses.
// The simulated charger and the emulated USB bridge of the kernel test both
// answer from it, so the two cannot drift apart.
class ChargerChip {
public:
    static constexpr uint16_t kPowerOnChargeOption = 0x7904;
    static constexpr uint16_t kPowerOnChargeCurrent = 0x0000;
    static constexpr uint16_t kPowerOnChargeVoltage = 0x0000;
    static constexpr uint16_t kPowerOnInputCurrent = 0x1000;
    static constexpr uint16_t kManufacturerId = 0x524B;
    static constexpr uint16_t kDeviceId = 0x9417;

    enum class WriteResult { Stored, UnknownCommand, ReadOnly };

    ChargerChip();

    // The word held for a command code; nothing for a code the chip lacks.
    std::optional<uint16_t> Read(uint8_t command) const;
    // Stores the used bits of word.
    WriteResult Write(uint8_t command, uint16_t word);

private:
    std::array<uint16_t, 6> words_; // in ChargerRegisters order
};
