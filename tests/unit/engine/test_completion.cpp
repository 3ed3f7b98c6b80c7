/*
 * Checks exact strings: how a run's duration is worded from two moments, and how a tick number
 * turns into a log or crash file name.
 */
#include "engine/uCompletion.h"

#include <gtest/gtest.h>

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
    // UTC has no daylight saving jump, so start plus row.ms is that far off on the clock as well.
    // The row of 38 h 10 s passes February 1 and must give 1 day, 14 h, 10 s.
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
    // Only the front is compared, as the tick is not known here.
    EXPECT_TRUE(LogFilePathNow("dir").startsWith("dir/log-"));
}
