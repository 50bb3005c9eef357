#pragma once

#include "ModalCloser.h"
#include "NamedControls.h"
#include "ScriptedVexlink.h"
#include "adapter/BusWorker.h"
#include "adapter/ComponentRegistry.h"
#include "adapter/RegisterAccess.h"
#include "adapter/RegisterRequests.h"
#include "adapter/frmUSB.h"
#include "panels/PanelSet.h"
#include "ui/Twips.h"
#include "ui/WindowHelpers.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <memory>

// The main window's register area with its five panels, over a given
// adapter component. The bus answers at once, on the test's thread (the
// window's own tests run it on its worker).
class PanelFixture {
public:
    explicit PanelFixture(std::unique_ptr<VexlinkLib::Vexlink> component)
        : usb(std::make_unique<frmUSB>(std::move(component))), access(*usb),
          worker(WindowHelpers::QueuedOn(receiver), BusWorker::Mode::Inline), requests(access, worker),
          context(requests)
    {
        area.setObjectName(QStringLiteral("picApplication"));
        area.resize(Twips::Size(12975, 8040));
        panels = std::make_unique<PanelSet>(context, area);
    }

    static std::unique_ptr<PanelFixture> Scripted(ScriptedVexlink*& script)
    {
        auto component = std::make_unique<ScriptedVexlink>();
        script = component.get();
        return std::make_unique<PanelFixture>(std::move(component));
    }

    static std::unique_ptr<PanelFixture> Simulated(std::string_view adapter)
    {
        auto choice = ComponentRegistry::Create(adapter);
        auto fixture = std::make_unique<PanelFixture>(std::move(choice.component));
        fixture->usb->OpenFirstFreeDevice();
        return fixture;
    }

    RegisterPanel& Panel(ChargerRegisters::Id id) { return panels->Get(id); }

    template <typename T> T* Find(const QString& name) { return area.findChild<T*>(name); }

    // The user's steps on a register panel: a value typed into the box and
    // Write clicked; Read clicked.
    void TypeAndWrite(ChargerRegisters::Id id, const QString& text)
    {
        RegisterPanel& panel = Panel(id);
        PanelControls::ValueBox(panel)->clear();
        QTest::keyClicks(PanelControls::ValueBox(panel), text);
        QTest::mouseClick(PanelButton(id, "cmdWrite"), Qt::LeftButton);
    }
    void ClickRead(ChargerRegisters::Id id) { QTest::mouseClick(PanelButton(id, "cmdRead"), Qt::LeftButton); }

    std::unique_ptr<frmUSB> usb;
    RegisterAccess access;
    QObject receiver; // of the answers; outlives the worker
    BusWorker worker;
    RegisterRequests requests;
    PanelContext context;
    QWidget area;
    std::unique_ptr<PanelSet> panels;
    ModalCloser closer;

private:
    QPushButton* PanelButton(ChargerRegisters::Id id, const char* prefix)
    {
        const auto stem = Panel(id).Facts().widgetStem;
        return Find<QPushButton>(QString::fromLatin1(prefix) +
                                 QString::fromLatin1(stem.data(), qsizetype(stem.size())));
    }
};

using PanelControls::BitButtonAt;
using PanelControls::ValueBox;
using PanelControls::WarningLabel;

// Scripts n failing read attempts (a whole ReadWordRetry fails after four).
inline void ScriptReadFailures(ScriptedVexlink& script, int attempts)
{
    for (int i = 0; i < attempts; ++i)
        script.readAnswers.push_back({3, 0});
}

inline void ScriptRead(ScriptedVexlink& script, uint16_t word)
{
    script.readAnswers.push_back({0, static_cast<int16_t>(word)});
}

// The sixteen captions, bit 15 first ("0000100000000000").
inline QString Captions(const RegisterPanel& panel)
{
    QString captions;
    for (int bit = 15; bit >= 0; --bit)
        captions += BitButtonAt(panel, bit)->text();
    return captions;
}

// The sixteen states, bit 15 first.
inline QString States(const RegisterPanel& panel)
{
    QString states;
    for (int bit = 15; bit >= 0; --bit)
        states += BitButtonAt(panel, bit)->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    return states;
}

// The sixteen back colours, bit 15 first: G (set), R (clear), - (grey).
inline QString Colours(const RegisterPanel& panel)
{
    QString colours;
    for (int bit = 15; bit >= 0; --bit) {
        const QColor colour = BitButtonAt(panel, bit)->BackColour();
        colours += colour == BitColours::kSet      ? QLatin1Char('G')
                   : colour == BitColours::kClear  ? QLatin1Char('R')
                   : colour == BitColours::kUnused ? QLatin1Char('-')
                                                   : QLatin1Char('?');
    }
    return colours;
}
