#include "app/StartOptions.h"

#include "adapter/ComponentRegistry.h"
#include "app/ArgumentText.h"
#include "core/InputDataFile.h"
#include "core/PartVariables.h"
#include "core/TerminalText.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>
#include <pwd.h>
#include <unistd.h>

namespace {

// $XDG_CONFIG_HOME, or .config in the home folder. Without HOME, Qt would
// take the root folder for the home folder; the password database knows the
// user's own. Empty when neither says where it is.
QString ConfigDirectory()
{
    if (!qEnvironmentVariableIsEmpty("HOME") || qEnvironmentVariable("XDG_CONFIG_HOME").startsWith(QLatin1Char('/')))
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const passwd* entry = ::getpwuid(::geteuid());
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/')
        return {};
    QString home = QFile::decodeName(entry->pw_dir);
    while (home.endsWith(QLatin1Char('/')))
        home.chop(1);
    return home + QStringLiteral("/.config");
}

} // namespace

QString DefaultSettingsFile()
{
    const QString folder = ConfigDirectory();
    if (folder.isEmpty())
        return {};
    return folder + QLatin1Char('/') + QLatin1String(PartVariables::kIniFileName);
}

QString DefaultInputFile(const QString& programDirectory, const QString& configDirectory)
{
    QString besideProgram = programDirectory + QLatin1Char('/') + QLatin1String(InputDataFile::kFileName);
    if (QFileInfo(besideProgram).isFile() || configDirectory.isEmpty())
        return besideProgram;
    return configDirectory + QLatin1Char('/') + QLatin1String(InputDataFile::kFileName);
}

QString DefaultInputFile()
{
    return DefaultInputFile(QCoreApplication::applicationDirPath(), ConfigDirectory());
}

namespace {

// The program's options, shared by the early answer to --help and --version
// and by the full parse.
class StartOptionParser {
public:
    StartOptionParser();

    QCommandLineParser parser;
    // --help-all is Qt's name for help with the window system's options as
    // well; those are known only once the window system has started, so it
    // answers as --help does, and the help says so.
    const QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("help-all")},
                                  QStringLiteral("Displays this help.")};
    const QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("V"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information.")};
    const QCommandLineOption adapter{QStringLiteral("adapter"),
                                     QStringLiteral("Open this adapter instead of the first free one."),
                                     QStringLiteral("NAME")};
    const QCommandLineOption settings{
        QStringLiteral("settings"),
        QStringLiteral("The settings file to use (default: %1).").arg(DefaultSettingsFile()), QStringLiteral("FILE")};
    const QCommandLineOption trace{QStringLiteral("trace"),
                                   QStringLiteral("Print every SMBus word transaction on standard error.")};
    const QCommandLineOption traceFile{
        QStringLiteral("trace-file"),
        QStringLiteral("Append every SMBus word transaction to FILE, each line after its local time."),
        QStringLiteral("FILE")};
    // An installed program's directory is not writable by its user, so the
    // input data file can live elsewhere.
    const QCommandLineOption inputFile{
        QStringLiteral("input-file"),
        QStringLiteral("The input data file that Input by File reads (default: %1 in the program's directory "
                       "when it is there, otherwise in the configuration directory; here: %2).")
            .arg(QLatin1String(InputDataFile::kFileName), DefaultInputFile()),
        QStringLiteral("FILE")};
    const QCommandLineOption quitAfterShow{
        QStringLiteral("quit-after-show"),
        QStringLiteral("Benchmarking aid: end as soon as the window has been shown for the first time.")};

    // Prints the help or the version when asked for; true when it did.
    bool AnswerHelpOrVersion() const;
};

StartOptionParser::StartOptionParser()
{
    parser.setApplicationDescription(
        QStringLiteral("rk9417/418/419 Evaluation Software: reads and writes the charger's registers.\n\n"
                       "Adapters:\n") +
        QString::fromStdString(ComponentRegistry::Describe()));
    parser.addOptions({help, version, adapter, settings, trace, traceFile, inputFile, quitAfterShow});
}

bool StartOptionParser::AnswerHelpOrVersion() const
{
    if (parser.isSet(help)) {
        // The parser names the program by the path it was started with.
        QString text = parser.helpText();
        const QString usage = QStringLiteral("Usage: ");
        const QString started = usage + QCoreApplication::arguments().value(0);
        if (text.startsWith(started))
            text.replace(0, started.size(), usage + QStringLiteral("rk9417ev"));
        std::fputs(qPrintable(text), stdout);
        return true;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return true;
    }
    return false;
}

} // namespace

bool AnswerHelpOrVersion(const QStringList& arguments)
{
    StartOptionParser options;
    // A command line this parse does not take (one with the window system's
    // own options) is left to the full parse once the window system is up.
    return options.parser.parse(arguments) && options.AnswerHelpOrVersion();
}

bool ParseStartOptions(const QStringList& arguments, StartOptions& options, int& exitCode)
{
    StartOptionParser startOptions;
    QCommandLineParser& parser = startOptions.parser;
    const QCommandLineOption& adapter = startOptions.adapter;
    const QCommandLineOption& settings = startOptions.settings;
    const QCommandLineOption& trace = startOptions.trace;
    const QCommandLineOption& traceFile = startOptions.traceFile;
    const QCommandLineOption& inputFile = startOptions.inputFile;
    const QCommandLineOption& quitAfterShow = startOptions.quitAfterShow;

    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "rk9417ev: %s\nTry 'rk9417ev --help'.\n",
                     TerminalText::Escape(ArgumentText::Encode(parser.errorText())).c_str());
        exitCode = 2;
        return false;
    }
    if (startOptions.AnswerHelpOrVersion()) {
        exitCode = 0;
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "rk9417ev: unexpected argument '%s'\nTry 'rk9417ev --help'.\n",
                     TerminalText::Escape(ArgumentText::Encode(parser.positionalArguments().constFirst())).c_str());
        exitCode = 2;
        return false;
    }
    options.adapter = ArgumentText::Encode(parser.value(adapter));
    options.settingsFile = parser.isSet(settings) ? ArgumentText::Encode(parser.value(settings))
                                                  : QFile::encodeName(DefaultSettingsFile()).toStdString();
    if (options.settingsFile.empty() && !parser.isSet(settings)) {
        std::fputs("rk9417ev: no home folder to keep the settings in: HOME is not set and the password database "
                   "names none; give the settings file with --settings FILE\n",
                   stderr);
        exitCode = 2;
        return false;
    }
    options.trace = parser.isSet(trace);
    options.quitAfterShow = parser.isSet(quitAfterShow);
    if (parser.isSet(adapter) && options.adapter.empty()) {
        std::fputs("rk9417ev: --adapter needs an adapter name\n", stderr);
        exitCode = 2;
        return false;
    }
    if (parser.isSet(settings) && options.settingsFile.empty()) {
        std::fputs("rk9417ev: --settings needs a file name\n", stderr);
        exitCode = 2;
        return false;
    }
    options.traceFile = ArgumentText::Encode(parser.value(traceFile));
    if (parser.isSet(traceFile) && options.traceFile.empty()) {
        std::fputs("rk9417ev: --trace-file needs a file name\n", stderr);
        exitCode = 2;
        return false;
    }
    options.inputFile = parser.isSet(inputFile) ? ArgumentText::Encode(parser.value(inputFile))
                                                : QFile::encodeName(DefaultInputFile()).toStdString();
    if (options.inputFile.empty()) {
        std::fputs("rk9417ev: --input-file needs a file name\n", stderr);
        exitCode = 2;
        return false;
    }
    return true;
}
