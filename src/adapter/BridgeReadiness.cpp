/*
 * Tracks device events so that an i2c-dev bus node is reported ready only once the device above
 * its adapter has a driver bound. Feed is the entry point. i2c-dev events add or drop nodes, while
 * events on other devices record paths in added_ and bound_ and release the nodes held in pending_
 * under that path. Each call returns a fresh Outcome listing the nodes now ready, the nodes newly
 * waiting and the paths that have gone. A node whose parent was never seen arriving is checked
 * against sysfs instead of waiting.
 */
#include "adapter/BridgeReadiness.h"

#include "adapter/I2cBuses.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string ParentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    // A path with no slash, or only a leading one, gives "": "/a" gives "" and "/a/b" gives "/a".
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// An i2c-dev node's device sits at <adapter>/i2c-dev/i2c-N.
std::string AdapterOfNode(const std::string& nodePath)
{
    // For "/d/x/i2c-3/i2c-dev/i2c-3" this gives "/d/x/i2c-3".
    return ParentOf(ParentOf(nodePath));
}

template <typename Container> void EraseBelow(Container& container, const std::string& path)
{
    for (auto it = container.begin(); it != container.end();) {
        if (BridgeReadiness::Below(*it, path))
            it = container.erase(it);
        else
            ++it;
    }
}

} // namespace

bool BridgeReadiness::Below(const std::string& path, const std::string& ancestor)
{
    // Compares whole path components: "/a/bc" is not below "/a/b", but "/a/b" and "/a/b/c" both
    // are. An empty ancestor matches nothing.
    if (ancestor.empty() || !path.starts_with(ancestor))
        return false;
    return path.size() == ancestor.size() || path[ancestor.size()] == '/';
}

BridgeReadiness::Outcome BridgeReadiness::Feed(const DeviceEvent& event)
{
    Outcome outcome;
    using Action = DeviceEvent::Action;
    // Bind and Unbind events from the i2c-dev subsystem itself return an empty outcome.
    if (event.subsystem == "i2c-dev") {
        if (event.action == Action::Add || event.action == Action::Change)
            NodeAppeared(event, outcome);
        else if (event.action == Action::Remove)
            NodeLeft(event, outcome);
        return outcome;
    }
    switch (event.action) {
    case Action::Add:
        added_.insert(event.devPath);
        // A fresh Add forgets an earlier bind of the same path, so a replugged bridge waits for
        // its new bind.
        bound_.erase(event.devPath);
        break;
    case Action::Bind:
        ParentBound(event.devPath, outcome);
        break;
    case Action::Unbind:
        // Unbinding leaves the pending nodes in place, and they wait for the next bind.
        bound_.erase(event.devPath);
        break;
    case Action::Remove:
        DeviceLeft(event.devPath);
        // The device's own path is reported as gone even when nothing below it was tracked.
        outcome.gone.push_back(event.devPath);
        break;
    case Action::Change:
    case Action::Other:
        break;
    }
    return outcome;
}

void BridgeReadiness::NodeAppeared(const DeviceEvent& event, Outcome& outcome)
{
    const auto bus = I2cBuses::ParseBusName(fs::path(event.devPath).filename().string());
    if (!bus)
        return;
    Node node{*bus, event.devNode, AdapterOfNode(event.devPath)};
    // When the event names no device node, the path that I2cBuses::TargetFor gives for the bus
    // number is used.
    if (node.devNode.empty())
        node.devNode = I2cBuses::TargetFor(os_, *bus).devicePath;
    const std::string parent = ParentOf(node.adapterPath);
    if (Bound(parent)) {
        outcome.ready.push_back(std::move(node));
        return;
    }
    auto& nodes = pending_[parent];
    const bool known =
        std::any_of(nodes.begin(), nodes.end(), [&node](const Node& seen) { return seen.bus == node.bus; });
    if (known)
        return; // announced again while it waits: nothing new
    nodes.push_back(node);
    outcome.waiting.push_back(std::move(node));
}

void BridgeReadiness::NodeLeft(const DeviceEvent& event, Outcome& outcome)
{
    const std::string adapter = AdapterOfNode(event.devPath);
    if (auto it = pending_.find(ParentOf(adapter)); it != pending_.end()) {
        // Only this adapter's nodes are dropped, and an emptied entry is erased so pending_ never
        // keeps an empty list.
        std::erase_if(it->second, [&adapter](const Node& node) { return node.adapterPath == adapter; });
        if (it->second.empty())
            pending_.erase(it);
    }
    // Reported as gone whether or not the node was pending.
    outcome.gone.push_back(adapter);
}

void BridgeReadiness::ParentBound(const std::string& path, Outcome& outcome)
{
    bound_.insert(path);
    const auto it = pending_.find(path);
    if (it == pending_.end())
        return;
    // Releases every node waiting under this parent at once. The outcome's ready list is still
    // empty here because Feed created it fresh.
    outcome.ready = std::move(it->second);
    pending_.erase(it);
}

void BridgeReadiness::DeviceLeft(const std::string& path)
{
    EraseBelow(added_, path);
    EraseBelow(bound_, path);
    // Forgets the device and everything below it, so a path reused by a later plug starts with no
    // stale bind or pending nodes.
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (Below(it->first, path))
            it = pending_.erase(it);
        else
            ++it;
    }
}

bool BridgeReadiness::Bound(const std::string& parentPath) const
{
    if (bound_.contains(parentPath))
        return true;
    if (added_.contains(parentPath))
        return false; // seen arriving: its bind is still to come
    // There before the events were watched: sysfs knows whether its driver
    // is bound. (The link appears as probing starts, so it settles only this
    // case, never a bridge whose arrival was seen.)
    std::error_code ec;
    // Drops the leading slash so the path joins under SysRoot, giving <SysRoot>/d/x/driver for
    // "/d/x". With ec, exists does not throw and returns false on error, so an error counts as
    // unbound.
    return !parentPath.empty() && fs::exists(os_.SysRoot() / parentPath.substr(1) / "driver", ec);
}
