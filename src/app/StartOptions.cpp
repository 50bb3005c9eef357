#include "app/StartOptions.h"

#include "adapter/ComponentRegistry.h"
#include "app/ArgumentText.h"
#include "core/InputDataFile.h"
#include "core/PartVariables.h"

#include <QCommandLineParser>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>

QString DefaultSettingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           QLatin1String(PartVariables::kIniFileName);
}

QString DefaultInputFile()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(InputDataFile::kFileName);
}

bool ParseStartOptions(const QStringList& arguments, StartOptions& options, int& exitCode)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("rk9417/418/419 Evaluation Software: reads and writes the charger's registers.\n\n"
                       "Adapters:\n") +
        QString::fromStdString(ComponentRegistry::Describe()));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption adapter(QStringLiteral("adapter"),
                                     QStringLiteral("Open this adapter instead of the first free one."),
                                     QStringLiteral("NAME"));
    const QCommandLineOption settings(QStringLiteral("settings"),
                                      QStringLiteral("The settings file to use (default: %1).").arg(DefaultSettingsFile()),
                                      QStringLiteral("FILE"));
    const QCommandLineOption trace(QStringLiteral("trace"),
                                   QStringLiteral("Print every SMBus word transaction on standard error."));
    // An installed program's directory is not writable by its user, so the
    // input data file can live elsewhere.
    const QCommandLineOption inputFile(
        QStringLiteral("input-file"),
        QStringLiteral("The input data file that Input by File reads (default: %1).").arg(DefaultInputFile()),
        QStringLiteral("FILE"));
    const QCommandLineOption quitAfterShow(
        QStringLiteral("quit-after-show"),
        QStringLiteral("Benchmarking aid: end as soon as the window has been shown for the first time."));
    parser.addOptions({adapter, settings, trace, inputFile, quitAfterShow});

    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "rk9417ev: %s\nTry 'rk9417ev --help'.\n", qPrintable(parser.errorText()));
        exitCode = 2;
        return false;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        exitCode = 0;
        return false;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        exitCode = 0;
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "rk9417ev: unexpected argument '%s'\nTry 'rk9417ev --help'.\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        exitCode = 2;
        return false;
    }
    options.adapter = ArgumentText::Encode(parser.value(adapter));
    options.settingsFile = parser.isSet(settings) ? ArgumentText::Encode(parser.value(settings))
                                                  : QFile::encodeName(DefaultSettingsFile()).toStdString();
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
    options.inputFile = parser.isSet(inputFile) ? ArgumentText::Encode(parser.value(inputFile))
                                                : QFile::encodeName(DefaultInputFile()).toStdString();
    if (options.inputFile.empty()) {
        std::fputs("rk9417ev: --input-file needs a file name\n", stderr);
        exitCode = 2;
        return false;
    }
    return true;
}
