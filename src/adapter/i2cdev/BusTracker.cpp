#include "adapter/i2cdev/BusTracker.h"

#include "adapter/AdapterStatus.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

std::string ParentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

std::string Seconds(long milliseconds)
{
    const long tenths = milliseconds / 100;
    return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") + " s";
}

std::string AtPort(const I2cBuses::Bus& bus)
{
    return bus.usbPort.empty() ? std::string() : " at USB port " + bus.usbPort;
}

} // namespace

BusTracker::BusTracker(I2cOs& os, WakeSet& wake, HeldBus& held, bool discover)
    : os_(os), wake_(wake), held_(held), said_(os), arrivals_(os, held, said_, discover), readiness_(os),
      timer_(os.CreateTimer())
{
    wake_.Add(timer_);
}

BusTracker::~BusTracker()
{
    if (udevDataWatch_ >= 0)
        ::close(udevDataWatch_);
    hotplug_.reset();
    if (timer_ >= 0)
        ::close(timer_);
}

void BusTracker::WatchHotplug(std::unique_ptr<HotplugSource> source, std::string unavailable)
{
    if (hotplug_)
        wake_.Remove(hotplug_->Descriptor());
    hotplug_ = std::move(source);
    eventsTrusted_ = true;
    if (hotplug_)
        wake_.Add(hotplug_->Descriptor());
    noEventsReason_ = hotplug_ ? std::string() : std::move(unavailable);
}

void BusTracker::HandleEvents()
{
    bool retryDue = false;
    if (TimerRanOut()) {
        const auto action = life_.Apply(BusLife::Input::RetryDue);
        retryDue = action == BusLife::Action::Look;
        Follow(action);
    }
    // The kernel's own word, before whatever udev says or holds back.
    if (held_.NodeRemoved())
        Follow(life_.Apply(BusLife::Input::NodeRemoved));
    bool lost = false;
    bool any = false;
    while (hotplug_) {
        const auto event = hotplug_->Next();
        if (!event)
            break;
        // The kernel reports the overflow before the older messages still
        // queued: those are read to the end and dropped, and one look at
        // sysfs then settles what they and the lost ones said.
        lost = lost || event->action == DeviceEvent::Action::Lost;
        if (!lost)
            HandleDeviceEvent(*event);
        any = true;
    }
    any = UdevDatabaseChanged() || any;
    if (lost)
        Follow(life_.Apply(BusLife::Input::EventsLost));
    if (any || retryDue)
        LookForAwaited();
    FollowUdevDatabase();
}

void BusTracker::AwaitFirst()
{
    awaitingFirst_ = !held_.IsOpen() && !held_.Last();
}

void BusTracker::AfterDiscovery(bool nothingFound, const std::vector<int>& unanswered)
{
    if (nothingFound)
        PlanAfterDiscovery(unanswered);
    FollowUdevDatabase();
}

void BusTracker::EndLife()
{
    life_.Apply(BusLife::Input::Closed);
    held_.Close();
    held_.Forget();
    StopTimer();
}

int16_t BusTracker::OpenPicked(const I2cBuses::Target& target)
{
    life_.Apply(BusLife::Input::SeenReady); // listed, or named: there to be opened
    std::string why;
    const int16_t status = Open(target, why);
    // Refused at start by what may pass (the seat's access not applied yet,
    // another program holding the bridge): tried again while it is there,
    // as an arrival that cannot be opened yet is. A bus opened later by the
    // user's own pick is not waited for.
    const auto action = life_.Apply(awaitingFirst_ || status == AdapterStatus::kOk ? BusLife::OpenOutcome(status)
                                                                                   : BusLife::Input::Closed);
    if (action != BusLife::Action::ArmRetry && status != AdapterStatus::kOk)
        os_.Diagnose(why);
    Follow(action, why);
    return status;
}

void BusTracker::Close()
{
    EndLife();
    awaitingFirst_ = false;
    starting_.clear();
    Changed();
    FollowUdevDatabase();
}

void BusTracker::CatchUp()
{
    if (!held_.IsOpen() && hotplug_)
        HandleEvents();
}

// Away, or not there yet: the events bring it; without them, one look for
// it.
void BusTracker::LookWithoutEvents()
{
    if (held_.IsOpen() || !LookInsteadOfEvents())
        return;
    if (held_.Last())
        Reconnect();
    else
        LookForAwaited();
}

BusTracker::Loss BusTracker::AfterFailedTransfer()
{
    if (!held_.Vanished() || life_.Apply(BusLife::Input::TransferLost) != BusLife::Action::Close)
        return Loss::None;
    // Closed at once: while the descriptor is open the kernel cannot remove
    // the old adapter, and the bridge cannot come back. Its removal may
    // never arrive (events lost, or none reach this container): until an
    // event about the bridge is seen again, each transaction looks for it.
    held_.Close();
    if (hotplug_ && eventsTrusted_) {
        eventsTrusted_ = false;
        noEventsReason_ = "the bus went before its removal was announced";
        HandleEvents(); // a removal already waiting shows the events can be trusted
    }
    SayGone();
    Changed();
    FollowUdevDatabase();
    return LookInsteadOfEvents() && Reconnect() ? Loss::Back : Loss::Gone;
}

int16_t BusTracker::Open(const I2cBuses::Target& target, std::string& why, const I2cBuses::Bus* chosen)
{
    const int16_t status = held_.Open(target, why, chosen);
    if (status == AdapterStatus::kOk)
        Opened();
    return status;
}

// Opened, the bus is no longer waited for or starting.
void BusTracker::Opened()
{
    awaitingFirst_ = false;
    starting_.clear();
    Changed();
    FollowUdevDatabase();
}

void BusTracker::Changed() const
{
    if (changeListener_)
        changeListener_();
}

// Does what the bus's life says; opening and looking are the caller's, who
// has the bus at hand. The timer runs only while the life says to retry.
void BusTracker::Follow(BusLife::Action action, const std::string& why)
{
    switch (action) {
    case BusLife::Action::Close:
        LetGo();
        break;
    case BusLife::Action::ArmRetry:
        ArmRetry(why);
        break;
    case BusLife::Action::Resync:
        Resynchronise();
        break;
    case BusLife::Action::None:
    case BusLife::Action::Open:
    case BusLife::Action::Look:
    case BusLife::Action::StopRetry:
        break;
    }
    if (!life_.Retrying())
        StopTimer();
}

// Closed at once, so that the kernel can let the old adapter go; the bridge
// is then waited for.
void BusTracker::LetGo()
{
    held_.Close();
    SayGone();
    Changed();
    FollowUdevDatabase();
}

// Events were dropped: the open bus and the awaited one are looked at in
// sysfs, with the outcomes their events would have had.
void BusTracker::Resynchronise()
{
    os_.Diagnose("i2c adapter: device events were lost; looking at the buses again");
    readiness_.Forget();
    if (held_.IsOpen() && held_.Vanished())
        Follow(life_.Apply(BusLife::Input::SeenAbsent));
}

// One line for each new reason; the delay is the life's.
void BusTracker::ArmRetry(const std::string& why)
{
    if (why != retryWhy_) {
        retryWhy_ = why;
        os_.Diagnose(why + "; trying again in " + Seconds(life_.RetryDelayMs()) +
                     ", then less and less often (up to every " + Seconds(BusLife::kLongestRetryMs) +
                     ") while it is there");
    }
    if (timer_ >= 0) {
        os_.SetTimer(timer_, life_.RetryDelayMs());
        timerArmed_ = true;
    }
}

void BusTracker::StopTimer()
{
    retryWhy_.clear();
    if (!timerArmed_)
        return;
    timerArmed_ = false;
    os_.SetTimer(timer_, 0);
    TimerRanOut(); // one that ran out meanwhile is not kept readable
}

// The timer's 8 bytes, read so that it stops being readable.
bool BusTracker::TimerRanOut()
{
    uint64_t expirations = 0;
    return timer_ >= 0 && ::read(timer_, &expirations, sizeof expirations) == sizeof expirations;
}

// udev writes a device's entry in its database as it processes the
// device's event, before it passes the event on. Where udev runs but its
// events never reach this program (a container given the host's /run/udev,
// in a network namespace of its own), that writing is the only word of an
// arrival; so while a bus is waited for, the database is watched as well.
// It is not watched while a bus is open, so an idle program holding its
// bridge is woken by nothing.
void BusTracker::FollowUdevDatabase()
{
    const bool wanted = hotplug_ && hotplug_->AfterUdevRules() && Waiting();
    if (wanted == (udevDataWatch_ >= 0))
        return;
    if (!wanted) {
        wake_.Remove(udevDataWatch_);
        ::close(udevDataWatch_);
        udevDataWatch_ = -1;
        return;
    }
    udevDataWatch_ = os_.WatchDirectory(os_.UdevDataRoot());
    wake_.Add(udevDataWatch_);
}

bool BusTracker::UdevDatabaseChanged()
{
    if (udevDataWatch_ < 0)
        return false;
    alignas(inotify_event) char buffer[4096];
    bool changed = false;
    while (::read(udevDataWatch_, buffer, sizeof buffer) > 0)
        changed = true;
    return changed;
}

void BusTracker::HandleDeviceEvent(const DeviceEvent& event)
{
    readiness_.Note(event);
    TrustEventsAgainFor(event);
    if (event.action != DeviceEvent::Action::Remove)
        return;
    // An i2c-dev node's device sits at <adapter>/i2c-dev/i2c-N.
    TakeWhatLeft(event.subsystem == "i2c-dev" ? ParentOf(ParentOf(event.devPath)) : event.devPath);
}

// An event about the bridge that was last open shows that events reach
// this program after all.
void BusTracker::TrustEventsAgainFor(const DeviceEvent& event)
{
    const auto& last = held_.Last();
    if (eventsTrusted_ || !last || last->devPath.empty())
        return;
    if (BridgeReadiness::Below(last->devPath, event.devPath) || BridgeReadiness::Below(event.devPath, last->devPath))
        eventsTrusted_ = true;
}

void BusTracker::TakeWhatLeft(const std::string& devPath)
{
    const auto& last = held_.Last();
    if (!held_.IsOpen() || !last || last->devPath.empty() || !BridgeReadiness::Below(last->devPath, devPath))
        return;
    Follow(life_.Apply(BusLife::Input::NodeRemoved));
}

// Nothing could be opened at start: a known bridge that is there but held
// at the charger's address, or that did not answer, is tried again.
void BusTracker::PlanAfterDiscovery(const std::vector<int>& unanswered)
{
    if (!awaitingFirst_)
        return;
    for (const auto& bus : I2cBuses::List(os_)) {
        if (!arrivals_.Awaits(bus, awaitingFirst_) || life_.Peek(Sight(bus)).action != BusLife::Action::Open)
            continue;
        const bool silent = std::find(unanswered.begin(), unanswered.end(), bus.number) != unanswered.end();
        if (bus.chargerHeld || silent) {
            life_.Apply(Sight(bus));
            Follow(life_.Apply(BusLife::Input::Refused),
                   "i2c adapter: " + bus.DeviceName() + " (" + bus.adapterName + ")" +
                       (bus.chargerHeld ? " has a kernel driver at the charger's address" : " did not answer"));
            return;
        }
    }
}

BusLife::Input BusTracker::Sight(const I2cBuses::Bus& bus, bool nodeReady) const
{
    return BusLife::Sighting(bus.knownBridge, readiness_.Of(bus.ParentDevPath()), nodeReady);
}

// The bus's node is there, and ready for the user. The kernel makes the
// node before udev has given it the user's access (on the first plug after
// the rule was installed, udev holds the node's add back until after the
// bridge's bind): where the rule runs, a bridge's node is ready once udev
// has processed it, and its add brings it here then.
bool BusTracker::NodeReady(const I2cBuses::Bus& bus, const std::string& node) const
{
    std::error_code ec;
    if (!std::filesystem::exists(node, ec))
        return false; // its node's own event comes once i2c-dev has made it
    const bool ruleRuns = bus.knownBridge && hotplug_ && hotplug_->AfterUdevRules() && eventsTrusted_ &&
                          readiness_.MarkedByRule(bus.ParentDevPath());
    return !ruleRuns || os_.NodeProcessedByUdev(node);
}

void BusTracker::SayGone()
{
    const auto& last = *held_.Last();
    std::string line = "i2c adapter: " + last.target.name + " (" + last.name + ") has gone";
    if (!last.usbPort.empty())
        line += "; waiting for it at USB port " + last.usbPort;
    os_.Diagnose(line);
    if (LookInsteadOfEvents())
        TellWhyNoEvents();
}

void BusTracker::TellWhyNoEvents()
{
    if (noEventsReason_.empty())
        return;
    os_.Diagnose("i2c adapter: " + noEventsReason_ + "; each transaction looks for the bridge instead");
    noEventsReason_.clear();
}

void BusTracker::SayStarting(const I2cBuses::Bus& bus)
{
    if (!held_.Last() && starting_.empty())
        starting_ = bus.DeviceName() + " \u00b7 " + bus.adapterName;
    said_.Say("starting " + bus.devPath, "i2c adapter: " + bus.DeviceName() + " (" + bus.adapterName +
                                             ") has appeared" + AtPort(bus) +
                                             "; it is opened once its driver has finished starting");
}

// Every bus waited for, as sysfs shows it now: taken when its life says it
// can be, tried again later when it is there but cannot be used yet.
void BusTracker::LookForAwaited()
{
    if (!Waiting())
        return; // open, or nothing chosen: nothing to look for or retry
    std::string why;
    auto refusal = BusLife::Input::Refused;
    bool probing = false;
    const std::string startingBefore = starting_;
    starting_.clear();
    for (const auto& bus : I2cBuses::List(os_)) {
        if (!arrivals_.Awaits(bus, awaitingFirst_))
            continue;
        const auto seen = Sight(bus, NodeReady(bus, I2cBuses::TargetFor(os_, bus.number).devicePath));
        if (life_.Peek(seen).action != BusLife::Action::Open) {
            if (bus.knownBridge && readiness_.Of(bus.ParentDevPath()) == BridgeReadiness::State::Starting)
                SayStarting(bus);
            probing = true;
            continue;
        }
        life_.Apply(seen);
        const auto take = arrivals_.TakeUp(bus);
        if (take.outcome == BusArrivals::Take::Outcome::Taken) {
            Opened();
            Follow(life_.Apply(BusLife::Input::Opened));
            said_.Clear();
            return;
        }
        if (take.outcome == BusArrivals::Take::Outcome::Failed && why.empty()) {
            why = take.why;
            refusal = take.refusal;
        }
    }
    if (starting_ != startingBefore)
        Changed();
    if (!why.empty()) {
        if (refusal != BusLife::Input::Refused)
            said_.Say("unusable " + why, why);
        Follow(life_.Apply(refusal), why);
    } else
        Follow(life_.Apply(probing ? BusLife::Input::SeenProbing : BusLife::Input::SeenAbsent));
}

// Without events to trust: the bridge last open, looked for in sysfs.
bool BusTracker::Reconnect()
{
    const auto& last = held_.Last();
    if (!last || last->usbPort.empty())
        return false;
    for (const auto& bus : I2cBuses::List(os_)) {
        if (!BusLife::Returns(last->usbPort, last->name, bus) ||
            (!last->usbSerial.empty() && bus.usbSerial != last->usbSerial) ||
            life_.Peek(Sight(bus)).action != BusLife::Action::Open)
            continue;
        life_.Apply(Sight(bus));
        std::string why;
        const int16_t status = Open(I2cBuses::TargetFor(os_, bus.number), why, &bus);
        if (status != AdapterStatus::kOk) {
            Follow(life_.Apply(BusLife::OpenOutcome(status)), why);
            continue;
        }
        Follow(life_.Apply(BusLife::Input::Opened));
        os_.Diagnose("i2c adapter: " + last->name + " is back at USB port " + last->usbPort + " as " +
                     last->target.name);
        return true;
    }
    return false;
}
