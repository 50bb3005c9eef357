#pragma once

#include <QString>
#include <QStringList>

#include <string>

// What the command line asks of a start of the window. Names are bytes,
// exactly as given, so that a file name that is not UTF-8 names that file.
struct StartOptions {
    std::string adapter;        // empty: the first free adapter
    std::string settingsFile;   // the settings file to use
    std::string inputFile;      // the input data file of input by file
    bool quitAfterShow = false; // benchmarking: end once the window is shown
    bool trace = false;
    std::string traceFile; // empty: no bus log in a file
};

// Answers --help (-h, --help-all) and --version (-V, -v) on standard output;
// true when the arguments asked for either. Needs only a QCoreApplication, so
// it runs before the window system is started and works without a display.
bool AnswerHelpOrVersion(const QStringList& arguments);

// Parses the arguments, decoded by ArgumentText. On --help or --version prints and sets exitCode to
// 0; on a malformed command line prints the reason and sets it to 2.
// Returns true when the program should go on.
bool ParseStartOptions(const QStringList& arguments, StartOptions& options, int& exitCode);

// $XDG_CONFIG_HOME/rk9417EV.ini, by default ~/.config/rk9417EV.ini.
QString DefaultSettingsFile();

// rk9417InputData.txt in the directory of the program's executable when it
// is there, as for a program unpacked into a folder of its own; otherwise in
// the user's configuration directory beside rk9417EV.ini, since the
// directory of an installed program (/usr/bin) is not the user's to write.
QString DefaultInputFile(const QString& programDirectory, const QString& configDirectory);
QString DefaultInputFile();
