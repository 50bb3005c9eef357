#pragma once

#include "adapter/RegisterRequests.h"
#include "core/ChargerRegisters.h"
#include "core/InputDataFile.h"
#include "panels/PanelContext.h"
#include "timed/WindowTimer.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class PanelSet;
class RegisterPanel;

// The main window's two timed modes, which exclude each other: the periodic
// refresh rewrites the four control registers from the panels' bit buttons,
// and input by file shows the values of the input data file on the panels and
// writes them. Owns both window timers and the last values read from the file.
class TimedModes : public QObject {
    Q_OBJECT

public:
    struct Controls {
        QCheckBox* chkRefreshTime;
        QLineEdit* txtRefreshTime;
        QCheckBox* chkInputFile;
        // Shown while the last tick's writes did not all reach the chip and
        // its mode is still on.
        QLabel* lblWriteError;
    };

    // First period of tmrDataInput, before any tick has set one.
    static constexpr int kFirstDataInputPeriodMs = 20;

    TimedModes(const Controls& controls, PanelContext& context, PanelSet& panels, const QString& inputFilePath,
               QObject* parent = nullptr);

    // Start-up: the last values of input by file get their first values.
    void ResetLastValues();
    const InputDataFile::Values& LastValues() const { return last_; }

    // The refresh period in milliseconds, from the settings file at start-up
    // and from Enter in the refresh-time box; clamped to 0..kMaxPeriodMs.
    void SetRefreshInterval(int periodMs);
    int RefreshInterval() const { return nRefreshInterval_; }

    // The input data file's name, readable (to show, and to propose as the
    // place to save register values).
    const QString& InputFilePath() const { return inputFilePath_; }
    void SetInputFilePath(const QString& path);
    // The name as bytes, exactly as the file system takes it.
    void SetInputFileName(std::string fileName);

    WindowTimer& ChargerTimeOut() { return tmrChargerTimeOut_; }
    WindowTimer& DataInput() { return tmrDataInput_; }

    // Event handlers, public so the window and the tests can drive them.
    void OnRefreshTimeClicked();
    void OnInputFileClicked();
    void OnRefreshTimeEnter();
    void OnChargerTimeOutTick();
    void OnDataInputTick();

    // True from the moment a tick comes due until its writes are all
    // answered: while it waits for its turn among the window's actions, and
    // on the bus.
    bool TickInFlight() const { return tickInFlight_; }
    // The window is going: no further tick comes due. The boxes stay ticked.
    void StopTicks();

private:
    void Untick(QCheckBox* box, void (TimedModes::*clickHandler)());
    using Words = std::vector<RegisterRequests::WordToWrite>;
    // Each returns false when a value did not fit a word and was left out.
    bool ShowAndCollect(const InputDataFile::Values& values, Words& words);
    bool CollectLastValues(Words& words) const;
    static bool CollectValue(const ChargerRegisters::Register& reg, int32_t value, Words& words);
    // A tick that comes due while the last one still waits or is on the
    // bus is skipped, and the bus log says so.
    bool SkipWhileInFlight(const char* mode);
    // tick is run in its turn and calls its TickEnd with the outcome.
    using TickEnd = std::function<void(bool allWritten)>;
    void PostTick(std::function<void(TickEnd)> tick);
    void SendTick(Words words, bool allCollected, TickEnd done);
    void ShowTickOutcome(bool allWritten);
    void HideWriteError();
    RegisterPanel& Panel(ChargerRegisters::Id id);

    Controls controls_;
    PanelContext& context_;
    PanelSet& panels_;
    QString inputFilePath_;
    std::string inputFileName_; // the path in the file system's encoding

    WindowTimer tmrChargerTimeOut_;
    WindowTimer tmrDataInput_;
    int nRefreshInterval_ = 0;
    InputDataFile::Values last_;
    bool tickInFlight_ = false;
    // Counts the times a mode went off: a tick shows its outcome only when
    // none did since it came due.
    uint64_t outcomeTurn_ = 0;
};
