/*
 * Tests the About window and its keeper. frmAbout fills its labels from a source made of two
 * functions, one giving the program file's path and one looking up its date, and Load writes every
 * text at once. AboutWindow keeps a single frmAbout: the OK picture only hides it, while the close
 * box destroys it, so the next Show loads again. CountingSource wraps the real date lookup and
 * counts its calls, which tells a fresh Load apart from a window that was only shown again. The
 * program file is made once in a temporary directory and stamped with a fixed date.
 */
#include "NamedControls.h"
#include "RkVersion.h"
#include "ScriptedVexlink.h"
#include "about/AboutWindow.h"
#include "about/frmAbout.h"
#include "adapter/frmUSB.h"
#include "app/Form2.h"

#include <QAction>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A program file source that counts how often the date is looked up.
struct CountingSource {
    QString path;
    int lookups = 0;

    // Both functions capture this, so the CountingSource must outlive every source made from it
    // and every window that uses one.
    ProgramFileDate::Source Make()
    {
        return {[this] { return path; },
                [this](const QString& file) {
                    // Each call is counted before it is passed on to the real lookup, whether or
                    // not the lookup succeeds.
                    ++lookups;
                    return ProgramFileDate::LastModified(file);
                }};
    }
};

// A missing label gives a text that names the control, so a compare fails with a readable message
// instead of dereferencing null.
QString TextOf(const QWidget& window, const char* name)
{
    const auto* label = window.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no control %1>").arg(QString::fromLatin1(name));
}

// The title and six labels in a fixed order, so two calls on one window can be compared to show
// that nothing was loaded again between them.
QStringList AllTexts(const QWidget& window)
{
    QStringList texts{window.windowTitle()};
    for (const char* name : {"Description", "RevisionLabel", "badpathlabel", "UpdateDate", "Copyright", "comments"})
        texts << TextOf(window, name);
    return texts;
}

} // namespace

class TestFrmAbout : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString programFile_;

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        programFile_ = dir_.filePath(QStringLiteral("rk9417ev"));
        QFile file(programFile_);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("program");
        // The write is flushed before the time is set; otherwise a later write could give the file
        // a new modification time.
        QVERIFY(file.flush()); // a later flush would stamp the file again
        // Midday, so that no time zone moves it to another day.
        QVERIFY(file.setFileTime(QDateTime(QDate(2025, 3, 7), QTime(12, 0)), QFileDevice::FileModificationTime));
    }

    // Some tests set the default locale to check the date format; it is put back after each test
    // so the ones that follow see the system's locale.
    void cleanup() { QLocale::setDefault(QLocale::system()); }

    void loadFillsEveryText_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("updated");
        // The file is stamped 7 March 2025, so the date shows as month, day and year: 03/07/2025
        // in the US locale, with only the separator changing for the other locales.
        QTest::newRow("slash") << "en_US"
                               << "Last Updated 03/07/2025";
        QTest::newRow("dot") << "de_DE"
                             << "Last Updated 03.07.2025";
        QTest::newRow("dash") << "sv_SE"
                              << "Last Updated 03-07-2025";
    }
    void loadFillsEveryText()
    {
        QFETCH(QString, locale);
        QFETCH(QString, updated);
        QLocale::setDefault(QLocale(locale));
        // A source built by hand: the path of the stamped file and the real date lookup,
        // uncounted.
        frmAbout about({[this] { return programFile_; }, ProgramFileDate::LastModified});

        about.Load();

        QCOMPARE(about.windowTitle(), QStringLiteral("About rk9417/418/419"));
        QCOMPARE(TextOf(about, "Description"), QStringLiteral("rk9417/418/419 Evaluation Software"));
        QCOMPARE(TextOf(about, "RevisionLabel"), QStringLiteral("Version 1.0.6"));
        QCOMPARE(TextOf(about, "UpdateDate"), updated);
        // The error label stays empty when the date could be read.
        QCOMPARE(TextOf(about, "badpathlabel"), QString());
        QCOMPARE(TextOf(about, "comments"), QString());
        QVERIFY(!TextOf(about, "Copyright").isEmpty());
        QCOMPARE(TextOf(about, "Copyright"), QString::fromUtf8(RkVersion::kLegalNotice));
    }

    void loadSpansTextLabelsAcrossWindow()
    {
        frmAbout about;
        about.Load();

        // 6225 twips wide with 110 twips each side: 7 pixels in, 400 wide.
        QCOMPARE(about.size(), QSize(415, 310));
        for (const char* name : {"Description", "RevisionLabel", "UpdateDate", "Copyright", "comments"}) {
            const QRect place = about.findChild<QLabel*>(QString::fromLatin1(name))->geometry();
            QCOMPARE(place.left(), 7);
            QCOMPARE(place.width(), 400);
        }
        QCOMPARE(about.findChild<QLabel*>(QStringLiteral("UpdateDate"))->geometry().top(), 216);
    }

    void windowHasNoMinimiseOrMaximise()
    {
        frmAbout about;
        QVERIFY(about.isWindow());
        QVERIFY(!(about.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(about.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(about.windowFlags() & Qt::WindowCloseButtonHint);
        QCOMPARE(about.palette().color(QPalette::Window), QColor(Qt::white));
    }

    void unreadableDateShowsErrorAndZeroDate_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        // Three ways to fail: a file that does not exist, a path that treats the regular program
        // file as a directory, and an empty path.
        QTest::newRow("no such file") << QStringLiteral("rk9417ev.exe") << "No such file or directory";
        QTest::newRow("file used as directory") << QStringLiteral("rk9417ev/rk9417ev") << "Not a directory";
        QTest::newRow("empty path") << QString() << "No such file or directory";
    }
    void unreadableDateShowsErrorAndZeroDate()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        // An empty row stays an empty path instead of becoming the directory's own path, so the
        // source really returns nothing.
        const QString file = path.isEmpty() ? QString() : dir_.filePath(path);
        frmAbout about({[file] { return file; }, ProgramFileDate::LastModified});

        about.Load();

        QCOMPARE(TextOf(about, "badpathlabel"), error);
        // A failed lookup shows the zero date, 1 January 1970, in the US format set above.
        QCOMPARE(TextOf(about, "UpdateDate"), QStringLiteral("Last Updated 01/01/1970"));
        QCOMPARE(TextOf(about, "Description"), QStringLiteral("rk9417/418/419 Evaluation Software"));
        QCOMPARE(TextOf(about, "RevisionLabel"), QStringLiteral("Version 1.0.6"));
        QCOMPARE(TextOf(about, "Copyright"), QString::fromUtf8(RkVersion::kLegalNotice));
        QCOMPARE(about.windowTitle(), QStringLiteral("About rk9417/418/419"));
        // The error sizes its label to fit.
        const auto* label = about.findChild<QLabel*>(QStringLiteral("badpathlabel"));
        QVERIFY(label->width() >= label->sizeHint().width());
    }

    void defaultSourceReadsRunningProgram()
    {
        // With both functions null, the test expects the date of the running test program's own
        // file.
        frmAbout about(ProgramFileDate::Source{nullptr, nullptr});
        about.Load();

        const QDate built = QFileInfo(QCoreApplication::applicationFilePath()).lastModified().date();
        // The separator comes from whatever default locale is in force, so the expected text
        // matches the one the window builds.
        const QString separator = ProgramFileDate::DateSeparator(QLocale());
        QCOMPARE(TextOf(about, "badpathlabel"), QString());
        QCOMPARE(TextOf(about, "UpdateDate"),
                 QStringLiteral("Last Updated ") + ProgramFileDate::MonthDayYear(built, separator));
    }

    void okPictureBeepsAndHidesWithoutReload()
    {
        QWidget owner;
        CountingSource source{programFile_};
        AboutWindow keeper(&owner, source.Make());
        keeper.Show();
        QPointer<frmAbout> first = keeper.Window();
        QVERIFY(first && first->isVisible());
        const QStringList texts = AllTexts(*first);

        // The OK button is a picture in a label, so it is clicked with the mouse rather than
        // triggered.
        QTest::mouseClick(first->findChild<QLabel*>(QStringLiteral("AboutOK")), Qt::LeftButton);

        QVERIFY(first);
        QVERIFY(!first->isVisible());
        keeper.Show();
        QCOMPARE(keeper.Window(), first.data());
        QVERIFY(first->isVisible());
        QCOMPARE(AllTexts(*first), texts);
        // A single lookup proves the second Show reused the hidden window without loading it
        // again.
        QCOMPARE(source.lookups, 1);
    }

    void releaseOutsideOkPictureIsNoClick()
    {
        QWidget owner;
        AboutWindow keeper(&owner);
        keeper.Show();
        auto* ok = keeper.Window()->findChild<QLabel*>(QStringLiteral("AboutOK"));

        // The press lands inside the picture and the release lands 20 pixels past its right edge;
        // the window must stay visible.
        QTest::mousePress(ok, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseRelease(ok, Qt::LeftButton, {}, QPoint(ok->width() + 20, 10));

        QVERIFY(keeper.Window()->isVisible());
    }

    void closeBoxUnloadsSoNextShowLoadsAgain()
    {
        QWidget owner;
        CountingSource source{programFile_};
        AboutWindow keeper(&owner, source.Make());
        keeper.Show();
        QPointer<frmAbout> first = keeper.Window();

        QVERIFY(first->close());

        // Closing destroys the window, possibly later, so the guarded pointer is polled until it
        // turns null.
        QTRY_VERIFY(first.isNull());
        QCOMPARE(keeper.Window(), nullptr);
        keeper.Show();
        QVERIFY(keeper.Window() != nullptr);
        QVERIFY(keeper.Window()->isVisible());
        // The second window ran Load again, so the date was looked up a second time.
        QCOMPARE(source.lookups, 2);
        QCOMPARE(TextOf(*keeper.Window(), "RevisionLabel"), QStringLiteral("Version 1.0.6"));
    }

    void secondMenuChoiceNeverOpensSecondWindow()
    {
        frmUSB usb(std::make_unique<ScriptedVexlink>());
        Form2 main(usb, dir_.filePath(QStringLiteral("rk9417EV.ini")).toStdString());
        CountingSource source{programFile_};
        // AttachAboutWindow returns the keeper that the main window's About menu action shows.
        AboutWindow* keeper = AttachAboutWindow(main, source.Make());
        auto* mnuAbout = main.findChild<QAction*>(QStringLiteral("mnuAbout"));
        QVERIFY(mnuAbout);

        mnuAbout->trigger();
        frmAbout* first = keeper->Window();
        QVERIFY(first && first->isVisible());
        mnuAbout->trigger();

        QCOMPARE(keeper->Window(), first);
        // Triggering the menu twice leaves exactly one frmAbout child and one lookup.
        QCOMPARE(main.findChildren<frmAbout*>().size(), 1);
        QCOMPARE(source.lookups, 1);
    }

    void mainWindowShowsBannerAndIcon()
    {
        frmUSB usb(std::make_unique<ScriptedVexlink>());
        Form2 main(usb, dir_.filePath(QStringLiteral("rk9417EV.ini")).toStdString());
        main.show();

        QVERIFY(!main.windowIcon().isNull());
        const auto* background = main.centralWidget()->findChild<QLabel*>(QStringLiteral("backgroundPicture"));
        QVERIFY(background);
        // The banner is 962 by 32 pixels at the window's top left.
        QCOMPARE(background->geometry(), QRect(0, 0, 962, 32));
        QCOMPARE(background->pixmap().size(), QSize(962, 32));
        // The register area starts right below the band.
        QCOMPARE(Named<QWidget>(main, "picApplication")->y(), 32);
        const QWidgetList stack = main.centralWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        // Direct children are listed from bottom to top, so the banner lies beneath the register
        // area.
        QVERIFY(stack.indexOf(background) < stack.indexOf(Named<QWidget>(main, "picApplication")));
    }
};

QTEST_MAIN(TestFrmAbout)
#include "tst_frmabout.moc"
