#pragma once

// One descriptor that becomes readable when any descriptor added to it is:
// the program waits on it for the device events, the open node's watch and
// the retry timer together, and wakes for nothing else.
class WakeSet {
public:
    WakeSet();
    ~WakeSet();

    WakeSet(const WakeSet&) = delete;
    WakeSet& operator=(const WakeSet&) = delete;

    // -1 when none could be made.
    int Descriptor() const { return epoll_; }
    // Descriptors below 0 are ignored, so a watch that could not be made
    // needs no check of its own.
    void Add(int fd);
    void Remove(int fd);

private:
    int epoll_ = -1;
};
