#pragma once

#include "adapter/Vexlink.h"

#include <cstdint>
#include <cstdio>
#include <memory>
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
    void SetTrace(std::FILE* stream) { trace_ = stream; }
    // With a file set, the same lines go there too, each after its time.
    void SetTraceFile(TraceFile* file) { traceFile_ = file; }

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
    std::FILE* trace_ = nullptr;
    TraceFile* traceFile_ = nullptr;
};
