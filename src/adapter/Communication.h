#pragma once

#include "adapter/frmUSB.h"

#include <cstdint>
#include <functional>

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

    // Asked after each failed attempt, with its status, before the next one
    // is started: false ends the transaction with that status, so that a
    // program told to end starts no further attempt on a bus that is failing.
    void SetRetryGate(std::function<bool(int32_t status)> mayRetry) { mayRetry_ = std::move(mayRetry); }
    // How many attempts the last transaction made.
    int LastAttempts() const { return lastAttempts_; }

private:
    template <typename Attempt> int32_t Retry(Attempt attempt);

    frmUSB& usb_;
    std::function<bool(int32_t status)> mayRetry_;
    int lastAttempts_ = 0;
};
