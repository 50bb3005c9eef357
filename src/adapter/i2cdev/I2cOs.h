#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The operating-system calls the i2c-dev component makes, behind one small
// class so that tests can stand in for the kernel. The sysfs, /dev and udev
// database trees are read below configurable roots, so a test can lay a
// fake tree in a temporary directory.
class I2cOs {
public:
    I2cOs(std::filesystem::path sysRoot, std::filesystem::path devRoot,
          std::filesystem::path udevDataRoot = "/run/udev/data")
        : sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot)), udevDataRoot_(std::move(udevDataRoot))
    {
    }
    virtual ~I2cOs() = default;

    // Each answers like the kernel: 0 or more on success, -errno on failure.
    virtual int Open(const std::string& path, int flags) = 0;
    // The argument is passed as the kernel receives it: a value for
    // I2C_SLAVE, the address of a structure for I2C_FUNCS and I2C_SMBUS.
    virtual int Ioctl(int fd, unsigned long request, unsigned long argument) = 0;
    virtual int Close(int fd) = 0;
    // One line of diagnostics for the user (standard error on a real system).
    virtual void Diagnose(std::string_view line) = 0;
    // The name of the group owning a file; empty when unknown.
    virtual std::string GroupOf(const std::string& path) const;
    // A one-shot timer as a descriptor, the caller's to close, that becomes
    // readable when it runs out (8 bytes to read then); -errno when none can
    // be made.
    virtual int CreateTimer();
    // Arms the timer to run out after delayMs milliseconds; 0 disarms it.
    virtual int SetTimer(int fd, long delayMs);
    // A descriptor, the caller's to close, that becomes readable when the
    // links or attributes of the node open as fd (opened as path) change:
    // the kernel unlinking an adapter's node from devtmpfs is one such
    // change. -errno when none can be made.
    virtual int WatchNode(int fd, const std::string& path);
    // A descriptor, the caller's to close, that becomes readable when a
    // file is created or replaced in dir; -errno when none can be made.
    virtual int WatchDirectory(const std::filesystem::path& dir);
    // Whether udev has processed the device node at path: its database
    // holds an entry for it (under UdevDataRoot(), "c<major>:<minor>").
    // True for anything that is no character device.
    virtual bool NodeProcessedByUdev(const std::string& path) const;
    // Whether the node open as fd still has a name in the file system. The
    // kernel unlinks it when the adapter goes, before it waits for the last
    // descriptor on the adapter to close.
    virtual bool NodeLinked(int fd) const;

    const std::filesystem::path& SysRoot() const { return sysRoot_; }
    const std::filesystem::path& DevRoot() const { return devRoot_; }
    // Where udev keeps what it learnt of each device at its last event.
    const std::filesystem::path& UdevDataRoot() const { return udevDataRoot_; }

protected:
    // An inotify descriptor watching path for changes of links and
    // attributes; -errno when none can be made.
    static int WatchPath(const std::string& path);

private:
    std::filesystem::path sysRoot_;
    std::filesystem::path devRoot_;
    std::filesystem::path udevDataRoot_;
};

// The real calls on the running system, rooted at /sys and /dev.
class SystemI2cOs final : public I2cOs {
public:
    SystemI2cOs() : I2cOs("/sys", "/dev") {}

    int Open(const std::string& path, int flags) override;
    int Ioctl(int fd, unsigned long request, unsigned long argument) override;
    int Close(int fd) override;
    void Diagnose(std::string_view line) override;
};
