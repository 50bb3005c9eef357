#include "core/TerminalText.h"

#include "core/Utf8.h"

#include <algorithm>
#include <cstdio>

namespace TerminalText {
namespace {

bool IsControl(unsigned char byte)
{
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

// The C1 controls, U+0080 to U+009F: terminals that take them act on CSI
// (U+009B) and OSC (U+009D) as on ESC [ and ESC ], whether they come as
// UTF-8 or as single bytes.
bool IsC1(char32_t codePoint)
{
    return codePoint >= 0x80 && codePoint <= 0x9F;
}

void AppendEscaped(std::string& shown, std::string_view bytes)
{
    for (const char c : bytes) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        shown += escape;
    }
}

} // namespace

std::string Escape(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text[0]);
        std::size_t length = 1;
        bool control = IsControl(byte);
        if (byte >= 0x80) {
            const Utf8::Sequence sequence = Utf8::DecodeFirst(text);
            length = std::max<std::size_t>(sequence.length, 1);
            control = sequence.length == 0 ? IsC1(byte) : IsC1(sequence.codePoint);
        }
        if (control)
            AppendEscaped(shown, text.substr(0, length));
        else
            shown.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return shown;
}

std::string Shortened(std::string_view item)
{
    if (item.size() <= kMostShown)
        return std::string(item);
    std::size_t end = kMostShown;
    while (end > 0 && Utf8::IsContinuation(static_cast<unsigned char>(item[end])))
        --end;
    return std::string(item.substr(0, end)) + "\xE2\x80\xA6";
}

} // namespace TerminalText
