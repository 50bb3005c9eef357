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

void ShowReadError(QWidget* parent)
{
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), QStringLiteral("Read ERROR"),
                    QMessageBox::Ok, parent ? parent->window() : nullptr);
    box.setObjectName(QStringLiteral("msgReadError"));
    box.exec();
}
