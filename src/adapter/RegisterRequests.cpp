#include "adapter/RegisterRequests.h"

#include "adapter/AdapterStatus.h"

#include <memory>
#include <utility>

RegisterRequests::RegisterRequests(RegisterAccess& access, BusWorker& worker) : access_(access), worker_(worker)
{
    // Leaving the program starts no further attempt of a failing
    // transaction; while the window closes, only a transfer that never
    // finished is not tried again, so a stalled bus costs the end one
    // attempt and a bus that only stumbles still takes the last writes.
    access_.Comm().SetRetryGate(
        [this](int32_t status) { return !worker_.Stopping() && !(closing_ && status == AdapterStatus::kTimedOut); });
}

void RegisterRequests::Read(const ChargerRegisters::Register& reg, std::function<void(RegisterAccess::ReadResult)> done)
{
    asked_ = true;
    auto result = std::make_shared<RegisterAccess::ReadResult>();
    worker_.Run(
        [this, &reg, result] {
            *result = access_.Read(reg);
            NoteOutcome(result->status);
        },
        [result, done = std::move(done)] { done(*result); });
}

void RegisterRequests::Write(const ChargerRegisters::Register& reg, uint16_t word,
                             std::function<void(int32_t status)> done)
{
    asked_ = true;
    auto status = std::make_shared<int32_t>(0);
    worker_.Run(
        [this, &reg, word, status] {
            *status = access_.Write(reg, word);
            NoteOutcome(*status);
        },
        [status, done = std::move(done)] { done(*status); });
}

void RegisterRequests::WriteSet(std::vector<WordToWrite> words, std::function<void(bool allWritten)> done)
{
    asked_ = true;
    auto allWritten = std::make_shared<bool>(true);
    worker_.Run(
        [this, words = std::move(words), allWritten] {
            for (const WordToWrite& item : words) {
                // The program is ending and the set cannot be whole: no
                // further register.
                if (worker_.Stopping() || (closing_ && !*allWritten))
                    return;
                const int32_t status = access_.Write(*item.reg, item.word);
                NoteOutcome(status);
                *allWritten = status == 0 && *allWritten;
            }
        },
        [allWritten, done = std::move(done)] { done(*allWritten); });
}

void RegisterRequests::NoteOutcome(int32_t status)
{
    if (status != 0 && closing_)
        failedWhileClosing_ = true;
}

void RegisterRequests::Note(const std::string& line)
{
    access_.Usb().Note(line);
}
