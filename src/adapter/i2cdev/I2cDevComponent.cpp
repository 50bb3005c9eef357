#include "adapter/i2cdev/I2cDevComponent.h"

#include "adapter/AdapterStatus.h"

#include <algorithm>
#include <filesystem>

#include <linux/i2c.h>

I2cDevComponent::I2cDevComponent(std::unique_ptr<I2cOs> os)
    : os_(std::move(os)), held_(*os_, wake_), tracker_(*os_, wake_, held_, discover_)
{
}

I2cDevComponent::I2cDevComponent(std::unique_ptr<I2cOs> os, std::vector<I2cBuses::Target> named)
    : os_(std::move(os)), discover_(false), held_(*os_, wake_), tracker_(*os_, wake_, held_, discover_),
      named_(std::move(named))
{
}

I2cDevComponent::~I2cDevComponent() = default;

std::unique_ptr<I2cDevComponent> I2cDevComponent::ForName(std::unique_ptr<I2cOs> os, std::string_view name,
                                                          std::string& error)
{
    const auto lookup = I2cBuses::Find(*os, name);
    std::vector<I2cBuses::Target> named;
    switch (lookup.result) {
    case I2cBuses::LookupResult::Found:
        named.push_back(lookup.target);
        break;
    case I2cBuses::LookupResult::NoMatch:
        // The adapter may just be unplugged: the window then says so in its
        // own words, and this line tells which buses there are.
        os->Diagnose("i2c adapter: " + lookup.message);
        break;
    case I2cBuses::LookupResult::Ambiguous:
    case I2cBuses::LookupResult::Malformed:
        error = lookup.message;
        return nullptr;
    }
    auto component = std::make_unique<I2cDevComponent>(std::move(os), std::move(named));
    component->AwaitNamed(lookup, std::string(name));
    return component;
}

// How a name the user gave is waited for while its bus is not there. A bus
// number names a place, not a device: a number waited for is taken only
// when a known bridge's bus gets it. A link (one made by a udev rule of the
// user's) follows its device and is taken as it then resolves.
void I2cDevComponent::AwaitNamed(const I2cBuses::Lookup& lookup, const std::string& userName)
{
    BusLife::Choice choice;
    if (lookup.result == I2cBuses::LookupResult::Found)
        choice.atStart = I2cBuses::Numbered(*os_, I2cBuses::ParseBusName(lookup.target.name).value_or(-1));
    const bool path = userName.find('/') != std::string::npos;
    std::error_code ec;
    if (lookup.result != I2cBuses::LookupResult::Found || (!path && !I2cBuses::ParseBusName(userName))) {
        // An adapter name stands for the device that carries it, whatever
        // number it has now or gets later.
        choice.form = path ? BusLife::Choice::Form::Link : BusLife::Choice::Form::Name;
        choice.adapterName = userName;
    } else if (path && std::filesystem::is_symlink(userName, ec) &&
               !I2cBuses::ParseBusName(std::filesystem::path(userName).filename().string())) {
        choice.form = BusLife::Choice::Form::Link;
    } else {
        choice.form = BusLife::Choice::Form::Number;
        choice.number = I2cBuses::ParseBusName(lookup.target.name).value_or(-1);
        if (!I2cBuses::Numbered(*os_, choice.number)) {
            const std::string module = I2cBuses::ModuleHint(*os_);
            os_->Diagnose("i2c adapter: there is no bus " + lookup.target.name + " now; " +
                          (module.empty() ? "buses present: " + I2cBuses::Describe(I2cBuses::List(*os_)) : module));
            named_.clear(); // waited for, as a name that matches no bus
        }
    }
    tracker_.Choose(std::move(choice), userName);
}

void I2cDevComponent::WatchHotplug(std::unique_ptr<HotplugSource> source, std::string unavailable)
{
    tracker_.WatchHotplug(std::move(source), std::move(unavailable));
}

int I2cDevComponent::EventDescriptor() const
{
    return wake_.Descriptor();
}

void I2cDevComponent::HandleEvents()
{
    tracker_.HandleEvents();
}

bool I2cDevComponent::Resolve(const std::string& name, I2cBuses::Target& target)
{
    const auto named = std::find_if(named_.begin(), named_.end(),
                                    [&name](const I2cBuses::Target& candidate) { return candidate.name == name; });
    if (named != named_.end()) {
        target = *named;
        return true;
    }
    const auto lookup = I2cBuses::Find(*os_, name);
    if (lookup.result != I2cBuses::LookupResult::Found) {
        os_->Diagnose("i2c adapter: " + lookup.message);
        return false;
    }
    target = lookup.target;
    return true;
}

int16_t I2cDevComponent::OpenDevice(const std::string& name)
{
    tracker_.EndLife();
    I2cBuses::Target target;
    if (!Resolve(name, target))
        return AdapterStatus::kNoSuchAdapter;
    const int16_t status = tracker_.OpenPicked(target);
    if (status == AdapterStatus::kOk && !discover_)
        SayWhenNotABridge(target);
    return status;
}

// Opened as named, with one line when the bus is none of a known bridge.
void I2cDevComponent::SayWhenNotABridge(const I2cBuses::Target& target)
{
    const auto bus = I2cBuses::Numbered(*os_, held_.Last() ? held_.Last()->busNumber : -1);
    if (bus && !bus->knownBridge)
        os_->Diagnose("i2c adapter: " + I2cBuses::NotABridge(*bus) + "; opened " + target.name + " as named");
}

std::string I2cDevComponent::DescribeAdapterInUse() const
{
    const auto& last = held_.Last();
    if (!last && !tracker_.Starting().empty())
        return tracker_.Starting() + " (starting)";
    if (!last)
        return "no adapter";
    std::string text = last->target.name;
    if (!last->name.empty())
        text += " \u00b7 " + last->name;
    if (!held_.IsOpen())
        text += " (unplugged)";
    return text;
}

int16_t I2cDevComponent::Close()
{
    tracker_.Close();
    return AdapterStatus::kOk;
}

int16_t I2cDevComponent::ReadWord(int16_t command, int16_t& word, int16_t deviceAddress)
{
    uint16_t value = 0;
    const int16_t status = Transfer(I2C_SMBUS_READ, command, value, deviceAddress);
    if (status == AdapterStatus::kOk)
        word = static_cast<int16_t>(value);
    return status;
}

int16_t I2cDevComponent::WriteWord(int16_t command, int16_t word, int16_t deviceAddress)
{
    uint16_t value = static_cast<uint16_t>(word);
    return Transfer(I2C_SMBUS_WRITE, command, value, deviceAddress);
}

int16_t I2cDevComponent::Transfer(uint8_t readWrite, int16_t command, uint16_t& word, int16_t deviceAddress)
{
    // Whatever arrived while the program was busy counts before the answer.
    tracker_.CatchUp();
    if (!held_.IsOpen() && !held_.Last() && !tracker_.AwaitingFirst())
        return Finish(AdapterStatus::kNotOpen);
    if (command < 0 || command > 0xFF || deviceAddress < 0 || deviceAddress > 0xFF)
        return Finish(AdapterStatus::kInvalid);
    // Either way an answer at once.
    tracker_.LookWithoutEvents();
    if (!held_.IsOpen())
        return Finish(held_.Last() ? AdapterStatus::kNoSuchAdapter : AdapterStatus::kNotOpen);
    int16_t status = held_.TransferOnce(readWrite, command, word, deviceAddress);
    if (status == AdapterStatus::kOk)
        return Finish(status);
    switch (tracker_.AfterFailedTransfer()) {
    case BusTracker::Loss::None:
        break;
    case BusTracker::Loss::Gone:
        status = AdapterStatus::kNoSuchAdapter;
        break;
    case BusTracker::Loss::Back:
        status = held_.TransferOnce(readWrite, command, word, deviceAddress);
        break;
    }
    return Finish(status);
}

int16_t I2cDevComponent::Finish(int16_t status)
{
    lastError_ = status;
    return status;
}
