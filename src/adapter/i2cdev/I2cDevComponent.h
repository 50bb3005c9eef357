#pragma once

#include "adapter/AdapterEvents.h"
#include "adapter/AdapterInUse.h"
#include "adapter/Vexlink.h"
#include "adapter/i2cdev/BridgeReadiness.h"
#include "adapter/i2cdev/BusLife.h"
#include "adapter/i2cdev/HotplugSource.h"
#include "adapter/i2cdev/I2cBuses.h"
#include "adapter/i2cdev/I2cOs.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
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
// A USB-attached adapter that vanishes (the bridge was unplugged) has its
// device closed at once, so that the kernel can let the old adapter go: the
// kernel unlinks the adapter's node before it waits for the last descriptor
// on it to close, and the component closes on that alone, whatever udev is
// doing (udev itself may be blocked by the removal that waits). The
// component then waits for the same adapter: the same USB port, the same
// name with its numbers left aside, and the same USB serial number where the
// bridge reports one. No other bus is ever opened in its place, and a bus not
// attached through USB is never looked for.
//
// With device events (WatchHotplug) the waiting happens on the events (and
// on udev's database, written as udev processes each event, for the case
// that udev runs but its events never reach this program): the
// gone bridge is closed when its removal arrives, and it is reopened, under
// whatever bus number, as soon as its driver has finished starting
// (BridgeReadiness); while it is away a transaction fails at once with
// ENODEV. When nothing was opened at start, the first bus that opening at
// start would have taken (the named one with a name) is opened in the same
// way when it arrives. The stream of events is taken as lossy: lost events
// make the component look at sysfs again, and a transaction that finds the
// bus gone before its removal arrived makes each transaction look for the
// bridge, as without events, until an event about the bridge is seen again.
// Without events, each transaction while the bridge is away first looks for
// it in sysfs and reopens it there.
//
// A bridge that is there but cannot be opened or used yet (no access, busy,
// a kernel driver at the charger's address) is tried again after 0.5 s,
// then after twice as long each time up to 30 s, for as long as it is
// there. The timer is folded with the events into EventDescriptor() and
// runs only while there is something to try again.
//
// Every path (the look at start, events, udev's database, a resync, a
// failing transaction, the timer, a reconnect, closing) says what it saw to
// one BusLife and does what it returns; BusLife also tells which bus the
// user's choice takes. The class's two files (the bus in
// I2cDevComponent.cpp, its comings and goings in I2cDevHotplug.cpp) both
// lean on it for every decision.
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
    void SetChangeListener(std::function<void()> listener) override { changeListener_ = std::move(listener); }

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

    // The result code for an errno value.
    static int16_t StatusFromErrno(int error);
    // The 7-bit bus address for the 8-bit device address (0x12 -> 0x09).
    static uint8_t SevenBitAddress(int16_t deviceAddress);

private:
    enum class Probe { WordCapable, LacksWordTransfers, DidNotAnswer, Unopenable };
    // What trying to take up an arrived bus came to.
    struct Take {
        enum class Outcome { Taken, NotOurs, Failed } outcome = Outcome::NotOurs;
        std::string why;                                  // when Failed: why it cannot be used now
        BusLife::Input refusal = BusLife::Input::Refused; // when Failed: whether it may pass
    };

    // The adapter last opened, kept while it is away.
    struct OpenedAdapter {
        I2cBuses::Target target;
        int busNumber = -1;
        std::string name;
        std::string usbPort; // empty: not USB-attached, never looked for again
        std::string usbSerial;
        std::string devPath;           // the adapter's device below the sysfs root
        int nackAsTimeoutWithinMs = 0; // KnownBridges::Bridge of its driver
    };

    void Init();
    void AwaitNamed(const I2cBuses::Lookup& lookup);
    std::vector<std::string> DiscoverFreeBuses();
    Probe ProbeBus(const std::string& devicePath);
    bool Resolve(const std::string& name, I2cBuses::Target& target);
    int16_t OpenTarget(const I2cBuses::Target& target, std::string& why, const I2cBuses::Bus* chosen = nullptr);
    void SayWhenNotABridge(const I2cBuses::Target& target);
    void RememberOpened(const I2cBuses::Target& target, const I2cBuses::Bus* chosen);
    bool Vanished() const;
    bool Reconnect();
    void HintWhenNothingFound(const std::vector<std::string>& found);
    void SayOtherUsbBuses();
    int16_t Transfer(uint8_t readWrite, int16_t command, uint16_t& word, int16_t deviceAddress);
    int16_t TransferOnce(uint8_t readWrite, int16_t command, uint16_t& word, int16_t deviceAddress);
    // Whether an ETIMEDOUT that took this long is the open bridge's way of
    // saying the address was not acknowledged.
    bool NackGivenAsTimeout(std::chrono::steady_clock::duration took) const;
    int16_t Finish(int16_t status);
    void CloseDescriptor();
    bool WatchOpenNode(const std::string& devicePath);
    void FollowUdevDatabase();
    bool UdevDatabaseChanged();
    bool NodeRemoved();
    void LetGo();
    bool Watching() const { return hotplug_ != nullptr; }
    bool Waiting() const { return fd_ < 0 && (opened_ || awaitingFirst_); }
    void TellWhyNoEvents();
    void Changed() const;
    bool TimerRanOut();
    void HandleDeviceEvent(const DeviceEvent& event);
    void TrustEventsAgainFor(const DeviceEvent& event);
    void Resynchronise();
    void TakeWhatLeft(const std::string& devPath);
    void LookForAwaited();
    void SayStarting(const I2cBuses::Bus& bus);
    void SayOnce(const std::string& key, const std::string& line);
    BusLife::Input Sight(const I2cBuses::Bus& bus, bool nodeReady = true) const;
    bool NodeReady(const I2cBuses::Bus& bus, const std::string& node) const;
    void Follow(BusLife::Action action, const std::string& why = {});
    void EndLife();
    std::vector<std::string> NamedReady();
    bool Awaits(const I2cBuses::Bus& bus);
    std::optional<int> LinkNumber() const;
    void SayGone();
    Take TakeUp(const I2cBuses::Bus& bus);
    Take TakeBack(const I2cBuses::Bus& bus);
    Take TakeFirst(const I2cBuses::Bus& bus);
    void ArmRetry(const std::string& why);
    void StopTimer();
    void PlanAfterDiscovery();
    bool LookInsteadOfEvents();

    std::unique_ptr<I2cOs> os_;
    bool discover_ = true;
    std::vector<I2cBuses::Target> named_;
    int fd_ = -1;
    int16_t lastError_ = 0;
    std::optional<OpenedAdapter> opened_;
    std::string lastHint_;
    std::vector<int> unanswered_; // bus numbers whose probe got no answer at the last discovery
    std::string userName_;        // the name given to ForName
    std::unique_ptr<HotplugSource> hotplug_;
    bool eventsTrusted_ = true; // false: a removal was missed, transactions look for the bridge
    BridgeReadiness readiness_;
    std::string noEventsReason_;
    bool awaitingFirst_ = false; // started with nothing open: the first arrival is taken
    BusLife::Choice choice_;     // the bus the user chose, as it is waited for
    std::set<std::string> said_; // lines said once while waiting
    int epoll_ = -1;             // the events and the retry timer together
    int timer_ = -1;
    int nodeWatch_ = -1;     // readable when the open node's links change
    int udevDataWatch_ = -1; // while waiting: readable when udev has processed a device
    BusLife life_;           // the chosen bus's state, and its retry delay
    bool timerArmed_ = false;
    std::string retryWhy_;
    std::string starting_; // "i2c-3 · MCP2221 ...": the awaited bridge still starting, when nothing was open
    std::function<void()> changeListener_;
};
