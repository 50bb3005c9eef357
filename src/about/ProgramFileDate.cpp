/*
 * Reads the running program's file time as a local date and writes dates as month, day and year
 * with the locale's short-date separator. LastModified reports a failure as the system's message
 * instead of throwing, and leaves the caller to choose a fallback date.
 */
#include "ProgramFileDate.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <chrono>
#include <filesystem>
#include <system_error>

namespace ProgramFileDate {

QString RunningProgramPath()
{
    return QCoreApplication::applicationFilePath();
}

Lookup LastModified(const QString& path)
{
    std::error_code failure;
    const std::filesystem::path file(QFile::encodeName(path).toStdString());
    // The error_code overload does not throw, so a missing or unreadable file only fills failure.
    const auto written = std::filesystem::last_write_time(file, failure);
    if (failure)
        return {QDate(), QString::fromStdString(failure.message())};
    // file_clock need not share the Unix epoch, so to_sys converts it before the seconds are
    // counted.
    const auto sinceEpoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
    return {QDateTime::fromSecsSinceEpoch(seconds).date(), QString()};
}

static bool IsDateFormatLetter(QChar c)
{
    return c.isLetterOrNumber() || c.isSpace() || c == u'\'';
}

QString DateSeparator(const QLocale& locale)
{
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    // Takes the first character that is not a letter, digit, space or quote: "dd.MM.yy" gives ".".
    for (QChar c : format) {
        if (!IsDateFormatLetter(c))
            return QString(c);
    }
    return QStringLiteral("/");
}

static QString Digits(int number, int width)
{
    // Pads with zeros to the width, so month 3 becomes "03" and year 987 becomes "0987".
    return QStringLiteral("%1").arg(number, width, 10, QChar(u'0'));
}

QString MonthDayYear(QDate date, const QString& separator)
{
    // Joined piece by piece: substituting into one pattern would read the
    // digits after a placeholder as part of its number.
    return Digits(date.month(), 2) + separator + Digits(date.day(), 2) + separator + Digits(date.year(), 4);
}

} // namespace ProgramFileDate
