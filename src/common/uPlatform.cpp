#include "common/uPlatform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <time.h>
#include <unistd.h>

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

int32_t TickCount32() {
    return static_cast<int32_t>(TickCount());
}

int64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + int64_t(ts.tv_nsec) / 1000000;
}

QString ExecutableDir() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

void OpenDocument(const QString& path) {
    // The desktop's own opener; a machine without one simply opens nothing.
    QProcess::startDetached(QStringLiteral("xdg-open"), {path});
}

namespace {
bool SystemFailure(QString* reason) {
    if (reason)
        *reason = QString::fromStdString(std::generic_category().message(errno));
    return false;
}
} // namespace

bool SyncFileToDisk(int handle, QString* reason) {
    return fsync(handle) == 0 || SystemFailure(reason);
}

bool ReplaceFile(const QString& from, const QString& to, QString* reason) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ||
           SystemFailure(reason);
}
