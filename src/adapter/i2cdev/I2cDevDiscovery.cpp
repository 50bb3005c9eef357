#include "adapter/i2cdev/I2cDevComponent.h"

#include "adapter/i2cdev/KnownBridges.h"

#include <string>
#include <vector>

// Which buses the component offers when asked at start: the known bridges
// whose driver has finished starting and that are free at the charger's
// address, with the hints that tell the user why none was found.

namespace {

std::string JoinNames(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names) {
        if (!text.empty())
            text += ',';
        text += name;
    }
    return text;
}

} // namespace

int16_t I2cDevComponent::FindFreeDevices(int32_t, int32_t& count, std::string& names)
{
    // Asked at start: from now on a bridge that arrives is taken up when
    // nothing could be opened.
    tracker_.AwaitFirst();
    std::vector<std::string> free;
    if (discover_) {
        free = DiscoverFreeBuses();
        HintWhenNothingFound(free);
        if (!free.empty())
            SayOtherUsbBuses();
    } else
        free = NamedReady();
    tracker_.AfterDiscovery(free.empty(), unanswered_);
    count = static_cast<int32_t>(free.size());
    names = JoinNames(free);
    return 0;
}

// The named buses, but for a bridge whose driver is still starting: it is
// waited for, as discovery waits for one.
std::vector<std::string> I2cDevComponent::NamedReady()
{
    std::vector<std::string> ready;
    tracker_.ForgetStarting();
    for (const auto& target : named_) {
        const auto bus = I2cBuses::Numbered(*os_, I2cBuses::ParseBusName(target.name).value_or(-1));
        if (bus && tracker_.Sight(*bus) == BusLife::Input::SeenProbing)
            tracker_.SayStarting(*bus);
        else
            ready.push_back(target.name);
    }
    return ready;
}

// Other USB devices' buses are named once beside the bridges found, so
// that the user sees them (when nothing is found, the hint names them).
void I2cDevComponent::SayOtherUsbBuses()
{
    for (const auto& bus : I2cBuses::List(*os_))
        if (bus.onUsb && !bus.knownBridge)
            tracker_.SayOnce("other " + bus.devPath, "i2c adapter: " + I2cBuses::NotABridge(bus) +
                                                         "; left alone (--adapter " + bus.DeviceName() +
                                                         " opens it anyway)");
}

// Said once for each change of cause, not on every look.
void I2cDevComponent::HintWhenNothingFound(const std::vector<std::string>& found)
{
    if (!found.empty()) {
        lastHint_.clear();
        return;
    }
    if (!tracker_.Starting().empty())
        return; // the bridge is there and said to be waited for
    const std::string hint = I2cBuses::DiscoveryHint(*os_, I2cBuses::List(*os_), unanswered_);
    if (hint.empty() || hint == lastHint_)
        return;
    lastHint_ = hint;
    os_->Diagnose("i2c adapter: " + hint);
}

// Buses of known bridges whose driver has finished starting, and that are
// free at the charger's address; a bridge still starting is waited for.
std::vector<std::string> I2cDevComponent::DiscoverFreeBuses()
{
    std::vector<std::string> checked;
    std::vector<std::string> unchecked;
    unanswered_.clear();
    tracker_.ForgetStarting();
    const auto buses = I2cBuses::List(*os_);
    for (const auto& bus : buses) {
        if (!bus.knownBridge || bus.chargerHeld)
            continue;
        if (tracker_.Sight(bus) != BusLife::Input::SeenReady) {
            tracker_.SayStarting(bus);
            continue;
        }
        const auto target = I2cBuses::TargetFor(*os_, bus.number);
        switch (HeldBus::ProbeBus(*os_, target.devicePath)) {
        case HeldBus::Probe::WordCapable:
            checked.push_back(target.name);
            break;
        case HeldBus::Probe::Unopenable:
            unchecked.push_back(target.name);
            break;
        case HeldBus::Probe::DidNotAnswer:
            unanswered_.push_back(bus.number);
            break;
        case HeldBus::Probe::LacksWordTransfers:
            break;
        }
    }
    checked.insert(checked.end(), unchecked.begin(), unchecked.end());
    return checked;
}
