#include "core/TerminalText.h"

#include <cstdio>

namespace TerminalText {
namespace {

bool IsControl(unsigned char byte)
{
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

} // namespace

std::string Escape(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!IsControl(byte)) {
            shown += c;
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(byte));
        shown += escape;
    }
    return shown;
}

std::string Shortened(std::string_view item)
{
    if (item.size() <= kMostShown)
        return std::string(item);
    std::size_t end = kMostShown;
    while (end > 0 && IsContinuation(static_cast<unsigned char>(item[end])))
        --end;
    return std::string(item.substr(0, end)) + "\xE2\x80\xA6";
}

} // namespace TerminalText
