#include "common/uSafeFile.h"

#include "common/uPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace {

enum class TFaultOp { Create, Write, Sync, Close };

struct TFaultState {
    std::mutex Lock;
    bool Active = false;
    TWriteFaultPlan Plan;
    int Creates = 0, Writes = 0, Syncs = 0, Closes = 0;
};

TFaultState& Faults() {
    static TFaultState state;
    return state;
}

// The errno an installed plan makes this operation fail with, or 0.
int InjectedFault(const QString& path, TFaultOp op) {
    TFaultState& f = Faults();
    std::lock_guard lock(f.Lock);
    if (!f.Active || !path.contains(f.Plan.PathPart))
        return 0;
    auto hit = [&](int& seen, int failAt) { return ++seen == failAt ? f.Plan.Error : 0; };
    switch (op) {
    case TFaultOp::Create:
        return hit(f.Creates, f.Plan.FailCreate);
    case TFaultOp::Write:
        return hit(f.Writes, f.Plan.FailWrite);
    case TFaultOp::Sync:
        return hit(f.Syncs, f.Plan.FailSync);
    case TFaultOp::Close:
        return hit(f.Closes, f.Plan.FailClose);
    }
    return 0;
}

void NoteOpening(const QString& path) {
    std::function<void(const QString&)> opening;
    {
        TFaultState& f = Faults();
        std::lock_guard lock(f.Lock);
        if (f.Active && path.contains(f.Plan.PathPart))
            opening = f.Plan.Opening;
    }
    if (opening)
        opening(path);
}

QString SystemReason(int error) {
    return QString::fromStdString(std::generic_category().message(error));
}

// Writes of one process never collide on a temporary name; the pid keeps processes apart.
QString TemporaryName(const QString& target) {
    static std::atomic<int> counter{0};
    return QStringLiteral("%1.%2-%3.tmp").arg(target).arg(QCoreApplication::applicationPid()).arg(++counter);
}

} // namespace

TSafeFile::TSafeFile(const QString& path, TMode mode) : path_(path), mode_(mode) {}

TSafeFile::~TSafeFile() {
    Discard();
}

void TSafeFile::Fail(bool creating, const QString& reason) {
    if (!error_.isEmpty())
        return;
    reason_ = reason;
    error_ = QStringLiteral("%1 \"%2\". %3")
                 .arg(creating ? QStringLiteral("Cannot create file") : QStringLiteral("Cannot write file"),
                      QDir::toNativeSeparators(path_), reason);
    setErrorString(error_);
}

bool TSafeFile::Open() {
    error_.clear();
    reason_.clear();
    committed_ = false;
    // A link is followed, so that the file it names is replaced and the link stays.
    const QFileInfo info(path_);
    const QString target = info.isSymLink() ? info.symLinkTarget() : path_;
    NoteOpening(path_);
    if (const int e = InjectedFault(path_, TFaultOp::Create)) {
        Fail(true, SystemReason(e));
        return false;
    }
    if (mode_ == TMode::Append) {
        file_.setFileName(target);
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            Fail(true, file_.errorString());
            return false;
        }
        appendStart_ = file_.size();
    } else {
        bool opened = false;
        for (int attempt = 0; attempt < 100 && !opened; ++attempt) {
            file_.setFileName(TemporaryName(target));
            opened = file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered);
            // Only a name left behind by another run is worth another try.
            if (!opened && !QFile::exists(file_.fileName()))
                break;
        }
        if (!opened) {
            Fail(true, file_.errorString());
            return false;
        }
        if (QFile::exists(target))
            file_.setPermissions(QFile::permissions(target));
    }
    target_ = target;
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 TSafeFile::writeData(const char* data, qint64 size) {
    if (!error_.isEmpty())
        return -1;
    if (const int e = InjectedFault(path_, TFaultOp::Write)) {
        Fail(false, SystemReason(e));
        return -1;
    }
    // A short write (a disk that fills up on the way) sets no error; writing the rest gets the
    // system's reason.
    for (qint64 done = 0; done < size;) {
        const qint64 n = file_.write(data + done, size - done);
        if (n <= 0) {
            Fail(false, file_.errorString());
            return -1;
        }
        done += n;
    }
    return size;
}

bool TSafeFile::Commit() {
    if (!isOpen() || !file_.isOpen() || !error_.isEmpty()) {
        Discard();
        return false;
    }
    QString reason;
    if (const int e = InjectedFault(path_, TFaultOp::Sync))
        reason = SystemReason(e);
    else
        SyncFileToDisk(file_.handle(), &reason);
    if (reason.isEmpty()) {
        file_.close();
        if (const int e = InjectedFault(path_, TFaultOp::Close))
            reason = SystemReason(e);
        else if (file_.error() != QFileDevice::NoError)
            reason = file_.errorString();
    }
    if (reason.isEmpty() && mode_ == TMode::Replace)
        ReplaceFile(file_.fileName(), target_, &reason);
    if (!reason.isEmpty()) {
        Fail(false, reason);
        Discard();
        return false;
    }
    QIODevice::close();
    committed_ = true;
    return true;
}

void TSafeFile::Discard() {
    if (committed_ || target_.isEmpty())
        return;
    file_.close();
    if (mode_ == TMode::Replace)
        QFile::remove(file_.fileName());
    else
        QFile::resize(target_, appendStart_);
    target_.clear();
    if (isOpen())
        QIODevice::close();
}

void WriteFileReplacing(const QString& path, const QByteArray& bytes) {
    TSafeFile f(path);
    if (!f.Open() || f.write(bytes) != bytes.size() || !f.Commit())
        throw std::runtime_error(f.ErrorText().toStdString());
}

bool CheckDirectoryWritable(const QString& dir, QString* reason) {
    const QFileInfo info(dir);
    QString why;
    if (!info.exists())
        why = SystemReason(int(std::errc::no_such_file_or_directory));
    else if (!info.isDir())
        why = SystemReason(int(std::errc::not_a_directory));
    if (why.isEmpty()) {
        const QString probe = QDir(dir).filePath(QStringLiteral(".kestrune-write-check"));
        TSafeFile f(probe);
        if (!f.Open() || f.write("kestrune\n") != 9 || !f.Commit())
            why = f.Reason();
        QFile::remove(probe);
    }
    if (reason)
        *reason = why;
    return why.isEmpty();
}

TScopedWriteFaults::TScopedWriteFaults(const TWriteFaultPlan& plan) {
    TFaultState& f = Faults();
    std::lock_guard lock(f.Lock);
    f.Active = true;
    f.Plan = plan;
    f.Creates = f.Writes = f.Syncs = f.Closes = 0;
}

TScopedWriteFaults::~TScopedWriteFaults() {
    TFaultState& f = Faults();
    std::lock_guard lock(f.Lock);
    f.Active = false;
}

int TScopedWriteFaults::Writes() const {
    TFaultState& f = Faults();
    std::lock_guard lock(f.Lock);
    return f.Writes;
}
