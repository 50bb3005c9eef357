// Reads arbitrary text as an input data file. A success holds only values a
// register can take, and more text after the fourth item changes nothing; a
// failure says why in one line.
#include "core/InputDataFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool InWordRange(int32_t value)
{
    return value >= 0 && value <= 0xFFFF;
}

bool SameValues(const InputDataFile::Values& a, const InputDataFile::Values& b)
{
    return a.chargeOptionText == b.chargeOptionText && a.chargeOption == b.chargeOption &&
           a.chargeCurrent == b.chargeCurrent && a.chargeVoltage == b.chargeVoltage && a.inputCurrent == b.inputCurrent;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto outcome = InputDataFile::Parse(text);
    if (!outcome.values) {
        if (outcome.reason.empty() || outcome.reason.find('\n') != std::string::npos)
            std::abort();
        return 0;
    }
    const auto& values = *outcome.values;
    if (!InWordRange(values.chargeCurrent) || !InWordRange(values.chargeVoltage) || !InWordRange(values.inputCurrent))
        std::abort();
    if (text.size() < InputDataFile::kMaxBytes / 2) {
        const auto longer = InputDataFile::Parse(std::string(text) + "\r\n99999999999,\"x");
        if (!longer.values || !SameValues(values, *longer.values))
            std::abort();
    }
    return 0;
}
