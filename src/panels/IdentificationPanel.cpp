/*
 * Builds the read-only identification panel and shows the words it reads. The constructor lays
 * out, in twips, sixteen bordered bit cells and a hex label for each register, and a Read button
 * that PanelBusy disables. Read posts one action to the window's queue. That action reads the
 * manufacturer row, and its answer either chains to the device row or ends the busy state and
 * reports done.
 */
#include "panels/IdentificationPanel.h"

#include "core/RegisterFields.h"
#include "panels/PanelBusy.h"
#include "panels/PanelText.h"
#include "panels/ReadFeedback.h"
#include "ui/Twips.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <utility>

using PanelText::Text;

namespace {

// Ten characters wide, so the digit sits at the right of its cell.
const QString kSetCaption = QStringLiteral("         1");
const QString kClearCaption = QStringLiteral("         0");

// Without autoFillBackground a QLabel does not paint its palette's Window colour, so the colour
// would not show.
void SetBackground(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, colour);
    label->setPalette(palette);
    label->setAutoFillBackground(true);
}

QLabel* BorderedLabel(QWidget* frame, const QString& name, const QRect& geometry)
{
    auto* label = new QLabel(frame);
    label->setObjectName(name);
    label->setGeometry(geometry);
    label->setFrameStyle(QFrame::Box | QFrame::Plain);
    label->setLineWidth(1);
    return label;
}

QLabel* FixedLabel(QWidget* frame, const QString& name, const QString& caption, const QRect& geometry)
{
    auto* label = new QLabel(caption, frame);
    label->setObjectName(name);
    label->setGeometry(geometry);
    return label;
}

} // namespace

// The group box takes its title from the manufacturer register's frameCaption.
IdentificationPanel::IdentificationPanel(PanelContext& context, QWidget* parent)
    : PanelFrame(Text(ChargerRegisters::Get(ChargerRegisters::Id::ManufacturerId).frameCaption), parent),
      context_(context)
{
    const auto& manufacturer = ChargerRegisters::Get(ChargerRegisters::Id::ManufacturerId);
    const auto& device = ChargerRegisters::Get(ChargerRegisters::Id::DeviceId);
    BuildRow(manufacturer_, manufacturer, 360, 480);
    BuildRow(device_, device, 1080, 1200);
    BuildFixedLabels();

    auto* read = new QPushButton(QStringLiteral("Read"), this);
    read->setObjectName(QStringLiteral("cmdReadId"));
    read->setGeometry(Twips::Rect(10320, 840, 735, 375));
    read->setAccessibleName(QStringLiteral("Read %1 and %2").arg(Text(manufacturer.name), Text(device.name)));
    connect(read, &QPushButton::clicked, this, &IdentificationPanel::Read);
    // busy_ is parented to the panel, so it lives exactly as long as the panel does.
    busy_ = new PanelBusy(*this, {read});
}

void IdentificationPanel::BuildRow(Row& row, const ChargerRegisters::Register& facts, int topTwips, int valueTopTwips)
{
    row.facts = &facts;
    const QString stem = Text(facts.widgetStem);
    const QPalette system = palette();
    for (int bit = 0; bit < kBits; ++bit) {
        // Bit 15 lies leftmost at 1320 twips and bit 0 at 1320 + 480 × 15 = 8520. The cells are
        // 495 wide, so neighbours overlap by 15 twips and share a border.
        QLabel* cell = BorderedLabel(this, QStringLiteral("lbl%1_%2").arg(stem).arg(bit),
                                     Twips::Rect(1320 + 480 * (15 - bit), topTwips, 495, 495));
        cell->setText(QStringLiteral("0"));
        cell->setAlignment(Qt::AlignCenter);
        cell->setWordWrap(true);
        QPalette palette = cell->palette();
        palette.setColor(QPalette::WindowText, system.color(QPalette::Text));
        cell->setPalette(palette);
        SetBackground(cell, system.color(QPalette::Base));
        // Until a Read the "0" stands for no word at all.
        cell->setAccessibleName(QStringLiteral("%1 bit %2, not read").arg(Text(facts.name)).arg(bit));
        row.cells[static_cast<std::size_t>(bit)] = cell;
    }
    row.value = BorderedLabel(this, QStringLiteral("lbl%1Value").arg(stem), Twips::Rect(9120, valueTopTwips, 735, 285));
    row.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row.value->setAccessibleName(QStringLiteral("%1, not read").arg(Text(facts.name)));
    SetBackground(row.value, system.color(QPalette::HighlightedText));
}

void IdentificationPanel::BuildFixedLabels()
{
    QLabel* manufacturer = FixedLabel(this, QStringLiteral("Label58"), QStringLiteral("Manufacturer ID (0xFE)"),
                                      Twips::Rect(75, 360, 1215, 495));
    QLabel* device = FixedLabel(this, QStringLiteral("Label59"), QStringLiteral("           Device ID  (0xFF)"),
                                Twips::Rect(0, 1080, 1215, 495));
    for (QLabel* title : {manufacturer, device}) {
        title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        title->setWordWrap(true);
    }
    FixedLabel(this, QStringLiteral("Label56"), QStringLiteral("hex"), Twips::Rect(9960, 600, 495, 255));
    FixedLabel(this, QStringLiteral("Label57"), QStringLiteral("hex"), Twips::Rect(9960, 1200, 495, 255));
}

void IdentificationPanel::Read()
{
    // A call while busy does nothing, so only one read action is queued at a time.
    if (IsBusy())
        return;
    busy_->Begin();
    // The action may run after the panel is destroyed; it then only calls done so the queue goes
    // on.
    context_.actions.Post([self = QPointer<IdentificationPanel>(this)](const ActionQueue::Done& done) {
        if (!self) {
            done();
            return;
        }
        // Passing &device_ as next makes the device read follow from the first answer inside this
        // same action, instead of posting a second action.
        self->ReadRow(self->manufacturer_, &self->device_, done);
    });
}

bool IdentificationPanel::IsBusy() const
{
    return busy_->IsBusy();
}

// The device ID is asked for once the manufacturer ID is in: a failed first
// read asks nothing more, as before.
void IdentificationPanel::ReadRow(Row& row, Row* next, ActionQueue::Done done)
{
    // row and next refer to this panel's members and are used only after self is found alive.
    context_.bus.Read(*row.facts, [self = QPointer<IdentificationPanel>(this), &row, next,
                                   done = std::move(done)](const RegisterAccess::ReadResult& result) {
        if (self)
            self->ShowReadResult(row, next, result, done);
        else
            done();
    });
}

void IdentificationPanel::ShowReadResult(Row& row, Row* next, const RegisterAccess::ReadResult& result,
                                         const ActionQueue::Done& done)
{
    // Any nonzero status is a failure; clearing next skips the device read.
    if (result.status != 0) {
        // The rows stay as they were; the box holds up nothing behind it.
        context_.boxes.Tell(*this, FailureBoxes::Failure::Read);
        next = nullptr;
    } else {
        const WaitCursor hourglass;
        ShowWord(row, result.word);
    }
    if (next) {
        ReadRow(*next, nullptr, done);
        return;
    }
    // End comes before done, so the button is enabled again before the queue learns the action is
    // over.
    busy_->End();
    done();
}

void IdentificationPanel::ShowWord(Row& row, uint16_t word)
{
    // For example, word 0x1234 gives ms 0x12 and ls 0x34. Bit 2 is (0x1234 >> 2) & 1 = 1, so its
    // cell shows kSetCaption on kSet.
    const auto ms = static_cast<uint8_t>(word >> 8);
    const auto ls = static_cast<uint8_t>(word & 0xFF);
    const QString hex = PanelText::HexWordText(ms, ls);
    row.value->setText(hex);
    // A label's name stands in for its text, so the name carries the word.
    row.value->setAccessibleName(QStringLiteral("%1 %2 hex").arg(Text(row.facts->name), hex));
    for (int bit = 0; bit < kBits; ++bit) {
        const bool on = (word >> bit) & 1U;
        QLabel* cell = row.cells[static_cast<std::size_t>(bit)];
        cell->setText(on ? kSetCaption : kClearCaption);
        // This replaces the "not read" name given in BuildRow.
        cell->setAccessibleName(QString::fromStdString(RegisterFields::SpokenBit(*row.facts, bit, on)));
        SetBackground(cell, on ? BitColours::kSet : BitColours::kClear);
    }
}
