#include "core/InputDataFile.h"

#include "core/AtomicWrite.h"
#include "core/ChargerRegisters.h"
#include "core/PathWalk.h"
#include "core/TerminalText.h"
#include "core/UniqueFd.h"
#include "core/ValueText.h"
#include "core/WordText.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace InputDataFile {
namespace {

constexpr int kItemsUsed = 4;
constexpr int32_t kWordMax = 0xFFFF;
constexpr std::array<const char*, kItemsUsed> kItemNames = {"charge option", "charge current", "charge voltage",
                                                            "input current"};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsDelimiter(char c)
{
    return c == ',' || c == '\r' || c == '\n';
}

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

Outcome Fail(Failure failure, std::string reason)
{
    return {std::nullopt, failure, std::move(reason)};
}

std::string ItemLabel(int index)
{
    return "item " + std::to_string(index + 1) + " (" + kItemNames[static_cast<std::size_t>(index)] + ")";
}

// Splits the content into items. The content may be the prefix of a longer
// file (cutOff): an item that runs into the end of such a prefix may be
// incomplete, so it is not taken.
class ItemScanner {
public:
    enum class Step { Item, EndOfFile, EndOfPrefix };

    ItemScanner(std::string_view content, bool cutOff) : content_(content), cutOff_(cutOff) {}

    Step Next(std::string_view& item)
    {
        if (pos_ >= content_.size())
            return cutOff_ ? Step::EndOfPrefix : Step::EndOfFile;
        while (pos_ < content_.size() && IsBlank(content_[pos_]))
            ++pos_;
        if (pos_ < content_.size() && content_[pos_] == '"')
            item = TakeQuoted();
        else
            item = TakePlain();
        if (pos_ >= content_.size())
            return cutOff_ ? Step::EndOfPrefix : Step::Item;
        SkipDelimiter();
        return Step::Item;
    }

private:
    std::string_view TakeQuoted()
    {
        const std::size_t start = ++pos_;
        while (pos_ < content_.size() && content_[pos_] != '"' && !IsLineEnd(content_[pos_]))
            ++pos_;
        const auto item = content_.substr(start, pos_ - start);
        // Whatever stands between the closing quote and the delimiter is dropped.
        while (pos_ < content_.size() && !IsDelimiter(content_[pos_]))
            ++pos_;
        return item;
    }

    std::string_view TakePlain()
    {
        const std::size_t start = pos_;
        while (pos_ < content_.size() && !IsDelimiter(content_[pos_]))
            ++pos_;
        std::size_t end = pos_;
        while (end > start && IsBlank(content_[end - 1]))
            --end;
        return content_.substr(start, end - start);
    }

    void SkipDelimiter()
    {
        const char delimiter = content_[pos_++];
        if (delimiter == '\r' && pos_ < content_.size() && content_[pos_] == '\n')
            ++pos_;
    }

    std::string_view content_;
    bool cutOff_;
    std::size_t pos_ = 0;
};

enum class NumberRead { Ok, TooLarge, OutOfRange };

// Leading hexadecimal digits; stops counting once past 16 bits so that no
// length of digits can overflow.
NumberRead ReadChargeOption(std::string_view text, uint16_t& word)
{
    uint32_t value = 0;
    for (char c : text) {
        const int digit = ValueText::HexDigitValue(c);
        if (digit < 0)
            break;
        value = value * 16 + static_cast<uint32_t>(digit);
        if (value > static_cast<uint32_t>(kWordMax))
            return NumberRead::OutOfRange;
    }
    word = static_cast<uint16_t>(value);
    return NumberRead::Ok;
}

// Optional sign, then leading decimal digits; no digits reads as 0.
NumberRead ReadQuantity(std::string_view text, int32_t& quantity)
{
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    constexpr int64_t kLimitPositive = INT32_MAX;
    constexpr int64_t kLimitNegative = -static_cast<int64_t>(INT32_MIN);
    const int64_t limit = negative ? kLimitNegative : kLimitPositive;
    int64_t magnitude = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        magnitude = magnitude * 10 + (text[pos] - '0');
        if (magnitude > limit)
            return NumberRead::TooLarge;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value < 0 || value > kWordMax)
        return NumberRead::OutOfRange;
    quantity = static_cast<int32_t>(value);
    return NumberRead::Ok;
}

Outcome Convert(const std::array<std::string_view, kItemsUsed>& items)
{
    Values values{};
    values.chargeOptionText = std::string(items[0]);
    if (ReadChargeOption(items[0], values.chargeOption) != NumberRead::Ok)
        return Fail(Failure::OutOfRange, ItemLabel(0) + " '" + TerminalText::Shortened(items[0]) + "' is above FFFF");
    std::array<int32_t*, kItemsUsed> targets = {nullptr, &values.chargeCurrent, &values.chargeVoltage,
                                                &values.inputCurrent};
    for (int i = 1; i < kItemsUsed; ++i) {
        const auto index = static_cast<std::size_t>(i);
        // An item may be a whole file's worth of anything: shown in part.
        const std::string shown = "'" + TerminalText::Shortened(items[index]) + "'";
        switch (ReadQuantity(items[index], *targets[index])) {
        case NumberRead::Ok:
            break;
        case NumberRead::TooLarge:
            return Fail(Failure::NumberTooLarge, ItemLabel(i) + " " + shown + " is too large a number");
        case NumberRead::OutOfRange:
            return Fail(Failure::OutOfRange, ItemLabel(i) + " " + shown + " is outside 0..65535");
        }
    }
    return {std::move(values), Failure::CannotOpen, {}};
}

std::string SystemReason(const std::string& what, const std::string& path, int error)
{
    return what + " " + path + ": " + std::strerror(error);
}

// Appends what the file holds up to limit bytes in all; false with errno
// set when a read fails. atEnd tells whether the end of the file was seen.
bool ReadUpTo(int fd, std::size_t limit, std::string& content, bool& atEnd)
{
    std::size_t filled = content.size();
    content.resize(limit);
    atEnd = false;
    while (filled < limit) {
        const ssize_t got = ::read(fd, content.data() + filled, limit - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0) {
            atEnd = true;
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
    return true;
}

// The items of content that is the start of a file, or all of it (atEnd).
// A byte order mark does not count towards the bounded prefix.
Outcome ParseStart(std::string_view content, bool atEnd)
{
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // Editors that save with a UTF-8 byte order mark would otherwise turn
    // the charge option into 0.
    if (content.starts_with(kByteOrderMark))
        content.remove_prefix(kByteOrderMark.size());
    const bool cutOff = !atEnd || content.size() > kMaxBytes;
    ItemScanner scanner(content.substr(0, kMaxBytes), cutOff);
    std::array<std::string_view, kItemsUsed> items;
    for (int i = 0; i < kItemsUsed; ++i) {
        switch (scanner.Next(items[static_cast<std::size_t>(i)])) {
        case ItemScanner::Step::Item:
            break;
        case ItemScanner::Step::EndOfFile:
            return Fail(Failure::TooFewItems, "the file ends after " + std::to_string(i) + " of its four items");
        case ItemScanner::Step::EndOfPrefix:
            return Fail(Failure::TooLong,
                        "the four items are not complete within the first " + std::to_string(kMaxBytes) + " bytes");
        }
    }
    return Convert(items);
}

} // namespace

Outcome Parse(std::string_view content)
{
    return ParseStart(content, true);
}

Outcome Read(const std::string& path)
{
    if (path.find('\0') != std::string::npos)
        return Fail(Failure::CannotOpen, "cannot open a file name that holds a NUL character");
    // Looked at before it is opened, so that a FIFO or a device put in the
    // file's place is refused without being opened.
    std::string reason;
    PathWalk::Outcome opened;
    UniqueFd fd(PathWalk::OpenForReading(path, reason, opened));
    if (!fd.Valid())
        return Fail(opened.failure == PathWalk::Failure::NotRegular ? Failure::NotRegularFile : Failure::CannotOpen,
                    reason);
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0)
        return Fail(Failure::CannotOpen, SystemReason("cannot examine", path, errno));
    // A tick reads a file of a few dozen bytes many times a second: the
    // first read is sized to the file, and only a start that does not yet
    // hold the four items is read further, up to the bounded prefix (and a
    // byte order mark, and one byte more to tell whether the file goes on).
    constexpr std::size_t kMost = kMaxBytes + 3 + 1;
    constexpr std::size_t kFirstMost = 4096;
    const auto fileSize = static_cast<std::size_t>(info.st_size);
    std::size_t want = std::min(std::max<std::size_t>(fileSize + 1, 64), std::min(kFirstMost, kMost));
    std::string content;
    Outcome outcome;
    for (;;) {
        bool atEnd = false;
        if (!ReadUpTo(fd.Get(), want, content, atEnd))
            return Fail(Failure::CannotOpen, SystemReason("cannot read", path, errno));
        outcome = ParseStart(content, atEnd);
        const bool undecided = !outcome.values && outcome.failure == Failure::TooLong && !atEnd;
        if (!undecided || want == kMost)
            break;
        want = std::min(want * 8, kMost);
    }
    if (!outcome.values)
        outcome.reason = path + ": " + outcome.reason;
    return outcome;
}

Values StartUpValues()
{
    using ChargerRegisters::Get;
    using ChargerRegisters::Id;
    const uint16_t option = Get(Id::ChargeOption).initialWord;
    return {Miscellaneous::FormatHexByte(static_cast<uint8_t>(option >> 8)) +
                Miscellaneous::FormatHexByte(static_cast<uint8_t>(option & 0xFF)),
            option, Get(Id::ChargeCurrent).initialWord, Get(Id::ChargeVoltage).initialWord,
            Get(Id::InputCurrent).initialWord};
}

std::string Format(const Words& words)
{
    std::string line = ValueText::HexWord(words[0]).substr(2);
    for (std::size_t i = 1; i < words.size(); ++i)
        line += "," + std::to_string(words[i]);
    return line + "\r\n";
}

bool Save(const std::string& path, const Words& words, std::string& reason)
{
    return AtomicWrite::Replace(path, Format(words), reason);
}

} // namespace InputDataFile
