#include "adapter/i2cdev/BusLife.h"

#include <algorithm>
#include <cerrno>

namespace {

using State = BusLife::State;
using Input = BusLife::Input;
using Action = BusLife::Action;
using Step = BusLife::Step;

// Where a bus that is not there leaves the machine: one that was open stays
// waited for at its port.
State NotThere(State state)
{
    return state == State::Gone ? State::Gone : State::Absent;
}

Step WhileOpen(Input input)
{
    switch (input) {
    case Input::NodeRemoved:
    case Input::TransferLost:
    case Input::SeenAbsent:
        // Closed at once: while the descriptor is open the kernel cannot
        // remove the old adapter, and the bridge cannot come back.
        return {State::Gone, Action::Close};
    case Input::EventsLost:
        return {State::Open, Action::Resync};
    case Input::RetryDue:
        return {State::Open, Action::StopRetry};
    case Input::Closed:
        return {State::Absent, Action::Close};
    case Input::SeenProbing:
    case Input::SeenReady:
    case Input::Opened:
    case Input::Refused:
    case Input::Unusable:
        break; // one bus at a time: what happens beside it changes nothing
    }
    return {State::Open, Action::None};
}

Step WhileWaiting(State state, Input input)
{
    const Action stopWhenFailing = state == State::Failing ? Action::StopRetry : Action::None;
    switch (input) {
    case Input::SeenAbsent:
    case Input::NodeRemoved:
        return {NotThere(state), stopWhenFailing};
    case Input::SeenProbing:
        // Only the end of the probe (a bind, or udev's bound mark) makes it
        // ready; an add seen while it probes never does.
        return {State::Probing, stopWhenFailing};
    case Input::SeenReady:
        // A failing bus is tried again on any news of it too, not only on
        // its timer: the seat's access arrives as an event.
        return {state == State::Failing ? State::Failing : State::Bound, Action::Open};
    case Input::Opened:
        return {State::Open, Action::StopRetry};
    case Input::Refused:
        return {State::Failing, Action::ArmRetry};
    case Input::Unusable:
        return {NotThere(state), Action::StopRetry};
    case Input::EventsLost:
        return {state == State::Failing ? State::Failing : NotThere(state), Action::Resync};
    case Input::RetryDue:
        return {state, Action::Look};
    case Input::TransferLost:
        return {state, Action::None};
    case Input::Closed:
        return {State::Absent, Action::StopRetry};
    }
    return {state, Action::None};
}

} // namespace

BusLife::Step BusLife::Next(State state, Input input)
{
    return state == State::Open ? WhileOpen(input) : WhileWaiting(state, input);
}

BusLife::Input BusLife::Sighting(bool knownBridge, BridgeReadiness::State readiness, bool nodeReady)
{
    if (!nodeReady)
        return Input::SeenProbing;
    if (!knownBridge)
        return Input::SeenReady;
    return readiness == BridgeReadiness::State::Ready ? Input::SeenReady : Input::SeenProbing;
}

BusLife::Match BusLife::Chooses(const Choice& choice, const I2cBuses::Bus& bus, std::optional<int> linkNumber)
{
    const auto& atStart = choice.atStart;
    switch (choice.form) {
    case Choice::Form::Discovered:
        return bus.knownBridge ? Match::Yes : Match::No;
    case Choice::Form::Number:
        if (bus.number != choice.number)
            return Match::No;
        // A number names a place, not a device: only the very device named
        // at start, or a known bridge, is taken there.
        if (!bus.knownBridge && !(atStart && bus.devPath == atStart->devPath))
            return Match::NotABridgeAtNumber;
        return Match::Yes;
    case Choice::Form::Name:
        // The named bridge back under another number (whose name may carry
        // its new USB device number): the same port, the same name with its
        // numbers left aside, and the same serial where it reports one.
        if (bus.adapterName == choice.adapterName)
            return Match::Yes;
        return atStart && atStart->knownBridge && bus.usbSerial == atStart->usbSerial &&
                       Returns(atStart->usbPort, atStart->adapterName, bus)
                   ? Match::Yes
                   : Match::No;
    case Choice::Form::Link:
        return linkNumber && *linkNumber == bus.number ? Match::Yes : Match::No;
    }
    return Match::No;
}

bool BusLife::Returns(const std::string& usbPort, const std::string& adapterName, const I2cBuses::Bus& bus)
{
    return !usbPort.empty() && bus.usbPort == usbPort &&
           I2cBuses::NameShape(bus.adapterName) == I2cBuses::NameShape(adapterName);
}

bool BusLife::MayPass(int16_t status)
{
    return status == EACCES || status == EPERM || status == EBUSY || status == EAGAIN || status == ETIMEDOUT;
}

BusLife::Input BusLife::OpenOutcome(int16_t status)
{
    if (status == 0)
        return Input::Opened;
    return MayPass(status) ? Input::Refused : Input::Unusable;
}

BusLife::Action BusLife::Apply(Input input)
{
    const Step step = Next(state_, input);
    state_ = step.state;
    if (input == Input::RetryDue)
        retryDue_ = true;
    switch (step.action) {
    case Action::ArmRetry:
        if (retryDelayMs_ == 0)
            retryDelayMs_ = kFirstRetryMs;
        else if (retryDue_)
            retryDelayMs_ = std::min(retryDelayMs_ * 2, kLongestRetryMs);
        retryDue_ = false;
        break;
    case Action::StopRetry:
    case Action::Close:
        retryDelayMs_ = 0;
        retryDue_ = false;
        break;
    case Action::None:
    case Action::Open:
    case Action::Look:
    case Action::Resync:
        break;
    }
    return step.action;
}

std::string_view BusLife::NameOf(State state)
{
    switch (state) {
    case State::Absent:
        return "absent";
    case State::Probing:
        return "probing";
    case State::Bound:
        return "bound";
    case State::Open:
        return "open";
    case State::Failing:
        return "failing";
    case State::Gone:
        return "gone";
    }
    return "?";
}

std::string_view BusLife::NameOf(Action action)
{
    switch (action) {
    case Action::None:
        return "nothing";
    case Action::Open:
        return "open";
    case Action::Close:
        return "close";
    case Action::ArmRetry:
        return "arm retry";
    case Action::StopRetry:
        return "stop retry";
    case Action::Look:
        return "look";
    case Action::Resync:
        return "resync";
    }
    return "?";
}
