// The window's actions: one at a time in the order posted, the next only
// once the one before has ended, and the end of the window behind them.
#include "panels/ActionQueue.h"

#include <QtTest>

#include <functional>
#include <string>
#include <vector>

Q_DECLARE_METATYPE(std::vector<std::string>)

class TestActionQueue : public QObject {
    Q_OBJECT

    std::vector<std::string> log_;
    std::vector<ActionQueue::Done> pending_; // ends of actions that wait for an answer

    // An action that ends at once.
    ActionQueue::Action Now(const std::string& name)
    {
        return [this, name](const ActionQueue::Done& done) {
            log_.push_back(name);
            done();
        };
    }
    // An action that ends when the test says so.
    ActionQueue::Action Later(const std::string& name)
    {
        return [this, name](const ActionQueue::Done& done) {
            log_.push_back(name);
            pending_.push_back(done);
        };
    }

private slots:
    void init()
    {
        log_.clear();
        pending_.clear();
    }

    void actionsWaitForTheOneBefore()
    {
        ActionQueue queue;
        queue.Post(Later("read"));
        queue.Post(Now("click"));
        queue.Post(Later("tick"));
        QCOMPARE(log_, (std::vector<std::string>{"read"}));
        QVERIFY(!queue.Idle());
        pending_.at(0)();
        pending_.at(0)(); // a second call counts for nothing
        QCOMPARE(log_, (std::vector<std::string>{"read", "click", "tick"}));
        QVERIFY(!queue.Idle());
        pending_.at(1)();
        QVERIFY(queue.Idle());
    }

    // Actions that end at once run in a loop, not one inside the other,
    // and one posted by a running action comes after it.
    void manyImmediateActions()
    {
        ActionQueue queue;
        queue.Post([&](const ActionQueue::Done& done) {
            queue.Post(Now("posted inside"));
            log_.push_back("outer");
            done();
        });
        for (int i = 0; i < 100000; ++i)
            queue.Post([](const ActionQueue::Done& done) { done(); });
        QCOMPARE(log_, (std::vector<std::string>{"outer", "posted inside"}));
        QVERIFY(queue.Idle());
    }

    void closeRunsLastBehindTheRest_data()
    {
        QTest::addColumn<bool>("failed");
        QTest::addColumn<std::vector<std::string>>("expected");
        QTest::newRow("bus answers") << false << std::vector<std::string>{"tick", "read", "close"};
        QTest::newRow("a transfer failed") << true << std::vector<std::string>{"tick", "close"};
    }
    void closeRunsLastBehindTheRest()
    {
        QFETCH(bool, failed);
        QFETCH(std::vector<std::string>, expected);
        ActionQueue queue;
        queue.Post(Later("tick"));
        queue.Post(Now("read"));
        queue.Close([failed] { return failed; }, Now("close"));
        queue.Post(Now("after close")); // not taken
        QVERIFY(queue.Closing());
        QCOMPARE(log_, (std::vector<std::string>{"tick"}));
        pending_.at(0)();
        QCOMPARE(log_, expected);
        QVERIFY(queue.Idle());
    }
};

QTEST_GUILESS_MAIN(TestActionQueue)
#include "tst_actionqueue.moc"
