#pragma once

// A stand-in for the kernel below the i2c-dev component: the system calls
// (FakeI2cOs) and a small sysfs and /dev tree in a temporary directory
// (FakeTree).

#include "adapter/i2cdev/I2cOs.h"

#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FakeI2c {

namespace fs = std::filesystem;

inline constexpr unsigned long kWordFuncs = I2C_FUNC_SMBUS_READ_WORD_DATA | I2C_FUNC_SMBUS_WRITE_WORD_DATA;

// Stands in for the kernel: records every call, answers I2C_FUNCS from a
// table, and keeps one word per command for the chip behind I2C_SMBUS.
class FakeI2cOs final : public I2cOs {
public:
    struct IoctlCall {
        unsigned long request = 0;
        unsigned long value = 0; // I2C_SLAVE
        int readWrite = -1;      // I2C_SMBUS
        int command = -1;
        unsigned size = 0;
        uint16_t word = 0;
    };

    explicit FakeI2cOs(const fs::path& root) : I2cOs(root / "sys", root / "dev", root / "run" / "udev" / "data") {}

    // Script
    std::map<std::string, int> openErrors;      // device path -> errno
    std::map<std::string, unsigned long> funcs; // device path -> functions, word transfers when absent
    std::map<std::string, int> funcsErrors;     // device path -> errno of I2C_FUNCS
    int slaveError = 0;
    std::deque<int> smbusErrors;            // errno per I2C_SMBUS call, 0 for success
    std::chrono::milliseconds smbusTime{0}; // how long each I2C_SMBUS call takes
    std::map<int, uint16_t> chip;
    std::string group = "i2c";

    // Record
    std::vector<std::string> opened;
    std::vector<int> openFlags;
    std::vector<IoctlCall> ioctls;
    std::vector<int> closed;
    std::shared_ptr<std::vector<int>> closedRecord = std::make_shared<std::vector<int>>();
    std::vector<std::string> diagnostics;
    std::map<int, std::string> open;

    int Open(const std::string& path, int flags) override
    {
        opened.push_back(path);
        openFlags.push_back(flags);
        if (auto error = openErrors.find(path); error != openErrors.end())
            return -error->second;
        // A node below the fake /dev exists only while its bus does.
        std::error_code ec;
        if (fs::path(path).parent_path() == DevRoot() && !fs::exists(path, ec))
            return -ENOENT;
        const int fd = nextFd_++;
        open[fd] = path;
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0)
            inodes_[fd] = info.st_ino;
        return fd;
    }

    // Nodes udev has not processed yet (the fake nodes are plain files).
    std::set<std::string> unprocessedByUdev;
    bool NodeProcessedByUdev(const std::string& path) const override { return !unprocessedByUdev.contains(path); }

    // The fake descriptors are no files: the watch is on the node's path,
    // and a node counts as linked while its path leads to the inode opened.
    int WatchNode(int, const std::string& path) override { return WatchPath(path); }
    bool NodeLinked(int fd) const override
    {
        const auto inode = inodes_.find(fd);
        const auto path = open.find(fd);
        if (inode == inodes_.end() || path == open.end())
            return true;
        struct stat info {};
        return ::stat(path->second.c_str(), &info) == 0 && info.st_ino == inode->second;
    }

    int Ioctl(int fd, unsigned long request, unsigned long argument) override
    {
        if (!open.contains(fd))
            return -EBADF;
        if (unplugged.contains(fd))
            return -EIO; // the bridge's driver fails every transfer on a gone USB device
        IoctlCall call;
        call.request = request;
        if (request == I2C_FUNCS)
            return AnswerFuncs(fd, argument, call);
        if (request == I2C_SLAVE || request == I2C_SLAVE_FORCE) {
            call.value = argument;
            ioctls.push_back(call);
            return -slaveError;
        }
        if (request == I2C_SMBUS)
            return AnswerSmbus(argument, call);
        ioctls.push_back(call);
        return -ENOTTY;
    }

    int Close(int fd) override
    {
        closed.push_back(fd);
        closedRecord->push_back(fd);
        return open.erase(fd) == 1 ? 0 : -EBADF;
    }

    void Diagnose(std::string_view line) override { diagnostics.emplace_back(line); }
    std::string GroupOf(const std::string&) const override { return group; }

    // The retry timer runs out only when the test says so (RunOutTimer): an
    // eventfd stands in for the timerfd, readable once written. With
    // realTimer, set before the component is made, the system's timer runs.
    int CreateTimer() override
    {
        timer_ = realTimer ? I2cOs::CreateTimer() : ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        return timer_;
    }
    int SetTimer(int fd, long delayMs) override
    {
        timerDelays.push_back(delayMs);
        armedMs = delayMs;
        return realTimer ? I2cOs::SetTimer(fd, delayMs) : 0;
    }
    bool realTimer = false;
    // True when the timer was armed; it then runs out at once.
    bool RunOutTimer()
    {
        if (armedMs == 0)
            return false;
        armedMs = 0;
        const uint64_t one = 1;
        return ::write(timer_, &one, sizeof one) == sizeof one;
    }
    std::vector<long> timerDelays; // every SetTimer, 0 for disarming
    long armedMs = 0;

    // The device behind every descriptor open on path has gone.
    void Unplug(const std::string& path)
    {
        for (const auto& [fd, openPath] : open)
            if (openPath == path)
                unplugged.insert(fd);
    }
    std::set<int> unplugged;

    std::vector<IoctlCall> Calls(unsigned long request) const
    {
        std::vector<IoctlCall> selected;
        std::copy_if(ioctls.begin(), ioctls.end(), std::back_inserter(selected),
                     [request](const IoctlCall& call) { return call.request == request; });
        return selected;
    }

private:
    int AnswerFuncs(int fd, unsigned long argument, IoctlCall& call)
    {
        ioctls.push_back(call);
        const std::string& path = open[fd];
        if (auto error = funcsErrors.find(path); error != funcsErrors.end())
            return -error->second;
        auto found = funcs.find(path);
        // The argument carries a pointer, as the kernel receives it.
        *reinterpret_cast<unsigned long*>(argument) = // NOLINT(performance-no-int-to-ptr)
            found == funcs.end() ? kWordFuncs : found->second;
        return 0;
    }

    int AnswerSmbus(unsigned long argument, IoctlCall& call)
    {
        auto* request = reinterpret_cast<i2c_smbus_ioctl_data*>(argument); // NOLINT(performance-no-int-to-ptr)
        call.readWrite = request->read_write;
        call.command = request->command;
        call.size = request->size;
        call.word = request->data->word;
        ioctls.push_back(call);
        std::this_thread::sleep_for(smbusTime);
        int error = 0;
        if (!smbusErrors.empty()) {
            error = smbusErrors.front();
            smbusErrors.pop_front();
        }
        if (error != 0)
            return -error;
        if (request->read_write == I2C_SMBUS_READ)
            request->data->word = chip[request->command];
        else
            chip[request->command] = request->data->word;
        return 0;
    }

    int nextFd_ = 3;
    int timer_ = -1;
    std::map<int, ino_t> inodes_; // descriptor -> the inode its path led to when opened
};

inline void Touch(const fs::path& file)
{
    std::ofstream created(file);
}

// A small sysfs and /dev tree in a temporary directory, shaped as the kernel
// lays it out: /sys/bus/i2c/devices/i2c-N links to the adapter's directory
// below its parent device, whose "subsystem" link names its bus.
class FakeTree {
public:
    enum class Parent { Usb, Pci };

    // The driver the fake binds above a USB-attached adapter unless told
    // otherwise: a known bridge's.
    static constexpr const char* kBridgeDriver = "cp2112";

    FakeTree()
    {
        fs::create_directories(Sys() / "bus" / "i2c" / "devices");
        fs::create_directories(Dev());
        fs::create_directories(Root() / "run" / "udev" / "data");
    }

    fs::path Root() const { return fs::path(dir_.path().toStdString()); }
    fs::path Sys() const { return Root() / "sys"; }
    fs::path Dev() const { return Root() / "dev"; }

    // A USB-attached adapter at a given port, as a bridge plugged in there,
    // with the USB serial number the bridge reports (none when empty).
    void AddAdapterAtPort(int bus, const std::string& name, const std::string& port, const std::string& serial = {},
                          const std::string& driver = kBridgeDriver)
    {
        usbPorts_[bus] = port;
        AddAdapter(bus, name, Parent::Usb, driver);
        const fs::path device = fs::canonical(Sys() / "bus" / "i2c" / "devices" / ("i2c-" + std::to_string(bus)))
                                    .parent_path()
                                    .parent_path()
                                    .parent_path();
        if (!serial.empty())
            std::ofstream(device / "serial") << serial << "\n";
    }

    // The adapter's device below the sysfs root, as device events name it:
    // "/devices/pci0000:00/.../i2c-3".
    std::string AdapterDevPath(int bus) const
    {
        const fs::path adapter = fs::canonical(Sys() / "bus" / "i2c" / "devices" / ("i2c-" + std::to_string(bus)));
        return "/" + adapter.lexically_relative(fs::canonical(Sys())).string();
    }
    // Its parent, the device the bridge's driver binds (here a HID device).
    std::string ParentDevPath(int bus) const { return fs::path(AdapterDevPath(bus)).parent_path().string(); }
    // Its i2c-dev node's device.
    std::string NodeDevPath(int bus) const { return AdapterDevPath(bus) + "/i2c-dev/i2c-" + std::to_string(bus); }

    // The driver link that sysfs shows on a bound device, from the start of
    // its probe.
    void BindDriver(const std::string& devPath, const std::string& driver)
    {
        const fs::path drivers = Sys() / "bus" / "hid" / "drivers" / driver;
        fs::create_directories(drivers);
        const fs::path link = Sys() / devPath.substr(1) / "driver";
        if (!fs::exists(fs::symlink_status(link)))
            fs::create_directory_symlink(drivers, link);
    }
    void UnbindDriver(const std::string& devPath) { fs::remove(Sys() / devPath.substr(1) / "driver"); }

    // What udev's database holds for i2c-N's bridge device after its last
    // event: the rule's mark ("probing", "bound"), or none when empty.
    void MarkBridge(int bus, const std::string& mark)
    {
        const fs::path data = Root() / "run" / "udev" / "data";
        fs::create_directories(data);
        const fs::path file = data / ("+hid:" + fs::path(ParentDevPath(bus)).filename().string());
        if (mark.empty())
            fs::remove(file);
        else
            std::ofstream(file) << "I:1234\nE:RK9417EV_BRIDGE=" << mark << "\n";
    }

    // The bridge's adapter leaves sysfs and /dev, as on an unplug.
    void RemoveAdapter(int bus)
    {
        const std::string name = "i2c-" + std::to_string(bus);
        const fs::path link = Sys() / "bus" / "i2c" / "devices" / name;
        fs::remove_all(fs::canonical(link).parent_path()); // with the bridge's HID device
        fs::remove(link);
        fs::remove(Dev() / name);
    }

    // A USB-attached adapter hangs below a device bound to driver (a known
    // bridge's by default; another for a tuner or a camera controller).
    void AddAdapter(int bus, const std::string& name, Parent parent, const std::string& driver = kBridgeDriver)
    {
        const fs::path parentDevice = ParentDevice(bus, parent);
        if (parent == Parent::Usb && !driver.empty())
            BindDriver("/" + fs::relative(parentDevice, Sys()).string(), driver);
        const fs::path adapter = parentDevice / ("i2c-" + std::to_string(bus));
        fs::create_directories(adapter);
        std::ofstream(adapter / "name") << name << "\n";
        fs::create_directory_symlink(adapter, Sys() / "bus" / "i2c" / "devices" / ("i2c-" + std::to_string(bus)));
        Touch(Dev() / ("i2c-" + std::to_string(bus)));
    }

    // A kernel driver bound to a client at the charger's address.
    void HoldCharger(int bus)
    {
        const fs::path client = Sys() / "bus" / "i2c" / "devices" / (std::to_string(bus) + "-0009");
        fs::create_directories(client);
        fs::create_directories(Sys() / "bus" / "i2c" / "drivers" / "sbs-charger");
        fs::create_directory_symlink(Sys() / "bus" / "i2c" / "drivers" / "sbs-charger", client / "driver");
    }

    // The driver at the charger's address lets go (its client stays).
    void FreeCharger(int bus)
    {
        fs::remove(Sys() / "bus" / "i2c" / "devices" / (std::to_string(bus) + "-0009") / "driver");
    }

    void LoadI2cDev() { fs::create_directories(Sys() / "class" / "i2c-dev"); }

    std::unique_ptr<FakeI2cOs> MakeOs() const { return std::make_unique<FakeI2cOs>(Root()); }

private:
    void MarkSubsystem(const fs::path& device, const std::string& bus)
    {
        fs::create_directories(Sys() / "bus" / bus);
        fs::create_directory_symlink(Sys() / "bus" / bus, device / "subsystem");
    }

    fs::path ParentDevice(int bus, Parent parent)
    {
        fs::path pci = Sys() / "devices" / "pci0000:00";
        fs::create_directories(pci);
        switch (parent) {
        case Parent::Pci: {
            fs::path controller = pci / ("0000:00:1f." + std::to_string(bus));
            fs::create_directories(controller);
            MarkSubsystem(controller, "pci");
            return controller;
        }
        case Parent::Usb: {
            const std::string port = usbPorts_.contains(bus) ? usbPorts_[bus] : "1-" + std::to_string(bus);
            const fs::path device = pci / "0000:00:14.0" / "usb1" / port;
            const fs::path interface = device / (port + ":1.0");
            fs::path hid = interface / ("0003:10C4:EA90.000" + std::to_string(bus));
            fs::create_directories(hid);
            if (!fs::exists(device / "subsystem"))
                MarkSubsystem(device, "usb");
            if (!fs::exists(interface / "subsystem"))
                MarkSubsystem(interface, "usb");
            MarkSubsystem(hid, "hid");
            return hid;
        }
        }
        return pci;
    }

    QTemporaryDir dir_;
    std::map<int, std::string> usbPorts_;
};

} // namespace FakeI2c
