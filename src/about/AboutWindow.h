#pragma once

#include "about/ProgramFileDate.h"
#include "about/frmAbout.h"

#include <QObject>
#include <QPointer>

// Keeps the one About window of the program: Show opens it, loading it
// first only when it is not loaded (never opened, or closed with its close
// box since), and otherwise brings back the same window with its texts.
class AboutWindow : public QObject {
    Q_OBJECT

public:
    explicit AboutWindow(QWidget* owner, ProgramFileDate::Source source = {});

    // What the main window's About menu item does.
    void Show();

    // The loaded window, or nullptr while it is not loaded.
    frmAbout* Window() const { return window_.data(); }

private:
    QWidget* owner_;
    ProgramFileDate::Source source_;
    QPointer<frmAbout> window_;
};

// Gives a main window its About window, opened by the window's
// aboutRequested signal (Help > About). The keeper belongs to the main window
// and goes with it. The About window knows no main window of its own: any
// window with that signal can attach one.
template <class MainWindow> AboutWindow* AttachAboutWindow(MainWindow& window, ProgramFileDate::Source source = {})
{
    auto* about = new AboutWindow(&window, std::move(source));
    QObject::connect(&window, &MainWindow::aboutRequested, about, &AboutWindow::Show);
    return about;
}
