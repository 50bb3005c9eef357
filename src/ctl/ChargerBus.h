#pragma once

#include "adapter/AdapterEvents.h"
#include "adapter/RegisterAccess.h"
#include "adapter/TraceFile.h"
#include "adapter/frmUSB.h"
#include "core/ChargerRegisters.h"
#include "ctl/SignalHold.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The open adapter and the retrying transactions on the charger, as the
// window uses them. Closes the adapter when it goes out of scope, so every
// way out of a command closes it once.
//
// From its first transaction on, SIGINT and SIGTERM are held back
// (SignalHold): the transactions of a set (a command's, or one tick of
// watch) that go through are never cut short by them, but once a
// transaction of the set has failed a held signal ends the set: the failing
// transaction makes no further attempt, and StopSignal tells the command to
// start no other. Before it, as while watch waits for a bridge, a signal
// ends the program as it always did.
class ChargerBus {
public:
    explicit ChargerBus(std::unique_ptr<VexlinkLib::Vexlink> component, bool trace);
    ~ChargerBus();
    ChargerBus(const ChargerBus&) = delete;
    ChargerBus& operator=(const ChargerBus&) = delete;

    // Logs every transaction attempt in the file from now on; on false,
    // reason says why the file cannot be used. onStop is called once when a
    // write to the file fails later and the log stops.
    bool OpenTraceFile(const std::string& path, std::function<void(const std::string&)> onStop, std::string& reason);

    // Opens the first free adapter; on false, reason says what went wrong.
    bool Open(std::string& reason);

    // The component's device events; nullptr when it has none to watch.
    AdapterEvents* Events();
    // True when Open found no adapter but the component watches device
    // events: it then takes the adapter up by itself once one is plugged in,
    // and the bus is kept as open.
    bool WaitForAdapter();
    // True once a bridge that Open found still starting (its driver in the
    // middle of its probe) has been taken up, waiting on the component's
    // events for at most limit; false at once when none was starting.
    // onWait is called once when there is something to wait for.
    bool WaitWhileStarting(std::chrono::milliseconds limit, const std::function<void(const std::string&)>& onWait);

    int32_t Read(const ChargerRegisters::Register& reg, uint16_t& word);
    int32_t Write(const ChargerRegisters::Register& reg, uint16_t word);
    // How many attempts the last Read or Write made.
    int LastAttempts() const { return access_.Comm().LastAttempts(); }

    // A new set of transactions starts (watch's next tick).
    void BeginSet() { setFailing_ = false; }
    // The signal that ends the set here, 0 while it goes on.
    int StopSignal();

private:
    void HoldSignals();
    bool MayRetry();

    std::optional<SignalHold> signalHold_; // from the first transaction to the last
    TraceFile traceFile_;                  // outlives every transaction of usb_
    frmUSB usb_;
    RegisterAccess access_;
    bool open_ = false;
    bool noneFree_ = false;
    bool setFailing_ = false;
    int stopSignal_ = 0;
};
