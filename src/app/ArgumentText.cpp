/*
 * Converts between argument bytes and QString. Decode copies ASCII bytes as they are and decodes
 * valid UTF-8 with Utf8::DecodeFirst. It maps every other byte to U+DC00 plus that byte. Encode
 * walks the UTF-16 units and undoes each of these cases.
 */
#include "app/ArgumentText.h"

#include "core/Utf8.h"

namespace ArgumentText {
namespace {

constexpr char16_t kEscapeBase = 0xDC00; // + a byte from 0x80 to 0xFF

// Standard UTF-8 encoding by range: U+00E9 (233) gives 0xC0|3 = 0xC3, then 0x80|41 = 0xA9.
void AppendUtf8(std::string& bytes, char32_t codePoint)
{
    if (codePoint < 0x80) {
        bytes += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        bytes += static_cast<char>(0xC0 | codePoint >> 6);
        bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        bytes += static_cast<char>(0xE0 | codePoint >> 12);
        bytes += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | codePoint >> 18);
        bytes += static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
        bytes += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

} // namespace

QString Decode(std::string_view bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    while (!bytes.empty()) {
        const auto lead = static_cast<unsigned char>(bytes[0]);
        if (lead < 0x80) {
            text += QChar(lead);
            bytes.remove_prefix(1);
            continue;
        }
        const Utf8::Sequence sequence = Utf8::DecodeFirst(bytes);
        // Only the lead byte is escaped and the next byte is looked at afresh, so 0xC3 followed by
        // 'A' gives U+DCC3 and then 'A', and 0xFF gives U+DCFF.
        if (sequence.length == 0) {
            text += QChar(static_cast<char16_t>(kEscapeBase + lead));
            bytes.remove_prefix(1);
            continue;
        }
        const char32_t codePoint[] = {sequence.codePoint};
        // A code point above U+FFFF becomes a surrogate pair here.
        text += QString::fromUcs4(codePoint, 1);
        bytes.remove_prefix(sequence.length);
    }
    return text;
}

QStringList Decode(int argc, const char* const* argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << Decode(std::string_view(argv[i]));
    return arguments;
}

std::string Encode(const QString& text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // Tested before the escape range, because a valid pair's low half also lies in
        // U+DC00..U+DFFF.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            AppendUtf8(bytes, QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            ++i;
        } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
            bytes += static_cast<char>(unit - kEscapeBase);
        } else if (QChar::isSurrogate(unit)) {
            AppendUtf8(bytes, QChar::ReplacementCharacter); // never made by Decode
        } else {
            AppendUtf8(bytes, unit);
        }
    }
    return bytes;
}

} // namespace ArgumentText
