/*
 * Checks that THeadlessConsole keeps log lines unchanged in memory and that SaveLog writes them,
 * followed by the extra lines, as the bytes EncodeTextLines gives for CRLF and the legacy
 * encoding. The steps share one console and one path and depend on their order: the full save
 * leaves the bytes that the failing save must preserve, and only then is the log cleared and saved
 * empty.
 */
#include "common/uSafeFile.h"
#include "common/uTextFile.h"
#include "console/cli/uHeadlessConsole.h"
#include "uQtPrinters.h"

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

TEST(HeadlessConsole, KeepsEveryLogLineExactlyAndWritesTheLogAsTextFilesAre) {
    THeadlessConsole console;
    QStringList lines;
    // More than one chunk of the writer, a line the code page cannot carry, an empty one.
    for (int i = 0; i < 3000; ++i)
        lines << QStringLiteral("14.12.2026 21:00:%1: Загружаем организацию: %2")
                     .arg(i % 60, 2, 10, QLatin1Char('0'))
                     .arg(70000001000000000LL + i);
    lines << QString() << QStringLiteral("Гарантия ✓ 中文") << QStringLiteral("last");
    for (const QString& line : lines)
        console.AppendLog(line);
    EXPECT_EQ(console.Lines(), lines);
    EXPECT_EQ(console.LogLineCount(), lines.size());

    QTemporaryDir dir;
    const QString path = dir.filePath("log-1.txt");
    const QStringList extra = {QStringLiteral("Сбор занял 0ч:0м:1с ✓"), QString()};
    console.SaveLog(path, extra);
    const QByteArray written = Bytes(path);
    EXPECT_EQ(written, EncodeTextLines(lines + extra, QStringLiteral("\r\n"), TTextEncoding::Legacy));

    // A write failing in the middle reports itself and leaves the earlier file.
    {
        // The faults last as long as this object, so the block must close before the later save,
        // which has to succeed.
        TScopedWriteFaults faults({.FailWrite = 2});
        EXPECT_THROW(console.SaveLog(path, {}), std::runtime_error);
    }
    EXPECT_EQ(Bytes(path), written);

    console.ClearLog();
    EXPECT_EQ(console.LogLineCount(), 0);
    console.SaveLog(path, {});
    EXPECT_EQ(Bytes(path), QByteArray());
}
