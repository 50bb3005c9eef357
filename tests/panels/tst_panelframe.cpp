#include "panels/PanelFrame.h"

#include <QGroupBox>
#include <QtTest>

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
};

QTEST_MAIN(TestPanelFrame)
#include "tst_panelframe.moc"
