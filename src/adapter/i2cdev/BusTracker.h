#pragma once

#include "adapter/i2cdev/BridgeReadiness.h"
#include "adapter/i2cdev/BusArrivals.h"
#include "adapter/i2cdev/BusLife.h"
#include "adapter/i2cdev/HeldBus.h"
#include "adapter/i2cdev/HotplugSource.h"
#include "adapter/i2cdev/I2cBuses.h"
#include "adapter/i2cdev/I2cOs.h"
#include "adapter/i2cdev/WakeSet.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The comings and goings of the bus the user chose: device events, udev's
// database, the open node's unlinking, a resync after lost events, a
// failing transaction, the retry timer, the user's own open and close.
// Every one of them says what it saw to one BusLife and does what it
// returns, opening and closing the HeldBus it is given; which bus that is
// there is the one waited for is BusArrivals'. It tells of each change of
// the words that describe the bus through the change listener.
//
// A USB-attached adapter that vanishes (the bridge was unplugged) has its
// device closed at once, so that the kernel can let the old adapter go: the
// kernel unlinks the adapter's node before it waits for the last descriptor
// on it to close, and the tracker closes on that alone, whatever udev is
// doing (udev itself may be blocked by the removal that waits). It then
// waits for the same adapter: the same USB port, the same name with its
// numbers left aside, and the same USB serial number where the bridge
// reports one. No other bus is ever opened in its place, and a bus not
// attached through USB is never looked for.
//
// With device events the waiting happens on the events (and on udev's
// database, written as udev processes each event, for the case that udev
// runs but its events never reach this program): the gone bridge is closed
// when its removal arrives, and it is reopened, under whatever bus number,
// as soon as its driver has finished starting (BridgeReadiness); while it
// is away a transaction fails at once with ENODEV. When nothing was opened
// at start, the first bus that opening at start would have taken (the named
// one with a name) is opened in the same way when it arrives. The stream of
// events is taken as lossy: lost events make it look at sysfs again, and a
// transaction that finds the bus gone before its removal arrived makes each
// transaction look for the bridge, as without events, until an event about
// the bridge is seen again. Without events, each transaction while the
// bridge is away first looks for it in sysfs and reopens it there.
//
// A bridge that is there but cannot be opened or used yet (no access, busy,
// a kernel driver at the charger's address) is tried again after 0.5 s,
// then after twice as long each time up to 30 s, for as long as it is
// there. The timer runs only while there is something to try again.
class BusTracker {
public:
    // What a transaction's failure came to.
    enum class Loss {
        None, // the bus is still there: the failure is the transaction's own
        Gone, // it has gone and is let go; it is waited for
        Back, // it has gone and was found back at once, open again
    };

    // discover: buses are found by the component itself (no name given).
    BusTracker(I2cOs& os, WakeSet& wake, HeldBus& held, bool discover);
    ~BusTracker();

    BusTracker(const BusTracker&) = delete;
    BusTracker& operator=(const BusTracker&) = delete;

    // How the user's name (given as userName) is waited for.
    void Choose(BusLife::Choice choice, std::string userName)
    {
        arrivals_.Choose(std::move(choice), std::move(userName));
    }
    void WatchHotplug(std::unique_ptr<HotplugSource> source, std::string unavailable);
    void SetChangeListener(std::function<void()> listener) { changeListener_ = std::move(listener); }

    // Everything that woke the wake set: the timer, the node's watch, the
    // events and udev's database.
    void HandleEvents();

    // The start's discovery: from now on a bridge that arrives is taken up
    // when nothing could be opened; after it, what was found decides whether
    // a bus that is there but refused is tried again. unanswered: the bus
    // numbers whose probe got no answer.
    void AwaitFirst();
    void AfterDiscovery(bool nothingFound, const std::vector<int>& unanswered);
    bool AwaitingFirst() const { return awaitingFirst_; }

    // The user's own choice ends the bus's life as it was: closed, nothing
    // waited for or tried again.
    void EndLife();
    // Opens the bus the user picked; a refusal that may pass is tried again
    // while the start's bus is waited for.
    int16_t OpenPicked(const I2cBuses::Target& target);
    void Close();

    // Before a transaction while the bus is not open: the events waiting
    // first, then (without events to trust) one look for it.
    void CatchUp();
    void LookWithoutEvents();
    // After a failed transaction on the open bus.
    Loss AfterFailedTransfer();

    // What a look at the bus saw, as the bus's life takes it.
    BusLife::Input Sight(const I2cBuses::Bus& bus, bool nodeReady = true) const;
    // "i2c-3 · MCP2221 ...": the awaited bridge still starting, when nothing
    // was open; empty otherwise.
    const std::string& Starting() const { return starting_; }
    void ForgetStarting() { starting_.clear(); }
    void SayStarting(const I2cBuses::Bus& bus);
    void SayOnce(const std::string& key, const std::string& line) { said_.Say(key, line); }

private:
    bool Waiting() const { return !held_.IsOpen() && (held_.Last() || awaitingFirst_); }
    bool LookInsteadOfEvents() const { return !hotplug_ || !eventsTrusted_; }
    int16_t Open(const I2cBuses::Target& target, std::string& why, const I2cBuses::Bus* chosen = nullptr);
    void Opened();
    void Changed() const;
    void Follow(BusLife::Action action, const std::string& why = {});
    void LetGo();
    void Resynchronise();
    void ArmRetry(const std::string& why);
    void StopTimer();
    bool TimerRanOut();
    void FollowUdevDatabase();
    bool UdevDatabaseChanged();
    void HandleDeviceEvent(const DeviceEvent& event);
    void TrustEventsAgainFor(const DeviceEvent& event);
    void TakeWhatLeft(const std::string& devPath);
    void PlanAfterDiscovery(const std::vector<int>& unanswered);
    bool NodeReady(const I2cBuses::Bus& bus, const std::string& node) const;
    void LookForAwaited();
    bool Reconnect();
    void SayGone();
    void TellWhyNoEvents();

    I2cOs& os_;
    WakeSet& wake_;
    HeldBus& held_;
    BusLife life_; // the chosen bus's state, and its retry delay
    SaidOnce said_;
    BusArrivals arrivals_;
    BridgeReadiness readiness_;
    std::unique_ptr<HotplugSource> hotplug_;
    bool eventsTrusted_ = true; // false: a removal was missed, transactions look for the bridge
    std::string noEventsReason_;
    bool awaitingFirst_ = false; // started with nothing open: the first arrival is taken
    int timer_ = -1;
    bool timerArmed_ = false;
    std::string retryWhy_;
    int udevDataWatch_ = -1; // while waiting: readable when udev has processed a device
    std::string starting_;
    std::function<void()> changeListener_;
};
