#include "panels/ReadFeedback.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

WaitCursor::WaitCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor()
{
    QApplication::restoreOverrideCursor();
}

namespace {

QMessageBox* MakeBox(QWidget& panel, FailureBoxes::Failure failure)
{
    const bool read = failure == FailureBoxes::Failure::Read;
    auto* box = new QMessageBox(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(),
                                read ? QStringLiteral("Read ERROR") : QStringLiteral("Write ERROR"), QMessageBox::Ok,
                                panel.window());
    box->setObjectName(read ? QStringLiteral("msgReadError") : QStringLiteral("msgWriteError"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Modal to the whole program, as a box with a loop of its own was.
    box->setWindowModality(Qt::ApplicationModal);
    // Over the panel whose transaction failed; the window manager may still
    // place it elsewhere.
    const QSize size = box->sizeHint();
    box->move(panel.mapToGlobal(panel.rect().center()) - QPoint(size.width() / 2, size.height() / 2));
    return box;
}

} // namespace

FailureBoxes::~FailureBoxes()
{
    Close();
}

void FailureBoxes::Tell(QWidget& panel, Failure failure)
{
    if (closing_)
        return;
    waiting_.push_back({&panel, failure});
    if (!open_)
        OpenNext();
}

void FailureBoxes::OpenNext()
{
    while (!open_ && !waiting_.empty()) {
        const Waiting next = waiting_.front();
        waiting_.pop_front();
        if (!next.panel)
            continue; // its window has gone
        QMessageBox* box = MakeBox(*next.panel, next.failure);
        open_ = box;
        if (next.failure == Failure::Read)
            hourglass_.emplace();
        openClosed_ = QObject::connect(box, &QDialog::finished, box, [this] { Closed(); });
        box->show();
    }
}

void FailureBoxes::Closed()
{
    Forget();
    OpenNext();
}

void FailureBoxes::Forget()
{
    QObject::disconnect(openClosed_);
    open_ = nullptr;
    hourglass_.reset();
}

void FailureBoxes::Close()
{
    closing_ = true;
    waiting_.clear();
    QWidget* box = open_.data(); // nullptr once it has gone with its window
    Forget();
    delete box;
}
