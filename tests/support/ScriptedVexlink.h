#pragma once

#include "adapter/Vexlink.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// A component that answers from a script and records every call, so tests
// see exactly what reached the adapter. Unscripted calls answer 0 (and a
// read answers word 0), like a bus that always succeeds.
class ScriptedVexlink final : public VexlinkLib::Vexlink {
public:
    enum class Member { FindFreeDevices, OpenDevice, Close, ReadWord, WriteWord, LastError };

    struct Call {
        Member member;
        int16_t command = 0;
        int16_t word = 0;
        int16_t address = 0;
        std::string name;
        int16_t result = 0;
    };

    struct ReadAnswer {
        int16_t result;
        int16_t word;
    };

    // Script
    int32_t freeCount = 1;
    std::string freeNames = "scripted";
    int16_t openResult = 0;
    std::deque<ReadAnswer> readAnswers;
    std::deque<int16_t> writeAnswers;
    // LastError is a const read on the component; the script still hands out
    // its answers in order and records the read.
    mutable std::deque<int16_t> lastErrorAnswers;

    // Record
    mutable std::vector<Call> calls;

    int16_t FindFreeDevices(int32_t mode, int32_t& count, std::string& names) override;
    int16_t OpenDevice(const std::string& name) override;
    int16_t Close() override;
    int16_t ReadWord(int16_t command, int16_t& word, int16_t deviceAddress) override;
    int16_t WriteWord(int16_t command, int16_t word, int16_t deviceAddress) override;
    int16_t LastError() const override;

    // Convenience queries over the record.
    int Count(Member member) const;
    std::vector<Call> Of(Member member) const;
    // The words written, as "cmd:word" in hexadecimal ("14:0800"), in order.
    std::vector<std::string> WrittenWords() const;
};
