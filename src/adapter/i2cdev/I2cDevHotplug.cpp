// The i2c-dev component's side of device events and of the retry timer: the
// open bridge leaving, and the awaited one arriving or becoming usable.
#include "adapter/AdapterStatus.h"
#include "adapter/i2cdev/I2cDevComponent.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <sys/epoll.h>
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

void I2cDevComponent::HandleEvents()
{
    bool retryDue = false;
    if (TimerRanOut()) {
        const auto action = life_.Apply(BusLife::Input::RetryDue);
        retryDue = action == BusLife::Action::Look;
        Follow(action);
    }
    // The kernel's own word, before whatever udev says or holds back.
    if (NodeRemoved())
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

// udev writes a device's entry in its database as it processes the
// device's event, before it passes the event on. Where udev runs but its
// events never reach this program (a container given the host's /run/udev,
// in a network namespace of its own), that writing is the only word of an
// arrival; so while a bus is waited for, the database is watched as well.
// It is not watched while a bus is open, so an idle program holding its
// bridge is woken by nothing.
void I2cDevComponent::FollowUdevDatabase()
{
    const bool wanted = hotplug_ && Waiting();
    if (wanted == (udevDataWatch_ >= 0))
        return;
    if (!wanted) {
        if (epoll_ >= 0)
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, udevDataWatch_, nullptr);
        ::close(udevDataWatch_);
        udevDataWatch_ = -1;
        return;
    }
    udevDataWatch_ = os_->WatchDirectory(os_->UdevDataRoot());
    if (udevDataWatch_ < 0 || epoll_ < 0)
        return;
    epoll_event watched{};
    watched.events = EPOLLIN;
    watched.data.fd = udevDataWatch_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, udevDataWatch_, &watched);
}

bool I2cDevComponent::UdevDatabaseChanged()
{
    if (udevDataWatch_ < 0)
        return false;
    alignas(inotify_event) char buffer[4096];
    bool changed = false;
    while (::read(udevDataWatch_, buffer, sizeof buffer) > 0)
        changed = true;
    return changed;
}

void I2cDevComponent::HandleDeviceEvent(const DeviceEvent& event)
{
    readiness_.Note(event);
    TrustEventsAgainFor(event);
    if (event.action != DeviceEvent::Action::Remove)
        return;
    // An i2c-dev node's device sits at <adapter>/i2c-dev/i2c-N.
    TakeWhatLeft(event.subsystem == "i2c-dev" ? ParentOf(ParentOf(event.devPath)) : event.devPath);
}

// The timer's 8 bytes, read so that it stops being readable.
bool I2cDevComponent::TimerRanOut()
{
    uint64_t expirations = 0;
    return timer_ >= 0 && ::read(timer_, &expirations, sizeof expirations) == sizeof expirations;
}

// An event about the bridge that was last open shows that events reach
// this program after all.
void I2cDevComponent::TrustEventsAgainFor(const DeviceEvent& event)
{
    if (eventsTrusted_ || !opened_ || opened_->devPath.empty())
        return;
    if (BridgeReadiness::Below(opened_->devPath, event.devPath) ||
        BridgeReadiness::Below(event.devPath, opened_->devPath))
        eventsTrusted_ = true;
}

// Events were dropped: the open bus and the awaited one are looked at in
// sysfs, with the outcomes their events would have had.
void I2cDevComponent::Resynchronise()
{
    os_->Diagnose("i2c adapter: device events were lost; looking at the buses again");
    readiness_.Forget();
    if (fd_ >= 0 && Vanished())
        Follow(life_.Apply(BusLife::Input::SeenAbsent));
}

bool I2cDevComponent::LookInsteadOfEvents()
{
    return !hotplug_ || !eventsTrusted_;
}

void I2cDevComponent::Changed() const
{
    if (changeListener_)
        changeListener_();
}

void I2cDevComponent::TellWhyNoEvents()
{
    if (noEventsReason_.empty())
        return;
    os_->Diagnose("i2c adapter: " + noEventsReason_ + "; each transaction looks for the bridge instead");
    noEventsReason_.clear();
}

void I2cDevComponent::SayGone()
{
    std::string line = "i2c adapter: " + opened_->target.name + " (" + opened_->name + ") has gone";
    if (!opened_->usbPort.empty())
        line += "; waiting for it at USB port " + opened_->usbPort;
    os_->Diagnose(line);
    if (LookInsteadOfEvents())
        TellWhyNoEvents();
}

void I2cDevComponent::SayOnce(const std::string& key, const std::string& line)
{
    if (said_.insert(key).second)
        os_->Diagnose(line);
}

void I2cDevComponent::SayStarting(const I2cBuses::Bus& bus)
{
    if (!opened_ && starting_.empty())
        starting_ = bus.DeviceName() + " \u00b7 " + bus.adapterName;
    SayOnce("starting " + bus.devPath, "i2c adapter: " + bus.DeviceName() + " (" + bus.adapterName + ") has appeared" +
                                           AtPort(bus) + "; it is opened once its driver has finished starting");
}

void I2cDevComponent::TakeWhatLeft(const std::string& devPath)
{
    if (fd_ < 0 || !opened_ || opened_->devPath.empty() || !BridgeReadiness::Below(opened_->devPath, devPath))
        return;
    Follow(life_.Apply(BusLife::Input::NodeRemoved));
}

// Closed at once, so that the kernel can let the old adapter go; the bridge
// is then waited for.
void I2cDevComponent::LetGo()
{
    CloseDescriptor();
    SayGone();
    Changed();
    FollowUdevDatabase();
}

// What a look at the bus saw, as the bus's life takes it.
BusLife::Input I2cDevComponent::Sight(const I2cBuses::Bus& bus, bool nodeReady) const
{
    return BusLife::Sighting(bus.knownBridge, readiness_.Of(bus.ParentDevPath()), nodeReady);
}

// The bus's node is there, and ready for the user. The kernel makes the
// node before udev has given it the user's access (on the first plug after
// the rule was installed, udev holds the node's add back until after the
// bridge's bind): where the rule runs, a bridge's node is ready once udev
// has processed it, and its add brings it here then.
bool I2cDevComponent::NodeReady(const I2cBuses::Bus& bus, const std::string& node) const
{
    std::error_code ec;
    if (!std::filesystem::exists(node, ec))
        return false; // its node's own event comes once i2c-dev has made it
    const bool ruleRuns = bus.knownBridge && hotplug_ && eventsTrusted_ && readiness_.MarkedByRule(bus.ParentDevPath());
    return !ruleRuns || os_->NodeProcessedByUdev(node);
}

// Does what the bus's life says; opening and looking are the caller's, who
// has the bus at hand. The timer runs only while the life says to retry.
void I2cDevComponent::Follow(BusLife::Action action, const std::string& why)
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

// Every bus the component waits for, as sysfs shows it now: taken when its
// life says it can be, tried again later when it is there but cannot be
// used yet.
void I2cDevComponent::LookForAwaited()
{
    if (!Waiting())
        return; // open, or nothing chosen: nothing to look for or retry
    std::string why;
    auto refusal = BusLife::Input::Refused;
    bool probing = false;
    const std::string startingBefore = starting_;
    starting_.clear();
    for (const auto& bus : I2cBuses::List(*os_)) {
        if (!Awaits(bus))
            continue;
        const auto seen = Sight(bus, NodeReady(bus, I2cBuses::TargetFor(*os_, bus.number).devicePath));
        if (life_.Peek(seen).action != BusLife::Action::Open) {
            if (bus.knownBridge && readiness_.Of(bus.ParentDevPath()) == BridgeReadiness::State::Starting)
                SayStarting(bus);
            probing = true;
            continue;
        }
        life_.Apply(seen);
        const Take take = TakeUp(bus);
        if (take.outcome == Take::Outcome::Taken) {
            Follow(life_.Apply(BusLife::Input::Opened));
            said_.clear();
            return;
        }
        if (take.outcome == Take::Outcome::Failed && why.empty()) {
            why = take.why;
            refusal = take.refusal;
        }
    }
    if (starting_ != startingBefore)
        Changed();
    if (!why.empty()) {
        if (refusal != BusLife::Input::Refused)
            SayOnce("unusable " + why, why);
        Follow(life_.Apply(refusal), why);
    } else
        Follow(life_.Apply(probing ? BusLife::Input::SeenProbing : BusLife::Input::SeenAbsent));
}

// One line for each new reason; the delay is the life's.
void I2cDevComponent::ArmRetry(const std::string& why)
{
    if (why != retryWhy_) {
        retryWhy_ = why;
        os_->Diagnose(why + "; trying again in " + Seconds(life_.RetryDelayMs()) +
                      ", then less and less often (up to every " + Seconds(BusLife::kLongestRetryMs) +
                      ") while it is there");
    }
    if (timer_ >= 0) {
        os_->SetTimer(timer_, life_.RetryDelayMs());
        timerArmed_ = true;
    }
}

void I2cDevComponent::StopTimer()
{
    retryWhy_.clear();
    if (!timerArmed_)
        return;
    timerArmed_ = false;
    os_->SetTimer(timer_, 0);
    TimerRanOut(); // one that ran out meanwhile is not kept readable
}

// Nothing could be opened at start: a known bridge that is there but held
// at the charger's address, or that did not answer, is tried again.
void I2cDevComponent::PlanAfterDiscovery()
{
    if (!awaitingFirst_)
        return;
    for (const auto& bus : I2cBuses::List(*os_)) {
        if (!Awaits(bus) || life_.Peek(Sight(bus)).action != BusLife::Action::Open)
            continue;
        const bool silent = std::find(unanswered_.begin(), unanswered_.end(), bus.number) != unanswered_.end();
        if (bus.chargerHeld || silent) {
            life_.Apply(Sight(bus));
            Follow(life_.Apply(BusLife::Input::Refused),
                   "i2c adapter: " + bus.DeviceName() + " (" + bus.adapterName + ")" +
                       (bus.chargerHeld ? " has a kernel driver at the charger's address" : " did not answer"));
            return;
        }
    }
}

bool I2cDevComponent::Awaits(const I2cBuses::Bus& bus)
{
    if (fd_ >= 0)
        return false; // one bus at a time: an arrival beside it changes nothing
    if (opened_)
        return BusLife::Returns(opened_->usbPort, opened_->name, bus);
    if (!awaitingFirst_)
        return false;
    if (!discover_ && choice_.form == BusLife::Choice::Form::Discovered)
        return false; // buses given as they are, with no name to wait for them by
    switch (BusLife::Chooses(choice_, bus, LinkNumber())) {
    case BusLife::Match::Yes:
        return true;
    case BusLife::Match::NotABridgeAtNumber:
        SayOnce("number " + bus.devPath, "i2c adapter: " + I2cBuses::NotABridge(bus) + "; it now has the number " +
                                             bus.DeviceName() + " but is left alone (waiting for a bridge there)");
        break;
    case BusLife::Match::No:
        break;
    }
    return false;
}

// The bus the user's link resolves to now; nothing while it dangles.
std::optional<int> I2cDevComponent::LinkNumber() const
{
    if (choice_.form != BusLife::Choice::Form::Link)
        return std::nullopt;
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(userName_, ec);
    if (ec)
        return std::nullopt;
    return I2cBuses::ParseBusName(resolved.filename().string());
}

I2cDevComponent::Take I2cDevComponent::TakeUp(const I2cBuses::Bus& bus)
{
    return opened_ ? TakeBack(bus) : TakeFirst(bus);
}

I2cDevComponent::Take I2cDevComponent::TakeBack(const I2cBuses::Bus& bus)
{
    const OpenedAdapter before = *opened_;
    if (!before.usbSerial.empty() && bus.usbSerial != before.usbSerial) {
        SayOnce("serial " + bus.devPath, "i2c adapter: " + bus.DeviceName() + " (" + bus.adapterName + ")" +
                                             AtPort(bus) + " is another bridge (serial " +
                                             (bus.usbSerial.empty() ? "none" : bus.usbSerial) + ", not " +
                                             before.usbSerial + "); not taken, still waiting for " + before.name);
        return {};
    }
    const auto target = I2cBuses::TargetFor(*os_, bus.number);
    std::string why;
    const int16_t status = OpenTarget(target, why, &bus);
    if (status != AdapterStatus::kOk) {
        opened_ = before; // still the one being waited for
        return {Take::Outcome::Failed,
                "i2c adapter: " + before.name + " is back at USB port " + bus.usbPort + " as " + target.name +
                    " but cannot be opened: " + std::strerror(status),
                BusLife::OpenOutcome(status)};
    }
    os_->Diagnose("i2c adapter: " + opened_->name + " is back at USB port " + opened_->usbPort + " as " +
                  opened_->target.name);
    return {Take::Outcome::Taken, {}};
}

I2cDevComponent::Take I2cDevComponent::TakeFirst(const I2cBuses::Bus& bus)
{
    const auto target = I2cBuses::TargetFor(*os_, bus.number);
    const std::string named = "i2c adapter: " + target.name + " (" + bus.adapterName + ")";
    if (discover_) {
        if (bus.chargerHeld)
            return {Take::Outcome::Failed, named + " has a kernel driver at the charger's address"};
        switch (ProbeBus(target.devicePath)) {
        case Probe::WordCapable:
        case Probe::Unopenable:
            break; // one whose node cannot be opened is tried, so that opening it says why
        case Probe::DidNotAnswer:
            return {Take::Outcome::Failed, named + " did not answer"};
        case Probe::LacksWordTransfers:
            return {};
        }
    }
    std::string why;
    const int16_t status = OpenTarget(target, why, &bus);
    if (status != AdapterStatus::kOk)
        return {Take::Outcome::Failed, why, BusLife::OpenOutcome(status)};
    os_->Diagnose(named + " has arrived" + AtPort(bus) + "; opened");
    return {Take::Outcome::Taken, {}};
}
