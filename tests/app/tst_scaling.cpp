#include "NamedControls.h"
#include "SimWindow.h"
#include "about/frmAbout.h"
#include "panels/BitButton.h"
#include "panels/PanelContext.h"
#include "panels/PanelFrame.h"
#include "panels/PanelSet.h"
#include "panels/ValueBox.h"

#include <QBackingStore>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QtMath>
#include <QtTest>

#include <array>

namespace {

constexpr auto kChildVariable = "RK_SCALING_CHILD";

// A bit button that draws its face straight onto the screen, without the
// picture the buttons share.
class FaceWithoutPicture : public BitButton {
public:
    using BitButton::BitButton;

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        PaintFaceWithoutPicture(painter);
    }
};

// What the window's backing store holds: the pixels as the window's
// repaints left them, in device pixels.
QImage Shown(QWidget& window)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QPaintDevice* device = window.backingStore() ? window.backingStore()->paintDevice() : nullptr;
    if (device == nullptr || device->devType() != QInternal::Image)
        return {};
    return static_cast<QImage*>(device)->convertToFormat(QImage::Format_RGB32);
}

QImage Part(const QImage& shown, const QWidget& widget, qreal ratio)
{
    const QRect area(QPoint(qFloor(widget.x() * ratio), qFloor(widget.y() * ratio)),
                     QSize(qCeil(widget.width() * ratio), qCeil(widget.height() * ratio)));
    return shown.copy(area);
}

// Two panels alike, one of the controls that keep pictures of their faces,
// the other of the controls drawn without them. The second lies an even
// number of pixels below the first, so both fall on the same device pixels
// at every scale.
struct TwoPanels {
    static constexpr int kApart = 100;
    QWidget window;
    // First in the focus chain, so that neither panel starts with the focus.
    QPushButton* other = new QPushButton(QStringLiteral("Read"), &window);
    PanelFrame* cached = new PanelFrame(QStringLiteral("Charge Current (Addr 0x14)"), &window);
    QGroupBox* plain = new QGroupBox(QStringLiteral("Charge Current (Addr 0x14)"), &window);
    std::array<BitButton*, 6> cachedBits{};
    std::array<BitButton*, 6> plainBits{};
    ValueBox* box = new ValueBox(*cached);
    QLineEdit* plainBox = new QLineEdit(plain);

    TwoPanels()
    {
        window.resize(480, 200);
        other->setGeometry(416, 0, 60, 25);
        other->setFocusPolicy(Qt::StrongFocus);
        cached->setGeometry(8, 7, 400, 81);
        plain->setGeometry(8, 7 + kApart, 400, 81);
        for (std::size_t i = 0; i < cachedBits.size(); ++i) {
            cachedBits[i] = new BitButton(cached);
            plainBits[i] = new FaceWithoutPicture(plain);
            // Odd and even places: half-pixel phases at 150 %.
            for (BitButton* bit : {cachedBits[i], plainBits[i]})
                bit->setGeometry(15 + 32 * static_cast<int>(i), 23, 33, 33);
            // As in the window: the panel paints its buttons.
            cached->PaintBitButton(*cachedBits[i]);
        }
        for (QLineEdit* edit : {static_cast<QLineEdit*>(box), plainBox}) {
            edit->setGeometry(267, 31, 65, 19);
            edit->setText(QStringLiteral("2048"));
        }
        ShowWord(0x15);
    }

    void ShowWord(unsigned word)
    {
        for (std::size_t i = 0; i < cachedBits.size(); ++i) {
            const bool on = ((word >> i) & 1U) != 0;
            const QColor colour = i == 2 ? BitColours::kUnused : on ? BitColours::kSet : BitColours::kClear;
            for (BitButton* bit : {cachedBits[i], plainBits[i]}) {
                bit->setChecked(on);
                bit->SetCaption(on ? QStringLiteral("1") : QStringLiteral("0"));
                bit->SetBackColour(colour);
            }
        }
    }
};

// The width that a control's caption may take.
int CaptionRoom(const QWidget& control)
{
    if (const auto* box = qobject_cast<const QGroupBox*>(&control)) {
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box).width();
    }
    if (qobject_cast<const QCheckBox*>(&control)) {
        const QStyle* style = control.style();
        return control.width() - style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &control) -
               style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, &control);
    }
    return control.contentsRect().width();
}

// Where a control's caption is cut off at this scale, or empty.
QString Clipped(const QWidget& control)
{
    const QFontMetrics metrics(control.font());
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(&control)) {
        if (label->wordWrap()) {
            const QRect needed =
                metrics.boundingRect(label->contentsRect(), int(label->alignment()) | Qt::TextWordWrap, label->text());
            const bool fits =
                needed.height() <= label->contentsRect().height() && needed.width() <= label->contentsRect().width();
            return fits ? QString() : label->objectName() + QStringLiteral(" (wrapped): ") + label->text();
        }
        text = label->text();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(&control)) {
        text = button->text().remove(QLatin1Char('&'));
    } else if (const auto* box = qobject_cast<const QGroupBox*>(&control)) {
        text = box->title();
    }
    if (text.isEmpty() || metrics.horizontalAdvance(text) <= CaptionRoom(control))
        return {};
    return control.objectName() + QStringLiteral(": ") + text;
}

} // namespace

// The window on screens scaled to 150 % and 200 %: every picture that a
// panel control keeps of its face shows what the control draws without it,
// no caption is cut off, and the window's pictures are made for the screen
// rather than enlarged. A process's scale is fixed when its application
// starts, so each row runs this program again at its scale.
class TestScaling : public QObject {
    Q_OBJECT

    static bool IsChild() { return qEnvironmentVariableIsSet(kChildVariable); }

private slots:
    void atScale_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::newRow("100 %") << "1";
        QTest::newRow("150 %") << "1.5";
        QTest::newRow("200 %") << "2";
    }
    void atScale()
    {
        if (IsChild())
            QSKIP("the rows run in the parent");
        QFETCH(QString, scale);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        environment.insert(QString::fromLatin1(kChildVariable), scale);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("facesMatchDrawingWithoutPictures"), QStringLiteral("noCaptionIsCut"),
                     QStringLiteral("picturesAreMadeForTheScreen")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        // The child ran its checks at that scale and skipped none.
        QVERIFY2(!output.contains("SKIP"), output.constData());
    }

    // The following run in the child, at the row's scale.
    void facesMatchDrawingWithoutPictures()
    {
        if (!IsChild())
            QSKIP("run by atScale at each scale");
        QCOMPARE(qApp->devicePixelRatio(), qEnvironmentVariable(kChildVariable).toDouble());
        TwoPanels panels;
        panels.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panels.window));
        const qreal ratio = panels.window.devicePixelRatioF();
        const auto compare = [&](const char* when) {
            const QImage shown = Shown(panels.window);
            QVERIFY2(!shown.isNull(), "no backing store to read");
            QVERIFY2(Part(shown, *panels.cached, ratio) == Part(shown, *panels.plain, ratio), when);
        };
        compare("first paint");
        // A new word: the buttons' faces come from the shared pictures.
        panels.ShowWord(0x2A);
        compare("new word");
        // A part of the panel repainted, which copies the panel's picture,
        // and a new value in the box, which copies the box's.
        panels.cached->update(0, 0, 120, 24);
        panels.plain->update(0, 0, 120, 24);
        panels.box->setText(QStringLiteral("43690"));
        panels.plainBox->setText(QStringLiteral("43690"));
        compare("part of the panel and the box repainted");
        panels.ShowWord(0x15);
        compare("first word again");
    }

    void noCaptionIsCut()
    {
        if (!IsChild())
            QSKIP("run by atScale at each scale");
        QTemporaryDir dir;
        auto sim = SimWindow::Start(dir.filePath(QStringLiteral("rk9417EV.ini")).toStdString(), {});
        QVERIFY(sim);
        Form2& window = *sim->window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStringList clipped;
        for (QWidget* control : window.findChildren<QWidget*>())
            if (control->isVisibleTo(&window))
                if (const QString cut = Clipped(*control); !cut.isEmpty())
                    clipped << cut;
        // Each warning that a panel can show.
        for (const ChargerRegisters::Id id : ChargerRegisters::kWriteOrder) {
            RegisterPanel& panel = window.Panels().Get(id);
            const auto& facts = panel.Facts();
            for (const std::string_view text : {facts.aboveWarningWrite, facts.aboveWarningFile, facts.belowWarning}) {
                if (text.empty())
                    continue;
                panel.ShowWarning(QString::fromUtf8(text.data(), qsizetype(text.size())));
                if (const QString cut = Clipped(*PanelControls::WarningLabel(panel)); !cut.isEmpty())
                    clipped << cut;
            }
        }
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));
    }

    void picturesAreMadeForTheScreen()
    {
        if (!IsChild())
            QSKIP("run by atScale at each scale");
        QTemporaryDir dir;
        auto sim = SimWindow::Start(dir.filePath(QStringLiteral("rk9417EV.ini")).toStdString(), {});
        QVERIFY(sim);
        sim->window->show();
        QVERIFY(QTest::qWaitForWindowExposed(sim->window.get()));
        frmAbout about;
        const qreal ratio = sim->window->devicePixelRatioF();
        const std::array<std::pair<const QLabel*, QSize>, 3> pictures = {{
            {Named<QLabel>(*sim->window, "backgroundPicture"), QSize(962, 32)},
            {Named<QLabel>(about, "Image2"), QSize(177, 36)},
            {Named<QLabel>(about, "AboutOK"), QSize(86, 117)},
        }};
        for (const auto& [label, logical] : pictures) {
            const QPixmap picture = label->pixmap();
            QCOMPARE(picture.devicePixelRatio(), ratio);
            // As many pixels as the screen shows there, none of them made
            // up by enlarging the small picture.
            QCOMPARE(picture.size(), (QSizeF(logical) * ratio).toSize());
        }
    }
};

QTEST_MAIN(TestScaling)
#include "tst_scaling.moc"
