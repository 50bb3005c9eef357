/*
 * Builds vendor-defined HID report descriptors, formats bytes for the log, writes the time-stamped
 * command log and carries a bridge's I2C transfers to the charger chip. A bytes read stay pending
 * in the Bridge until the bridge's protocol code moves them into answers with TakeRead, and a
 * later read or a failed address replaces them.
 */
#include "hid_reports.h"

#include <algorithm>
#include <ctime>
#include <iterator>

namespace HidReports {

std::vector<uint8_t> VendorCollection(const std::vector<uint8_t>& reports)
{
    // The global items are set once here, so every report PutReport appends inherits bytes ranging
    // 0 to 255. The maximum uses the two-byte form (0x26) because a one-byte 0xFF is the signed
    // value -1 in HID.
    constexpr uint8_t kHead[] = {
        0x06, 0x00, 0xFF, // usage page (vendor 0xFF00)
        0x09, 0x01,       // usage 1
        0xA1, 0x01,       // collection (application)
        0x15, 0x00,       //   logical minimum 0
        0x26, 0xFF, 0x00, //   logical maximum 255
        0x75, 0x08,       //   report size 8
    };
    std::vector<uint8_t> out;
    out.reserve(sizeof kHead + reports.size() + 1);
    out.insert(out.end(), std::begin(kHead), std::end(kHead));
    out.insert(out.end(), reports.begin(), reports.end());
    out.push_back(0xC0); // end collection
    return out;
}

// id 0, count 64 and {kInput} append 95 40 09 01 81 02. The count is one byte, so at most 255.
void PutReport(std::vector<uint8_t>& out, uint8_t id, uint8_t count, std::initializer_list<uint8_t> mains)
{
    if (id != 0)
        out.insert(out.end(), {0x85, id}); // report ID
    out.insert(out.end(), {0x95, count});  // report count
    for (const uint8_t main : mains)
        out.insert(out.end(), {0x09, 0x01, main, 0x02}); // usage 1, (data, variable, absolute)
}

// Bytes past the end are dropped, but at still advances for each.
void Fill(std::vector<uint8_t>& report, std::size_t at, std::initializer_list<uint8_t> bytes)
{
    for (const uint8_t byte : bytes) {
        if (at < report.size())
            report[at] = byte;
        ++at;
    }
}

std::string Bytes(const uint8_t* data, std::size_t length)
{
    std::string shown;
    for (std::size_t i = 0; i < length; ++i) {
        char hex[4];
        // " %02x" gives three characters plus the terminator.
        std::snprintf(hex, sizeof hex, " %02x", data[i]);
        shown += hex;
    }
    return shown;
}

// An empty path opens no file, and Line then writes nothing.
CommandLog::CommandLog(const std::string& path) : file_(path.empty() ? nullptr : std::fopen(path.c_str(), "a")) {}

CommandLog::~CommandLog()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

void CommandLog::Stamp()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds become microseconds: tv_nsec 123456789 prints as 123456.
    std::fprintf(file_, "[%lld.%06ld] ", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
}

bool Bridge::I2cWrite(uint8_t address7, const std::vector<uint8_t>& bytes)
{
    const bool acknowledged = chip_.Answers(address7);
    if (acknowledged)
        chip_.Write(bytes);
    return acknowledged;
}

bool Bridge::I2cRead(uint8_t address7, std::size_t length)
{
    const bool acknowledged = chip_.Answers(address7);
    // An unacknowledged read empties pending_, discarding any bytes left from an earlier read.
    pending_ = acknowledged ? chip_.Read(length) : std::vector<uint8_t>();
    return acknowledged;
}

std::size_t Bridge::TakeRead(Report& answer, std::size_t at, std::size_t most)
{
    // The count is bounded by most, by what is pending and by the room after at. With at 4, most
    // 60 and 70 pending it is 60, and 10 stay for the next call; an at past the end gives 0.
    const std::size_t count = std::min({most, pending_.size(), answer.size() - std::min(at, answer.size())});
    std::copy_n(pending_.begin(), count, answer.begin() + static_cast<std::ptrdiff_t>(at));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
}

} // namespace HidReports
