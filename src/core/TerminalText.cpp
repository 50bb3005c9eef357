#include "core/TerminalText.h"

#include <algorithm>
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

// The code point of the valid UTF-8 sequence text starts with, and its
// length; length 0 when the first byte starts none (a stray byte).
struct Sequence {
    char32_t codePoint = 0;
    std::size_t length = 0;
};

Sequence DecodeSequence(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        smallest = 0x10000;
    } else {
        return {};
    }
    if (text.size() < length)
        return {};
    char32_t codePoint = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!IsContinuation(byte))
            return {};
        codePoint = codePoint << 6 | (byte & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not valid.
    if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return {};
    return {codePoint, length};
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
            const Sequence sequence = DecodeSequence(text);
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
    while (end > 0 && IsContinuation(static_cast<unsigned char>(item[end])))
        --end;
    return std::string(item.substr(0, end)) + "\xE2\x80\xA6";
}

} // namespace TerminalText
