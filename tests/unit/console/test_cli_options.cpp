#include "uCliOptions.h"

#include <gtest/gtest.h>

TEST(CliOptions, Accepted) {
    struct Row {
        const char* name;
        QStringList args;
        bool help, cities, rubrics;
        QString dataDir;
    };
    const Row rows[] = {
        {"help alone", {"--help"}, true, false, false, {}},
        {"cities", {"--refresh-cities"}, false, true, false, {}},
        {"rubrics with a data dir", {"--refresh-rubrics", "--data-dir", "d 1"}, false, false, true, "d 1"},
        {"data dir with =, before the command",
         {"--data-dir=x=y", "--refresh-cities"},
         false,
         true,
         false,
         "x=y"},
        {"both lists", {"--refresh-rubrics", "--refresh-cities"}, false, true, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TCliOptions o;
        QString error;
        ASSERT_TRUE(ParseCliArguments(row.args, o, error)) << error.toStdString();
        EXPECT_TRUE(error.isEmpty());
        EXPECT_EQ(o.Help, row.help);
        EXPECT_EQ(o.RefreshCities, row.cities);
        EXPECT_EQ(o.RefreshRubrics, row.rubrics);
        EXPECT_EQ(o.DataDir, row.dataDir);
    }
}

TEST(CliOptions, Refused) {
    struct Row {
        const char* name;
        QStringList args;
        const char* inError;
    };
    const Row rows[] = {
        {"nothing to do", {}, "команда"},
        {"only a data dir", {"--data-dir", "x"}, "команда"},
        {"unknown option", {"--refresh-cities", "--citys"}, "--citys"},
        {"single dash", {"-refresh-cities"}, "-refresh-cities"},
        {"positional argument", {"--refresh-cities", "cities.txt"}, "cities.txt"},
        {"missing value", {"--refresh-cities", "--data-dir"}, "DIR"},
        {"empty value", {"--refresh-cities", "--data-dir="}, "--data-dir"},
        {"value for a switch", {"--refresh-cities=yes"}, "--refresh-cities"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TCliOptions o;
        QString error;
        EXPECT_FALSE(ParseCliArguments(row.args, o, error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(row.inError))) << error.toStdString();
    }
}
