#include "adapter/i2cdev/HeldBus.h"

#include "adapter/AdapterStatus.h"
#include "adapter/i2cdev/KnownBridges.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr unsigned long kWordTransfers = I2C_FUNC_SMBUS_READ_WORD_DATA | I2C_FUNC_SMBUS_WRITE_WORD_DATA;

unsigned long AddressOf(void* object)
{
    return reinterpret_cast<unsigned long>(object);
}

} // namespace

int16_t HeldBus::StatusFromErrno(int error)
{
    if (error <= 0 || error > std::numeric_limits<int16_t>::max())
        return AdapterStatus::kIo;
    return static_cast<int16_t>(error);
}

uint8_t HeldBus::SevenBitAddress(int16_t deviceAddress)
{
    return static_cast<uint8_t>((deviceAddress & 0xFF) >> 1);
}

HeldBus::Probe HeldBus::ProbeBus(I2cOs& os, const std::string& devicePath)
{
    const int fd = os.Open(devicePath, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return Probe::Unopenable;
    unsigned long funcs = 0;
    const int result = os.Ioctl(fd, I2C_FUNCS, AddressOf(&funcs));
    os.Close(fd);
    // A bridge busy with another program's transfer, or hung, cannot say
    // what it does: some drivers fail the question, others (i2c-tiny-usb)
    // answer no functions at all, which no working adapter does.
    const bool silent = result == -ETIMEDOUT || result == -EBUSY || result == -EAGAIN || result == -EIO;
    if (silent || (result >= 0 && funcs == 0))
        return Probe::DidNotAnswer;
    if (result < 0 || (funcs & kWordTransfers) != kWordTransfers)
        return Probe::LacksWordTransfers;
    return Probe::WordCapable;
}

int16_t HeldBus::Open(const I2cBuses::Target& target, std::string& why, const I2cBuses::Bus* chosen)
{
    const int fd = os_.Open(target.devicePath, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        why = "i2c adapter: cannot open " + target.devicePath + ": " + std::strerror(-fd);
        const std::string hint = I2cBuses::OpenFailureHint(os_, -fd, target.devicePath);
        if (!hint.empty())
            why += "; " + hint;
        return StatusFromErrno(-fd);
    }
    // The kernel lets any transfer through whatever the adapter advertises,
    // so a bus without word transfers is refused here.
    unsigned long funcs = 0;
    const int result = os_.Ioctl(fd, I2C_FUNCS, AddressOf(&funcs));
    if (result < 0 || (funcs & kWordTransfers) != kWordTransfers) {
        os_.Close(fd);
        why = "i2c adapter: " + target.devicePath +
              (result < 0 ? " is not an i2c bus: " + std::string(std::strerror(-result))
                          : std::string(" does not do SMBus read-word and write-word"));
        return result < 0 ? StatusFromErrno(-result) : AdapterStatus::kNotSupported;
    }
    fd_ = fd;
    if (!WatchNode(target.devicePath)) {
        Close();
        why = "i2c adapter: " + target.devicePath + " went as it was opened";
        return AdapterStatus::kNoSuchAdapter;
    }
    Remember(target, chosen);
    return AdapterStatus::kOk;
}

// False when the node was unlinked before the watch began, as nothing would
// tell then.
bool HeldBus::WatchNode(const std::string& devicePath)
{
    nodeWatch_ = os_.WatchNode(fd_, devicePath);
    wake_.Add(nodeWatch_);
    return os_.NodeLinked(fd_);
}

bool HeldBus::NodeRemoved()
{
    if (nodeWatch_ < 0 || fd_ < 0)
        return false;
    alignas(inotify_event) char buffer[4096];
    bool changed = false;
    while (::read(nodeWatch_, buffer, sizeof buffer) > 0)
        changed = true;
    return changed && !os_.NodeLinked(fd_);
}

// The bus as it was chosen, when it was chosen from a listing: sysfs read
// again now could already show it half removed (a bridge pulled as it was
// taken), without the port it is to be waited for at.
void HeldBus::Remember(const I2cBuses::Target& target, const I2cBuses::Bus* chosen)
{
    Identity opened;
    opened.target = target;
    opened.busNumber = I2cBuses::ParseBusName(target.name).value_or(-1);
    const auto remember = [&opened](const I2cBuses::Bus& bus) {
        opened.name = bus.adapterName;
        opened.usbPort = bus.usbPort;
        opened.usbSerial = bus.usbSerial;
        opened.devPath = bus.devPath;
        if (const auto* bridge = KnownBridges::ForDriver(bus.driver))
            opened.nackAsTimeoutWithinMs = bridge->nackAsTimeoutWithinMs;
    };
    if (chosen && chosen->number == opened.busNumber)
        remember(*chosen);
    else
        for (const auto& bus : I2cBuses::List(os_))
            if (bus.number == opened.busNumber)
                remember(bus);
    last_ = std::move(opened);
}

void HeldBus::Close()
{
    if (nodeWatch_ >= 0) {
        wake_.Remove(nodeWatch_);
        ::close(nodeWatch_);
        nodeWatch_ = -1;
    }
    if (fd_ < 0)
        return;
    os_.Close(fd_);
    fd_ = -1;
}

bool HeldBus::Vanished() const
{
    if (!last_ || last_->usbPort.empty())
        return false;
    const auto buses = I2cBuses::List(os_);
    return std::none_of(buses.begin(), buses.end(), [this](const I2cBuses::Bus& bus) {
        return bus.number == last_->busNumber && bus.usbPort == last_->usbPort &&
               (last_->devPath.empty() || bus.devPath == last_->devPath);
    });
}

int16_t HeldBus::TransferOnce(uint8_t readWrite, int16_t command, uint16_t& word, int16_t deviceAddress)
{
    // Set on every transaction, never forced: a kernel driver bound to the
    // address meanwhile makes this fail with EBUSY instead of sharing the chip.
    int result = os_.Ioctl(fd_, I2C_SLAVE, SevenBitAddress(deviceAddress));
    if (result < 0)
        return StatusFromErrno(-result);
    i2c_smbus_data data{};
    data.word = word; // the kernel puts it on the bus low byte first
    i2c_smbus_ioctl_data request{};
    request.read_write = readWrite;
    request.command = static_cast<uint8_t>(command);
    request.size = I2C_SMBUS_WORD_DATA;
    request.data = &data;
    const auto started = std::chrono::steady_clock::now();
    result = os_.Ioctl(fd_, I2C_SMBUS, AddressOf(&request));
    if (result == -ETIMEDOUT && NackGivenAsTimeout(std::chrono::steady_clock::now() - started))
        return AdapterStatus::kNoDevice;
    if (result < 0)
        return StatusFromErrno(-result);
    word = data.word;
    return AdapterStatus::kOk;
}

// The charger's silence is the same status on every bridge, so that the
// user reads "no answer from the charger" whichever bridge is on the desk.
bool HeldBus::NackGivenAsTimeout(std::chrono::steady_clock::duration took) const
{
    return last_ && last_->nackAsTimeoutWithinMs > 0 && took < std::chrono::milliseconds(last_->nackAsTimeoutWithinMs);
}
