#pragma once

#include <cstddef>
#include <string_view>

// UTF-8 as the programs meet it in file names, command lines and files:
// any byte may come, so every sequence is checked before it is trusted.
namespace Utf8 {

inline bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The code point of the valid UTF-8 sequence text starts with, and its
// length; length 0 when text is empty or its first byte starts none (a
// stray byte, an overlong form, a surrogate, a value beyond Unicode).
struct Sequence {
    char32_t codePoint = 0;
    std::size_t length = 0;
};

Sequence DecodeFirst(std::string_view text);

} // namespace Utf8
