/*
 * Simulates the charger behind the bus adapter: a spec such as
 * "sim:flaky=0.1:seed=7:state=regs.txt" is parsed into Options, and the object answers the adapter
 * calls from a table holding one word per known register, starting from power-on values. Each
 * transaction is checked in a fixed order (open, charger at address 18, known command, random
 * failure) before it reads or changes the table. With a state file, LoadState must run before the
 * first write, since each accepted write saves the whole table over the file.
 */
#include "adapter/SimCharger.h"

#include "adapter/AdapterStatus.h"
#include "core/ChargerRegisters.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace {

constexpr std::string_view kAdapterName = "sim";
constexpr int16_t kChargerAddress = 18;

// Always returns at least one part, so front() in ParseOptions is defined even for an empty spec;
// a colon inside a state file name splits it, and its tail then fails as an unknown option.
std::vector<std::string_view> SplitColons(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos)
            return parts;
        start = colon + 1;
    }
}

bool ParseProbability(std::string_view text, double& value)
{
    // from_chars for double is not in this standard library yet; strtod on a
    // copy, checking that every character was used.
    const std::string copy(text);
    if (copy.empty())
        return false;
    char* end = nullptr;
    value = std::strtod(copy.c_str(), &end);
    // At 1 every attempt fails, as the draw in AttemptFails is always below 1; "nan" fails the
    // range test and is refused.
    return end == copy.c_str() + copy.size() && value >= 0.0 && value <= 1.0;
}

bool ParseSeed(std::string_view text, uint64_t& value)
{
    const auto* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), last, value);
    return !text.empty() && ec == std::errc() && ptr == last;
}

bool ParseHexWord(std::string_view text, uint16_t& value)
{
    // The 0x prefix is optional: "1F" and "0x1F" both give 0x1F, while "0x" alone keeps its
    // prefix, stops parsing after the 0 and is refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    unsigned parsed = 0;
    const auto* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), last, parsed, 16);
    if (text.empty() || ec != std::errc() || ptr != last || parsed > 0xFFFF)
        return false;
    value = static_cast<uint16_t>(parsed);
    return true;
}

// Options may repeat and the last of each kind wins; only nocharger stands without '=' and a
// value.
bool ApplyOption(std::string_view option, SimCharger::Options& options, std::string& error)
{
    if (option == "nocharger") {
        options.noCharger = true;
        return true;
    }
    const auto equals = option.find('=');
    const auto name = option.substr(0, equals);
    const auto value = equals == std::string_view::npos ? std::string_view() : option.substr(equals + 1);
    if (equals != std::string_view::npos && name == "flaky") {
        if (ParseProbability(value, options.failProbability))
            return true;
        error = "flaky=P takes a probability from 0 to 1, not '" + std::string(value) + "'";
        return false;
    }
    if (equals != std::string_view::npos && name == "seed") {
        uint64_t seed = 0;
        if (ParseSeed(value, seed)) {
            options.seed = seed;
            return true;
        }
        error = "seed=N takes a whole number, not '" + std::string(value) + "'";
        return false;
    }
    if (equals != std::string_view::npos && name == "state") {
        if (!value.empty()) {
            options.stateFile = std::string(value);
            return true;
        }
        error = "state=FILE needs a file name";
        return false;
    }
    error = "unknown option '" + std::string(option) + "' (known: nocharger, flaky=P, seed=N, state=FILE)";
    return false;
}

}  // namespace

std::optional<SimCharger::Options> SimCharger::ParseOptions(std::string_view spec, std::string& error)
{
    const auto parts = SplitColons(spec);
    if (parts.front() != kAdapterName) {
        error = "not a simulated adapter: '" + std::string(spec) + "'";
        return std::nullopt;
    }
    Options options;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::string reason;
        if (!ApplyOption(parts[i], options, reason)) {
            error = "--adapter " + std::string(spec) + ": " + reason;
            return std::nullopt;
        }
    }
    return options;
}

SimCharger::SimCharger(Options options)
    : options_(std::move(options)),
      words_{kPowerOnChargeOption, kPowerOnChargeCurrent, kPowerOnChargeVoltage, kPowerOnInputCurrent,
             kManufacturerId, kDeviceId},
      random_(options_.seed.value_or(std::random_device{}()))
{
}

std::optional<std::size_t> SimCharger::SlotOf(uint8_t command) const
{
    const auto id = ChargerRegisters::FindByCommand(command);
    if (!id)
        return std::nullopt;
    return static_cast<std::size_t>(*id);
}

std::optional<uint16_t> SimCharger::Peek(uint8_t command) const
{
    const auto slot = SlotOf(command);
    if (!slot)
        return std::nullopt;
    return words_[*slot];
}

// A missing state file is created from the current words; an existing one is read line by line,
// skipping blank lines and '#' comments and tolerating CRLF line ends.
bool SimCharger::LoadState(std::string& error)
{
    if (options_.stateFile.empty())
        return true;
    std::error_code ec;
    if (!std::filesystem::exists(options_.stateFile, ec))
        return SaveState(error);
    if (!std::filesystem::is_regular_file(options_.stateFile, ec)) {
        error = "state file " + options_.stateFile + " is not a regular file";
        return false;
    }
    std::ifstream in(options_.stateFile);
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        const auto equals = line.find('=');
        uint16_t command = 0;
        uint16_t word = 0;
        std::optional<std::size_t> slot;
        // The command is parsed as a word and then held to one byte, so "0x100=0x0001" is refused,
        // as is any line naming a read-only register.
        if (equals != std::string::npos && ParseHexWord(std::string_view(line).substr(0, equals), command) &&
            command <= 0xFF && ParseHexWord(std::string_view(line).substr(equals + 1), word))
            slot = SlotOf(static_cast<uint8_t>(command));
        if (!slot || !ChargerRegisters::All()[*slot].writable) {
            error = "state file " + options_.stateFile + ", line " + std::to_string(lineNumber) +
                    ": expected 0xCC=0xWWWW for a writable register";
            return false;
        }
        // Unused bits are dropped here as WriteWord drops them. Lines already applied stay applied
        // when a later line is refused.
        words_[*slot] = word & ChargerRegisters::All()[*slot].usedBits;
    }
    if (in.bad()) {
        error = "cannot read state file " + options_.stateFile;
        return false;
    }
    return true;
}

bool SimCharger::SaveState(std::string& error) const
{
    if (options_.stateFile.empty())
        return true;
    // Written beside the file and renamed over it, so a reader never sees
    // half of a state.
    const std::string temporary = options_.stateFile + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "# rk9417EV simulated charger registers: command=word\n";
        // Only writable registers are saved, the same ones LoadState accepts, so the file written
        // here loads back.
        for (const auto& reg : ChargerRegisters::All()) {
            if (!reg.writable)
                continue;
            char line[32];
            std::snprintf(line, sizeof line, "0x%02X=0x%04X\n", static_cast<unsigned>(reg.command),
                          static_cast<unsigned>(words_[static_cast<std::size_t>(reg.id)]));
            out << line;
        }
        out.flush();
        if (!out) {
            error = "cannot write state file " + temporary;
            return false;
        }
    }
    std::error_code ec;
    // If the rename fails, the old state file stays as it was and the .tmp file is left beside it.
    std::filesystem::rename(temporary, options_.stateFile, ec);
    if (ec) {
        error = "cannot replace state file " + options_.stateFile + ": " + ec.message();
        return false;
    }
    return true;
}

int16_t SimCharger::FindFreeDevices(int32_t /*mode*/, int32_t& count, std::string& names)
{
    count = 1;
    names = std::string(kAdapterName);
    return 0;
}

int16_t SimCharger::OpenDevice(std::string& name)
{
    if (name != kAdapterName)
        return AdapterStatus::kNoSuchAdapter;
    open_ = true;
    return 0;
}

int16_t SimCharger::Close()
{
    open_ = false;
    return 0;
}

bool SimCharger::AttemptFails()
{
    if (options_.failProbability <= 0.0)
        return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(random_) < options_.failProbability;
}

int16_t SimCharger::CheckTransaction(int16_t command, int16_t deviceAddress)
{
    if (!open_)
        return AdapterStatus::kNotOpen;
    if (options_.noCharger || deviceAddress != kChargerAddress)
        return AdapterStatus::kNoDevice;
    if (command < 0 || command > 0xFF || !SlotOf(static_cast<uint8_t>(command)))
        return AdapterStatus::kInvalid;
    // The draw comes last and nothing is drawn at probability 0, so only transactions that passed
    // every other check advance the seeded sequence.
    if (AttemptFails())
        return AdapterStatus::kIo;
    return AdapterStatus::kOk;
}

int16_t SimCharger::ReadWord(int16_t& command, int16_t& word, int16_t deviceAddress)
{
    lastError_ = CheckTransaction(command, deviceAddress);
    // The bit pattern is kept, so 0xFFFF reads as -1; read-only registers read like the others.
    if (lastError_ == 0)
        word = static_cast<int16_t>(words_[*SlotOf(static_cast<uint8_t>(command))]);
    return lastError_;
}

int16_t SimCharger::WriteWord(int16_t command, int16_t& word, int16_t deviceAddress)
{
    // Like the adapter's own component, the call only queues the transfer;
    // whether the chip took it is told by LastError.
    if (!open_) {
        lastError_ = AdapterStatus::kNotOpen;
        return lastError_;
    }
    lastError_ = CheckTransaction(command, deviceAddress);
    if (lastError_ != 0)
        return 0;
    const auto slot = *SlotOf(static_cast<uint8_t>(command));
    const auto& reg = ChargerRegisters::All()[slot];
    if (!reg.writable) {
        lastError_ = AdapterStatus::kInvalid;
        return 0;
    }
    // The masked word is kept and the whole table saved; if saving fails, the word stays changed
    // in memory while LastError reports kIo.
    words_[slot] = static_cast<uint16_t>(word) & reg.usedBits;
    std::string error;
    if (!SaveState(error)) {
        std::fprintf(stderr, "rk9417ev: %s\n", error.c_str());
        lastError_ = AdapterStatus::kIo;
    }
    return 0;
}
