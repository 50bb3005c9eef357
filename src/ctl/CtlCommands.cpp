#include "ctl/CtlCommands.h"

#include "adapter/ComponentRegistry.h"
#include "adapter/i2cdev/UdevHotplugSource.h"
#include "core/AtomicWrite.h"
#include "core/ValueText.h"
#include "ctl/ChargerBus.h"
#include "ctl/SignalHold.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <vector>

namespace CtlCommands {
namespace {

using ChargerRegisters::Register;
using Operation = CtlOutput::Operation;

// Longer than any bridge driver's probe (hid-mcp2221 takes about 25 s on a
// slow machine).
constexpr std::chrono::seconds kStartingBridgeWait{60};

std::string RegisterNames()
{
    std::string names;
    for (const auto& reg : ChargerRegisters::All())
        names += (names.empty() ? "" : ", ") + std::string(reg.key);
    return names;
}

// A register by its name or by its command code in hexadecimal ("0x14").
const Register* FindRegister(const std::string& name)
{
    if (const auto id = ChargerRegisters::FindByKey(name))
        return &ChargerRegisters::Get(*id);
    const auto code = ValueText::ParseWord(name, false);
    if (name.starts_with("0x") && code.status == ValueText::Status::Ok && code.word <= 0xFF)
        if (const auto id = ChargerRegisters::FindByCommand(static_cast<uint8_t>(code.word)))
            return &ChargerRegisters::Get(*id);
    return nullptr;
}

// The four control registers in the order every set writes them.
std::vector<const Register*> WriteOrderRegisters()
{
    std::vector<const Register*> registers;
    registers.reserve(ChargerRegisters::kWriteOrder.size());
    for (const auto id : ChargerRegisters::kWriteOrder)
        registers.push_back(&ChargerRegisters::Get(id));
    return registers;
}

ExitCode Refuse(CtlOutput& output, ExitCode code, const std::string& reason)
{
    output.Outcome(static_cast<int>(code), reason);
    return code;
}

std::string UnknownRegister(const std::string& name)
{
    return "unknown register '" + name + "'; one of: " + RegisterNames();
}

// Looks up every name before anything reaches the bus.
std::optional<std::vector<const Register*>> FindRegisters(const std::vector<std::string>& names, CtlOutput& output)
{
    std::vector<const Register*> registers;
    for (const auto& name : names) {
        const auto* reg = FindRegister(name);
        if (reg == nullptr) {
            Refuse(output, ExitCode::Usage, UnknownRegister(name));
            return std::nullopt;
        }
        registers.push_back(reg);
    }
    return registers;
}

std::string KeyList(const std::vector<const Register*>& registers)
{
    std::string keys;
    for (const auto* reg : registers)
        keys += (keys.empty() ? "" : ", ") + std::string(reg->key);
    return keys.empty() ? "none" : keys;
}

// A stop signal ended a set on a failing bus: which of the registers it
// was to reach were reached, and which not.
ExitCode ReportStop(int signal, Operation operation, const std::vector<const Register*>& planned,
                    const std::vector<const Register*>& reached, CtlOutput& output)
{
    std::vector<const Register*> missed;
    for (const auto* reg : planned)
        if (std::find(reached.begin(), reached.end(), reg) == reached.end())
            missed.push_back(reg);
    const std::string verb = operation == Operation::Read ? "read" : "written";
    const ExitCode code = StoppedBy(signal);
    output.Outcome(static_cast<int>(code), "stopped by " + std::string(SignalHold::Name(signal)) +
                                               " while the bus was failing; " + verb + ": " + KeyList(reached) +
                                               "; not " + verb + ": " + KeyList(missed));
    return code;
}

ExitCode ReadAll(const std::vector<const Register*>& registers, const CtlOptions::Options& options, CtlOutput& output)
{
    ExitCode failure = ExitCode::Success;
    auto bus = OpenBus(options, output, failure);
    if (!bus)
        return failure;
    ExitCode result = ExitCode::Success;
    std::vector<const Register*> read;
    for (const auto* reg : registers) {
        uint16_t word = 0;
        const int32_t status = bus->Read(*reg, word);
        if (status == 0) {
            output.Register(Operation::Read, *reg, word);
            read.push_back(reg);
        } else {
            output.Failure(Operation::Read, *reg, status, bus->LastAttempts());
            result = ExitCode::TransactionFailed;
        }
        if (const int signal = bus->StopSignal())
            return ReportStop(signal, Operation::Read, registers, read, output);
    }
    return result;
}

ExitCode RunList(const CtlOptions::Options& options, CtlOutput& output)
{
    auto choice = ComponentRegistry::Create(options.adapter);
    if (!choice.component)
        return Refuse(output, ExitCode::Usage, choice.error);
    // list makes no transaction, but a log that cannot be kept is refused
    // here as for every other command.
    TraceFile unused;
    std::string reason;
    if (!options.traceFile.empty() && !unused.Open(options.traceFile, reason))
        return Refuse(output, ExitCode::Usage, reason);
    int32_t count = 0;
    std::string names;
    choice.component->FindFreeDevices(1, count, names);
    std::size_t start = 0;
    for (int32_t listed = 0; listed < count && start <= names.size(); ++listed) {
        const auto comma = names.find(',', start);
        output.Adapter(std::string_view(names).substr(start, comma == std::string::npos ? comma : comma - start));
        start = comma == std::string::npos ? names.size() + 1 : comma + 1;
    }
    return ExitCode::Success;
}

ExitCode RunRead(const CtlOptions::Options& options, CtlOutput& output)
{
    output.SetDecode(options.decode);
    const auto registers = FindRegisters(options.operands, output);
    if (!registers)
        return ExitCode::Usage;
    return ReadAll(*registers, options, output);
}

ExitCode RunDump(const CtlOptions::Options& options, CtlOutput& output)
{
    output.SetDecode(options.decode);
    std::vector<const Register*> registers;
    for (const auto& reg : ChargerRegisters::All())
        registers.push_back(&reg);
    return ReadAll(registers, options, output);
}

// Why a value outside the limits is not written, empty when it is within
// them: every writing command refuses such a value unless --force.
std::string LimitRefusal(const Register& reg, int32_t value, ChargerRegisters::ValueSource source)
{
    const auto warning = reg.LimitWarning(value, source);
    if (warning.empty())
        return {};
    return std::string(reg.key) + " " + std::to_string(value) + " " + std::string(reg.unit) +
           " refused: " + std::string(warning) + " (limits " + std::to_string(reg.lowerLimit) + ".." +
           std::to_string(reg.upperLimit) + " " + std::string(reg.unit) + "; --force writes it)";
}

std::string_view DescribeValueProblem(ValueText::Status status, bool hexadecimal)
{
    switch (status) {
    case ValueText::Status::Ok:
        return "";
    case ValueText::Status::Empty:
        return "is empty";
    case ValueText::Status::Malformed:
        return hexadecimal ? "is not 1 to 4 hexadecimal digits (7904, 12 or 0x12)"
                           : "is not a number (decimal, or hexadecimal after 0x)";
    case ValueText::Status::OutOfRange:
        return "is outside 0..65535";
    }
    return "cannot be read";
}

// The word to write, or nothing after saying why it is refused.
std::optional<uint16_t> CheckedWriteValue(const Register& reg, const std::string& text, bool force, CtlOutput& output)
{
    if (!reg.writable) {
        Refuse(output, ExitCode::Usage, std::string(reg.key) + " is read-only");
        return std::nullopt;
    }
    const bool hexadecimal = reg.form == ChargerRegisters::ValueForm::Hex;
    const auto parsed = ValueText::ParseWord(text, hexadecimal);
    if (parsed.status != ValueText::Status::Ok) {
        Refuse(output, ExitCode::Usage,
               std::string(reg.key) + " value '" + text + "' " +
                   std::string(DescribeValueProblem(parsed.status, hexadecimal)));
        return std::nullopt;
    }
    if (const auto refusal = LimitRefusal(reg, parsed.word, ChargerRegisters::ValueSource::PanelWrite);
        !refusal.empty() && !force) {
        Refuse(output, ExitCode::Usage, refusal);
        return std::nullopt;
    }
    return parsed.word;
}

// Reads the register back, as the chip may keep only some of the bits: a
// difference in bits the chip does not use is a note, one in bits it uses
// a failure.
bool VerifyKept(ChargerBus& bus, const Register& reg, uint16_t sent, CtlOutput& output)
{
    uint16_t kept = 0;
    if (const int32_t status = bus.Read(reg, kept); status != 0) {
        output.Failure(Operation::Read, reg, status, bus.LastAttempts());
        return false;
    }
    output.Register(Operation::Read, reg, kept);
    if (kept == sent)
        return true;
    const bool usedBitsDiffer = ((kept ^ sent) & reg.usedBits) != 0;
    output.Mismatch(reg, sent, kept, usedBitsDiffer);
    return !usedBitsDiffer;
}

struct WriteOutcome {
    bool written; // the write itself went through
    bool kept;    // and, when read back, the chip kept the bits it uses
};

// warning: the limit warning of a value written with --force, else empty.
// The read back is skipped when a stop signal ended the set.
WriteOutcome WriteOne(ChargerBus& bus, const Register& reg, uint16_t word, bool readBack, CtlOutput& output,
                      std::string_view warning = {})
{
    const int32_t status = bus.Write(reg, word);
    if (status != 0) {
        output.Failure(Operation::Write, reg, status, bus.LastAttempts());
        return {false, false};
    }
    output.Register(Operation::Write, reg, word, warning);
    if (!readBack || bus.StopSignal() != 0)
        return {true, true};
    return {true, VerifyKept(bus, reg, word, output)};
}

ExitCode RunWrite(const CtlOptions::Options& options, CtlOutput& output)
{
    const auto* reg = FindRegister(options.operands[0]);
    if (reg == nullptr)
        return Refuse(output, ExitCode::Usage, UnknownRegister(options.operands[0]));
    const auto word = CheckedWriteValue(*reg, options.operands[1], options.force, output);
    if (!word)
        return ExitCode::Usage;
    ExitCode failure = ExitCode::Success;
    auto bus = OpenBus(options, output, failure);
    if (!bus)
        return failure;
    // Only --force lets such a value through; what it overrides is said.
    const auto warning = reg->LimitWarning(*word, ChargerRegisters::ValueSource::PanelWrite);
    if (!warning.empty())
        output.Warning(*reg, *word, warning);
    const auto outcome = WriteOne(*bus, *reg, *word, true, output, warning);
    if (const int signal = bus->StopSignal())
        return ReportStop(signal, Operation::Write, {reg},
                          outcome.written ? std::vector{reg} : std::vector<const Register*>{}, output);
    return outcome.written && outcome.kept ? ExitCode::Success : ExitCode::TransactionFailed;
}

ExitCode RunApply(const CtlOptions::Options& options, CtlOutput& output)
{
    ExitCode failure = ExitCode::Success;
    const auto values = ReadFileToWrite(options, output, failure);
    if (!values)
        return failure;
    auto bus = OpenBus(options, output, failure);
    if (!bus)
        return failure;
    WarnAboutLimits(*values, output);
    const bool allWritten = WriteFileValues(*bus, *values, true, output);
    if (const int signal = bus->StopSignal())
        return StoppedBy(signal);
    return allWritten ? ExitCode::Success : ExitCode::TransactionFailed;
}

// The place is tried before the bus is touched, so one that cannot take the
// file is refused first; the old file is replaced only when all four
// registers were read, so a failed read never leaves a file of guesses.
ExitCode RunSave(const CtlOptions::Options& options, CtlOutput& output)
{
    std::string reason;
    if (!AtomicWrite::CanReplace(options.operands[0], reason))
        return Refuse(output, ExitCode::Usage, reason);
    ExitCode failure = ExitCode::Success;
    auto bus = OpenBus(options, output, failure);
    if (!bus)
        return failure;
    InputDataFile::Words words{};
    const auto planned = WriteOrderRegisters();
    for (std::size_t i = 0; i < planned.size(); ++i) {
        const int32_t status = bus->Read(*planned[i], words[i]);
        if (status != 0) {
            output.Failure(Operation::Read, *planned[i], status, bus->LastAttempts());
            output.Message(options.operands[0] + " is left as it was");
            if (const int signal = bus->StopSignal())
                return ReportStop(signal, Operation::Read, planned, {planned.begin(), planned.begin() + i}, output);
            return ExitCode::TransactionFailed;
        }
        output.Register(Operation::Read, *planned[i], words[i]);
    }
    if (!InputDataFile::Save(options.operands[0], words, reason))
        return Refuse(output, ExitCode::Usage, reason);
    return ExitCode::Success;
}

std::array<int32_t, 4> ValuesInWriteOrder(const InputDataFile::Values& values)
{
    return {values.chargeOption, values.chargeCurrent, values.chargeVoltage, values.inputCurrent};
}

} // namespace

ExitCode StoppedBy(int signal)
{
    return static_cast<ExitCode>(128 + signal);
}

std::unique_ptr<ChargerBus> OpenBus(const CtlOptions::Options& options, CtlOutput& output, ExitCode& failure,
                                    AdapterWait wait)
{
    auto choice = ComponentRegistry::Create(options.adapter, UdevHotplugSource::OpenOrKernel);
    if (!choice.component) {
        failure = Refuse(output, ExitCode::Usage, choice.error);
        return nullptr;
    }
    auto bus = std::make_unique<ChargerBus>(std::move(choice.component), options.trace);
    std::string reason;
    // Refused before anything reaches the bus, so a run is never without
    // the log it was asked to keep.
    const auto logStopped = [&output](const std::string& why) { output.LogStopped(why); };
    if (!options.traceFile.empty() && !bus->OpenTraceFile(options.traceFile, logStopped, reason)) {
        failure = Refuse(output, ExitCode::Usage, reason);
        return nullptr;
    }
    if (!bus->Open(reason)) {
        // A bridge whose driver is still starting is waited for, as by the
        // window: opening it now would let every transfer time out.
        const auto saying = [&output](const std::string& bridge) {
            output.Message(bridge + ": waiting for its driver to finish starting");
        };
        if (bus->WaitWhileStarting(kStartingBridgeWait, saying))
            return bus;
        if (wait == AdapterWait::WhenEventsWatched && bus->WaitForAdapter()) {
            output.Message(reason + "; waiting for one to be plugged in");
            return bus;
        }
        failure = Refuse(output, ExitCode::NoAdapter, reason);
        return nullptr;
    }
    return bus;
}

void WarnAboutLimits(const InputDataFile::Values& values, CtlOutput& output)
{
    const auto numbers = ValuesInWriteOrder(values);
    for (std::size_t i = 0; i < ChargerRegisters::kWriteOrder.size(); ++i) {
        const auto& reg = ChargerRegisters::Get(ChargerRegisters::kWriteOrder[i]);
        const auto warning = reg.LimitWarning(numbers[i], ChargerRegisters::ValueSource::InputFile);
        if (!warning.empty())
            output.Warning(reg, numbers[i], warning);
    }
}

std::string FileLimitRefusal(const InputDataFile::Values& values)
{
    const auto numbers = ValuesInWriteOrder(values);
    for (std::size_t i = 0; i < ChargerRegisters::kWriteOrder.size(); ++i) {
        auto refusal = LimitRefusal(ChargerRegisters::Get(ChargerRegisters::kWriteOrder[i]), numbers[i],
                                    ChargerRegisters::ValueSource::InputFile);
        if (!refusal.empty())
            return refusal;
    }
    return {};
}

std::optional<InputDataFile::Values> ReadFileToWrite(const CtlOptions::Options& options, CtlOutput& output,
                                                     ExitCode& failure)
{
    auto outcome = InputDataFile::Read(options.operands[0]);
    if (!outcome.values) {
        failure = Refuse(output, ExitCode::Usage, outcome.reason);
        return std::nullopt;
    }
    if (const auto refusal = FileLimitRefusal(*outcome.values); !refusal.empty() && !options.force) {
        failure = Refuse(output, ExitCode::Usage, refusal);
        return std::nullopt;
    }
    return std::move(outcome.values);
}

bool WriteFileValues(ChargerBus& bus, const InputDataFile::Values& values, bool readBack, CtlOutput& output)
{
    // The reader only hands out values of 0..65535, so each is one word.
    const auto numbers = ValuesInWriteOrder(values);
    const auto planned = WriteOrderRegisters();
    std::vector<const Register*> written;
    bool allWritten = true;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        const auto& reg = *planned[i];
        const auto warning = reg.LimitWarning(numbers[i], ChargerRegisters::ValueSource::InputFile);
        const auto outcome = WriteOne(bus, reg, static_cast<uint16_t>(numbers[i]), readBack, output, warning);
        if (outcome.written)
            written.push_back(&reg);
        allWritten = outcome.written && outcome.kept && allWritten;
        if (const int signal = bus.StopSignal()) {
            ReportStop(signal, Operation::Write, planned, written, output);
            return false;
        }
    }
    return allWritten;
}

namespace {

ExitCode RunCommand(const CtlOptions::Options& options, CtlOutput& output)
{
    using CtlOptions::Command;
    switch (options.command) {
    case Command::List:
        return RunList(options, output);
    case Command::Read:
        return RunRead(options, output);
    case Command::Write:
        return RunWrite(options, output);
    case Command::Dump:
        return RunDump(options, output);
    case Command::Apply:
        return RunApply(options, output);
    case Command::Watch:
        return CtlWatch::Run(options, output);
    case Command::Save:
        return RunSave(options, output);
    case Command::Help:
    case Command::Version:
        break;
    }
    return ExitCode::Usage;
}

} // namespace

ExitCode Run(const CtlOptions::Options& options, CtlOutput& output)
{
    const ExitCode result = RunCommand(options, output);
    // A log that was asked for and stopped is a file that cannot be
    // written; a failed transaction still says more.
    if (result == ExitCode::Success && output.HasLogStopped())
        return static_cast<ExitCode>(output.EndForStoppedLog(static_cast<int>(ExitCode::Usage)));
    return result;
}

} // namespace CtlCommands
