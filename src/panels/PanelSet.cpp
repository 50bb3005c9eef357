/*
 * Builds the main window's register panels from a fixed table of places and frame names, and finds
 * them by register id. The constructor walks the table, making the identification panel for the
 * ManufacturerId row and a RegisterPanel for every other row, stored at its register's position in
 * kWriteOrder. Find and Get look a panel up by that same position.
 */
#include "panels/PanelSet.h"

#include "ui/Twips.h"

#include <QWidget>
#include <QtGlobal>

#include <algorithm>

using ChargerRegisters::Id;

namespace {

// Where a panel sits in the register area, in twips, and the name of its
// group box. The identification panel stands for both of its registers.
struct Place {
    Id id;
    const char* frameName;
    int left;
    int top;
    int width;
    int height;
};

// From the top of the area down.
constexpr std::array<Place, 5> kPlaces = {{
    {Id::ChargeOption, "Frame1", 120, 240, 12135, 1095},
    {Id::ChargeCurrent, "Frame19", 120, 1560, 12135, 1215},
    {Id::ChargeVoltage, "Frame20", 120, 3000, 12135, 1215},
    {Id::InputCurrent, "Frame21", 120, 4440, 12135, 1215},
    {Id::ManufacturerId, "Frame22", 120, 5880, 11295, 1815},
}};

void PlaceFrame(QWidget& frame, const Place& place)
{
    frame.setObjectName(QString::fromLatin1(place.frameName));
    frame.setGeometry(Twips::Rect(place.left, place.top, place.width, place.height));
}

std::size_t WriteOrderIndex(Id id)
{
    const auto* found = std::find(ChargerRegisters::kWriteOrder.begin(), ChargerRegisters::kWriteOrder.end(), id);
    // An id absent from kWriteOrder yields kWriteOrder.size(), one past the last index.
    return static_cast<std::size_t>(found - ChargerRegisters::kWriteOrder.begin());
}

} // namespace

PanelSet::PanelSet(PanelContext& context, QWidget& area, QObject* parent) : QObject(parent)
{
    for (const Place& place : kPlaces) {
        if (place.id == Id::ManufacturerId) {
            identification_ = new IdentificationPanel(context, &area);
            PlaceFrame(*identification_, place);
            continue;
        }
        auto* panel = new RegisterPanel(place.id, context, &area);
        PlaceFrame(*panel, place);
        // at() throws if a table row's id is missing from kWriteOrder, rather than writing past
        // the array.
        panels_.at(WriteOrderIndex(place.id)) = panel;
    }
}

RegisterPanel* PanelSet::Find(Id id) const
{
    const std::size_t index = WriteOrderIndex(id);
    // The size check turns the past-the-end index of an unlisted id into nullptr.
    return index < panels_.size() ? panels_[index] : nullptr;
}

RegisterPanel& PanelSet::Get(Id id) const
{
    RegisterPanel* panel = Find(id);
    if (!panel)
        qFatal("PanelSet::Get: register %d has no bit-button panel", static_cast<int>(id));
    return *panel;
}
