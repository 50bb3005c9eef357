#include "adapter/RegisterRequests.h"

#include <memory>
#include <utility>

RegisterRequests::RegisterRequests(RegisterAccess& access, BusWorker& worker) : access_(access), worker_(worker)
{
    // Leaving the program starts no further attempt of a failing transaction.
    access_.Comm().SetRetryGate([&worker] { return !worker.Stopping(); });
}

void RegisterRequests::Read(const ChargerRegisters::Register& reg, std::function<void(RegisterAccess::ReadResult)> done)
{
    auto result = std::make_shared<RegisterAccess::ReadResult>();
    worker_.Run([this, &reg, result] { *result = access_.Read(reg); },
                [result, done = std::move(done)] { done(*result); });
}

void RegisterRequests::Write(const ChargerRegisters::Register& reg, uint16_t word,
                             std::function<void(int32_t status)> done)
{
    auto status = std::make_shared<int32_t>(0);
    worker_.Run([this, &reg, word, status] { *status = access_.Write(reg, word); },
                [status, done = std::move(done)] { done(*status); });
}

void RegisterRequests::WriteSet(std::vector<WordToWrite> words, std::function<void(bool allWritten)> done)
{
    auto allWritten = std::make_shared<bool>(true);
    worker_.Run(
        [this, words = std::move(words), allWritten] {
            for (const WordToWrite& item : words) {
                if (worker_.Stopping())
                    return; // the program is ending: no further register
                *allWritten = access_.Write(*item.reg, item.word) == 0 && *allWritten;
            }
        },
        [allWritten, done = std::move(done)] { done(*allWritten); });
}

void RegisterRequests::Note(const std::string& line)
{
    access_.Usb().Note(line);
}
