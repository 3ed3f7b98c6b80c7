#include "runstate/uCompletion.h"

#include "common/uLib.h"
#include "common/uPlatform.h"
#include "common/uTextFile.h"
#include "records/uColumnStore.h"

#include <QDir>

QString RunDurationText(const QDateTime& start, const QDateTime& end) {
    constexpr qint64 kDay = qint64(24) * 3600 * 1000;
    // Real elapsed time: a change of the UTC offset (summer time) during the run does not count.
    const qint64 ms = std::max<qint64>(0, start.msecsTo(end));
    const qint64 days = ms / kDay;
    const qint64 seconds = ms % kDay / 1000;
    const int h = int(seconds / 3600), m = int(seconds / 60 % 60), s = int(seconds % 60);
    if (days >= 1)
        return QStringLiteral("Сбор занял %1д.%2ч:%3м:%4с").arg(days).arg(h).arg(m).arg(s);
    return QStringLiteral("Сбор занял %1ч:%2м:%3с").arg(h).arg(m).arg(s);
}

QString LogFileName(int32_t tick) {
    return QStringLiteral("log-%1.txt").arg(tick);
}

QString CrashReportFileName(int32_t tick) {
    return QStringLiteral("crash-%1.txt").arg(tick);
}

QString LogFilePathNow(const QString& directory) {
    return QDir(directory).filePath(LogFileName(TickCount32()));
}

void WriteLogFile(const QString& path, const TTextColumn& lines, const QStringList& extraLines) {
    // Line by line from the code-page bytes: a copy of a long log as strings would cost several
    // times its text.
    qsizetype next = 0;
    WriteLegacyLines(path, [&](QByteArray& out) {
        if (next < lines.size())
            lines.appendBytesTo(next, out);
        else if (next < lines.size() + extraLines.size())
            out += ToLegacy(extraLines[next - lines.size()]);
        else
            return false;
        ++next;
        return true;
    });
}
