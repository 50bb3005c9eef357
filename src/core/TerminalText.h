#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text from files and command lines, made fit to be shown on a terminal.
// Such text may hold any byte: an escape sequence in it would retitle,
// clear or otherwise drive the terminal it is printed on, and a line end
// would let it pass for a message of ours.
namespace TerminalText {

// The most of an item from a file that a message shows.
inline constexpr std::size_t kMostShown = 40;

// text with every control written as \xHH: the bytes below 0x20 but the
// tab, 0x7F, the C1 controls U+0080 to U+009F in UTF-8 (both bytes) and
// stray bytes 0x80 to 0x9F outside a UTF-8 sequence. Every other byte,
// UTF-8 included, as it is.
std::string Escape(std::string_view text);

// item, or its first kMostShown bytes and "…" when it is longer; never cut
// inside a UTF-8 sequence.
std::string Shortened(std::string_view item);

} // namespace TerminalText
