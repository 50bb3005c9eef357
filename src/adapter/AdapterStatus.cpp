/*
 * Turns a component's status code into words. Describe gives the bare errno text, and MeaningOf
 * sorts codes by what the failure means for the user. Explain joins the two into a message that
 * names the charger's address or the likely cause.
 */
#include "adapter/AdapterStatus.h"

#include "adapter/i2cdev/I2cBuses.h"

#include <cstdio>
#include <cstring>

namespace AdapterStatus {

std::string Describe(int32_t status)
{
    if (status == kOk)
        return "success";
    // A positive code below 4096 is read as an errno and given the C library's text. Negative and
    // larger codes fall back to the number, so -5 gives "unknown status -5".
    if (status > 0 && status < 4096)
        return std::strerror(static_cast<int>(status));
    return "unknown status " + std::to_string(status);
}

Meaning MeaningOf(int32_t status)
{
    switch (status) {
    case kNoDevice:
    case kIo:
    case kRemoteIo:
        return Meaning::NoAnswer;
    case kTimedOut:
        return Meaning::NeverFinished;
    case kNoSuchAdapter:
        return Meaning::AdapterGone;
    case kNotSupported:
        return Meaning::TransferRefused;
    default:
        return Meaning::Other;
    }
}

std::string Explain(int32_t status)
{
    switch (MeaningOf(status)) {
    case Meaning::NoAnswer: {
        char address[8];
        // "0x", two uppercase hex digits and the terminator fit in eight bytes.
        std::snprintf(address, sizeof address, "0x%02X", static_cast<unsigned>(I2cBuses::kChargerAddress7));
        return "no answer from the charger at " + std::string(address) + " (the bridge reported " + Describe(status) +
               ")";
    }
    case Meaning::NeverFinished:
        return "the transfer never finished (the bridge reported " + Describe(status) +
               "): a hung bridge or a bus line held low; replug the bridge and check the board's power";
    case Meaning::AdapterGone:
        return "the adapter has gone (" + Describe(status) + ")";
    case Meaning::TransferRefused:
        return "the bus refuses the transfer (" + Describe(status) + ")";
    case Meaning::Other:
        break;
    }
    // Meaning::Other leaves the switch and gets only the plain Describe text.
    return Describe(status);
}

} // namespace AdapterStatus
