#pragma once

#include "adapter/i2cdev/BusLife.h"
#include "adapter/i2cdev/HeldBus.h"
#include "adapter/i2cdev/I2cBuses.h"
#include "adapter/i2cdev/I2cOs.h"

#include <optional>
#include <set>
#include <string>

// Lines said once while a bus is waited for, however often it is looked for.
class SaidOnce {
public:
    explicit SaidOnce(I2cOs& os) : os_(os) {}
    void Say(const std::string& key, const std::string& line)
    {
        if (said_.insert(key).second)
            os_.Diagnose(line);
    }
    void Clear() { said_.clear(); }

private:
    I2cOs& os_;
    std::set<std::string> said_;
};

// Which bus that is there is the one waited for, and taking it up: the
// bridge last open back at its USB port, or, when nothing was opened at
// start, the first bus the user's choice takes. When to look and what a
// refusal leads to are the bus's life's to say; this only answers and opens.
class BusArrivals {
public:
    // What trying to take up an arrived bus came to.
    struct Take {
        enum class Outcome { Taken, NotOurs, Failed } outcome = Outcome::NotOurs;
        std::string why;                                  // when Failed: why it cannot be used now
        BusLife::Input refusal = BusLife::Input::Refused; // when Failed: whether it may pass
    };

    // discover: nothing was named, the first known bridge is the choice.
    BusArrivals(I2cOs& os, HeldBus& held, SaidOnce& said, bool discover)
        : os_(os), held_(held), said_(said), discover_(discover)
    {
    }

    // How the user's name (given as userName) is waited for.
    void Choose(BusLife::Choice choice, std::string userName);

    // Whether bus is the one waited for; awaitingFirst: nothing was opened
    // at start, so the user's choice is.
    bool Awaits(const I2cBuses::Bus& bus, bool awaitingFirst);
    // Opens bus, the one waited for, into the held bus.
    Take TakeUp(const I2cBuses::Bus& bus);

private:
    std::optional<int> LinkNumber() const;
    Take TakeBack(const I2cBuses::Bus& bus);
    Take TakeFirst(const I2cBuses::Bus& bus);

    I2cOs& os_;
    HeldBus& held_;
    SaidOnce& said_;
    bool discover_;
    BusLife::Choice choice_; // the bus the user chose, as it is waited for
    std::string userName_;   // the name the user gave: a link is followed by it
};
