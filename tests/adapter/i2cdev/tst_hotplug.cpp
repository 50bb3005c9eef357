/*
 * Drives the i2c-dev component through scripted hotplug on a fake device tree, and checks what it
 * ends up holding, how it describes that, what it writes to standard error and what the last
 * transaction returned. Each data-driven case runs one script on a fresh Bench and then compares
 * the open node, the description, how often a fragment of a diagnostic appears and the read
 * status. The retry cases instead compare every arming of the retry timer. A few cases use the
 * real timer and poll() on the component's event descriptor to measure how long the user waits.
 * The rest exercise the running system directly: the watch on an open node, udev's database
 * lookup, the parser for the kernel's messages, and the choice between udev's and the kernel's
 * event sources, taking the other branch or skipping where the host has neither.
 */
#include "HotplugBench.h"
#include "adapter/AdapterStatus.h"
#include "adapter/i2cdev/KernelHotplugSource.h"
#include "adapter/i2cdev/UdevHotplugSource.h"

#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace fs = std::filesystem;

using FakeI2c::FakeI2cOs;
using FakeI2c::FakeTree;
using HotplugBench::Bench;
using HotplugBench::BridgeName;

// Each private slot is a test; a slot ending in _data fills the table that its namesake without
// the suffix runs once per row.
class TestHotplug : public QObject {
    Q_OBJECT

private slots:
    // Each script ends in the adapter the component holds and describes, and
    // in what it said on standard error: said is a part of a line expected
    // saidTimes times (0: never), with an empty said standing for no line at
    // all after the start.
    void events_data()
    {
        // Steps separated by semicolons, run in order by Bench::Run on a fresh bench.
        QTest::addColumn<QString>("script");
        // The bus expected open, written "i2c-N", or empty when nothing may be open; events()
        // turns it into the bench's path for bus N.
        QTest::addColumn<QString>("openNode");
        // Compared verbatim with DescribeAdapterInUse().
        QTest::addColumn<QString>("described");
        QTest::addColumn<QString>("said");
        QTest::addColumn<int>("saidTimes");
        // In these rows 19 follows a bus that was open and went, and kNotOpen follows a start
        // where no bus was ever taken.
        QTest::addColumn<int>("readStatus"); // of the last read; -1 when none

        // Bridge 3 at USB port 1-2 with serial A1, as the B7 row contrasts, and its driver already
        // bound when the component starts.
        const QString opened = "bridge 3 1-2 A1; bound 3; start; ";
        // Bus 3 is then unplugged and the event handled, so rows built on this start from a bridge
        // that is gone and awaited at port 1-2.
        const QString away = opened + "unplug 3; handle; ";
        // An expected description: the bus, a middle dot, then the adapter's name as BridgeName
        // gives it.
        const QString three = "i2c-3 \u00b7 " + QString::fromStdString(BridgeName(3));
        const QString four = "i2c-4 \u00b7 " + QString::fromStdString(BridgeName(4));
        // After a removal the description keeps the old bus and marks it unplugged.
        const QString gone = three + " (unplugged)";

        // Trace: bus 3 open, unplugged and handled, so nothing is open, the description is the
        // gone one, the line is said once, and there was no read, so -1.
        QTest::newRow("removal closes the open bus at once")
            << away << "" << gone
            << "i2c-3 (" + QString::fromStdString(BridgeName(3)) + ") has gone; waiting for it at USB port 1-2" << 1
            << -1;
        // Only the node is unlinked and no udev event is scripted, so the close has to come from
        // the component's own watch on the node.
        QTest::newRow("the node unlinked closes the open bus with udev silent")
            << opened + "vanish 3; handle"
            << "" << gone
            << "i2c-3 (" + QString::fromStdString(BridgeName(3)) + ") has gone; waiting for it at USB port 1-2" << 1
            << -1;
        // The same close with start-noudev, where there is no udev source at all; only the tail of
        // the line is matched.
        QTest::newRow("and without udev") << "bridge 3 1-2 A1; bound 3; start-noudev; vanish 3; handle"
                                          << "" << gone << "has gone; waiting for it at USB port 1-2" << 1 << -1;
        // The bus is already closed by the unlink, so udev's later remove of node 3 must not say
        // "has gone" a second time.
        QTest::newRow("its removal event after that changes nothing")
            << opened + "vanish 3; handle; remove-node 3; handle"
            << "" << gone << "has gone" << 1 << -1;
        // An access change on the open node is not a removal: the bus stays open and the read
        // after it returns 0.
        QTest::newRow("a change of the node's access keeps the bus open") << opened + "chmod 3; handle; read"
                                                                          << "i2c-3" << three << "" << 0 << 0;
        // Same port and serial back under number 4: opened only once bound, and said as back
        // exactly once.
        QTest::newRow("the same bridge is back once its driver has bound")
            << away + "bridge 4 1-2 A1; plug 4; bind 4; handle"
            << "i2c-4" << four << "is back at USB port 1-2 as i2c-4" << 1 << -1;
        // Plugged but not yet bound: nothing is opened, the description stays the gone one and the
        // line says it waits for the driver.
        QTest::newRow("its node before its parent's bind waits for the bind")
            << away + "bridge 4 1-2 A1; plug 4; handle"
            << "" << gone
            << "i2c-4 (" + QString::fromStdString(BridgeName(4)) +
                   ") has appeared at USB port 1-2; it is opened once its driver has finished starting"
            << 1 << -1;
        // A bind by some other driver does not count as the bridge's own, so it never comes back.
        QTest::newRow("a bind of another driver is not its bridge's")
            << away + "bridge 4 1-2 A1; plug 4; bind-other 4; handle"
            << "" << gone << "is back" << 0 << -1;
        // The opposite order, bind first and node after: the node's event alone is enough to take
        // it.
        QTest::newRow("its node after the bind is taken at once") << away + "bridge 4 1-2 A1; bind 4; node 4; handle"
                                                                  << "i2c-4" << four << "is back" << 1 << -1;
        // Same port, serial B7 instead of A1: the newcomer is named and refused, and the wait for
        // bridge 3 goes on.
        QTest::newRow("another serial in the same port is not taken")
            << away + "bridge 4 1-2 B7; plug 4; bind 4; handle"
            << "" << gone
            << "i2c-4 (" + QString::fromStdString(BridgeName(4)) +
                   ") at USB port 1-2 is another bridge (serial B7, not A1); not taken, still waiting for " +
                   QString::fromStdString(BridgeName(3))
            << 1 << -1;
        // Neither bridge has a serial, so the port and the name alone decide that bus 4 is the
        // same bridge.
        QTest::newRow("a bridge without a serial is known by port and name")
            << "bridge 3 1-2; bound 3; start; unplug 3; handle; bridge 4 1-2; plug 4; bind 4; handle"
            << "i2c-4" << four << "is back" << 1 << -1;
        // The node refuses opening with EACCES, so the bridge stays gone and a retry is scheduled
        // at 0.5 s.
        QTest::newRow("a node that cannot be opened yet is tried at its change")
            << away + "bridge 4 1-2 A1; eacces 4; plug 4; bind 4; handle"
            << "" << gone
            << "is back at USB port 1-2 as i2c-4 but cannot be opened: Permission denied; trying again in 0.5 s" << 1
            << -1;
        // An event about an unrelated device: bus 3 stays open and nothing at all is said after
        // the start.
        QTest::newRow("an unrelated device changes nothing") << opened + "other; handle"
                                                             << "i2c-3" << three << "" << 0 << -1;
        // A remove for bus 9, which was never added, is ignored without a word.
        QTest::newRow("a remove before any add changes nothing") << opened + "remove-node 9; handle"
                                                                 << "i2c-3" << three << "" << 0 << -1;
        // The open bus announced again by a node add and a change is neither reopened nor
        // reported, and it still reads.
        QTest::newRow("the open bus announced again stays as it is") << opened + "node 3; change 3; handle; read"
                                                                     << "i2c-3" << three << "" << 0 << 0;
        // Plug, bind, node and a second bind all announce bus 4; "is back" must appear exactly
        // once.
        QTest::newRow("a bridge appearing twice is opened once")
            << away + "bridge 4 1-2 A1; plug 4; bind 4; node 4; bind 4; handle"
            << "i2c-4" << four << "is back" << 1 << -1;
        // The component started with nothing; the first bridge that is plugged and bound is opened
        // and said as arrived.
        QTest::newRow("nothing at start: the first bridge that arrives is taken")
            << "start; bridge 3 1-2; plug 3; bind 3; handle"
            << "i2c-3" << three
            << "i2c-3 (" + QString::fromStdString(BridgeName(3)) + ") has arrived at USB port 1-2; opened" << 1 << -1;
        // A change event before the bind does not open it: the description shows it starting and
        // "has appeared" is said only once.
        QTest::newRow("nothing at start: not before its bind, said once")
            << "start; bridge 3 1-2; plug 3; change 3; handle"
            << "" << three + " (starting)"
            << "has appeared" << 1 << -1;
        // Named by its adapter name: bridge 3 arrives first at port 1-3, but no line may even
        // mention i2c-3, and bus 4, bearing that name, is taken.
        QTest::newRow("--adapter NAME: the named bus when it appears")
            << "start-named " + QString::fromStdString(BridgeName(4)) +
                   "; bridge 3 1-3; plug 3; bind 3; "
                   "bridge 4 1-2; plug 4; bind 4; handle"
            << "i2c-4" << four << "i2c-3" << 0 << -1;
        // Named by bus number: bus 4 is taken once its bridge is plugged and bound.
        QTest::newRow("--adapter i2c-N: that bus when it appears")
            << "start-named i2c-4; bridge 4 1-2; plug 4; bind 4; handle"
            << "i2c-4" << four << "has arrived" << 1 << -1;
        // While gone, a read with no events pending fails with 19 and does not look at the tree,
        // so the bridge already there is not taken.
        QTest::newRow("while away a transaction fails at once without looking") << away + "bridge 4 1-2 A1; read"
                                                                                << "" << gone << "is back" << 0 << 19;
        // Events pending at a read are handled before it, so the plug and bind of bus 4 open it
        // and the read returns 0.
        QTest::newRow("events waiting at a transaction count first") << away + "bridge 4 1-2 A1; plug 4; bind 4; read"
                                                                     << "i2c-4" << four << "is back" << 1 << 0;
        // The read finds the bus gone and says so; the unplug event handled afterwards must not
        // say it again.
        QTest::newRow("a transfer that finds it gone says so once") << opened + "unplug 3; read; handle"
                                                                    << "" << gone << "has gone" << 1 << 19;
        // Without udev the notice is said once; the first read finds the bridge gone, and the
        // second finds bridge 4 and succeeds.
        QTest::newRow("without udev each transaction looks for it")
            << "bridge 3 1-2 A1; bound 3; start-noudev; unplug 3; read; bridge 4 1-2 A1; read"
            << "i2c-4" << four
            << "no device events from udev here (/run/udev/control: absent); each transaction looks for the bridge "
               "instead"
            << 1 << 0;
        // Without udev, a bridge that turns up after the start is found by the read itself.
        QTest::newRow("without udev an arrival after start is taken at a transaction")
            << "start-noudev; bridge 3 1-2; read"
            << "i2c-3" << three << "has arrived at USB port 1-2; opened" << 1 << 0;
        // A bus on the main board found by a read is not a bridge: nothing is opened, nothing
        // said, and the read gets kNotOpen.
        QTest::newRow("without udev a main-board bus that arrives is not taken")
            << "start-noudev; pcibus 3; read"
            << ""
            << "no adapter"
            << "" << 0 << int(AdapterStatus::kNotOpen);
        // With the kernel's events a plug alone is not taken; the read during the probe gets
        // kNotOpen.
        QTest::newRow("without udev the kernel's events: an arrival is not taken during its probe")
            << "start-kernel; bridge 3 1-2; plug 3; handle; read"
            << "" << three + " (starting)"
            << "it is opened once its driver has finished starting" << 1 << int(AdapterStatus::kNotOpen);
        // The node is marked unprocessed by udev, yet with the kernel's source it is taken as it
        // stands once bound.
        QTest::newRow("and taken at its bind, its node as the kernel made it")
            << "start-kernel; bridge 3 1-2; unprocessed 3; plug 3; handle; bind 3; handle"
            << "i2c-3" << three << "has arrived" << 1 << -1;
        // The bridge is back but unbound, and events are trusted, so the read neither looks nor
        // takes it and fails with 19.
        QTest::newRow("without udev the kernel's events: the bridge back waits for its bind")
            << "bridge 3 1-2 A1; start-kernel; unplug 3; handle; bridge 4 1-2 A1; plug 4; handle; read"
            << "" << gone << "is back" << 0 << 19;
        // The bind event then opens it, said as back once.
        QTest::newRow("and is taken at it")
            << "bridge 3 1-2 A1; start-kernel; unplug 3; handle; bridge 4 1-2 A1; plug 4; handle; bind 4; handle"
            << "i2c-4" << four << "is back" << 1 << -1;
        // Probing already at start: described as starting, with the appeared line said once.
        QTest::newRow("at start a bridge still probing is waited for")
            << "bridge 3 1-2; probing 3; start"
            << "" << three + " (starting)"
            << "i2c-3 (" + QString::fromStdString(BridgeName(3)) +
                   ") has appeared at USB port 1-2; it is opened once its driver has finished starting"
            << 1 << -1;
        // Same script: a probing bridge counts as found, so the start's "no free" hint must not
        // appear.
        QTest::newRow("with no hint that nothing was found") << "bridge 3 1-2; probing 3; start"
                                                             << "" << three + " (starting)"
                                                             << "no free" << 0 << -1;
        // Its bind after the start opens it, said as arrived.
        QTest::newRow("and taken at its bind") << "bridge 3 1-2; probing 3; start; bind 3; handle"
                                               << "i2c-3" << three << "has arrived" << 1 << -1;
        // A plug seen while the driver still probes: the driver link in the tree does not count as
        // bound.
        QTest::newRow("seen arriving, its driver link during the probe does not count")
            << "start; bridge 3 1-2; plug 3; handle"
            << "" << three + " (starting)"
            << "has appeared" << 1 << -1;
        // A triggered add of a bridge whose driver is already bound keeps it bound, so the node's
        // add opens it.
        QTest::newRow("an add of a bound bridge keeps it bound")
            << "start; bridge 3 1-2; bound 3; trigger 3; node 3; handle"
            << "i2c-3" << three << "has arrived" << 1 << -1;
        // An add that already names the driver during the probe still waits for the bind.
        QTest::newRow("an add during the probe naming the driver waits for the bind")
            << "start; bridge 3 1-2; plug-probing 3; handle"
            << "" << three + " (starting)"
            << "has appeared" << 1 << -1;
        // The same for a replugged bridge: the wait is said, and it stays gone until bound.
        QTest::newRow("a replug naming the driver before the bind waits for it")
            << away + "bridge 4 1-2 A1; plug-probing 4; handle"
            << "" << gone << "it is opened once its driver has finished starting" << 1 << -1;
        // The bind that follows opens it as back.
        QTest::newRow("and the bind ends the probe") << away + "bridge 4 1-2 A1; plug-probing 4; handle; bind 4; handle"
                                                     << "i2c-4" << four << "is back" << 1 << -1;
        // An unbind before the handle leaves nothing to take, so nothing arrives.
        QTest::newRow("unbind makes it wait") << "start; bridge 3 1-2; plug 3; bind 3; unbind 3; handle"
                                              << ""
                                              << "no adapter"
                                              << "has arrived" << 0 << -1;
        // A bind handled later opens it.
        QTest::newRow("until the next bind") << "start; bridge 3 1-2; plug 3; bind 3; unbind 3; handle; bind 3; handle"
                                             << "i2c-3" << three << "has arrived" << 1 << -1;
        // Events reported lost while the node was already gone: the rescan says so once and finds
        // the removal.
        QTest::newRow("events lost: a removal among them is found")
            << opened + "vanish 3; lost; handle"
            << "" << gone << "device events were lost; looking at the buses again" << 1 << -1;
        // The rescan's removal is said in the same words as a removal event.
        QTest::newRow("events lost: the removal is said as its event would")
            << opened + "vanish 3; lost; handle"
            << "" << gone << "i2c-3 (" + QString::fromStdString(BridgeName(3)) + ") has gone" << 1 << -1;
        // A bound bridge found by the rescan is taken as back.
        QTest::newRow("events lost: an arrival among them is taken") << away + "bridge 4 1-2 A1; bound 4; lost; handle"
                                                                     << "i2c-4" << four << "is back" << 1 << -1;
        // Events queued behind the lost report are stale; the rescan already saw bridge 4 bound,
        // and the second handle must not make it "back" twice.
        QTest::newRow("events lost: the stale ones queued behind the report are dropped")
            << opened + "lost; unplug 3; bridge 4 1-2 A1; bound 4; handle; handle"
            << "i2c-4" << four << "is back" << 1 << -1;
        // The read finds the bus gone before any removal event, says why it now looks at each
        // transaction, and the next read takes bridge 4.
        QTest::newRow("no events: found gone by a transaction, then found again by the next")
            << opened + "vanish 3; read; bridge 4 1-2 A1; bound 4; read"
            << "i2c-4" << four
            << "the bus went before its removal was announced; each transaction looks for the bridge instead" << 1 << 0;
        // Once an event about the bridge is handled, events are trusted again: the later read does
        // not look and fails with 19.
        QTest::newRow("an event about the bridge makes the events count again")
            << opened + "vanish 3; read; bridge 4 1-2 A1; plug 4; handle; read"
            << "" << gone << "has appeared" << 1 << 19;
        // A tuner's bus takes the named number; it is named and left alone, and nothing is opened.
        QTest::newRow("--adapter i2c-N: another device's bus that takes the number is left alone")
            << "start-named i2c-4; tuner 4 1-2; plug 4; bind 4; handle"
            << ""
            << "no adapter"
            << "i2c-4 (em28xx #0) is not a known bridge (driver em28xx); it now has the number i2c-4 but is left "
               "alone (waiting for a bridge there)"
            << 1 << -1;
        // Named by the path of its node: the bus at that path is taken once a bridge's node is
        // there.
        QTest::newRow("--adapter /dev/i2c-N: that bus when a bridge's appears")
            << "start-named $DEV/i2c-4; bridge 4 1-2; plug 4; bind 4; handle"
            << "i2c-4" << four << "has arrived" << 1 << -1;
        // Named by a link: bridge 3 at port 1-3 is never mentioned, and bus 4 is taken once the
        // link leads to it.
        QTest::newRow("--adapter LINK: the bus its link leads to once it is there")
            << "start-named $DEV/rk-bridge; bridge 3 1-3; plug 3; bind 3; handle; "
               "bridge 4 1-2; link 4 rk-bridge; plug 4; bind 4; handle"
            << "i2c-4" << four << "i2c-3" << 0 << -1;
        // Refused at start, allowed, then retried: opened, and the 0.5 s retry is said once.
        QTest::newRow("refused at start: tried again, taken once it may be opened")
            << "bridge 3 1-2; bound 3; eacces 3; start; allow 3; retry"
            << "i2c-3" << three << "trying again in 0.5 s" << 1 << -1;
        // The same refusal when the bus is named by number.
        QTest::newRow("--adapter i2c-N refused at start: tried again")
            << "bridge 3 1-2; bound 3; eacces 3; start-named i2c-3; allow 3; retry"
            << "i2c-3" << three << "trying again in 0.5 s" << 1 << -1;
        // Named by adapter name, then unplugged: a bridge of another kind at the same number and
        // another port is not taken.
        QTest::newRow("--adapter NAME refused at start: another bridge at its number is not taken")
            << "bridge 3 1-2; bound 3; eacces 3; start-named " + QString::fromStdString(BridgeName(3)) +
                   "; unplug 3; handle; allow 3; cp2112 3 1-5; plug 3; bind 3; handle"
            << ""
            << "no adapter"
            << "has arrived" << 0 << -1;
        // The named bridge returning as bus 4 is taken.
        QTest::newRow("--adapter NAME refused at start: taken back under another number")
            << "bridge 3 1-2; bound 3; eacces 3; start-named " + QString::fromStdString(BridgeName(3)) +
                   "; unplug 3; handle; bridge 4 1-2; plug 4; bind 4; handle"
            << "i2c-4" << four << "has arrived" << 1 << -1;
        // A bus with no USB parent, named by its own adapter name, is described by that name.
        QTest::newRow("--adapter NAME: a bus with no driver above it is taken when it appears")
            << "start-named SMBus host 5; pcibus 5; node 5; handle"
            << "i2c-5"
            << "i2c-5 · SMBus host 5"
            << "has arrived" << 1 << -1;
        // The link exists before its target does; once it resolves to bus 4 that bus is taken.
        QTest::newRow("--adapter LINK left dangling: waited for, taken once it leads to a bus")
            << "link 4 rk-bridge; start-named $DEV/rk-bridge; bridge 4 1-2; plug 4; bind 4; handle"
            << "i2c-4" << four << "has arrived" << 1 << -1;
        // A named bus still probing at start is waited for.
        QTest::newRow("--adapter i2c-N still probing at start: waited for")
            << "bridge 3 1-2; probing 3; start-named i2c-3"
            << "" << three + " (starting)"
            << "it is opened once its driver has finished starting" << 1 << -1;
        // It is opened at its bind.
        QTest::newRow("and taken at its bind") << "bridge 3 1-2; probing 3; start-named i2c-3; bind 3; handle"
                                               << "i2c-3" << three << "has arrived" << 1 << -1;
        // A transaction that looks while events are distrusted must still not take a bridge whose
        // driver is probing.
        QTest::newRow("events distrusted: a bridge still probing is not taken by a transaction")
            << opened + "vanish 3; read; bridge 4 1-2 A1; probing 4; read"
            << "" << gone << "is back" << 0 << 19;
        // The bridge is bound, but udev has not processed its node yet, so it is not opened.
        QTest::newRow("a bridge's node udev has not processed yet waits for its add")
            << "start; bridge 3 1-2; unprocessed 3; bind 3; handle"
            << ""
            << "no adapter"
            << "has arrived" << 0 << -1;
        // The node's add opens it.
        QTest::newRow("and is taken at its add") << "start; bridge 3 1-2; unprocessed 3; bind 3; handle; node 3; handle"
                                                 << "i2c-3" << three << "has arrived" << 1 << -1;
        // Without udev nothing processes nodes, so an unprocessed node is opened at the read.
        QTest::newRow("without udev the node is taken as it is") << "start-noudev; bridge 3 1-2; unprocessed 3; read"
                                                                 << "i2c-3" << three << "has arrived" << 1 << 0;
        // No plug or bind events are scripted; handling finds the bound bridge through udev's
        // database.
        QTest::newRow("udev's events never come: an arrival is seen in its database")
            << "start; bridge 3 1-2; bound 3; handle"
            << "i2c-3" << three << "has arrived" << 1 << -1;
        // The same for a bridge that comes back after its node vanished.
        QTest::newRow("udev's events never come: the bridge back is seen in its database")
            << opened + "vanish 3; handle; bridge 4 1-2 A1; bound 4; handle"
            << "i2c-4" << four << "is back" << 1 << -1;
        // A tuner is not a known bridge, so it is never said to have arrived.
        QTest::newRow("a tuner that arrives is not taken") << "start; tuner 3 1-2; plug 3; bind 3; handle"
                                                           << ""
                                                           << "no adapter"
                                                           << "has arrived" << 0 << -1;
        // Buses 1 and 2 belong to other drivers at lower numbers; each is named, the first one's
        // line is checked once, and bus 5 is opened.
        QTest::newRow("at start other USB buses with lower numbers are named and left alone")
            << "camera 1 1-3; tuner 2 1-4; bridge 5 1-2; start"
            << "i2c-5"
            << "i2c-5 \u00b7 " + QString::fromStdString(BridgeName(5))
            << "i2c-1 (ljca-i2c) is not a known bridge (driver ljca-i2c); left alone (--adapter i2c-1 opens it "
               "anyway)"
            << 1 << -1;
    }

    // Runs the row's script, then requires a clean start and no unarmedRetries before comparing
    // the open node, the description, the output and the read status.
    void events()
    {
        QFETCH(QString, script);
        Bench bench;
        bench.Run(script);
        QVERIFY2(bench.startError.empty(), bench.startError.c_str());
        QCOMPARE(bench.unarmedRetries, 0);
        QFETCH(QString, openNode);
        // "i2c-4".mid(4) is "4", so the expected path is bench.Node(4); an empty openNode gives a
        // null QString, which compares equal to empty text.
        QCOMPARE(QString::fromStdString(bench.OpenNode()),
                 openNode.isEmpty() ? QString() : QString::fromStdString(bench.Node(openNode.mid(4).toInt())));
        QFETCH(QString, described);
        QCOMPARE(QString::fromStdString(bench.Component().DescribeAdapterInUse()), described);
        QFETCH(QString, said);
        QFETCH(int, saidTimes);
        if (said.isEmpty()) {
            // Nothing said after the start; the start itself may have said why
            // nothing was found.
            const auto afterStart =
                std::count_if(bench.os->diagnostics.begin(), bench.os->diagnostics.end(), [](const std::string& line) {
                    // The start's own hints, "no i2c adapter" and "no free", are excluded; any
                    // other line fails a row that expects silence.
                    return line.find("no i2c adapter") == std::string::npos &&
                           line.find("no free") == std::string::npos;
                });
            QCOMPARE(afterStart, 0);
        } else
            QCOMPARE(bench.Said(said), saidTimes);
        QFETCH(int, readStatus);
        // -1 is expected for rows whose scripts have no read.
        QCOMPARE(bench.lastStatus, readStatus);
    }

    // The window repaints its banner from the listener: it must hear of
    // every change of the words, and of none while nothing changed.
    void listenerHearsEveryChange()
    {
        Bench bench;
        bench.Run("bridge 3 1-2; bound 3; start");
        const int atStart = bench.changes;
        // The start must report at least once so the banner gets drawn.
        QVERIFY(atStart >= 1);
        bench.Run("other; handle");
        // An unrelated device changes no words, so the count must stay where it was.
        QCOMPARE(bench.changes, atStart);
        bench.Run("unplug 3; handle");
        // A removal changes the words exactly once.
        QCOMPARE(bench.changes, atStart + 1);
        bench.Run("bridge 4 1-2; plug 4; bind 4; handle");
        // An arrival changes them exactly once more.
        QCOMPARE(bench.changes, atStart + 2);
    }

    // A bridge that is there but cannot be used yet is tried again with a
    // growing delay; the timer runs only while there is something to try.
    void retries_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("openNode");
        QTest::addColumn<QString>("delays"); // every arming of the timer, 0 for stopping it
        QTest::addColumn<QString>("said");   // said exactly once

        // Bus 3 starts open and is then unplugged and handled.
        const QString away = "bridge 3 1-2 A1; start; unplug 3; handle; ";
        // Bridge 4 comes back refused; handling it arms the timer at 500 ms.
        const QString refused = away + "bridge 4 1-2 A1; eacces 4; plug 4; bind 4; handle; ";
        // Trace: handle arms 500, two retries arm 1000 and 2000, and then access is allowed, the
        // bus opens and the timer stops, recorded as 0.
        QTest::newRow("failing to open twice, then opening")
            << refused + "retry; retry; allow 4; retry"
            << "i2c-4"
            << "500,1000,2000,0"
            << "cannot be opened: Permission denied; trying again in 0.5 s";
        // Seven retries after the first arming double 1000 up to 16000; the next 32000 would pass
        // the cap, so 30000, twice, gives eight entries.
        QTest::newRow("the delay grows to 30 s and no further") << refused + QString("retry; ").repeated(7) << ""
                                                                << "500,1000,2000,4000,8000,16000,30000,30000"
                                                                << "cannot be opened";
        // Unplugging the refused bridge stops the timer, because nothing is left to try.
        QTest::newRow("a bridge that leaves is no longer tried") << refused + "unplug 4; handle"
                                                                 << ""
                                                                 << "500,0"
                                                                 << "cannot be opened";
        // A kernel driver holds the charger's address at start; once freed, one retry opens the
        // bus.
        QTest::newRow("a charger address let go by its driver")
            << "bridge 3 1-2; hold 3; start; free 3; retry"
            << "i2c-3"
            << "500,0"
            << "i2c-3 (" + QString::fromStdString(BridgeName(3)) +
                   ") has a kernel driver at the charger's address; trying again in 0.5 s";
        // Another serial is refused outright, so the timer is never armed and the joined list is
        // empty.
        QTest::newRow("nothing to try: no timer") << away + "bridge 4 1-2 B7; plug 4; bind 4; handle"
                                                  << ""
                                                  << ""
                                                  << "is another bridge";
    }

    void retries()
    {
        QFETCH(QString, script);
        Bench bench;
        bench.Run(script);
        QFETCH(QString, openNode);
        QCOMPARE(QString::fromStdString(bench.OpenNode()),
                 openNode.isEmpty() ? QString() : QString::fromStdString(bench.Node(openNode.mid(4).toInt())));
        QStringList armed;
        // Each arming is recorded in order, stops as 0, so the comma-joined list gives the whole
        // sequence.
        for (const long delay : bench.os->timerDelays)
            armed << QString::number(delay);
        QFETCH(QString, delays);
        QCOMPARE(armed.join(','), delays);
        QFETCH(QString, said);
        // The fragment must appear exactly once, whatever the number of retries.
        QCOMPARE(bench.Said(said), 1);
    }

    // What the user waits for, with the real timer: from a held charger
    // address let go to the bridge opened (the first delay is 0.5 s), and
    // from the report of lost events to the gone bus closed.
    void retryAndResynchronisationTimes()
    {
        FakeTree tree;
        tree.LoadI2cDev();
        tree.AddAdapterAtPort(3, BridgeName(3), "1-2");
        // The charger address is held, so the first attempt cannot take the bridge.
        tree.HoldCharger(3);
        auto fake = tree.MakeOs();
        // The real timer makes the retry wait on the clock, which is what this test measures.
        fake->realTimer = true;
        // The reference is taken before the unique_ptr moves into the component, which then owns
        // the OS.
        FakeI2cOs& os = *fake;
        I2cDevComponent component(std::move(fake));
        auto scripted = std::make_unique<ScriptedHotplugSource>();
        // Likewise kept so events can be sent after the component owns the source.
        ScriptedHotplugSource& source = *scripted;
        component.WatchHotplug(std::move(scripted));
        int32_t count = -1;
        std::string names;
        component.FindFreeDevices(1, count, names);
        // None free at start while the address is held.
        QCOMPARE(count, 0);
        // Polls the component's descriptor, handling events whenever it is readable, until done
        // holds or 5 s pass; it returns the elapsed microseconds.
        const auto waitFor = [&component](const std::function<bool()>& done) {
            QElapsedTimer clock;
            clock.start();
            pollfd watched{component.EventDescriptor(), POLLIN, 0};
            while (!done() && clock.elapsed() < 5000)
                if (::poll(&watched, 1, 5000) > 0)
                    component.HandleEvents();
            return clock.nsecsElapsed() / 1000;
        };
        tree.FreeCharger(3);
        // Freeing the address does not itself wake the component; the opening has to come from the
        // armed retry.
        const qint64 retried = waitFor([&os] { return !os.open.empty(); });
        QVERIFY(!os.open.empty());
        // 450'000 us is 450 ms, just under the first 0.5 s delay, so an opening that came too
        // early fails.
        QVERIFY2(retried >= 450'000, qPrintable(QString::number(retried)));
        qInfo("retry: held address let go, bridge opened after %lld ms", static_cast<long long>(retried / 1000));

        // Unplugs the open entry and drops adapter 3 from the tree, then reports only lost events,
        // so just the rescan can find the bus gone.
        os.Unplug(os.open.begin()->second);
        tree.RemoveAdapter(3);
        DeviceEvent lost;
        lost.action = DeviceEvent::Action::Lost;
        source.Send(lost);
        const qint64 resynchronised = waitFor([&os] { return os.open.empty(); });
        QVERIFY(os.open.empty());
        // The resynchronisation time is only logged, with no bound checked.
        qInfo("resynchronisation: events lost, gone bus closed after %lld us", static_cast<long long>(resynchronised));
    }

    // The kernel unlinks the node before it waits for the descriptor to
    // close: the component lets go on that alone, with udev saying nothing,
    // and is not woken while nothing happens to its node.
    void letsGoOnTheNodesUnlinking()
    {
        Bench bench;
        bench.Run("bridge 3 1-2 A1; bound 3; start");
        // Bus 3 is open after the start.
        QCOMPARE(QString::fromStdString(bench.OpenNode()), QString::fromStdString(bench.Node(3)));
        pollfd watched{bench.Component().EventDescriptor(), POLLIN, 0};
        // For 200 ms with nothing happening, the descriptor stays quiet.
        QCOMPARE(::poll(&watched, 1, 200), 0);

        QElapsedTimer clock;
        clock.start();
        // Only the node is unlinked; no udev event is scripted.
        bench.Run("vanish 3");
        while (!bench.os->open.empty() && clock.elapsed() < 5000)
            if (::poll(&watched, 1, 5000) > 0)
                bench.Component().HandleEvents();
        const qint64 closedAfterUs = clock.nsecsElapsed() / 1000;
        QVERIFY(bench.os->open.empty());
        // 100'000 us is 100 ms: the close must follow the unlink promptly.
        QVERIFY2(closedAfterUs < 100'000, qPrintable(QString::number(closedAfterUs)));
        qInfo("node unlinked, descriptor closed after %lld us", static_cast<long long>(closedAfterUs));
        // Once closed, it must not be woken again while nothing happens.
        QCOMPARE(::poll(&watched, 1, 200), 0);
    }

    // The system's watch follows the open descriptor itself: a node that is
    // unlinked while open says so, one whose access changes does not.
    void systemNodeWatch()
    {
        QTemporaryDir dir;
        const std::string path = (fs::path(dir.path().toStdString()) / "i2c-3").string();
        // Creates the file i2c-3 in the temporary directory so it can be opened and watched.
        FakeI2c::Touch(path);
        SystemI2cOs os;
        const int fd = os.Open(path, O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const int watch = os.WatchNode(fd, path);
        QVERIFY(watch >= 0);
        pollfd watched{watch, POLLIN, 0};
        // Nothing has happened yet, so a poll with no wait finds nothing.
        QCOMPARE(::poll(&watched, 1, 0), 0);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        // The permission change wakes the watch within a second.
        QCOMPARE(::poll(&watched, 1, 1000), 1);
        // Yet the node is still linked, so that event is no removal.
        QVERIFY(os.NodeLinked(fd));
        char buffer[4096];
        // Drains every pending event, so the next poll only reflects the unlink.
        while (::read(watch, buffer, sizeof buffer) > 0) {
        }
        fs::remove(path);
        QCOMPARE(::poll(&watched, 1, 1000), 1);
        // After removal the open descriptor reports the node as no longer linked.
        QVERIFY(!os.NodeLinked(fd));
        ::close(watch);
        os.Close(fd);
    }

    // udev's database entry of a character device is "c<major>:<minor>";
    // anything else counts as processed.
    void nodeProcessedByUdev()
    {
        FakeTree tree;
        auto os = tree.MakeOs();
        // With no entry in udev's data directory, /dev/null, character device 1:3, is not
        // processed.
        QVERIFY(!os->I2cOs::NodeProcessedByUdev("/dev/null"));
        fs::create_directories(os->UdevDataRoot());
        FakeI2c::Touch(os->UdevDataRoot() / "c1:3");
        // The entry "c1:3" now exists, so it is.
        QVERIFY(os->I2cOs::NodeProcessedByUdev("/dev/null"));
        FakeI2c::Touch(tree.Dev() / "i2c-3");
        // A plain file is not a character device, so it counts as processed with no entry.
        QVERIFY(os->I2cOs::NodeProcessedByUdev((tree.Dev() / "i2c-3").string()));
    }

    // The running system's source: udev's monitor where udev runs, a reason
    // naming what is missing where it does not (a container). Either way it
    // never blocks and a program can wait on its descriptor.
    void systemSourceOrReason()
    {
        std::string whyNot;
        const auto source = UdevHotplugSource::Open(whyNot);
        // With no udev control socket, Open must fail and give a reason that names that path.
        if (::access("/run/udev/control", F_OK) != 0) {
            QVERIFY(!source);
            QVERIFY2(QString::fromStdString(whyNot).contains("/run/udev/control"), whyNot.c_str());
            return;
        }
        QVERIFY2(source, whyNot.c_str());
        QVERIFY(source->Descriptor() >= 0);
        pollfd watched{source->Descriptor(), POLLIN, 0};
        // The descriptor can be polled without error.
        QVERIFY(::poll(&watched, 1, 0) >= 0);
        // Drains whatever is pending; Next must end without blocking.
        while (source->Next()) {
        }
    }

    // The kernel's messages: "ACTION@DEVPATH", then KEY=VALUE fields, each
    // ended by a zero byte. Only the subsystems a bridge touches pass.
    void kernelMessages_data()
    {
        QTest::addColumn<QByteArray>("message");
        // Written "-" for an empty devNode or driver.
        QTest::addColumn<QString>("parsed"); // action subsystem devPath devNode driver; empty: none

        // A USB HID device below port 1-2.
        const QByteArray hid = "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.2/0003:04D8:00DD.0001";
        // The i2c-dev node of bus 3 under that device.
        const QByteArray node = hid + "/i2c-3/i2c-dev/i2c-3";
        // The fields, each ended by a zero byte.
        const auto message = [](const QList<QByteArray>& fields) {
            QByteArray bytes;
            // Each field gets its zero byte appended explicitly; a literal would end at its first
            // zero.
            for (const auto& field : fields)
                bytes += field + '\0';
            return bytes;
        };
        // Trace: bind, subsystem hid, the device path, no node, so "-", and the driver from
        // DRIVER.
        QTest::newRow("a bind names the driver")
            << message({"bind@" + hid, "ACTION=bind", "DEVPATH=" + hid, "SUBSYSTEM=hid", "DRIVER=mcp2221",
                        "HID_ID=0003:000004D8:000000DD", "SEQNUM=1901"})
            << "bind hid " + QString(hid) + " - mcp2221";
        // No DRIVER field, so the driver is "-".
        QTest::newRow("an add before the probe names none")
            << message({"add@" + hid, "ACTION=add", "DEVPATH=" + hid, "SUBSYSTEM=hid", "SEQNUM=1890"})
            << "add hid " + QString(hid) + " - -";
        // DEVNAME "i2c-3" becomes the node "/dev/i2c-3".
        QTest::newRow("a node's add names it below /dev")
            << message({"add@" + node, "ACTION=add", "DEVPATH=" + node, "SUBSYSTEM=i2c-dev", "MAJOR=89", "MINOR=3",
                        "DEVNAME=i2c-3"})
            << "add i2c-dev " + QString(node) + " /dev/i2c-3 -";
        // DEVNAME with a subdirectory keeps it below /dev.
        QTest::newRow("a removal") << message({"remove@/devices/x/1-2", "ACTION=remove", "DEVPATH=/devices/x/1-2",
                                               "SUBSYSTEM=usb", "DEVNAME=bus/usb/001/003"})
                                   << "remove usb /devices/x/1-2 /dev/bus/usb/001/003 -";
        QTest::newRow("an unrelated subsystem")
            << message({"add@/devices/virtual/input/input9", "ACTION=add", "SUBSYSTEM=input"}) << "";
        QTest::newRow("no subsystem") << message({"add@/devices/x", "ACTION=add"}) << "";
        // The explicit length of 12 keeps the bytes after the embedded zero; the message must
        // parse to nothing.
        QTest::newRow("udev's own header") << QByteArray("libudev\0\xfe\xed\xca\xfe", 12) << "";
        // No zero byte ends the header, so nothing is parsed.
        QTest::newRow("no header end") << QByteArray("add@/devices/x") << "";
        QTest::newRow("empty") << QByteArray() << "";
    }

    void kernelMessages()
    {
        QFETCH(QByteArray, message);
        // The explicit size keeps the embedded zero bytes that a C string would cut off.
        const auto event = KernelHotplugSource::Parse(std::string_view(message.constData(), message.size()));
        QFETCH(QString, parsed);
        if (parsed.isEmpty()) {
            QVERIFY(!event);
            return;
        }
        QVERIFY(event);
        // Indexed by the action's enum value, so this order has to follow DeviceEvent::Action's.
        static const char* const kActions[] = {"add", "remove", "change", "bind", "unbind", "other", "lost"};
        const auto orDash = [](const std::string& text) {
            return text.empty() ? QString("-") : QString::fromStdString(text);
        };
        QCOMPARE(QStringList({kActions[static_cast<int>(event->action)], QString::fromStdString(event->subsystem),
                              QString::fromStdString(event->devPath), orDash(event->devNode), orDash(event->driver)})
                     .join(' '),
                 parsed);
    }

    // Where udev does not run, the programs take the kernel's own events,
    // which have no rules behind them; either way the source never blocks.
    void kernelSourceOrReason()
    {
        std::string whyNot;
        const auto source = KernelHotplugSource::Open(whyNot);
        if (!source) {
            QVERIFY2(QString::fromStdString(whyNot).contains("no device events from the kernel"), whyNot.c_str());
            // Where the group cannot be joined, only the reason is checked and the rest is
            // skipped.
            QSKIP("the kernel's uevent group cannot be joined here");
        }
        // The kernel's events come with no rules behind them.
        QVERIFY(!source->AfterUdevRules());
        QVERIFY(source->Descriptor() >= 0);
        // Drains what is pending; Next must end without blocking.
        while (source->Next()) {
        }
        const auto chosen = UdevHotplugSource::OpenOrKernel(whyNot);
        QVERIFY(chosen);
        // The udev source is chosen exactly when udev's control socket exists, and the kernel's
        // otherwise.
        QCOMPARE(chosen->AfterUdevRules(), ::access("/run/udev/control", F_OK) == 0);
    }
};

// A main without a GUI application; the moc include is needed because the Q_OBJECT class is
// defined in this file.
QTEST_GUILESS_MAIN(TestHotplug)
#include "tst_hotplug.moc"
