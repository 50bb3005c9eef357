#include "FakeI2c.h"
#include "ModalCloser.h"
#include "NamedControls.h"
#include "ScriptedHotplugSource.h"
#include "adapter/AdapterInUse.h"
#include "adapter/ComponentRegistry.h"
#include "adapter/Vexlink.h"
#include "adapter/frmUSB.h"
#include "adapter/i2cdev/I2cDevComponent.h"
#include "app/AdapterBanner.h"
#include "app/Form2.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// A component that describes its adapter: opened, or "no adapter".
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

// The timers running for the window and everything in it; each is a wakeup
// of an idle window.
QStringList RunningTimers(QObject& window)
{
    QStringList running;
    QList<QObject*> objects = window.findChildren<QObject*>();
    objects.prepend(&window);
    for (QObject* object : objects)
        for (const auto& timer : QAbstractEventDispatcher::instance()->registeredTimers(object))
            running << QStringLiteral("%1 (%2, %3 ms)")
                           .arg(object->objectName(), QString::fromLatin1(object->metaObject()->className()))
                           .arg(timer.interval);
    return running;
}

// How often the event loop woke up while the program sat idle for a second,
// its own wakeup to end the second included.
int WakeupsInAnIdleSecond()
{
    QCoreApplication::processEvents();
    int wakeups = 0;
    auto* dispatcher = QAbstractEventDispatcher::instance();
    const auto counter = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&wakeups] { ++wakeups; });
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(counter);
    return wakeups;
}

// The window on the i2c-dev component over a fake kernel, with device
// events from a script: a bridge at USB port 1-2 as i2c-7.
struct BridgeOnEvents {
    FakeI2c::FakeTree tree;
    FakeI2c::FakeI2cOs* os = nullptr;
    ScriptedHotplugSource* source = nullptr;
    std::unique_ptr<frmUSB> usb;

    BridgeOnEvents()
    {
        tree.LoadI2cDev();
        tree.AddAdapterAtPort(7, "i2c-tiny-usb at bus 001 device 002", "1-2");
        auto fake = tree.MakeOs();
        os = fake.get();
        auto component = std::make_unique<I2cDevComponent>(std::move(fake));
        auto scripted = std::make_unique<ScriptedHotplugSource>();
        source = scripted.get();
        component->WatchHotplug(std::move(scripted));
        usb = std::make_unique<frmUSB>(std::move(component));
    }

    void Unplug(int bus)
    {
        DeviceEvent event;
        event.action = DeviceEvent::Action::Remove;
        event.subsystem = "i2c-dev";
        event.devPath = tree.NodeDevPath(bus);
        os->Unplug((tree.Dev() / ("i2c-" + std::to_string(bus))).string());
        tree.RemoveAdapter(bus);
        source->Send(event);
    }

    void PlugBack(int bus)
    {
        tree.AddAdapterAtPort(bus, "i2c-tiny-usb at bus 001 device 003", "1-2");
        DeviceEvent bind;
        bind.action = DeviceEvent::Action::Bind;
        bind.subsystem = "hid";
        bind.devPath = tree.ParentDevPath(bus);
        bind.driver = FakeI2c::FakeTree::kBridgeDriver;
        source->Send(bind);
        DeviceEvent node;
        node.action = DeviceEvent::Action::Add;
        node.subsystem = "i2c-dev";
        node.devPath = tree.NodeDevPath(bus);
        source->Send(node);
    }
};

} // namespace

// The adapter in use, drawn in the window's picture and kept current.
class TestAdapterBanner : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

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

    // The device event reaches the window through its socket notifier and
    // the banner through the component's listener: one pass of the event
    // loop shows it, with no timer in the window at all.
    void followsUnplugAndReplugWithoutTimers()
    {
        BridgeOnEvents bridge;
        auto window = Open(*bridge.usb);
        QVERIFY(window);
        QCOMPARE(window->Banner().Text(), QString::fromUtf8("i2c-7 \u00b7 i2c-tiny-usb at bus 001 device 002"));
        const QImage plugged = Named<QWidget>(*window, "picApplication")->grab(window->Banner().Band()).toImage();
        QCoreApplication::processEvents();
        QCOMPARE(RunningTimers(*window), QStringList());
        QCOMPARE(WakeupsInAnIdleSecond(), 1);

        bridge.Unplug(7);
        QElapsedTimer shown;
        shown.start();
        QCoreApplication::processEvents();
        qInfo("unplug shown %lld us after the event", static_cast<long long>(shown.nsecsElapsed() / 1000));
        QCOMPARE(window->Banner().Text(),
                 QString::fromUtf8("i2c-7 \u00b7 i2c-tiny-usb at bus 001 device 002 (unplugged)"));
        QVERIFY(Named<QWidget>(*window, "picApplication")->grab(window->Banner().Band()).toImage() != plugged);

        bridge.PlugBack(8);
        QCoreApplication::processEvents();
        QCOMPARE(window->Banner().Text(), QString::fromUtf8("i2c-8 \u00b7 i2c-tiny-usb at bus 001 device 003"));
        QCOMPARE(RunningTimers(*window), QStringList());
    }

    void noAdapterShown()
    {
        auto component = std::make_unique<DescribedVexlink>();
        component->opens = false;
        frmUSB usb(std::move(component));
        ModalCloser closer;
        auto window = Open(usb);
        QVERIFY(window);
        QCOMPARE(closer.seen.size(), qsizetype(1)); // the "USB Error" box, as before
        QCOMPARE(window->Banner().Text(), QStringLiteral("no adapter"));
        QVERIFY(InkInBand(*window) > 0);
    }
};

QTEST_MAIN(TestAdapterBanner)
#include "tst_adapterbanner.moc"
