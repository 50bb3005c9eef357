#pragma once

#include "core/ChargerRegisters.h"
#include "panels/BitButton.h"
#include "panels/PanelContext.h"
#include "panels/PanelFrame.h"

#include <array>
#include <cstdint>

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

    // Both ask the bus and return; the panel shows the outcome when it is
    // in, and is busy meanwhile (IsBusy), when it asks nothing more.
    void Read();
    void Write();
    bool IsBusy() const;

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
    void WriteDecimal();
    void WriteHex();
    void DescribeBox(const QString& text); // the warning a screen reader hears in the box
    void ShowLimitWarning(int32_t value, ChargerRegisters::ValueSource source);
    void SendWord(uint8_t ms, uint8_t ls);
    void ShowReadResult(const RegisterAccess::ReadResult& result);

    const ChargerRegisters::Register& facts_;
    PanelContext& context_;
    std::array<BitButton*, kBits> buttons_{};
    QLineEdit* valueBox_ = nullptr;
    QLabel* warning_ = nullptr; // none for the charge option
    PanelBusy* busy_ = nullptr;
};
