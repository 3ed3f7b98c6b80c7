#include "common/uDataDirLock.h"

#include <QDir>
#include <QLockFile>

TDataDirLock::TDataDirLock() = default;

TDataDirLock::~TDataDirLock() {
    Release();
}

QString TDataDirLock::LockFileName() {
    return QStringLiteral("kestrune.lock");
}

bool TDataDirLock::Acquire(const QString& dir) {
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
    if (lock->tryLock(0)) {
        lock_ = std::move(lock);
        dir_ = absolute;
        return true;
    }
    busy_ = lock->error() == QLockFile::LockFailedError;
    QString host, app;
    if (busy_)
        lock->getLockInfo(&holderPid_, &host, &app);
    const QString shown = QDir::toNativeSeparators(absolute);
    refusal_ =
        busy_ ? QStringLiteral("Папка данных %1 занята другим сбором (процесс %2)").arg(shown).arg(holderPid_)
              : QStringLiteral("Папка данных %1: не удалось создать файл блокировки %2")
                    .arg(shown, LockFileName());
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
