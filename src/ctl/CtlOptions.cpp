/*
 * Parses the rk9417ctl command line in two passes. Split sorts the arguments into flags and raw
 * option values held in a RawCommandLine, and collects everything else as words. Parse then looks
 * the first word up in kCommands, checks its operand count and which options belong to it, and
 * converts watch's period and count. Every refusal returns a Parsed with no options and one
 * message. The help and version texts are built here too, with the help listing the registry's
 * components.
 */
#include "ctl/CtlOptions.h"

#include "RkVersion.h"
#include "adapter/ComponentRegistry.h"

#include <array>
#include <string_view>

namespace CtlOptions {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
// In nanoseconds, like every period here; ParsePeriod refuses anything shorter, so 0.0009 seconds
// fails.
constexpr int64_t kShortestPeriod = 1'000'000; // 1 ms: a tick reads a file and sends four words
constexpr int64_t kLongestPeriodSeconds = 86'400;
// ParseCount refuses any count above this.
constexpr int64_t kMostTicks = 1'000'000'000;

struct CommandName {
    std::string_view name;
    Command command;
    // Inclusive bounds on the words after the command name; Parse refuses a count outside them.
    std::size_t fewestOperands;
    std::size_t mostOperands;
};

// The largest size_t, so no operand count exceeds it: read takes one register or more.
constexpr std::size_t kAny = static_cast<std::size_t>(-1);

constexpr std::array<CommandName, 7> kCommands = {{
    {"list", Command::List, 0, 0},
    {"read", Command::Read, 1, kAny},
    {"write", Command::Write, 2, 2},
    {"dump", Command::Dump, 0, 0},
    {"apply", Command::Apply, 1, 1},
    {"watch", Command::Watch, 1, 1},
    {"save", Command::Save, 1, 1},
}};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsAllDigits(std::string_view text)
{
    // Empty text is refused, which rejects a period such as ".5" (empty whole part) or "5." (empty
    // fraction).
    if (text.empty())
        return false;
    for (char c : text)
        if (!IsDigit(c))
            return false;
    return true;
}

// "-5" is an operand (a value that write refuses), not an option.
bool LooksLikeOption(const std::string& argument)
{
    // A lone "-" is an operand too, since the size must exceed one; "--" never reaches here while
    // options are still being read, because Split handles it first.
    return argument.size() > 1 && argument[0] == '-' && !IsDigit(argument[1]);
}

std::optional<int64_t> ParseCount(const std::string& text)
{
    // At most ten digits keeps std::stoll within int64_t; leading zeros count toward the ten, so
    // "00000000001" is refused.
    if (!IsAllDigits(text) || text.size() > 10)
        return std::nullopt;
    const int64_t count = std::stoll(text);
    // Zero is refused, so a given count means at least one tick.
    if (count < 1 || count > kMostTicks)
        return std::nullopt;
    return count;
}

const CommandName* FindCommand(std::string_view name)
{
    for (const auto& entry : kCommands)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

struct RawCommandLine {
    std::vector<std::string> words; // command name first, then its operands
    // Values stay as text until Parse checks them; a repeated option keeps its last value because
    // TakeValue overwrites.
    std::optional<std::string> adapter;
    std::optional<std::string> period;
    std::optional<std::string> count;
    std::optional<std::string> traceFile;
    bool help = false;
    bool version = false;
    bool trace = false;
    bool json = false;
    bool force = false;
    bool decode = false;
};

// Takes the value of an option given as --name=value or --name value.
bool TakeValue(const std::vector<std::string>& arguments, std::size_t& i, std::string_view inlineValue, bool hasInline,
               std::optional<std::string>& target, std::string& error, std::string_view name)
{
    // An inline value may be empty ("--adapter="); Parse refuses that for the adapter and the
    // trace file, and ParsePeriod refuses it for the period.
    if (hasInline) {
        target = std::string(inlineValue);
        return true;
    }
    if (i + 1 >= arguments.size()) {
        error = "option --" + std::string(name) + " needs a value";
        return false;
    }
    // The next argument is taken even if it looks like an option, so "--adapter --json" names an
    // adapter "--json".
    target = arguments[++i];
    return true;
}

bool TakeOption(const std::vector<std::string>& arguments, std::size_t& i, RawCommandLine& raw, std::string& error)
{
    const std::string_view argument = arguments[i];
    // These are the only short options; bundling is not supported, so "-hV" falls through to
    // "unknown option".
    if (argument == "-h" || argument == "-V") {
        (argument == "-h" ? raw.help : raw.version) = true;
        return true;
    }
    if (!argument.starts_with("--")) {
        error = "unknown option '" + std::string(argument) + "'";
        return false;
    }
    const auto equals = argument.find('=');
    const bool hasInline = equals != std::string_view::npos;
    // For "--period=2", equals is 8 and the name is the six characters from offset 2, "period";
    // without '=' the name runs to the end.
    const auto name = argument.substr(2, hasInline ? equals - 2 : std::string_view::npos);
    const auto inlineValue = hasInline ? argument.substr(equals + 1) : std::string_view();
    if (name == "adapter")
        return TakeValue(arguments, i, inlineValue, hasInline, raw.adapter, error, name);
    if (name == "period")
        return TakeValue(arguments, i, inlineValue, hasInline, raw.period, error, name);
    if (name == "count")
        return TakeValue(arguments, i, inlineValue, hasInline, raw.count, error, name);
    if (name == "trace-file")
        return TakeValue(arguments, i, inlineValue, hasInline, raw.traceFile, error, name);
    bool* flag = name == "help"      ? &raw.help
                 : name == "version" ? &raw.version
                 : name == "trace"   ? &raw.trace
                 : name == "json"    ? &raw.json
                 : name == "force"   ? &raw.force
                 : name == "decode"  ? &raw.decode
                                     : nullptr;
    // A flag refuses any inline value, even an empty one as in "--json=".
    if (flag == nullptr || hasInline) {
        error = flag == nullptr ? "unknown option '" + std::string(argument) + "'"
                                : "option --" + std::string(name) + " takes no value";
        return false;
    }
    *flag = true;
    return true;
}

bool Split(const std::vector<std::string>& arguments, RawCommandLine& raw, std::string& error)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // Only the first "--" ends options; a later one is kept as a word. Before it, options may
        // stand before or after the command and its operands.
        if (!optionsEnded && arguments[i] == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && LooksLikeOption(arguments[i])) {
            if (!TakeOption(arguments, i, raw, error))
                return false;
            continue;
        }
        // The command name lands here too, as the first word.
        raw.words.push_back(arguments[i]);
    }
    return true;
}

bool CheckWatchOptions(const RawCommandLine& raw, Options& options, std::string& error)
{
    const bool watch = options.command == Command::Watch;
    // Period and count are refused on other commands instead of being ignored.
    if (!watch && (raw.period || raw.count)) {
        error = "--period and --count belong to the watch command";
        return false;
    }
    if (!watch)
        return true;
    if (!raw.period) {
        error = "watch needs --period SECONDS";
        return false;
    }
    const auto period = ParsePeriod(*raw.period);
    if (!period) {
        error = "--period takes a number of seconds from 0.001 to 86400, not '" + *raw.period + "'";
        return false;
    }
    options.periodNanoseconds = *period;
    // Without --count, options.count stays empty.
    if (raw.count) {
        options.count = ParseCount(*raw.count);
        if (!options.count) {
            error = "--count takes a whole number of ticks from 1, not '" + *raw.count + "'";
            return false;
        }
    }
    return true;
}

Parsed Refuse(std::string error)
{
    return {std::nullopt, std::move(error)};
}

} // namespace

std::optional<int64_t> ParsePeriod(const std::string& text)
{
    // Only plain decimal digits with one optional point are accepted: no sign, exponent or spaces.
    // For "0.0015", whole is "0" and fraction is "0015", and the loop adds 1 × 1,000,000 and 5 ×
    // 100,000 for 1,500,000 ns.
    const auto point = text.find('.');
    const std::string_view whole = std::string_view(text).substr(0, point);
    std::string_view fraction =
        point == std::string::npos ? std::string_view() : std::string_view(text).substr(point + 1);
    // Six digits already exceed 86400, so the size check keeps std::stoll in range, and the value
    // is checked again below.
    if (!IsAllDigits(whole) || (point != std::string::npos && !IsAllDigits(fraction)) || whole.size() > 6)
        return std::nullopt;
    const int64_t seconds = std::stoll(std::string(whole));
    if (seconds > kLongestPeriodSeconds)
        return std::nullopt;
    // Nanoseconds are the finest step; further digits are cut.
    int64_t nanoseconds = 0;
    int64_t scale = kNanosecondsPerSecond;
    // Only the first nine fraction digits count: in "0.0010000009" the tenth digit is dropped,
    // which gives exactly 1,000,000 ns.
    for (char c : fraction.substr(0, 9)) {
        scale /= 10;
        nanoseconds += (c - '0') * scale;
    }
    const int64_t period = seconds * kNanosecondsPerSecond + nanoseconds;
    // Catches what the whole-seconds check lets through: "86400.5" passes it but is refused here,
    // as is "0.0009" for being under 1 ms.
    if (period < kShortestPeriod || period > kLongestPeriodSeconds * kNanosecondsPerSecond)
        return std::nullopt;
    return period;
}

Parsed Parse(const std::vector<std::string>& arguments)
{
    RawCommandLine raw;
    std::string error;
    if (!Split(arguments, raw, error))
        return Refuse(error);
    Options options;
    // Help and version win over every later check, so "bogus --help" prints help; only an error
    // from Split comes first.
    if (raw.help || raw.version) {
        options.command = raw.help ? Command::Help : Command::Version;
        return {options, {}};
    }
    if (raw.words.empty())
        return Refuse("no command given");
    const auto* command = FindCommand(raw.words.front());
    if (command == nullptr)
        return Refuse("unknown command '" + raw.words.front() + "'");
    options.command = command->command;
    options.operands.assign(raw.words.begin() + 1, raw.words.end());
    // For example, "write charge-current" has one operand, below write's two, and is refused.
    if (options.operands.size() < command->fewestOperands || options.operands.size() > command->mostOperands)
        return Refuse("wrong number of arguments for " + std::string(command->name));
    if (raw.force && options.command != Command::Write && options.command != Command::Apply &&
        options.command != Command::Watch)
        return Refuse("--force belongs to the write, apply and watch commands");
    if (raw.decode && options.command != Command::Read && options.command != Command::Dump)
        return Refuse("--decode belongs to the read and dump commands");
    if (raw.traceFile && raw.traceFile->empty())
        return Refuse("--trace-file needs a file name");
    // Checks run in a fixed order and only the first failure is reported, so a watch line with
    // both a bad --decode and no --period reports only the decode.
    if (!CheckWatchOptions(raw, options, error))
        return Refuse(error);
    // An empty name would silently mean the default adapter.
    if (raw.adapter && raw.adapter->empty())
        return Refuse("--adapter needs an adapter name");
    options.adapter = raw.adapter.value_or(std::string());
    options.trace = raw.trace;
    options.traceFile = raw.traceFile.value_or(std::string());
    options.json = raw.json;
    options.decode = raw.decode;
    options.force = raw.force;
    return {options, {}};
}

// Scans in the same way Split stops at "--", so a "--json" after it counts as an operand, not a
// request for JSON.
bool AsksForJson(const std::vector<std::string>& arguments)
{
    for (const auto& argument : arguments) {
        if (argument == "--")
            return false;
        if (argument == "--json")
            return true;
    }
    return false;
}

std::string HelpText()
{
    return std::string("Usage: rk9417ctl [--adapter NAME] [--trace] [--trace-file FILE] [--json] COMMAND ...\n"
                       "Reads and writes the registers of an rk9417/418/419 charger from the command line.\n"
                       "\n"
                       "Commands:\n"
                       "  list                 the free adapters, one per line, in the order they are tried\n"
                       "  read REG... [--decode]\n"
                       "                       read registers: name, command code, word, and value with unit;\n"
                       "                       --decode adds the charge option's fields, one per line\n"
                       "  write REG VALUE      write a register and read back the word the chip kept; VALUE is\n"
                       "                       decimal (2048) or hexadecimal (0x0800); charge-option is always\n"
                       "                       1 to 4 hexadecimal digits, with or without 0x (7904, 12 = 0x0012)\n"
                       "  dump [--decode]      read all six registers\n"
                       "  apply FILE           write the four values of an input data file once, each read back\n"
                       "  watch FILE --period SECONDS [--count N]\n"
                       "                       read the file every period and write it; when it cannot be\n"
                       "                       read or holds a value outside the limits, write the last good\n"
                       "                       values again; ends on SIGINT, SIGTERM or after N ticks\n"
                       "  save FILE            read the four control registers into an input data file\n"
                       "                       that apply and the window's Input by File read back\n"
                       "\n"
                       "Registers: charge-option (0x12), charge-current (0x14), charge-voltage (0x15),\n"
                       "  input-current (0x3F), manufacturer-id (0xFE), device-id (0xFF); the command code\n"
                       "  may stand for the name.\n"
                       "\n"
                       "Options:\n"
                       "  --adapter NAME       the adapter component; without it the default one:\n") +
           ComponentRegistry::Describe() +
           "  --trace              print every bus transaction attempt on standard error\n"
           "  --trace-file FILE    append the same lines to FILE, each after its local time\n"
           "  --json               print one JSON object per register or result\n"
           "  --force              write a current or voltage outside the charger's limits (write,\n"
           "                       apply, watch); without it such a value is refused\n"
           "  -h, --help           show this help\n"
           "  -V, --version        show the version\n"
           "\n"
           "Exit status:\n"
           "  0  success\n"
           "  1  a transaction failed after its four attempts, or the chip kept other used bits\n"
           "  2  bad usage, or a value or file refused\n"
           "  3  no adapter could be opened\n"
           "  130, 143  SIGINT or SIGTERM ended a set whose transactions were failing\n";
}

std::string VersionText()
{
    // Built from RkVersion's fields and ends with a newline, because Run prints it with fputs,
    // which adds none.
    return std::string("rk9417ctl ") + RkVersion::kFileVersion + " (" + RkVersion::kFileDescription + ")\n";
}

} // namespace CtlOptions
