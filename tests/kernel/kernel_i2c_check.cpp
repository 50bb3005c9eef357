// Runs inside a qemu guest whose kernel has i2c-dev and i2c-stub (chip at
// 0x09) loaded, against the real /dev/i2c-0. Statically linked and free of
// Qt: it uses only the adapter library. Every failed check prints a line; the
// last line, "KERNEL-I2C-RESULT ok ..." or "KERNEL-I2C-RESULT fail ...", is
// what the host side reads.

#include "guest_checks.h"

#include "adapter/AdapterStatus.h"
#include "adapter/Communication.h"
#include "adapter/frmUSB.h"
#include "adapter/i2cdev/I2cBuses.h"
#include "adapter/i2cdev/I2cDevComponent.h"
#include "adapter/i2cdev/I2cOs.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

// The adapter name i2c-stub registers, both checked in sysfs and used as a bus name to open.
constexpr const char* kStubName = "SMBus stub driver";
constexpr const char* kStubFunctionality = "/sys/module/i2c_stub/parameters/functionality";

using GuestChecks::Check;
using GuestChecks::OpenSession;
using GuestChecks::Session;

// Returns early so that an empty list is not indexed.
void CheckSysfsView()
{
    SystemI2cOs os;
    const auto buses = I2cBuses::List(os);
    Check(buses.size() == 1, "one i2c bus, found: " + I2cBuses::Describe(buses));
    if (buses.empty())
        return;
    Check(buses[0].number == 0 && buses[0].adapterName == kStubName, "bus 0 is the stub: " + I2cBuses::Describe(buses));
    Check(!buses[0].onUsb, "the stub does not count as a USB bus");
    Check(!buses[0].chargerHeld, "no driver holds 0x09 on the stub");
}

void CheckDiscoverySkipsStub()
{
    // count and names are preset to values that a call leaving them untouched would fail on.
    I2cDevComponent discovering(std::make_unique<SystemI2cOs>());
    int32_t count = -1;
    std::string names = "x";
    discovering.FindFreeDevices(1, count, names);
    Check(count == 0 && names.empty(), "discovery lists nothing, got " + std::to_string(count) + " '" + names + "'");
    Session session = OpenSession("");
    Check(!session.opened, "the default component opens no bus when only the stub is there");
}

void CheckOpensByEveryName()
{
    // The three forms are the kernel device name, the node path and the adapter name; each must
    // open on its own session.
    for (const std::string name : {"i2c-0", "/dev/i2c-0", kStubName}) {
        Session session = OpenSession(name);
        Check(session.opened, "opens '" + name + "'");
    }
}

// Each case writes one word and reads it back. Counters are reset per case, so a success is
// exactly one WriteWord and one LastError read, then one ReadWord. The high byte goes first:
// 0x7904 is written as 0x79, 0x04. Commands repeat, so each read must show the newest word.
void CheckRoundTrips(Session& session)
{
    struct Case {
        uint8_t command;
        uint16_t word;
    };
    const Case cases[] = {{0x12, 0x7904}, {0x14, 0x0800}, {0x15, 0x41A0}, {0x3F, 0x1000},
                          {0x14, 0xFFFF}, {0x15, 0x8000}, {0x3F, 0x00FF}, {0x12, 0x1234}};
    for (const auto& c : cases) {
        char label[64];
        std::snprintf(label, sizeof label, "cmd 0x%02X word 0x%04X", c.command, c.word);
        session.comm->nDeviceAddress() = Communication::kChargerAddress;
        session.counter->ResetCounts();
        const int32_t written = session.comm->WriteWordRetry(c.command, static_cast<uint8_t>(c.word >> 8),
                                                             static_cast<uint8_t>(c.word & 0xFF));
        Check(written == 0, std::string(label) + ": write result " + std::to_string(written));
        Check(session.counter->writes == 1 && session.counter->lastErrorReads == 1,
              std::string(label) + ": one WriteWord and one LastError");
        uint8_t readMs = 0;
        uint8_t readLs = 0;
        session.comm->nDeviceAddress() = Communication::kChargerAddress;
        const int32_t read = session.comm->ReadWordRetry(c.command, readMs, readLs);
        Check(read == 0, std::string(label) + ": read result " + std::to_string(read));
        Check(readMs == (c.word >> 8) && readLs == (c.word & 0xFF),
              std::string(label) + ": read back " + std::to_string(readMs * 256 + readLs));
        Check(session.counter->reads == 1, std::string(label) + ": one ReadWord");
    }
    // Each command keeps its own word.
    uint8_t ms = 0;
    uint8_t ls = 0;
    session.comm->nDeviceAddress() = Communication::kChargerAddress;
    // 0x3F was last written 0x00FF in the seventh case and the eighth went to 0x12, so reading
    // 0x00FF shows that words are kept per command.
    Check(session.comm->ReadWordRetry(0x3F, ms, ls) == 0 && ms == 0x00 && ls == 0xFF,
          "0x3F still holds 0x00FF after the later writes");
}

void CheckAbsentChip(Session& session)
{
    // 8-bit 0x20 is 7-bit 0x10, where no stub chip sits.
    session.comm->nDeviceAddress() = 0x20;
    session.counter->ResetCounts();
    // The retry wrapper makes four attempts and reads no LastError when the write itself failed.
    const int32_t written = session.comm->WriteWordRetry(0x14, 0x12, 0x34);
    Check(written == AdapterStatus::kNoSuchAdapter || written == AdapterStatus::kNoDevice,
          "write to an absent chip gives ENODEV or ENXIO, got " + std::to_string(written));
    Check(session.counter->writes == 4 && session.counter->lastErrorReads == 0,
          "four WriteWord attempts and no LastError read, got " + std::to_string(session.counter->writes) + "/" +
              std::to_string(session.counter->lastErrorReads));
    Check(session.usb->Component().LastError() == written, "LastError gives the failed write's status");

    session.comm->nDeviceAddress() = 0x20;
    // The preset bytes show whether a failed read writes into the caller's outputs.
    uint8_t readMs = 0xAB;
    uint8_t readLs = 0xCD;
    session.counter->ResetCounts();
    const int32_t read = session.comm->ReadWordRetry(0x14, readMs, readLs);
    Check(read != 0, "read from an absent chip fails");
    Check(session.counter->reads == 4, "four ReadWord attempts, got " + std::to_string(session.counter->reads));
    Check(readMs == 0xAB && readLs == 0xCD, "a failed read leaves the caller's bytes");

    // LastError follows the last transaction: back at the charger it is 0.
    session.comm->nDeviceAddress() = Communication::kChargerAddress;
    Check(session.comm->WriteWordRetry(0x14, 0x12, 0x34) == 0, "a write at 0x12 succeeds after the failures");
    Check(session.usb->Component().LastError() == 0, "LastError reads 0 after the successful write");
}

void CheckClosed(Session& session)
{
    // After the close, a transaction must report kNotOpen instead of reaching the kernel.
    session.usb->CloseDevice();
    session.comm->nDeviceAddress() = Communication::kChargerAddress;
    uint8_t ms = 0;
    uint8_t ls = 0;
    Check(session.comm->ReadWordRetry(0x14, ms, ls) == AdapterStatus::kNotOpen, "a closed bus answers EBADF");
}

bool WriteSysfs(const char* file, const char* text)
{
    // Sysfs attribute files take one newline-ended line.
    return GuestChecks::WriteFile(file, std::string(text) + "\n");
}

bool SetStubFunctionality(const char* mask)
{
    return WriteSysfs(kStubFunctionality, mask);
}

// Writes 0x0800 to command 0x14.
int32_t WriteChargeCurrent(Session& session)
{
    session.comm->nDeviceAddress() = Communication::kChargerAddress;
    return session.comm->WriteWordRetry(0x14, 0x08, 0x00);
}

// With the at24 driver bound to a client at 0x09 the address belongs to the
// kernel: discovery would skip the bus, and every transaction answers EBUSY
// instead of reaching the chip past the driver.
void CheckDriverHeldAddress()
{
    // new_device with "24c02 0x09" creates a client at 0x09 for the at24 driver.
    Check(WriteSysfs("/sys/bus/i2c/devices/i2c-0/new_device", "24c02 0x09"), "a client with a driver at 0x09");
    const auto buses = I2cBuses::List(SystemI2cOs());
    Check(!buses.empty() && buses[0].chargerHeld, "sysfs shows the charger address held");
    Session session = OpenSession("i2c-0");
    Check(session.opened, "a bus with a held address still opens by name");
    if (session.opened) {
        session.counter->ResetCounts();
        const int32_t written = WriteChargeCurrent(session);
        Check(written == AdapterStatus::kBusy, "a held address answers EBUSY, got " + std::to_string(written));
        Check(session.counter->writes == 4, "four attempts at a held address");
        Check(session.usb->Component().LastError() == AdapterStatus::kBusy, "LastError gives EBUSY");
    }
    // The client is removed so that the final write shows the EBUSY came from the held address
    // alone.
    Check(WriteSysfs("/sys/bus/i2c/devices/i2c-0/delete_device", "0x09"), "the client at 0x09 removed");
    if (session.opened)
        Check(WriteChargeCurrent(session) == 0, "the address is free again after the driver left");
}

// With word transfers taken out of what the stub advertises, opening the bus
// is refused with EOPNOTSUPP although the kernel would let transfers pass.
void CheckWordlessBusRefused()
{
    // SMBus read-byte-data and write-byte-data only.
    Check(SetStubFunctionality("0x180000"), "can change the stub's functionality");
    // Opening through a component aimed at bus 0 checks the refusal at the adapter level;
    // OpenSession then checks the window's path.
    I2cDevComponent component(std::make_unique<SystemI2cOs>(), {I2cBuses::TargetFor(SystemI2cOs(), 0)});
    std::string name = "i2c-0";
    Check(component.OpenDevice(name) == AdapterStatus::kNotSupported, "a bus without word transfers is refused");
    Session session = OpenSession("i2c-0");
    Check(!session.opened, "the window's open fails on a bus without word transfers");
    // Restores every functionality bit.
    SetStubFunctionality("0xffffffffffffffff");
}

} // namespace

int main()
{
    // Line buffering sends each failure line out at once, before the guest can stop.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    CheckSysfsView();
    CheckDiscoverySkipsStub();
    CheckOpensByEveryName();
    // The session checks run in this order because CheckClosed closes the bus they share. The
    // driver check runs before the functionality change, which would make every open fail.
    Session session = OpenSession(kStubName);
    if (session.opened) {
        CheckRoundTrips(session);
        CheckAbsentChip(session);
        CheckClosed(session);
    }
    CheckDriverHeldAddress();
    CheckWordlessBusRefused();
    // main's return value, the result of Finish, becomes the exit status.
    return GuestChecks::Finish("KERNEL-I2C-RESULT");
}
