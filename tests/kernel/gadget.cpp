/*
 * Builds a configfs USB gadget and serves the control endpoint of a FunctionFS function. Create
 * builds the gadget's directory tree in a fixed order: the USB id, configuration c.1 and the
 * function directory, an optional serial string, the function's attributes, and last the link that
 * puts the function into the configuration. An existing directory or link counts as success, so
 * Create can run again over a gadget already made. WriteFunctionFsDescriptors writes the
 * descriptor block and then an empty strings block to ep0. Ep0 answers, receives and stalls the
 * requests that follow on that descriptor.
 */
#include "gadget.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <linux/usb/functionfs.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Gadget {

namespace {

bool MakeDirectory(const std::string& path, std::string& error)
{
    // errno is read only when mkdir failed, because of the short-circuit.
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
        return true;
    error = "mkdir " + path + ": " + std::strerror(errno);
    return false;
}

bool Put(const std::string& path, const std::string& value, std::string& error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << value;
    out.close();
    // The stream is checked after close, so a value the kernel rejects when the buffer is flushed
    // still counts as a failure.
    if (out)
        return true;
    error = "cannot write " + path;
    return false;
}

std::string Hex(uint16_t value)
{
    char text[8];
    // For example 0x0403 becomes "0x0403": seven characters and the terminator fit in text.
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
    return text;
}

} // namespace

std::string Path(const std::string& name)
{
    return "/sys/kernel/config/usb_gadget/" + name;
}

bool Create(const std::string& name, const Identity& identity, const std::string& function,
            const std::vector<Attribute>& attributes, std::string& error)
{
    const std::string gadget = Path(name);
    const std::string functionPath = gadget + "/functions/" + function;
    // Each step runs only if the one before it succeeded, and error keeps the first reason. A
    // failure partway leaves the directories already made in place.
    if (!MakeDirectory(gadget, error) || !Put(gadget + "/idVendor", Hex(identity.vendor), error) ||
        !Put(gadget + "/idProduct", Hex(identity.product), error) ||
        !Put(gadget + "/bcdDevice", Hex(identity.release), error) || !MakeDirectory(gadget + "/configs/c.1", error) ||
        !MakeDirectory(functionPath, error))
        return false;
    // 0x409 is the US English language ID; when serial is empty no strings directory is made.
    if (!identity.serial.empty() && !(MakeDirectory(gadget + "/strings/0x409", error) &&
                                      Put(gadget + "/strings/0x409/serialnumber", identity.serial, error)))
        return false;
    // Attributes are written before the link below, while the function is not yet part of the
    // configuration.
    for (const auto& [attribute, value] : attributes) {
        std::string path = functionPath;
        path.append("/").append(attribute);
        if (!Put(path, value, error))
            return false;
    }
    const std::string link = gadget + "/configs/c.1/" + function;
    if (symlink(functionPath.c_str(), link.c_str()) != 0 && errno != EEXIST) {
        error = "linking " + function + " into the configuration: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool Exists(const std::string& path)
{
    struct stat info {};
    // An empty path is rejected before stat is called.
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

void MarkReady(const std::string& readyFile)
{
    // A failure to create the file is not reported.
    const int ready = open(readyFile.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (ready >= 0)
        close(ready);
}

void Put16(std::vector<uint8_t>& out, uint16_t value)
{
    // Low byte first, e.g. 0x6030 gives 0x30 then 0x60.
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value)
{
    Put16(out, static_cast<uint16_t>(value & 0xFFFF));
    Put16(out, static_cast<uint16_t>(value >> 16));
}

namespace {

bool WriteAll(int fd, const std::vector<uint8_t>& data)
{
    // One write call only: a short write counts as a failure and is not retried.
    return write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

} // namespace

bool WriteFunctionFsDescriptors(int ep0, const std::vector<uint8_t>& fullSpeed, uint32_t fullCount,
                                const std::vector<uint8_t>& highSpeed, uint32_t highCount)
{
    std::vector<uint8_t> out;
    // Header of five 32-bit fields (20 bytes): magic, total length, flags, full-speed count,
    // high-speed count; the descriptors follow it.
    Put32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    Put32(out, 0); // length, filled in below
    Put32(out, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    Put32(out, fullCount);
    Put32(out, highCount);
    out.insert(out.end(), fullSpeed.begin(), fullSpeed.end());
    out.insert(out.end(), highSpeed.begin(), highSpeed.end());
    // The length covers the whole block, header included.
    const auto length = static_cast<uint32_t>(out.size());
    std::memcpy(out.data() + 4, &length, sizeof length); // x86: little-endian
    std::vector<uint8_t> noStrings;
    // An empty strings block: magic, its length of 16 (four 32-bit fields), zero strings and zero
    // languages.
    Put32(noStrings, FUNCTIONFS_STRINGS_MAGIC);
    Put32(noStrings, 16);
    Put32(noStrings, 0);
    Put32(noStrings, 0);
    // The strings are written only after the descriptors were accepted.
    return WriteAll(ep0, out) && WriteAll(ep0, noStrings);
}

void Ep0::Answer(std::vector<uint8_t> bytes, uint16_t length) const
{
    // A shorter answer is sent as it is; a longer one is cut to the host's length.
    if (bytes.size() > length)
        bytes.resize(length);
    if (write(fd_, bytes.data(), bytes.size()) < 0)
        Complain("answer");
}

std::vector<uint8_t> Ep0::Receive(uint16_t length) const
{
    std::vector<uint8_t> bytes(length);
    const ssize_t got = read(fd_, bytes.data(), bytes.size());
    if (got < 0) {
        Complain("receive");
        return {};
    }
    // A short data stage gives fewer bytes than length; a failed read gives an empty vector.
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

void Ep0::Stall(bool in) const
{
    // An IN request gets a zero-length read and an OUT request a zero-length write, the direction
    // opposite to its data stage; the results are discarded.
    if (in) {
        [[maybe_unused]] const ssize_t ignored = read(fd_, nullptr, 0);
    } else {
        [[maybe_unused]] const ssize_t ignored = write(fd_, nullptr, 0);
    }
}

void Ep0::Complain(const char* what) const
{
    // These four errno values are not printed; any other is printed as "who: what: reason".
    if (errno != EIDRM && errno != ESHUTDOWN && errno != EL2HLT && errno != ECONNRESET)
        std::fprintf(stderr, "%s: %s: %s\n", who_, what, std::strerror(errno));
}

} // namespace Gadget
