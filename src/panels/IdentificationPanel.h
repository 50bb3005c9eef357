#pragma once

#include "core/ChargerRegisters.h"
#include "panels/PanelContext.h"

#include <QObject>

#include <array>
#include <cstdint>
#include <optional>

class QGroupBox;
class QLabel;

// The manufacturer and device identification words (0xFE, 0xFF), read-only:
// each shown as sixteen bit cells and four hexadecimal digits (Frame22).
class IdentificationPanel : public QObject {
    Q_OBJECT

public:
    IdentificationPanel(QGroupBox* frame, PanelContext& context, QObject* parent = nullptr);

    // Reads 0xFE, then 0xFF; the device ID is not read when the first fails.
    void Read();

    QLabel* ManufacturerCell(int bit) const; // nullptr outside 0..15
    QLabel* DeviceCell(int bit) const;
    QLabel* ManufacturerValue() const { return manufacturer_.value; }
    QLabel* DeviceValue() const { return device_.value; }

private:
    static constexpr int kBits = 16;

    struct Row {
        std::array<QLabel*, kBits> cells{};
        QLabel* value = nullptr;
    };

    void BuildRow(QGroupBox* frame, Row& row, const QString& stem, int topTwips, int valueTopTwips);
    void BuildFixedLabels(QGroupBox* frame);
    std::optional<uint16_t> ReadWord(ChargerRegisters::Id id);
    static void ShowWord(Row& row, uint16_t word);
    static QLabel* CellAt(const Row& row, int bit);

    QGroupBox* frame_;
    PanelContext& context_;
    Row manufacturer_;
    Row device_;
};
