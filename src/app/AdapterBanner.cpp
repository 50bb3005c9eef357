#include "app/AdapterBanner.h"

#include "adapter/AdapterEvents.h"
#include "adapter/AdapterInUse.h"
#include "adapter/Vexlink.h"
#include "ui/Twips.h"
#include "ui/WindowHelpers.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QThread>
#include <QWidget>

namespace {

// Below the ID frame, which ends at 7695 twips, and left-aligned with the
// frames.
constexpr int kLeft = 120;
constexpr int kTop = 7740;
constexpr int kWidth = 11295;
constexpr int kHeight = 270;

} // namespace

AdapterBanner::AdapterBanner(QWidget& picture, VexlinkLib::Vexlink& component)
    : QObject(&picture), picture_(picture), source_(dynamic_cast<const AdapterInUse*>(&component)),
      events_(dynamic_cast<AdapterEvents*>(&component))
{
    picture_.installEventFilter(this);
    // The listener runs where the component is driven, the bus's worker
    // included: the words are asked for right there, and shown in the
    // window's turn.
    if (events_)
        events_->SetChangeListener([this, toWindow = WindowHelpers::QueuedOn(*this)] {
            const QString text = Describe();
            if (QThread::currentThread() == thread())
                Show(text);
            else
                toWindow([this, text] { Show(text); });
        });
    Refresh();
}

AdapterBanner::~AdapterBanner()
{
    // The component outlives the window.
    if (events_)
        events_->SetChangeListener({});
}

QRect AdapterBanner::Band() const
{
    return Twips::Rect(kLeft, kTop, kWidth, kHeight);
}

void AdapterBanner::Refresh()
{
    Show(Describe());
}

QString AdapterBanner::Describe() const
{
    return source_ ? QString::fromStdString(source_->DescribeAdapterInUse()) : QString();
}

void AdapterBanner::Show(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    picture_.update(Band());
}

bool AdapterBanner::eventFilter(QObject* watched, QEvent* event)
{
    // The picture's background is filled before its paint event arrives, so
    // the text drawn here lands on it and under the frames.
    if (watched == &picture_ && event->type() == QEvent::Paint && !text_.isEmpty())
        Paint();
    return QObject::eventFilter(watched, event);
}

void AdapterBanner::Paint()
{
    QPainter painter(&picture_);
    painter.setFont(picture_.font());
    painter.setPen(picture_.palette().color(QPalette::WindowText));
    const QRect band = Band();
    const QString shown = QFontMetrics(picture_.font()).elidedText(text_, Qt::ElideRight, band.width());
    painter.drawText(band, Qt::AlignLeft | Qt::AlignVCenter, shown);
}
