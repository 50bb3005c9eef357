#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The command line of rk9417ctl, parsed by hand: the tool links no Qt so
// that a script calling it in a loop pays little for each start.
namespace CtlOptions {

enum class Command { Help, Version, List, Read, Write, Dump, Apply, Watch, Save };

struct Options {
    Command command = Command::Help;
    std::vector<std::string> operands;
    std::string adapter; // empty: the registry's default component
    bool trace = false;
    std::string traceFile; // empty: no bus log in a file
    bool json = false;
    bool decode = false; // read and dump only
    bool force = false;
    int64_t periodNanoseconds = 0; // watch only
    std::optional<int64_t> count;  // watch only
};

struct Parsed {
    std::optional<Options> options;
    std::string error; // set when options is empty
};

Parsed Parse(const std::vector<std::string>& arguments);

// A decimal number of seconds, 0.001 to 86400, as nanoseconds.
std::optional<int64_t> ParsePeriod(const std::string& text);

// Whether the command line asks for JSON, read even from one that cannot be
// parsed, so that its refusal is printed as JSON too.
bool AsksForJson(const std::vector<std::string>& arguments);

std::string HelpText();
std::string VersionText();

} // namespace CtlOptions
