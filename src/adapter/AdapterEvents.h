#pragma once

#include <functional>

// A component whose adapter can come and go by itself (a USB bridge pulled
// out and plugged back). The program watches EventDescriptor() with its
// other work and calls HandleEvents() when it is readable; the component
// calls the change listener whenever the adapter it describes changed, so a
// display of it can follow without asking.
class AdapterEvents {
public:
    virtual ~AdapterEvents() = default;

    // -1 when there is nothing to watch: the adapter changes only inside
    // transactions then, and the listener still tells of it.
    virtual int EventDescriptor() const = 0;
    virtual void HandleEvents() = 0;
    // Replaces the listener; an empty function removes it.
    virtual void SetChangeListener(std::function<void()> listener) = 0;

protected:
    AdapterEvents() = default;
    AdapterEvents(const AdapterEvents&) = default;
    AdapterEvents& operator=(const AdapterEvents&) = default;
};
