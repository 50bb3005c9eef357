#pragma once

#include "adapter/RegisterRequests.h"
#include "panels/ActionQueue.h"
#include "panels/ReadFeedback.h"

#include <QColor>

#include <cstdint>

// State the register panels and the timed modes share on the window thread.
struct PanelContext {
    explicit PanelContext(RegisterRequests& requests) : bus(requests) {}

    // Transactions are asked for here and answered later, in their order.
    RegisterRequests& bus;
    // The window's actions, each run to its end before the next starts.
    ActionQueue actions;
    // The failure boxes, one at a time; the actions go on while one is open.
    FailureBoxes boxes;
    // -1 while the program itself changes bit-button states, 0 otherwise. A
    // plain flag, not a counter: whoever clears it clears it for everybody.
    int16_t bPanelUpdating = 0;
};

// Back colours of the bit buttons.
namespace BitColours {
inline const QColor kSet{128, 255, 128};    // a coloured bit that is set
inline const QColor kClear{255, 128, 128};  // a coloured bit that is clear
inline const QColor kUnused{192, 192, 192}; // a bit the chip does not use
inline const QColor kWarningText{255, 0, 0};
} // namespace BitColours
