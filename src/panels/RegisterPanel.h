#pragma once

#include "core/ChargerRegisters.h"
#include "panels/BitButton.h"
#include "panels/PanelContext.h"

#include <QObject>

#include <array>
#include <cstdint>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// One bit-button panel (charge option, charge current, charge voltage, input
// current), built from its row of the register table into a group box: sixteen
// bit buttons, the value box, the unit label, Read and Write, and for the
// current and voltage registers the warning label. Everything that differs
// between the registers comes from the table row.
class RegisterPanel : public QObject {
    Q_OBJECT

public:
    RegisterPanel(ChargerRegisters::Id id, QGroupBox* frame, PanelContext& context, QObject* parent = nullptr);

    const ChargerRegisters::Register& Facts() const { return facts_; }

    // Panel steps. The callers of the first three hold bPanelUpdating.
    void SetBitButton(int bit, bool on); // state, caption, colour if a coloured bit
    void ShowWordOnButtons(uint8_t ms, uint8_t ls);
    void ShowValueOnButtons(int32_t value); // >= 65535 sets all sixteen, < 0 clears all
    int32_t ButtonsToValue() const;
    void ButtonsToBytes(uint8_t& ms, uint8_t& ls) const;

    BitButton* BitButtonAt(int bit) const; // nullptr outside 0..15
    QLineEdit* ValueBox() const { return valueBox_; }
    void ShowInBox(const QString& text);              // the value box's text, unless it is that already
    QLabel* WarningLabel() const { return warning_; } // nullptr for the charge option
    void ShowWarning(const QString& text);            // caption first, then shown
    void HideWarning();                               // the caption stays

    void Read();
    void Write();

private:
    static constexpr int kBits = 16;

    void BuildBitButtons(QGroupBox* frame);
    void BuildValueControls(QGroupBox* frame);
    void BuildWarningLabel(QGroupBox* frame);
    void OnBitClicked(int bit);
    void ShowWordInBox(uint8_t ms, uint8_t ls);
    void ShowValueInBox(int32_t value);
    void ShowCaptionAndColour(int bit, bool on);
    void WriteDecimal();
    void WriteHex();
    void ShowLimitWarning(int32_t value);
    void SendWord(uint8_t ms, uint8_t ls);

    const ChargerRegisters::Register& facts_;
    QGroupBox* frame_;
    PanelContext& context_;
    std::array<BitButton*, kBits> buttons_{};
    QLineEdit* valueBox_ = nullptr;
    QLabel* warning_ = nullptr;
};
