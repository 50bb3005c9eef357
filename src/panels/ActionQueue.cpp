#include "panels/ActionQueue.h"

#include <utility>

void ActionQueue::Post(Action action)
{
    if (closing_)
        return; // the window is going: only what was asked before runs
    waiting_.push_back(std::move(action));
    RunWaiting();
}

void ActionQueue::Close(std::function<bool()> cutShort, Action last)
{
    if (closing_)
        return;
    waiting_.push_back(std::move(last));
    closing_ = true;
    cutShort_ = std::move(cutShort);
    RunWaiting();
}

// A loop rather than a call from each end to the next start: actions that
// end at once (an inline bus, a click) would otherwise nest without bound.
void ActionQueue::RunWaiting()
{
    if (dispatching_)
        return; // the loop below takes it
    dispatching_ = true;
    while (!running_ && !waiting_.empty()) {
        if (closing_ && waiting_.size() > 1 && cutShort_ && cutShort_()) {
            // Only the last action, the one that ends the window, stays.
            Action last = std::move(waiting_.back());
            waiting_.clear();
            waiting_.push_back(std::move(last));
        }
        Action action = std::move(waiting_.front());
        waiting_.pop_front();
        running_ = true;
        const uint64_t turn = ++turn_;
        action([this, turn] { Ended(turn); });
    }
    dispatching_ = false;
}

void ActionQueue::Ended(uint64_t turn)
{
    if (!running_ || turn != turn_)
        return;
    running_ = false;
    RunWaiting();
}
