#include "app/Form2.h"

#include "Resources.h"
#include "RkVersion.h"
#include "adapter/AdapterEvents.h"
#include "adapter/TraceFile.h"
#include "app/AdapterBanner.h"
#include "app/RegisterValuesSaver.h"
#include "app/StartOptions.h"
#include "core/PartVariables.h"
#include "core/RefreshPeriod.h"
#include "core/TerminalText.h"
#include "panels/PanelSet.h"
#include "timed/TimedModes.h"
#include "ui/Twips.h"
#include "ui/WindowHelpers.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QWindow>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kPicTop = 480;
constexpr int kPicHeight = 8040;
constexpr int kWaitAfterOpenSeconds = 1;
constexpr int kBackgroundWidth = 962;
constexpr int kBackgroundHeight = 32; // the band above the register area

void WidenToCaption(QWidget& control)
{
    // The desktop's face may be wider than the one the layout was measured
    // with; let a caption use the room up to the window's edge rather than
    // cut it off.
    const int room = control.parentWidget()->width() - control.x();
    const int wanted = std::min(control.sizeHint().width(), room);
    if (wanted > control.width())
        control.resize(wanted, control.height());
}

// Red and bold, as the panels' limit warnings.
void StyleAsError(QLabel& label)
{
    QPalette errorPalette = label.palette();
    errorPalette.setColor(QPalette::WindowText, BitColours::kWarningText);
    label.setPalette(errorPalette);
    QFont errorFont = label.font();
    errorFont.setBold(true);
    label.setFont(errorFont);
}

// The check boxes, the period box and the write-error label of the timed
// modes, at the right of the identification panel.
TimedModes::Controls BuildTimedModeControls(QWidget& area)
{
    auto* chkRefreshTime = new QCheckBox(QStringLiteral("Refresh Time"), &area);
    chkRefreshTime->setObjectName(QStringLiteral("chkRefreshTime"));
    chkRefreshTime->setGeometry(Twips::Rect(11520, 6000, 1335, 255));

    auto* txtRefreshTime = new QLineEdit(QStringLiteral("1"), &area);
    txtRefreshTime->setObjectName(QStringLiteral("txtRefreshTime"));
    txtRefreshTime->setGeometry(Twips::Rect(11520, 6480, 615, 285));
    txtRefreshTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    txtRefreshTime->setMaxLength(4);

    auto* Label60 = new QLabel(QStringLiteral("sec"), &area);
    Label60->setObjectName(QStringLiteral("Label60"));
    Label60->setGeometry(Twips::Rect(12240, 6480, 375, 255));
    // Named as the panels' value boxes are, by what it holds and its unit:
    // a screen reader would otherwise say only "edit text".
    txtRefreshTime->setAccessibleName(QStringLiteral("%1 in %2").arg(chkRefreshTime->text(), Label60->text()));

    auto* chkInputFile = new QCheckBox(QStringLiteral("Input by File"), &area);
    chkInputFile->setObjectName(QStringLiteral("chkInputFile"));
    chkInputFile->setGeometry(Twips::Rect(11520, 7320, 1215, 255));

    // Under the timed modes' check boxes: shown while a tick's writes fail.
    auto* lblWriteError = new QLabel(QStringLiteral("Write ERROR"), &area);
    lblWriteError->setObjectName(QStringLiteral("lblWriteError"));
    lblWriteError->setGeometry(Twips::Rect(11520, 7680, 1335, 255));
    StyleAsError(*lblWriteError);
    lblWriteError->hide();

    WidenToCaption(*chkRefreshTime);
    WidenToCaption(*chkInputFile);
    return {chkRefreshTime, txtRefreshTime, chkInputFile, lblWriteError};
}

// Above the first frame, at its right end: the band below the ID frame is
// the adapter's name's. Shown once the bus log has stopped.
QLabel* BuildBusLogLabel(QWidget& area)
{
    auto* lblBusLogStopped = new QLabel(QStringLiteral("Bus log stopped"), &area);
    lblBusLogStopped->setObjectName(QStringLiteral("lblBusLogStopped"));
    lblBusLogStopped->setGeometry(Twips::Rect(7920, 0, 4335, 240));
    lblBusLogStopped->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    StyleAsError(*lblBusLogStopped);
    lblBusLogStopped->hide();
    return lblBusLogStopped;
}

} // namespace

Form2::Form2(frmUSB& usb, std::string settingsFile, QWidget* parent, BusWorker::Mode busMode)
    : QMainWindow(parent), sIniFile(std::move(settingsFile)), usb_(usb), access_(usb),
      worker_(WindowHelpers::QueuedOn(*this), busMode), requests_(access_, worker_), context_(requests_),
      startUpWait_(WindowHelpers::WaitSeconds)
{
    setObjectName(QStringLiteral("Form2"));
    // The layout is measured for an 8-point dialog face; larger desktop
    // defaults would clip the captions at their fixed sizes.
    QFont dialogFont = font();
    dialogFont.setPointSize(8);
    setFont(dialogFont);
    // The application's icon serves this window too; building and decoding
    // the icon a second time would only cost start-up time.
    if (QGuiApplication::windowIcon().isNull())
        setWindowIcon(Resources::AppIcon());
    BuildMenus();
    BuildRegisterArea();
    WatchAdapterEvents();
    prepareToShow_.setSingleShot(true);
    prepareToShow_.setInterval(0);
    connect(&prepareToShow_, &QTimer::timeout, this, &Form2::PrepareToShow);
    saver_ = new RegisterValuesSaver(
        *this, *panels_, [this] { return timedModes_->InputFilePath(); }, this);
    auto* mnuSaveRegisterValues = findChild<QAction*>(QStringLiteral("mnuSaveRegisterValues"));
    // The panels are saved as the actions asked before leave them.
    connect(mnuSaveRegisterValues, &QAction::triggered, this, [this] {
        context_.actions.Post([saver = QPointer<RegisterValuesSaver>(saver_)](const ActionQueue::Done& done) {
            if (saver)
                saver->Save();
            done();
        });
    });
}

void Form2::SetInputFile(const std::string& fileName)
{
    timedModes_->SetInputFileName(fileName);
}

// The transaction in flight uses the requests and the register access: it
// runs out (no further attempt) before they go. A window that was being shut
// down closes its adapter behind it, once.
Form2::~Form2()
{
    if (shuttingDown_)
        CloseAdapter();
    worker_.Finish({});
    worker_.Join();
    if (busLog_)
        busLog_->SetOnStop({}); // it would call a window that is gone
    // However the program ends; the bus log's last line comes after the
    // bus's own, with no transaction left to write beside it.
    TellSettingsProblem(true);
}

void Form2::ReadChargeOption()
{
    panels_->Get(ChargerRegisters::Id::ChargeOption).Read();
}

void Form2::ReadChargeCurrent()
{
    panels_->Get(ChargerRegisters::Id::ChargeCurrent).Read();
}

void Form2::ReadChargeVoltage()
{
    panels_->Get(ChargerRegisters::Id::ChargeVoltage).Read();
}

QString Form2::Caption()
{
    return QStringLiteral("rk9417/418/419 Evaluation Software Version %1.%2.%3")
        .arg(RkVersion::kMajor)
        .arg(RkVersion::kMinor)
        .arg(RkVersion::kRevision);
}

void Form2::BuildMenus()
{
    QMenu* mnuFile = menuBar()->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    QAction* mnuSaveRegisterValues = mnuFile->addAction(QStringLiteral("&Save Register Values\u2026"));
    mnuSaveRegisterValues->setObjectName(QStringLiteral("mnuSaveRegisterValues"));
    mnuSaveRegisterValues->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    mnuFile->addSeparator();
    QAction* mnuExit = mnuFile->addAction(QStringLiteral("Exit"));
    mnuExit->setObjectName(QStringLiteral("mnuExit"));
    connect(mnuExit, &QAction::triggered, this, &Form2::mnuExit_Click);

    QMenu* mnuHelp = menuBar()->addMenu(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    QAction* mnuAbout = mnuHelp->addAction(QStringLiteral("About rk9417/418/419 EVSW"));
    mnuAbout->setObjectName(QStringLiteral("mnuAbout"));
    connect(mnuAbout, &QAction::triggered, this, &Form2::aboutRequested);
}

void Form2::BuildRegisterArea()
{
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("clientArea"));
    setCentralWidget(client);
    // The background picture's banner band, drawn once from the client
    // area's top-left corner; the register area lies right below it.
    Resources::Init();
    // Its pixels are decoded during the start-up wait (PrepareToShow).
    background_ = new QLabel(client);
    background_->setObjectName(QStringLiteral("backgroundPicture"));
    background_->setGeometry(0, 0, kBackgroundWidth, kBackgroundHeight);

    picApplication_ = new QWidget(client);
    picApplication_->setObjectName(QStringLiteral("picApplication"));
    picApplication_->setAutoFillBackground(true);
    picApplication_->setGeometry(Twips::Rect(0, kPicTop, kWidthTwips, kPicHeight));
    // The timed modes' controls come first in the Tab order, then the panels
    // from the top down.
    const TimedModes::Controls timedControls = BuildTimedModeControls(*picApplication_);
    panels_ = new PanelSet(context_, *picApplication_, this);
    banner_ = new AdapterBanner(*picApplication_, usb_.Component());
    lblBusLogStopped_ = BuildBusLogLabel(*picApplication_);
    timedModes_ = new TimedModes(timedControls, context_, *panels_, DefaultInputFile(), this);
}

void Form2::AttachBusLog(TraceFile& log)
{
    busLog_ = &log;
    usb_.SetTraceFile(&log);
    // The log stops on whichever thread wrote the failed line.
    log.SetOnStop([this, toWindow = WindowHelpers::QueuedOn(*this)](const std::string& reason) {
        toWindow([this, text = QString::fromLocal8Bit(reason)] { ShowBusLogStopped(text); });
    });
}

void Form2::ShowBusLogStopped(const QString& reason)
{
    lblBusLogStopped_->setToolTip(reason);
    lblBusLogStopped_->show();
}

// A bridge pulled out or plugged in is handled as its event arrives, with
// no timer: an idle window sleeps until something happens.
void Form2::WatchAdapterEvents()
{
    auto* events = dynamic_cast<AdapterEvents*>(&usb_.Component());
    if (!events || events->EventDescriptor() < 0)
        return;
    auto* notifier = new QSocketNotifier(events->EventDescriptor(), QSocketNotifier::Read, this);
    notifier->setObjectName(QStringLiteral("adapterEvents"));
    // Once the bus's worker runs, the events are handled there, in turn with
    // the transactions; the notifier waits meanwhile, or it would fire again
    // and again for the same pending event.
    connect(notifier, &QSocketNotifier::activated, this, [this, events, notifier] {
        notifier->setEnabled(false);
        worker_.Touch([events] { events->HandleEvents(); }, [notifier] { notifier->setEnabled(true); });
    });
}

void Form2::Load()
{
    setWindowTitle(Caption());
    sIniFile = sIniFile.empty() ? std::string(PartVariables::kIniFileName) : sIniFile;
    // Read once for both settings: a settings file may hold other programs'
    // sections too.
    PartVariables::SettingsFile settings(sIniFile);
    settings.ReadIniValue(PartVariables::kSection, PartVariables::kWriteDelayKey, PartVariables::kWriteDelayDefault);
    // No transaction has been asked for yet, so the worker has not started
    // and the adapter is opened here.
    if (!usb_.OpenFirstFreeDevice()) {
        QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(),
                        QStringLiteral("USB Error. Insure USB cable is connected and Driver is working"),
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("usbErrorBox"));
        box.exec();
    }
    banner_->Refresh();
    // The window is made ready to appear while the second passes: its
    // picture, polish and native window cost nothing afterwards.
    prepareToShow_.start();
    startUpWait_(kWaitAfterOpenSeconds);
    access_.AddressCharger();
    ApplyOuterSize();
    picApplication_->setGeometry(Twips::Rect(0, kPicTop, kWidthTwips, kPicHeight));
    picApplication_->setVisible(true);
    timedModes_->SetRefreshInterval(ReadRefreshTimeSetting(settings));
    settingsProblem_ = settings.Problem();
    TellSettingsProblem(false);
    context_.bPanelUpdating = 0;
    timedModes_->ResetLastValues();
    timedModes_->DataInput().SetEnabled(false);
    timedModes_->ChargerTimeOut().SetEnabled(false);
    WindowHelpers::CenterForm(*this);
}

int32_t Form2::ReadRefreshTimeSetting(PartVariables::SettingsFile& settings) const
{
    const std::string text = settings.ReadIniValue(PartVariables::kSection, PartVariables::kRefreshTimeKey,
                                                   PartVariables::kRefreshTimeDefault);
    if (const auto interval = RefreshPeriod::FromBoxText(text))
        return *interval;
    std::fprintf(stderr,
                 "rk9417ev: \"Refresh Time\" in %s is \"%s\", not a number of seconds from 0 to 9999; using 1\n",
                 TerminalText::Escape(sIniFile).c_str(), TerminalText::Escape(TerminalText::Shortened(text)).c_str());
    return PartVariables::kDefaultRefreshIntervalMs;
}

void Form2::ApplyOuterSize()
{
    // The size is of the outer frame; the window manager's decorations are
    // known only once the window is shown, so showEvent corrects it.
    const QSize outer = Twips::Size(kWidthTwips, kHeightTwips);
    const QSize frame = frameGeometry().size() - geometry().size();
    resize(outer - frame);
}

void Form2::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    LoadBackground();
    if (sizedOnce_)
        return;
    sizedOnce_ = true;
    if (QWindow* shown = windowHandle())
        connect(shown, &QWindow::screenChanged, this, &Form2::LoadBackground);
    ApplyOuterSize();
    WindowHelpers::CenterForm(*this);
}

void Form2::LoadBackground()
{
    // Made for the screen's pixel ratio, and made again when the window
    // moves to a screen of another.
    const qreal ratio = std::max<qreal>(devicePixelRatioF(), 1);
    const QPixmap shown = background_->pixmap();
    if (!shown.isNull() && shown.devicePixelRatio() == ratio)
        return;
    background_->setPixmap(Resources::Picture(Resources::kBackground, ratio));
}

void Form2::PrepareToShow()
{
    LoadBackground();
    ensurePolished();
    winId();
}

// What the user asked before leaving runs to its end as long as the bus
// answers, a tick in flight included, so the chip is not left with half a
// set; a failing transfer is not tried again and what still waits is
// dropped. The adapter is then closed and the event loop ends. A stalled
// bus therefore costs the end at most the rest of one attempt. A failure box
// still open goes with the window, and no further one opens.
void Form2::ShutDown()
{
    if (shuttingDown_)
        return;
    shuttingDown_ = true;
    quitLock_.emplace(); // the last window closed does not end the loop before this
    timedModes_->StopTicks();
    context_.boxes.Close();
    requests_.BeginClosing();
    context_.actions.Close([this] { return requests_.FailedWhileClosing(); },
                           [this](const ActionQueue::Done& done) {
                               CloseAdapter();
                               QCoreApplication::exit(0);
                               quitLock_.reset();
                               done();
                           });
}

// Behind the transaction in flight, if any, which the worker's end waits for.
void Form2::CloseAdapter()
{
    if (adapterClosed_)
        return;
    adapterClosed_ = true;
    // The bus log says so once it has anything to say: a window that never
    // touched a register leaves it as it was.
    worker_.Finish([this, touched = requests_.Asked()] {
        usb_.CloseDevice();
        if (touched)
            usb_.Note("adapter closed");
    });
}

// The settings are written at start only, and nothing in the window shows
// them: a failure is told on standard error and in the bus log, once at
// start and once more at exit, where it is seen.
void Form2::TellSettingsProblem(bool atExit) const
{
    if (settingsProblem_.empty())
        return;
    const std::string line = (atExit ? "the settings were not kept in " : "cannot keep the settings in ") + sIniFile +
                             ": " + settingsProblem_ +
                             (atExit ? "; the next start tries again" : "; the defaults apply where it has none");
    std::fprintf(stderr, "rk9417ev: %s\n", TerminalText::Escape(line).c_str());
    std::fflush(stderr);
    if (busLog_ != nullptr)
        busLog_->Append(line);
}

void Form2::mnuExit_Click()
{
    ShutDown();
    // Gone from the screen at once, even while a stalled attempt runs out.
    hide();
}

// A close by the user or the system (a signal comes here too).
void Form2::closeEvent(QCloseEvent* event)
{
    event->accept();
    ShutDown();
}
