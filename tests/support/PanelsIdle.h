#pragma once

#include "core/ChargerRegisters.h"
#include "panels/PanelSet.h"

// True once no panel of the set waits for an answer from the bus: what a
// test waits for (QTRY_VERIFY) before it looks at the chip or the panels.
inline bool PanelsIdle(const PanelSet& panels)
{
    for (const ChargerRegisters::Id id : ChargerRegisters::kWriteOrder)
        if (panels.Get(id).IsBusy())
            return false;
    return !panels.Identification().IsBusy();
}
