/*
 * Formats each event of a rk9417ctl command as a text line or, in JSON mode, as one JSON object
 * per line on the output stream, while messages meant for people go to the error stream. Every
 * output line passes through Line, and JSON lines build their strings with JsonString. Register
 * adds the decoded fields of a read word only when decoding is on. Failure, Mismatch and Outcome
 * always write a message and, in JSON mode, also write an object. The reason stored by LogStopped
 * is what EndForStoppedLog reports.
 */
#include "ctl/CtlOutput.h"

#include "adapter/AdapterStatus.h"
#include "core/RegisterFields.h"
#include "core/TerminalText.h"
#include "core/ValueText.h"

namespace {

// Values outside the two enumerators fall through the switch to "?".
std::string_view OperationName(CtlOutput::Operation operation)
{
    switch (operation) {
    case CtlOutput::Operation::Read:
        return "read";
    case CtlOutput::Operation::Write:
        return "write";
    }
    return "?";
}

bool ShowsQuantity(const ChargerRegisters::Register& reg)
{
    // Only decimal registers print the word as a number with its unit; other forms show the hex
    // word alone.
    return reg.form == ChargerRegisters::ValueForm::Decimal;
}

// The length of the well-formed UTF-8 sequence at the start of text, or 0.
std::size_t Utf8SequenceLength(std::string_view text)
{
    // The caller must pass non-empty text: byte(0) is read unconditionally.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80; // allowed range of the second byte
    unsigned char high = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte's range is narrowed for some leads. For example, E0 A0 80 is accepted as
        // three bytes, but E0 9F BF is rejected as an overlong form.
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The size test comes first in the condition, so byte(1) is never read past the end of a
    // truncated sequence.
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    // Every byte after the second must be a continuation byte in 80..BF.
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

} // namespace

std::string CtlOutput::JsonString(std::string_view text)
{
    std::string quoted = "\"";
    while (!text.empty()) {
        const char c = text.front();
        const auto byte = static_cast<unsigned char>(c);
        const std::size_t length = Utf8SequenceLength(text);
        if (length == 0) {
            quoted += "\\ufffd";
            text.remove_prefix(1);
            continue;
        }
        // Quote, backslash and control bytes are all single-byte sequences, so removing length
        // bytes below removes just that character.
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
            quoted += escape;
        } else {
            quoted.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return quoted + "\"";
}

// A text line may carry a file's bytes (a watch tick's reason); a JSON line
// has them escaped already.
void CtlOutput::Line(const std::string& line)
{
    // A JSON line is already escaped by JsonString, so only text lines go through
    // TerminalText::Escape.
    std::fputs(json_ ? line.c_str() : TerminalText::Escape(line).c_str(), out_);
    std::fputc('\n', out_);
}

void CtlOutput::Adapter(std::string_view name)
{
    Line(json_ ? "{\"adapter\":" + JsonString(name) + "}" : std::string(name));
}

void CtlOutput::Register(Operation operation, const ChargerRegisters::Register& reg, uint16_t word,
                         std::string_view warning)
{
    const std::string command = ValueText::HexByte(reg.command);
    const std::string hex = ValueText::HexWord(word);
    // Fields are decoded only for reads of registers that define fields; written words are shown
    // bare.
    const bool decode = decode_ && operation == Operation::Read && !reg.fields.empty();
    if (!json_) {
        std::string line = std::string(reg.key) + " " + command + " " + hex;
        if (ShowsQuantity(reg))
            line += " " + std::to_string(word) + " " + std::string(reg.unit);
        Line(line);
        if (decode)
            FieldLines(reg, word);
        return;
    }
    std::string object = "{\"op\":" + JsonString(OperationName(operation)) + ",\"register\":" + JsonString(reg.key) +
                         ",\"command\":" + JsonString(command) + ",\"word\":" + JsonString(hex);
    if (ShowsQuantity(reg))
        object += ",\"value\":" + std::to_string(word) + ",\"unit\":" + JsonString(reg.unit);
    if (decode)
        object += ",\"fields\":" + FieldsArray(reg, word);
    if (!warning.empty())
        object += ",\"warning\":" + JsonString(warning);
    // A successful object carries status 0, while Failure's object carries the adapter's status
    // instead.
    Line(object + ",\"status\":0}");
}

void CtlOutput::FieldLines(const ChargerRegisters::Register& reg, uint16_t word)
{
    for (const auto& field : RegisterFields::Decode(reg, word)) {
        const std::string bits = (field.field->width > 1 ? "bits " : "bit ") + field.Bits();
        // The bit label is padded to twelve columns. For example, "bits 14-13" (ten characters)
        // gets two spaces before the field name.
        std::string line =
            "  " + bits + std::string(12 - bits.size(), ' ') + std::string(field.field->name) + ": " + field.valueBits;
        if (field.field->Used())
            line += " = " + std::string(field.meaning);
        Line(line);
    }
}

std::string CtlOutput::FieldsArray(const ChargerRegisters::Register& reg, uint16_t word)
{
    std::string array;
    for (const auto& field : RegisterFields::Decode(reg, word)) {
        // The first field opens the bracket and each later one adds a comma; with no fields the
        // result is "[]".
        array += array.empty() ? "[" : ",";
        array += "{\"bits\":" + JsonString(field.Bits()) + ",\"name\":" + JsonString(field.field->name) +
                 ",\"value\":" + JsonString(field.valueBits) + ",\"used\":" + (field.field->Used() ? "true" : "false");
        if (field.field->Used())
            array += ",\"meaning\":" + JsonString(field.meaning);
        array += "}";
    }
    return array.empty() ? "[]" : array + "]";
}

void CtlOutput::Failure(Operation operation, const ChargerRegisters::Register& reg, int32_t status, int attempts)
{
    const std::string command = ValueText::HexByte(reg.command);
    const std::string description = AdapterStatus::Explain(status);
    // The human message goes to the error stream in both modes, with "attempt" pluralised by the
    // count.
    Message(std::string(OperationName(operation)) + " " + std::string(reg.key) + " (" + command + ") failed after " +
            std::to_string(attempts) + (attempts == 1 ? " attempt" : " attempts") + ": status " +
            std::to_string(status) + ": " + description);
    if (json_)
        Line("{\"op\":" + JsonString(OperationName(operation)) + ",\"register\":" + JsonString(reg.key) +
             ",\"command\":" + JsonString(command) + ",\"status\":" + std::to_string(status) +
             ",\"error\":" + JsonString(description) + "}");
}

void CtlOutput::Tick(int64_t tick, bool fromFile, std::string_view reason)
{
    // "file" means this tick's values came from the file; "last" means the last good values were
    // written again.
    const std::string_view source = fromFile ? "file" : "last";
    if (json_) {
        std::string object = "{\"tick\":" + std::to_string(tick) + ",\"source\":" + JsonString(source);
        if (!reason.empty())
            object += ",\"reason\":" + JsonString(reason);
        Line(object + "}");
        return;
    }
    std::string line = "tick " + std::to_string(tick) + " " + std::string(source);
    if (!reason.empty())
        line += " (" + std::string(reason) + ")";
    Line(line);
}

void CtlOutput::Warning(const ChargerRegisters::Register& reg, int32_t value, std::string_view text)
{
    Message("warning: " + std::string(reg.key) + " " + std::to_string(value) + " " + std::string(reg.unit) + ": " +
            std::string(text));
}

void CtlOutput::Mismatch(const ChargerRegisters::Register& reg, uint16_t sent, uint16_t kept, bool usedBitsDiffer)
{
    // XOR marks each bit that differs. For example, sending 0x00FF and keeping 0x00F0 gives
    // 0x000F.
    const std::string differing = ValueText::HexWord(static_cast<uint16_t>(sent ^ kept));
    const std::string text =
        usedBitsDiffer ? "the chip kept " + ValueText::HexWord(kept) + ", not the " + ValueText::HexWord(sent) +
                             " written: bits " + differing + " differ, and the chip uses some of them"
                       : "the chip kept " + ValueText::HexWord(kept) + " of the " + ValueText::HexWord(sent) +
                             " written: bits " + differing + " are not used by the chip";
    // A difference confined to unused bits is prefixed "note: ", while a difference in used bits
    // is an unprefixed failure message.
    Message((usedBitsDiffer ? "" : "note: ") + std::string(reg.key) + ": " + text);
    if (json_)
        Line("{\"op\":\"verify\",\"register\":" + JsonString(reg.key) +
             ",\"command\":" + JsonString(ValueText::HexByte(reg.command)) +
             ",\"sent\":" + JsonString(ValueText::HexWord(sent)) + ",\"kept\":" + JsonString(ValueText::HexWord(kept)) +
             ",\"usedBitsDiffer\":" + (usedBitsDiffer ? "true" : "false") + "}");
}

void CtlOutput::Outcome(int exitCode, std::string_view text)
{
    Message(text);
    if (json_)
        Line("{\"exit\":" + std::to_string(exitCode) + ",\"message\":" + JsonString(text) + "}");
}

int CtlOutput::EndForStoppedLog(int exitCode)
{
    // Text mode prints nothing here, because the reason was already told on the error stream when
    // the log stopped.
    if (json_)
        Line("{\"exit\":" + std::to_string(exitCode) + ",\"message\":" + JsonString(logFailure_) + "}");
    return exitCode;
}

void CtlOutput::Message(std::string_view text)
{
    // The tool's name prefixes every message, and control bytes are escaped as in text lines.
    std::fprintf(err_, "rk9417ctl: %s\n", TerminalText::Escape(text).c_str());
}

void CtlOutput::Flush()
{
    // The watch loop calls this after each tick, so a tick's lines appear as soon as it ends.
    std::fflush(out_);
    std::fflush(err_);
}
