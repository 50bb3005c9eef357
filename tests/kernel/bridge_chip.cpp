/*
 * Emulates the charger on the bus. A write sets the register pointer and, with two more bytes,
 * stores a word; a read returns the word at the pointer.
 */
#include "bridge_chip.h"

#include <sys/stat.h>

bool BridgeChip::Answers(uint8_t address7) const
{
    struct stat info {};
    return address7 == kAddress7 && stat(absentFile_.c_str(), &info) != 0;
}

void BridgeChip::Write(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty())
        return;
    pointer_ = bytes[0];
    if (bytes.size() >= 3)
        chip_.Write(pointer_, static_cast<uint16_t>(bytes[1] | bytes[2] << 8));
}

std::vector<uint8_t> BridgeChip::Read(std::size_t length) const
{
    std::vector<uint8_t> bytes(length, 0xFF);
    // An unreadable register reads as 0xFFFF, so each byte comes back 0xFF.
    const uint16_t word = chip_.Read(pointer_).value_or(0xFFFF);
    for (std::size_t i = 0; i < bytes.size() && i < 2; ++i)
        bytes[i] = static_cast<uint8_t>(word >> (8 * i));
    return bytes;
}
