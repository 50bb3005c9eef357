#pragma once

#include <cstdint>
#include <string>

// Result codes of the components that ship with the program. They are the
// Linux errno values of the condition, so a code read in a trace line means
// the same whether it came from the bus or from the simulated charger. The
// i2c-dev component passes any other errno on as it is.
namespace AdapterStatus {

inline constexpr int16_t kOk = 0;
inline constexpr int16_t kNoEntry = 2;        // ENOENT: no such device node (i2c-dev not loaded)
inline constexpr int16_t kIo = 5;             // EIO: the transfer failed on the bus
inline constexpr int16_t kNoDevice = 6;       // ENXIO: no chip acknowledged the address
inline constexpr int16_t kNotOpen = 9;        // EBADF: no adapter is open
inline constexpr int16_t kAgain = 11;         // EAGAIN: arbitration lost
inline constexpr int16_t kAccess = 13;        // EACCES: no permission on the device
inline constexpr int16_t kBusy = 16;          // EBUSY: a kernel driver holds the address
inline constexpr int16_t kNoSuchAdapter = 19; // ENODEV: no such adapter / no chip
inline constexpr int16_t kInvalid = 22;       // EINVAL: command not supported by the chip
inline constexpr int16_t kNotSupported = 95;  // EOPNOTSUPP: adapter lacks word transfers
inline constexpr int16_t kTimedOut = 110;     // ETIMEDOUT: the transfer never finished

inline constexpr int16_t kRemoteIo = 121; // EREMOTEIO: the chip did not acknowledge (some drivers)

// A short text for a status code, for messages on standard error.
std::string Describe(int32_t status);

// What a failed transfer on an open bus means for the user. Bus drivers say
// "the charger did not answer" in different words (ENXIO from most of them,
// EREMOTEIO from dln2, EIO from ft260 and diolan-u2c past the address;
// cp2112's ETIMEDOUT for it becomes ENXIO in the i2c-dev component).
// ETIMEDOUT is a transfer that never finished: the bridge gave no answer
// within its driver's wait (4 s for hid-mcp2221, 5 s for hid-ft260, 50 ms for
// hid-cp2112), or a bus line stayed low. A bridge that has gone (ENODEV) and
// a bus that refuses the transfer (EOPNOTSUPP) call for other remedies.
enum class Meaning { NoAnswer, NeverFinished, AdapterGone, TransferRefused, Other };
Meaning MeaningOf(int32_t status);

// The status in words: "no answer from the charger at 0x09 (the bridge
// reported No such device or address)", or Describe for anything else.
std::string Explain(int32_t status);

} // namespace AdapterStatus
