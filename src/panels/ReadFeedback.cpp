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
