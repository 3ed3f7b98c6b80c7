/*
 * Builds log stamps from two process-wide formats; one mutex guards both, so a stamp never mixes
 * an old date format with a new time format.
 */
#include "common/uTime.h"

#include <mutex>

namespace {
std::mutex gFormatMutex;
QString gDate = QStringLiteral("dd.MM.yyyy");
QString gTime = QStringLiteral("H:mm:ss");
} // namespace

void SetTimeStampFormats(const QString& shortDate, const QString& longTime) {
    std::lock_guard lock(gFormatMutex);
    // An empty argument keeps the format in force.
    if (!shortDate.isEmpty())
        gDate = shortDate;
    if (!longTime.isEmpty())
        gTime = longTime;
}

QString LogTimeStamp(const QDateTime& at) {
    std::lock_guard lock(gFormatMutex);
    return at.toString(gDate) + QLatin1Char(' ') + at.toString(gTime);
}

QString StampedLine(const QString& text) {
    return LogTimeStamp() + text;
}
