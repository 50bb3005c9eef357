#pragma once

#include "adapter/Communication.h"
#include "adapter/frmUSB.h"
#include "core/ChargerRegisters.h"

#include <cstdint>

// The one way the window, its panels, the timed modes and the command-line
// tool reach the charger's registers: a register by its table row, a word in
// or out, and the status of the retrying transaction. The charger's device
// address is set here, just before every transaction, and nowhere else.
class RegisterAccess {
public:
    struct ReadResult {
        int32_t status; // 0: read; otherwise the failed transaction's status
        uint16_t word;  // the register word; 0 when the read failed
    };

    explicit RegisterAccess(frmUSB& usb) : usb_(usb), communication_(usb) {}

    // Opens the first free adapter; the outcome says why it did not open.
    frmUSB::OpenResult Open() { return usb_.OpenFirstFree(); }
    void Close() { usb_.CloseDevice(); }
    frmUSB& Usb() { return usb_; }

    ReadResult Read(const ChargerRegisters::Register& reg);
    // Sends the same word on every attempt; the result is its status.
    int32_t Write(const ChargerRegisters::Register& reg, uint16_t word);

    // Points the transactions at the charger. Read and Write do this
    // themselves; the window's start-up does it once before any of them.
    void AddressCharger();

    Communication& Comm() { return communication_; }
    const Communication& Comm() const { return communication_; }

private:
    frmUSB& usb_;
    Communication communication_;
};
