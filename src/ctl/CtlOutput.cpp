#include "ctl/CtlOutput.h"

#include "adapter/AdapterStatus.h"
#include "core/ValueText.h"

namespace {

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
    return reg.form == ChargerRegisters::ValueForm::Decimal;
}

} // namespace

std::string CtlOutput::JsonString(std::string_view text)
{
    std::string quoted = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

void CtlOutput::Line(const std::string& line)
{
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
}

void CtlOutput::Adapter(std::string_view name)
{
    Line(json_ ? "{\"adapter\":" + JsonString(name) + "}" : std::string(name));
}

void CtlOutput::Register(Operation operation, const ChargerRegisters::Register& reg, uint16_t word)
{
    const std::string command = ValueText::HexByte(reg.command);
    const std::string hex = ValueText::HexWord(word);
    if (!json_) {
        std::string line = std::string(reg.key) + " " + command + " " + hex;
        if (ShowsQuantity(reg))
            line += " " + std::to_string(word) + " " + std::string(reg.unit);
        Line(line);
        return;
    }
    std::string object = "{\"op\":" + JsonString(OperationName(operation)) + ",\"register\":" + JsonString(reg.key) +
                         ",\"command\":" + JsonString(command) + ",\"word\":" + JsonString(hex);
    if (ShowsQuantity(reg))
        object += ",\"value\":" + std::to_string(word) + ",\"unit\":" + JsonString(reg.unit);
    Line(object + ",\"status\":0}");
}

void CtlOutput::Failure(Operation operation, const ChargerRegisters::Register& reg, int32_t status)
{
    const std::string command = ValueText::HexByte(reg.command);
    const std::string description = AdapterStatus::Describe(status);
    Message(std::string(OperationName(operation)) + " " + std::string(reg.key) + " (" + command +
            ") failed after 4 attempts: status " + std::to_string(status) + " (" + description + ")");
    if (json_)
        Line("{\"op\":" + JsonString(OperationName(operation)) + ",\"register\":" + JsonString(reg.key) +
             ",\"command\":" + JsonString(command) + ",\"status\":" + std::to_string(status) +
             ",\"error\":" + JsonString(description) + "}");
}

void CtlOutput::Tick(int64_t tick, bool fromFile, std::string_view reason)
{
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

void CtlOutput::Message(std::string_view text)
{
    std::fprintf(err_, "rk9417ctl: %.*s\n", static_cast<int>(text.size()), text.data());
}

void CtlOutput::Flush()
{
    std::fflush(out_);
    std::fflush(err_);
}
