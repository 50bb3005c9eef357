/*
 * Keeps a process-wide tally of checks, offers clock and file helpers, and opens an adapter stack
 * with a counting wrapper in front of the component. Check, SetContext and Finish share three
 * globals: Check adds to the counts and prints a failure with the current context. SetContext
 * changes the label for the checks that follow, and Finish reports the totals last. OpenSession
 * wraps the registry's component in CountingVexlink, hands it to frmUSB, builds Communication on
 * that and opens the first free device.
 */
#include "guest_checks.h"

#include "adapter/ComponentRegistry.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace GuestChecks {

namespace {

int g_checks = 0;
int g_failures = 0;
std::string g_context;

} // namespace

void Check(bool ok, const std::string& what)
{
    // Every call counts, whether it passed or not.
    ++g_checks;
    if (ok)
        return;
    ++g_failures;
    if (g_context.empty())
        std::printf("FAILED: %s\n", what.c_str());
    else
        std::printf("FAILED [%s]: %s\n", g_context.c_str(), what.c_str());
}

void SetContext(const std::string& context)
{
    g_context = context;
}

int Finish(const char* tag)
{
    if (g_failures == 0)
        std::printf("%s ok %d checks passed\n", tag, g_checks);
    else
        std::printf("%s fail %d of %d checks failed\n", tag, g_failures, g_checks);
    // For example 2 failures in 10 checks prints "TAG fail 2 of 10 checks failed" and returns 1.
    return g_failures == 0 ? 0 : 1;
}

double Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void SleepSeconds(double seconds)
{
    const auto whole = static_cast<time_t>(seconds);
    // 1.25 s splits into 1 s and 250000000 ns.
    timespec pause{whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
    // nanosleep stores the time still left in pause, so a retry after EINTR sleeps only the rest.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    // A file that cannot be opened inserts nothing, and str() gives an empty string.
    text << in.rdbuf();
    return text.str();
}

bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    out.close();
    // Checked after close, so a value refused on flush makes the result false.
    return static_cast<bool>(out);
}

int16_t CountingVexlink::FindFreeDevices(int32_t mode, int32_t& count, std::string& names)
{
    // Device discovery, opening and closing are passed on without being counted.
    return inner_->FindFreeDevices(mode, count, names);
}

int16_t CountingVexlink::OpenDevice(const std::string& name)
{
    return inner_->OpenDevice(name);
}

int16_t CountingVexlink::Close()
{
    return inner_->Close();
}

int16_t CountingVexlink::ReadWord(int16_t command, int16_t& word, int16_t deviceAddress)
{
    // Counted before passing on, so a call the component fails still counts.
    ++reads;
    return inner_->ReadWord(command, word, deviceAddress);
}

int16_t CountingVexlink::WriteWord(int16_t command, int16_t word, int16_t deviceAddress)
{
    ++writes;
    return inner_->WriteWord(command, word, deviceAddress);
}

int16_t CountingVexlink::LastError() const
{
    ++lastErrorReads;
    return inner_->LastError();
}

std::string CountingVexlink::DescribeAdapterInUse() const
{
    // A cross cast: an inner component that does not also derive from AdapterInUse gives an empty
    // description.
    const auto* described = dynamic_cast<const AdapterInUse*>(inner_.get());
    return described != nullptr ? described->DescribeAdapterInUse() : std::string();
}

Session OpenSession(const std::string& adapter)
{
    Session session;
    auto choice = ComponentRegistry::Create(adapter);
    // A missing component is recorded as a failed check with the registry's error text, and the
    // session comes back with null members and opened false.
    Check(choice.component != nullptr, "component for '" + adapter + "': " + choice.error);
    if (!choice.component)
        return session;
    auto counting = std::make_unique<CountingVexlink>(std::move(choice.component));
    // counter points into the wrapper that frmUSB owns from here on, so it is valid only while
    // session.usb lives.
    session.counter = counting.get();
    session.usb = std::make_unique<frmUSB>(std::move(counting));
    session.comm = std::make_unique<Communication>(*session.usb);
    session.opened = session.usb->OpenFirstFreeDevice();
    return session;
}

} // namespace GuestChecks
