#include "ctl/ChargerBus.h"

#include "adapter/AdapterStatus.h"

#include <cstdio>

ChargerBus::ChargerBus(std::unique_ptr<VexlinkLib::Vexlink> component, bool trace)
    : usb_(std::move(component)), communication_(usb_)
{
    if (trace)
        usb_.SetTrace(stderr);
}

ChargerBus::~ChargerBus()
{
    if (open_)
        usb_.CloseDevice();
}

bool ChargerBus::Open(std::string& reason)
{
    open_ = usb_.OpenFirstFreeDevice();
    if (open_)
        return true;
    // Ask again which adapters are free, to tell "none" from "refused".
    int32_t count = 0;
    std::string names;
    usb_.Component().FindFreeDevices(1, count, names);
    if (count < 1) {
        reason = "no free adapter found";
        return false;
    }
    const std::string first = names.substr(0, names.find(','));
    reason = "cannot open adapter '" + first + "'";
    if (const int16_t status = usb_.Component().LastError(); status != 0)
        reason += ": " + AdapterStatus::Describe(status);
    return false;
}

int32_t ChargerBus::Read(const ChargerRegisters::Register& reg, uint16_t& word)
{
    uint8_t command = reg.command;
    uint8_t ms = 0;
    uint8_t ls = 0;
    communication_.nDeviceAddress() = Communication::kChargerAddress;
    const int32_t result = communication_.ReadWordRetry(command, ms, ls);
    if (result == 0)
        word = static_cast<uint16_t>(ms << 8 | ls);
    return result;
}

int32_t ChargerBus::Write(const ChargerRegisters::Register& reg, uint16_t word)
{
    uint8_t command = reg.command;
    uint8_t ms = static_cast<uint8_t>(word >> 8);
    uint8_t ls = static_cast<uint8_t>(word & 0xFF);
    communication_.nDeviceAddress() = Communication::kChargerAddress;
    return communication_.WriteWordRetry(command, ms, ls);
}
