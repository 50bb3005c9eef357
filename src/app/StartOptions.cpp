#include "app/StartOptions.h"

#include "adapter/ComponentRegistry.h"
#include "app/PartVariables.h"

#include <QCommandLineParser>
#include <QStandardPaths>

#include <cstdio>

QString DefaultSettingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           QLatin1String(PartVariables::kIniFileName);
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
    parser.addOptions({adapter, settings, trace});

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
    options.adapter = parser.value(adapter);
    options.settingsFile = parser.isSet(settings) ? parser.value(settings) : DefaultSettingsFile();
    options.trace = parser.isSet(trace);
    if (parser.isSet(settings) && options.settingsFile.isEmpty()) {
        std::fputs("rk9417ev: --settings needs a file name\n", stderr);
        exitCode = 2;
        return false;
    }
    return true;
}
