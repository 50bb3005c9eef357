#pragma once

// rk9417ctl run as a process, as a script runs it, and what its tests read
// from its output: shared by the tool's test programs.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "PrivateMounts.h"
#include "RawProcess.h"

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CtlRun {

struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

inline Result Ctl(const QStringList& arguments)
{
    QProcess process;
    process.start(RK9417CTL_PATH, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit)
        qFatal("rk9417ctl %s did not end normally", qPrintable(arguments.join(' ')));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// The trace lines of the writes, in order: "cmd=0x14 data=0x0800 status=0".
inline QStringList TracedWrites(const QString& err)
{
    QStringList writes;
    static const QRegularExpression line("^write-word addr=0x12 (cmd=.*)$", QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(err); it.hasNext();)
        writes << it.next().captured(1);
    return writes;
}

inline QStringList Writes(const QStringList& commandsAndWords)
{
    QStringList writes;
    for (const auto& pair : commandsAndWords) {
        const auto parts = pair.split(':');
        writes << QString("cmd=0x%1 data=0x%2 status=0").arg(parts[0], parts[1]);
    }
    return writes;
}

inline const QStringList kFileWrites = {"12:7904", "14:0800", "15:2000", "3F:1000"};

// The words a register was given over a run, in order: "charge-current 0x14
// 0x0800 2048 mA" lines.
inline QMap<QString, QList<int>> WordsByRegister(const QString& out)
{
    QMap<QString, QList<int>> words;
    for (const auto& line : out.split('\n', Qt::SkipEmptyParts)) {
        const auto fields = line.split(' ');
        words[fields.value(0)] << fields.value(2).toInt(nullptr, 16);
    }
    return words;
}

// Read as bytes: Qt's listing leaves out names that are not UTF-8.
inline QStringList FolderEntries(const QString& path)
{
    QStringList names;
    DIR* folder = ::opendir(QFile::encodeName(path).constData());
    while (const dirent* entry = folder != nullptr ? ::readdir(folder) : nullptr)
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names << QString::fromLatin1(entry->d_name);
    if (folder != nullptr)
        ::closedir(folder);
    names.sort();
    return names;
}

inline void MakeOld(const QString& path)
{
    const timespec old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, AT_SYMLINK_NOFOLLOW), 0);
}

// "2026-12-13T14:05:09.042+01:00 read-word addr=0x12 cmd=0x14 data=0x0800 status=0"
inline const QRegularExpression kLogLine("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d) "
                                         "((read|write)-word addr=0x12 cmd=0x[0-9A-F]{2} data=(0x[0-9A-F]{4}|----) "
                                         "status=-?\\d+)$");

// The --trace lines among the messages on standard error.
inline QStringList TraceLines(const QString& err)
{
    QStringList lines;
    for (const auto& line : err.split('\n', Qt::SkipEmptyParts))
        if (line.startsWith("read-word") || line.startsWith("write-word"))
            lines << line;
    return lines;
}

inline QStringList LogLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// A folder of its own for each test program, with the files it writes.
class CtlFixture {
protected:
    QTemporaryDir dir_;

    QString WriteFile(const QString& name, const QByteArray& content)
    {
        QFile file(dir_.filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            qFatal("cannot write the fixture %s", qPrintable(file.fileName()));
        return file.fileName();
    }

    // A fresh simulated charger whose registers persist from one process to the next.
    QString FreshStateAdapter()
    {
        const QString state = dir_.filePath("state");
        QFile::remove(state);
        return "sim:state=" + state;
    }
};

} // namespace CtlRun
