#include "adapter/Communication.h"

int32_t Communication::ReadWordRetry(uint8_t ySubCommand, uint8_t& yMSData, uint8_t& yLSData)
{
    int32_t result = usb_.ReadSMBusWord(ySubCommand, yMSData, yLSData);
    for (int attempt = 1; result != 0 && attempt < kAttempts; ++attempt)
        result = usb_.ReadSMBusWord(ySubCommand, yMSData, yLSData);
    return result;
}

int32_t Communication::WriteWordRetry(uint8_t ySubCommand, uint8_t yMSData, uint8_t yLSData)
{
    // The bytes travel by value, so every attempt sends exactly the same word.
    int32_t result = usb_.WriteSMBusWord(ySubCommand, yMSData, yLSData);
    for (int attempt = 1; result != 0 && attempt < kAttempts; ++attempt)
        result = usb_.WriteSMBusWord(ySubCommand, yMSData, yLSData);
    return result;
}
