#include "panels/PanelFrame.h"
#include "panels/ValueBox.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <functional>

// A value box paints its whole rectangle from a picture of its face, so that
// a new value repaints the box alone; on screen it must look exactly like the
// line edit it replaces, in every state and after its panel has changed.
class TestValueBox : public QObject {
    Q_OBJECT

    // Two panels in one window, alike but for the box: a value box in one,
    // a plain line edit in the other, at the same place.
    struct Panels {
        QWidget window;
        // First in the focus chain, so that neither box starts with the focus.
        QPushButton* other = new QPushButton(QStringLiteral("Read"), &window);
        PanelFrame* withBox = new PanelFrame(QStringLiteral("Charge Current (Addr 0x14)"), &window);
        PanelFrame* withPlain = new PanelFrame(QStringLiteral("Charge Current (Addr 0x14)"), &window);
        ValueBox* box = new ValueBox(*withBox);
        QLineEdit* plain = new QLineEdit(withPlain);

        Panels()
        {
            window.resize(400, 200);
            other->setGeometry(300, 0, 60, 25);
            other->setFocusPolicy(Qt::StrongFocus);
            withBox->setGeometry(0, 0, 200, 80);
            withPlain->setGeometry(0, 100, 200, 80);
            for (QLineEdit* edit : {static_cast<QLineEdit*>(box), plain}) {
                edit->setGeometry(120, 32, 65, 19);
                edit->setText(QStringLiteral("2048"));
            }
        }

        // What the screen shows of each panel, painted as the window's
        // repaints left it.
        std::pair<QImage, QImage> OnScreen()
        {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
            const qreal ratio = shown.devicePixelRatio();
            const auto part = [&](const QWidget* panel) {
                const QRect area(panel->pos() * ratio, panel->size() * ratio);
                return shown.copy(area).convertToFormat(QImage::Format_RGB32);
            };
            return {part(withBox), part(withPlain)};
        }
    };

    using Change = std::function<void(PanelFrame&, QLineEdit&)>;

private slots:
    void looksLikeLineEdit_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("pictureOfPanelFirst");
        QTest::newRow("as built") << Change([](PanelFrame&, QLineEdit&) {}) << false;
        QTest::newRow("new value") << Change([](PanelFrame&, QLineEdit& edit) {
            edit.setText(QStringLiteral("43690"));
        }) << false;
        QTest::newRow("disabled") << Change([](PanelFrame&, QLineEdit& edit) { edit.setEnabled(false); }) << false;
        QTest::newRow("panel disabled") << Change([](PanelFrame& panel, QLineEdit&) { panel.setEnabled(false); })
                                        << false;
        QTest::newRow("panel's colours") << Change([](PanelFrame& panel, QLineEdit&) {
            QPalette colours = panel.palette();
            colours.setColor(QPalette::Window, QColor(255, 255, 192));
            colours.setColor(QPalette::Base, QColor(224, 255, 224));
            panel.setPalette(colours);
        }) << false;
        QTest::newRow("panel's colours, its picture drawn before") << Change([](PanelFrame& panel, QLineEdit&) {
            QPalette colours = panel.palette();
            colours.setColor(QPalette::Window, QColor(192, 224, 255));
            panel.setPalette(colours);
        }) << true;
        // The panel's face changes size; nothing about the box itself.
        QTest::newRow("panel narrowed") << Change([](PanelFrame& panel, QLineEdit&) { panel.resize(178, 80); })
                                        << false;
        QTest::newRow("moved") << Change([](PanelFrame&, QLineEdit& edit) { edit.move(100, 40); }) << true;
    }
    void looksLikeLineEdit()
    {
        QFETCH(Change, change);
        QFETCH(bool, pictureOfPanelFirst);
        Panels panels;
        panels.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panels.window));
        {
            const auto [box, plain] = panels.OnScreen();
            QCOMPARE(box, plain);
        }
        if (pictureOfPanelFirst) {
            // A part of each panel repainted: from then on the panel's face
            // is copied from its picture, behind the box too.
            panels.withBox->update(0, 0, 60, 20);
            panels.withPlain->update(0, 0, 60, 20);
            (void)panels.OnScreen();
        }

        change(*panels.withBox, *panels.box);
        change(*panels.withPlain, *panels.plain);

        const auto [box, plain] = panels.OnScreen();
        QCOMPARE(box, plain);
    }

    // The focus gives the style's frame another look, and the whole text is
    // selected when it comes by Tab. Only one box can have it at a time.
    void focusedLooksLikeLineEdit()
    {
        Panels panels;
        panels.window.show();
        QApplication::setActiveWindow(&panels.window);
        QVERIFY(QTest::qWaitForWindowActive(&panels.window));
        panels.box->setFocus(Qt::TabFocusReason);
        const QImage focusedBox = panels.OnScreen().first;
        panels.plain->setFocus(Qt::TabFocusReason);
        const auto [unfocusedBox, focusedPlain] = panels.OnScreen();
        QCOMPARE(focusedBox, focusedPlain);

        // The focus back again: both looks come back, each where it belongs.
        panels.box->setFocus(Qt::TabFocusReason);
        const auto [box, unfocusedPlain] = panels.OnScreen();
        QCOMPARE(box, focusedBox);
        QCOMPARE(unfocusedPlain, unfocusedBox);
    }

    // A new value repaints the box and nothing behind it.
    void newValuePaintsBoxAlone()
    {
        Panels panels;
        panels.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panels.window));
        (void)panels.OnScreen();
        QVERIFY(panels.box->testAttribute(Qt::WA_OpaquePaintEvent));

        QStringList painted;
        struct PaintLog : QObject {
            QStringList& log;
            explicit PaintLog(QStringList& to) : log(to) {}
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (event->type() == QEvent::Paint)
                    log << QString::fromLatin1(watched->metaObject()->className());
                return false;
            }
        } filter(painted);
        panels.withBox->installEventFilter(&filter);
        panels.box->installEventFilter(&filter);

        panels.box->setText(QStringLiteral("8192"));
        (void)panels.OnScreen();

        QCOMPARE(painted, QStringList{QStringLiteral("ValueBox")});
    }
};

QTEST_MAIN(TestValueBox)
#include "tst_valuebox.moc"
