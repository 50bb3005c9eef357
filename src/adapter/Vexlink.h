#pragma once

#include <cstdint>
#include <string>

namespace VexlinkLib {

// The adapter component: the only thing that touches the bus. Its six members
// keep the shapes the window relies on: 16-bit signed words and statuses,
// by-reference count and names for FindFreeDevices, LastError as a property.
// What a member only reads it takes by value or const reference; what it
// hands back goes through a non-const reference. Implementations never
// throw; every failure is a non-zero status.
class Vexlink {
public:
    virtual ~Vexlink() = default;

    // Fills count and names (comma separated) with the free adapters.
    // The first argument is always 1; the result is not used by the window.
    virtual int16_t FindFreeDevices(int32_t mode, int32_t& count, std::string& names) = 0;
    // Opens the named adapter for the following transactions; 0 means opened.
    virtual int16_t OpenDevice(const std::string& name) = 0;
    virtual int16_t Close() = 0;
    // One SMBus read-word. On 0, word holds the register word as a signed
    // 16-bit value with the same bit pattern.
    virtual int16_t ReadWord(int16_t command, int16_t& word, int16_t deviceAddress) = 0;
    // One SMBus write-word; the status of the transaction is LastError().
    virtual int16_t WriteWord(int16_t command, int16_t word, int16_t deviceAddress) = 0;
    // Status of the last transaction (a property: read without arguments).
    virtual int16_t LastError() const = 0;
};

} // namespace VexlinkLib
