// The i2c-dev component's side of device events: the open bridge leaving,
// and the awaited one arriving.
#include "adapter/AdapterStatus.h"
#include "adapter/I2cDevComponent.h"

#include <algorithm>
#include <cstring>

namespace {

// Lists every bus on each call and returns the one with this number, or nullopt when none has it.
std::optional<I2cBuses::Bus> BusNumbered(const I2cOs& os, int number)
{
    auto buses = I2cBuses::List(os);
    const auto found =
        std::find_if(buses.begin(), buses.end(), [number](const I2cBuses::Bus& bus) { return bus.number == number; });
    if (found == buses.end())
        return std::nullopt;
    return std::move(*found);
}

} // namespace

void I2cDevComponent::HandleEvents()
{
    if (!hotplug_)
        return;
    // All pending events are drained. Departures are handled first, so a closed descriptor lets
    // Awaits, which refuses while one is open, consider that event's arrivals.
    while (const auto event = hotplug_->Next()) {
        const auto outcome = readiness_->Feed(*event);
        TakeWhatLeft(outcome.gone);
        for (const auto& node : outcome.waiting)
            SayWaiting(node);
        for (const auto& node : outcome.ready)
            TakeWhatArrived(node);
    }
}

void I2cDevComponent::Changed() const
{
    if (changeListener_)
        changeListener_();
}

void I2cDevComponent::TellWhyNoEvents()
{
    // The reason is told at most once, since it is cleared after printing, and an empty one prints
    // nothing.
    if (noEventsReason_.empty())
        return;
    os_->Diagnose("i2c adapter: " + noEventsReason_ + "; each transaction looks for the bridge instead");
    noEventsReason_.clear();
}

void I2cDevComponent::SayGone()
{
    std::string line = "i2c adapter: " + opened_->target.name + " (" + opened_->name + ") has gone";
    // The port part is added only when the lost bus was seen on a USB port.
    if (!opened_->usbPort.empty())
        line += "; waiting for it at USB port " + opened_->usbPort;
    os_->Diagnose(line);
    if (!Watching())
        TellWhyNoEvents();
}

void I2cDevComponent::TakeWhatLeft(const std::vector<std::string>& gone)
{
    // Acts only while a descriptor is open and the opened bus has a device path to compare with.
    if (fd_ < 0 || !opened_ || opened_->devPath.empty())
        return;
    // A gone path counts when the open adapter's path equals it or lies below it, so the whole USB
    // bridge leaving counts too.
    const bool ours = std::any_of(gone.begin(), gone.end(), [this](const std::string& path) {
        return BridgeReadiness::Below(opened_->devPath, path);
    });
    if (!ours)
        return;
    // The descriptor closes but opened_ stays, which lets Awaits recognise the same bridge
    // returning at its port.
    CloseDescriptor();
    SayGone();
    Changed();
}

// The bus this node belongs to, when it is still the device the event was
// about (it may have gone again, or its number passed on, meanwhile).
std::optional<I2cBuses::Bus> I2cDevComponent::StillThere(const BridgeReadiness::Node& node) const
{
    auto bus = BusNumbered(*os_, node.bus);
    // A bus whose number matches but whose adapter path differs is another device that took the
    // number. An empty node path skips this check.
    if (!bus || (!node.adapterPath.empty() && bus->devPath != node.adapterPath))
        return std::nullopt;
    return bus;
}

bool I2cDevComponent::Awaits(const I2cBuses::Bus& bus) const
{
    if (fd_ >= 0)
        return false; // one bus at a time: an arrival beside it changes nothing
    // After a loss, only a bus at the recorded USB port whose adapter name has the same NameShape
    // is awaited; with no recorded port nothing is.
    if (opened_)
        return !opened_->usbPort.empty() && bus.usbPort == opened_->usbPort &&
               I2cBuses::NameShape(bus.adapterName) == I2cBuses::NameShape(opened_->name);
    if (!awaitingFirst_)
        return false;
    // Before any bus was opened, and only while awaitingFirst_ is set: discovery takes any USB bus
    // with the charger address free, a named component only the bus its name resolves to.
    return discover_ ? bus.onUsb && !bus.chargerHeld : NamedByUser(bus.number);
}

bool I2cDevComponent::NamedByUser(int busNumber) const
{
    // The user's own name wins over the first named target; with neither, nothing is awaited.
    const std::string name = !userName_.empty() ? userName_ : named_.empty() ? std::string() : named_.front().name;
    if (name.empty())
        return false;
    const auto lookup = I2cBuses::Find(*os_, name);
    // The name is looked up again now, and it must be found with a target name that parses to this
    // bus number.
    return lookup.result == I2cBuses::LookupResult::Found && I2cBuses::ParseBusName(lookup.target.name) == busNumber;
}

void I2cDevComponent::SayWaiting(const BridgeReadiness::Node& node)
{
    const auto bus = StillThere(node);
    if (!bus || !Awaits(*bus))
        return;
    os_->Diagnose("i2c adapter: " + bus->DeviceName() + " (" + bus->adapterName + ") has appeared" +
                  (bus->usbPort.empty() ? std::string() : " at USB port " + bus->usbPort) +
                  "; it is opened once its driver has finished starting");
}

void I2cDevComponent::TakeWhatArrived(const BridgeReadiness::Node& node)
{
    const auto bus = StillThere(node);
    if (!bus || !Awaits(*bus))
        return;
    // A bus that was opened before is reopened as the same bridge; otherwise this is the first bus
    // to open.
    if (opened_)
        TakeBack(*bus);
    else
        TakeFirst(*bus);
}

void I2cDevComponent::TakeBack(const I2cBuses::Bus& bus)
{
    // A copy is kept because OpenTarget may change opened_; restoring it on failure keeps the same
    // bridge awaited.
    const OpenedAdapter before = *opened_;
    // When a serial was recorded, the arrival must carry the same one, so a bridge without a
    // serial is refused. With none recorded, any bridge at that port is accepted.
    if (!before.usbSerial.empty() && bus.usbSerial != before.usbSerial) {
        os_->Diagnose("i2c adapter: " + bus.DeviceName() + " (" + bus.adapterName + ") at USB port " + bus.usbPort +
                      " is another bridge (serial " + (bus.usbSerial.empty() ? "none" : bus.usbSerial) + ", not " +
                      before.usbSerial + "); not taken, still waiting for " + before.name);
        return;
    }
    const auto target = I2cBuses::TargetFor(*os_, bus.number);
    const int16_t status = OpenTarget(target, true);
    if (status != AdapterStatus::kOk) {
        opened_ = before; // still the one being waited for
        os_->Diagnose("i2c adapter: " + before.name + " is back at USB port " + bus.usbPort + " as " + target.name +
                      " but cannot be opened: " + std::strerror(status) + "; trying again at its next event");
        return;
    }
    os_->Diagnose("i2c adapter: " + opened_->name + " is back at USB port " + opened_->usbPort + " as " +
                  opened_->target.name);
}

// Whether opening at start would have tried a bus that probed so: one whose
// node cannot be opened is tried, so that opening it says why.
bool I2cDevComponent::TakenAtStart(Probe probe)
{
    // DidNotAnswer, like LacksWordTransfers, would have been skipped at start. The final return
    // covers values outside the listed ones.
    switch (probe) {
    case Probe::WordCapable:
    case Probe::Unopenable:
        return true;
    case Probe::LacksWordTransfers:
    case Probe::DidNotAnswer:
        return false;
    }
    return false;
}

void I2cDevComponent::TakeFirst(const I2cBuses::Bus& bus)
{
    const auto target = I2cBuses::TargetFor(*os_, bus.number);
    // Discovery probes the arrived node again with the start-up rule, while a user-named bus is
    // opened without probing.
    if (discover_ && !TakenAtStart(ProbeBus(target.devicePath)))
        return;
    if (OpenTarget(target) != AdapterStatus::kOk)
        return; // said why, as at start
    os_->Diagnose("i2c adapter: " + target.name + " (" + bus.adapterName + ") has arrived" +
                  (bus.usbPort.empty() ? std::string() : " at USB port " + bus.usbPort) + "; opened");
}
