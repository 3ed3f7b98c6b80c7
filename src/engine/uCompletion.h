#pragma once
// Pure pieces of the end of a run: the duration line and the names of the numbered files.

#include <QDateTime>
#include <QString>
#include <cstdint>

// "Сбор занял 3ч:4м:5с", or with whole days "Сбор занял 1д.14ч:0м:10с".
QString RunDurationText(const QDateTime& start, const QDateTime& end);

// "log-<tick>.txt" and "crash-<tick>.txt", the tick written as a signed 32-bit number.
QString LogFileName(int32_t tick);
QString CrashReportFileName(int32_t tick);
// The log file's path in `directory` with the tick count of this moment.
QString LogFilePathNow(const QString& directory);
