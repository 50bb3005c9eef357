/*
 * Implements the scripted adapter: each adapter call takes its answer from the front of its queue,
 * or 0 once that queue is empty, and appends a Call to the record before it returns. Count, Of and
 * WrittenWords only read that record.
 */
#include "ScriptedVexlink.h"

#include <algorithm>
#include <cstdio>

int16_t ScriptedVexlink::FindFreeDevices(int32_t mode, int32_t& count, std::string& names)
{
    // The mode is kept as decimal text in the name field, since Call has no field of its own for
    // it.
    calls.push_back({Member::FindFreeDevices, 0, 0, 0, std::to_string(mode), 0});
    count = freeCount;
    names = freeNames;
    return 0;
}

int16_t ScriptedVexlink::OpenDevice(const std::string& name)
{
    calls.push_back({Member::OpenDevice, 0, 0, 0, name, openResult});
    return openResult;
}

int16_t ScriptedVexlink::Close()
{
    calls.push_back({Member::Close, 0, 0, 0, {}, 0});
    return 0;
}

int16_t ScriptedVexlink::ReadWord(int16_t command, int16_t& word, int16_t deviceAddress)
{
    ReadAnswer answer{0, 0};
    if (!readAnswers.empty()) {
        answer = readAnswers.front();
        readAnswers.pop_front();
    }
    // word is recorded as the caller passed it in, before any answer lands in it; a failed read
    // leaves the caller's word untouched.
    calls.push_back({Member::ReadWord, command, word, deviceAddress, {}, answer.result});
    if (answer.result == 0)
        word = answer.word;
    return answer.result;
}

int16_t ScriptedVexlink::WriteWord(int16_t command, int16_t word, int16_t deviceAddress)
{
    int16_t result = 0;
    if (!writeAnswers.empty()) {
        result = writeAnswers.front();
        writeAnswers.pop_front();
    }
    calls.push_back({Member::WriteWord, command, word, deviceAddress, {}, result});
    return result;
}

int16_t ScriptedVexlink::LastError() const
{
    // Takes answers from the mutable queue despite const, so each call to LastError gets the next
    // scripted code.
    int16_t result = 0;
    if (!lastErrorAnswers.empty()) {
        result = lastErrorAnswers.front();
        lastErrorAnswers.pop_front();
    }
    calls.push_back({Member::LastError, 0, 0, 0, {}, result});
    return result;
}

int ScriptedVexlink::Count(Member member) const
{
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [member](const Call& call) { return call.member == member; }));
}

std::vector<ScriptedVexlink::Call> ScriptedVexlink::Of(Member member) const
{
    std::vector<Call> selected;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(selected),
                 [member](const Call& call) { return call.member == member; });
    return selected;
}

std::vector<std::string> ScriptedVexlink::WrittenWords() const
{
    std::vector<std::string> words;
    for (const auto& call : Of(Member::WriteWord)) {
        // The command is masked to its low byte and the word is taken as unsigned 16 bits, so
        // command 0x14 with word -1 gives "14:FFFF", seven characters that fit well in the buffer.
        char text[16];
        std::snprintf(text, sizeof text, "%02X:%04X", static_cast<unsigned>(call.command) & 0xFFU,
                      static_cast<unsigned>(static_cast<uint16_t>(call.word)));
        words.emplace_back(text);
    }
    return words;
}
