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

void ShowErrorBox(QWidget* parent, const QString& text, const QString& name)
{
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok,
                    parent ? parent->window() : nullptr);
    box.setObjectName(name);
    if (parent) {
        // Over the panel whose transaction failed, so that the user can tell
        // which register it was; the window manager may still place it.
        const QSize size = box.sizeHint();
        box.move(parent->mapToGlobal(parent->rect().center()) - QPoint(size.width() / 2, size.height() / 2));
    }
    box.exec();
}

} // namespace

void ShowReadError(QWidget* parent)
{
    ShowErrorBox(parent, QStringLiteral("Read ERROR"), QStringLiteral("msgReadError"));
}

void ShowWriteError(QWidget* parent)
{
    ShowErrorBox(parent, QStringLiteral("Write ERROR"), QStringLiteral("msgWriteError"));
}
