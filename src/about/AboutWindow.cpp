#include "about/AboutWindow.h"

#include "app/Form2.h"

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

AboutWindow* AttachAboutWindow(Form2& window, ProgramFileDate::Source source)
{
    auto* about = new AboutWindow(&window, std::move(source));
    QObject::connect(&window, &Form2::aboutRequested, about, &AboutWindow::Show);
    return about;
}
