#include "panels/PanelSet.h"

#include <QtGlobal>

#include <algorithm>

using ChargerRegisters::Id;

PanelSet::PanelSet(PanelContext& context, QGroupBox* frame1, QGroupBox* frame19, QGroupBox* frame20, QGroupBox* frame21,
                   QGroupBox* frame22, QObject* parent)
    : QObject(parent)
{
    const std::array<QGroupBox*, 4> frames = {frame1, frame19, frame20, frame21};
    for (std::size_t i = 0; i < panels_.size(); ++i)
        panels_[i] = new RegisterPanel(ChargerRegisters::kWriteOrder[i], frames[i], context, this);
    identification_ = new IdentificationPanel(frame22, context, this);
}

RegisterPanel* PanelSet::Find(Id id) const
{
    const auto* found = std::find(ChargerRegisters::kWriteOrder.begin(), ChargerRegisters::kWriteOrder.end(), id);
    if (found == ChargerRegisters::kWriteOrder.end())
        return nullptr;
    return panels_[static_cast<std::size_t>(found - ChargerRegisters::kWriteOrder.begin())];
}

RegisterPanel& PanelSet::Get(Id id) const
{
    RegisterPanel* panel = Find(id);
    if (!panel)
        qFatal("PanelSet::Get: register %d has no bit-button panel", static_cast<int>(id));
    return *panel;
}
