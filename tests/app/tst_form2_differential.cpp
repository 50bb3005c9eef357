// Random sessions, each run twice: once with every transaction inline, each
// action to its end before the next (the window as it was before it had a
// bus worker), and once on the worker over a slow, flaky or stalled bus. Both
// must leave the same transactions in the bus log, in the same order, and the
// same panels, timed-mode controls and failure boxes. In most sessions a
// failure box stays open until the user's next click or key, or until an ok
// step, so ticks and the actions that waited run while it is open, in both
// windows.
//
// RK_DIFF_SCRIPTS sets how many sessions run (default kDefaultScripts),
// RK_DIFF_SEED the first seed (default: from the clock; always printed).
// A failure prints the seed and the shortest session found that still fails.
#include "WindowScript.h"

#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cstdlib>
#include <random>

namespace {

constexpr int kDefaultScripts = 200;
constexpr int kShrinkRuns = 40; // at most this many reruns to shorten a failure

struct Session {
    std::string workerAdapter;
    std::string referenceAdapter; // the same bus, without its delay
    QStringList steps;
    WindowScript::Run::Boxes boxes = WindowScript::Run::Boxes::CloseAtOnce;
};

const char* BoxesName(WindowScript::Run::Boxes boxes)
{
    switch (boxes) {
    case WindowScript::Run::Boxes::CloseAtOnce:
        return "boxes closed at once";
    case WindowScript::Run::Boxes::CloseBeforeInput:
        return "boxes closed before the next click or key";
    case WindowScript::Run::Boxes::CloseOnOk:
        return "boxes closed at ok steps";
    }
    return "";
}

struct Outcome {
    QStringList transactions;
    QString shown;
    bool settled = false;
    bool operator==(const Outcome& other) const
    {
        return transactions == other.transactions && shown == other.shown && settled == other.settled;
    }
};

class Generator {
public:
    explicit Generator(uint64_t seed) : random_(seed) {}

    Session Make()
    {
        Session session;
        const int bus = Below(20);
        const std::string delay = ":delay=" + std::to_string(1 + Below(3));
        if (bus < 12) {
            session.referenceAdapter = "sim";
            session.workerAdapter = "sim" + delay;
        } else if (bus < 17) {
            // At 0.2 the retries nearly always end well; at 0.6 one
            // transaction in eight fails, among ones that go through.
            std::string flaky = bus < 14 ? "sim:flaky=0.2:seed=" : "sim:flaky=0.6:seed=";
            flaky += std::to_string(Below(1000000));
            session.referenceAdapter = flaky;
            session.workerAdapter = flaky + delay;
        } else {
            session.referenceAdapter = "sim:stall=1";
            session.workerAdapter = "sim:stall=" + std::to_string(1 + Below(3));
        }
        session.steps << QStringLiteral("input %1").arg(InputValues());
        const int count = 6 + Below(12);
        for (int i = 0; i < count; ++i)
            session.steps << Step();
        // Exit on a failing bus is not the waiting window's: it ends the
        // attempts of a transfer that never finishes and drops what waits
        // once one has failed (tst_form2_stall covers it).
        if (bus < 12 && Below(5) < 2)
            session.steps << QStringLiteral("exit");
        session.boxes = static_cast<WindowScript::Run::Boxes>(Below(3));
        return session;
    }

private:
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    QString PanelCode() { return QStringList{"CO", "CC", "CV", "IC"}[Below(4)]; }

    QString InputValues()
    {
        if (Below(5) == 0)
            return QStringLiteral("7904,garbage");
        return QStringLiteral("%1,%2,%3,%4")
            .arg(QString::number(Below(0x10000), 16))
            .arg(Below(10000))
            .arg(Below(21000))
            .arg(Below(10000));
    }

    QString Typed(const QString& code)
    {
        if (code == QLatin1String("CO"))
            return QString::number(Below(0x10000), 16).toUpper();
        return QString::number(Below(20000));
    }

    QString Step()
    {
        const int kind = Below(100);
        if (kind < 20)
            return QStringLiteral("bit %1 %2").arg(PanelCode()).arg(Below(16));
        if (kind < 28) {
            const QString code = PanelCode();
            return QStringLiteral("type %1 %2").arg(code, Typed(code));
        }
        if (kind < 40)
            return QStringLiteral("read %1").arg(PanelCode());
        if (kind < 43)
            return QStringLiteral("read ID");
        if (kind < 48)
            return QStringLiteral("public-read %1").arg(QStringList{"CO", "CC", "CV"}[Below(3)]);
        if (kind < 60)
            return QStringLiteral("write %1").arg(PanelCode());
        if (kind < 64)
            return QStringLiteral("refresh");
        if (kind < 68)
            return QStringLiteral("file");
        if (kind < 71)
            return QStringLiteral("period %1").arg(QStringList{"0", "1", "0.3", "2"}[Below(4)]);
        if (kind < 79)
            return QStringLiteral("tick refresh");
        if (kind < 87)
            return QStringLiteral("tick file");
        if (kind < 90)
            return QStringLiteral("input %1").arg(InputValues());
        if (kind < 94)
            return QStringLiteral("ok");
        return QStringLiteral("pause %1").arg(1 + Below(10));
    }

    std::mt19937_64 random_;
};

uint64_t FirstSeed()
{
    if (const char* text = std::getenv("RK_DIFF_SEED"); text && *text)
        return std::strtoull(text, nullptr, 10);
    return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000000;
}

int ScriptCount()
{
    if (const char* text = std::getenv("RK_DIFF_SCRIPTS"); text && *text)
        return std::max(1, std::atoi(text));
    return kDefaultScripts;
}

// Runs the steps; refused (when given) collects the steps the window
// refused, skip names steps not to make at all.
Outcome RunSession(const Session& session, bool inlineBus, QSet<int>* refused, const QSet<int>& skip)
{
    QTemporaryDir dir;
    WindowScript::Run run(dir.path(), inlineBus ? session.referenceAdapter : session.workerAdapter, inlineBus);
    Outcome outcome;
    if (!run.Started())
        return outcome;
    run.SetBoxes(session.boxes);
    const QStringList& steps = session.steps;
    for (int i = 0; i < steps.size(); ++i) {
        if (skip.contains(i))
            continue;
        if (!run.Do(steps[i]) && refused)
            refused->insert(i);
    }
    outcome.settled = run.Settle();
    outcome.transactions = run.Transactions();
    outcome.shown = run.Shown();
    return outcome;
}

struct Comparison {
    Outcome worker;
    Outcome reference;
    bool Same() const { return worker == reference; }
};

Comparison Compare(const Session& session)
{
    Comparison comparison;
    QSet<int> refused;
    comparison.worker = RunSession(session, false, &refused, {});
    comparison.reference = RunSession(session, true, nullptr, refused);
    return comparison;
}

struct Failure {
    Session session;
    Comparison comparison; // as it differed, not as a rerun may come out
};

// Drops one step at a time while the difference stays.
Failure Shrink(Failure failure)
{
    int runs = 0;
    bool shorter = true;
    while (shorter && runs < kShrinkRuns) {
        shorter = false;
        for (qsizetype i = 0; i < failure.session.steps.size() && runs < kShrinkRuns; ++i) {
            Session candidate = failure.session;
            candidate.steps.removeAt(i);
            ++runs;
            Comparison comparison = Compare(candidate);
            if (!comparison.Same()) {
                failure = {std::move(candidate), std::move(comparison)};
                shorter = true;
                --i;
            }
        }
    }
    return failure;
}

QString Describe(const Session& session, const Comparison& comparison)
{
    return QStringLiteral(
               "settled %8/%9, bus %1 (reference %2), %10\nsteps:\n  %3\nworker transactions:\n  %4\nreference "
               "transactions:\n  "
               "%5\nworker shows:\n%6\nreference shows:\n%7")
        .arg(QString::fromStdString(session.workerAdapter), QString::fromStdString(session.referenceAdapter),
             session.steps.join(QStringLiteral("\n  ")), comparison.worker.transactions.join(QStringLiteral("\n  ")),
             comparison.reference.transactions.join(QStringLiteral("\n  ")), comparison.worker.shown,
             comparison.reference.shown)
        .arg(comparison.worker.settled)
        .arg(comparison.reference.settled)
        .arg(QLatin1String(BoxesName(session.boxes)));
}

} // namespace

class TestForm2Differential : public QObject {
    Q_OBJECT

private slots:
    void workerWindowShowsWhatTheWaitingWindowShows()
    {
        const uint64_t firstSeed = FirstSeed();
        const int scripts = ScriptCount();
        qInfo("differential: %d sessions from seed %llu (RK_DIFF_SEED=%llu reproduces them)", scripts,
              static_cast<unsigned long long>(firstSeed), static_cast<unsigned long long>(firstSeed));
        for (int i = 0; i < scripts; ++i) {
            const uint64_t seed = firstSeed + static_cast<uint64_t>(i);
            const Session session = Generator(seed).Make();
            if (qEnvironmentVariableIsSet("RK_DIFF_VERBOSE"))
                qInfo("seed %llu: %s on %s, %s", static_cast<unsigned long long>(seed),
                      qPrintable(session.steps.join(QStringLiteral("; "))), session.workerAdapter.c_str(),
                      BoxesName(session.boxes));
            const Comparison comparison = Compare(session);
            if (comparison.Same() && comparison.worker.settled)
                continue;
            const Failure shortest = Shrink({session, comparison});
            const QString report = QStringLiteral("seed %1 (RK_DIFF_SEED=%1 RK_DIFF_SCRIPTS=1) differs; shortest:\n%2")
                                       .arg(seed)
                                       .arg(Describe(shortest.session, shortest.comparison));
            QFAIL(qPrintable(report));
        }
    }
};

QTEST_MAIN(TestForm2Differential)
#include "tst_form2_differential.moc"
