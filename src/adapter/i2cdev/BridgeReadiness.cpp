#include "adapter/i2cdev/BridgeReadiness.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The property the rule of rk9417ev sets on a bridge's device.
constexpr std::string_view kMarkLine = "E:RK9417EV_BRIDGE=";

} // namespace

bool BridgeReadiness::Below(const std::string& path, const std::string& ancestor)
{
    if (ancestor.empty() || !path.starts_with(ancestor))
        return false;
    return path.size() == ancestor.size() || path[ancestor.size()] == '/';
}

void BridgeReadiness::Note(const DeviceEvent& event)
{
    using Action = DeviceEvent::Action;
    if (event.subsystem == "i2c-dev" || event.subsystem == "i2c" || event.devPath.empty())
        return;
    switch (event.action) {
    case Action::Add:
        // udev names the driver in an add event whenever a rule looked at
        // the driver link, which is there from the start of the probe: only
        // the bind tells that the probe has ended.
        lastEventBound_[event.devPath] = false;
        break;
    case Action::Bind:
        lastEventBound_[event.devPath] = !event.driver.empty();
        break;
    case Action::Unbind:
        lastEventBound_[event.devPath] = false;
        break;
    case Action::Remove:
        std::erase_if(lastEventBound_, [&event](const auto& entry) { return Below(entry.first, event.devPath); });
        break;
    case Action::Change:
    case Action::Lost:
    case Action::Other:
        break;
    }
}

// udev names a device without a device node "+SUBSYSTEM:NAME" in its
// database, and writes there the properties its rules set at the device's
// last event.
BridgeReadiness::Mark BridgeReadiness::UdevMark(const std::string& devPath) const
{
    std::error_code ec;
    const fs::path device = os_.SysRoot() / devPath.substr(1);
    const fs::path subsystem = fs::read_symlink(device / "subsystem", ec);
    if (ec)
        return Mark::None;
    std::ifstream data(os_.UdevDataRoot() / ("+" + subsystem.filename().string() + ":" + device.filename().string()));
    std::string line;
    while (std::getline(data, line)) {
        if (!line.starts_with(kMarkLine))
            continue;
        const std::string_view value = std::string_view(line).substr(kMarkLine.size());
        return value == "bound" ? Mark::Bound : Mark::Probing;
    }
    return Mark::None;
}

BridgeReadiness::State BridgeReadiness::Of(const std::string& parentDevPath) const
{
    std::error_code ec;
    if (parentDevPath.empty() ||
        !fs::exists(fs::symlink_status(os_.SysRoot() / parentDevPath.substr(1) / "driver", ec)))
        return State::Unbound;
    switch (UdevMark(parentDevPath)) {
    case Mark::Bound:
        return State::Ready;
    case Mark::Probing:
        return State::Starting;
    case Mark::None:
        break;
    }
    const auto seen = lastEventBound_.find(parentDevPath);
    if (seen != lastEventBound_.end() && !seen->second)
        return State::Starting;
    return State::Ready;
}
