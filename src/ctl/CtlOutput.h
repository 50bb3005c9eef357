#pragma once

#include "core/ChargerRegisters.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// What rk9417ctl prints on standard output: text lines, or with --json one
// JSON object per line. Messages for people go to standard error.
class CtlOutput {
public:
    enum class Operation { Read, Write };

    CtlOutput(std::FILE* out, std::FILE* err, bool json) : out_(out), err_(err), json_(json) {}

    // With decode on, a word that was read is followed by its fields: text
    // lines "  bits 14-13  Watchdog timer: 11 = 175s", or a "fields" array.
    void SetDecode(bool decode) { decode_ = decode; }

    void Adapter(std::string_view name);
    // A register word that was read or written; a write forced past the
    // limits carries their warning.
    void Register(Operation operation, const ChargerRegisters::Register& reg, uint16_t word,
                  std::string_view warning = {});
    // A transaction that failed after its attempts (four, unless a stop
    // signal cut them short).
    void Failure(Operation operation, const ChargerRegisters::Register& reg, int32_t status, int attempts = 4);
    // The start of a watch tick; reason is empty when the file was read.
    void Tick(int64_t tick, bool fromFile, std::string_view reason);
    // A value from a file outside the charger's limits, written with --force.
    void Warning(const ChargerRegisters::Register& reg, int32_t value, std::string_view text);
    // The word the chip kept after a write differs from the word sent;
    // usedBitsDiffer tells a failure from a note about unused bits.
    void Mismatch(const ChargerRegisters::Register& reg, uint16_t sent, uint16_t kept, bool usedBitsDiffer);
    // A command that ends without reaching the charger (a refusal, an
    // adapter that cannot be opened): the reason, and with --json one
    // object that carries the exit code too.
    void Outcome(int exitCode, std::string_view text);

    // The bus log stopped after a failed write; its own line on standard
    // error said why. The command still runs to its end, and then ends with
    // EndForStoppedLog.
    void LogStopped(std::string_view reason) { logFailure_ = reason; }
    bool HasLogStopped() const { return !logFailure_.empty(); }
    // The exit code for a log that stopped; with --json its object too.
    int EndForStoppedLog(int exitCode);

    // One line on standard error, prefixed with the tool's name; control
    // bytes in it are shown escaped, as they are in text lines on standard
    // output.
    void Message(std::string_view text);
    void Flush();

    // A JSON string; bytes that are not UTF-8 (a file name in another
    // encoding) become U+FFFD, so the output always parses.
    static std::string JsonString(std::string_view text);

private:
    void Line(const std::string& line);
    void FieldLines(const ChargerRegisters::Register& reg, uint16_t word);
    static std::string FieldsArray(const ChargerRegisters::Register& reg, uint16_t word);

    std::FILE* out_;
    std::FILE* err_;
    bool json_;
    bool decode_ = false;
    std::string logFailure_;
};
