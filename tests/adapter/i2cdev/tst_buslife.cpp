#include "adapter/i2cdev/BusLife.h"

#include <QtTest>

#include <cerrno>
#include <vector>

Q_DECLARE_METATYPE(BusLife::State)
Q_DECLARE_METATYPE(BusLife::Input)
Q_DECLARE_METATYPE(BusLife::Action)
Q_DECLARE_METATYPE(BusLife::Choice)
Q_DECLARE_METATYPE(BusLife::Match)
Q_DECLARE_METATYPE(I2cBuses::Bus)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

using State = BusLife::State;
using Input = BusLife::Input;
using Action = BusLife::Action;
using Readiness = BridgeReadiness::State;
using Form = BusLife::Choice::Form;
using Match = BusLife::Match;

I2cBuses::Bus MakeBus(int number, const std::string& name, const std::string& port, const std::string& serial,
                      bool knownBridge)
{
    I2cBuses::Bus bus;
    bus.number = number;
    bus.adapterName = name;
    bus.usbPort = port;
    bus.usbSerial = serial;
    bus.knownBridge = knownBridge;
    bus.devPath = "/devices/usb1/" + (port.empty() ? std::string("platform") : port) + "/i2c-" + std::to_string(number);
    return bus;
}

const I2cBuses::Bus kCp2112 = MakeBus(3, "CP2112 SMBus Bridge on hidraw0", "1-2", "A1", true);
const I2cBuses::Bus kCp2112Back = MakeBus(6, "CP2112 SMBus Bridge on hidraw1", "1-2", "A1", true);
const I2cBuses::Bus kOtherCp2112 = MakeBus(3, "CP2112 SMBus Bridge on hidraw1", "1-3", "B7", true);
const I2cBuses::Bus kSerialSwapped = MakeBus(6, "CP2112 SMBus Bridge on hidraw1", "1-2", "B7", true);
const I2cBuses::Bus kTvStick = MakeBus(3, "dvb tuner", "1-4", "", false);
const I2cBuses::Bus kStub = MakeBus(9, "SMBus stub driver", "", "", false);
const I2cBuses::Bus kMainBoard = MakeBus(5, "SMBus host 5", "", "", false);

BusLife::Choice Chose(Form form, int number, const std::string& name, std::optional<I2cBuses::Bus> atStart = {})
{
    BusLife::Choice choice;
    choice.form = form;
    choice.number = number;
    choice.adapterName = name;
    choice.atStart = std::move(atStart);
    return choice;
}

QByteArray Said(State state, Action action)
{
    return QByteArray(BusLife::NameOf(state).data(), static_cast<int>(BusLife::NameOf(state).size())) + " / " +
           QByteArray(BusLife::NameOf(action).data(), static_cast<int>(BusLife::NameOf(action).size()));
}

} // namespace

class TestBusLife : public QObject {
    Q_OBJECT

private slots:
    void step_data();
    void step();
    void sighting_data();
    void sighting();
    void openOutcome_data();
    void openOutcome();
    void chooses_data();
    void chooses();
    void returns_data();
    void returns();
    void retryDelayDoublesOnlyWhenDueAndRefusedAgain();
    void replugWhileProbingOpensOnlyOnceBound();
};

// (state, input) -> (state, action): the rule every path of the component
// asks. The numbered rows are the cases a review found where one path
// disagreed with another.
void TestBusLife::step_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<Input>("input");
    QTest::addColumn<State>("next");
    QTest::addColumn<Action>("action");

    // At start and on every look.
    QTest::newRow("absent, nothing there") << State::Absent << Input::SeenAbsent << State::Absent << Action::None;
    QTest::newRow("absent, ready: opened") << State::Absent << Input::SeenReady << State::Bound << Action::Open;
    QTest::newRow("absent, probing: waited for")
        << State::Absent << Input::SeenProbing << State::Probing << Action::None;
    QTest::newRow("bound, opened") << State::Bound << Input::Opened << State::Open << Action::StopRetry;
    // 1: an add during the probe, marked "bound" by udev filling DRIVER from
    // the link, is still seen probing (the sighting rows): never opened.
    QTest::newRow("1 probing, add seen during the probe")
        << State::Probing << Input::SeenProbing << State::Probing << Action::None;
    QTest::newRow("1 probing, bind ends the probe")
        << State::Probing << Input::SeenReady << State::Bound << Action::Open;
    // 2: refused at start by what may pass: tried again on the timer.
    QTest::newRow("2 bound, open refused at start")
        << State::Bound << Input::Refused << State::Failing << Action::ArmRetry;
    QTest::newRow("2 failing, timer ran out: looked at")
        << State::Failing << Input::RetryDue << State::Failing << Action::Look;
    // Not only on its timer: the seat's access comes with a change event.
    QTest::newRow("2 failing, a change after the rights: opened")
        << State::Failing << Input::SeenReady << State::Failing << Action::Open;
    QTest::newRow("2 failing, refused again") << State::Failing << Input::Refused << State::Failing << Action::ArmRetry;
    QTest::newRow("2 failing, opened at last") << State::Failing << Input::Opened << State::Open << Action::StopRetry;
    // 3: after a refused open, another bridge at the named one's number is
    // not the chosen one: the look sees the chosen one absent.
    QTest::newRow("3 failing, named bridge gone, another at its number")
        << State::Failing << Input::SeenAbsent << State::Absent << Action::StopRetry;
    // 4: a named bus with no driver to wait for (i2c-stub) is ready as it is.
    QTest::newRow("4 absent, driverless bus appears")
        << State::Absent << Input::SeenReady << State::Bound << Action::Open;
    // 5: an arrival seen only in udev's database is a look like any other.
    QTest::newRow("5 gone, back in udev's database") << State::Gone << Input::SeenReady << State::Bound << Action::Open;
    // 6: a dangling link is a bus not there yet, waited for.
    QTest::newRow("6 absent, link dangles") << State::Absent << Input::SeenAbsent << State::Absent << Action::None;
    // 7: lost events: what events said is dropped, sysfs decides again.
    QTest::newRow("7 probing, events lost") << State::Probing << Input::EventsLost << State::Absent << Action::Resync;
    QTest::newRow("7 open, events lost") << State::Open << Input::EventsLost << State::Open << Action::Resync;
    QTest::newRow("7 failing, events lost keeps its retry")
        << State::Failing << Input::EventsLost << State::Failing << Action::Resync;
    QTest::newRow("7 open, resync finds it vanished")
        << State::Open << Input::SeenAbsent << State::Gone << Action::Close;
    // The open bus leaving, whichever path notices first.
    QTest::newRow("open, node unlinked by the kernel")
        << State::Open << Input::NodeRemoved << State::Gone << Action::Close;
    QTest::newRow("open, transaction finds it gone")
        << State::Open << Input::TransferLost << State::Gone << Action::Close;
    QTest::newRow("open, another bus arrives") << State::Open << Input::SeenReady << State::Open << Action::None;
    QTest::newRow("open, stale timer") << State::Open << Input::RetryDue << State::Open << Action::StopRetry;
    QTest::newRow("open, closed by the user") << State::Open << Input::Closed << State::Absent << Action::Close;
    // Waiting for the one that left.
    QTest::newRow("gone, still away") << State::Gone << Input::SeenAbsent << State::Gone << Action::None;
    QTest::newRow("gone, its removal event after the unlinking changes nothing")
        << State::Gone << Input::NodeRemoved << State::Gone << Action::None;
    QTest::newRow("gone, events lost: still waited for at its port")
        << State::Gone << Input::EventsLost << State::Gone << Action::Resync;
    QTest::newRow("gone, back but probing") << State::Gone << Input::SeenProbing << State::Probing << Action::None;
    QTest::newRow("gone, waiting closed by the user")
        << State::Gone << Input::Closed << State::Absent << Action::StopRetry;
    // Smaller ones: a node udev has not processed yet is seen probing; a
    // bus that stays unusable is not retried; a failing bus that leaves
    // stops its timer.
    QTest::newRow("bound, refused for good") << State::Bound << Input::Unusable << State::Absent << Action::StopRetry;
    QTest::newRow("failing, removed") << State::Failing << Input::NodeRemoved << State::Absent << Action::StopRetry;
    QTest::newRow("failing, probing again after a replug")
        << State::Failing << Input::SeenProbing << State::Probing << Action::StopRetry;
}

void TestBusLife::step()
{
    QFETCH(State, state);
    QFETCH(Input, input);
    QFETCH(State, next);
    QFETCH(Action, action);
    const auto step = BusLife::Next(state, input);
    QCOMPARE(Said(step.state, step.action), Said(next, action));
}

// What a look at a bus that is there makes of it.
void TestBusLife::sighting_data()
{
    QTest::addColumn<bool>("knownBridge");
    QTest::addColumn<Readiness>("readiness");
    QTest::addColumn<bool>("nodeReady");
    QTest::addColumn<Input>("input");

    QTest::newRow("bridge bound, node processed") << true << Readiness::Ready << true << Input::SeenReady;
    QTest::newRow("1 bridge still probing") << true << Readiness::Starting << true << Input::SeenProbing;
    QTest::newRow("bridge unbound") << true << Readiness::Unbound << true << Input::SeenProbing;
    QTest::newRow("first plug: node not processed by udev yet")
        << true << Readiness::Ready << false << Input::SeenProbing;
    QTest::newRow("4 driverless bus") << false << Readiness::Unbound << true << Input::SeenReady;
    QTest::newRow("driverless bus, its node not made yet")
        << false << Readiness::Unbound << false << Input::SeenProbing;
}

void TestBusLife::sighting()
{
    QFETCH(bool, knownBridge);
    QFETCH(Readiness, readiness);
    QFETCH(bool, nodeReady);
    QFETCH(Input, input);
    QCOMPARE(BusLife::Sighting(knownBridge, readiness, nodeReady), input);
}

void TestBusLife::openOutcome_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<Input>("input");

    QTest::newRow("opened") << 0 << Input::Opened;
    QTest::newRow("2 no access yet") << EACCES << Input::Refused;
    QTest::newRow("2 held by another program") << EBUSY << Input::Refused;
    QTest::newRow("no answer") << ETIMEDOUT << Input::Refused;
    QTest::newRow("no word transfers") << EOPNOTSUPP << Input::Unusable;
    QTest::newRow("not an i2c bus") << ENOTTY << Input::Unusable;
}

void TestBusLife::openOutcome()
{
    QFETCH(int, status);
    QFETCH(Input, input);
    QCOMPARE(BusLife::OpenOutcome(static_cast<int16_t>(status)), input);
}

// Which bus each form of the user's choice takes while nothing is open.
void TestBusLife::chooses_data()
{
    QTest::addColumn<BusLife::Choice>("choice");
    QTest::addColumn<I2cBuses::Bus>("bus");
    QTest::addColumn<std::optional<int>>("linkNumber");
    QTest::addColumn<Match>("match");

    const std::optional<int> none;
    QTest::newRow("default, a bridge") << Chose(Form::Discovered, -1, {}) << kCp2112 << none << Match::Yes;
    QTest::newRow("default, a tuner") << Chose(Form::Discovered, -1, {}) << kTvStick << none << Match::No;
    QTest::newRow("default, a main-board bus is never taken")
        << Chose(Form::Discovered, -1, {}) << kMainBoard << none << Match::No;
    QTest::newRow("number, a bridge there") << Chose(Form::Number, 3, {}) << kOtherCp2112 << none << Match::Yes;
    QTest::newRow("number, a tuner there")
        << Chose(Form::Number, 3, {}) << kTvStick << none << Match::NotABridgeAtNumber;
    QTest::newRow("number, the very bus named at start")
        << Chose(Form::Number, 3, {}, kTvStick) << kTvStick << none << Match::Yes;
    QTest::newRow("number, another number") << Chose(Form::Number, 4, {}) << kCp2112 << none << Match::No;
    // 3: a name is waited for by what it is, not by the number it had.
    QTest::newRow("3 name, another bridge at its number")
        << Chose(Form::Name, -1, kCp2112.adapterName, kCp2112) << kOtherCp2112 << none << Match::No;
    QTest::newRow("3 name, back under another number")
        << Chose(Form::Name, -1, kCp2112.adapterName, kCp2112) << kCp2112Back << none << Match::Yes;
    QTest::newRow("3 name, another serial at its port")
        << Chose(Form::Name, -1, kCp2112.adapterName, kCp2112) << kSerialSwapped << none << Match::No;
    // 4: a bus with no driver to wait for, named before it exists.
    QTest::newRow("4 name, i2c-stub appears")
        << Chose(Form::Name, -1, kStub.adapterName) << kStub << none << Match::Yes;
    // 6: a link is followed whenever it resolves, and waited for while not.
    QTest::newRow("6 link dangles") << Chose(Form::Link, -1, {}) << kCp2112 << none << Match::No;
    QTest::newRow("6 link resolves") << Chose(Form::Link, -1, {}) << kCp2112 << std::optional<int>(3) << Match::Yes;
    QTest::newRow("link, to another bus") << Chose(Form::Link, -1, {}) << kCp2112 << std::optional<int>(6) << Match::No;
}

void TestBusLife::chooses()
{
    QFETCH(BusLife::Choice, choice);
    QFETCH(I2cBuses::Bus, bus);
    QFETCH(std::optional<int>, linkNumber);
    QFETCH(Match, match);
    QCOMPARE(BusLife::Chooses(choice, bus, linkNumber), match);
}

// The bridge that was open is waited for at its USB port under any number;
// a bus not on USB is never looked for again.
void TestBusLife::returns_data()
{
    QTest::addColumn<I2cBuses::Bus>("left");
    QTest::addColumn<I2cBuses::Bus>("bus");
    QTest::addColumn<bool>("returns");

    QTest::newRow("back under another number") << kCp2112 << kCp2112Back << true;
    QTest::newRow("the same kind in another port is not it") << kCp2112 << kOtherCp2112 << false;
    QTest::newRow("another kind of device") << kCp2112 << kTvStick << false;
    QTest::newRow("not on USB: never looked for") << kStub << kStub << false;
}

void TestBusLife::returns()
{
    QFETCH(I2cBuses::Bus, left);
    QFETCH(I2cBuses::Bus, bus);
    QFETCH(bool, returns);
    QCOMPARE(BusLife::Returns(left.usbPort, left.adapterName, bus), returns);
}

// 0.5 s first; twice as long only after the timer ran out and the bus
// refused again (news of the bus between tries does not stretch it); never
// over 30 s; opened, no delay is left.
void TestBusLife::retryDelayDoublesOnlyWhenDueAndRefusedAgain()
{
    BusLife life;
    QCOMPARE(life.Apply(Input::SeenReady), Action::Open);
    QCOMPARE(life.Apply(Input::Refused), Action::ArmRetry);
    QCOMPARE(life.RetryDelayMs(), 500L);
    QCOMPARE(life.Apply(Input::SeenReady), Action::Open);
    QCOMPARE(life.Apply(Input::Refused), Action::ArmRetry);
    QCOMPARE(life.RetryDelayMs(), 500L);
    std::vector<long> delays;
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(life.Apply(Input::RetryDue), Action::Look);
        QCOMPARE(life.Apply(Input::SeenReady), Action::Open);
        QCOMPARE(life.Apply(Input::Refused), Action::ArmRetry);
        delays.push_back(life.RetryDelayMs());
    }
    QCOMPARE(delays, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    QCOMPARE(life.Apply(Input::RetryDue), Action::Look);
    QCOMPARE(life.Apply(Input::SeenReady), Action::Open);
    QCOMPARE(life.Apply(Input::Opened), Action::StopRetry);
    QCOMPARE(life.Now(), State::Open);
    QVERIFY(!life.Retrying());
}

// A replug with the driver loaded: an add while probing never opens, the
// bind does, and the kernel's unlinking closes at once.
void TestBusLife::replugWhileProbingOpensOnlyOnceBound()
{
    BusLife life;
    QCOMPARE(life.Apply(BusLife::Sighting(true, Readiness::Ready)), Action::Open);
    QCOMPARE(life.Apply(Input::Opened), Action::StopRetry);
    QCOMPARE(life.Apply(Input::NodeRemoved), Action::Close);
    QCOMPARE(life.Now(), State::Gone);
    QCOMPARE(life.Apply(BusLife::Sighting(true, Readiness::Starting)), Action::None);
    QCOMPARE(life.Now(), State::Probing);
    QCOMPARE(life.Apply(BusLife::Sighting(true, Readiness::Starting)), Action::None);
    QCOMPARE(life.Apply(BusLife::Sighting(true, Readiness::Ready)), Action::Open);
    QCOMPARE(life.Apply(Input::Opened), Action::StopRetry);
    QCOMPARE(life.Now(), State::Open);
}

QTEST_GUILESS_MAIN(TestBusLife)
#include "tst_buslife.moc"
