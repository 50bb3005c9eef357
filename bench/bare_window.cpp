// The baseline of the start-up figures: a bare main window of the size of
// the program's own, started, shown and ended the same way. With --stay it
// stays open, the baseline of the idle window.
#include "app/Form2.h"
#include "app/QuitAfterShow.h"
#include "ui/Twips.h"

#include <QApplication>
#include <QMainWindow>

#include <cstring>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(Twips::Size(Form2::kWidthTwips, Form2::kHeightTwips));
    if (argc < 2 || std::strcmp(argv[1], "--stay") != 0)
        new QuitAfterShow(window); // owned by the window
    window.show();
    return QApplication::exec();
}
