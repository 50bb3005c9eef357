// Where the window looks for its input data file when none is named.
#include "app/StartOptions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Each row gives DefaultInputFile two fresh temporary directories, one standing for the program's
// directory and one for the configuration directory, so no real directory is read or changed.
class TestStartOptions : public QObject {
    Q_OBJECT

private slots:
    void defaultInputFile_data()
    {
        QTest::addColumn<QString>("besideProgram"); // what lies in the program's directory
        QTest::addColumn<bool>("takesProgramDirectory");
        QTest::newRow("file beside the program is used") << "file" << true;
        QTest::newRow("nothing beside the program: configuration directory") << "" << false;
        // A directory that carries the file's name must not be taken for the file, so the choice
        // falls back to the configuration directory.
        QTest::newRow("a folder of that name is no input file") << "folder" << false;
    }
    void defaultInputFile()
    {
        QFETCH(QString, besideProgram);
        QFETCH(bool, takesProgramDirectory);
        QTemporaryDir program;
        QTemporaryDir config;
        const QString inProgram = program.filePath("rk9417InputData.txt");
        // The empty row creates nothing, leaving the program's directory empty.
        if (besideProgram == "file") {
            QFile file(inProgram);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("7904,2048,8192,4096\n");
        } else if (besideProgram == "folder") {
            QVERIFY(QDir(program.path()).mkdir("rk9417InputData.txt"));
        }

        const QString chosen = DefaultInputFile(program.path(), config.path());

        // Full paths are compared, built from the same file name in whichever directory the row
        // expects.
        QCOMPARE(chosen, takesProgramDirectory ? inProgram : config.filePath("rk9417InputData.txt"));
    }
};

QTEST_GUILESS_MAIN(TestStartOptions)
#include "tst_startoptions.moc"
