#pragma once
// Files written so that a failure never costs the previous contents: every write, the flush to
// disk and the close are checked. Replacing writes go to a temporary file in the same directory
// that is renamed over the target only when all of that succeeded; appends are cut back to
// their starting size when they fail.
//
// Threads: a TSafeFile belongs to the thread that opened it. The fault plan below is
// process-wide and may be installed from any thread.

#include <QFile>
#include <QIODevice>
#include <QString>
#include <functional>
#include <memory>

class TSafeFile : public QIODevice {
public:
    enum class TMode { Replace, Append };

    explicit TSafeFile(const QString& path, TMode mode = TMode::Replace);
    ~TSafeFile() override; // an open, uncommitted file is discarded

    // Creates the temporary file (Replace) or opens the target for appending.
    bool Open();
    // Flushes to disk, closes and, for Replace, renames over the target. On failure the
    // target keeps what it held before and ErrorText() says why.
    bool Commit();
    // Drops what was written: the temporary file is removed, an append is cut back.
    void Discard();

    QString Path() const { return path_; }
    // "Cannot create file "<path>". <reason>" or "Cannot write file "<path>". <reason>", the
    // reason being the system's ("No space left on device").
    QString ErrorText() const { return error_; }
    // The system's reason alone.
    QString Reason() const { return reason_; }

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    void Fail(bool creating, const QString& reason);

    QString path_;   // as given, for messages
    QString target_; // the file that changes (a link's target); empty while nothing is open
    TMode mode_;
    QFile file_; // the temporary file, or the target when appending
    qint64 appendStart_ = 0;
    bool committed_ = false;
    QString error_, reason_;
};

// Writes `bytes` as the whole new content of `path`; throws std::runtime_error with
// TSafeFile's error text on failure, leaving the old file in place.
void WriteFileReplacing(const QString& path, const QByteArray& bytes);

// Whether files can be written in `dir`: a small file is created, written, flushed to disk and
// removed. On failure `reason` gets the system's reason.
bool CheckDirectoryWritable(const QString& dir, QString* reason);

// Test seam: makes the checked writes of this process fail as a full or broken disk would, and
// shows who opens which file. Production never installs one. Counting covers only files whose target path
// contains PathPart (every file when it is empty).
struct TWriteFaultPlan {
    QString PathPart = {};
    int FailCreate = 0; // the Nth creation or open fails (1 = the first); 0 = none
    int FailWrite = 0;  // the Nth write call fails
    int FailSync = 0;   // the Nth flush to disk fails
    int FailClose = 0;  // the Nth close fails
    int Error = 28;     // errno of the failure; 28 is ENOSPC
    // Told of every matching file about to be opened, on the thread that opens it.
    std::function<void(const QString& path)> Opening = {};
};

class TScopedWriteFaults {
public:
    explicit TScopedWriteFaults(const TWriteFaultPlan& plan);
    ~TScopedWriteFaults();
    TScopedWriteFaults(const TScopedWriteFaults&) = delete;
    TScopedWriteFaults& operator=(const TScopedWriteFaults&) = delete;
    // How many write calls on matching files were seen so far.
    int Writes() const;
};
