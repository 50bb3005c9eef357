#pragma once

#include "adapter/AdapterStatus.h"
#include "adapter/Vexlink.h"

// A component for a machine with no adapter: it finds none, opens none, and
// every transaction fails as it would without an open adapter.
class NoAdapter final : public VexlinkLib::Vexlink {
public:
    int16_t FindFreeDevices(int32_t, int32_t& count, std::string& names) override
    {
        count = 0;
        names.clear();
        return 0;
    }
    int16_t OpenDevice(std::string&) override { return AdapterStatus::kNoSuchAdapter; }
    int16_t Close() override { return 0; }
    int16_t ReadWord(int16_t&, int16_t&, int16_t) override { return AdapterStatus::kNotOpen; }
    int16_t WriteWord(int16_t, int16_t&, int16_t) override { return AdapterStatus::kNotOpen; }
    int16_t LastError() override { return AdapterStatus::kNotOpen; }
};
