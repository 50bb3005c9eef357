#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Runs the work on one open bus on a thread of its own, one job at a time
// and strictly in the order asked, so that a bus that stops answering holds
// up the jobs behind it but never the one who asked: each job's answer
// comes back through deliver, which hands it to the asker's thread.
//
// Once the thread runs, everything that touches the adapter component goes
// through here (transactions, its device events, its description of itself,
// closing it): the component is single-threaded. The thread starts with the
// first job, so a program that never talks to the bus pays nothing for it.
//
// How it ends: Finish() lets the attempt in flight run out (a transfer in the
// kernel cannot be called back), starts no further attempt, drops the jobs
// still waiting and runs one last job (closing the adapter); the destructor
// then waits for it. A stalled bus therefore costs the end of the program at
// most the rest of one attempt, never the remaining retries.
class BusWorker {
public:
    using Task = std::function<void()>;
    // Calls the task on the asker's thread, later.
    using Deliver = std::function<void(Task)>;
    // Inline runs every job at once on the caller's thread, with no thread
    // at all, as the bus was driven before: for callers that want to wait.
    enum class Mode { Thread, Inline };

    explicit BusWorker(Deliver deliver, Mode mode = Mode::Thread);
    ~BusWorker();
    BusWorker(const BusWorker&) = delete;
    BusWorker& operator=(const BusWorker&) = delete;

    // Queues job; once it has run, done (if any) is delivered. Nothing runs
    // after Finish().
    void Run(Task job, Task done);
    // Work on the component that does not warrant a thread of its own (its
    // device events): at once while no thread runs, else queued as Run.
    void Touch(Task job, Task done);
    // See the class comment; last runs at once when no thread ever started.
    // Only the first call counts.
    void Finish(Task last);
    // After Finish(): waits until the thread has run its last job. Whoever
    // owns what the jobs use calls this before letting any of it go.
    void Join();

    // True once Finish() was called: the retrying transactions look at it
    // between their attempts.
    const std::atomic<bool>& Stopping() const { return stopping_; }

private:
    struct Entry {
        Task job;
        Task done;
    };
    void Loop();
    bool Take(Entry& entry);

    Deliver deliver_;
    Mode mode_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> queue_; // guarded by mutex_
    bool finished_ = false;   // guarded by mutex_
    std::thread thread_;
};
