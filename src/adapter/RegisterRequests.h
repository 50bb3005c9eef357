#pragma once

#include "adapter/BusWorker.h"
#include "adapter/RegisterAccess.h"
#include "core/ChargerRegisters.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The register transactions as the window asks for them: each is handed to
// the bus's worker and its outcome comes back later, on the window's
// thread, to the function given. The transactions themselves are those of
// RegisterAccess (the four attempts, their trace lines, their statuses).
class RegisterRequests {
public:
    struct WordToWrite {
        const ChargerRegisters::Register* reg;
        uint16_t word;
    };

    RegisterRequests(RegisterAccess& access, BusWorker& worker);

    void Read(const ChargerRegisters::Register& reg, std::function<void(RegisterAccess::ReadResult)> done);
    void Write(const ChargerRegisters::Register& reg, uint16_t word, std::function<void(int32_t status)> done);
    // One job for a timed mode's tick: the words in their order, each with
    // its four attempts; done learns whether every one was written.
    void WriteSet(std::vector<WordToWrite> words, std::function<void(bool allWritten)> done);

    // The window is going: a transfer that timed out is not tried again,
    // and a set stops at the first register that was not written. What the
    // bus takes is still written whole.
    void BeginClosing() { closing_ = true; }
    // True once a transaction failed after BeginClosing().
    bool FailedWhileClosing() const { return failedWhileClosing_; }

    // True once any transaction was asked for.
    bool Asked() const { return asked_; }

    // A line of its own in the bus log (trace and trace file), written now.
    void Note(const std::string& line);

    BusWorker& Worker() { return worker_; }

private:
    void NoteOutcome(int32_t status);

    RegisterAccess& access_;
    BusWorker& worker_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> failedWhileClosing_{false};
    bool asked_ = false; // the asker's thread only
};
