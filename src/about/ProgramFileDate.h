#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

#include <functional>

// The program file and the date it was last changed, for the About window.
namespace ProgramFileDate {

// A last-modified date, or why it could not be had.
struct Lookup {
    QDate date;    // the local date; meaningful only when error is empty
    QString error; // the system's description of the failure, empty on success
};

// Shown when the date cannot be read: day zero of the clock that file times
// are kept in, the Unix epoch.
inline const QDate kZeroDate{1970, 1, 1};

// The running program's own file, as the platform names it.
QString RunningProgramPath();

// The local date on which the file at path was last modified.
Lookup LastModified(const QString& path);

// The separator the locale puts between the parts of a short date, "/" when
// its short format has none.
QString DateSeparator(const QLocale& locale);

// mm/dd/yyyy with each "/" replaced by separator.
QString MonthDayYear(QDate date, const QString& separator);

// Where the About window gets its path and date from; tests put in their own.
struct Source {
    std::function<QString()> programPath = RunningProgramPath;
    std::function<Lookup(const QString&)> lastModified = LastModified;
};

} // namespace ProgramFileDate
