#pragma once
// Log-line time stamps: the short date, a space, the long time, in the configured formats
// (the defaults are those of Russian regional settings).

#include <QDateTime>
#include <QString>

void SetTimeStampFormats(const QString& shortDate, const QString& longTime);
QString LogTimeStamp(const QDateTime& at = QDateTime::currentDateTime());
// A stamped log line: the time stamp directly followed by `text`, which begins with ": ".
QString StampedLine(const QString& text);
