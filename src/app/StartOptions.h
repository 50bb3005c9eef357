#pragma once

#include <QString>
#include <QStringList>

// What the command line asks of a start of the window.
struct StartOptions {
    QString adapter;       // empty: the first free adapter
    QString settingsFile;  // the settings file to use
    QString inputFile;     // the input data file of input by file
    bool quitAfterShow = false;  // benchmarking: end once the window is shown
    bool trace = false;
};

// Parses the arguments. On --help or --version prints and sets exitCode to
// 0; on a malformed command line prints the reason and sets it to 2.
// Returns true when the program should go on.
bool ParseStartOptions(const QStringList& arguments, StartOptions& options, int& exitCode);

// $XDG_CONFIG_HOME/rk9417EV.ini, by default ~/.config/rk9417EV.ini.
QString DefaultSettingsFile();

// rk9417InputData.txt in the directory of the program's executable.
QString DefaultInputFile();
