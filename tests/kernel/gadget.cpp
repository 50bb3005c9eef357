#include "gadget.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Gadget {

namespace {

bool MakeDirectory(const std::string& path, std::string& error)
{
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
    if (out)
        return true;
    error = "cannot write " + path;
    return false;
}

std::string Hex(uint16_t value)
{
    char text[8];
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
    if (!MakeDirectory(gadget, error) || !Put(gadget + "/idVendor", Hex(identity.vendor), error) ||
        !Put(gadget + "/idProduct", Hex(identity.product), error) ||
        !Put(gadget + "/bcdDevice", Hex(identity.release), error) || !MakeDirectory(gadget + "/configs/c.1", error) ||
        !MakeDirectory(functionPath, error))
        return false;
    if (!identity.serial.empty() && !(MakeDirectory(gadget + "/strings/0x409", error) &&
                                      Put(gadget + "/strings/0x409/serialnumber", identity.serial, error)))
        return false;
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

void MarkReady(const std::string& readyFile)
{
    const int ready = open(readyFile.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (ready >= 0)
        close(ready);
}

void Ep0::Answer(std::vector<uint8_t> bytes, uint16_t length) const
{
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
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

void Ep0::Stall(bool in) const
{
    if (in) {
        [[maybe_unused]] const ssize_t ignored = read(fd_, nullptr, 0);
    } else {
        [[maybe_unused]] const ssize_t ignored = write(fd_, nullptr, 0);
    }
}

void Ep0::Complain(const char* what) const
{
    if (errno != EIDRM && errno != ESHUTDOWN && errno != EL2HLT && errno != ECONNRESET)
        std::fprintf(stderr, "%s: %s: %s\n", who_, what, std::strerror(errno));
}

} // namespace Gadget
