#pragma once
// Pieces of the end of a run: the duration line, the names of the numbered files and the log
// file's writing.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>

class TTextColumn;

// "Сбор занял 3ч:4м:5с", or with whole days "Сбор занял 1д.14ч:0м:10с".
QString RunDurationText(const QDateTime& start, const QDateTime& end);

// "log-<tick>.txt" and "crash-<tick>.txt", the tick written as a signed 32-bit number.
QString LogFileName(int32_t tick);
QString CrashReportFileName(int32_t tick);
// The log file's path in `directory` with the tick count of this moment.
QString LogFilePathNow(const QString& directory);
// Writes `lines`, then `extraLines`, to `path` as the log files are: CR LF after every line,
// the code page without byte-order mark. Throws std::exception on failure, the old file kept.
void WriteLogFile(const QString& path, const TTextColumn& lines, const QStringList& extraLines = {});
