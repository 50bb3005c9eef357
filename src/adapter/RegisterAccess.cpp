/*
 * Sets the charger address before each transaction, then splits the 16-bit word into high and low
 * bytes or joins them.
 */
#include "adapter/RegisterAccess.h"

void RegisterAccess::AddressCharger()
{
    communication_.nDeviceAddress() = Communication::kChargerAddress;
}

RegisterAccess::ReadResult RegisterAccess::Read(const ChargerRegisters::Register& reg)
{
    uint8_t ms = 0;
    uint8_t ls = 0;
    AddressCharger();
    const int32_t status = communication_.ReadWordRetry(reg.command, ms, ls);
    if (status != 0)
        return {status, 0};
    // Example: ms 0x12 and ls 0x34 give 0x1234, while a failed read returns its status and word 0.
    return {0, static_cast<uint16_t>(ms << 8 | ls)};
}

int32_t RegisterAccess::Write(const ChargerRegisters::Register& reg, uint16_t word)
{
    AddressCharger();
    return communication_.WriteWordRetry(reg.command, static_cast<uint8_t>(word >> 8),
                                         static_cast<uint8_t>(word & 0xFF));
}
