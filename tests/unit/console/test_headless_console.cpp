#include "console/cli/uHeadlessConsole.h"
#include "uQtPrinters.h"

#include <gtest/gtest.h>

TEST(HeadlessConsole, KeepsEveryLogLineExactly) {
    THeadlessConsole console;
    // A line the code page cannot carry is kept as it was, and so is an empty one.
    const QStringList lines = {
        QStringLiteral("14.12.2026 21:00:00: Загружаем организацию: 70000001000000000"), QString(),
        QStringLiteral("Гарантия ✓ 中文"), QStringLiteral("last")};
    for (const QString& line : lines)
        console.AppendLog(line);
    EXPECT_EQ(console.Lines(), lines);
    EXPECT_EQ(console.LogLineCount(), lines.size());
    console.ClearLog();
    EXPECT_EQ(console.LogLineCount(), 0);
}
