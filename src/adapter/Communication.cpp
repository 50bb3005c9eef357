/*
 * Runs each SMBus word transfer through a retry loop: the first attempt always runs, and further
 * ones follow at once while the status is nonzero.
 */
#include "adapter/Communication.h"

template <typename Attempt> int32_t Communication::Retry(Attempt attempt)
{
    int32_t result = attempt();
    lastAttempts_ = 1;
    // The loop stops at four attempts or when the gate refuses. Example: statuses 5, 5, 0 end
    // after the third attempt, so LastAttempts() reports 3.
    while (result != 0 && lastAttempts_ < kAttempts && (!mayRetry_ || mayRetry_(result))) {
        result = attempt();
        ++lastAttempts_;
    }
    return result;
}

int32_t Communication::ReadWordRetry(uint8_t ySubCommand, uint8_t& yMSData, uint8_t& yLSData)
{
    return Retry([&] { return usb_.ReadSMBusWord(ySubCommand, yMSData, yLSData); });
}

int32_t Communication::WriteWordRetry(uint8_t ySubCommand, uint8_t yMSData, uint8_t yLSData)
{
    // The bytes travel by value, so every attempt sends exactly the same word.
    return Retry([&] { return usb_.WriteSMBusWord(ySubCommand, yMSData, yLSData); });
}
