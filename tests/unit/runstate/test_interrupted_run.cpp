#include "common/uLib.h"
#include "common/uTextFile.h"
#include "runstate/uInterruptedRun.h"
#include "uQtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

HarvestSettings RubricRun() {
    HarvestSettings s;
    s.Mode = THarvestMode::Rubrics;
    s.Cities = {{"Новосибирск", "1|Новосибирск, 1,6 млн"}, {"Омск", "2"}};
    // Leading spaces, a backslash and an "=" must all come back as they were.
    s.RubricLines = {"Еда", "     Кафе", "     Суши\\роллы = 2"};
    s.FromRubricBank = true;
    s.RetrieveEmailFromSite = true;
    s.RetrieveINNFromSite = true;
    s.PageLimit = 37;
    s.ExtraColumns = true;
    s.LeadFilter.OnlyWith = {"phone", "messenger"};
    s.LeadFilter.MinRating = 4.5;
    return s;
}

void ExpectSameSettings(const HarvestSettings& a, const HarvestSettings& b) {
    EXPECT_EQ(a.Mode, b.Mode);
    ASSERT_EQ(a.Cities.size(), b.Cities.size());
    for (qsizetype i = 0; i < a.Cities.size(); ++i) {
        EXPECT_EQ(a.Cities[i].Name, b.Cities[i].Name);
        EXPECT_EQ(a.Cities[i].Value, b.Cities[i].Value);
    }
    EXPECT_EQ(a.RubricLines, b.RubricLines);
    EXPECT_EQ(a.Queries, b.Queries);
    EXPECT_EQ(a.FromRubricBank, b.FromRubricBank);
    EXPECT_EQ(a.AllRubricsSelected, b.AllRubricsSelected);
    EXPECT_EQ(a.RetrieveZIP, b.RetrieveZIP);
    EXPECT_EQ(a.RetrieveEmailFromSite, b.RetrieveEmailFromSite);
    EXPECT_EQ(a.RetrieveINNFromSite, b.RetrieveINNFromSite);
    EXPECT_EQ(a.PageLimit, b.PageLimit);
    EXPECT_EQ(a.ExtraColumns, b.ExtraColumns);
    EXPECT_EQ(a.LeadFilter, b.LeadFilter);
}

} // namespace

TEST(RunState, SelectionAndOptionsComeBackAsTheyWereThroughTheFile) {
    QTemporaryDir dir;
    HarvestSettings queries;
    queries.Mode = THarvestMode::Queries;
    queries.Cities = {{"Москва", "32"}};
    // Characters the legacy code page lacks, and a line break no list line holds but a value might.
    queries.Queries = {"ремонт авто", "Ленина, 10", "кафе ☕ \"у дома\"", "два\r\nряда"};
    queries.AllRubricsSelected = false;
    queries.RetrieveZIP = true;
    HarvestSettings ids;
    ids.Mode = THarvestMode::FirmIds;
    ids.FirmIds = {"141265769336625", "70000001006794865_abc1"};
    for (const HarvestSettings& settings : {RubricRun(), queries, ids}) {
        SCOPED_TRACE(int(settings.Mode));
        TRunState state;
        state.Settings = settings;
        state.Settings.Resume = true; // not kept: a resume is how the file is used, not what it says
        state.StartTick = -2147483000;
        state.RunId = NewRunId();
        state.TableOf = state.RunId;
        // A list's map windows for one city, replaced in place, and one of another city.
        const QString cafe = MapSplitKey("1|Бердск", "r:164"), query = MapSplitKey("32", "q:кафе ☕");
        SetMapSplitState(state, cafe, "first");
        SetMapSplitState(state, query, "1|5|MULTIPOLYGON(((1 2,3 4,5 6)))|0,0,1,1,0,1,0|7,8");
        SetMapSplitState(state, cafe, "second");
        WriteRunState(dir.path(), state);
        ASSERT_TRUE(InterruptedRunExists(dir.path()));
        TRunState back;
        QString error;
        ASSERT_TRUE(ReadRunState(dir.path(), back, error)) << error.toStdString();
        ExpectSameSettings(back.Settings, settings);
        EXPECT_EQ(back.Settings.FirmIds, settings.FirmIds);
        EXPECT_FALSE(back.Settings.Resume);
        EXPECT_EQ(back.StartTick, state.StartTick);
        EXPECT_EQ(back.RunId, state.RunId);
        EXPECT_TRUE(back.OwnsTable());
        EXPECT_EQ(back.MapWindows.size(), 2);
        EXPECT_EQ(MapSplitState(back, cafe), "second");
        EXPECT_EQ(MapSplitState(back, query), "1|5|MULTIPOLYGON(((1 2,3 4,5 6)))|0,0,1,1,0,1,0|7,8");
        EXPECT_EQ(MapSplitState(back, MapSplitKey("1", "r:164")), "");
    }
    // No temporary file stays behind; removing twice is fine.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"run.ini"});
    EXPECT_TRUE(RemoveRunState(dir.path()));
    EXPECT_FALSE(InterruptedRunExists(dir.path()));
    EXPECT_TRUE(RemoveRunState(dir.path()));
}

TEST(RunState, DamagedFilesAreRefusedWithTheReason) {
    TRunState good;
    good.Settings = RubricRun();
    const QString text = QString::fromUtf8(RunStateBytes(good)).remove(QChar(0xFEFF));
    struct Row {
        const char* name;
        QString text;
        const char* inError;
    };
    const Row rows[] = {
        {"empty", "", "[Run]"},
        {"no mode", QString(text).replace("Mode=0", "Mod=0"), "Mode"},
        {"mode out of range", QString(text).replace("Mode=0", "Mode=3"), "Mode"},
        {"firm-id mode without ids", QString(text).replace("Mode=0", "Mode=2"), "ID"},
        {"switch not 0 or 1", QString(text).replace("RetrieveZIP=0", "RetrieveZIP=yes"), "RetrieveZIP"},
        {"page limit out of range", QString(text).replace("PageLimit=37", "PageLimit=0"), "PageLimit"},
        {"no cities", QString(text).replace("1=Новосибирск=1|", "x=").replace("2=Омск=2", ""), "[Cities]"},
        {"a city without its value", QString(text).replace("2=Омск=2", "2=Омск"), "Омск"},
        {"a gap in the numbers", QString(text).replace("2=     Кафе", "5=     Кафе"), "[Rubrics]"},
        {"rubric mode without rubrics", text.left(text.indexOf("[Rubrics]")), "рубрик"},
        {"a line outside a section", "Mode=0\r\n" + text, "строка 1"},
        {"a final table that is a path",
         QString(text).replace("PageLimit=37", "PageLimit=37\r\nFinalTable=../data1.csv"), "FinalTable"},
        {"a kind of lead that is none",
         QString(text).replace("OnlyWith=phone,messenger", "OnlyWith=phone,fax"), "OnlyWith"},
        {"a rating past 5", QString(text).replace("MinRating=4.5", "MinRating=9"), "MinRating"},
        {"lead columns not 0 or 1", QString(text).replace("ExtraColumns=1", "ExtraColumns=2"),
         "ExtraColumns"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TRunState state;
        QString error;
        EXPECT_FALSE(ParseRunState("\xEF\xBB\xBF" + row.text.toUtf8(), state, error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(row.inError))) << error.toStdString();
    }
    QTemporaryDir dir;
    TRunState state;
    QString error;
    EXPECT_FALSE(ReadRunState(dir.path(), state, error)) << "a missing file";
    EXPECT_TRUE(error.contains("run.ini")) << error.toStdString();
}

// A run.ini written before the lead columns: its tables have none, and its run no filter.
TEST(RunState, AnOlderFileHasNoLeadColumnsAndNoFilter) {
    TRunState state;
    state.Settings = RubricRun();
    QString text = QString::fromUtf8(RunStateBytes(state));
    for (const char* key : {"ExtraColumns=1\r\n", "OnlyWith=phone,messenger\r\n", "MinRating=4.5\r\n"}) {
        ASSERT_TRUE(text.contains(QLatin1String(key))) << key;
        text.remove(QLatin1String(key));
    }
    TRunState back;
    QString error;
    ASSERT_TRUE(ParseRunState(text.toUtf8(), back, error)) << error.toStdString();
    EXPECT_FALSE(back.Settings.ExtraColumns);
    EXPECT_FALSE(back.Settings.LeadFilter.IsSet());
    EXPECT_FALSE(TableOptionsOf(back.Settings).ExtraColumns);
}

// An editor that saves run.ini again may drop its byte-order mark or change its encoding.
TEST(RunState, AFileSavedAgainWithoutItsMarkOrInTheCodePageIsReadAsWritten) {
    TRunState state;
    state.Settings = RubricRun();
    state.RunId = NewRunId();
    const QByteArray written = RunStateBytes(state);
    ASSERT_TRUE(written.startsWith("\xEF\xBB\xBF"));
    const QString text = QString::fromUtf8(written.mid(3));
    const struct {
        const char* name;
        QByteArray bytes;
    } rows[] = {
        {"as written", written},
        {"UTF-8 without its mark", text.toUtf8()},
        {"the code page", ToLegacy(text)},
        {"UTF-16 with its mark", EncodeTextLines(SplitTextLines(text), "\r\n", TTextEncoding::Utf16LE)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TRunState back;
        QString error;
        ASSERT_TRUE(ParseRunState(row.bytes, back, error)) << error.toStdString();
        ExpectSameSettings(back.Settings, state.Settings);
        EXPECT_EQ(back.RunId, state.RunId);
    }
}

TEST(RunState, AResumeTakesTheRowsOfCurrentCsvOnlyWhenTheyAreTheRunsOwn) {
    QTemporaryDir dir;
    TRunState state;
    state.Settings = RubricRun();
    // current.csv of an earlier, completed run: two firms.
    TColumnStore earlier;
    for (const char* id : {"'101", "'102"}) {
        TRecord r;
        r[Column::ID] = QString::fromLatin1(id);
        r[Column::OrgName] = QStringLiteral("Фирма");
        earlier.AppendRecord(r);
    }
    ASSERT_TRUE(SaveCurrentTable(earlier, TableOptionsOf(state.Settings), dir.path(), [](const QString&) {
                }).Written());
    struct Row {
        const char* name;
        QString runId, tableOf;
        bool read;
        qsizetype records;
    };
    const QString id = NewRunId();
    const Row rows[] = {
        {"stopped before its first save", id, "", true, 0},
        {"current.csv of another run", id, NewRunId(), true, 0},
        {"saved at least once", id, id, true, 2},
        {"written by an older version", "", "", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        state.RunId = row.runId;
        state.TableOf = row.tableOf;
        TColumnStore store;
        QString error;
        EXPECT_EQ(ReadRecordsOfRun(dir.path(), state, store, error), row.read);
        EXPECT_EQ(store.RecordCount(), row.records);
        if (!row.read) {
            EXPECT_TRUE(error.contains("--discard-interrupted")) << error.toStdString();
        }
        WriteRunState(dir.path(), state);
        const TInterruptedRunSummary summary = SummariseInterruptedRun(dir.path());
        EXPECT_EQ(summary.Records, row.records) << "the window's hint says the same";
    }
}

// filtered.txt belongs to one run, grows by appends and loses only a line a kill cut short.
TEST(RunState, TheFilteredFirmsAreTheRunsOwnAndWholeLinesOnly) {
    QTemporaryDir dir;
    const QString run = NewRunId();
    SaveFilteredFirms(dir.path(), run, {"101", "102"}, true);
    SaveFilteredFirms(dir.path(), run, {"103"}, false);
    EXPECT_EQ(ReadFilteredFirms(dir.path(), run), (QStringList{"101", "102", "103"}));
    EXPECT_TRUE(ReadFilteredFirms(dir.path(), NewRunId()).isEmpty()) << "another run's";
    EXPECT_TRUE(ReadFilteredFirms(dir.path(), QString()).isEmpty());

    QFile file(dir.filePath(FilteredFirmsFileName()));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("1040"); // an append cut short
    file.close();
    EXPECT_EQ(ReadFilteredFirms(dir.path(), run), (QStringList{"101", "102", "103"}));

    // A new run's first save starts the file anew; run.ini's removal takes it away.
    const QString next = NewRunId();
    SaveFilteredFirms(dir.path(), next, {"201"}, true);
    EXPECT_EQ(ReadFilteredFirms(dir.path(), next), QStringList{"201"});
    EXPECT_TRUE(RemoveRunState(dir.path()));
    EXPECT_FALSE(QFile::exists(dir.filePath(FilteredFirmsFileName())));
}
