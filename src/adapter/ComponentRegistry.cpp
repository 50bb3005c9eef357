#include "adapter/ComponentRegistry.h"

#include "adapter/NoAdapter.h"
#include "adapter/SimCharger.h"

#include <array>

namespace ComponentRegistry {
namespace {

bool IsSim(std::string_view adapter)
{
    return adapter == "sim" || adapter.starts_with("sim:");
}

std::unique_ptr<VexlinkLib::Vexlink> CreateSim(std::string_view adapter, std::string& error)
{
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

std::unique_ptr<VexlinkLib::Vexlink> CreateNone(std::string_view, std::string&)
{
    return std::make_unique<NoAdapter>();
}

constexpr std::array<Entry, 2> kEntries = {{
    {"sim[:nocharger][:flaky=P][:seed=N][:state=FILE]", "the built-in simulated charger", IsSim, CreateSim},
    {"(none)", "the first free adapter", IsDefault, CreateNone},
}};

}  // namespace

std::span<const Entry> Entries()
{
    return kEntries;
}

Choice Create(std::string_view adapter)
{
    for (const auto& entry : kEntries) {
        if (!entry.matches(adapter))
            continue;
        Choice choice;
        choice.component = entry.create(adapter, choice.error);
        return choice;
    }
    return {nullptr, "unknown adapter '" + std::string(adapter) + "'; choose one of:\n" + Describe()};
}

std::string Describe()
{
    std::string text;
    for (const auto& entry : kEntries)
        text += "  " + std::string(entry.name) + "  " + std::string(entry.description) + "\n";
    return text;
}

}  // namespace ComponentRegistry
