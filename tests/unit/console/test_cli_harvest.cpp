#include "console/cli/uCliHarvest.h"
#include "runstate/uInterruptedRun.h"
#include "uQtPrinters.h"

#include "common/uTextFile.h"
#include "uCliArguments.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TCliOptions Parsed(const QStringList& args) {
    TCliOptions o;
    QString error;
    EXPECT_TRUE(ParseCliArguments(args, o, error)) << error.toStdString();
    return o;
}

const QStringList kCities = {
    "Москва=32|Москва, Зеленоград",
    "Новосибирск=1|Новосибирск, Бердск",
    "Казань=19",
};

// "Кафе" is both a group and a rubric; "Шиномонтаж" stands under two groups.
const QStringList kRubrics = {
    "Авто", "     Шиномонтаж", "     Автомойки", "Кафе", "     Кафе", "Услуги", "     Шиномонтаж",
};

} // namespace

TEST(CliHarvestOptions, Accepted) {
    const TCliOptions o = Parsed({"--city", "Москва", "--city=Казань", "--rubric", "     Кафе", "--rubric",
                                  "Авто", "--inn", "--zip", "--pages", "100", "--open", "--data-dir", "d"});
    EXPECT_TRUE(o.HarvestAsked);
    EXPECT_EQ(o.Cities, QStringList({"Москва", "Казань"}));
    EXPECT_EQ(o.Rubrics, QStringList({"     Кафе", "Авто"}));
    EXPECT_TRUE(o.RetrieveINNFromSite);
    EXPECT_TRUE(o.RetrieveEmailFromSite) << "--inn implies --emails";
    EXPECT_TRUE(o.RetrieveZIP);
    EXPECT_EQ(o.PageLimit, 100);
    EXPECT_TRUE(o.OpenTable);

    const TCliOptions q = Parsed({"--query", "ремонт авто", "--query", "Ленина, 10", "--city", "Казань"});
    EXPECT_EQ(q.Queries, QStringList({"ремонт авто", "Ленина, 10"}));
    EXPECT_EQ(q.PageLimit, 10);
    EXPECT_FALSE(q.RetrieveEmailFromSite || q.RetrieveZIP || q.OpenTable);
}

TEST(CliHarvestOptions, Refused) {
    struct Row {
        const char* name;
        QStringList args;
        const char* inError;
    };
    const Row rows[] = {
        {"no city", {"--rubric", "Кафе"}, "--city"},
        {"options alone", {"--zip", "--emails"}, "--city"},
        {"nothing to harvest", {"--city", "Казань"}, "--rubric"},
        {"queries with rubrics", {"--city", "Казань", "--query", "кафе", "--rubric", "Кафе"}, "--query"},
        {"queries with all rubrics",
         {"--city", "Казань", "--all-rubrics", "--query", "кафе"},
         "--all-rubrics"},
        {"a refresh with a harvest",
         {"--refresh-cities", "--city", "Казань", "--all-rubrics"},
         "--refresh-cities"},
        {"pages below the range", {"--city", "Казань", "--all-rubrics", "--pages", "0"}, "--pages"},
        {"pages above the range", {"--city", "Казань", "--all-rubrics", "--pages=101"}, "101"},
        {"pages not a number", {"--city", "Казань", "--all-rubrics", "--pages", "ten"}, "ten"},
        {"empty city", {"--city=", "--all-rubrics"}, "--city"},
        {"blank rubric", {"--city", "Казань", "--rubric", "     "}, "--rubric"},
        {"missing query", {"--city", "Казань", "--query"}, "ЗАПРОС"},
        {"value for a switch", {"--city", "Казань", "--all-rubrics=yes"}, "--all-rubrics"},
        {"resume with a selection", {"--resume", "--city", "Казань"}, "run.ini"},
        {"resume with an option", {"--resume", "--pages", "3"}, "run.ini"},
        {"resume and discard", {"--resume", "--discard-interrupted"}, "--discard-interrupted"},
        {"resume with a refresh", {"--resume", "--refresh-cities"}, "--refresh-cities"},
        {"discard without a harvest", {"--discard-interrupted"}, "--city"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExpectArgumentsRefused(row.args, row.inError);
    }
}

TEST(CliHarvestSettings, SelectsAsTheWindowListsWould) {
    struct Row {
        const char* name;
        QStringList args;
        QStringList cities;      // display names, in list order
        QStringList rubricLines; // in list order
        bool all;
        QStringList list = kRubrics;
    };
    const Row rows[] = {
        {"cities in list order, letter case ignored",
         {"--city", "казань", "--city", "МОСКВА", "--rubric", "Авто"},
         {"Москва", "Казань"},
         {"Авто"},
         false},
        {"a name is a rubric before it is a group",
         {"--city", "Казань", "--rubric", "Кафе"},
         {"Казань"},
         {"     Кафе"},
         false},
        {"a line as it stands",
         {"--city", "Казань", "--rubric", "Кафе", "--rubric", "     Автомойки"},
         {"Казань"},
         {"     Автомойки", "     Кафе"},
         false},
        {"a rubric under two groups is selected under both",
         {"--city", "Казань", "--rubric", "шиномонтаж"},
         {"Казань"},
         {"     Шиномонтаж", "     Шиномонтаж"},
         false},
        {"a group line", {"--city", "Казань", "--rubric", "Услуги"}, {"Казань"}, {"Услуги"}, false},
        {"all rubrics", {"--city", "Казань", "--all-rubrics"}, {"Казань"}, kRubrics, true},
        {"every line named is all rubrics too",
         {"--city", "Казань", "--rubric", "Авто", "--rubric", "Шиномонтаж", "--rubric", "Услуги"},
         {"Казань"},
         {"Авто", "     Шиномонтаж", "Услуги"},
         true,
         {"Авто", "     Шиномонтаж", "Услуги"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HarvestSettings s;
        QString error;
        ASSERT_TRUE(MakeHarvestSettings(Parsed(row.args), kCities, row.list, s, error))
            << error.toStdString();
        QStringList names;
        for (const TCityChoice& c : s.Cities)
            names << c.Name;
        EXPECT_EQ(names, row.cities);
        EXPECT_EQ(s.RubricLines, row.rubricLines);
        EXPECT_EQ(s.AllRubricsSelected, row.all);
        EXPECT_EQ(s.Mode, THarvestMode::Rubrics);
        EXPECT_FALSE(s.FromRubricBank);
        EXPECT_EQ(s.StageCount(), names.size() * row.rubricLines.size());
    }
}

TEST(CliHarvestSettings, QueryModeKeepsTheQueriesAndTheOptions) {
    HarvestSettings s;
    QString error;
    ASSERT_TRUE(MakeHarvestSettings(Parsed({"--city", "Новосибирск", "--query", "Ленина, 10", "--query",
                                            "кафе", "--inn", "--zip", "--pages", "3"}),
                                    kCities, {}, s, error));
    EXPECT_EQ(s.Mode, THarvestMode::Queries);
    ASSERT_EQ(s.Cities.size(), 1);
    EXPECT_EQ(s.Cities[0].Value, "1|Новосибирск, Бердск");
    EXPECT_EQ(s.Queries, QStringList({"Ленина, 10", "кафе"}));
    EXPECT_TRUE(s.RubricLines.isEmpty());
    EXPECT_TRUE(s.RetrieveZIP && s.RetrieveEmailFromSite && s.RetrieveINNFromSite);
    EXPECT_EQ(s.PageLimit, 3);
}

TEST(CliHarvestSettings, NamesWhatIsNotInTheLists) {
    struct Row {
        const char* name;
        QStringList args;
        QStringList rubricLines;
        const char* inError;
    };
    const Row rows[] = {
        {"unknown city", {"--city", "Омск", "--rubric", "Авто"}, kRubrics, "\"Омск\""},
        {"unknown rubric", {"--city", "Казань", "--rubric", "Пекарни"}, kRubrics, "\"Пекарни\""},
        {"a rubric line is not a group", {"--city", "Казань", "--rubric", "     Услуги"}, kRubrics, "Услуги"},
        {"an empty rubric list", {"--city", "Казань", "--all-rubrics"}, {}, "categories.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HarvestSettings s;
        QString error;
        EXPECT_FALSE(MakeHarvestSettings(Parsed(row.args), kCities, row.rubricLines, s, error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(row.inError))) << error.toStdString();
    }
}

TEST(CliHarvestSettings, AnInterruptedRunIsResumedOrGivenUpButNeverOverwrittenUnasked) {
    QTemporaryDir dir;
    WriteTextFile(QDir(dir.path()).filePath("cities.txt"), kCities);
    WriteTextFile(QDir(dir.path()).filePath("categories.txt"), kRubrics);
    const TCliOptions fresh = Parsed({"--city", "Казань", "--rubric", "Авто"});
    HarvestSettings settings;
    QString error;
    EXPECT_FALSE(PrepareCliHarvest(Parsed({"--resume"}), dir.path(), settings, error)) << "nothing to resume";
    EXPECT_TRUE(error.contains("run.ini")) << error.toStdString();

    TRunState interrupted;
    interrupted.Settings.Cities = {{"Новосибирск", "1|Новосибирск, Бердск"}};
    interrupted.Settings.RubricLines = {"     Кафе"};
    interrupted.Settings.RetrieveZIP = true;
    interrupted.RunId = NewRunId();
    WriteRunState(dir.path(), interrupted);
    EXPECT_FALSE(PrepareCliHarvest(fresh, dir.path(), settings, error));
    for (const char* named : {"Новосибирск", "--resume", "--discard-interrupted"})
        EXPECT_TRUE(error.contains(QString::fromUtf8(named))) << error.toStdString();
    EXPECT_TRUE(InterruptedRunExists(dir.path()));

    ASSERT_TRUE(PrepareCliHarvest(Parsed({"--resume", "--open"}), dir.path(), settings, error))
        << error.toStdString();
    EXPECT_TRUE(settings.Resume);
    EXPECT_EQ(settings.RubricLines, interrupted.Settings.RubricLines);
    EXPECT_TRUE(settings.RetrieveZIP);
    EXPECT_EQ(settings.Cities.value(0).Value, "1|Новосибирск, Бердск");

    TCliOptions discard = fresh;
    discard.DiscardInterrupted = true;
    ASSERT_TRUE(PrepareCliHarvest(discard, dir.path(), settings, error)) << error.toStdString();
    EXPECT_FALSE(settings.Resume);
    EXPECT_EQ(settings.Cities.value(0).Name, "Казань");
    EXPECT_FALSE(InterruptedRunExists(dir.path()));
}

// A resume whose cities or rubric lines are no longer lines of the lists (a run.ini read in the wrong
// encoding would be just that) is refused before anything starts, and run.ini stays.
TEST(CliHarvestSettings, AResumeOfCitiesOrRubricsThatTheListsDoNotHoldIsRefused) {
    QTemporaryDir dir;
    WriteTextFile(QDir(dir.path()).filePath("cities.txt"), kCities);
    WriteTextFile(QDir(dir.path()).filePath("categories.txt"), kRubrics);
    const struct {
        const char* name;
        QList<TCityChoice> cities;
        QStringList rubrics;
        bool allRubrics;
        const char* inError; // nullptr: resumed
    } rows[] = {
        {"as the lists hold them, letter case aside",
         {{"новосибирск", "1"}},
         {"     кафе", "Авто"},
         false,
         nullptr},
        {"a city of no line",
         {{"Казань", "19"}, {"Рќовосибирск", "1"}},
         {"     Кафе"},
         false,
         "прерванный сбор не продолжить: города \"Рќовосибирск\" из run.ini нет в cities.txt"},
        {"a rubric of no line",
         {{"Казань", "19"}},
         {"     Кафе", "     РљР°С„Рµ"},
         false,
         "прерванный сбор не продолжить: рубрики \"     РљР°С„Рµ\" из run.ini нет в categories.txt"},
        {"every rubric: the lines of then do not matter",
         {{"Казань", "19"}},
         {"     Кафе-бар"},
         true,
         nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TRunState interrupted;
        interrupted.Settings.Cities = row.cities;
        interrupted.Settings.RubricLines = row.rubrics;
        interrupted.Settings.AllRubricsSelected = row.allRubrics;
        interrupted.RunId = NewRunId();
        WriteRunState(dir.path(), interrupted);
        const QByteArray runIni = RunStateBytes(interrupted);
        HarvestSettings settings;
        QString error;
        EXPECT_EQ(PrepareCliHarvest(Parsed({"--resume"}), dir.path(), settings, error), !row.inError);
        if (row.inError) {
            EXPECT_EQ(error, QString::fromUtf8(row.inError));
        } else {
            EXPECT_TRUE(settings.Resume) << error.toStdString();
        }
        QFile file(RunStatePath(dir.path()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), runIni) << "run.ini stays as it was";
    }
}
