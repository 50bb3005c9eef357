/*
 * Wraps the adapter component for the window: it opens the first free adapter, turns the window's
 * byte pairs into the component's signed 16-bit words and back, and traces each read and write as
 * one line to a stream and a TraceFile, either of which may be absent. The trace targets can be
 * set from another thread, so they are only used under traceMutex_.
 */
#include "adapter/frmUSB.h"

#include "adapter/TraceFile.h"

#include <string>
#include <utility>

frmUSB::frmUSB(std::unique_ptr<VexlinkLib::Vexlink> component) : component_(std::move(component)) {}

void frmUSB::SetTrace(std::FILE* stream)
{
    const std::lock_guard<std::mutex> lock(traceMutex_);
    trace_ = stream;
}

void frmUSB::SetTraceFile(TraceFile* file)
{
    const std::lock_guard<std::mutex> lock(traceMutex_);
    traceFile_ = file;
}

frmUSB::OpenResult frmUSB::OpenFirstFree()
{
    std::string names;
    int32_t count = 0;
    component_->FindFreeDevices(1, count, names);
    if (count < 1)
        return {OpenResult::Outcome::NoneFree, {}};
    // Only the first name of the comma-separated list is opened; a list
    // that starts with a comma therefore opens the empty name.
    const auto comma = names.find(',');
    if (comma != std::string::npos)
        names.resize(comma);
    const bool opened = component_->OpenDevice(names) == 0;
    return {opened ? OpenResult::Outcome::Opened : OpenResult::Outcome::Refused, std::move(names)};
}

void frmUSB::CloseDevice()
{
    component_->Close();
}

// Builds the signed word with the bit pattern of MS*256+LS without overflowing: MS 0x80, LS 0x01
// gives -32768+0+1 = -32767, pattern 0x8001; MS 0xFF, LS 0xFF gives -1.
int16_t frmUSB::PackWord(uint8_t yMSData, uint8_t yLSData)
{
    if (yMSData > 127)
        return static_cast<int16_t>(-32768 + (yMSData - 128) * 256 + yLSData);
    return static_cast<int16_t>(yMSData * 256 + yLSData);
}

// The inverse of PackWord: -1 becomes 32767, giving MS 127 and LS 255, and bit 15 then raises MS
// back to 255.
void frmUSB::UnpackWord(int16_t word, uint8_t& yMSData, uint8_t& yLSData)
{
    int32_t value = word;
    const bool bit15 = value < 0;
    if (bit15)
        value += 32768;
    int32_t ms = value / 256;
    yLSData = static_cast<uint8_t>(value - ms * 256);
    if (bit15)
        ms += 128;
    yMSData = static_cast<uint8_t>(ms);
}

// For example, an address byte of 0xC8 is passed as 200, not -56.
int16_t frmUSB::AddressForComponent() const
{
    // The address travels as a byte widened to 16 bits.
    return static_cast<int16_t>(static_cast<uint8_t>(nDeviceAddress));
}

int32_t frmUSB::ReadSMBusWord(uint8_t ySubCommand, uint8_t& yMSData, uint8_t& yLSData)
{
    int16_t word = 0;
    const int16_t result = component_->ReadWord(ySubCommand, word, AddressForComponent());
    // The transaction is traced before its result is looked at, so failures are logged too; on
    // failure the output bytes are left as they were.
    TraceRead(ySubCommand, result == 0, static_cast<uint16_t>(word), result);
    if (result != 0)
        return result;
    UnpackWord(word, yMSData, yLSData);
    return 0;
}

int32_t frmUSB::WriteSMBusWord(uint8_t ySubCommand, uint8_t yMSData, uint8_t yLSData)
{
    const int16_t packed = PackWord(yMSData, yLSData);
    int16_t result = component_->WriteWord(ySubCommand, packed, AddressForComponent());
    // A write only succeeds when the call and the transaction status agree.
    if (result == 0)
        result = component_->LastError();
    // The trace shows the packed word as unsigned hex, as sent, with the combined status.
    TraceWrite(ySubCommand, static_cast<uint16_t>(packed), result);
    return result;
}

void frmUSB::TraceRead(uint8_t command, bool ok, uint16_t word, int32_t status) const
{
    if (!Tracing())
        return;
    char line[96];
    const unsigned address = static_cast<uint8_t>(nDeviceAddress);
    // A failed read logs data=---- because word then holds no register value.
    if (ok)
        std::snprintf(line, sizeof line, "read-word addr=0x%02X cmd=0x%02X data=0x%04X status=%d", address,
                      static_cast<unsigned>(command), static_cast<unsigned>(word), static_cast<int>(status));
    else
        std::snprintf(line, sizeof line, "read-word addr=0x%02X cmd=0x%02X data=---- status=%d", address,
                      static_cast<unsigned>(command), static_cast<int>(status));
    EmitTrace(line);
}

void frmUSB::TraceWrite(uint8_t command, uint16_t word, int32_t status) const
{
    if (!Tracing())
        return;
    char line[96];
    std::snprintf(line, sizeof line, "write-word addr=0x%02X cmd=0x%02X data=0x%04X status=%d",
                  static_cast<unsigned>(static_cast<uint8_t>(nDeviceAddress)), static_cast<unsigned>(command),
                  static_cast<unsigned>(word), static_cast<int>(status));
    EmitTrace(line);
}

// One text for both places, so the file holds exactly the lines that
// standard error shows.
void frmUSB::EmitTrace(const std::string& line) const
{
    // Holding the lock for both outputs keeps lines from different threads from interleaving and
    // keeps SetTrace or SetTraceFile from swapping a target during a write.
    const std::lock_guard<std::mutex> lock(traceMutex_);
    if (std::FILE* trace = trace_; trace != nullptr) {
        std::fprintf(trace, "%s\n", line.c_str());
        std::fflush(trace);
    }
    if (TraceFile* file = traceFile_; file != nullptr)
        file->Append(line);
}

void frmUSB::Note(const std::string& line) const
{
    if (Tracing())
        EmitTrace(line);
}
