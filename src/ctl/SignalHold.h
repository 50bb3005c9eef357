#pragma once

#include <csignal>

// SIGINT and SIGTERM held back while rk9417ctl works the bus, so that a
// signal never cuts a set of transactions in two. The bus takes a held
// signal where the set cannot go through anyway (after a failed attempt)
// and ends the set there; a set that goes through finishes, and a signal
// still held when the outermost hold ends is taken, so the program ends as
// it would have once that set was done. Holds nest: each restores the mask
// it found.
class SignalHold {
public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

    // Takes the stop signal held back (SIGINT or SIGTERM), so that nothing
    // delivers it later; 0 when none is held.
    static int Take();
    // "SIGINT" or "SIGTERM".
    static const char* Name(int signal);

private:
    sigset_t previousMask_{};
};
