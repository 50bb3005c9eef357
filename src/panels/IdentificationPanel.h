#pragma once

#include "core/ChargerRegisters.h"
#include "panels/PanelContext.h"
#include "panels/PanelFrame.h"

#include <array>
#include <cstdint>

class PanelBusy;
class QLabel;

// The manufacturer and device identification words (0xFE, 0xFF), read-only:
// the group box with its caption and, for each word, sixteen bit cells and
// four hexadecimal digits. Whoever places the panel names the group box and
// sets its place.
class IdentificationPanel : public PanelFrame {
    Q_OBJECT

public:
    explicit IdentificationPanel(PanelContext& context, QWidget* parent = nullptr);

    // Reads 0xFE, then 0xFF; the device ID is not read when the first fails.
    // Takes its turn among the window's actions, asks the bus and returns;
    // the panel is busy from the moment it is asked until both are in.
    void Read();
    bool IsBusy() const;

private:
    static constexpr int kBits = 16;

    struct Row {
        const ChargerRegisters::Register* facts = nullptr;
        std::array<QLabel*, kBits> cells{};
        QLabel* value = nullptr;
    };

    void BuildRow(Row& row, const ChargerRegisters::Register& facts, int topTwips, int valueTopTwips);
    void BuildFixedLabels();
    void ReadRow(Row& row, Row* next, ActionQueue::Done done);
    void ShowReadResult(Row& row, Row* next, const RegisterAccess::ReadResult& result, const ActionQueue::Done& done);
    static void ShowWord(Row& row, uint16_t word);

    PanelContext& context_;
    Row manufacturer_;
    Row device_;
    PanelBusy* busy_ = nullptr;
};
