#pragma once

#include "adapter/Vexlink.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

class TraceFile;

// Hosts the one adapter component of the program and carries the wrappers
// that turn its signed 16-bit words into the two bytes of a register word.
// Nothing here waits, shows anything or throws.
class frmUSB {
public:
    explicit frmUSB(std::unique_ptr<VexlinkLib::Vexlink> component);

    // SMBus device address of the charger, handed to every transaction as a
    // byte. Callers set it to 18 (0x12) before each retrying call.
    int16_t nDeviceAddress = 0;

    // What opening the first free adapter came to.
    struct OpenResult {
        enum class Outcome { Opened, NoneFree, Refused };
        Outcome outcome;
        std::string name; // the adapter tried; empty when none was free
    };

    // Asks the component for nothing beyond FindFreeDevices and OpenDevice,
    // so the window's start-up talks to the adapter exactly as it always
    // did; a caller that wants the refusal's status reads LastError itself.

    OpenResult OpenFirstFree();
    bool OpenFirstFreeDevice() { return OpenFirstFree().outcome == OpenResult::Outcome::Opened; }
    void CloseDevice();
    int32_t ReadSMBusWord(uint8_t ySubCommand, uint8_t& yMSData, uint8_t& yLSData);
    int32_t WriteSMBusWord(uint8_t ySubCommand, uint8_t yMSData, uint8_t yLSData);

    // With a stream set, every read-word and write-word attempt that reaches
    // the component prints one line there, flushed at once.
    // Either may change while the bus's worker traces: a stream or file
    // replaced here is no longer used once the call returns.
    void SetTrace(std::FILE* stream);
    // With a file set, the same lines go there too, each after its time.
    void SetTraceFile(TraceFile* file);
    // A line of the program's own in the same places (a tick it skipped),
    // from any thread.
    void Note(const std::string& line) const;

    VexlinkLib::Vexlink& Component() { return *component_; }

    // The signed form in which the component carries a register word.
    static int16_t PackWord(uint8_t yMSData, uint8_t yLSData);
    static void UnpackWord(int16_t word, uint8_t& yMSData, uint8_t& yLSData);

private:
    int16_t AddressForComponent() const;
    void TraceRead(uint8_t command, bool ok, uint16_t word, int32_t status) const;
    void TraceWrite(uint8_t command, uint16_t word, int32_t status) const;
    bool Tracing() const { return trace_ != nullptr || traceFile_ != nullptr; }
    void EmitTrace(const std::string& line) const;

    std::unique_ptr<VexlinkLib::Vexlink> component_;
    std::atomic<std::FILE*> trace_ = nullptr;
    std::atomic<TraceFile*> traceFile_ = nullptr;
    // The transactions' lines come from the bus's worker, notes from the
    // window: one line at a time.
    mutable std::mutex traceMutex_;
};
