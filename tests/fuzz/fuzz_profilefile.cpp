// Reads and writes a key in arbitrary settings-file text. After a write the
// key reads back as written, and every line that was not the written key is
// still there, unchanged and in order.
#include "core/ProfileFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        lines.push_back(text.substr(0, newline));
        if (newline == std::string_view::npos)
            break;
        text.remove_prefix(newline + 1);
    }
    return lines;
}

std::string_view StripCr(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// Apart from a common head and tail of lines, before holds at most one line
// (the replaced key) and after at most two (a new section and the key).
bool OtherLinesKept(std::string_view before, std::string_view after)
{
    const auto old = Lines(before);
    const auto now = Lines(after);
    std::size_t head = 0;
    while (head < old.size() && head < now.size() && StripCr(old[head]) == StripCr(now[head]))
        ++head;
    std::size_t tail = 0;
    while (tail < old.size() - head && tail < now.size() - head &&
           StripCr(old[old.size() - 1 - tail]) == StripCr(now[now.size() - 1 - tail]))
        ++tail;
    return old.size() - head - tail <= 1 && now.size() - head - tail <= 2;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view keys[] = {"Refresh Time", "Write Delay", "refresh time", "x"};
    const auto key = keys[data[0] % 4];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    (void)ProfileFile::GetStringFromText(text, "system", key);
    const std::string written = ProfileFile::WriteStringToText(text, "system", key, "2.5");
    const auto readBack = ProfileFile::GetStringFromText(written, "system", key);
    if (!readBack || *readBack != "2.5")
        std::abort();
    if (!OtherLinesKept(text, written))
        std::abort();
    return 0;
}
