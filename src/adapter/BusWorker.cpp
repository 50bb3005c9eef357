#include "adapter/BusWorker.h"

#include <utility>

BusWorker::BusWorker(Deliver deliver, Mode mode) : deliver_(std::move(deliver)), mode_(mode) {}

BusWorker::~BusWorker()
{
    Finish({});
    Join();
}

void BusWorker::Join()
{
    if (thread_.joinable())
        thread_.join();
}

void BusWorker::Run(Task job, Task done)
{
    if (mode_ == Mode::Inline) {
        if (stopping_)
            return;
        job();
        if (done)
            done();
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (finished_)
            return;
        queue_.push_back({std::move(job), std::move(done)});
    }
    if (!thread_.joinable())
        thread_ = std::thread(&BusWorker::Loop, this);
    wake_.notify_one();
}

void BusWorker::Touch(Task job, Task done)
{
    if (thread_.joinable()) {
        Run(std::move(job), std::move(done));
        return;
    }
    if (stopping_)
        return;
    job();
    if (done)
        done();
}

void BusWorker::Finish(Task last)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (finished_)
            return;
        finished_ = true;
        stopping_ = true;
        queue_.clear();
        if (thread_.joinable()) {
            // Behind the job in flight, if any; its answer is not delivered.
            queue_.push_back({std::move(last), {}});
            last = nullptr;
        }
    }
    wake_.notify_one();
    if (last)
        last();
}

// False once finished and nothing is left to run.
bool BusWorker::Take(Entry& entry)
{
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return finished_ || !queue_.empty(); });
    if (queue_.empty())
        return false;
    entry = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

void BusWorker::Loop()
{
    Entry entry;
    while (Take(entry)) {
        if (entry.job)
            entry.job();
        if (!entry.done)
            continue;
        // Under the lock, so that nothing is delivered once Finish() has
        // returned: the asker may be on its way out.
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!finished_)
            deliver_(std::move(entry.done));
    }
}
