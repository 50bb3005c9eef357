/*
 * Shows the single About window, creating and loading a new one only when the earlier one has been
 * deleted.
 */
#include "about/AboutWindow.h"

AboutWindow::AboutWindow(QWidget* owner, ProgramFileDate::Source source)
    : QObject(owner), owner_(owner), source_(std::move(source))
{
}

void AboutWindow::Show()
{
    if (window_.isNull()) {
        window_ = new frmAbout(source_, owner_);
        window_->Load();
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}
