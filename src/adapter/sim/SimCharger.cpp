/*
 * Simulates the adapter library over an in-memory charger chip. ParseOptions turns "sim:opt:..."
 * into Options before construction. OpenDevice and Close only flip the open flag. Every read or
 * write first passes CheckTransaction, and its status is kept in lastError_ for LastError. With a
 * state file, each read reloads the chip from the file and each write is one locked update
 * transaction on it; without one, chip_ alone holds the words.
 */
#include "adapter/sim/SimCharger.h"

#include "adapter/AdapterStatus.h"
#include "core/ChargerRegisters.h"
#include "core/TerminalText.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view kAdapterName = "sim";
constexpr int16_t kChargerAddress = 18;

// Always returns at least one part: "sim:flaky=0.5" gives "sim" and "flaky=0.5", "sim:" gives
// "sim" and "", and an empty spec gives one empty part, so front() is never called on an empty
// vector.
std::vector<std::string_view> SplitColons(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto colon = text.find(':', start);
        // For the last part, npos as the length takes the rest of the text.
        parts.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos)
            return parts;
        start = colon + 1;
    }
}

// Under the name of the program the simulated charger runs in, as its own
// messages are.
void Complain(const std::string& error)
{
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, TerminalText::Escape(error).c_str());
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
    return end == copy.c_str() + copy.size() && value >= 0.0 && value <= 1.0;
}

bool ParseSeed(std::string_view text, uint64_t& value)
{
    const auto* last = text.data() + text.size();
    // from_chars on an unsigned type refuses a sign, so "-1" fails, and a number above 2^64-1
    // gives result_out_of_range.
    const auto [ptr, ec] = std::from_chars(text.data(), last, value);
    return !text.empty() && ec == std::errc() && ptr == last;
}

bool ParseWait(std::string_view text, std::chrono::milliseconds& value)
{
    uint64_t milliseconds = 0;
    const auto* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), last, milliseconds);
    // "60000" is the largest accepted; "60001", "1.5" and "" are refused.
    if (text.empty() || ec != std::errc() || ptr != last ||
        milliseconds > static_cast<uint64_t>(SimCharger::kLongestWait.count()))
        return false;
    value = std::chrono::milliseconds(milliseconds);
    return true;
}

std::string WaitRefusal(std::string_view option, std::string_view value)
{
    return std::string(option) + "=MS takes a whole number of milliseconds from 0 to " +
           std::to_string(SimCharger::kLongestWait.count()) + ", not '" + std::string(value) + "'";
}

// Bare words are tested first, so "stall" alone waits kBridgeTimeout (4000 ms) while "stall=250"
// waits 250 ms. "flaky" or "delay" without "=" falls through to the unknown-option error. A later
// option overrides an earlier one: "delay=10:delay=20" leaves 20 ms.
bool ApplyOption(std::string_view option, SimCharger::Options& options, std::string& error)
{
    if (option == "nocharger") {
        options.noCharger = true;
        return true;
    }
    if (option == "frozen") {
        options.frozen = true;
        return true;
    }
    if (option == "stall") {
        options.stallTimeout = SimCharger::kBridgeTimeout;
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
    if (equals != std::string_view::npos && (name == "delay" || name == "stall")) {
        std::chrono::milliseconds wait{0};
        if (!ParseWait(value, wait)) {
            error = WaitRefusal(name, value);
            return false;
        }
        // "stall=0" still sets stallTimeout, so every attempt fails at once with a timeout, while
        // "delay=0" means no delay.
        if (name == "delay")
            options.answerDelay = wait;
        else
            options.stallTimeout = wait;
        return true;
    }
    error = "unknown option '" + std::string(option) +
            "' (known: nocharger, flaky=P, seed=N, state=FILE, frozen, delay=MS, stall[=MS])";
    return false;
}

} // namespace

std::optional<SimCharger::Options> SimCharger::ParseOptions(std::string_view spec, std::string& error)
{
    const auto parts = SplitColons(spec);
    // "simx" or "x:sim" is refused; a bare "sim" gives the default Options.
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

// The seed when none is given. Only a flaky charger draws, so only it asks
// the system: std::random_device queries the processor first, which costs a
// one-shot rk9417ctl more than its register read.
uint64_t SimCharger::SystemSeed(const Options& options)
{
    // With failProbability 0, AttemptFails never draws, so the generator may start from 0.
    return options.failProbability > 0.0 ? std::random_device{}() : 0;
}

SimCharger::SimCharger(Options options)
    : options_(std::move(options)), random_(options_.seed.value_or(SystemSeed(options_)))
{
    if (!options_.stateFile.empty())
        state_.emplace(options_.stateFile);
}

std::optional<uint16_t> SimCharger::Peek(uint8_t command) const
{
    return chip_.Read(command);
}

SimStateFile::Entries SimCharger::StateEntries(const ChargerChip& chip)
{
    SimStateFile::Entries entries;
    for (const auto& reg : ChargerRegisters::All())
        if (reg.writable)
            entries.push_back({reg.command, chip.Read(reg.command).value_or(0), 0});
    return entries;
}

// The words the file holds, over the power-on words for those it lacks.
bool SimCharger::TakeStateEntries(const SimStateFile::Entries& entries, std::string& error)
{
    // Resets first, so a register the file does not list falls back to its power-on word. Any
    // entry the chip does not store, such as a read-only or unknown command, refuses the whole
    // file.
    chip_ = ChargerChip();
    for (const auto& entry : entries) {
        if (chip_.Write(entry.command, entry.word) != ChargerChip::WriteResult::Stored) {
            error = "state file " + state_->Path() + ", line " + std::to_string(entry.line) +
                    ": expected 0xCC=0xWWWW for a writable register";
            return false;
        }
    }
    return true;
}

bool SimCharger::LoadState(std::string& error)
{
    if (!state_)
        return true;
    // Read without a lock, so that another program holding the file locked
    // can delay a write but never the start.
    const auto entries = state_->Load(StateEntries(ChargerChip()), error);
    return entries && TakeStateEntries(*entries, error);
}

// Other processes may have changed the file since: every transaction works
// on what it holds now.
bool SimCharger::ReloadState(std::string& error)
{
    if (!state_)
        return true;
    bool missing = false;
    const auto entries = state_->Read(missing, error);
    // A missing file means the power-on chip, and the file is not written here.
    if (missing) {
        chip_ = ChargerChip(); // like the start, where it is created
        return true;
    }
    return entries && TakeStateEntries(*entries, error);
}

bool SimCharger::StoreWord(uint8_t command, uint16_t word, std::string& error)
{
    if (!state_) {
        chip_.Write(command, word);
        return true;
    }
    // Runs under the file's lock. It loads what the file holds now, applies the one write, then
    // saves the chip's own image rather than the raw word, so only the bits the chip keeps reach
    // the file. A file that cannot be taken is abandoned unchanged.
    const auto change = [this, command, word](SimStateFile::Entries& entries, std::string& reason) {
        if (!TakeStateEntries(entries, reason))
            return SimStateFile::Decision::Abandon;
        chip_.Write(command, word);
        entries = StateEntries(chip_);
        return SimStateFile::Decision::Save;
    };
    return state_->Update(StateEntries(ChargerChip()), change, error);
}

int16_t SimCharger::FindFreeDevices(int32_t /*mode*/, int32_t& count, std::string& names)
{
    // Always exactly one device, named "sim"; mode is ignored.
    count = 1;
    names = std::string(kAdapterName);
    return 0;
}

int16_t SimCharger::OpenDevice(const std::string& name)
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
    // P=0 never draws, P=1 always fails because the draw is below 1.0, and with seed=N the same
    // sequence of failures repeats on every run.
    if (options_.failProbability <= 0.0)
        return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(random_) < options_.failProbability;
}

// The time the bridge takes over an attempt, slept on the attempt's own
// thread as a driver's wait for the bridge's answer blocks it. False when
// the bridge never answered.
bool SimCharger::WaitForAnswer() const
{
    // A stall overrides any delay.
    if (options_.stallTimeout) {
        std::this_thread::sleep_for(*options_.stallTimeout);
        return false;
    }
    if (options_.answerDelay.count() > 0)
        std::this_thread::sleep_for(options_.answerDelay);
    return true;
}

// The order of the checks decides which status wins. A closed adapter returns before any sleep,
// and a stall times out even for a wrong address. The random failure is drawn only for a
// transaction that is otherwise valid, so bad addresses do not advance the seeded sequence.
int16_t SimCharger::CheckTransaction(int16_t command, int16_t deviceAddress)
{
    if (!open_)
        return AdapterStatus::kNotOpen;
    // A stalled bridge says nothing about the charger behind it.
    if (!WaitForAnswer())
        return AdapterStatus::kTimedOut;
    if (options_.noCharger || deviceAddress != kChargerAddress)
        return AdapterStatus::kNoDevice;
    // Command 0x100 or one the chip has no register for gives kInvalid.
    if (command < 0 || command > 0xFF || !chip_.Read(static_cast<uint8_t>(command)))
        return AdapterStatus::kInvalid;
    if (AttemptFails())
        return AdapterStatus::kIo;
    return AdapterStatus::kOk;
}

int16_t SimCharger::ReadWord(int16_t command, int16_t& word, int16_t deviceAddress)
{
    lastError_ = CheckTransaction(command, deviceAddress);
    if (lastError_ != 0)
        return lastError_;
    // Reloaded only after the checks pass, so a refused read never touches the file.
    if (std::string error; !ReloadState(error)) {
        Complain(error);
        lastError_ = AdapterStatus::kIo;
        return lastError_;
    }
    // The chip's word is returned as int16: 0x8000 comes back as -32768.
    word = static_cast<int16_t>(*chip_.Read(static_cast<uint8_t>(command)));
    return lastError_;
}

int16_t SimCharger::WriteWord(int16_t command, int16_t word, int16_t deviceAddress)
{
    // Like the adapter's own component, the call only queues the transfer;
    // whether the chip took it is told by LastError.
    if (!open_) {
        lastError_ = AdapterStatus::kNotOpen;
        return lastError_;
    }
    lastError_ = CheckTransaction(command, deviceAddress);
    // A failed check is reported only through LastError; the call itself still returns 0. Only a
    // closed adapter, above, returns its status directly.
    if (lastError_ != 0)
        return 0;
    const auto code = static_cast<uint8_t>(command);
    if (!ChargerRegisters::Get(*ChargerRegisters::FindByCommand(code)).writable) {
        lastError_ = AdapterStatus::kInvalid;
        return 0;
    }
    // Frozen acknowledges the write with lastError_ 0, but neither the chip nor the file changes.
    if (options_.frozen)
        return 0;
    std::string error;
    // A write the state file could not take is told through LastError as kIo.
    if (!StoreWord(code, static_cast<uint16_t>(word), error)) {
        Complain(error);
        lastError_ = AdapterStatus::kIo;
    }
    return 0;
}
