#pragma once

#include "adapter/frmUSB.h"

#include <cstdint>

// The retrying SMBus word operations that every register access goes
// through: up to four attempts, one straight after the other.
class Communication {
public:
    static constexpr int kAttempts = 4;
    static constexpr int16_t kChargerAddress = 18; // 0x12, 7-bit 0x09

    explicit Communication(frmUSB& usb) : usb_(usb) {}

    // The device address the wrappers hand to the component.
    int16_t& nDeviceAddress() { return usb_.nDeviceAddress; }

    // On success the bytes hold the word of the successful attempt; on
    // failure they keep what the caller put there.
    int32_t ReadWordRetry(uint8_t ySubCommand, uint8_t& yMSData, uint8_t& yLSData);
    // Sends the same word on every attempt.
    int32_t WriteWordRetry(uint8_t ySubCommand, uint8_t yMSData, uint8_t yLSData);

private:
    frmUSB& usb_;
};
