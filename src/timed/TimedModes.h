#pragma once

#include "core/ChargerRegisters.h"
#include "core/InputDataFile.h"
#include "panels/PanelContext.h"
#include "timed/WindowTimer.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <string>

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

private:
    void Untick(QCheckBox* box, void (TimedModes::*clickHandler)());
    // Each returns true when every write reached the chip.
    bool ShowAndWrite(const InputDataFile::Values& values);
    bool WriteLastValues();
    bool WriteValue(const ChargerRegisters::Register& reg, int32_t value);
    bool WriteBytes(const ChargerRegisters::Register& reg, uint8_t yMSData, uint8_t yLSData);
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
};
