/*
 * Wraps the adapter component in frmUSB and RegisterAccess, and records whether the bus counts as
 * open so the destructor closes it. Read and Write take the signal hold on the first transaction
 * and mark the set failing on any error. The retry gate set in the constructor calls MayRetry,
 * which can take a held signal once the set is failing. StopSignal keeps that signal, so callers
 * check it after each transaction.
 */
#include "ctl/ChargerBus.h"

#include "adapter/AdapterStatus.h"

#include "adapter/AdapterInUse.h"

#include <cstdio>

#include <poll.h>

// access_ is given usb_, which is declared before it and is therefore already built.
ChargerBus::ChargerBus(std::unique_ptr<VexlinkLib::Vexlink> component, bool trace)
    : usb_(std::move(component)), access_(usb_)
{
    if (trace)
        usb_.SetTrace(stderr);
    // The gate's answer decides whether RegisterAccess makes another attempt; it is false once a
    // signal is held during a failing set.
    access_.Comm().SetRetryGate([this](int32_t) { return MayRetry(); });
}

ChargerBus::~ChargerBus()
{
    // Only a bus that Open or one of the waits marked open is closed, so a refused open never
    // reaches CloseDevice.
    if (open_)
        usb_.CloseDevice();
}

bool ChargerBus::OpenTraceFile(const std::string& path, std::function<void(const std::string&)> onStop,
                               std::string& reason)
{
    if (!traceFile_.Open(path, reason))
        return false;
    traceFile_.SetOnStop(std::move(onStop));
    usb_.SetTraceFile(&traceFile_);
    return true;
}

bool ChargerBus::Open(std::string& reason)
{
    using Outcome = frmUSB::OpenResult::Outcome;
    const frmUSB::OpenResult result = access_.Open();
    // noneFree_ lets the two waits act only when Open found no free adapter, not when one refused
    // to open.
    open_ = result.outcome == Outcome::Opened;
    noneFree_ = result.outcome == Outcome::NoneFree;
    switch (result.outcome) {
    case Outcome::Opened:
        return true;
    case Outcome::NoneFree:
        reason = "no free adapter found";
        return false;
    case Outcome::Refused:
        break;
    }
    reason = "cannot open adapter '" + result.name + "'";
    // The component's own error is appended only when it reports one.
    if (const int16_t status = usb_.Component().LastError(); status != 0)
        reason += ": " + AdapterStatus::Describe(status);
    return false;
}

bool ChargerBus::WaitForAdapter()
{
    if (!noneFree_ || !Events())
        return false;
    open_ = true; // closed at the end like one opened at once
    return true;
}

bool ChargerBus::WaitWhileStarting(std::chrono::milliseconds limit,
                                   const std::function<void(const std::string&)>& onWait)
{
    const auto* inUse = dynamic_cast<AdapterInUse*>(&usb_.Component());
    // A starting bridge is recognised by the " (starting)" ending of its description; a component
    // that is not an AdapterInUse never counts as starting.
    const auto starting = [inUse] { return inUse && inUse->DescribeAdapterInUse().ends_with(" (starting)"); };
    auto* events = Events();
    if (!noneFree_ || !events || !starting())
        return false;
    onWait(inUse->DescribeAdapterInUse());
    const auto end = std::chrono::steady_clock::now() + limit;
    while (starting()) {
        // The time left is recomputed on each pass, so handled events never stretch the whole wait
        // beyond limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd watched{events->EventDescriptor(), POLLIN, 0};
        // poll returns on an event or at the deadline; a timeout or an error just loops back to
        // recheck starting and the time left.
        if (::poll(&watched, 1, static_cast<int>(left.count())) > 0)
            events->HandleEvents();
    }
    // After the wait, the bus counts as open unless the component reports that no adapter was
    // taken up.
    open_ = inUse->DescribeAdapterInUse() != "no adapter";
    return open_;
}

AdapterEvents* ChargerBus::Events()
{
    auto* events = dynamic_cast<AdapterEvents*>(&usb_.Component());
    // A component with a negative descriptor has nothing to poll, so it counts as having no
    // events.
    return events && events->EventDescriptor() >= 0 ? events : nullptr;
}

int32_t ChargerBus::Read(const ChargerRegisters::Register& reg, uint16_t& word)
{
    HoldSignals();
    const auto result = access_.Read(reg);
    if (result.status == 0)
        word = result.word;
    // Stays set once any transaction of the set has failed; only BeginSet clears it.
    setFailing_ = setFailing_ || result.status != 0;
    return result.status;
}

int32_t ChargerBus::Write(const ChargerRegisters::Register& reg, uint16_t word)
{
    HoldSignals();
    const int32_t status = access_.Write(reg, word);
    setFailing_ = setFailing_ || status != 0;
    return status;
}

void ChargerBus::HoldSignals()
{
    // The hold is created once and kept until the bus is destroyed.
    if (!signalHold_)
        signalHold_.emplace();
}

// An attempt has just failed: the set is no longer going through.
bool ChargerBus::MayRetry()
{
    setFailing_ = true;
    // Marks the set failing before asking, so a signal already held stops any further attempt.
    return StopSignal() == 0;
}

int ChargerBus::StopSignal()
{
    // Take is tried only while the set fails and no signal has yet been taken; after that, the
    // same signal is returned on every call.
    if (stopSignal_ == 0 && setFailing_)
        stopSignal_ = SignalHold::Take();
    return stopSignal_;
}
