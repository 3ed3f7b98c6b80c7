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

void OpenDocument(const QString& path, const std::function<void(const QString& reason)>& failed) {
    if (!QFileInfo::exists(path)) {
        failed(QStringLiteral("файл не найден"));
        return;
    }
    // Not detached, so that its exit status tells whether the desktop found an application. The
    // opener may hand over quickly or wait for the application; it is never waited for here.
    auto* opener = new QProcess;
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, failed](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            failed(QStringLiteral("не удалось запустить xdg-open (") + opener->errorString() +
                   QLatin1Char(')'));
            opener->deleteLater();
        }
    });
    QObject::connect(
        opener, &QProcess::finished, opener, [opener, failed](int code, QProcess::ExitStatus status) {
            if (status != QProcess::NormalExit || code != 0)
                failed(QStringLiteral("xdg-open не нашёл программу для этого файла (код %1)").arg(code));
            opener->deleteLater();
        });
    opener->start(QStringLiteral("xdg-open"), {path});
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
