#pragma once

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>

// Closes every modal box that opens while it lives, so no test can hang on
// one, and records what each box said and how the pointer looked meanwhile.
class ModalCloser : public QObject {
public:
    struct Seen {
        QString text;
        QString title;
        bool okOnly = false;
        bool noIcon = false;
        bool hourglass = false;
    };

    QList<Seen> seen;
    // Runs while the box is open, before it is closed.
    std::function<void()> whileOpen;

    ModalCloser()
    {
        connect(&timer_, &QTimer::timeout, this, &ModalCloser::Poll);
        timer_.start(5);
    }

private:
    void Poll()
    {
        // whileOpen may run an event loop, where this timer fires again.
        if (polling_)
            return;
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            modal->close();
            return;
        }
        const QCursor* cursor = QApplication::overrideCursor();
        seen.append({box->text(), box->windowTitle(), box->standardButtons() == QMessageBox::Ok,
                     box->icon() == QMessageBox::NoIcon, cursor && cursor->shape() == Qt::WaitCursor});
        if (whileOpen) {
            polling_ = true;
            const QPointer<QMessageBox> alive(box);
            whileOpen();
            polling_ = false;
            if (!alive)
                return;
        }
        box->button(QMessageBox::Ok)->click();
    }

    QTimer timer_;
    bool polling_ = false;
};
