#include "common/uSafeFile.h"
#include "common/uTextFile.h"
#include "records/uColumnStore.h"
#include "runstate/uCompletion.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(Completion, DurationTexts) {
    struct Row {
        const char* name;
        qint64 ms;
        const char* text;
    } rows[] = {
        {"nothing", 0, "Сбор занял 0ч:0м:0с"},
        {"milliseconds dropped", 999, "Сбор занял 0ч:0м:0с"},
        {"hours", (3 * 3600 + 4 * 60 + 5) * 1000LL + 900, "Сбор занял 3ч:4м:5с"},
        {"just under a day", 86399999, "Сбор занял 23ч:59м:59с"},
        {"a day and more", (38 * 3600 + 10) * 1000LL, "Сбор занял 1д.14ч:0м:10с"},
        {"a day and a half is one whole day", 36 * 3600 * 1000LL, "Сбор занял 1д.12ч:0м:0с"},
        {"exactly one day", 86400000, "Сбор занял 1д.0ч:0м:0с"},
        {"weeks", (17 * 86400 + 2 * 3600 + 59) * 1000LL, "Сбор занял 17д.2ч:0м:59с"},
        {"clock went back", -5000, "Сбор занял 0ч:0м:0с"},
    };
    const QDateTime start(QDate(2024, 1, 31), QTime(23, 30, 0), Qt::UTC);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RunDurationText(start, start.addMSecs(row.ms)).toStdString(), row.text);
    }
}

TEST(Completion, NumberedFileNamesCarryTheSignedTick) {
    EXPECT_EQ(LogFileName(123456), "log-123456.txt");
    EXPECT_EQ(LogFileName(INT32_MIN), "log--2147483648.txt");
    EXPECT_EQ(CrashReportFileName(-1), "crash--1.txt");
    EXPECT_TRUE(LogFilePathNow("dir").startsWith("dir/log-"));
}

TEST(Completion, TheLogFileHoldsEveryLineAsTextFilesAre) {
    TTextColumn log;
    QStringList lines;
    // More than one chunk of the writer, a line the code page cannot carry, an empty one.
    for (int i = 0; i < 3000; ++i)
        lines << QStringLiteral("14.12.2026 21:00:%1: Загружаем организацию: %2")
                     .arg(i % 60, 2, 10, QLatin1Char('0'))
                     .arg(70000001000000000LL + i);
    lines << QString() << QStringLiteral("Гарантия ✓ 中文") << QStringLiteral("last");
    for (const QString& line : lines)
        log.append(line);

    QTemporaryDir dir;
    const QString path = dir.filePath("log-1.txt");
    const QStringList extra = {QStringLiteral("Сбор занял 0ч:0м:1с ✓"), QString()};
    WriteLogFile(path, log, extra);
    const QByteArray written = Bytes(path);
    EXPECT_EQ(written, EncodeTextLines(lines + extra, QStringLiteral("\r\n"), TTextEncoding::Legacy));

    // A write failing in the middle reports itself and leaves the earlier file.
    {
        TScopedWriteFaults faults({.FailWrite = 2});
        EXPECT_THROW(WriteLogFile(path, log), std::runtime_error);
    }
    EXPECT_EQ(Bytes(path), written);

    WriteLogFile(path, TTextColumn());
    EXPECT_EQ(Bytes(path), QByteArray());
}
