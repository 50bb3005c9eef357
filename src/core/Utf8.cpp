/*
 * Decodes the one UTF-8 sequence at the start of text. The lead byte fixes the length and the
 * least code point that length may hold, and continuation bytes are folded in six bits at a time.
 * A short, malformed or invalid sequence gives the zero Sequence.
 */
#include "core/Utf8.h"

namespace Utf8 {

Sequence DecodeFirst(std::string_view text)
{
    if (text.empty())
        return {};
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t smallest = 0;
    // Leads 0xC0 and 0xC1 could only start overlong forms, and leads from 0xF5 up only values past
    // U+10FFFF, so these start no sequence.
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
    // 0x7F >> length keeps the lead's payload bits: 5 bits for two bytes, 4 for three, 3 for four.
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

} // namespace Utf8
