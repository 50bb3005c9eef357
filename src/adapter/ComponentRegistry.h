#pragma once

#include "adapter/Vexlink.h"
#include "adapter/i2cdev/HotplugSource.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>

// The adapter components that ship with the program, chosen by the name
// given with --adapter. An empty name picks the default component, which
// finds the first free adapter by itself.
namespace ComponentRegistry {

struct Entry {
    std::string_view name; // as listed in --help
    std::string_view description;
    bool (*matches)(std::string_view adapter);
    // Builds the component for the adapter name, taking device events from
    // the factory's source when it has use for them (a null factory: none);
    // nullptr with a reason in error when the name is malformed or the
    // component cannot start.
    std::unique_ptr<VexlinkLib::Vexlink> (*create)(std::string_view adapter, HotplugSourceFactory hotplug,
                                                   std::string& error);
};

std::span<const Entry> Entries();

struct Choice {
    std::unique_ptr<VexlinkLib::Vexlink> component;
    std::string error; // set when component is null
};

// The programs pass UdevHotplugSource::OpenOrKernel, so that a USB bridge's comings
// and goings reach the component as they happen.
Choice Create(std::string_view adapter, HotplugSourceFactory hotplug = nullptr);

// One line per entry, for --help texts.
std::string Describe();

} // namespace ComponentRegistry
