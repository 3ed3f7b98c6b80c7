#include "common/uErrors.h"
#include "console/shared/uRunCommands.h"
#include "service/uCatalogPages.h"
#include "uJobHarness.h"
#include "uTestFiles.h"
#include "uTinyProxy.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

namespace {

// Log lines without their time stamps.
QStringList Texts(const QStringList& lines) {
    QStringList out;
    for (const QString& l : lines) {
        const qsizetype at = l.indexOf(QStringLiteral(": "));
        out << (at >= 0 && at < 25 ? l.mid(at) : l);
    }
    return out;
}

qsizetype IndexOfLine(const QStringList& texts, const QString& text, qsizetype from = 0) {
    for (qsizetype i = from; i < texts.size(); ++i)
        if (texts[i] == text)
            return i;
    return -1;
}

class Job : public ::testing::Test {
protected:
    void SetUp() override {
        auto& cat = h.Catalog();
        cat.groups = {{"10", "Еда", {{"101", "Кафе"}, {"102", "Рестораны"}}},
                      {"20", "Авто", {{"201", "Автосервис"}}}};
        cat.rubricFirms["101"] = BranchIds(1000, 21);
        cat.rubricFirms["102"] = BranchIds(1010, 5); // overlaps the first rubric's firms
        cat.rubricFirms["201"] = BranchIds(2000, 70);
    }
    std::vector<std::string> RubricPagesRequested() {
        std::vector<std::string> pages;
        for (const auto& r : h.RequestsTo("/2.0/catalog/branch/list"))
            pages.push_back(r.Param("rubric_id") + ":" + r.Param("page"));
        return pages;
    }
    TJobHarness h;
};

} // namespace

TEST_F(Job, JobCreatedButNeverStartedShowsNothing) {
    {
        TScraper job(h.App(), h.Timings());
        job.SetConsole(&h.Console());
    }
    EXPECT_TRUE(h.Console().Lines().isEmpty());
    EXPECT_TRUE(h.Console().RunControlsEnabled());
}

TEST_F(Job, WalksEveryPageOfARubricBeforeTheNextAndLoadsEachFirmOnce) {
    h.Start();
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Кафе", "     Рестораны", "Авто"},
                                           {"Новосибирск=1|Новосибирск", "Омск=2|Омск"})));
    const auto pages = RubricPagesRequested();
    const std::vector<std::string> perCity = {"101:1", "101:2", "102:1", "201:1", "201:2", "201:3", "201:4"};
    std::vector<std::string> expected = perCity;
    expected.insert(expected.end(), perCity.begin(), perCity.end());
    EXPECT_EQ(pages, expected);
    // 21 + 70 distinct firms (the second rubric's and the second city's are repeats)
    EXPECT_EQ(h.RequestsTo("/2.0/catalog/branch/get").size(), 91u);
    EXPECT_EQ(h.Store().RecordCount(), 91);
    EXPECT_EQ(h.Store()[Column::MainCat].first(), "Еда"); // the group of the rubric being collected
    EXPECT_EQ(h.Store()[Column::MainCat].last(), "Авто");
    const QStringList texts = Texts(h.Log());
    EXPECT_EQ(texts.first(), ": Начинаем работу по выделенным городам и выделенным рубрикам.");
    EXPECT_GE(IndexOfLine(texts, ": Запускаем сбор рубрики Кафе, ID=101"), 0);
    EXPECT_GE(IndexOfLine(texts, ": В рубрике: 21"), 0);
    EXPECT_GE(IndexOfLine(texts, ": Сбор данных завершен"), 0);
    EXPECT_EQ(h.Log().filter(": Работа завершена, лог записан в ").size(), 1);
    EXPECT_TRUE(h.Log().contains(QStringLiteral("Сбор занял 0ч:0м:0с")) ||
                !h.Log().filter("Сбор занял 0ч:0м:").isEmpty());
    EXPECT_TRUE(h.Console().RunControlsEnabled());
    EXPECT_EQ(h.Console().OpenedDocuments().size(), 1);
    // the request carried the region and the key found on the home page
    const auto first = h.RequestsTo("/2.0/catalog/branch/list").front();
    EXPECT_EQ(first.Param("region_id"), "1");
    EXPECT_EQ(first.Param("key"), "TESTKEY");
    EXPECT_EQ(first.Header("Referer"), h.App().HomeUrl.toStdString());
    EXPECT_TRUE(QFile::exists(QDir(h.DataDir()).filePath("current.csv")));
}

TEST_F(Job, TotalsDecideTheFurtherPages) {
    struct Row {
        const char* name;
        int firms;
        std::string totalOverride;
        int pages;
    } rows[] = {{"20 firms", 20, "", 1},
                {"21 firms", 21, "", 2},
                {"70 firms", 70, "", 4},
                {"not a number", 30, "abc", 1}};
    h.Start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        h.Catalog().rubricFirms["101"] = BranchIds(5000, row.firms);
        h.Catalog().totalOverride = row.totalOverride;
        h.Server().ClearRequests();
        ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Кафе"})));
        EXPECT_EQ(int(h.RequestsTo("/2.0/catalog/branch/list").size()), row.pages);
    }
}

TEST_F(Job, AllRubricsTakeEveryRubricOfTheRubricatorButNoGroupAndNeverWithTheBank) {
    h.Start();
    HarvestSettings all =
        TJobHarness::Rubrics({"Еда", "     Кафе", "     Рестораны", "Авто", "     Автосервис"});
    all.AllRubricsSelected = true;
    ASSERT_TRUE(h.Run(all));
    std::set<std::string> rubrics;
    for (const auto& r : h.RequestsTo("/2.0/catalog/branch/list"))
        rubrics.insert(r.Param("rubric_id"));
    // A group is harvested through its rubrics, never by its own list.
    EXPECT_EQ(rubrics, (std::set<std::string>{"101", "102", "201"}));

    h.Server().ClearRequests();
    HarvestSettings bank = TJobHarness::Rubrics({"     Рестораны"});
    bank.FromRubricBank = true;
    ASSERT_TRUE(h.Run(bank));
    rubrics.clear();
    for (const auto& r : h.RequestsTo("/2.0/catalog/branch/list"))
        rubrics.insert(r.Param("rubric_id"));
    EXPECT_EQ(rubrics, (std::set<std::string>{"102"}));
    const QStringList texts = Texts(h.Log());
    EXPECT_EQ(texts[1], ": Копилка рубрик не пустая, значит запускаем сбор по рубрикам из копилки.");
}

TEST_F(Job, ARubricLineMissingFromTheRubricatorAddsNothingNew) {
    h.Start();
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Рестораны", "     Нет такой рубрики"})));
    std::vector<std::string> pages = RubricPagesRequested();
    EXPECT_EQ(pages, (std::vector<std::string>{"102:1"}));
}

TEST_F(Job, SkipListMatchesTheIdAndItsApostropheForm) {
    h.Catalog().rubricFirms["102"] = {"123_a", "124_b", "125_c"};
    QFile f(QDir(h.DataDir()).filePath("skip.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("'123\r\n124\r\n 125\r\n");
    f.close();
    h.Start();
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Рестораны"})));
    std::set<std::string> loaded;
    for (const auto& r : h.RequestsTo("/2.0/catalog/branch/get"))
        loaded.insert(r.Param("id"));
    EXPECT_EQ(loaded, (std::set<std::string>{"125_c"}));
    const QStringList texts = Texts(h.Log());
    EXPECT_GE(
        IndexOfLine(texts,
                    ": В файле skip.txt найдено 3 записей с ID организаций, которые не будут загружаться."),
        0);
    EXPECT_GE(IndexOfLine(texts, ": ID организации 123_a найден в файле skip.txt, не загружаем"), 0);
}

TEST_F(Job, QueryAnsweredAsAnAddressWalksTheBuildingPages) {
    h.Catalog().addressBuildings["Ленина, 10"] = "777";
    std::vector<std::string> firms = BranchIds(3000, 28);
    firms.push_back("3100");
    firms.push_back("3101"); // ids without "_" are dropped
    h.Catalog().buildingFirms["777"] = firms;
    h.Catalog().queryFirms["кафе"] = BranchIds(4000, 24);
    h.Start();
    ASSERT_TRUE(h.Run(TJobHarness::Queries({"Ленина, 10", "кафе"})));
    std::vector<std::string> buildingPages;
    for (const auto& r : h.RequestsTo("/2.0/catalog/branch/list"))
        buildingPages.push_back(r.Param("building_id") + ":" + r.Param("page"));
    EXPECT_EQ(buildingPages, (std::vector<std::string>{"777:1", "777:2"}));
    const auto searches = h.RequestsTo("/2.0/catalog/branch/search");
    ASSERT_EQ(searches.size(), 3u); // the address query once, the firm query on two pages
    EXPECT_EQ(searches[2].Param("page"), "2");
    EXPECT_EQ(h.Store().RecordCount(), 28 + 24);
    const QStringList texts = Texts(h.Log());
    EXPECT_GE(IndexOfLine(texts, ": В здании: 30"), 0);
    EXPECT_GE(IndexOfLine(texts, ": Запускаем сбор запроса \"кафе\""), 0);
    EXPECT_GE(IndexOfLine(texts, ": По запросу найдено: 24"), 0);
    EXPECT_EQ(h.Store()[Column::MainCat].last(), "кафе");
}

TEST_F(Job, AddressSearchAndBuildingPagesAreCheckedAndRetried) {
    const std::string serviceError =
        R"({"meta":{"api_version":"2.0","code":400,"error":{"message":"Key is invalid","type":"keyError"}}})";
    struct Row {
        const char* name;
        std::string path;
        TReply reply;
        const char* errorLine; // nullptr: a broken response, retried without a word
    } rows[] = {
        {"address search: error of the service", "/2.0/geo/search", TReply::Text(serviceError),
         ": Ошибка: ERROR_Key is invalid"},
        {"address search: empty body", "/2.0/geo/search", TReply::Text(""), nullptr},
        {"address search: not JSON", "/2.0/geo/search", TReply::Text("<html>busy</html>"), nullptr},
        {"building page: error of the service", "/2.0/catalog/branch/list", TReply::Text(serviceError),
         ": Ошибка: ERROR_Key is invalid"},
        {"building page: empty body", "/2.0/catalog/branch/list", TReply::Text(""), nullptr},
    };
    h.Catalog().addressBuildings["Ленина, 10"] = "777";
    h.Catalog().buildingFirms["777"] = BranchIds(3000, 2);
    h.Start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        h.Server().ClearRequests();
        h.FailNext(row.path, 1, row.reply);
        ASSERT_TRUE(h.Run(TJobHarness::Queries({"Ленина, 10"})));
        EXPECT_EQ(h.RequestsTo(row.path).size(), 2u);
        EXPECT_EQ(h.Store().RecordCount(), 2);
        EXPECT_EQ(h.RunEnd(), TRunEnd::Complete);
        const QStringList errors = Texts(h.Log()).filter(": Ошибка: ");
        EXPECT_EQ(errors, row.errorLine ? QStringList{row.errorLine} : QStringList{});
    }
}

TEST_F(Job, ABuildingPageThatNeverComesIsALoss) {
    h.Catalog().addressBuildings["Ленина, 10"] = "777";
    h.Catalog().buildingFirms["777"] = BranchIds(3000, 2);
    h.FailNext("/2.0/catalog/branch/list", 20, TReply::Text(""));
    h.Start();
    ASSERT_TRUE(h.Run(TJobHarness::Queries({"Ленина, 10"})));
    EXPECT_EQ(h.RequestsTo("/2.0/catalog/branch/list").size(), 20u);
    EXPECT_EQ(h.RequestsTo("/2.0/catalog/branch/search").size(), 1u) << "the item itself succeeded";
    EXPECT_EQ(h.RunEnd(), TRunEnd::NothingLoaded);
    EXPECT_GE(IndexOfLine(Texts(h.Log()), ": Не загружено после повторов: страниц 1, организаций 0"), 0);
    EXPECT_GE(IndexOfLine(Texts(h.Log()), ": Ошибка: ERROR_broken response from 2gis server"), 0);
}

TEST_F(Job, AFailureOfAnotherKindAfterABrokenResponseIsReported) {
    h.FailNext("/2.0/catalog/branch/list", 1, TReply::Text(R"({"result":{}})"));
    h.FailNext("/2.0/catalog/branch/list", 1, TReply::Text("gone", 404));
    h.Start();
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Рестораны"})));
    const QStringList texts = Texts(h.Log());
    const qsizetype err = IndexOfLine(texts, ": Ошибка: ERROR_Not Found");
    ASSERT_GE(err, 0);
    EXPECT_EQ(texts[err + 1], ": Включаем паузу на 5 секунд");
    EXPECT_EQ(h.Store().RecordCount(), 5);
}

TEST_F(Job, AGroupLineMatchesOnlyTheGroupOfThatExactName) {
    // "Спорт" also begins a rubric name and is a rubric's name in an earlier group.
    h.Catalog().groups = {{"10", "Активный отдых", {{"101", "Спорт"}, {"102", "Спортивные секции"}}},
                          {"20", "Спорт", {{"201", "Стадионы"}}},
                          {"30", "Спортивные товары", {{"301", "Тренажёры"}}}};
    h.Catalog().rubricFirms["201"] = BranchIds(2000, 2);
    h.Start();
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"Спорт"})));
    EXPECT_EQ(RubricPagesRequested(), (std::vector<std::string>{"201:1"}));
    EXPECT_EQ(h.Store()[Column::MainCat].value(0), "Спорт");
}

TEST_F(Job, AFailureThatEndsTheRunIsLogged) {
    // A console that cannot take a line: the failure ends the run after its preparation.
    h.Console().OnLine = [](const QString& line) {
        if (line.contains(QStringLiteral("Подключаемся к базе города")))
            throw TFailure(QStringLiteral("console gone"));
    };
    h.Start();
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Рестораны"})));
    h.Console().OnLine = {};
    EXPECT_EQ(h.RunEnd(), TRunEnd::Failed);
    EXPECT_GE(IndexOfLine(Texts(h.Log()), ": Ошибка: console gone"), 0);
    EXPECT_TRUE(h.Console().RunControlsEnabled());
}

TEST_F(Job, KeyDiscoveryWaitsAfterTheFailurePauseNotDuringIt) {
    h.Timings().ResumeTimerMs = 400;
    h.Timings().FailureWaitMs = 400;
    h.FailNext("/", 1, TReply::Text("gone", 404));
    h.Start();
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Рестораны"})));
    // Pause and wait one after the other; overlapping, they would take only the longer of the two.
    EXPECT_GE(t.elapsed(), 800);
    EXPECT_EQ(h.RequestsTo("/").size(), 2u);
}

TEST_F(Job, AServerErrorIsReportedAndPausesUntilTheResumeTimer) {
    h.FailNext("/2.0/catalog/branch/list", 1, TReply::Text("down", 500));
    h.Start();
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Рестораны"})));
    const QStringList texts = Texts(h.Log());
    const qsizetype err = IndexOfLine(texts, ": Ошибка: ERROR_Internal Server Error");
    ASSERT_GE(err, 0);
    EXPECT_EQ(texts[err + 1], "На сайте произошла внутренняя ошибка, возможно проводятся работы.");
    EXPECT_EQ(texts[err + 4], "");
    EXPECT_EQ(texts[err + 5], ": Включаем паузу на 5 секунд");
    EXPECT_EQ(texts[err + 6], ": Отключаем паузу, продолжаем работу");
    EXPECT_EQ(h.Console().ResumeTimerInterval(), h.Timings().ResumeTimerMs);
    EXPECT_EQ(h.Store().RecordCount(), 5);
}

TEST_F(Job, ABrokenResponseIsRetriedSilently) {
    h.FailNext("/2.0/catalog/branch/list", 2, TReply::Text(R"({"result":{}})"));
    h.Start();
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Рестораны"})));
    EXPECT_EQ(h.RequestsTo("/2.0/catalog/branch/list").size(), 3u);
    for (const QString& line : h.Log())
        EXPECT_FALSE(line.contains("Ошибка")) << line.toStdString();
    EXPECT_EQ(h.Store().RecordCount(), 5);
}

TEST_F(Job, AnErrorAnswerOfTheServiceIsAFailureNotAnEmptyHarvest) {
    // A refused key is fetched again from the home page once; refused straight after, it is a failure.
    h.FailNext(
        "/2.0/catalog/branch/list", 2,
        TReply::Text(
            R"({"meta":{"api_version":"2.0","code":403,"error":{"message":"Key is invalid","type":"keyError"}}})"));
    h.Start();
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Рестораны"})));
    const QStringList texts = Texts(h.Log());
    EXPECT_EQ(texts.filter(": Сервис не принял ключ, получаем ключ заново").size(), 1);
    EXPECT_EQ(h.RequestsTo("/").size(), 2u) << "the home page once more";
    EXPECT_EQ(texts.filter(": Ошибка: ERROR_Key is invalid").size(), 1);
    EXPECT_EQ(h.Store().RecordCount(), 5);
}

TEST_F(Job, TwentyFailedAttemptsDropTheItemAndTheRunSaysItLostEverything) {
    h.FailNext("/2.0/catalog/branch/list", 20, TReply::Text("gone", 404));
    h.Start();
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Рестораны"}), [](TScraper*) {}));
    EXPECT_EQ(h.RequestsTo("/2.0/catalog/branch/list").size(), 20u);
    EXPECT_EQ(h.Store().RecordCount(), 0);
    EXPECT_EQ(h.RunEnd(), TRunEnd::NothingLoaded);
    // Not "nothing found": the directory was never heard out.
    const QStringList texts = Texts(h.Log());
    const qsizetype end = IndexOfLine(texts, ": Сбор данных завершен");
    ASSERT_GE(end, 1);
    EXPECT_EQ(texts[end - 1], ": Не загружено после повторов: страниц 1, организаций 0");
    EXPECT_EQ(texts[end + 1], ": Ошибка: ERROR_Not Found");
    EXPECT_TRUE(texts.filter("ничего не найдено").isEmpty());
}

TEST_F(Job, ADroppedItemLeavesNoIdsBehindAndGivenUpFirmsAreCounted) {
    // The only firm of the first rubric is given up; the second rubric's list never comes. The
    // firm loop after the dropped item must not try the first rubric's firm again.
    h.Catalog().rubricFirms["101"] = {"7000_a"};
    h.FailNext("/2.0/catalog/branch/get", 3, TReply::Text("gone", 404));
    h.FailNext("/2.0/catalog/branch/list", 20, TReply::Text("gone", 404), "rubric_id=102");
    h.Start();
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Кафе", "     Рестораны"})));
    EXPECT_EQ(h.RequestsTo("/2.0/catalog/branch/get").size(), 3u);
    EXPECT_EQ(h.RunEnd(), TRunEnd::NothingLoaded);
    EXPECT_GE(IndexOfLine(Texts(h.Log()), ": Не загружено после повторов: страниц 1, организаций 1"), 0);
}

TEST_F(Job, AFirmGivenUpOnePageButLoadedOnAnotherIsNoLoss) {
    h.Catalog().rubricFirms["101"] = {"7000_a"};
    h.Catalog().rubricFirms["102"] = {"7000_a", "7001_b"};
    h.FailNext("/2.0/catalog/branch/get", 3, TReply::Text("gone", 404));
    h.Start();
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Кафе", "     Рестораны"})));
    EXPECT_EQ(h.Store().RecordCount(), 2);
    EXPECT_EQ(h.RunEnd(), TRunEnd::Complete);
    EXPECT_TRUE(Texts(h.Log()).filter("Не загружено").isEmpty());
}

TEST_F(Job, SettingsNotTakenAsWrittenAreNamedOnceAtTheStartOfEveryRun) {
    h.App().SettingNotes = {"Настройка [service] OutageWaitMinutes=abc не прочитана, берём 30",
                            "Настройка [sitecrawl] FirmsAtOnce=0 вне пределов, берём 1"};
    h.Start();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Рестораны"})));
        const QStringList texts = Texts(h.Log());
        ASSERT_GE(texts.size(), 3);
        EXPECT_EQ(texts[0], ": Начинаем работу по выделенным городам и выделенным рубрикам.");
        EXPECT_EQ(texts[1], ": Настройка [service] OutageWaitMinutes=abc не прочитана, берём 30");
        EXPECT_EQ(texts[2], ": Настройка [sitecrawl] FirmsAtOnce=0 вне пределов, берём 1");
        EXPECT_EQ(texts.filter(": Настройка ").size(), 2);
    }
}

TEST_F(Job, TheTableIsSaidToBeOpenedOnlyByARunWhoseConsoleOpensIt) {
    h.Start();
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "a console that opens tables" : "one that does not");
        if (!opens)
            h.Console().OnOpenDocument = {};
        ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Рестораны"})));
        EXPECT_FALSE(h.Summary().TablePath.isEmpty());
        EXPECT_EQ(Texts(h.Log()).count(": Открываем файл с результатами"), opens ? 1 : 0);
        EXPECT_EQ(h.Console().OpenedDocuments().size(), 1) << "the first run's table alone";
    }
}

TEST_F(Job, SomethingGivenUpWithRecordsKeptEndsWithTheTableAndTheLossLine) {
    h.FailNext("/2.0/catalog/branch/get", 3, TReply::Text(R"({"result":{}})"), "id=1010_");
    h.Start();
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Рестораны"})));
    EXPECT_EQ(h.Store().RecordCount(), 4);
    EXPECT_EQ(h.RunEnd(), TRunEnd::GaveUpSome);
    const QStringList texts = Texts(h.Log());
    const qsizetype end = IndexOfLine(texts, ": Сбор данных завершен");
    ASSERT_GE(end, 1);
    EXPECT_EQ(texts[end - 1], ": Не загружено после повторов: страниц 0, организаций 1");
    EXPECT_EQ(h.Console().OpenedDocuments().size(), 1);
}

TEST_F(Job, ARefusedConnectionGivesTheNetworkAdviceWithoutPausing) {
    h.Start();
    h.App().CatalogApiHost = QStringLiteral("127.0.0.1:%1").arg(FreeLoopbackPort());
    h.App().OutageWaitMinutes = 0; // given up at once: the failures of before the outage waits
    h.Timings().ListRetryWaitMs = 1;
    h.Timings().FailureWaitMs = 1;
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Рестораны"})));
    const QStringList texts = Texts(h.Log());
    const qsizetype err = IndexOfLine(texts, texts.filter("#10061").value(0));
    ASSERT_GE(err, 0);
    EXPECT_TRUE(texts[err + 1].startsWith("Программа не может выйти в интернет"));
    EXPECT_TRUE(texts.filter("Включаем паузу").isEmpty());
}

TEST_F(Job, StopDuringTheWaitAfterAFailureEndsTheRunAtOnce) {
    h.Timings().ListRetryWaitMs = 60000;
    h.FailNext("/2.0/catalog/branch/list", 20, TReply::Text("gone", 404));
    h.Start();
    ASSERT_TRUE(h.Run(
        TJobHarness::Rubrics({"     Рестораны"}),
        [this](TScraper* job) {
            // The main thread must keep serving the job's notifications while it waits.
            ASSERT_TRUE(WaitUntil([&] { return h.Server().RequestCount() >= 3; }));
            WaitUntil([] { return false; }, 100);
            job->Stop();
        },
        20000));
    EXPECT_EQ(h.RequestsTo("/2.0/catalog/branch/list").size(), 1u);
    const QStringList texts = Texts(h.Log());
    EXPECT_TRUE(texts.filter("Сбор данных завершен").isEmpty());
    EXPECT_TRUE(h.Log().last().contains(": Работа завершена, лог записан в "));
    EXPECT_EQ(QDir(h.DataDir()).entryList({"log-*.txt"}).size(), 1);
}

TEST_F(Job, PauseResumeAndStopOfAPausedJob) {
    h.Catalog().rubricFirms["102"] = BranchIds(9000, 20);
    h.Catalog().cardDelayMs = 20;
    // The second card waits for the pause command, so that firms remain at the pause however slow the
    // test's thread is.
    TCardGate secondCard(h.Catalog(), 2);
    h.Start();
    bool pausedSeen = false;
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Рестораны"}), [&](TScraper* job) {
        const bool reached = secondCard.WaitReached();
        h.Console().PauseCommand();
        secondCard.Open();
        ASSERT_TRUE(reached);
        const size_t before = h.Server().RequestCount();
        WaitUntil([] { return false; }, 300); // a paused job makes no request
        pausedSeen = job->IsPaused() && h.Server().RequestCount() <= before + 1;
        h.Console().PauseCommand();
        h.Console().PauseCommand();
        h.Console().StopCommand();
    }));
    EXPECT_TRUE(pausedSeen);
    const QStringList texts = Texts(h.Log());
    const qsizetype p = IndexOfLine(texts, ": Включаем паузу");
    ASSERT_GE(p, 0);
    EXPECT_EQ(IndexOfLine(texts, ": Отключаем паузу, продолжаем работу", p), p + 1);
    EXPECT_GE(IndexOfLine(texts, ": Останавливаем работу, собранное остаётся в current.csv"), 0);
    EXPECT_LT(h.Store().RecordCount(), 20);
    EXPECT_TRUE(texts.filter("Сбор данных завершен").isEmpty());
}

TEST_F(Job, TheLiveFiguresNameTheCityAndListAndReckonTheListsToGo) {
    // One card a request: each firm's card is asked while its own list is the current one.
    h.App().ClassicRequests = true;
    std::atomic<TScraper*> running{nullptr};
    std::mutex m;
    std::map<std::string, TLiveFigures> atCard; // first card of each rubric -> the figures then
    h.Catalog().beforeCard = [&](const std::string& id) {
        // The job waits for this answer: its figures hold still.
        if (TScraper* job = running.load(); job && (id.rfind("1000_", 0) == 0 || id.rfind("2000_", 0) == 0)) {
            std::lock_guard lock(m);
            atCard.emplace(id.substr(0, 4), job->LiveFigures());
        }
    };
    h.Start();
    TLiveFigures atEnd;
    // The closing line shows while the job waits for its end notification.
    h.Console().OnLine = [&](const QString& line) {
        if (line.contains(": Работа завершена"))
            atEnd = running.load()->LiveFigures();
    };
    // A group line stands for its two rubrics: three lists a city, and the second city is
    // reckoned like the first before its rubricator says.
    ASSERT_TRUE(
        h.Run(TJobHarness::Rubrics({"Еда", "     Автосервис"}, {"Новосибирск=1|Новосибирск", "Омск=11"}),
              [&](TScraper* job) { running.store(job); }));
    std::lock_guard lock(m);
    ASSERT_EQ(atCard.size(), 2u);
    EXPECT_EQ(atCard["1000"].City, "Новосибирск");
    EXPECT_EQ(atCard["1000"].List, "Кафе");
    EXPECT_EQ(atCard["1000"].ListNumber, 1);
    EXPECT_EQ(atCard["1000"].ListCount, 6);
    EXPECT_EQ(atCard["2000"].List, "Автосервис");
    EXPECT_EQ(atCard["2000"].ListNumber, 3);
    EXPECT_EQ(atCard["2000"].Window, 0);
    EXPECT_EQ(atCard["2000"].OutageRetryMs, -1);
    EXPECT_EQ(atEnd.City, "Омск");
    EXPECT_EQ(atEnd.ListNumber, 6);
    EXPECT_EQ(atEnd.ListCount, 6);
}

TEST_F(Job, AnOutageShowsTheTimeToTheNextTryInTheLiveFigures) {
    h.Start();
    h.App().CatalogApiHost = QStringLiteral("127.0.0.1:%1").arg(FreeLoopbackPort());
    h.Timings().ThrottleSecondMs = 60000; // the first wait of 5 "seconds" lasts five minutes
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Рестораны"}), [&](TScraper* job) {
        ASSERT_TRUE(WaitUntil([&] { return job->LiveFigures().OutageRetryMs > 0; }));
        const qint64 left = job->LiveFigures().OutageRetryMs;
        EXPECT_LE(left, 5 * 60000);
        EXPECT_GT(left, 60000); // counted down from the wait, not from zero
        job->Stop();
    }));
    EXPECT_TRUE(Texts(h.Log()).filter(QRegularExpression("^: Нет связи с сервисом")).size() == 1);
}

TEST(JobGivesUp, ARunWhoseRequestsAllFailForOneReasonEndsWithIt) {
    struct Row {
        const char* name;
        int failingCards; // the next card requests that fail
        int giveUpAfter;  // [service] GiveUpAfterMinutes
        TRunEnd end;
    };
    const Row rows[] = {
        {"every card fails the same way", 1000, 10, TRunEnd::Failed},
        {"an answer in between starts the count again", 1, 10, TRunEnd::Complete},
        {"0 never gives up", 1000, 0, TRunEnd::NothingLoaded},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TJobHarness h;
        h.Catalog().groups = {{"10", "Еда", {{"102", "Рестораны"}}}};
        h.Catalog().rubricFirms["102"] = BranchIds(1010, 5);
        // A "minute" of no time: the second failure of one reason in a row is past the limit.
        h.Timings().GiveUpMinuteMs = 0;
        h.Timings().FirmRetryWaitMs = 0;
        h.Timings().ResumeTimerMs = 1;
        h.App().GiveUpAfterMinutes = row.giveUpAfter;
        h.FailNext("/2.0/catalog/branch/get", row.failingCards, TReply::Text("gone", 404));
        h.Start();
        ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Рестораны"})));
        EXPECT_EQ(h.RunEnd(), row.end) << h.Log().join('\n').toStdString();
        const QStringList gaveUp = Texts(h.Log()).filter(
            ": Ошибка: запросы к сервису не проходят 10 мин по одной причине, сбор прерван: ");
        EXPECT_EQ(gaveUp.size(), row.end == TRunEnd::Failed ? 1 : 0);
        if (row.end != TRunEnd::Failed)
            continue;
        EXPECT_TRUE(h.Summary().Failure.contains("Not Found")) << h.Summary().Failure.toStdString();
        EXPECT_TRUE(gaveUp.value(0).endsWith(h.Summary().Failure));
        EXPECT_TRUE(h.Log().last().contains(": Работа завершена, лог записан в "));
    }
}

TEST_F(Job, QueryModeWritesItsOwnStartAndNothingFoundLines) {
    h.Start();
    HarvestSettings s = TJobHarness::Queries({"нет такого"});
    s.FromRubricBank = true; // never shown in query mode
    ASSERT_TRUE(h.Run(s));
    const QStringList texts = Texts(h.Log());
    EXPECT_EQ(texts[0], ": Начинаем работу по выделенным городам и выделенным запросам.");
    EXPECT_TRUE(texts.filter("Копилка").isEmpty());
    EXPECT_GE(
        IndexOfLine(texts,
                    ": Для заданного города и заданного запроса в справочнике организаций ничего не найдено"),
        0);
}

TEST_F(Job, ProxyFileCarriesTheWholeRun) {
    TTinyProxy proxy;
    ASSERT_TRUE(proxy.Start());
    QFile f(QDir(h.DataDir()).filePath("proxy.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("127.0.0.1:%1\r\nignored:1\r\n").arg(proxy.Port()).toLatin1());
    f.close();
    h.Start();
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Рестораны"})));
    EXPECT_EQ(h.Store().RecordCount(), 5);
    EXPECT_GE(
        IndexOfLine(Texts(h.Log()), QStringLiteral(": Используем прокси 127.0.0.1:%1").arg(proxy.Port())), 0);
    EXPECT_TRUE(proxy.Log().contains("CONNECT")) << proxy.Log().toStdString();
}

TEST_F(Job, AMalformedProxyFileIsReportedOnceAndTheRunGoesDirect) {
    QFile f(QDir(h.DataDir()).filePath("proxy.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("10.0.0.1:31\x1b[2J28\r\n");
    f.close();
    h.Start();
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Рестораны"})));
    EXPECT_EQ(h.Store().RecordCount(), 5);
    const QStringList texts = Texts(h.Log());
    EXPECT_EQ(texts.filter("proxy.txt").size(), 1);
    EXPECT_GE(IndexOfLine(texts, ": proxy.txt: первая строка не вида адрес:порт (\"10.0.0.1:31\\x1b[2J28\"), "
                                 "работаем без прокси"),
              0)
        << texts.join('\n').toStdString();
    EXPECT_TRUE(texts.filter("Ошибка").isEmpty());
}

TEST_F(Job, AnswersNestedTooDeeplyFailTheirRequestAndAreRetried) {
    const std::string deep =
        R"({"meta":{"api_version":"2.0","code":200},"result":)" + std::string(100000, '[');
    h.FailNext("/2.0/catalog/branch/list", 1, TReply::Text(deep));
    h.FailNext("/2.0/catalog/branch/get", 1, TReply::Text(deep));
    h.Start();
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Рестораны"})));
    const QStringList failures = Texts(h.Log()).filter(": Ошибка: ERROR_JSON nesting too deep");
    EXPECT_EQ(failures.size(), 2) << Texts(h.Log()).join('\n').toStdString();
    EXPECT_EQ(h.Store().RecordCount(), 5) << "both requests succeed when tried again";
}

TEST(JobBars, HintsKeepThePositionWithinTheMaximum) {
    int shown = -1;
    EXPECT_EQ(BarHint(0, 0, &shown), "0 из 0, осталось 0");
    EXPECT_EQ(BarHint(7, 5, &shown), "5 из 5, осталось 0");
    EXPECT_EQ(shown, 5);
    EXPECT_EQ(BarHint(2, 10), "2 из 10, осталось 8");
}

TEST(JobIds, ShortIdsAndEnclosingObjects) {
    EXPECT_EQ(ShortFirmId("70000001019526111_dxmhf6G6"), "70000001019526111");
    EXPECT_EQ(ShortFirmId("141265771881838"), "141265771881838");
    const QString text = R"({"items":[{"id":"5","name":"Кафе {x}","rubrics":[{"id":"6","name":"A"}]}]})";
    EXPECT_EQ(EnclosingJsonObject(text, text.indexOf("\"name\":\"A\"")), R"({"id":"6","name":"A"})");
    EXPECT_EQ(EnclosingJsonObject(text, text.indexOf("\"name\":\"Кафе")),
              R"({"id":"5","name":"Кафе {x}","rubrics":[{"id":"6","name":"A"}]})");
}

TEST(JobPause, TheResumeTimerEndsOnlyAPauseThatAFailureStarted) {
    struct Row {
        const char* name;
        bool operatorPausedFirst;
        bool pausedAfterTheTimer;
    } rows[] = {{"the failure's pause", false, false}, {"the operator's pause, then a failure", true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        THeadlessConsole console;
        TScraper job(TAppSettings{}, TTimings{});
        job.SetConsole(&console);
        if (row.operatorPausedFirst)
            job.Pause();
        job.ShowResult(TOutcome::Failure(QStringLiteral("Not Found"), TFailureKind::Status, 404));
        ASSERT_TRUE(job.IsPaused());
        QTimer timer;
        ResumeJobOnTimer(&job, timer);
        EXPECT_EQ(job.IsPaused(), row.pausedAfterTheTimer);
    }
}
