#include "ModalCloser.h"
#include "NamedControls.h"
#include "PanelsIdle.h"
#include "about/AboutWindow.h"
#include "about/frmAbout.h"
#include "adapter/ComponentRegistry.h"
#include "adapter/frmUSB.h"
#include "adapter/sim/SimCharger.h"
#include "app/Form2.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <memory>

// The main window on Qt's wayland platform, run by run_wayland_test.sh inside
// a headless compositor of its own. Started with --grab-to FILE WxH the
// program instead saves a picture of the freshly loaded window with a client
// area of W x H pixels on whatever platform it runs, which the test uses to
// compare with the offscreen platform.

namespace {

QStringList warnings;
QtMessageHandler nextHandler = nullptr;

// Every message still reaches the test log; warnings are also kept, to fail
// the test with. The wayland plugin warns in its qt.qpa.wayland categories
// and, for some things, in the default one, so every category counts: the
// window itself prints no warning on any platform.
void KeepWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        warnings << QStringLiteral("%1: %2").arg(QLatin1String(context.category ? context.category : ""), message);
    nextHandler(type, context, message);
}

// The main window over the simulated charger, loaded and shown. The start-up
// wait is left out: it only delays the window.
struct SimMainWindow {
    std::unique_ptr<frmUSB> usb;
    std::unique_ptr<Form2> window;
    SimCharger* chip = nullptr;

    explicit SimMainWindow(const QString& settingsFile)
    {
        auto choice = ComponentRegistry::Create("sim");
        if (!choice.component)
            qFatal("no simulated charger: %s", choice.error.c_str());
        chip = dynamic_cast<SimCharger*>(choice.component.get());
        usb = std::make_unique<frmUSB>(std::move(choice.component));
        window = std::make_unique<Form2>(*usb, settingsFile.toStdString());
        window->SetStartUpWait([](float) {});
        window->Load();
        window->show();
    }
};

// The window's client area given the size it has on another platform: the
// outer size is fixed, so a frame of another size leaves another client area.
int GrabFreshWindow(const QString& file, const QSize& clientSize)
{
    const QTemporaryDir dir;
    SimMainWindow sim(dir.filePath(QStringLiteral("rk9417EV.ini")));
    if (!QTest::qWaitForWindowExposed(sim.window.get()))
        return 1;
    sim.window->resize(clientSize);
    if (!QTest::qWaitFor([&] { return sim.window->size() == clientSize; }))
        return 1;
    return sim.window->grab().save(file) ? 0 : 1;
}

// Where two pictures of the same size differ: the number of pixels and the
// rectangle around them.
QString Differences(const QImage& a, const QImage& b)
{
    int count = 0;
    QRect around;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                ++count;
                around |= QRect(x, y, 1, 1);
            }
    return QStringLiteral("%1 pixels differ within %2,%3 %4x%5")
        .arg(count)
        .arg(around.x())
        .arg(around.y())
        .arg(around.width())
        .arg(around.height());
}

} // namespace

class TestWayland : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<SimMainWindow> sim_;
    ModalCloser closer_;

    Form2& Window() { return *sim_->window; }
    QWindow* MainHandle() { return sim_->window->windowHandle(); }

    static void NoWarnings()
    {
        const QStringList printed = std::exchange(warnings, {});
        QVERIFY2(printed.isEmpty(), qPrintable(printed.join(QLatin1Char('\n'))));
    }

    void TypeAndWrite(const char* box, const char* write, const QString& text)
    {
        auto* edit = Named<QLineEdit>(Window(), box);
        edit->clear();
        QTest::keyClicks(edit, text);
        QTest::mouseClick(Named<QPushButton>(Window(), write), Qt::LeftButton);
        Settle();
    }

    // The window's transactions are answered in their turn: wait for them,
    // and for every failure box they told of to be closed.
    void Settle() { QTRY_VERIFY(PanelsIdle(Window().Panels()) && Window().Context().boxes.Idle()); }

private slots:
    void initTestCase()
    {
        // The test library puts a handler of its own in place when it starts;
        // warnings go through it from here on, into the test log.
        nextHandler = qInstallMessageHandler(KeepWarnings);
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
        sim_ = std::make_unique<SimMainWindow>(dir_.filePath(QStringLiteral("rk9417EV.ini")));
        AttachAboutWindow(Window());
        NoWarnings();
    }

    // Warnings printed during a test function belong to it.
    void cleanup() { NoWarnings(); }

    void mainWindowIsExposed()
    {
        QVERIFY(QTest::qWaitForWindowExposed(&Window()));
        QCOMPARE(MainHandle()->devicePixelRatio(), 1.0);
    }

    // Qt's own picture of the client area, the same as on the offscreen
    // platform at the same scale and with the same fonts. Qt draws the frame
    // here itself, 30 pixels of title bar, and the offscreen platform's is 2
    // pixels all round; the offscreen window is given this client area.
    void pictureMatchesOffscreen()
    {
        const QImage shown = Window().grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QString offscreenFile = dir_.filePath(QStringLiteral("offscreen.png"));
        QProcess offscreen;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const char* scaling :
             {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI"})
            environment.remove(QString::fromLatin1(scaling));
        offscreen.setProcessEnvironment(environment);
        offscreen.setProcessChannelMode(QProcess::ForwardedChannels);
        const QString size = QStringLiteral("%1x%2").arg(shown.width()).arg(shown.height());
        offscreen.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--grab-to"), offscreenFile, size});
        QVERIFY(offscreen.waitForFinished(30000));
        QCOMPARE(offscreen.exitCode(), 0);

        const QImage expected = QImage(offscreenFile).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), expected.size());
        if (shown != expected) {
            // Both pictures stay in the build directory for a look.
            const QString keep = QDir(QStringLiteral(QT_TESTCASE_BUILDDIR)).filePath(QStringLiteral("mainwindow-"));
            shown.save(keep + QStringLiteral("wayland.png"));
            expected.save(keep + QStringLiteral("offscreen.png"));
            QFAIL(qPrintable(Differences(shown, expected)));
        }
    }

    void readAndWriteReachTheChip()
    {
        TypeAndWrite("txtChargeCurrent", "cmdWriteChargeCurrent", QStringLiteral("2049"));
        QCOMPARE(sim_->chip->Peek(0x14), std::optional<uint16_t>(0x0800)); // the chip drops bit 0
        QTest::mouseClick(Named<QPushButton>(Window(), "cmdReadChargeCurrent"), Qt::LeftButton);
        Settle();
        QCOMPARE(Named<QLineEdit>(Window(), "txtChargeCurrent")->text(), QStringLiteral("2048"));
        QVERIFY(closer_.seen.isEmpty());
    }

    // With the adapter closed every transaction fails, and the panel says so
    // in a box that the compositor places over the main window.
    void errorBoxesAreTransientChildren_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("Read") << "cmdReadChargeVoltage"
                              << "Read ERROR";
        QTest::newRow("Write") << "cmdWriteChargeVoltage"
                               << "Write ERROR";
    }
    void errorBoxesAreTransientChildren()
    {
        QFETCH(QString, button);
        QFETCH(QString, text);
        sim_->usb->CloseDevice();
        bool exposed = false;
        QWindow* transientParent = nullptr;
        closer_.seen.clear();
        closer_.whileOpen = [&] {
            QWidget* box = QApplication::activeModalWidget();
            exposed = QTest::qWaitForWindowExposed(box);
            transientParent = box->windowHandle()->transientParent();
        };
        QTest::mouseClick(Window().findChild<QPushButton*>(button), Qt::LeftButton);
        Settle();
        closer_.whileOpen = nullptr;
        QCOMPARE(closer_.seen.size(), 1);
        QCOMPARE(closer_.seen.front().text, text);
        QVERIFY(exposed);
        QCOMPARE(transientParent, MainHandle());
        QVERIFY(sim_->usb->OpenFirstFreeDevice());
    }

    void aboutWindowIsTransientChild()
    {
        Named<QAction>(Window(), "mnuAbout")->trigger();
        auto* about = Window().findChild<frmAbout*>();
        QVERIFY(about);
        QVERIFY(QTest::qWaitForWindowExposed(about));
        QCOMPARE(about->windowHandle()->transientParent(), MainHandle());
        about->close();
    }

    void menusOpen_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::newRow("File") << "mnuFile";
        QTest::newRow("Help") << "mnuHelp";
    }
    void menusOpen()
    {
        QFETCH(QString, menu);
        auto* popup = Window().findChild<QMenu*>(menu);
        QMenuBar* bar = Window().menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(popup->menuAction()).center());
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        QCOMPARE(popup->windowHandle()->transientParent(), MainHandle());
        QTest::keyClick(popup, Qt::Key_Escape);
        QTRY_VERIFY(!popup->isVisible());
    }

    void cleanupTestCase() { sim_.reset(); }
};

int main(int argc, char* argv[])
{
    // From the start, so that the plugin's warnings while it connects count.
    nextHandler = qInstallMessageHandler(KeepWarnings);
    QApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--grab-to") == 0) {
        const QStringList size = QString::fromLatin1(argv[3]).split(QLatin1Char('x'));
        return GrabFreshWindow(QString::fromLocal8Bit(argv[2]), {size.value(0).toInt(), size.value(1).toInt()});
    }
    TestWayland test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wayland.moc"
