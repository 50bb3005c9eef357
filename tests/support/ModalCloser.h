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
// With hold set, boxes stay open until CloseOpen: a user who is looking
// elsewhere while the window goes on.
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
    bool hold = false;

    ModalCloser()
    {
        connect(&timer_, &QTimer::timeout, this, &ModalCloser::Poll);
        timer_.start(5);
    }

    // Closes the open box as the user would; false when none is open.
    bool CloseOne() { return Take(); }

    // Closes the open box, then any box that opens as one closes; returns
    // how many there were.
    int CloseOpen()
    {
        int closed = 0;
        // A bound rather than trust: a box that will not close ends the loop.
        while (closed < 1000 && Take())
            ++closed;
        return closed;
    }

private:
    void Poll()
    {
        // whileOpen may run an event loop, where this timer fires again.
        if (!polling_ && !hold)
            Take();
    }

    // False when no modal widget is open.
    bool Take()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return false;
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            modal->close();
            return true;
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
                return true;
        }
        box->button(QMessageBox::Ok)->click();
        return true;
    }

    QTimer timer_;
    bool polling_ = false;
};
