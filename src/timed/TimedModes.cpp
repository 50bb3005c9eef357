#include "timed/TimedModes.h"

#include "core/RefreshPeriod.h"
#include "core/WordText.h"
#include "panels/KeyFilter.h"
#include "panels/PanelSet.h"
#include "panels/RegisterPanel.h"

#include <QCheckBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>

using ChargerRegisters::Id;

namespace {

constexpr int16_t kGuardSet = -1;
constexpr int16_t kGuardClear = 0;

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
        HideWriteError();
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
        HideWriteError();
        return;
    }
    Untick(controls_.chkRefreshTime, &TimedModes::OnRefreshTimeClicked);
    // Every switch-on starts with the short first period, whatever period
    // an earlier tick left (0 would keep the mode silent for good); the
    // ticks then take theirs from the box.
    tmrDataInput_.SetPeriod(kFirstDataInputPeriodMs);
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
    if (SkipWhileInFlight("refresh"))
        return;
    // The words are the buttons as the actions ahead of the tick leave them,
    // so they are taken in its turn. The guard covers reading the buttons.
    // The words then go out as one set with the guard clear: a click during a
    // slow tick is the user's, and counts for the next tick.
    PostTick([this](TickEnd done) {
        context_.bPanelUpdating = kGuardSet;
        Words words;
        for (const Id id : ChargerRegisters::kWriteOrder) {
            RegisterPanel& panel = Panel(id);
            uint8_t yMSData = 0;
            uint8_t yLSData = 0;
            panel.ButtonsToBytes(yMSData, yLSData);
            words.push_back({&panel.Facts(), Miscellaneous::JoinWord(yMSData, yLSData)});
        }
        context_.bPanelUpdating = kGuardClear;
        SendTick(std::move(words), true, std::move(done));
    });
}

void TimedModes::OnDataInputTick()
{
    // The period comes from the box at every tick, before the file is read,
    // so a failed read keeps the new period too. A box that holds no number
    // reads as 0, as "0" does: the mode pauses until it is switched on again,
    // rather than going on at the short first period.
    const auto periodMs = RefreshPeriod::FromBoxText(controls_.txtRefreshTime->text().toStdString());
    tmrDataInput_.SetPeriod(periodMs.value_or(0));
    if (SkipWhileInFlight("input-file"))
        return;

    // The file is read as the tick comes due; its values are shown on the
    // panels, and written, in the tick's turn.
    const InputDataFile::Outcome outcome = InputDataFile::Read(inputFileName_);
    if (!outcome.values) {
        // All four previous values are kept: never a mixture of old and new.
        Words words;
        const bool allCollected = CollectLastValues(words);
        PostTick([this, words = std::move(words), allCollected](TickEnd done) mutable {
            SendTick(std::move(words), allCollected, std::move(done));
        });
        return;
    }
    last_ = *outcome.values;
    PostTick([this, values = last_](TickEnd done) {
        Words words;
        const bool allCollected = ShowAndCollect(values, words);
        SendTick(std::move(words), allCollected, std::move(done));
    });
}

bool TimedModes::SkipWhileInFlight(const char* mode)
{
    if (!tickInFlight_)
        return false;
    context_.bus.Note(std::string(mode) + " tick skipped: the previous tick is still on the bus");
    return true;
}

// The tick takes its turn among the window's actions. Until it has ended,
// the four panels are reserved: what the user does to them meanwhile comes
// after the tick, as it would have in a window that waited for it.
void TimedModes::PostTick(std::function<void(TickEnd)> tick)
{
    tickInFlight_ = true;
    for (const Id id : ChargerRegisters::kWriteOrder)
        Panel(id).Reserve();
    const uint64_t outcomeTurn = outcomeTurn_;
    context_.actions.Post(
        [self = QPointer<TimedModes>(this), tick = std::move(tick), outcomeTurn](const ActionQueue::Done& done) {
            if (!self) {
                done();
                return;
            }
            tick([self, done, outcomeTurn](bool allWritten) {
                if (self) {
                    self->tickInFlight_ = false;
                    for (const Id id : ChargerRegisters::kWriteOrder)
                        self->Panel(id).Release();
                    // Not for a mode switched off since the tick came due.
                    if (outcomeTurn == self->outcomeTurn_)
                        self->ShowTickOutcome(allWritten);
                }
                done();
            });
        });
}

// The four words go out in their order as one job.
void TimedModes::SendTick(Words words, bool allCollected, TickEnd done)
{
    context_.bus.WriteSet(std::move(words), [allCollected, done = std::move(done)](bool allWritten) {
        done(allWritten && allCollected);
    });
}

void TimedModes::StopTicks()
{
    tmrChargerTimeOut_.SetEnabled(false);
    tmrDataInput_.SetEnabled(false);
}

// The panels keep showing what was asked for; the label says that the chip
// may hold something else, without stopping the ticks as a box would.
void TimedModes::ShowTickOutcome(bool allWritten)
{
    controls_.lblWriteError->setVisible(!allWritten);
}

// Only the ticks show the label, so a mode switched off takes its warning
// along: nothing writes any more that could have failed. Ticking the other
// mode unticks this one and comes here too.
void TimedModes::HideWriteError()
{
    ++outcomeTurn_; // the outcome of a tick still waiting or on the bus is not shown
    controls_.lblWriteError->hide();
}

bool TimedModes::ShowAndCollect(const InputDataFile::Values& values, Words& words)
{
    // Whatever happens below, the tick leaves the guard clear.
    const auto clearGuard = qScopeGuard([this] { context_.bPanelUpdating = kGuardClear; });

    // All four panels show their new values first, each within the guard;
    // the four words then go out together, in the same order.
    context_.bPanelUpdating = kGuardSet;
    bool allCollected = false;
    if (const auto word = Miscellaneous::SplitWord(values.chargeOption)) {
        // Bit 3 stays grey: the panel colours only the bits the chip uses.
        Panel(Id::ChargeOption).ShowWord(Miscellaneous::JoinWord(word->ms, word->ls));
        allCollected = CollectValue(ChargerRegisters::Get(Id::ChargeOption), values.chargeOption, words);
    }

    const struct {
        Id id;
        int32_t value;
    } quantities[] = {
        {Id::ChargeCurrent, values.chargeCurrent},
        {Id::ChargeVoltage, values.chargeVoltage},
        {Id::InputCurrent, values.inputCurrent},
    };
    for (const auto& quantity : quantities) {
        context_.bPanelUpdating = kGuardSet;
        Panel(quantity.id).ShowValue(quantity.value, ChargerRegisters::ValueSource::InputFile);
        context_.bPanelUpdating = kGuardClear;
        allCollected = CollectValue(ChargerRegisters::Get(quantity.id), quantity.value, words) && allCollected;
    }
    return allCollected;
}

bool TimedModes::CollectLastValues(Words& words) const
{
    using ChargerRegisters::Get;
    bool allCollected = CollectValue(Get(Id::ChargeOption), last_.chargeOption, words);
    allCollected = CollectValue(Get(Id::ChargeCurrent), last_.chargeCurrent, words) && allCollected;
    allCollected = CollectValue(Get(Id::ChargeVoltage), last_.chargeVoltage, words) && allCollected;
    return CollectValue(Get(Id::InputCurrent), last_.inputCurrent, words) && allCollected;
}

bool TimedModes::CollectValue(const ChargerRegisters::Register& reg, int32_t value, Words& words)
{
    // The reader only hands out values that fit a word; one that did not
    // would be skipped rather than written wrong.
    const auto word = Miscellaneous::SplitWord(value);
    if (!word)
        return false;
    words.push_back({&reg, Miscellaneous::JoinWord(word->ms, word->ls)});
    return true;
}

RegisterPanel& TimedModes::Panel(Id id)
{
    return panels_.Get(id);
}
