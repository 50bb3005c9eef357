// Writes pictures of the main window as it is painted on screen, to compare
// the painting of two builds pixel by pixel:
//   grab_window DIR      writes DIR/words-5555.png, DIR/words-aaaa.png, ...
// Each picture is QWidget::grab() of the shown window after the panels show
// a set of words; the last ones revisit earlier words and give a bit button
// the focus, so that faces kept from earlier paints are compared too.
#include "adapter/sim/SimCharger.h"
#include "app/Form2.h"
#include "panels/BitButton.h"
#include "panels/PanelSet.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

#include <array>
#include <cstdio>

namespace {

void ShowWords(Form2& window, const std::array<uint16_t, 4>& words)
{
    PanelContext& context = window.Context();
    context.bPanelUpdating = -1;
    for (std::size_t i = 0; i < words.size(); ++i)
        window.Panels().Get(ChargerRegisters::kWriteOrder[i]).ShowValueOnButtons(words[i]);
    context.bPanelUpdating = 0;
}

bool Save(QWidget& window, const QDir& dir, const QString& name)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // Painted anew into a picture, and as the screen shows it: the second
    // holds what the tick's partial repaints left in the window.
    const QString painted = dir.filePath(name + QStringLiteral(".png"));
    const QString screen = dir.filePath(name + QStringLiteral("-screen.png"));
    const bool saved = window.grab().save(painted) && window.screen()->grabWindow(window.winId()).save(screen);
    if (!saved)
        std::fprintf(stderr, "grab_window: cannot write %s\n", qPrintable(painted));
    return saved;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: grab_window DIR\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    frmUSB usb(std::make_unique<SimCharger>(SimCharger::Options{}));
    Form2 window(usb, dir.filePath(QStringLiteral("rk9417EV.ini")).toStdString());
    window.SetStartUpWait([](float) {});
    window.Load();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 5000)) {
        std::fprintf(stderr, "grab_window: the window was not exposed\n");
        return 1;
    }
    bool saved = Save(window, dir, QStringLiteral("start"));
    const std::array<std::pair<const char*, std::array<uint16_t, 4>>, 4> steps = {{
        {"words-5555", {0x5555, 0x5555, 0x5555, 0x5555}},
        {"words-aaaa", {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA}},
        {"words-mixed", {0x1234, 0x0F0F, 0xFFFF, 0x0000}},
        {"words-5555-again", {0x5555, 0x5555, 0x5555, 0x5555}},
    }};
    for (const auto& [name, words] : steps) {
        ShowWords(window, words);
        saved = Save(window, dir, QString::fromLatin1(name)) && saved;
    }
    // New values in the boxes repaint parts of the group boxes behind them.
    for (const char* name : {"txtChargeOption", "txtChargeCurrent", "txtChargeVoltage", "txtInputCurrent"})
        if (auto* box = window.findChild<QLineEdit*>(QString::fromLatin1(name)))
            box->setText(QStringLiteral("8888"));
    saved = Save(window, dir, QStringLiteral("value-boxes")) && saved;
    // A box with the focus has another frame, and keeps it while its text changes.
    if (auto* box = window.findChild<QLineEdit*>(QStringLiteral("txtChargeVoltage"))) {
        box->setFocus(Qt::TabFocusReason);
        saved = Save(window, dir, QStringLiteral("box-focus")) && saved;
        box->setText(QStringLiteral("1234"));
        saved = Save(window, dir, QStringLiteral("box-focus-text")) && saved;
        box->setEnabled(false);
        saved = Save(window, dir, QStringLiteral("box-disabled")) && saved;
    }
    auto* focused = window.findChild<BitButton*>(QStringLiteral("chkChargeCurrent_7"));
    if (focused != nullptr) {
        focused->setFocus(Qt::TabFocusReason);
        saved = Save(window, dir, QStringLiteral("focus")) && saved;
        focused->setEnabled(false);
        saved = Save(window, dir, QStringLiteral("disabled")) && saved;
    }
    return saved ? 0 : 1;
}
