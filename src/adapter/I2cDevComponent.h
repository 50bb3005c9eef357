#pragma once

#include "adapter/I2cBuses.h"
#include "adapter/I2cOs.h"
#include "adapter/Vexlink.h"

#include <cstdint>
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
// answers, EBUSY when a kernel driver holds the address, ETIMEDOUT, EIO,
// EAGAIN for lost arbitration, EBADF when no bus is open, EINVAL for an
// address or command out of range, EOPNOTSUPP for a bus without word
// transfers. Any other errno is passed on as it is; one that does not fit a
// 16-bit status becomes EIO.
class I2cDevComponent final : public VexlinkLib::Vexlink {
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

    int16_t FindFreeDevices(int32_t mode, int32_t& count, std::string& names) override;
    int16_t OpenDevice(std::string& name) override;
    int16_t Close() override;
    int16_t ReadWord(int16_t& command, int16_t& word, int16_t deviceAddress) override;
    int16_t WriteWord(int16_t command, int16_t& word, int16_t deviceAddress) override;
    int16_t LastError() override { return lastError_; }

    // The result code for an errno value.
    static int16_t StatusFromErrno(int error);
    // The 7-bit bus address for the 8-bit device address (0x12 -> 0x09).
    static uint8_t SevenBitAddress(int16_t deviceAddress);

private:
    enum class Probe { WordCapable, LacksWordTransfers, Unopenable };

    std::vector<std::string> DiscoverFreeBuses();
    Probe ProbeBus(const std::string& devicePath);
    bool Resolve(const std::string& name, I2cBuses::Target& target);
    int16_t OpenTarget(const I2cBuses::Target& target);
    int16_t Transfer(uint8_t readWrite, int16_t command, uint16_t& word, int16_t deviceAddress);
    int16_t Finish(int16_t status);
    void CloseDescriptor();

    std::unique_ptr<I2cOs> os_;
    bool discover_ = true;
    std::vector<I2cBuses::Target> named_;
    int fd_ = -1;
    int16_t lastError_ = 0;
};
