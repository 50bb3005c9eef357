/*
 * Holds the six register words in ChargerRegisters order, so that an Id is an index into words_;
 * Read and Write find the register by its command code before indexing.
 */
#include "core/ChargerChip.h"

#include "core/ChargerRegisters.h"

ChargerChip::ChargerChip()
    : words_{kPowerOnChargeOption, kPowerOnChargeCurrent, kPowerOnChargeVoltage,
             kPowerOnInputCurrent, kManufacturerId,       kDeviceId}
{
}

std::optional<uint16_t> ChargerChip::Read(uint8_t command) const
{
    const auto id = ChargerRegisters::FindByCommand(command);
    if (!id)
        return std::nullopt;
    return words_[static_cast<std::size_t>(*id)];
}

ChargerChip::WriteResult ChargerChip::Write(uint8_t command, uint16_t word)
{
    const auto id = ChargerRegisters::FindByCommand(command);
    if (!id)
        return WriteResult::UnknownCommand;
    const auto& reg = ChargerRegisters::Get(*id);
    if (!reg.writable)
        return WriteResult::ReadOnly;
    // Bits the chip lacks are dropped: 0xFFFF written to command 0x14 (used bits 0x1FC0) is stored
    // as 0x1FC0.
    words_[static_cast<std::size_t>(*id)] = word & reg.usedBits;
    return WriteResult::Stored;
}
