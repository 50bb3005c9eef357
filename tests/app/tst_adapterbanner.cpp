#include "ModalCloser.h"
#include "NamedControls.h"
#include "adapter/AdapterInUse.h"
#include "adapter/ComponentRegistry.h"
#include "adapter/Vexlink.h"
#include "adapter/frmUSB.h"
#include "app/AdapterBanner.h"
#include "app/Form2.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A component whose words for the adapter in use the test sets, as the
// i2c-dev component's change on an unplug and a replug.
class DescribedVexlink final : public VexlinkLib::Vexlink, public AdapterInUse {
public:
    std::string description = "i2c-7 \u00b7 i2c-tiny-usb at bus 001 device 002";
    bool opens = true;

    int16_t FindFreeDevices(int32_t, int32_t& count, std::string& names) override
    {
        count = opens ? 1 : 0;
        names = opens ? "i2c-7" : "";
        return 0;
    }
    int16_t OpenDevice(const std::string&) override { return 0; }
    int16_t Close() override { return 0; }
    int16_t ReadWord(int16_t, int16_t& word, int16_t) override
    {
        word = 0;
        return 0;
    }
    int16_t WriteWord(int16_t, int16_t, int16_t) override { return 0; }
    int16_t LastError() const override { return 0; }
    std::string DescribeAdapterInUse() const override { return opens ? description : "no adapter"; }
};

// The count of pixels in the band that differ from its background.
int InkInBand(Form2& window)
{
    const QRect band = window.Banner().Band();
    const QImage image = Named<QWidget>(window, "picApplication")->grab(band).toImage();
    const QRgb background = Named<QWidget>(window, "picApplication")->palette().color(QPalette::Window).rgb();
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += image.pixel(x, y) != background ? 1 : 0;
    return ink;
}

} // namespace

// The adapter in use, drawn in the window's picture and kept current.
class TestAdapterBanner : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    ModalCloser closer_;

    std::unique_ptr<Form2> Open(frmUSB& usb)
    {
        auto window = std::make_unique<Form2>(usb, dir_.filePath(QStringLiteral("rk9417EV.ini")).toStdString());
        window->Load();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        return window;
    }

private slots:
    void simulatedChargerShown()
    {
        auto choice = ComponentRegistry::Create("sim");
        QVERIFY(choice.component);
        frmUSB usb(std::move(choice.component));
        auto window = Open(usb);
        QVERIFY(window);
        QCOMPARE(window->Banner().Text(), QStringLiteral("simulated charger"));
        QVERIFY(InkInBand(*window) > 0);
        QCOMPARE(window->windowTitle(), Form2::Caption());
        // Painted on the picture, not a new control on it.
        const auto children =
            Named<QWidget>(*window, "picApplication")->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (const QWidget* child : children)
            QVERIFY2(!child->geometry().intersects(window->Banner().Band()), qPrintable(child->objectName()));
    }

    void followsUnplugAndReplug()
    {
        auto component = std::make_unique<DescribedVexlink>();
        DescribedVexlink& bridge = *component;
        frmUSB usb(std::move(component));
        auto window = Open(usb);
        QVERIFY(window);
        QCOMPARE(window->Banner().Text(), QString::fromUtf8("i2c-7 \u00b7 i2c-tiny-usb at bus 001 device 002"));
        const QImage plugged = Named<QWidget>(*window, "picApplication")->grab(window->Banner().Band()).toImage();

        bridge.description += " (unplugged)";
        QTRY_COMPARE_WITH_TIMEOUT(window->Banner().Text(),
                                  QString::fromUtf8("i2c-7 \u00b7 i2c-tiny-usb at bus 001 device 002 (unplugged)"),
                                  AdapterBanner::kRefreshMs * 4);
        QTRY_VERIFY(Named<QWidget>(*window, "picApplication")->grab(window->Banner().Band()).toImage() != plugged);

        bridge.description = "i2c-8 \u00b7 i2c-tiny-usb at bus 001 device 003";
        QTRY_COMPARE_WITH_TIMEOUT(window->Banner().Text(),
                                  QString::fromUtf8("i2c-8 \u00b7 i2c-tiny-usb at bus 001 device 003"),
                                  AdapterBanner::kRefreshMs * 4);
    }

    void noAdapterShown()
    {
        auto component = std::make_unique<DescribedVexlink>();
        component->opens = false;
        frmUSB usb(std::move(component));
        auto window = Open(usb);
        QVERIFY(window);
        QCOMPARE(closer_.seen.size(), qsizetype(1)); // the "USB Error" box, as before
        QCOMPARE(window->Banner().Text(), QStringLiteral("no adapter"));
        QVERIFY(InkInBand(*window) > 0);
    }
};

QTEST_MAIN(TestAdapterBanner)
#include "tst_adapterbanner.moc"
