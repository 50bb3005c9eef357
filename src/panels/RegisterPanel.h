#pragma once

#include "core/ChargerRegisters.h"
#include "panels/BitButton.h"
#include "panels/PanelContext.h"
#include "panels/PanelFrame.h"

#include <array>
#include <cstdint>
#include <functional>

class PanelBusy;
class QLabel;
class QLineEdit;

// One bit-button panel (charge option, charge current, charge voltage, input
// current): the group box with its caption, sixteen bit buttons, the value
// box, the unit label, Read and Write, and for the current and voltage
// registers the warning label, all built from the register's row of the
// table. Whoever places the panel names the group box and sets its place.
// Other parts of the program go through the operations below, never through
// the panel's controls.
class RegisterPanel : public PanelFrame {
    Q_OBJECT

public:
    RegisterPanel(ChargerRegisters::Id id, PanelContext& context, QWidget* parent = nullptr);

    const ChargerRegisters::Register& Facts() const { return facts_; }

    // Panel steps. The callers of the first four hold bPanelUpdating.
    void SetBitButton(int bit, bool on);    // state, caption, colour if a coloured bit
    void ShowValueOnButtons(int32_t value); // >= 65535 sets all sixteen, < 0 clears all
    // A word in the value box (in the register's form) and on the buttons.
    void ShowWord(uint16_t word);
    // A value that is to be written from the given source: its limit warning
    // (shown or hidden), the buttons, then the value box.
    void ShowValue(int32_t value, ChargerRegisters::ValueSource source);
    int32_t ButtonsToValue() const;
    void ButtonsToBytes(uint8_t& ms, uint8_t& ls) const;

    void ShowWarning(const QString& text); // caption first, then shown
    void HideWarning();                    // the caption stays

    // Both take their turn among the window's actions, ask the bus and
    // return; the panel shows the outcome when it is in, and is busy from
    // the moment they are asked (IsBusy), when its Read and Write buttons
    // take nothing. A Read asked while the panel is busy runs after what is
    // ahead of it; one such Read waits at most. A Write is refused then.
    void Read();
    void Write();
    bool IsBusy() const;
    // A Read asked has not started yet: a further one is not taken.
    bool ReadWaiting() const { return readsWaiting_ > 0; }

    // An action that reads or changes this panel (its own, or a tick) waits
    // for its turn or runs: the user's clicks on its bits and keys in its
    // box then take their turn behind it rather than change what it will
    // find. Each Reserve is ended by one Release.
    void Reserve();
    void Release();
    bool IsReserved() const { return reserved_ > 0; }

private:
    static constexpr int kBits = 16;

    void BuildBitButtons();
    void SpeakState(BitButton& button, int bit);
    void BuildValueControls();
    void BuildWarningLabel();
    BitButton* BitButtonAt(int bit) const; // nullptr outside 0..15
    void ShowWordOnButtons(uint8_t ms, uint8_t ls);
    void ShowInBox(const QString& text); // the value box's text, unless it is that already
    void OnBitClicked(int bit);
    void ShowWordInBox(uint8_t ms, uint8_t ls);
    void ShowValueInBox(int32_t value);
    void ShowCaptionAndColour(int bit, bool on);
    void WriteDecimal(ActionQueue::Done done);
    void WriteHex(ActionQueue::Done done);
    void DescribeBox(const QString& text); // the warning a screen reader hears in the box
    void ShowLimitWarning(int32_t value, ChargerRegisters::ValueSource source);
    void SendWord(uint8_t ms, uint8_t ls, ActionQueue::Done done);
    void ShowReadResult(const RegisterAccess::ReadResult& result);
    // Own transactions: busy and reserved until the action has ended.
    void PostOwn(std::function<void(ActionQueue::Done)> action);
    // The user's input, taken in its turn.
    void PostInput(std::function<void()> input);
    void RunRead(ActionQueue::Done done);
    void RunWrite(ActionQueue::Done done);

    const ChargerRegisters::Register& facts_;
    PanelContext& context_;
    std::array<BitButton*, kBits> buttons_{};
    QLineEdit* valueBox_ = nullptr;
    QLabel* warning_ = nullptr; // none for the charge option
    PanelBusy* busy_ = nullptr;
    int reserved_ = 0;
    int readsWaiting_ = 0; // Reads asked that have not started
    bool inTurn_ = false;  // a click that waited is being made again
};
