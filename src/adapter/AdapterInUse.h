#pragma once

#include <string>

// A component that can say which adapter it is talking to, in a few words
// for the user: "simulated charger", "i2c-7 · i2c-tiny-usb at bus 001 device
// 002", "no adapter". Apart from the component interface, so that a
// component without it still works everywhere.
class AdapterInUse {
public:
    virtual ~AdapterInUse() = default;
    virtual std::string DescribeAdapterInUse() const = 0;

protected:
    AdapterInUse() = default;
    AdapterInUse(const AdapterInUse&) = default;
    AdapterInUse& operator=(const AdapterInUse&) = default;
};
