#pragma once

// The charger as an emulated bridge sees it on its bus: the shared chip
// model at 0x09, a register pointer set by the command byte of each
// transfer, and a switch that takes the chip off the bus. Every bridge
// protocol answers from one of these, so the bridges cannot drift apart.

#include "core/ChargerChip.h"

#include <cstdint>
#include <string>
#include <vector>

class BridgeChip {
public:
    static constexpr uint8_t kAddress7 = 0x09;

    // While absentFile exists the chip is off the bus: no address answers.
    explicit BridgeChip(std::string absentFile) : absentFile_(std::move(absentFile)) {}

    // Whether a transfer to this 7-bit address is acknowledged now.
    bool Answers(uint8_t address7) const;

    // A write message's bytes: the command byte, then the word low byte
    // first. A lone command byte only sets the pointer.
    void Write(const std::vector<uint8_t>& bytes);

    // A read message of length bytes: the word at the pointer, low byte
    // first, then 0xFF.
    std::vector<uint8_t> Read(std::size_t length) const;

private:
    std::string absentFile_;
    ChargerChip chip_;
    uint8_t pointer_ = 0;
};
