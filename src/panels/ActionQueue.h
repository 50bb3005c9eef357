#pragma once

#include <cstdint>
#include <deque>
#include <functional>

// The window's actions (a Read, a Write, a click or key that waits for its
// panel, a timed mode's tick) in the order they reached the window, each run
// to its end before the next one starts. An action that asks the bus ends
// when its answer has been shown, so whatever comes after it sees the panels
// as that answer left them, however long the bus takes: the window shows
// what it would show had it waited for every transaction, without waiting.
//
// An action that nothing is ahead of runs at once, on the caller's stack;
// with the bus's worker inline every action therefore ends before Post
// returns, as the window always behaved.
class ActionQueue {
public:
    // Called once by the action when it has ended; later calls are ignored.
    using Done = std::function<void()>;
    using Action = std::function<void(Done done)>;

    ActionQueue() = default;
    ActionQueue(const ActionQueue&) = delete;
    ActionQueue& operator=(const ActionQueue&) = delete;

    void Post(Action action);
    // True while no action runs or waits.
    bool Idle() const { return !running_ && waiting_.empty(); }

    // The window is going: last runs once every action before it has ended,
    // and nothing posted afterwards runs. Before each further action,
    // cutShort is asked; once it says true the actions still waiting are
    // dropped and last runs at once.
    void Close(std::function<bool()> cutShort, Action last);
    bool Closing() const { return closing_; }

private:
    void RunWaiting();
    void Ended(uint64_t turn);

    std::deque<Action> waiting_;
    std::function<bool()> cutShort_;
    bool running_ = false;
    bool dispatching_ = false; // RunWaiting is on the stack
    bool closing_ = false;
    uint64_t turn_ = 0;
};
