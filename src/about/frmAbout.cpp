/*
 * Builds the About window at fixed twip positions, and Load then fills in its texts from RkVersion
 * and the program file's date. Load also stretches the text labels across the window's width. The
 * Source functions are completed in the constructor, so ShowFileDate calls them without checking.
 * The error label sits above the OK picture but passes mouse events through, so a click on the
 * picture still works. OK only hides the window, while its close box deletes it.
 */
#include "about/frmAbout.h"

#include "Resources.h"
#include "RkVersion.h"
#include "about/PictureButton.h"
#include "ui/Twips.h"
#include "ui/WindowHelpers.h"

#include <QApplication>
#include <QLabel>

namespace {

// Design size of the window's client area, in twips.
constexpr int kDesignWidth = 6225;
constexpr int kDesignHeight = 4650;

// Once loaded, the text labels span the window with this margin on each side.
constexpr int kLabelMargin = 110;

const QColor kWhite{255, 255, 255};
const QColor kOkBackground{255, 255, 192}; // light yellow

QFont LargeLabelFont()
{
    QFont font(QStringLiteral("MS Sans Serif"), 12);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QString VersionLine()
{
    return QStringLiteral("Version %1.%2.%3").arg(RkVersion::kMajor).arg(RkVersion::kMinor).arg(RkVersion::kRevision);
}

// An empty function in the source would throw when called; fall back to
// the real program file and date instead.
ProgramFileDate::Source Completed(ProgramFileDate::Source source)
{
    if (!source.programPath)
        source.programPath = ProgramFileDate::RunningProgramPath;
    if (!source.lastModified)
        source.lastModified = ProgramFileDate::LastModified;
    return source;
}

} // namespace

frmAbout::frmAbout(ProgramFileDate::Source source, QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint),
      source_(Completed(std::move(source)))
{
    setObjectName(QStringLiteral("frmAbout"));
    // The deletion clears AboutWindow's QPointer, so the next Show builds and loads a new window.
    setAttribute(Qt::WA_DeleteOnClose);
    QPalette white = palette();
    white.setColor(QPalette::Window, kWhite);
    setPalette(white);
    // Without auto-fill, the white set in the palette would not be painted.
    setAutoFillBackground(true);
    resize(Twips::Size(kDesignWidth, kDesignHeight));
    BuildControls();
}

QLabel* frmAbout::AddLabel(const char* name, int left, int top, int width, int height)
{
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(Twips::Rect(left, top, width, height));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    // Each label paints its own background in the palette it inherits from the window.
    label->setAutoFillBackground(true);
    return label;
}

void frmAbout::BuildControls()
{
    Resources::Init();

    Image2 = new QLabel(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(Twips::Rect(1800, 0, 2655, 540));
    // Resources::Picture uses the @2x file when the ratio is above 1, and falls back to the plain
    // file when that is missing.
    Image2->setPixmap(Resources::Picture(Resources::kAboutBanner, devicePixelRatioF()));

    Description = AddLabel("Description", 0, 720, 6255, 375);
    Description->setFont(LargeLabelFont());
    RevisionLabel = AddLabel("RevisionLabel", 2160, 1200, 1815, 495);
    RevisionLabel->setFont(LargeLabelFont());

    AboutOK = new PictureButton(this);
    AboutOK->setObjectName(QStringLiteral("AboutOK"));
    AboutOK->setGeometry(Twips::Rect(2400, 1560, 1280, 1500));
    AboutOK->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette yellow = AboutOK->palette();
    yellow.setColor(QPalette::Window, kOkBackground);
    AboutOK->setPalette(yellow);
    // The yellow shows wherever the picture does not cover the label's area.
    AboutOK->setAutoFillBackground(true);
    AboutOK->setPixmap(Resources::Picture(Resources::kAboutOk, devicePixelRatioF()));
    AboutOK->setToolTip(QStringLiteral("OK"));
    connect(AboutOK, &PictureButton::clicked, this, &frmAbout::AboutOK_Click);

    // Sizes itself to its text. It lies over the OK picture so that an error
    // stays readable, and lets clicks through to the picture.
    badpathlabel = new QLabel(this);
    badpathlabel->setObjectName(QStringLiteral("badpathlabel"));
    // Only positioned here. adjustSize in Load and ShowFileDate fits it to its text.
    badpathlabel->move(Twips::Point(0, 1680));
    badpathlabel->setAutoFillBackground(true);
    badpathlabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    badpathlabel->raise();

    UpdateDate = AddLabel("UpdateDate", 120, 3240, 6015, 255);
    Copyright = AddLabel("Copyright", 120, 3600, 5895, 375);
    comments = AddLabel("comments", 120, 4080, 5895, 495);
}

void frmAbout::Load()
{
    WindowHelpers::CenterForm(*this);
    // Clears any earlier message and shrinks the label, so it covers nothing when the lookup
    // succeeds.
    badpathlabel->clear();
    badpathlabel->adjustSize();
    Description->setText(QString::fromUtf8(RkVersion::kFileDescription));
    RevisionLabel->setText(VersionLine());
    ShowFileDate();
    comments->setText(QString::fromUtf8(RkVersion::kComments));
    Copyright->setText(QString::fromUtf8(RkVersion::kLegalNotice));
    setWindowTitle(QStringLiteral("About rk9417/418/419"));
    // Keeps each label's design top and height and replaces only its left edge and width.
    SpanLabelsAcrossWindow();
}

void frmAbout::ShowFileDate()
{
    const ProgramFileDate::Lookup found = source_.lastModified(source_.programPath());
    // Stays at the epoch date both on error and when the lookup returns an invalid date with no
    // error.
    QDate shown = ProgramFileDate::kZeroDate;
    if (!found.error.isEmpty()) {
        badpathlabel->setText(found.error);
        badpathlabel->adjustSize();
    } else if (found.date.isValid()) {
        shown = found.date;
    }
    // QLocale() is the application's default locale, so the separator follows its short format.
    const QString separator = ProgramFileDate::DateSeparator(QLocale());
    UpdateDate->setText(QStringLiteral("Last Updated ") + ProgramFileDate::MonthDayYear(shown, separator));
}

void frmAbout::SpanLabelsAcrossWindow()
{
    // At the design width of 6225 twips this gives 6225 - 220 = 6005 twips, with 110 left free on
    // each side.
    const int spanTwips = Twips::FromPixels(width()) - 2 * kLabelMargin;
    for (QLabel* label : {Description, RevisionLabel, UpdateDate, Copyright, comments}) {
        const QRect design = label->geometry();
        label->setGeometry(Twips::ToPixels(kLabelMargin), design.y(), Twips::ToPixels(spanTwips), design.height());
    }
}

void frmAbout::AboutOK_Click()
{
    // The window is only hidden, not deleted, so a later Show brings back the same window with its
    // texts.
    QApplication::beep();
    hide();
}
