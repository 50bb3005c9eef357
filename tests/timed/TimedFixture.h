/*
 * Builds the window pieces that the timed modes work with, on a scripted bus, so a test can call a
 * tick directly or let the mode's timer fire. The scripted component is wrapped in a watcher and
 * handed to frmUSB, and from there the chain runs through RegisterAccess, an inline BusWorker,
 * RegisterRequests and PanelContext to the panels and TimedModes. Members are built in declaration
 * order, so the window and temporary directory exist before the widgets and file path that use
 * them. The watcher records the context's bPanelUpdating at each WriteWord, so a test can see
 * whether the guard was set while a word was written.
 */
#pragma once

#include "NamedControls.h"
#include "ScriptedVexlink.h"
#include "adapter/BusWorker.h"
#include "adapter/RegisterAccess.h"
#include "adapter/RegisterRequests.h"
#include "panels/BitButton.h"
#include "panels/PanelContext.h"
#include "panels/PanelSet.h"
#include "panels/RegisterPanel.h"
#include "timed/TimedModes.h"
#include "ui/WindowHelpers.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <vector>

using PanelControls::BitButtonAt;
using PanelControls::ValueBox;
using PanelControls::WarningLabel;

// Passes every call on to a scripted component and notes the panel guard at
// each write-word, so a test sees which writes ran inside a guarded stretch.
class GuardWatchingVexlink final : public VexlinkLib::Vexlink {
public:
    // The component whose answers a test scripts and whose recorded calls it reads back.
    ScriptedVexlink script;
    // Stays null until the fixture constructor points it at the context's guard, and WriteWord
    // dereferences it, so no write may happen before that.
    const int16_t* guard = nullptr;
    std::vector<int16_t> guardAtWrites;

    int16_t FindFreeDevices(int32_t mode, int32_t& count, std::string& names) override
    {
        return script.FindFreeDevices(mode, count, names);
    }
    int16_t OpenDevice(const std::string& name) override { return script.OpenDevice(name); }
    int16_t Close() override { return script.Close(); }
    int16_t ReadWord(int16_t command, int16_t& word, int16_t deviceAddress) override
    {
        return script.ReadWord(command, word, deviceAddress);
    }
    int16_t WriteWord(int16_t command, int16_t word, int16_t deviceAddress) override
    {
        // Records before passing the call on, so failed writes and their retries each leave an
        // entry too.
        guardAtWrites.push_back(*guard);
        return script.WriteWord(command, word, deviceAddress);
    }
    int16_t LastError() const override { return script.LastError(); }
};

// The main window's pieces that the timed modes work with, on a scripted bus,
// with a temporary directory as the program's file place.
struct TimedFixture {
    TimedFixture()
        : usb(MakeComponent()), access(usb), worker(WindowHelpers::QueuedOn(receiver), BusWorker::Mode::Inline),
          requests(access, worker), context(requests), panels(context, window),
          chkRefreshTime(new QCheckBox(QStringLiteral("Refresh Time"), &window)),
          txtRefreshTime(new QLineEdit(QStringLiteral("1"), &window)),
          chkInputFile(new QCheckBox(QStringLiteral("Input by File"), &window)),
          lblWriteError(new QLabel(QStringLiteral("Write ERROR"), &window)),
          inputFile(dir.filePath(QStringLiteral("rk9417InputData.txt"))),
          modes({chkRefreshTime, txtRefreshTime, chkInputFile, lblWriteError}, context, panels, inputFile)
    {
        // Set in the body because the context is only built after usb, which is the member that
        // creates the watcher.
        watcher->guard = &context.bPanelUpdating;
        lblWriteError->hide();
        txtRefreshTime->setMaxLength(4);
        // Starts at 1000 ms, which matches the "1" in the refresh box; the Enter tests expect this
        // value to survive an empty or non-numeric box.
        modes.SetRefreshInterval(1000);
    }

    std::unique_ptr<VexlinkLib::Vexlink> MakeComponent()
    {
        auto component = std::make_unique<GuardWatchingVexlink>();
        watcher = component.get();
        return component;
    }

    void WriteInputFile(const QByteArray& content) const
    {
        QFile file(inputFile);
        // qFatal stops the whole run, because a test that cannot place its input file cannot check
        // anything.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write the input data file");
        file.write(content);
    }

    RegisterPanel& Panel(ChargerRegisters::Id id) { return panels.Get(id); }
    ScriptedVexlink& Script() { return watcher->script; }
    std::vector<std::string> Written() const { return watcher->script.WrittenWords(); }

    QWidget window;
    QTemporaryDir dir;
    // Declared before usb, so its nullptr initialiser runs first and MakeComponent then overwrites
    // it; the other order would reset the pointer after it was set.
    GuardWatchingVexlink* watcher = nullptr;
    frmUSB usb;
    RegisterAccess access;
    QObject receiver;
    BusWorker worker; // answers at once, on the test's thread
    RegisterRequests requests;
    PanelContext context;
    PanelSet panels;
    QCheckBox* chkRefreshTime;
    QLineEdit* txtRefreshTime;
    QCheckBox* chkInputFile;
    QLabel* lblWriteError;
    QString inputFile;
    TimedModes modes;
};
