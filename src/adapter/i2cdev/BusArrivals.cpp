/*
 * Decides whether a bus that has appeared is the one waited for, and opens it into the held bus.
 * Awaits first looks for the bridge last held coming back at its USB port. Only when nothing was
 * held and the first bus is awaited does it apply the user's choice through BusLife::Chooses.
 * TakeUp splits the same way: TakeBack checks the serial before opening, and TakeFirst probes the
 * bus first when discovering. Lines said through SaidOnce are keyed, so repeated looks do not
 * repeat them.
 */
#include "adapter/i2cdev/BusArrivals.h"

#include "adapter/AdapterStatus.h"

#include <cstring>
#include <filesystem>

namespace {

std::string AtPort(const I2cBuses::Bus& bus)
{
    // Empty for a bus not attached through USB, so the messages then leave out the port clause.
    return bus.usbPort.empty() ? std::string() : " at USB port " + bus.usbPort;
}

} // namespace

void BusArrivals::Choose(BusLife::Choice choice, std::string userName)
{
    choice_ = std::move(choice);
    userName_ = std::move(userName);
}

bool BusArrivals::Awaits(const I2cBuses::Bus& bus, bool awaitingFirst)
{
    if (held_.IsOpen())
        return false; // one bus at a time: an arrival beside it changes nothing
    // Once a bus has been held, only that bridge back at its USB port is awaited, whatever the
    // user first chose.
    if (const auto& last = held_.Last())
        return BusLife::Returns(last->usbPort, last->name, bus);
    if (!awaitingFirst)
        return false;
    if (!discover_ && choice_.form == BusLife::Choice::Form::Discovered)
        return false; // buses given as they are, with no name to wait for them by
    // LinkNumber is resolved again on each call, so a link pointed elsewhere while waiting is
    // followed.
    switch (BusLife::Chooses(choice_, bus, LinkNumber())) {
    case BusLife::Match::Yes:
        return true;
    case BusLife::Match::NotABridgeAtNumber:
        // Keyed by device path, so each such device at the chosen number is reported once until
        // the said lines are cleared.
        said_.Say("number " + bus.devPath, "i2c adapter: " + I2cBuses::NotABridge(bus) + "; it now has the number " +
                                               bus.DeviceName() + " but is left alone (waiting for a bridge there)");
        break;
    case BusLife::Match::No:
        break;
    }
    return false;
}

// The bus the user's link resolves to now; nothing while it dangles.
std::optional<int> BusArrivals::LinkNumber() const
{
    if (choice_.form != BusLife::Choice::Form::Link)
        return std::nullopt;
    std::error_code ec;
    // canonical follows every link; a dangling link sets ec, and then no bus matches.
    const auto resolved = std::filesystem::canonical(userName_, ec);
    if (ec)
        return std::nullopt;
    return I2cBuses::ParseBusName(resolved.filename().string());
}

BusArrivals::Take BusArrivals::TakeUp(const I2cBuses::Bus& bus)
{
    return held_.Last() ? TakeBack(bus) : TakeFirst(bus);
}

BusArrivals::Take BusArrivals::TakeBack(const I2cBuses::Bus& bus)
{
    // Copied by value, so the old name stays at hand for the messages after Open.
    const HeldBus::Identity before = *held_.Last();
    // The serial is checked only when the earlier bridge reported one; a newcomer without a serial
    // is then refused and shown as "none".
    if (!before.usbSerial.empty() && bus.usbSerial != before.usbSerial) {
        said_.Say("serial " + bus.devPath, "i2c adapter: " + bus.DeviceName() + " (" + bus.adapterName + ")" +
                                               AtPort(bus) + " is another bridge (serial " +
                                               (bus.usbSerial.empty() ? "none" : bus.usbSerial) + ", not " +
                                               before.usbSerial + "); not taken, still waiting for " + before.name);
        // A default Take is NotOurs: this bus is not that bridge, so nothing is retried for it.
        return {};
    }
    const auto target = I2cBuses::TargetFor(os_, bus.number);
    std::string why;
    const int16_t status = held_.Open(target, why, &bus);
    if (status != AdapterStatus::kOk) {
        return {Take::Outcome::Failed,
                "i2c adapter: " + before.name + " is back at USB port " + bus.usbPort + " as " + target.name +
                    " but cannot be opened: " + std::strerror(status),
                BusLife::OpenOutcome(status)};
    }
    const auto& opened = *held_.Last();
    os_.Diagnose("i2c adapter: " + opened.name + " is back at USB port " + opened.usbPort + " as " +
                 opened.target.name);
    return {Take::Outcome::Taken, {}};
}

BusArrivals::Take BusArrivals::TakeFirst(const I2cBuses::Bus& bus)
{
    const auto target = I2cBuses::TargetFor(os_, bus.number);
    const std::string named = "i2c adapter: " + target.name + " (" + bus.adapterName + ")";
    if (discover_) {
        if (bus.chargerHeld)
            return {Take::Outcome::Failed, named + " has a kernel driver at the charger's address"};
        switch (HeldBus::ProbeBus(os_, target.devicePath)) {
        case HeldBus::Probe::WordCapable:
        case HeldBus::Probe::Unopenable:
            break; // one whose node cannot be opened is tried, so that opening it says why
        case HeldBus::Probe::DidNotAnswer:
            return {Take::Outcome::Failed, named + " did not answer"};
        case HeldBus::Probe::LacksWordTransfers:
            // A default Take, NotOurs: a bus without word transfers is passed over without a line.
            return {};
        }
    }
    std::string why;
    const int16_t status = held_.Open(target, why, &bus);
    if (status != AdapterStatus::kOk)
        return {Take::Outcome::Failed, why, BusLife::OpenOutcome(status)};
    os_.Diagnose(named + " has arrived" + AtPort(bus) + "; opened");
    return {Take::Outcome::Taken, {}};
}
