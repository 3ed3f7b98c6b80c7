/*
 * Checks what TAppSettings::Load makes of kestrune.ini and of the KESTRUNE_API_KEY variable.
 * LoadIni writes the file, sets or clears the variable, loads, and clears the variable again, so
 * one row cannot leak into the next. The variable belongs to the whole process, so nothing else
 * may load settings at the same time.
 */
#include "service/uSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TAppSettings LoadIni(const QTemporaryDir& dir, const QByteArray& ini, const QByteArray& envKey = {}) {
    QFile f(dir.filePath(QStringLiteral("kestrune.ini")));
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that has to return one.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(ini);
    // Writes out the buffered bytes; without it Load could read an empty or partial file.
    f.close();
    // A null array means the variable is absent, an empty one that it is set to nothing. The rows
    // rely on this: {} is null, "" is merely empty.
    if (envKey.isNull())
        qunsetenv("KESTRUNE_API_KEY");
    else
        qputenv("KESTRUNE_API_KEY", envKey);
    TAppSettings s = TAppSettings::Load(dir.path());
    qunsetenv("KESTRUNE_API_KEY");
    return s;
}

} // namespace

TEST(Settings, RequestSettingsKeepToTheirRangesAndTheEnvironmentKeyWins) {
    QTemporaryDir dir;
    // Numbers past a bound go to that bound: 101 cards become 100, a page size of 0 becomes 1, -5
    // requests become 0. Text that is no number gives the default instead: 50, 50 and 0.
    struct Row {
        const char* name;
        QByteArray ini, env;
        int cards, pageSize, maxRequests;
        bool classic;
        QString key;
    } rows[] = {
        {"defaults", "", {}, 50, 50, 0, false, ""},
        {"set",
         "[service]\nCardsPerRequest=7\nListPageSize=30\nMaxRequests=900\nClassicRequests=true\nApiKey=own\n",
         {},
         7,
         30,
         900,
         true,
         "own"},
        {"past the bounds",
         "[service]\nCardsPerRequest=101\nListPageSize=0\nMaxRequests=-5\n",
         {},
         100,
         1,
         0,
         false,
         ""},
        {"no numbers",
         "[service]\nCardsPerRequest=many\nListPageSize=\nMaxRequests=x\n",
         {},
         50,
         50,
         0,
         false,
         ""},
        {"the environment wins", "[service]\nApiKey=fromfile\n", "fromenv", 50, 50, 0, false, "fromenv"},
        {"an empty environment value does not", "[service]\nApiKey=fromfile\n", "", 50, 50, 0, false,
         "fromfile"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TAppSettings s = LoadIni(dir, row.ini, row.env);
        EXPECT_EQ(s.CardsPerRequest, row.cards);
        EXPECT_EQ(s.ListPageSize, row.pageSize);
        EXPECT_EQ(s.MaxRequests, row.maxRequests);
        EXPECT_EQ(s.ClassicRequests, row.classic);
        EXPECT_EQ(s.ApiKey, row.key);
    }
    // A fresh directory, since the first one still holds the file of the last row.
    QTemporaryDir noIni;
    qputenv("KESTRUNE_API_KEY", "fromenv");
    EXPECT_EQ(TAppSettings::Load(noIni.path()).ApiKey, "fromenv") << "without kestrune.ini too";
    qunsetenv("KESTRUNE_API_KEY");
}
