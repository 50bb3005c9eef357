#include "panels/BitButton.h"
#include "panels/PanelContext.h"
#include "panels/PanelFrame.h"

#include <QGroupBox>
#include <QPaintEvent>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <array>

namespace {

// Notes every paint event in a window: the widget's class and region.
class PaintLog : public QObject {
public:
    QStringList painted;
    QRegion region;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            painted << QString::fromLatin1(watched->metaObject()->className());
            region += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }
};

// Two panels alike in one window, each with three bit buttons that overlap
// by a pixel, as on the window: the first panel paints its buttons, the
// second leaves them to paint themselves.
struct TwoPanels {
    static constexpr int kApart = 100;
    QWidget window;
    // First in the focus chain, so that no bit starts with the focus.
    QPushButton* other = new QPushButton(QStringLiteral("Read"), &window);
    PanelFrame* painting = new PanelFrame(QStringLiteral("Charge Option (Addr 0x12)"), &window);
    PanelFrame* leaving = new PanelFrame(QStringLiteral("Charge Option (Addr 0x12)"), &window);
    std::array<BitButton*, 3> paintedBits{};
    std::array<BitButton*, 3> ownBits{};

    TwoPanels()
    {
        window.resize(320, 200);
        other->setGeometry(250, 0, 60, 25);
        other->setFocusPolicy(Qt::StrongFocus);
        painting->setGeometry(0, 0, 240, 80);
        leaving->setGeometry(0, kApart, 240, 80);
        for (std::size_t i = 0; i < paintedBits.size(); ++i) {
            paintedBits[i] = new BitButton(painting);
            ownBits[i] = new BitButton(leaving);
            for (BitButton* bit : {paintedBits[i], ownBits[i]}) {
                bit->setGeometry(80 - static_cast<int>(i) * 32, 30, 33, 33);
                bit->SetCaption(QStringLiteral("0"));
                bit->SetBackColour(BitColours::kClear);
            }
            painting->PaintBitButton(*paintedBits[i]);
        }
    }

    bool Show()
    {
        window.show();
        QApplication::setActiveWindow(&window);
        return QTest::qWaitForWindowActive(&window);
    }

    // What the screen shows of a panel, as the window's repaints left it.
    QImage OnScreen(const QWidget& panel)
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
        return shown.copy(panel.geometry()).convertToFormat(QImage::Format_RGB32);
    }
};

} // namespace

// The frame copies its face from a picture when a part of it is repainted
// and draws a whole face straight away; either way it must look exactly like
// the group box it replaces, also after what the picture shows has changed.
class TestPanelFrame : public QObject {
    Q_OBJECT

    static QImage Face(QWidget& box, const QRect& part = QRect(QPoint(0, 0), QSize(-1, -1)))
    {
        return box.grab(part).toImage().convertToFormat(QImage::Format_RGB32);
    }
    // A part across the frame and the caption, as a changed value box behind
    // it repaints.
    static QRect Part() { return {40, 2, 200, 50}; }

private slots:
    void looksLikeAGroupBox_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("newTitle");
        QTest::addColumn<QSize>("newSize");
        QTest::newRow("as built") << "Charge Option (Addr 0x12)" << QString() << QSize();
        QTest::newRow("new caption") << "Charge Option (Addr 0x12)"
                                     << "Input Current (Addr 0x3F)" << QSize();
        QTest::newRow("new size") << "Charge Current (Addr 0x14)" << QString() << QSize(600, 120);
    }
    void looksLikeAGroupBox()
    {
        QFETCH(QString, title);
        QFETCH(QString, newTitle);
        QFETCH(QSize, newSize);
        PanelFrame frame(title);
        QGroupBox plain(title);
        for (QWidget* box : {static_cast<QWidget*>(&frame), static_cast<QWidget*>(&plain)})
            box->resize(809, 81);
        (void)Face(frame, Part()); // the picture is drawn here

        if (!newTitle.isEmpty()) {
            frame.setTitle(newTitle);
            plain.setTitle(newTitle);
        }
        if (newSize.isValid()) {
            frame.resize(newSize);
            plain.resize(newSize);
        }
        QCOMPARE(Face(frame), Face(plain));
        QCOMPARE(Face(frame, Part()), Face(plain, Part()));
    }

    void paintsItsWholeFace()
    {
        // Opaque after the style's polish: nothing behind it is painted.
        QWidget window;
        auto* frame = new PanelFrame(QStringLiteral("Charge Option (Addr 0x12)"), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(frame->testAttribute(Qt::WA_OpaquePaintEvent));
    }

    // A tick that changes some bits costs one paint event, the panel's,
    // over the changed buttons' places; an unchanged bit asks for nothing.
    void changedBitsArePaintedInOnePaintOfThePanel()
    {
        TwoPanels panels;
        QVERIFY(panels.Show());
        (void)panels.OnScreen(*panels.painting);
        PaintLog log;
        panels.window.installEventFilter(&log);
        for (QWidget* widget : panels.window.findChildren<QWidget*>())
            widget->installEventFilter(&log);

        for (const std::size_t changed : {0, 2}) {
            panels.paintedBits[changed]->setChecked(true);
            panels.paintedBits[changed]->SetCaption(QStringLiteral("1"));
            panels.paintedBits[changed]->SetBackColour(BitColours::kSet);
        }
        panels.paintedBits[1]->setChecked(false);
        panels.paintedBits[1]->SetCaption(QStringLiteral("0"));
        panels.paintedBits[1]->SetBackColour(BitColours::kClear);
        (void)panels.OnScreen(*panels.painting);

        QCOMPARE(log.painted, QStringList{QStringLiteral("PanelFrame")});
        QCOMPARE(log.region, QRegion(panels.paintedBits[0]->geometry()) + panels.paintedBits[2]->geometry());
    }

    // A bit taken out of the panel that painted it paints itself again.
    void bitMovedToAnotherBoxPaintsItself()
    {
        TwoPanels panels;
        auto* plain = new QGroupBox(&panels.window);
        plain->setGeometry(0, TwoPanels::kApart, 240, 80);
        delete panels.leaving; // the plain box takes its place
        QVERIFY(panels.Show());
        BitButton& bit = *panels.paintedBits[1];
        bit.SetBackColour(BitColours::kSet);

        bit.setParent(plain);
        bit.show();
        const QImage shown = panels.OnScreen(*plain).copy(bit.geometry());

        QVERIFY(!bit.PaintedByParent());
        QCOMPARE(shown, bit.grab().toImage().convertToFormat(QImage::Format_RGB32));
        QCOMPARE(shown.pixelColor(4, 16), BitColours::kSet);
    }

    // Whatever changes how a bit looks, by program, mouse or key, the
    // screen shows it as it shows a button that paints itself.
    void screenFollowsEveryChangeOfABit_data()
    {
        QTest::addColumn<QString>("change");
        for (const char* change :
             {"checked", "caption", "back colour", "mouse held", "mouse click", "space held", "focus in", "focus out",
              "disabled", "palette", "font", "moved", "resized", "hidden", "shown again"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }
    void screenFollowsEveryChangeOfABit()
    {
        QFETCH(QString, change);
        TwoPanels panels;
        QVERIFY(panels.Show());
        const QImage before = panels.OnScreen(*panels.painting);
        QCOMPARE(before, panels.OnScreen(*panels.leaving));

        const auto apply = [&](BitButton& bit) {
            if (change == "checked") {
                bit.setChecked(true);
            } else if (change == "caption") {
                bit.SetCaption(QStringLiteral("1"));
            } else if (change == "back colour") {
                bit.SetBackColour(BitColours::kSet);
            } else if (change == "mouse held") {
                QTest::mousePress(&bit, Qt::LeftButton);
            } else if (change == "mouse click") {
                QTest::mouseClick(&bit, Qt::LeftButton);
            } else if (change == "space held") {
                bit.setFocus(Qt::TabFocusReason);
                (void)panels.OnScreen(*bit.parentWidget());
                QTest::keyPress(&bit, Qt::Key_Space);
            } else if (change == "focus in") {
                bit.setFocus(Qt::TabFocusReason);
            } else if (change == "focus out") {
                bit.setFocus(Qt::TabFocusReason);
                (void)panels.OnScreen(*bit.parentWidget());
                panels.other->setFocus(Qt::TabFocusReason);
            } else if (change == "disabled") {
                bit.setEnabled(false);
            } else if (change == "palette") {
                QPalette palette = bit.palette();
                palette.setColor(QPalette::Light, Qt::blue);
                bit.setPalette(palette);
            } else if (change == "font") {
                QFont font = bit.font();
                font.setPointSize(font.pointSize() + 6);
                bit.setFont(font);
            } else if (change == "moved") {
                bit.move(bit.pos() + QPoint(100, 5));
            } else if (change == "resized") {
                bit.resize(bit.size() + QSize(20, 8));
            } else if (change == "hidden") {
                bit.hide();
            } else if (change == "shown again") {
                bit.hide();
                (void)panels.OnScreen(*bit.parentWidget());
                bit.show();
            }
        };
        // The middle bit, which both of its neighbours overlap.
        apply(*panels.ownBits[1]);
        const QImage expected = panels.OnScreen(*panels.leaving);
        apply(*panels.paintedBits[1]);
        const QImage shown = panels.OnScreen(*panels.painting);

        if (change != "shown again" && change != "focus out")
            QVERIFY2(expected != before, "the change shows nowhere");
        QCOMPARE(shown, expected);
    }
};

QTEST_MAIN(TestPanelFrame)
#include "tst_panelframe.moc"
