#pragma once
// The data directory's lock: one run, list refresh or merge at a time in a directory, so that a
// second one never reads or removes the state of a live run. The lock is a file with the
// holder's process id; the lock of a process that is gone is taken over.
//
// Threads: a lock belongs to the thread that took it and is held until Release or destruction.

#include <QString>
#include <memory>

class QLockFile;

class TDataDirLock {
public:
    TDataDirLock();
    ~TDataDirLock();
    TDataDirLock(const TDataDirLock&) = delete;
    TDataDirLock& operator=(const TDataDirLock&) = delete;

    // Takes the lock of `dir`; false when another live process holds it (HolderPid() says which)
    // or the lock file cannot be made. Taking it again while held is a no-op. A lock file without
    // its holder's process id is a holder that is starting: it is given `startingHolderWaitMs` to
    // write it (or to be done).
    static constexpr int kStartingHolderWaitMs = 500;
    bool Acquire(const QString& dir, int startingHolderWaitMs = kStartingHolderWaitMs);
    void Release();
    bool Held() const;

    // After a refused Acquire: whether another live process holds it (else the lock file could not
    // be made), the holder's process id (0 when it is starting and has not written it yet), and the
    // operator's sentence, which names the holder or says that it is starting.
    bool Busy() const { return busy_; }
    qint64 HolderPid() const { return holderPid_; }
    QString RefusalText() const { return refusal_; }

    static QString LockFileName(); // in the data directory

private:
    std::unique_ptr<QLockFile> lock_;
    QString dir_;
    bool busy_ = false;
    qint64 holderPid_ = 0;
    QString refusal_;
};
