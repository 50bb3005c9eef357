#pragma once

#include "adapter/BusWorker.h"
#include "adapter/RegisterAccess.h"
#include "adapter/RegisterRequests.h"
#include "panels/PanelContext.h"

#include <QEventLoopLocker>
#include <QMainWindow>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class AdapterBanner;
class PanelSet;
namespace PartVariables {
class SettingsFile;
}
class RegisterValuesSaver;
class TimedModes;
class TraceFile;

class QLabel;

// The main window: the caption, the menus, the register area and the
// start-up and shut-down of the whole program. Its controls are reached
// through the operations below or, by tests and tools, by their object names.
class Form2 : public QMainWindow {
    Q_OBJECT

public:
    // Outer size of the window, in twips.
    static constexpr int kWidthTwips = 12975;
    static constexpr int kHeightTwips = 9200;

    // busMode Inline runs every transaction at once on the window's thread,
    // each action to its end before the call returns: for tests that want
    // the window as it behaved before it had a worker.
    Form2(frmUSB& usb, std::string settingsFile, QWidget* parent = nullptr,
          BusWorker::Mode busMode = BusWorker::Mode::Thread);
    ~Form2() override;

    // The start-up sequence: caption, settings, adapter, the one-second
    // wait, size, shared state, timers, position. Call before show().
    void Load();

    static QString Caption();

    // Shared state of the window, with its start-up values.
    std::string sIniFile;

    PanelContext& Context() { return context_; }
    PanelSet& Panels() { return *panels_; }
    TimedModes& Timed() { return *timedModes_; }
    RegisterValuesSaver& Saver() { return *saver_; }
    // The one-second wait of Load: WaitSeconds unless a test puts a wait of
    // its own here; call before Load().
    using StartUpWait = std::function<void(float seconds)>;
    void SetStartUpWait(StartUpWait wait) { startUpWait_ = std::move(wait); }
    // The input data file that Input by File reads, its name in bytes
    // exactly as the file system takes it; call before Load().
    void SetInputFile(const std::string& fileName);

    // Read one register from the charger into its panel: asked now, shown
    // when the answer is in.
    void ReadChargeOption();
    void ReadChargeCurrent();
    void ReadChargeVoltage();
    Communication& Comm() { return access_.Comm(); }

    // The adapter in use, drawn in the register area (picApplication).
    AdapterBanner& Banner() { return *banner_; }

    // Logs every transaction in the bus log (--trace-file) from now on. When
    // a write to it fails and it stops, the window says so once, in red
    // above the first frame, with the reason as its tooltip.
    void AttachBusLog(TraceFile& log);

signals:
    // The Help menu's About item was chosen.
    void aboutRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildMenus();
    void BuildRegisterArea();
    void WatchAdapterEvents();
    int32_t ReadRefreshTimeSetting(PartVariables::SettingsFile& settings) const;
    void ApplyOuterSize();
    void LoadBackground();
    void PrepareToShow();
    void ShutDown();
    void CloseAdapter();
    void mnuExit_Click();
    void ShowBusLogStopped(const QString& reason);
    void TellSettingsProblem(bool atExit) const;

    frmUSB& usb_;
    RegisterAccess access_;
    // Every transaction, and once it runs every other use of the component,
    // goes through the worker; it is done before anything it answers to goes.
    BusWorker worker_;
    RegisterRequests requests_;
    PanelContext context_;
    QLabel* background_ = nullptr;
    QWidget* picApplication_ = nullptr; // the register area, below the banner band
    PanelSet* panels_ = nullptr;        // a child of the window
    QTimer prepareToShow_;              // runs inside the start-up wait
    StartUpWait startUpWait_;
    TimedModes* timedModes_ = nullptr;     // a child of the window
    AdapterBanner* banner_ = nullptr;      // a child of picApplication
    RegisterValuesSaver* saver_ = nullptr; // a child of the window
    QLabel* lblBusLogStopped_ = nullptr;   // a child of picApplication
    TraceFile* busLog_ = nullptr;
    // Why the settings file could not be read or written at start, in one
    // line; told at start and again at exit.
    std::string settingsProblem_;
    std::optional<QEventLoopLocker> quitLock_; // while shutting down
    bool shuttingDown_ = false;
    bool adapterClosed_ = false;
    bool sizedOnce_ = false;
};
