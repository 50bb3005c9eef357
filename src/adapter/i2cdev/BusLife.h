#pragma once

#include "adapter/i2cdev/BridgeReadiness.h"
#include "adapter/i2cdev/I2cBuses.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The life of the bus the user chose (or the first bridge found, when none
// was named), decided in this one place for every path that touches it: the
// look at start, device events, udev's database being written, a resync
// after lost events, a failing transaction, the retry timer and the user
// closing it. Each path says what it saw as an Input; Next() gives the new
// state and the one thing to do, so that a rule holds everywhere or nowhere.
//
// Which bus is the chosen one is told here too (Chooses, Returns), for each
// form the user's choice takes; events about bridges reach the machine
// through BridgeReadiness, whose memory of add and bind events decides
// whether a bus is seen probing or ready.
class BusLife {
public:
    enum class State {
        Absent,  // not there, or not seen yet
        Probing, // there, but its bridge's driver has not finished starting
        Bound,   // there and ready: being opened
        Open,    // open for transfers
        Failing, // there but refused the open for now; tried again after a delay
        Gone,    // was open and left; waited for at its USB port
    };
    enum class Input {
        SeenAbsent,   // sysfs shows no chosen bus
        SeenProbing,  // sysfs shows it, its driver still probing (or udev not done with its node)
        SeenReady,    // sysfs shows it, ready to be used
        NodeRemoved,  // the kernel unlinked its node, or its removal event came
        EventsLost,   // the event stream overflowed: what was known may be stale
        Opened,       // the open succeeded
        Refused,      // the open was refused by what may pass (access, busy, no answer)
        Unusable,     // the open was refused by what stays (not an i2c bus, no word transfers)
        TransferLost, // a transaction found the open bus gone from sysfs
        RetryDue,     // the retry timer ran out
        Closed,       // the user closed the bus
    };
    enum class Action {
        None,
        Open,      // open the bus now
        Close,     // close the descriptor now, so that the kernel can let the adapter go
        ArmRetry,  // try again after RetryDelayMs()
        StopRetry, // nothing to try again
        Look,      // look at sysfs for the chosen bus, and say what was seen
        Resync,    // forget what events said, and look at sysfs again
    };
    struct Step {
        State state;
        Action action;
        bool operator==(const Step&) const = default;
    };

    // The user's choice, as it is waited for while its bus is not there.
    struct Choice {
        enum class Form {
            Discovered, // nothing named: the first known bridge
            Number,     // i2c-N or /dev/i2c-N: a place, taken when a known bridge's bus gets it
            Name,       // an adapter name: the device that carries it, under whatever number
            Link,       // a link of the user's: the bus it resolves to, whenever it resolves
        };
        Form form = Form::Discovered;
        int number = -1;                      // Number
        std::string adapterName;              // Name
        std::optional<I2cBuses::Bus> atStart; // the named bus, as it was at start
    };
    enum class Match { No, Yes, NotABridgeAtNumber };

    static constexpr long kFirstRetryMs = 500;
    static constexpr long kLongestRetryMs = 30'000;

    // The whole rule, as a function of the state and what was seen.
    static Step Next(State state, Input input);

    // What a look at a bus that is there saw. Its node must be ready (made
    // by i2c-dev and, where the rule runs, given the user's access by udev);
    // a known bridge's bus is ready once its driver has finished starting;
    // any other bus has no driver of a table to wait for (i2c-stub, a
    // display's DDC buses) and is ready as it is.
    static Input Sighting(bool knownBridge, BridgeReadiness::State readiness, bool nodeReady = true);
    // The outcome of an open, as an input: a refusal that may pass (no
    // access yet, busy, no answer) or one that stays.
    static Input OpenOutcome(int16_t status);
    static bool MayPass(int16_t status);

    // Whether bus is the chosen one, while nothing was open yet. linkNumber:
    // the bus a Link resolves to now, nothing while it dangles.
    static Match Chooses(const Choice& choice, const I2cBuses::Bus& bus, std::optional<int> linkNumber = {});
    // Whether bus is the bridge last open (at usbPort, named adapterName),
    // back: the same port, the same name with its numbers left aside. A bus
    // not attached through USB is never looked for again.
    static bool Returns(const std::string& usbPort, const std::string& adapterName, const I2cBuses::Bus& bus);

    static std::string_view NameOf(State state);
    static std::string_view NameOf(Action action);

    // Moves by Next() and keeps the retry delay: the first try comes after
    // the shortest delay, each one that was due and refused again doubles it.
    Action Apply(Input input);
    State Now() const { return state_; }
    long RetryDelayMs() const { return retryDelayMs_; }
    bool Retrying() const { return retryDelayMs_ != 0; }
    // Where a look would lead from now, without moving.
    Step Peek(Input input) const { return Next(state_, input); }

private:
    State state_ = State::Absent;
    long retryDelayMs_ = 0;
    bool retryDue_ = false;
};
