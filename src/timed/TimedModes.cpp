#include "timed/TimedModes.h"

#include "panels/KeyFilter.h"
#include "panels/PanelSet.h"
#include "panels/RegisterPanel.h"
#include "core/WordText.h"
#include "core/RefreshPeriod.h"

#include <QCheckBox>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopeGuard>

#include <algorithm>

using ChargerRegisters::Id;

namespace {

constexpr int16_t kGuardSet = -1;
constexpr int16_t kGuardClear = 0;

QString Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

TimedModes::TimedModes(const Controls& controls, PanelContext& context, PanelSet& panels, const QString& inputFilePath,
                       QObject* parent)
    : QObject(parent), controls_(controls), context_(context), panels_(panels), tmrChargerTimeOut_(this),
      tmrDataInput_(this), last_(InputDataFile::StartUpValues())
{
    // The timers are children, so the window finds them by name.
    SetInputFilePath(inputFilePath);
    tmrChargerTimeOut_.setObjectName(QStringLiteral("tmrChargerTimeOut"));
    tmrDataInput_.setObjectName(QStringLiteral("tmrDataInput"));
    tmrDataInput_.SetPeriod(kFirstDataInputPeriodMs);

    connect(controls_.chkRefreshTime, &QCheckBox::clicked, this, &TimedModes::OnRefreshTimeClicked);
    connect(controls_.chkInputFile, &QCheckBox::clicked, this, &TimedModes::OnInputFileClicked);
    connect(&tmrChargerTimeOut_, &WindowTimer::Tick, this, &TimedModes::OnChargerTimeOutTick);
    connect(&tmrDataInput_, &WindowTimer::Tick, this, &TimedModes::OnDataInputTick);
    // Enter takes the new period; of the other typed keys only digits and
    // Backspace reach the box.
    InstallKeyFilter(controls_.txtRefreshTime, &Miscellaneous::FilterDecimalKey, [this](QKeyEvent* key) {
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        OnRefreshTimeEnter();
        return true;
    });
}

void TimedModes::SetInputFilePath(const QString& path)
{
    SetInputFileName(QFile::encodeName(path).toStdString());
}

void TimedModes::SetInputFileName(std::string fileName)
{
    inputFileName_ = std::move(fileName);
    inputFilePath_ = QFile::decodeName(QByteArray::fromStdString(inputFileName_));
}

void TimedModes::ResetLastValues()
{
    last_ = InputDataFile::StartUpValues();
}

void TimedModes::SetRefreshInterval(int periodMs)
{
    nRefreshInterval_ = std::clamp(periodMs, 0, WindowTimer::kMaxPeriodMs);
}

// A box unticked by the program raises no click in Qt, so its click handling
// is run here, and only when the box really changes.
void TimedModes::Untick(QCheckBox* box, void (TimedModes::*clickHandler)())
{
    if (!box->isChecked())
        return;
    box->setChecked(false);
    (this->*clickHandler)();
}

void TimedModes::OnRefreshTimeClicked()
{
    if (!controls_.chkRefreshTime->isChecked()) {
        tmrChargerTimeOut_.SetEnabled(false);
        return;
    }
    Untick(controls_.chkInputFile, &TimedModes::OnInputFileClicked);
    tmrChargerTimeOut_.SetEnabled(true);
    // The first tick comes one full period after switching on.
    tmrChargerTimeOut_.SetPeriod(nRefreshInterval_);
}

void TimedModes::OnInputFileClicked()
{
    if (!controls_.chkInputFile->isChecked()) {
        tmrDataInput_.SetEnabled(false);
        return;
    }
    Untick(controls_.chkRefreshTime, &TimedModes::OnRefreshTimeClicked);
    // The period stays as the last tick set it (20 ms before the first).
    tmrDataInput_.SetEnabled(true);
}

void TimedModes::OnRefreshTimeEnter()
{
    controls_.chkRefreshTime->setFocus();
    // A box that holds no number of seconds leaves the period as it was.
    const auto periodMs = RefreshPeriod::FromBoxText(controls_.txtRefreshTime->text().toStdString());
    if (!periodMs)
        return;
    SetRefreshInterval(*periodMs);
    tmrChargerTimeOut_.SetPeriod(nRefreshInterval_);
}

void TimedModes::OnChargerTimeOutTick()
{
    context_.bPanelUpdating = kGuardSet;
    for (const Id id : ChargerRegisters::kWriteOrder) {
        RegisterPanel& panel = Panel(id);
        uint8_t yMSData = 0;
        uint8_t yLSData = 0;
        panel.ButtonsToBytes(yMSData, yLSData);
        WriteBytes(panel.Facts(), yMSData, yLSData);
    }
    context_.bPanelUpdating = kGuardClear;
}

void TimedModes::OnDataInputTick()
{
    // The period comes from the box at every tick, before the file is read,
    // so a failed read keeps the new period too.
    if (const auto periodMs = RefreshPeriod::FromBoxText(controls_.txtRefreshTime->text().toStdString()))
        tmrDataInput_.SetPeriod(*periodMs);

    const InputDataFile::Outcome outcome = InputDataFile::Read(inputFileName_);
    if (!outcome.values) {
        // All four previous values are kept: never a mixture of old and new.
        WriteLastValues();
        return;
    }
    last_ = *outcome.values;
    ShowAndWrite(last_);
}

void TimedModes::ShowAndWrite(const InputDataFile::Values& values)
{
    // Whatever happens below, the tick leaves the guard clear.
    const auto clearGuard = qScopeGuard([this] { context_.bPanelUpdating = kGuardClear; });

    context_.bPanelUpdating = kGuardSet;
    if (const auto word = Miscellaneous::SplitWord(values.chargeOption)) {
        ShowChargeOption(word->ms, word->ls);
        WriteBytes(Panel(Id::ChargeOption).Facts(), word->ms, word->ls);
    }

    // The charge-current panel still belongs to the first guarded stretch;
    // each of the other two panels has one of its own. Their writes run with
    // the guard clear.
    const struct {
        Id id;
        int32_t value;
    } quantities[] = {
        {Id::ChargeCurrent, values.chargeCurrent},
        {Id::ChargeVoltage, values.chargeVoltage},
        {Id::InputCurrent, values.inputCurrent},
    };
    for (const auto& quantity : quantities) {
        RegisterPanel& panel = Panel(quantity.id);
        context_.bPanelUpdating = kGuardSet;
        ShowQuantity(panel, quantity.value);
        context_.bPanelUpdating = kGuardClear;
        WriteValue(panel.Facts(), quantity.value);
    }
}

void TimedModes::ShowChargeOption(uint8_t yMSData, uint8_t yLSData)
{
    RegisterPanel& panel = Panel(Id::ChargeOption);
    panel.ValueBox()->setText(
        QString::fromStdString(Miscellaneous::FormatHexByte(yMSData) + Miscellaneous::FormatHexByte(yLSData)));
    panel.ShowValueOnButtons(yMSData * 256 + yLSData);
    panel.BitButtonAt(3)->SetBackColour(BitColours::kUnused);
}

void TimedModes::ShowQuantity(RegisterPanel& panel, int32_t value)
{
    const ChargerRegisters::Register& facts = panel.Facts();
    const std::string_view warning = facts.LimitWarning(value, ChargerRegisters::ValueSource::InputFile);
    if (warning.empty())
        panel.HideWarning();
    else
        panel.ShowWarning(Text(warning));
    panel.ShowValueOnButtons(value);
    panel.ValueBox()->setText(QString::number(value));
}

void TimedModes::WriteLastValues()
{
    WriteValue(Panel(Id::ChargeOption).Facts(), last_.chargeOption);
    WriteValue(Panel(Id::ChargeCurrent).Facts(), last_.chargeCurrent);
    WriteValue(Panel(Id::ChargeVoltage).Facts(), last_.chargeVoltage);
    WriteValue(Panel(Id::InputCurrent).Facts(), last_.inputCurrent);
}

void TimedModes::WriteValue(const ChargerRegisters::Register& reg, int32_t value)
{
    // The reader only hands out values that fit a word; one that did not
    // would be skipped rather than written wrong.
    if (const auto word = Miscellaneous::SplitWord(value))
        WriteBytes(reg, word->ms, word->ls);
}

void TimedModes::WriteBytes(const ChargerRegisters::Register& reg, uint8_t yMSData, uint8_t yLSData)
{
    // The result is not looked at: a failed write is not reported, and the
    // next register or the next tick goes on.
    context_.access.Write(reg, static_cast<uint16_t>(yMSData << 8 | yLSData));
}

RegisterPanel& TimedModes::Panel(Id id)
{
    return panels_.Get(id);
}
