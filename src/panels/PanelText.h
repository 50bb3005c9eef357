#pragma once

#include "core/WordText.h"

#include <QString>

#include <cstdint>
#include <string_view>

// The register table's texts and words as the panels show them.
namespace PanelText {

inline QString Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A word as four hex digits, "1F00".
inline QString HexWordText(uint8_t ms, uint8_t ls)
{
    return QString::fromStdString(Miscellaneous::FormatHexByte(ms) + Miscellaneous::FormatHexByte(ls));
}

} // namespace PanelText
