#pragma once

#include "adapter/i2cdev/I2cBuses.h"
#include "adapter/i2cdev/I2cOs.h"
#include "adapter/i2cdev/WakeSet.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// The bus the component holds open for transfers, and what it was, kept
// while the bus is away so that the same bridge can be waited for. It knows
// nothing of why a bus is opened or closed: that is the bus's life's to say.
//
// While the bus is open its node is watched: the kernel unlinks an adapter's
// node from devtmpfs when the adapter goes, then waits for every descriptor
// on the adapter to close before its driver can finish letting the device
// go; udev's removal event may only come after that, since udev's own
// workers can be stuck on the same device. So the node's unlinking is the
// word to let go on. Only the node's own changes wake this watch, so an idle
// program is not woken by other devices. Where /dev is no devtmpfs (a
// container's own /dev), the node is never unlinked and the events and
// failing transfers decide instead.
class HeldBus {
public:
    // The adapter last opened.
    struct Identity {
        I2cBuses::Target target;
        int busNumber = -1;
        std::string name;
        std::string usbPort; // empty: not USB-attached, never looked for again
        std::string usbSerial;
        std::string devPath;           // the adapter's device below the sysfs root
        int nackAsTimeoutWithinMs = 0; // KnownBridges::Bridge of its driver
    };
    // What a bus's node says when asked for its functions.
    enum class Probe { WordCapable, LacksWordTransfers, DidNotAnswer, Unopenable };

    // The node's watch is added to wake while the bus is open.
    HeldBus(I2cOs& os, WakeSet& wake) : os_(os), wake_(wake) {}
    ~HeldBus() { Close(); }

    HeldBus(const HeldBus&) = delete;
    HeldBus& operator=(const HeldBus&) = delete;

    static Probe ProbeBus(I2cOs& os, const std::string& devicePath);
    // The result code for an errno value.
    static int16_t StatusFromErrno(int error);
    // The 7-bit bus address for the 8-bit device address (0x12 -> 0x09).
    static uint8_t SevenBitAddress(int16_t deviceAddress);

    // Opens the bus and remembers it; on failure why holds the line that
    // says so, and what was remembered before stays. chosen: the bus as it
    // was listed when it was chosen from a listing.
    int16_t Open(const I2cBuses::Target& target, std::string& why, const I2cBuses::Bus* chosen = nullptr);
    // Closes the descriptor; what it was stays remembered.
    void Close();
    void Forget() { last_.reset(); }

    bool IsOpen() const { return fd_ >= 0; }
    // The adapter last opened; nothing when none, or forgotten.
    const std::optional<Identity>& Last() const { return last_; }
    // Remembered while its descriptor is closed: the bridge is away.
    bool Away() const { return fd_ < 0 && last_.has_value(); }

    // What the node's watch has to say, read to the end so that it stops
    // being readable: true when the open node has been unlinked.
    bool NodeRemoved();
    // The open bus has left sysfs, or its number now belongs to another
    // adapter (another device, even at the same port: both events may have
    // been lost).
    bool Vanished() const;

    int16_t TransferOnce(uint8_t readWrite, int16_t command, uint16_t& word, int16_t deviceAddress);

private:
    bool WatchNode(const std::string& devicePath);
    void Remember(const I2cBuses::Target& target, const I2cBuses::Bus* chosen);
    // Whether an ETIMEDOUT that took this long is the open bridge's way of
    // saying the address was not acknowledged.
    bool NackGivenAsTimeout(std::chrono::steady_clock::duration took) const;

    I2cOs& os_;
    WakeSet& wake_;
    int fd_ = -1;
    int nodeWatch_ = -1; // readable when the open node's links change
    std::optional<Identity> last_;
};
