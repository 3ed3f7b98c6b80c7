/*
 * Feeds literal argument lists to ParseCliArguments and checks what comes back: the filled
 * TCliOptions for accepted lists, or a fragment of the error text for refused ones. Most cases are
 * rows of a local table, run in one loop under SCOPED_TRACE so that a failure names its row. The
 * loops that parse directly make a fresh TCliOptions for each pass, so no flag leaks from one row
 * into the next.
 */
#include "console/cli/uCliOptions.h"
#include "uCliArguments.h"

#include <gtest/gtest.h>

TEST(CliOptions, Accepted) {
    struct Row {
        const char* name;
        QStringList args;
        bool help, cities, rubrics;
        QString dataDir;
    };
    // The lists hold no program name, so the first element is already an option. In --data-dir=x=y
    // only the first equals sign separates name and value, which leaves x=y as the folder.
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
        // ASSERT leaves the whole test on a refusal, so the rows after a refused one are not run.
        ASSERT_TRUE(ParseCliArguments(row.args, o, error)) << error.toStdString();
        EXPECT_TRUE(error.isEmpty());
        EXPECT_EQ(o.Help, row.help);
        EXPECT_EQ(o.RefreshCities, row.cities);
        EXPECT_EQ(o.RefreshRubrics, row.rubrics);
        EXPECT_EQ(o.DataDir, row.dataDir);
    }
}

TEST(CliOptions, VersionAndHelpNeedNoCommand) {
    for (const QString& flag : {QStringLiteral("--version"), QStringLiteral("--help")}) {
        SCOPED_TRACE(flag.toStdString());
        TCliOptions o;
        QString error;
        ASSERT_TRUE(ParseCliArguments({flag}, o, error)) << error.toStdString();
        EXPECT_EQ(o.Version, flag == "--version");
        EXPECT_EQ(o.Help, flag == "--help");
    }
}

TEST(CliOptions, Refused) {
    struct Row {
        const char* name;
        QStringList args;
        const char* inError;
    };
    // inError is only a fragment of the message. A missing value is recognised by the placeholder
    // DIR, an empty one by the option's own name.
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
        ExpectArgumentsRefused(row.args, row.inError);
    }
}

TEST(CliOptions, MergeTakesTheTablesAfterItsOutput) {
    TCliOptions o;
    QString error;
    // --xlsx stands between two tables on purpose: a switch neither ends the list of inputs nor is
    // taken for one of them.
    ASSERT_TRUE(ParseCliArguments({"--merge", "all.csv", "a.csv", "--xlsx", "b c.csv"}, o, error))
        << error.toStdString();
    EXPECT_EQ(o.MergeOutput, "all.csv");
    EXPECT_EQ(o.MergeInputs, (QStringList{"a.csv", "b c.csv"}));
    EXPECT_TRUE(o.Workbook);
    EXPECT_FALSE(o.HarvestAsked);

    struct Row {
        const char* name;
        QStringList args;
        const char* inError;
    };
    // In the third row --xlsx follows --merge directly and is not accepted as the output's name,
    // so the error mentions OUT.csv just as when nothing follows.
    const Row rows[] = {
        {"no inputs", {"--merge", "all.csv"}, "перечислите"},
        {"no output", {"--merge"}, "OUT.csv"},
        {"an option for its output", {"--merge", "--xlsx", "a.csv"}, "OUT.csv"},
        {"with a harvest", {"--merge", "all.csv", "a.csv", "--city", "Омск", "--all-rubrics"}, "--merge"},
        {"with a refresh", {"--merge", "all.csv", "a.csv", "--refresh-cities"}, "--merge"},
        {"tables without a merge", {"--xlsx", "a.csv"}, "a.csv"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TCliOptions refused;
        EXPECT_FALSE(ParseCliArguments(row.args, refused, error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(row.inError))) << error.toStdString();
    }
}
