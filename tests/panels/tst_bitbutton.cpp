#include "panels/BitButton.h"
#include "panels/PanelContext.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QSignalSpy>
#include <QtTest>

// Notes the class of every widget that gets a paint event.
class PaintLog : public QObject {
public:
    explicit PaintLog(QStringList& painted) : painted_(painted) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted_ << QString::fromLatin1(watched->metaObject()->className());
        return false;
    }

private:
    QStringList& painted_;
};

class TestBitButton : public QObject {
    Q_OBJECT

private slots:
    // The face shows the exact back colour, raised or pressed, so the word
    // can be read from the colours.
    void faceShowsExactBackColour_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<bool>("checked");
        QTest::newRow("set bit, pressed") << BitColours::kSet << true;
        QTest::newRow("clear bit, raised") << BitColours::kClear << false;
        QTest::newRow("unused bit, raised") << BitColours::kUnused << false;
        QTest::newRow("unused bit, pressed") << BitColours::kUnused << true;
        QTest::newRow("clear colour though pressed") << BitColours::kClear << true;
    }
    void faceShowsExactBackColour()
    {
        QFETCH(QColor, colour);
        QFETCH(bool, checked);
        BitButton button;
        button.resize(33, 33);
        button.setText(checked ? QStringLiteral("1") : QStringLiteral("0"));
        button.SetBackColour(colour);
        button.setChecked(checked);

        const QImage face = button.grab().toImage();

        // Points off the frame and off the centred caption.
        for (const QPoint point : {QPoint(4, 4), QPoint(16, 4), QPoint(28, 28), QPoint(4, 16), QPoint(28, 16)})
            QCOMPARE(face.pixelColor(point), colour);
        // And most of the face as a whole.
        int exact = 0;
        for (int y = 0; y < face.height(); ++y)
            for (int x = 0; x < face.width(); ++x)
                exact += face.pixelColor(x, y) == colour;
        QVERIFY2(exact > face.width() * face.height() * 3 / 4, qPrintable(QString::number(exact)));
    }

    void captionIsDrawn()
    {
        BitButton button;
        button.resize(33, 33);
        button.SetBackColour(BitColours::kClear);
        button.setText(QStringLiteral("0"));
        const QImage face = button.grab().toImage();
        int ink = 0;
        for (int y = 8; y < 25; ++y)
            for (int x = 8; x < 25; ++x)
                ink += face.pixelColor(x, y) != BitColours::kClear;
        QVERIFY(ink > 5);
    }

    // Buttons share their painted faces: whatever a face shows, changed on
    // one button, gives that button a new face, and changing it back gives
    // the first face again, also where another button still shows it.
    void faceFollowsEveryChange_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("caption") << 0;
        QTest::newRow("pressed") << 1;
        QTest::newRow("back colour") << 2;
        QTest::newRow("font") << 3;
        QTest::newRow("disabled") << 4;
        QTest::newRow("palette") << 5;
    }
    void faceFollowsEveryChange()
    {
        QFETCH(int, change);
        BitButton changed;
        BitButton unchanged;
        for (BitButton* button : {&changed, &unchanged}) {
            button->resize(33, 33);
            button->setText(QStringLiteral("0"));
            button->SetBackColour(BitColours::kClear);
        }
        const QImage before = changed.grab().toImage();
        const QFont font = changed.font();
        const QPalette palette = changed.palette();
        const auto apply = [&](bool on) {
            switch (change) {
            case 0:
                changed.setText(on ? QStringLiteral("1") : QStringLiteral("0"));
                break;
            case 1:
                changed.setChecked(on);
                break;
            case 2:
                changed.SetBackColour(on ? BitColours::kSet : BitColours::kClear);
                break;
            case 3: {
                QFont bigger = font;
                bigger.setPointSize(font.pointSize() + 6);
                changed.setFont(on ? bigger : font);
                break;
            }
            case 4:
                changed.setEnabled(!on);
                break;
            case 5: {
                QPalette other = palette;
                other.setColor(QPalette::Light, Qt::blue);
                changed.setPalette(on ? other : palette);
                break;
            }
            default:
                QFAIL("unknown change");
            }
        };

        apply(true);
        QVERIFY(changed.grab().toImage() != before);
        QCOMPARE(unchanged.grab().toImage(), before);
        apply(false);
        QCOMPARE(changed.grab().toImage(), before);
    }

    // A button on its own (in a box that does not paint it, unlike a
    // panel) paints itself when changed and nothing behind it, and an
    // unchanged one is not painted at all.
    void changedButtonAloneIsPainted()
    {
        QWidget window;
        window.resize(200, 80);
        auto* frame = new QGroupBox(QStringLiteral("Charge Option (Addr 0x12)"), &window);
        frame->setGeometry(0, 0, 200, 80);
        std::array<BitButton*, 2> buttons{new BitButton(frame), new BitButton(frame)};
        for (int i = 0; i < 2; ++i) {
            buttons[i]->setGeometry(20 + i * 32, 30, 33, 33); // they overlap by a pixel
            buttons[i]->setText(QStringLiteral("0"));
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();

        QStringList painted;
        PaintLog log(painted);
        qApp->installEventFilter(&log);
        buttons[0]->SetBackColour(BitColours::kSet);
        buttons[0]->setChecked(true);
        buttons[0]->setText(QStringLiteral("1"));
        buttons[1]->SetBackColour(buttons[1]->BackColour());
        buttons[1]->setChecked(false);
        buttons[1]->setText(QStringLiteral("0"));
        QCoreApplication::sendPostedEvents();
        qApp->removeEventFilter(&log);

        QCOMPARE(painted, QStringList{QStringLiteral("BitButton")});
    }

    // The panel groups its buttons, which would make the arrow keys move the
    // focus to the nearest button on screen and Tab skip all buttons but the
    // last focused one; they keep following the focus chain instead. The
    // panel creates bit 0, at the right, first.
    void keysFollowFocusChain_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("rightToLeft");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("right: next, though on the left") << int(Qt::Key_Right) << false << 0 << 1;
        QTest::newRow("left: previous, though on the right") << int(Qt::Key_Left) << false << 1 << 0;
        QTest::newRow("down: next") << int(Qt::Key_Down) << false << 1 << 2;
        QTest::newRow("up: previous") << int(Qt::Key_Up) << false << 2 << 1;
        QTest::newRow("right to left, right: previous") << int(Qt::Key_Right) << true << 1 << 0;
        QTest::newRow("right to left, left: next") << int(Qt::Key_Left) << true << 1 << 2;
        QTest::newRow("tab: next") << int(Qt::Key_Tab) << false << 1 << 2;
        QTest::newRow("back tab: previous") << int(Qt::Key_Backtab) << false << 1 << 0;
    }

    void keysFollowFocusChain()
    {
        QFETCH(int, key);
        QFETCH(bool, rightToLeft);
        QFETCH(int, from);
        QFETCH(int, to);
        QWidget window;
        window.resize(200, 80);
        auto* frame = new QGroupBox(QStringLiteral("Charge Option (Addr 0x12)"), &window);
        frame->setGeometry(0, 0, 200, 80);
        frame->setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        auto* group = new QButtonGroup(frame);
        group->setExclusive(false);
        std::array<BitButton*, 3> buttons{};
        for (int i = 0; i < 3; ++i) {
            buttons[i] = new BitButton(frame);
            buttons[i]->setGeometry(100 - i * 32, 30, 33, 33);
            group->addButton(buttons[i]);
            // Platforms that tab through text controls only (offscreen
            // among them) skip tab-focus buttons in the focus chain.
            buttons[i]->setFocusPolicy(Qt::StrongFocus);
        }
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        buttons[from]->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), buttons[from]);

        QTest::keyClick(buttons[from], static_cast<Qt::Key>(key));

        QCOMPARE(QApplication::focusWidget(), buttons[to]);
        QVERIFY(!buttons[from]->isChecked()); // moving is not toggling
    }

    void userClickToggles_programChangeEmitsNoClick()
    {
        BitButton button;
        button.resize(33, 33);
        QSignalSpy clicks(&button, &BitButton::clicked);

        button.setChecked(true);
        QCOMPARE(clicks.count(), 0);

        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);
        QVERIFY(!button.isChecked());
    }
};

QTEST_MAIN(TestBitButton)
#include "tst_bitbutton.moc"
