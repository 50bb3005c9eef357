#pragma once

#include "core/ChargerRegisters.h"
#include "panels/IdentificationPanel.h"
#include "panels/PanelContext.h"
#include "panels/RegisterPanel.h"

#include <QObject>

#include <array>

class QWidget;

// The five register panels of the main window, built into the window's
// register area, each in its named group box at its place.
class PanelSet : public QObject {
    Q_OBJECT

public:
    PanelSet(PanelContext& context, QWidget& area, QObject* parent = nullptr);

    // The bit-button panel of ChargeOption, ChargeCurrent, ChargeVoltage or
    // InputCurrent; nullptr for the identification registers, which have none.
    RegisterPanel* Find(ChargerRegisters::Id id) const;
    // As Find, for the four ids that have a panel; asking for another is a
    // programming error and stops the program with a message.
    RegisterPanel& Get(ChargerRegisters::Id id) const;
    IdentificationPanel& Identification() const { return *identification_; }

private:
    // In the order of ChargerRegisters::kWriteOrder.
    std::array<RegisterPanel*, ChargerRegisters::kWriteOrder.size()> panels_{};
    IdentificationPanel* identification_ = nullptr;
};
