#pragma once

#include "adapter/AdapterEvents.h"
#include "adapter/AdapterInUse.h"
#include "adapter/Vexlink.h"
#include "adapter/i2cdev/BusTracker.h"
#include "adapter/i2cdev/HeldBus.h"
#include "adapter/i2cdev/HotplugSource.h"
#include "adapter/i2cdev/I2cBuses.h"
#include "adapter/i2cdev/I2cOs.h"
#include "adapter/i2cdev/WakeSet.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The adapter component over Linux's i2c-dev: any SMBus host the kernel
// knows, most usefully a USB-to-SMBus bridge, as /dev/i2c-N.
//
// Discovering, it lists only buses whose adapter hangs below a USB device,
// whose charger address has no kernel driver bound, and that do SMBus word
// transfers: a computer's own SMBus controllers are never chosen by
// themselves, because a laptop's battery charger answers at the same
// address there. Buses whose node cannot be opened to check their functions
// are listed after the checked ones, so that opening them says why.
//
// Result codes are errno values (AdapterStatus): ENXIO or ENODEV when no chip
// answers, EBUSY when a kernel driver holds the address, ETIMEDOUT when a
// transfer never finished (a hung bridge, a bus line held low), EIO,
// EAGAIN for lost arbitration, EBADF when no bus is open, EINVAL for an
// address or command out of range, EOPNOTSUPP for a bus without word
// transfers. Any other errno is passed on as it is; one that does not fit a
// 16-bit status becomes EIO.
//
// Only buses of a known USB-to-SMBus bridge (KnownBridges, by the driver
// sysfs shows above the adapter) are found or taken up by themselves; any
// other bus, USB-attached or not, is opened only when the user names it.
//
// A USB-attached adapter that vanishes (the bridge was unplugged) is closed
// at once and the same bridge waited for; nothing opened at start, the bus
// the user chose is taken when it arrives; one that is there but cannot be
// opened yet is tried again on a timer folded with the events into
// EventDescriptor(). BusTracker tells how.
//
// The component answers the program and does the transfers on the bus it
// holds (HeldBus); what becomes of that bus (the look at start, events,
// udev's database, a resync, a failing transaction, the timer, a reconnect,
// closing) is the tracker's, which says what it saw to one BusLife and does
// what that returns.
class I2cDevComponent final : public VexlinkLib::Vexlink, public AdapterInUse, public AdapterEvents {
public:
    // Finds the free USB buses by itself.
    explicit I2cDevComponent(std::unique_ptr<I2cOs> os);
    // Lists exactly these buses, named by the user; none when the name
    // matched no bus.
    I2cDevComponent(std::unique_ptr<I2cOs> os, std::vector<I2cBuses::Target> named);
    ~I2cDevComponent() override;

    I2cDevComponent(const I2cDevComponent&) = delete;
    I2cDevComponent& operator=(const I2cDevComponent&) = delete;

    // The component for a user's name of a bus (i2c-N, a device path or an
    // adapter name). An ambiguous or malformed name gives nullptr and the
    // reason in error; a name that matches no bus gives a component that
    // lists nothing, after one diagnostic line.
    static std::unique_ptr<I2cDevComponent> ForName(std::unique_ptr<I2cOs> os, std::string_view name,
                                                    std::string& error);

    // Takes the adapter's comings and goings from source from now on; call
    // before the first FindFreeDevices. Without a source, unavailable says
    // why there is none (said once, when the bridge is first waited for);
    // empty when the caller chose none.
    void WatchHotplug(std::unique_ptr<HotplugSource> source, std::string unavailable = {});

    int EventDescriptor() const override;
    void HandleEvents() override;
    void SetChangeListener(std::function<void()> listener) override { tracker_.SetChangeListener(std::move(listener)); }

    int16_t FindFreeDevices(int32_t mode, int32_t& count, std::string& names) override;
    int16_t OpenDevice(const std::string& name) override;
    int16_t Close() override;
    int16_t ReadWord(int16_t command, int16_t& word, int16_t deviceAddress) override;
    int16_t WriteWord(int16_t command, int16_t word, int16_t deviceAddress) override;
    int16_t LastError() const override { return lastError_; }

    // "i2c-7 · i2c-tiny-usb at bus 001 device 002", with "(unplugged)" while
    // it is away, "(starting)" for a bridge waited for while its driver
    // finishes starting, or "no adapter".
    std::string DescribeAdapterInUse() const override;

private:
    void AwaitNamed(const I2cBuses::Lookup& lookup, const std::string& userName);
    std::vector<std::string> DiscoverFreeBuses();
    std::vector<std::string> NamedReady();
    void HintWhenNothingFound(const std::vector<std::string>& found);
    void SayOtherUsbBuses();
    bool Resolve(const std::string& name, I2cBuses::Target& target);
    void SayWhenNotABridge(const I2cBuses::Target& target);
    int16_t Transfer(uint8_t readWrite, int16_t command, uint16_t& word, int16_t deviceAddress);
    int16_t Finish(int16_t status);

    // Declared in the order they lean on each other: the tracker opens and
    // closes the held bus, both add their descriptors to the wake set, and
    // all of them call the system through os_.
    std::unique_ptr<I2cOs> os_;
    bool discover_ = true;
    WakeSet wake_;
    HeldBus held_;
    BusTracker tracker_;
    std::vector<I2cBuses::Target> named_;
    int16_t lastError_ = 0;
    std::string lastHint_;
    std::vector<int> unanswered_; // bus numbers whose probe got no answer at the last discovery
};
