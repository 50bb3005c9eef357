#include "adapter/BusWorker.h"

#include <QtTest>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

// The bus's worker: jobs in the order asked on a thread of its own, their
// answers handed back in the same order, and an end that lets the job in
// flight run out, drops the rest and runs the last job.
class TestBusWorker : public QObject {
    Q_OBJECT

    // What the jobs and the deliveries saw, from either thread.
    struct Record {
        std::mutex mutex;
        std::vector<std::string> events;
        void Add(std::string event)
        {
            const std::lock_guard<std::mutex> lock(mutex);
            events.push_back(std::move(event));
        }
        std::vector<std::string> Take()
        {
            const std::lock_guard<std::mutex> lock(mutex);
            return events;
        }
    };

    // Delivers at once, on the worker's thread, noting it.
    static BusWorker::Deliver NotingDelivery(Record& record)
    {
        return [&record](BusWorker::Task task) {
            record.Add("deliver");
            task();
        };
    }

private slots:
    void jobsRunInOrderOnAThreadOfTheirOwn()
    {
        Record record;
        std::thread::id jobThread;
        {
            BusWorker worker(NotingDelivery(record));
            for (const char* name : {"a", "b", "c"})
                worker.Run([&record, name] { record.Add(std::string("job ") + name); },
                           [&record, name] { record.Add(std::string("done ") + name); });
            std::promise<std::thread::id> seen;
            worker.Run([&seen] { seen.set_value(std::this_thread::get_id()); }, {});
            jobThread = seen.get_future().get();
        }
        QVERIFY(jobThread != std::this_thread::get_id());
        QCOMPARE(record.Take(), (std::vector<std::string>{"job a", "deliver", "done a", "job b", "deliver", "done b",
                                                          "job c", "deliver", "done c"}));
    }

    // The job in flight runs out and is not answered; those waiting are
    // dropped; the last job runs after it; nothing is accepted afterwards.
    void finishLetsTheJobInFlightEndAndDropsTheRest()
    {
        Record record;
        BusWorker worker(NotingDelivery(record));
        std::promise<void> started;
        std::promise<void> release;
        worker.Run(
            [&] {
                started.set_value();
                release.get_future().wait();
                record.Add("in flight ends");
            },
            [&record] { record.Add("answer in flight"); });
        worker.Run([&record] { record.Add("waiting"); }, {});
        started.get_future().wait();

        worker.Finish([&record] { record.Add("last"); });
        QVERIFY(worker.Stopping());
        worker.Run([&record] { record.Add("after the end"); }, {});
        release.set_value();
        worker.Join();
        QCOMPARE(record.Take(), (std::vector<std::string>{"in flight ends", "last"}));
    }

    // Device events before the first transaction need no thread: they are
    // handled at once on the caller's; after the end, not at all.
    void touchRunsAtOnceWhileNoThreadRuns()
    {
        Record record;
        BusWorker worker(NotingDelivery(record));
        std::thread::id touched;
        worker.Touch([&touched] { touched = std::this_thread::get_id(); }, [&record] { record.Add("done"); });
        QCOMPARE(touched, std::this_thread::get_id());
        QCOMPARE(record.Take(), std::vector<std::string>{"done"}); // not through the delivery
        worker.Finish({});
        worker.Touch([&record] { record.Add("after the end"); }, {});
        QCOMPARE(record.Take(), std::vector<std::string>{"done"});
    }

    void inlineModeRunsEverythingAtOnce()
    {
        Record record;
        BusWorker worker(NotingDelivery(record), BusWorker::Mode::Inline);
        worker.Run([&record] { record.Add("job"); }, [&record] { record.Add("done"); });
        QCOMPARE(record.Take(), (std::vector<std::string>{"job", "done"}));
        worker.Finish([&record] { record.Add("last"); });
        worker.Run([&record] { record.Add("after the end"); }, {});
        QCOMPARE(record.Take(), (std::vector<std::string>{"job", "done", "last"}));
    }
};

QTEST_GUILESS_MAIN(TestBusWorker)
#include "tst_busworker.moc"
