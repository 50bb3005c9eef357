/*
 * Picks the adapter component for an --adapter name from a fixed table, trying the entries in
 * order so that the first whose match function accepts the name builds the component. The
 * simulator entry comes first, so "sim" and "sim:..." never reach the bus-name entry, which
 * accepts every other nonempty name. The empty name selects discovery. Both i2c-dev builders
 * attach the hotplug source before returning, so no device event is lost between creating and
 * opening.
 */
#include "adapter/ComponentRegistry.h"

#include "adapter/i2cdev/I2cDevComponent.h"
#include "adapter/i2cdev/I2cOs.h"
#include "adapter/sim/SimCharger.h"

#include <array>

namespace ComponentRegistry {
namespace {

bool IsSim(std::string_view adapter)
{
    // Matches only "sim" exactly or a name starting with "sim:", so "simulator" falls through to
    // the bus-name entry.
    return adapter == "sim" || adapter.starts_with("sim:");
}

std::unique_ptr<VexlinkLib::Vexlink> CreateSim(std::string_view adapter, HotplugSourceFactory, std::string& error)
{
    // A failure in parsing the options or in loading the saved state gives nullptr. The hotplug
    // factory goes unused here.
    auto options = SimCharger::ParseOptions(adapter, error);
    if (!options)
        return nullptr;
    auto sim = std::make_unique<SimCharger>(std::move(*options));
    if (!sim->LoadState(error))
        return nullptr;
    return sim;
}

bool IsDefault(std::string_view adapter)
{
    return adapter.empty();
}

// Watching starts before anything is opened, so that no event between
// opening and watching is lost.
void Watch(I2cDevComponent& component, HotplugSourceFactory hotplug)
{
    // With no factory no events are watched; otherwise the reason string the factory filled is
    // handed on together with its source.
    if (!hotplug)
        return;
    std::string whyNot;
    auto source = hotplug(whyNot);
    component.WatchHotplug(std::move(source), std::move(whyNot));
}

std::unique_ptr<VexlinkLib::Vexlink> CreateDiscovering(std::string_view, HotplugSourceFactory hotplug, std::string&)
{
    auto component = std::make_unique<I2cDevComponent>(std::make_unique<SystemI2cOs>());
    Watch(*component, hotplug);
    return component;
}

// Every other name is a bus the user picked by hand, USB or not.
bool IsBusName(std::string_view adapter)
{
    return !adapter.empty() && !IsSim(adapter);
}

std::unique_ptr<VexlinkLib::Vexlink> CreateNamedBus(std::string_view adapter, HotplugSourceFactory hotplug,
                                                    std::string& error)
{
    // For an ambiguous or malformed name ForName gives nullptr and nothing is watched. A name that
    // matches no bus still yields a component, and that component is watched.
    auto component = I2cDevComponent::ForName(std::make_unique<SystemI2cOs>(), adapter, error);
    if (component)
        Watch(*component, hotplug);
    return component;
}

constexpr std::array<Entry, 3> kEntries = {{
    {"sim[:nocharger][:flaky=P][:seed=N][:state=FILE][:frozen][:delay=MS][:stall[=MS]]",
     "the built-in simulated charger", IsSim, CreateSim},
    {"(none)", "the first free USB SMBus bridge (i2c-dev)", IsDefault, CreateDiscovering},
    {"i2c-N | /dev/i2c-N | \"ADAPTER NAME\"", "that i2c bus, USB or not (name as in /sys/bus/i2c/devices/*/name)",
     IsBusName, CreateNamedBus},
}};

} // namespace

std::span<const Entry> Entries()
{
    return kEntries;
}

Choice Create(std::string_view adapter, HotplugSourceFactory hotplug)
{
    // The first matching entry wins, and its builder writes any failure reason straight into the
    // returned choice.
    for (const auto& entry : kEntries) {
        if (!entry.matches(adapter))
            continue;
        Choice choice;
        choice.component = entry.create(adapter, hotplug, choice.error);
        return choice;
    }
    return {nullptr, "unknown adapter '" + std::string(adapter) + "'; choose one of:\n" + Describe()};
}

std::string Describe()
{
    std::string text;
    // Each line is two spaces, the name, two spaces and the description, e.g. "  (none)  the first
    // free USB SMBus bridge (i2c-dev)".
    for (const auto& entry : kEntries)
        text += "  " + std::string(entry.name) + "  " + std::string(entry.description) + "\n";
    return text;
}

} // namespace ComponentRegistry
