#pragma once

#include "adapter/AdapterInUse.h"
#include "adapter/Vexlink.h"
#include "adapter/sim/SimStateFile.h"
#include "core/ChargerChip.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

// The built-in simulated charger: one adapter named "sim" with a charger at
// device address 18 (0x12) that keeps only the bits the chip uses.
// Options, after colons: nocharger, flaky=P, seed=N, state=FILE, frozen (the
// charger acknowledges every write but keeps the words it holds, as a chip
// that ignores the bus would), delay=MS (every attempt answers after MS ms,
// as a slow bridge would), stall[=MS] (every attempt waits as for a bridge
// that no longer answers, then fails as its driver does: ETIMEDOUT).
class SimCharger final : public VexlinkLib::Vexlink, public AdapterInUse {
public:
    struct Options {
        bool noCharger = false;
        bool frozen = false;
        double failProbability = 0.0;
        std::optional<uint64_t> seed;
        std::string stateFile;
        std::chrono::milliseconds answerDelay{0};
        std::optional<std::chrono::milliseconds> stallTimeout; // set: the bridge never answers
    };

    // How long a USB bridge's driver waits for an answer before it gives
    // up on the transfer (hid-mcp2221 waits 4 s for each report).
    static constexpr std::chrono::milliseconds kBridgeTimeout{4000};
    // The longest wait the options accept: a test aid, never a hang.
    static constexpr std::chrono::milliseconds kLongestWait{60000};

    static constexpr uint16_t kPowerOnChargeOption = ChargerChip::kPowerOnChargeOption;
    static constexpr uint16_t kPowerOnChargeCurrent = ChargerChip::kPowerOnChargeCurrent;
    static constexpr uint16_t kPowerOnChargeVoltage = ChargerChip::kPowerOnChargeVoltage;
    static constexpr uint16_t kPowerOnInputCurrent = ChargerChip::kPowerOnInputCurrent;
    static constexpr uint16_t kManufacturerId = ChargerChip::kManufacturerId;
    static constexpr uint16_t kDeviceId = ChargerChip::kDeviceId;

    // Parses "sim" or "sim:opt:opt..."; on a malformed string returns nothing
    // and says why in error.
    static std::optional<Options> ParseOptions(std::string_view spec, std::string& error);

    explicit SimCharger(Options options);

    // Reads the state file (creating it with the power-on values when it is
    // missing). False, with a reason, when it exists but cannot be used:
    // an empty or unreadable file is never taken for the power-on state.
    bool LoadState(std::string& error);

    int16_t FindFreeDevices(int32_t mode, int32_t& count, std::string& names) override;
    int16_t OpenDevice(const std::string& name) override;
    int16_t Close() override;
    int16_t ReadWord(int16_t command, int16_t& word, int16_t deviceAddress) override;
    int16_t WriteWord(int16_t command, int16_t word, int16_t deviceAddress) override;
    int16_t LastError() const override { return lastError_; }
    std::string DescribeAdapterInUse() const override { return open_ ? "simulated charger" : "no adapter"; }

    // The word the chip holds for a command code (for tests and the tool).
    std::optional<uint16_t> Peek(uint8_t command) const;

private:
    int16_t CheckTransaction(int16_t command, int16_t deviceAddress);
    bool WaitForAnswer() const;
    bool AttemptFails();

    // With a state file every read loads it and every write is a locked
    // load-change-save transaction, so processes sharing it see one chip.
    static SimStateFile::Entries StateEntries(const ChargerChip& chip);
    static uint64_t SystemSeed(const Options& options);
    bool TakeStateEntries(const SimStateFile::Entries& entries, std::string& error);
    bool ReloadState(std::string& error);
    bool StoreWord(uint8_t command, uint16_t word, std::string& error);

    Options options_;
    bool open_ = false;
    int16_t lastError_ = 0;
    ChargerChip chip_;
    std::mt19937_64 random_;
    std::optional<SimStateFile> state_;
};
