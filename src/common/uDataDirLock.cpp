#include "common/uDataDirLock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLockFile>
#include <QThread>

TDataDirLock::TDataDirLock() = default;

TDataDirLock::~TDataDirLock() {
    Release();
}

QString TDataDirLock::LockFileName() {
    return QStringLiteral("kestrune.lock");
}

bool TDataDirLock::Acquire(const QString& dir, int startingHolderWaitMs) {
    const QString absolute = QDir(dir).absolutePath();
    if (Held() && absolute == dir_)
        return true;
    Release();
    busy_ = false;
    holderPid_ = 0;
    refusal_.clear();
    auto lock = std::make_unique<QLockFile>(QDir(absolute).filePath(LockFileName()));
    // Only a dead holder makes a lock stale: a run may well last longer than any age limit.
    lock->setStaleLockTime(0);
    // A holder that is starting has made the file and not yet written its process id into it: that
    // takes it a moment, and it may be done (the lock free again) as soon.
    QDeadlineTimer deadline(startingHolderWaitMs);
    while (true) {
        if (lock->tryLock(0)) {
            lock_ = std::move(lock);
            dir_ = absolute;
            return true;
        }
        busy_ = lock->error() == QLockFile::LockFailedError;
        QString host, app;
        if (!busy_ || (lock->getLockInfo(&holderPid_, &host, &app) && holderPid_ > 0) ||
            deadline.hasExpired())
            break;
        holderPid_ = 0;
        QThread::msleep(10);
    }
    const QString shown = QDir::toNativeSeparators(absolute);
    if (!busy_)
        refusal_ = QStringLiteral("Папка данных %1: не удалось создать файл блокировки %2")
                       .arg(shown, LockFileName());
    else if (holderPid_ > 0)
        refusal_ =
            QStringLiteral("Папка данных %1 занята другим сбором (процесс %2)").arg(shown).arg(holderPid_);
    else
        refusal_ =
            QStringLiteral("Папка данных %1 занята другим сбором (процесс ещё запускается)").arg(shown);
    return false;
}

void TDataDirLock::Release() {
    if (lock_)
        lock_->unlock();
    lock_.reset();
    dir_.clear();
}

bool TDataDirLock::Held() const {
    return lock_ && lock_->isLocked();
}
