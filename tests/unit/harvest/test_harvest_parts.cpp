// The parts of a harvest without a network: the plan, the retry rule, the list walker and the
// card reader against a fake host and a fake catalog.

#include "common/uErrors.h"
#include "harvest/uCardReader.h"
#include "harvest/uHarvestPlan.h"
#include "harvest/uListWalker.h"
#include "harvest/uRetryRule.h"
#include "harvest/uServiceLink.h"
#include "service/uCatalog.h"
#include "service/uHttpClient.h"
#include "uDirSim.h"
#include "uQtPrinters.h"

#include <QHash>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

QList<TRubricatorGroup> Rubricator() {
    return {{"Еда", {"1", "2"}, {"Кафе", "Рестораны"}}, {"Спорт", {"3", "2"}, {"Стадионы", "Рестораны"}}};
}

QStringList Keys(const QList<TWorkItem>& plan) {
    QStringList keys;
    for (const TWorkItem& item : plan)
        keys << item.Key;
    return keys;
}

TEST(HarvestPlan, ACityPlanHoldsTheRubricsOrQueriesTheSelectionNames) {
    struct TCase {
        const char* Name;
        THarvestMode Mode;
        QStringList Lines;
        bool All;
        bool Bank;
        QStringList Keys;
    };
    const QList<TCase> cases = {
        {"a group line stands for its rubrics", THarvestMode::Rubrics, {"Еда"}, false, false, {"1", "2"}},
        {"a rubric line, any letter case", THarvestMode::Rubrics, {"     рестораны"}, false, false, {"2"}},
        {"a rubric met twice is planned once",
         THarvestMode::Rubrics,
         {"Еда", "Спорт"},
         false,
         false,
         {"1", "2", "3"}},
        {"a rubric the city does not have",
         THarvestMode::Rubrics,
         {"     Бассейны", "     Кафе"},
         false,
         false,
         {"1"}},
        {"all rubrics", THarvestMode::Rubrics, {}, true, false, {"1", "2", "3"}},
        {"the bank is never all", THarvestMode::Rubrics, {"     Кафе"}, true, true, {"1"}},
        {"queries, one that reads as an address",
         THarvestMode::Queries,
         {"пицца", "ул. Ленина, 5"},
         false,
         false,
         {"пицца", "ул. Ленина, 5"}},
        {"a list of ids has no city plan", THarvestMode::FirmIds, {"141"}, false, false, {}},
    };
    for (const TCase& c : cases) {
        HarvestSettings s;
        s.Mode = c.Mode;
        (c.Mode == THarvestMode::Queries   ? s.Queries
         : c.Mode == THarvestMode::FirmIds ? s.FirmIds
                                           : s.RubricLines) = c.Lines;
        s.AllRubricsSelected = c.All;
        s.FromRubricBank = c.Bank;
        const QList<TWorkItem> plan = CityPlan(s, Rubricator());
        EXPECT_EQ(Keys(plan), c.Keys) << c.Name;
        for (const TWorkItem& item : plan) {
            EXPECT_FALSE(item.IsLaterPage()) << c.Name;
            EXPECT_EQ(item.Kind,
                      c.Mode == THarvestMode::Rubrics ? TWorkKind::RubricList : TWorkKind::FirmSearch)
                << c.Name;
        }
    }
}

TEST(HarvestPlan, ARubricItemCarriesItsNameAndItsFirstGroupAsTheMainRubric) {
    HarvestSettings s;
    s.RubricLines = {"Спорт"};
    const QList<TWorkItem> plan = CityPlan(s, Rubricator());
    ASSERT_EQ(plan.size(), 2);
    EXPECT_EQ(plan[1].Name, "Рестораны");
    EXPECT_EQ(plan[1].MainRubric, "Еда"); // the first group that holds it, as the cell always said
    EXPECT_EQ(plan[0].MainRubric, "Спорт");
}

TEST(HarvestPlan, ALaterPageGoesFirst) {
    TWorkQueue q;
    q.Assign({{TWorkKind::RubricList, "1", "Кафе", "Еда"}, {TWorkKind::RubricList, "2", "Рестораны", "Еда"}});
    TWorkItem p2 = q.TakeFirst();
    p2.Page = 2;
    q.PutFirst(p2);
    EXPECT_EQ(q.Count(), 2);
    const TWorkItem next = q.TakeFirst();
    EXPECT_TRUE(next.IsLaterPage());
    EXPECT_EQ(next.Key, "1");
    EXPECT_EQ(q.TakeFirst().Key, "2");
}

// ---- the retry rule ---------------------------------------------------------------------

struct TRecordedLoop {
    QStringList Events;
    TRetryHooks Hooks() {
        TRetryHooks h;
        h.CheckPoint = [this] { Events << "check"; };
        h.Wait = [this](int ms) { Events << QStringLiteral("wait %1").arg(ms); };
        h.Report = [this](const std::exception&, int attempt, int attempts) {
            Events << QStringLiteral("report %1/%2").arg(attempt + 1).arg(attempts);
        };
        h.Crash = [this](const std::exception&) { Events << "crash"; };
        h.GiveUp = [this](const QString& failure) { Events << "give up: " + failure; };
        return h;
    }
};

[[noreturn]] void Throw(TFailureKind kind) {
    if (kind == TFailureKind::Status)
        throw THttpError(QStringLiteral("Too Many Requests"), 429);
    throw TFailure(QStringLiteral("failed"), kind);
}

TEST(RetryRule, EveryFailureKindTakesTheLoopsOrderOfReportWaitAndCrash) {
    const TRetryRule card{3, 7, false, true}, key{2, 5, true, false};
    struct TCase {
        TFailureKind Kind;
        bool Key;
        QStringList Events; // the events of one failure, then a success
    };
    const QStringList waitThenReport = {"check", "wait 7", "report 1/3", "check"};
    const QList<TCase> cases = {
        {TFailureKind::Other, false, waitThenReport},
        {TFailureKind::NoConnection, false, waitThenReport},
        {TFailureKind::TimedOut, false, waitThenReport},
        {TFailureKind::BrokenResponse, false, waitThenReport},
        {TFailureKind::ServiceError, false, waitThenReport},
        {TFailureKind::KeyRefused, false, waitThenReport},
        // A fault of the program goes to the crash reporter and is tried again at once.
        {TFailureKind::ProgramFault, false, {"check", "crash", "check"}},
        // The key's loop: the report's pause comes before the wait, and a 429 uses no attempt.
        {TFailureKind::Other, true, {"check", "report 1/2", "check", "wait 5", "check"}},
        {TFailureKind::ProgramFault, true, {"check", "report 1/2", "check", "wait 5", "check"}},
        {TFailureKind::Status, true, {"check", "free", "check"}},
    };
    for (const TCase& c : cases) {
        TRecordedLoop loop;
        TRetryHooks hooks = loop.Hooks();
        if (c.Key)
            hooks.TakeFree = [&](const std::exception& e) {
                const auto* http = dynamic_cast<const THttpError*>(&e);
                if (http && http->Status() == 429)
                    loop.Events << "free";
                return http && http->Status() == 429;
            };
        int calls = 0;
        const bool done = RunAttempts(c.Key ? key : card, hooks, [&] {
            if (calls++ == 0)
                Throw(c.Kind);
            return true;
        });
        EXPECT_TRUE(done) << int(c.Kind);
        EXPECT_EQ(loop.Events, c.Events) << int(c.Kind) << " key=" << c.Key;
    }
}

TEST(RetryRule, AGiveUpIsCountedOnceWithTheLastFailure) {
    TRecordedLoop loop;
    TRetryHooks hooks = loop.Hooks();
    hooks.SkipWait = [](const std::exception&) { return true; }; // another proxy: no wait
    int calls = 0;
    EXPECT_FALSE(RunAttempts({2, 1, true, false}, hooks,
                             [&]() -> bool { throw TFailure(QStringLiteral("try %1").arg(++calls)); }));
    EXPECT_EQ(loop.Events, (QStringList{"check", "report 1/2", "check", "report 2/2", "give up: try 2"}));
    // A body that is not done uses an attempt without a failure.
    TRecordedLoop quiet;
    EXPECT_FALSE(RunAttempts({3, 1}, quiet.Hooks(), [] { return false; }));
    EXPECT_EQ(quiet.Events, (QStringList{"check", "check", "check", "give up: "}));
}

// ---- the list walker and the card reader ------------------------------------------------

class TFakeHost : public IJobHost {
public:
    QStringList Lines;
    int Reports = 0, Crashes = 0, Work = 0, Stages = 0;
    QList<QPair<int, int>> Windows; // each MapWindow call
    void CheckPoint() override {}
    void Wait(int) override {}
    bool StopRequested() const override { return false; }
    void Log(const QString& text) override { Lines << text; }
    void ReportFailure(const std::exception&, int, int) override { ++Reports; }
    void ReportCrash(const QString&) override { ++Crashes; }
    void ShowNetworkAdvice() override {}
    void StageStep() override { ++Stages; }
    void WorkStep() override { ++Work; }
    void WorkRestart(int) override {}
    void ListPage(int) override {}
    void ListPages(int) override {}
    void MapWindow(int window, int windows) override { Windows << qMakePair(window, windows); }
    void FiguresChanged() override {}
    int PageLimit() const override { return 10; }
};

// Answers by a part of the request's address; an address it has no answer for fails.
class TFakeCatalog : public ICatalogSource {
public:
    explicit TFakeCatalog(TCatalogApi api = TCatalogApi::V20)
        : api_(api), addresses_(NewAddressBuilder(api, QStringLiteral("h"))) {}
    QList<QPair<QString, QByteArray>> Answers;
    QStringList Asked;
    TCatalogApi Api() const override { return api_; }
    QByteArray Get(const TCatalogRequest& request, bool, bool) override {
        const QString address = addresses_->Address(request, QStringLiteral("K"));
        Asked << address;
        for (const auto& [part, body] : Answers)
            if (address.contains(part))
                return body;
        throw TFailure(QStringLiteral("no answer"), TFailureKind::Status);
    }
    QString ShownAddress(const TCatalogRequest& request) const override {
        return addresses_->ShownAddress(request);
    }

private:
    TCatalogApi api_;
    std::unique_ptr<ICatalogAddressBuilder> addresses_;
};

QByteArray ListPage(int total, const QStringList& ids) {
    QByteArray items;
    for (const QString& id : ids)
        items +=
            (items.isEmpty() ? "" : ",") + QByteArray("{\"id\":\"") + id.toUtf8() + "\",\"type\":\"branch\"}";
    return "{\"meta\":{\"code\":200},\"result\":{\"total\":" + QByteArray::number(total) + ",\"items\":[" +
           items + "]}}";
}

QByteArray Card(const char* id) {
    return QByteArray(R"({"meta":{"code":200},"result":{"total":1,"items":[{"id":")") + id +
           R"(","type":"branch","name_ex":{"primary":"Кафе"}}]}})";
}

// One answer holding the cards of `ids`, in that order.
QByteArray Cards(const QStringList& ids) {
    QByteArray items;
    for (const QString& id : ids)
        items += (items.isEmpty() ? "" : ",") + QByteArray(R"({"id":")") + id.toUtf8() +
                 R"(","type":"branch","name_ex":{"primary":"Кафе"}})";
    return R"({"meta":{"code":200},"result":{"total":)" + QByteArray::number(ids.size()) + R"(,"items":[)" +
           items + "]}}";
}

QStringList Ids(int from, int count) {
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids << QString::number(from + i) + "_h";
    return ids;
}

struct WalkerTest : ::testing::Test {
    TFakeHost host;
    TFakeCatalog catalog;
    TAppSettings app;
    TTimings timings;
    TRunLosses losses;
    TRequestShape shape; // the classic plan's: pages of 20
    TListWalker walker{host, catalog, app, timings, losses, shape};

    QStringList WalkRubric() {
        walker.StartCity("1", "1", "Город");
        walker.Plan({{TWorkKind::RubricList, "7", "Кафе", "Еда"}});
        QStringList ids;
        while (!walker.AtEnd())
            ids += walker.NextPage();
        return ids;
    }
};

TEST_F(WalkerTest, ARubricIsWalkedPageByPageFromItsTotal) {
    catalog.Answers = {{"page=1&", ListPage(45, Ids(100, 20))},
                       {"page=2&", ListPage(45, Ids(200, 20))},
                       {"page=3&", ListPage(45, Ids(300, 5))}};
    const QStringList ids = WalkRubric();
    EXPECT_EQ(ids, Ids(100, 20) + Ids(200, 20) + Ids(300, 5));
    EXPECT_EQ(catalog.Asked.size(), 3);
    EXPECT_FALSE(losses.Any());
    EXPECT_EQ(walker.Current().Name, "Кафе");
    EXPECT_EQ(host.Stages, 1);
}

TEST_F(WalkerTest, ACappedListCountsWhatItHidesAndAskesNoFurtherPage) {
    app.SplitCappedLists = false; // reported and left, as before map windows
    catalog.Answers = {{"page=1&", ListPage(100, Ids(100, 20))}, {"page=2&", ListPage(100, Ids(100, 20))}};
    const QStringList ids = WalkRubric();
    EXPECT_EQ(ids, Ids(100, 20));
    EXPECT_EQ(catalog.Asked.size(), 2); // pages 3 to 5 would repeat page 1 too
    EXPECT_EQ(losses.CappedFirms, 80);
    ASSERT_EQ(losses.PageEntries.size(), 1);
    EXPECT_EQ(losses.PageEntries[0].Source, "Кафе");
}

// One odd answer must not cost millions of requests or pages: a total no list can have is a
// broken answer, and a split's windows stop at what its total could need.
TEST_F(WalkerTest, HostileTotalsAndBoundariesCostABoundedNumberOfRequests) {
    timings.ListRetryWaitMs = 0;
    // Window pages and the region's bounds are checked as answers: they name the API version.
    auto answer = [](QByteArray body) {
        return body.replace(R"({"meta":{"code":200})", R"({"meta":{"api_version":"2.0","code":200})");
    };
    auto bounds = [&](const char* wkt) {
        return answer(QByteArray(R"({"meta":{"code":200},"result":{"items":[{"bounds":")") + wkt + "\"}]}}");
    };
    const QByteArray city = bounds("POLYGON((82.4 54.7,83.4 54.7,83.4 55.3,82.4 55.3,82.4 54.7))");
    const QByteArray offTheMap = bounds("POLYGON((-500 -500,500 -500,500 500,-500 500,-500 -500))");
    const QByteArray noPolygon =
        R"({"meta":{"api_version":"2.0","code":400,"error":{"type":"paramIsOutsideSet","message":"Param 'polygon' is not supported"}}})";
    const QByteArray capped = answer(ListPage(100, Ids(100, 20))); // pages 1 and 2 alike: a cap of one page
    const struct {
        const char* name;
        QList<QPair<QString, QByteArray>> answers; // windows first: their address holds page=1 too
        int maxAsked;
        int pagesLost;
        int unreachable;
        const char* line;
    } rows[] = {
        {"a rubric's first page of 2 147 483 647 firms",
         {{"page=1&", ListPage(2147483647, Ids(100, 20))}},
         20,
         1,
         0,
         nullptr},
        {"a window of 2 147 483 647 firms",
         {{"polygon=", answer(ListPage(2147483647, Ids(100, 20)))},
          {"region/get", city},
          {"page=1&", capped},
          {"page=2&", capped}},
         2 + 1 + 20,
         1,
         80,
         nullptr},
        {"window totals that never fall",
         {{"polygon=", capped}, {"region/get", city}, {"page=1&", capped}, {"page=2&", capped}},
         2 + 1 + 16 * 100 / 20 + 256,
         0,
         80,
         "окон карты уже 336, больше, чем нужно для 100 организаций"},
        {"a boundary off the map, polygons refused",
         {{"polygon=", noPolygon},
          {"point1=", answer(ListPage(0, {}))},
          {"region/get", offTheMap},
          {"page=1&", capped},
          {"page=2&", capped}},
         30,
         0,
         80,
         "в ответе справочника регионов не читаются"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        catalog.Asked.clear();
        catalog.Answers = row.answers;
        host.Lines.clear();
        losses = {};
        TListWalker fresh{host, catalog, app, timings, losses, shape}; // no cap known from the row before
        TListWalker::TMapHooks map;
        map.KnownPoints = [](const QStringList&) { return QList<QPointF>{{82.9, 55.0}, {82.91, 55.01}}; };
        fresh.SetMapHooks(map);
        fresh.StartCity("1", "1", "Город");
        fresh.Plan({{TWorkKind::RubricList, "7", "Кафе", "Еда"}});
        while (!fresh.AtEnd())
            fresh.NextPage();
        EXPECT_LE(catalog.Asked.size(), row.maxAsked) << catalog.Asked.mid(0, 30).join('\n').toStdString();
        EXPECT_EQ(losses.Pages, row.pagesLost);
        EXPECT_EQ(losses.CappedFirms, row.unreachable);
        if (row.line) {
            EXPECT_FALSE(host.Lines.filter(QString::fromUtf8(row.line)).isEmpty())
                << host.Lines.join('\n').toStdString();
        }
    }
}

TEST_F(WalkerTest, APageGivenUpIsALossUnderItsAddressWithoutTheKey) {
    timings.ListRetryWaitMs = 0;
    catalog.Answers = {{"page=1&", ListPage(30, Ids(100, 20))}};
    const QStringList ids = WalkRubric();
    EXPECT_EQ(ids, Ids(100, 20));
    EXPECT_EQ(losses.Pages, 1);
    EXPECT_EQ(host.Reports, 20);
    ASSERT_EQ(losses.PageEntries.size(), 1);
    EXPECT_TRUE(losses.PageEntries[0].Page.contains("page=2")) << qPrintable(losses.PageEntries[0].Page);
    EXPECT_TRUE(losses.PageEntries[0].Page.contains("key=***"));
    EXPECT_EQ(losses.PageEntries[0].City, "Город");
}

// The simulator's catalog, answered in process.
class TSimCatalog : public ICatalogSource {
public:
    TSimCatalog(const dirsim::TDirectory& dir, const dirsim::TCatalogOptions& options)
        : catalog_(dir, options), key_(QString::fromStdString(dir.ApiKey())) {}
    QByteArray Get(const TCatalogRequest& request, bool check, bool) override {
        const QUrl url(addresses_.Address(request, key_));
        dirsim::TParams params;
        for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
            params.emplace(name.toStdString(), value.toStdString());
        const std::string path = url.path().toStdString();
        QByteArray body = QByteArray::fromStdString(
            catalog_.Answer(dirsim::TCatalog::Classify(path, params), path, params).Body);
        if (check)
            CheckCatalogResponse(body);
        return body;
    }
    QString ShownAddress(const TCatalogRequest& request) const override {
        return addresses_.ShownAddress(request);
    }

private:
    dirsim::TCatalog catalog_;
    QString key_;
    TAddressBuilder20 addresses_{QStringLiteral("sim")};
};

TEST(WalkerOnSimulator, ACappedListTellsWhichOfItsMapWindowsIsBeingRead) {
    const dirsim::TDirectory dir({.Seed = 5, .Firms = 0, .BigRubric = "Кафе", .BigRubricFirms = 600});
    TSimCatalog catalog(dir, {.PageCap = 2});
    QString rubricId;
    for (const dirsim::TRubricInfo& r : dir.Rubrics())
        if (r.Name == "Кафе")
            rubricId = QString::fromStdString(r.Id);
    TFakeHost host;
    TAppSettings app;
    app.ClassicRequests = true;
    app.CatalogApiHost = QStringLiteral("sim");
    TTimings timings;
    TRunLosses losses;
    TRequestShape shape = TRequestShape::Of(app);
    TListWalker walker(host, catalog, app, timings, losses, shape);
    walker.StartCity("1", "1", "Новосибирск");
    walker.Plan({{TWorkKind::RubricList, rubricId, "Кафе", "Еда"}});
    while (!walker.AtEnd())
        walker.NextPage();

    // Every window page says which window it is of those known; the count grows as windows
    // split, and the split's end says it is over.
    ASSERT_GE(host.Windows.size(), 3) << "the rubric was not split";
    EXPECT_EQ(host.Windows.last(), qMakePair(0, 0));
    const QList<QPair<int, int>> shown = host.Windows.mid(0, host.Windows.size() - 1);
    int last = 0;
    for (const auto& [window, windows] : shown) {
        EXPECT_GE(window, last);
        EXPECT_LE(window, last + 1);
        EXPECT_LE(window, windows);
        last = window;
    }
    EXPECT_EQ(shown.last().first, shown.last().second);
    EXPECT_GT(shown.last().second, 1);
}

struct CardReader : ::testing::Test {
    TFakeHost host;
    TFakeCatalog catalog;
    TAppSettings app;
    QTemporaryDir dir;
    TTimings timings;
    TColumnStore records;
    TRunLosses losses;
    TFilteredFirms filtered;
    TRequestShape shape; // one card a request
    TCardReader reader{host, catalog, app, timings, records, losses, filtered, shape};
    THttpClient siteClient; // the site stage's template; these firms have no site

    void SetUp() override {
        app.DataDir = dir.path();
        timings.FirmRetryWaitMs = 0;
        reader.Start({}, &siteClient);
    }
};

TEST_F(CardReader, FirmsAreReadInOrderOnceAndAFirmGivenUpIsALoss) {
    catalog.Answers = {{"id=1_", Card("1_a")}, {"id=3_", Card("3_c")}};
    reader.ReadFirms({"1_a", "2_b", "3_c", "1_a"}, {"Еда", "Кафе", "Город"});
    reader.Finish();
    EXPECT_EQ(records.RecordCount(), 2);
    EXPECT_EQ(host.Work, 4);
    EXPECT_EQ(host.Reports, 3);
    ASSERT_EQ(losses.Firms.size(), 1);
    EXPECT_EQ(losses.FirmEntries.value("2").Source, "Кафе");
    EXPECT_EQ(losses.FirmEntries.value("2").City, "Город");
    // The first id again is passed over: loaded in this run already.
    EXPECT_EQ(catalog.Asked.filter("id=1_").size(), 1);
}

TEST_F(CardReader, AShortPageWaitsForTheNextToFillABatchAndEachFirmKeepsItsOwnList) {
    shape.CardsPerRequest = 4;
    // The batch answers out of order and lacks 2_b, which is then asked for alone and lost.
    catalog.Answers = {{"id=1_a,2_b,3_c,4_d&", Cards({"4_d", "1_a", "3_c"})}, {"id=5_e&", Card("5_e")}};
    reader.ReadFirms({"1_a", "2_b"}, {"Еда", "Кафе", "Город"});
    EXPECT_TRUE(catalog.Asked.isEmpty()) << "a short page asks for nothing yet";
    reader.ReadFirms({"3_c", "4_d", "5_e"}, {"Здоровье", "Аптеки", "Город"});
    EXPECT_EQ(catalog.Asked.filter("5_e").size(), 0) << "the last firm waits for a batch of its own";
    reader.Finish();
    EXPECT_EQ(records[Column::ID].toList(), QStringList({"1", "3", "4", "5"}));
    EXPECT_EQ(records[Column::MainCat].toList(), QStringList({"Еда", "Здоровье", "Здоровье", "Здоровье"}));
    EXPECT_EQ(catalog.Asked.size(), 1 + 3 + 1) << catalog.Asked.join('\n').toStdString();
    ASSERT_EQ(losses.Firms.size(), 1);
    EXPECT_EQ(losses.FirmEntries.value("2").Source, "Кафе");
    EXPECT_EQ(host.Work, 5);
}

// A 3.0 list page of whole cards, bare items and hostile ones: each firm once in the page's order,
// the card it lacks asked for by id, an id unfit for a request counted lost, other objects left out.
TEST(WalkerOnSimulator, A30PagesHostileItemsAreSkippedOrCountedAndNoFirmDropsSilently) {
    const auto whole = [](const char* id, const char* name) {
        TJson item = {{"type", "branch"},
                      {"name", name},
                      {"name_ex", {{"primary", name}}},
                      {"org", {{"branch_count", 1}}},
                      {"rubrics", TJson::array()}};
        if (id)
            item["id"] = id;
        return item;
    };
    TJson items =
        TJson::array({whole("1_a", "Один"), whole(nullptr, "Без id"), whole("2,9_b", "Запятая"),
                      whole("3&x=1_c", "Амперсанд"), whole("1_a", "Один снова"),
                      TJson{{"id", "70030000000001"}, {"type", "building"}, {"name", "Дом"}},
                      TJson{{"id", "4"}, {"type", "adm_div"}, {"name", "Район"}},
                      TJson{{"id", "5_e"}, {"type", "branch"}, {"name", "Голая"}}, whole("6_f", "Шесть"),
                      whole("7_g", ""), TJson{{"id", "8_h"}, {"type", "branch"}}});
    const TJson page = {{"meta", {{"code", 200}}}, {"result", {{"total", 7}, {"items", items}}}};
    TFakeCatalog catalog(TCatalogApi::V30);
    catalog.Answers = {{"/3.0/items?", QByteArray::fromStdString(page.dump())},
                       {"byid?id=5_e,8_h", Cards({"5_e"})},
                       {"byid?id=8_h", R"({"meta":{"code":404,"error":{"type":"itemNotFound"}}})"}};
    TFakeHost host;
    TAppSettings app;
    QTemporaryDir dir;
    app.DataDir = dir.path();
    TTimings timings;
    timings.FirmRetryWaitMs = 0;
    TRunLosses losses;
    TColumnStore records;
    TRequestShape shape = TRequestShape::Of(app);
    TListWalker walker(host, catalog, app, timings, losses, shape);
    TFilteredFirms filtered;
    TCardReader reader(host, catalog, app, timings, records, losses, filtered, shape);
    THttpClient siteClient;
    reader.Start({}, &siteClient);
    walker.StartCity("1", "1", "Новосибирск");
    walker.Plan({{TWorkKind::RubricList, "164", "Кафе", "Еда"}});
    while (!walker.AtEnd()) {
        const QStringList ids = walker.NextPage();
        reader.ReadFirms(ids, {"Еда", "Кафе", "Новосибирск"}, walker.PageCards());
    }
    reader.ReadWaiting();
    reader.Finish();
    EXPECT_EQ(records[Column::ID].toList(), QStringList({"1", "5", "6"}));
    // 8_h missing from the batch is asked for alone, and the service finds no card for it.
    EXPECT_EQ(catalog.Asked.filter("byid").size(), 2) << catalog.Asked.join('\n').toStdString();
    EXPECT_EQ(losses.Firms.size(), 3) << "no id, a comma, an ampersand";
    EXPECT_EQ(losses.NoCard, (QSet<QString>{"7", "8"})) << "a card without a name, a card not found";
    EXPECT_EQ(host.Work, 1 + 9) << "the page, then every branch item once";
    EXPECT_EQ(host.Lines.filter("не организации: 2").size(), 1) << host.Lines.join('\n').toStdString();
}

} // namespace
