/*
 * Makes file writes fail at chosen steps and then compares the bytes on disk with what was there
 * before. The normal sequence is Open, the writes and Commit; without a successful Commit the
 * target must keep its old content. A TScopedWriteFaults object applies its plan while it is in
 * scope, so each test writes its starting file first and arms the faults afterwards. The last test
 * has the operating system itself refuse the write, in a child process.
 */
#include "common/uSafeFile.h"
#include "common/uTextFile.h"
#include "uQtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// The marker text keeps a vanished file apart from an empty one, which would otherwise both
// compare as no bytes.
QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A failed ASSERT leaves only this helper: it is recorded and the calling test goes on.
void Put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Three writes of a table, as a streaming writer makes them.
bool WriteInThreeParts(TSafeFile& f) {
    // The expected counts are the byte lengths, 7 for the header and 6 for each row. Evaluation
    // stops at the first write that falls short, so nothing is written after a failure.
    return f.write("header\n") == 7 && f.write("row 1\n") == 6 && f.write("row 2\n") == 6;
}

} // namespace

TEST(SafeFile, EveryFailingStepKeepsTheOldFileAndSaysWhy) {
    // The plan numbers say which call fails, counted from one: FailWrite = 3 lets the header and
    // row 1 through and stops row 2. Rows that set no Error expect the disk-full message; 5 is the
    // input/output error.
    struct Row {
        const char* name;
        TWriteFaultPlan plan;
        const char* error; // how the message begins
    } rows[] = {
        {"create", {.FailCreate = 1}, "Cannot create file"},
        {"first write", {.FailWrite = 1}, "Cannot write file"},
        {"a later write", {.FailWrite = 3}, "Cannot write file"},
        {"flush to disk", {.FailSync = 1}, "Cannot write file"},
        {"close", {.FailClose = 1}, "Cannot write file"},
        {"input/output error", {.FailClose = 1, .Error = 5}, "Cannot write file"},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("cities.txt");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Put(path, "old list\r\n");
        TScopedWriteFaults faults(row.plan);
        QString error;
        {
            TSafeFile f(path);
            EXPECT_FALSE(f.Open() && WriteInThreeParts(f) && f.Commit());
            // The message is copied out because the file object is gone by the time it is checked.
            // The inner scope must end first, since the directory is expected to be tidy only
            // after the destructor has run.
            error = f.ErrorText();
        } // a file given up without Commit is discarded
        EXPECT_EQ(Bytes(path), "old list\r\n");
        EXPECT_TRUE(error.startsWith(row.error)) << error.toStdString();
        EXPECT_TRUE(error.contains(QDir::toNativeSeparators(path)));
        EXPECT_TRUE(error.endsWith(row.plan.Error == 5 ? "Input/output error" : "No space left on device"))
            << error.toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"cities.txt"})
            << "a temporary file is left";
    }

    // Without faults the same steps replace the file, and the fault plan counted only its own files.
    TScopedWriteFaults faults({.PathPart = "other.txt", .FailWrite = 1});
    TSafeFile f(path);
    ASSERT_TRUE(f.Open() && WriteInThreeParts(f) && f.Commit()) << f.ErrorText().toStdString();
    EXPECT_EQ(Bytes(path), "header\nrow 1\nrow 2\n");
    EXPECT_EQ(faults.Writes(), 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"cities.txt"});
}

TEST(SafeFile, WriteTextFileThrowsAndKeepsTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("selection1.txt");
    WriteTextFile(path, {"Омск"});
    // The old bytes are read back from disk rather than spelled out, so the test does not depend
    // on the encoding or line end that WriteTextFile picks.
    const QByteArray before = Bytes(path);
    TScopedWriteFaults faults({.FailSync = 1});
    try {
        WriteTextFile(path, {"Томск"});
        ADD_FAILURE() << "no failure reported";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("No space left on device")) << e.what();
    }
    EXPECT_EQ(Bytes(path), before);
}

// An append is all or nothing: row 1 was written successfully, yet it goes too when row 2 fails.
// The failure also sticks, so Commit refuses although no later write went wrong.
TEST(SafeFile, FailedAppendIsCutBackAndAGoodOneKept) {
    QTemporaryDir dir;
    const QString path = dir.filePath("current.csv");
    Put(path, "header\n");
    {
        TScopedWriteFaults faults({.FailWrite = 2});
        TSafeFile f(path, TSafeFile::TMode::Append);
        ASSERT_TRUE(f.Open());
        EXPECT_EQ(f.write("row 1\n"), 6);
        EXPECT_EQ(f.write("row 2\n"), -1);
        EXPECT_FALSE(f.Commit());
    }
    EXPECT_EQ(Bytes(path), "header\n");
    TSafeFile f(path, TSafeFile::TMode::Append);
    ASSERT_TRUE(f.Open() && f.write("row 1\n") == 6 && f.Commit());
    EXPECT_EQ(Bytes(path), "header\nrow 1\n");
}

// The check has to try a real write, which is why a write fault makes it fail with the disk's
// reason. Hidden files are listed as well, so that a probe left under a dotted name would be
// noticed.
TEST(SafeFile, DirectoryCheck) {
    QTemporaryDir dir;
    QString reason;
    EXPECT_TRUE(CheckDirectoryWritable(dir.path(), &reason)) << reason.toStdString();
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "the probe is left";

    EXPECT_FALSE(CheckDirectoryWritable(dir.filePath("missing"), &reason));
    EXPECT_EQ(reason, "No such file or directory");
    Put(dir.filePath("file"), "x");
    EXPECT_FALSE(CheckDirectoryWritable(dir.filePath("file"), &reason));
    EXPECT_EQ(reason, "Not a directory");
    {
        TScopedWriteFaults faults({.FailWrite = 1});
        EXPECT_FALSE(CheckDirectoryWritable(dir.path(), &reason));
        EXPECT_EQ(reason, "No space left on device");
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"file"});
}

namespace {

// In a child process: writes 10000 bytes under a file size limit of 4096, prints the reason and
// exits 0 when the write failed.
[[noreturn]] void WriteUnderASizeLimit(const QString& path) {
    // By default this signal ends the process. Ignoring it makes the write return an error
    // instead, which is what the test needs.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    TSafeFile f(path);
    // Of the 10000 bytes at most 4096 fit under the limit, so the remaining 5904 are refused after
    // a partial write.
    const QByteArray bytes(10000, 'x');
    const bool written = f.Open() && f.write(bytes) == bytes.size() && f.Commit();
    // The reason goes to stderr because that is the stream a death test matches against.
    std::fprintf(stderr, "reason: %s\n", qPrintable(f.Reason()));
    // The code is inverted: 0 means the write failed as wanted. Exiting here skips the destructor
    // of f, so cleaning up is left to the parent's temporary directory.
    std::exit(written ? 1 : 0);
}

} // namespace

TEST(SafeFileDeathTest, AWriteCutShortByTheSystemGivesTheSystemsReason) {
    // A file size limit cuts a write short the way a disk that fills up on the way does: part of
    // the bytes go, then the system refuses the rest. In a child, since the limit is the process's.
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("table.csv");
    Put(path, "old");
    EXPECT_EXIT(WriteUnderASizeLimit(path), testing::ExitedWithCode(0), "reason: File too large");
    EXPECT_EQ(Bytes(path), QByteArray("old"));
}
