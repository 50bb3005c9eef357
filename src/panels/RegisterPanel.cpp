#include "panels/RegisterPanel.h"

#include "core/RegisterFields.h"
#include "core/WordText.h"
#include "panels/BoxInputInTurn.h"
#include "panels/KeyFilter.h"
#include "panels/PanelBusy.h"
#include "panels/PanelText.h"
#include "panels/ReadFeedback.h"
#include "panels/ValueBox.h"
#include "ui/Twips.h"

#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <utility>

using ChargerRegisters::Id;
using ChargerRegisters::ReadHidesWarning;
using ChargerRegisters::ValueForm;
using PanelText::HexWordText;
using PanelText::Text;

namespace {

uint8_t HighByte(uint16_t word)
{
    return static_cast<uint8_t>(word >> 8);
}

uint8_t LowByte(uint16_t word)
{
    return static_cast<uint8_t>(word & 0xFF);
}

// A read shows a word with bit 15 set as a negative number (0x8000 as
// -32768); such a number stands for that word, so writing it back sends the
// word that was read.
int32_t WordOfTypedNumber(int32_t value)
{
    constexpr int32_t kWordSpan = 0x10000;
    return value >= -kWordSpan / 2 && value < 0 ? value + kWordSpan : value;
}

QString Caption(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// The unit label of the charge option has a name of its own on the window;
// the other panels' unit labels are named after their register.
QString UnitLabelName(const ChargerRegisters::Register& facts)
{
    switch (facts.id) {
    case Id::ChargeOption:
        return QStringLiteral("Label1");
    case Id::ChargeCurrent:
    case Id::ChargeVoltage:
    case Id::InputCurrent:
    case Id::ManufacturerId:
    case Id::DeviceId:
        break;
    }
    return QStringLiteral("lbl%1Unit").arg(Text(facts.widgetStem));
}

QFont WarningFont()
{
    QFont font;
    // Where the warning face is not installed, a plain sans face reads
    // better than whatever the system offers as cursive.
    font.setFamilies({QStringLiteral("Comic Sans MS"), QStringLiteral("Comic Neue"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(11.25);
    font.setBold(true);
    return font;
}

} // namespace

RegisterPanel::RegisterPanel(Id id, PanelContext& context, QWidget* parent)
    : PanelFrame(Text(ChargerRegisters::Get(id).frameCaption), parent), facts_(ChargerRegisters::Get(id)),
      context_(context)
{
    BuildBitButtons();
    BuildValueControls();
    BuildWarningLabel();
}

void RegisterPanel::BuildBitButtons()
{
    const QString stem = Text(facts_.widgetStem);
    auto* group = new QButtonGroup(this); // see BitButton
    group->setExclusive(false);
    for (int bit = 0; bit < kBits; ++bit) {
        auto* button = new BitButton(this);
        group->addButton(button);
        button->setObjectName(QStringLiteral("chk%1_%2").arg(stem).arg(bit));
        const QRect geometry = Twips::Rect(240 + (15 - bit) * 480, 360, 495, 495);
        button->move(geometry.topLeft());
        // Fixed, so that a new caption asks the group box for no new layout.
        button->setFixedSize(geometry.size());
        button->setToolTip(QString::fromStdString(RegisterFields::Tooltip(facts_, bit)));
        button->SetBackColour(BitColours::kUnused);
        SpeakState(*button, bit);
        PaintBitButton(*button);
        connect(button, &BitButton::clicked, this, [this, bit] { OnBitClicked(bit); });
        buttons_[static_cast<std::size_t>(bit)] = button;
    }
    ShowWordOnButtons(HighByte(facts_.initialWord), LowByte(facts_.initialWord));
}

void RegisterPanel::SpeakState(BitButton& button, int bit)
{
    // A screen reader speaks the name, then the tooltip as the description.
    // The name follows the bit's state, whoever changes it (a click, a Read,
    // a tick, a click that the guard leaves alone); both texts are made
    // once, so a change costs an assignment and Qt's name-change event.
    const std::array<QString, 2> names = {QString::fromStdString(RegisterFields::SpokenBit(facts_, bit, false)),
                                          QString::fromStdString(RegisterFields::SpokenBit(facts_, bit, true))};
    button.setAccessibleName(names[button.isChecked() ? 1 : 0]);
    connect(&button, &BitButton::toggled, &button,
            [&button, names](bool on) { button.setAccessibleName(names[on ? 1 : 0]); });
}

void RegisterPanel::BuildValueControls()
{
    const QString stem = Text(facts_.widgetStem);
    const bool hex = facts_.form == ValueForm::Hex;

    valueBox_ = new ValueBox(*this);
    valueBox_->setObjectName(QStringLiteral("txt%1").arg(stem));
    valueBox_->setGeometry(Twips::Rect(8040, 480, 975, 285));
    LimitUserLength(valueBox_, facts_.valueBoxMaxLength);
    InstallKeyFilter(valueBox_, hex ? Miscellaneous::FilterHexKey : Miscellaneous::FilterDecimalKey);
    ShowWordInBox(HighByte(facts_.initialWord), LowByte(facts_.initialWord));

    // Every panel has a box, a Read and a Write: their names say whose.
    const QString name = Text(facts_.name);
    valueBox_->setAccessibleName(QStringLiteral("%1 in %2").arg(name, Text(facts_.unit)));

    auto* unit = new QLabel(Text(facts_.unit), this);
    unit->setObjectName(UnitLabelName(facts_));
    unit->setGeometry(Twips::Rect(9120, 480, hex ? 495 : 375, 255));
    unit->setBuddy(valueBox_);

    auto* read = new QPushButton(QStringLiteral("Read"), this);
    read->setObjectName(QStringLiteral("cmdRead%1").arg(stem));
    read->setGeometry(Twips::Rect(9480, 360, 615, 375));
    read->setAccessibleName(QStringLiteral("Read %1").arg(name));
    connect(read, &QPushButton::clicked, this, &RegisterPanel::Read);

    auto* write = new QPushButton(QStringLiteral("Write"), this);
    write->setObjectName(QStringLiteral("cmdWrite%1").arg(stem));
    write->setGeometry(Twips::Rect(10200, 360, 615, 375));
    write->setAccessibleName(QStringLiteral("Write %1").arg(name));
    connect(write, &QPushButton::clicked, this, &RegisterPanel::Write);

    busy_ = new PanelBusy(*this, {read, write});
    new BoxInputInTurn(
        *valueBox_, [this] { return IsReserved(); },
        [this](std::function<void()> input) { PostInput(std::move(input)); });
}

void RegisterPanel::BuildWarningLabel()
{
    if (!facts_.HasLimits())
        return;
    warning_ = new QLabel(Text(facts_.initialWarningCaption), this);
    warning_->setObjectName(Text(facts_.warningLabel));
    warning_->setGeometry(Twips::Rect(10800, 120, 1215, 975));
    warning_->setAlignment(Qt::AlignCenter);
    warning_->setWordWrap(true);
    warning_->setFont(WarningFont());
    QPalette palette = warning_->palette();
    palette.setColor(QPalette::WindowText, BitColours::kWarningText);
    warning_->setPalette(palette);
    // The warning belongs to the box: it labels it, and while it is shown
    // the box's description says it, where a screen reader in the box
    // hears it.
    warning_->setBuddy(valueBox_);
    warning_->hide();
}

void RegisterPanel::SetBitButton(int bit, bool on)
{
    if (!BitButtonAt(bit))
        return;
    buttons_[static_cast<std::size_t>(bit)]->setChecked(on);
    ShowCaptionAndColour(bit, on);
}

void RegisterPanel::ShowCaptionAndColour(int bit, bool on)
{
    BitButton* button = buttons_[static_cast<std::size_t>(bit)];
    button->SetCaption(Caption(on));
    if (facts_.IsColouredBit(bit))
        button->SetBackColour(on ? BitColours::kSet : BitColours::kClear);
}

void RegisterPanel::ShowWordOnButtons(uint8_t ms, uint8_t ls)
{
    const GatheredBitRepaints oneRepaint(*this);
    const unsigned word = Miscellaneous::JoinWord(ms, ls);
    for (int bit = 0; bit < kBits; ++bit)
        SetBitButton(bit, (word >> bit) & 1U);
}

void RegisterPanel::ShowWord(uint16_t word)
{
    ShowWordInBox(HighByte(word), LowByte(word));
    ShowWordOnButtons(HighByte(word), LowByte(word));
}

void RegisterPanel::ShowValue(int32_t value, ChargerRegisters::ValueSource source)
{
    ShowLimitWarning(value, source);
    ShowValueOnButtons(value);
    ShowValueInBox(value);
}

void RegisterPanel::ShowValueOnButtons(int32_t value)
{
    const GatheredBitRepaints oneRepaint(*this);
    int64_t remaining = value;
    for (int bit = kBits - 1; bit >= 0; --bit) {
        const int64_t weight = int64_t{1} << bit;
        const bool on = remaining >= weight;
        if (on)
            remaining -= weight;
        SetBitButton(bit, on);
    }
}

int32_t RegisterPanel::ButtonsToValue() const
{
    int32_t value = 0;
    for (int bit = 0; bit < kBits; ++bit)
        if (buttons_[static_cast<std::size_t>(bit)]->isChecked())
            value += 1 << bit;
    return value;
}

void RegisterPanel::ButtonsToBytes(uint8_t& ms, uint8_t& ls) const
{
    const int32_t word = ButtonsToValue(); // 0..65535
    ms = static_cast<uint8_t>(word >> 8);
    ls = static_cast<uint8_t>(word & 0xFF);
}

BitButton* RegisterPanel::BitButtonAt(int bit) const
{
    return bit >= 0 && bit < kBits ? buttons_[static_cast<std::size_t>(bit)] : nullptr;
}

void RegisterPanel::ShowWarning(const QString& text)
{
    if (!warning_)
        return;
    // A tick shows the same warning again and again; an unchanged label is
    // not laid out and painted anew.
    if (warning_->text() != text)
        warning_->setText(text);
    warning_->show();
    DescribeBox(text);
}

void RegisterPanel::HideWarning()
{
    if (!warning_)
        return;
    warning_->hide();
    DescribeBox(QString());
}

void RegisterPanel::DescribeBox(const QString& text)
{
    // A tick shows or hides the same warning again and again; a screen
    // reader hears of it once.
    if (valueBox_->accessibleDescription() != text)
        valueBox_->setAccessibleDescription(text);
}

void RegisterPanel::ShowInBox(const QString& text)
{
    // Setting the same text again would only repaint the box (and move the
    // cursor of a user who is in it), many times a second in input by file.
    if (valueBox_->text() != text)
        valueBox_->setText(text);
}

void RegisterPanel::ShowWordInBox(uint8_t ms, uint8_t ls)
{
    switch (facts_.form) {
    case ValueForm::Hex:
        ShowInBox(HexWordText(ms, ls));
        return;
    case ValueForm::Decimal:
        ShowInBox(QString::number(Miscellaneous::WordToNumber(ms, ls)));
        return;
    }
}

void RegisterPanel::ShowValueInBox(int32_t value)
{
    switch (facts_.form) {
    case ValueForm::Hex:
        if (const auto bytes = Miscellaneous::SplitWord(value))
            ShowInBox(HexWordText(bytes->ms, bytes->ls));
        return;
    case ValueForm::Decimal:
        ShowInBox(QString::number(value));
        return;
    }
}

void RegisterPanel::OnBitClicked(int bit)
{
    // The program's own state changes emit no clicked, but a click that the
    // user makes while the program holds the panels must not run either.
    if (context_.bPanelUpdating == -1)
        return;
    BitButton* button = buttons_[static_cast<std::size_t>(bit)];
    const bool inTurn = std::exchange(inTurn_, false);
    if (IsReserved() && !inTurn) {
        // An action ahead of this click reads or changes the bits: the click
        // is undone for now and made again in its turn, so that the action
        // finds the bits as they were when it was asked for.
        button->setChecked(!button->isChecked());
        PostInput([this, button] {
            inTurn_ = true;
            button->click();
            inTurn_ = false;
        });
        return;
    }
    const QPointer<RegisterPanel> alive(this);
    QCoreApplication::processEvents();
    if (!alive)
        return; // the window went away while events ran
    // Events that ran just now (another click, a timer tick) may have changed
    // the buttons: take them as they are now.
    ShowValueInBox(ButtonsToValue());
    ShowCaptionAndColour(bit, button->isChecked());
}

void RegisterPanel::Reserve()
{
    ++reserved_;
}

void RegisterPanel::Release()
{
    if (reserved_ > 0)
        --reserved_;
}

void RegisterPanel::PostOwn(std::function<void(ActionQueue::Done)> action)
{
    busy_->Begin();
    Reserve();
    context_.actions.Post(
        [self = QPointer<RegisterPanel>(this), action = std::move(action)](const ActionQueue::Done& done) {
            if (!self) {
                done();
                return;
            }
            action([self, done] {
                if (self) {
                    self->Release();
                    self->busy_->End();
                }
                done();
            });
        });
}

void RegisterPanel::PostInput(std::function<void()> input)
{
    Reserve();
    context_.actions.Post(
        [self = QPointer<RegisterPanel>(this), input = std::move(input)](const ActionQueue::Done& done) {
            if (self) {
                self->Release();
                input();
            }
            done();
        });
}

void RegisterPanel::Read()
{
    // A Read already waiting would read the same word: one is enough.
    if (readsWaiting_ > 0)
        return;
    ++readsWaiting_;
    PostOwn([this](ActionQueue::Done done) {
        --readsWaiting_;
        RunRead(std::move(done));
    });
}

void RegisterPanel::RunRead(ActionQueue::Done done)
{
    context_.bus.Read(facts_, [self = QPointer<RegisterPanel>(this),
                               done = std::move(done)](const RegisterAccess::ReadResult& result) {
        if (self)
            self->ShowReadResult(result);
        done();
    });
}

bool RegisterPanel::IsBusy() const
{
    return busy_->IsBusy();
}

// The answer is shown under the hourglass, with the guard held while the
// buttons change. A failure changes no button and leaves the guard clear
// before its box is told of: whatever runs while the box is open (a tick, a
// click that waited for this Read) finds the panel as the Read left it, and
// the box's closing changes nothing on it.
void RegisterPanel::ShowReadResult(const RegisterAccess::ReadResult& result)
{
    {
        const WaitCursor hourglass;
        context_.bPanelUpdating = -1;
        if (result.status == 0) {
            ShowWord(result.word);
            if (facts_.readHidesWarning == ReadHidesWarning::AfterSuccess)
                HideWarning();
        }
        context_.bPanelUpdating = 0;
        if (facts_.readHidesWarning == ReadHidesWarning::Always)
            HideWarning();
    }
    if (result.status != 0)
        context_.boxes.Tell(*this, FailureBoxes::Failure::Read);
}

void RegisterPanel::Write()
{
    if (IsBusy())
        return;
    PostOwn([this](ActionQueue::Done done) { RunWrite(std::move(done)); });
}

// The Write's steps, run in its turn: the box as the actions before it left
// it goes onto the buttons and out to the chip.
void RegisterPanel::RunWrite(ActionQueue::Done done)
{
    switch (facts_.form) {
    case ValueForm::Hex:
        WriteHex(std::move(done));
        return;
    case ValueForm::Decimal:
        WriteDecimal(std::move(done));
        return;
    }
    done();
}

void RegisterPanel::WriteDecimal(ActionQueue::Done done)
{
    const QString text = valueBox_->text();
    if (text.isEmpty()) {
        done();
        return;
    }
    // Only pasting can bring other text than digits; such text is refused
    // whole, so nothing on screen changes and nothing reaches the chip.
    const auto value = Miscellaneous::ParseDecimal(text.toStdString());
    if (!value) {
        QApplication::beep();
        done();
        return;
    }
    // The limits are checked against what goes out: -1 stands for 0xFFFF,
    // which lies above every maximum, not below the minimum.
    const int32_t word = WordOfTypedNumber(*value);
    context_.bPanelUpdating = -1;
    ShowLimitWarning(word, ChargerRegisters::ValueSource::PanelWrite);
    ShowValueOnButtons(word);
    context_.bPanelUpdating = 0;
    // What goes out is the word the buttons show, not the typed number.
    uint8_t ms = 0;
    uint8_t ls = 0;
    ButtonsToBytes(ms, ls);
    SendWord(ms, ls, std::move(done));
}

void RegisterPanel::ShowLimitWarning(int32_t value, ChargerRegisters::ValueSource source)
{
    const std::string_view warning = facts_.LimitWarning(value, source);
    if (warning.empty())
        HideWarning();
    else
        ShowWarning(Text(warning));
}

void RegisterPanel::WriteHex(ActionQueue::Done done)
{
    QString text = valueBox_->text();
    if (text.isEmpty()) {
        done();
        return;
    }
    context_.bPanelUpdating = -1;
    // Leading zeros go into the box itself; the user's letter case stays.
    if (text.size() < 4) {
        text = QString(4 - text.size(), QLatin1Char('0')) + text;
        valueBox_->setText(text);
    }
    // Latin-1 keeps one byte per character, so the groups fall where the
    // box shows them whatever was pasted.
    const auto [ms, ls] = Miscellaneous::ParseHexWordText(text.toLatin1().toStdString());
    {
        const GatheredBitRepaints oneRepaint(*this);
        for (int bit = 0; bit < 8; ++bit) {
            SetBitButton(bit + 8, (ms >> bit) & 1U);
            SetBitButton(bit, (ls >> bit) & 1U);
        }
    }
    context_.bPanelUpdating = 0;
    SendWord(ms, ls, std::move(done));
}

void RegisterPanel::SendWord(uint8_t ms, uint8_t ls, ActionQueue::Done done)
{
    // The panel keeps what the Write showed, the word the user asked for;
    // the box says that the chip may hold another.
    context_.bus.Write(facts_, Miscellaneous::JoinWord(ms, ls),
                       [self = QPointer<RegisterPanel>(this), done = std::move(done)](int32_t status) {
                           if (self && status != 0)
                               self->context_.boxes.Tell(*self, FailureBoxes::Failure::Write);
                           done();
                       });
}
