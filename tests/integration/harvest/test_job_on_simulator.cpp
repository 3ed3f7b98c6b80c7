// Whole runs of the engine against the directory simulator, in-process.

#include "console/cli/uCliHarvest.h"
#include "uDirSim.h"
#include "uQtPrinters.h"
#include "uSimRegions.h"
#include "uTestServer.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace {

// Runs with the simulator's "nothing found" answers: every empty result is meta.code 404.
class JobOnSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.Start();
        sim_.WriteIni(data_.path());
        app_ = TAppSettings::Load(data_.path());
        timings_.KeyRetryWaitMs = timings_.FailureWaitMs = timings_.ListRetryWaitMs = 20;
        timings_.FirmRetryWaitMs = 5;
        timings_.ResumeTimerMs = 100;
        ChooseRegion();
    }

    void ChooseRegion() {
        const dirsim::TDirectory& d = sim_.Directory();
        const int best = RegionWithMostListings(d);
        ASSERT_GE(best, 0);
        region_ = d.Regions()[size_t(best)].Id;
        regionIndex_ = best;
    }

    // A rubric whose name no other rubric or group has (a rubric line is found by its name).
    int UniqueRubric(const std::function<bool(int firms)>& wanted) const {
        const dirsim::TDirectory& d = sim_.Directory();
        auto nameCount = [&](const std::string& name) {
            int n = 0;
            for (const auto& g : d.Groups())
                n += QString::fromStdString(g.Name).compare(QString::fromStdString(name),
                                                            Qt::CaseInsensitive) == 0;
            for (const auto& r : d.Rubrics())
                n += QString::fromStdString(r.Name).compare(QString::fromStdString(name),
                                                            Qt::CaseInsensitive) == 0;
            return n;
        };
        for (int r = 0; r < int(d.Rubrics().size()); ++r)
            if (wanted(d.RubricFirmCount(regionIndex_, r)) && nameCount(d.Rubrics()[size_t(r)].Name) == 1)
                return r;
        return -1;
    }

    HarvestSettings Settings(THarvestMode mode) const {
        HarvestSettings s;
        s.Mode = mode;
        s.Cities = {{QStringLiteral("Город"), QString::fromStdString(region_)}};
        return s;
    }

    TRunEnd Run(const HarvestSettings& settings) {
        console_.OnRunEnded = [this](TScraper* job) { store_ = job->Records(); };
        const TRunEnd end = RunHarvestJob(settings, app_, console_, timings_);
        console_.OnRunEnded = {};
        return end;
    }

    int CatalogRequests(const std::string& path, const std::string& param, const std::string& value) const {
        int n = 0;
        for (const TRecordedRequest& r : sim_.CatalogRequests())
            n += r.Path == path && r.Param(param) == value;
        return n;
    }

    // Short ids of the listed firms that get a record (the directory's own branches are passed over).
    std::set<QString> Recorded(const std::vector<std::string>& ids) const {
        std::set<QString> out;
        for (const std::string& id : ids)
            if (id.find('_') != std::string::npos && !sim_.Firm(id).OwnBranch)
                out.insert(QString::fromStdString(id.substr(0, id.find('_'))));
        return out;
    }

    std::set<QString> StoreIds() const {
        std::set<QString> out;
        for (const QString& id : store_[Column::ID])
            out.insert(id.startsWith('\'') ? id.mid(1) : id);
        return out;
    }

    TDirSim sim_{
        TDirSimOptions{.Seed = 21, .Firms = 300, .EmptyAs404 = true, .SiteSlowRate = 0, .SiteHangRate = 0}};
    QTemporaryDir data_;
    TAppSettings app_;
    TTimings timings_;
    THeadlessConsole console_;
    TColumnStore store_;
    std::string region_;
    int regionIndex_ = -1;
};

} // namespace

TEST_F(JobOnSimulator, NothingFoundAnswersAreEmptyAnswersInRubricMode) {
    const dirsim::TDirectory& d = sim_.Directory();
    const int empty = UniqueRubric([](int firms) { return firms == 0; });
    const int full = UniqueRubric([](int firms) { return firms >= 3 && firms <= 20; });
    ASSERT_GE(empty, 0);
    ASSERT_GE(full, 0);
    const std::string fullId = d.Rubrics()[size_t(full)].Id;
    const std::vector<std::string> listed = sim_.RubricFirmIds(region_, fullId);
    // The card of one listed firm is gone.
    const auto gone = std::find_if(listed.begin(), listed.end(),
                                   [&](const std::string& id) { return !sim_.Firm(id).OwnBranch; });
    ASSERT_NE(gone, listed.end());
    sim_.Faults().Add({.Endpoint = dirsim::TEndpoint::Card,
                       .Fault = dirsim::TSimFault::ServiceError(404),
                       .Match = "id=" + *gone});

    HarvestSettings s = Settings(THarvestMode::Rubrics);
    s.RubricLines = {QStringLiteral("     ") + QString::fromStdString(d.Rubrics()[size_t(empty)].Name),
                     QStringLiteral("     ") + QString::fromStdString(d.Rubrics()[size_t(full)].Name)};
    // The empty rubric is no loss; the gone card is one, of its own kind, asked for once.
    EXPECT_EQ(Run(s), TRunEnd::GaveUpSome) << console_.Lines().join('\n').toStdString();

    EXPECT_EQ(CatalogRequests("/2.0/catalog/branch/list", "rubric_id", d.Rubrics()[size_t(empty)].Id), 1);
    EXPECT_EQ(CatalogRequests("/2.0/catalog/branch/get", "id", *gone), 1);
    std::set<QString> expected = Recorded(listed);
    const QString goneId = QString::fromStdString(gone->substr(0, gone->find('_')));
    expected.erase(goneId);
    EXPECT_EQ(StoreIds(), expected);
    EXPECT_FALSE(console_.Lines()
                     .filter("Не загружено после повторов: страниц 0, организаций 0; нет карточки: 1")
                     .isEmpty())
        << console_.Lines().join('\n').toStdString();
    EXPECT_TRUE(console_.Lines().filter("Ошибка").isEmpty()) << console_.Lines().join('\n').toStdString();
    EXPECT_TRUE(console_.Lines().filter("Включаем паузу").isEmpty());
}

TEST_F(JobOnSimulator, TheDirectorysOwnBranchesArePassedOverAndCountedInOneLine) {
    const dirsim::TDirectory& d = sim_.Directory();
    // A rubric of a few dozen firms, one of them the directory's own.
    int own = 0;
    auto ownBranches = [&](int r) {
        int n = 0;
        for (const std::string& id : sim_.RubricFirmIds(region_, d.Rubrics()[size_t(r)].Id))
            n += sim_.Firm(id).OwnBranch;
        return n;
    };
    int candidate = 0;
    const int rubric = UniqueRubric([&](int firms) {
        const int r = candidate++;
        return firms <= 60 && (own = ownBranches(r)) > 0;
    });
    ASSERT_GT(own, 0) << "no rubric holds one of the directory's own branches";
    HarvestSettings s = Settings(THarvestMode::Rubrics);
    s.RubricLines = {QStringLiteral("     ") + QString::fromStdString(d.Rubrics()[size_t(rubric)].Name)};
    s.AllRubricsSelected = false;
    TRunSummary summary;
    console_.OnRunEnded = [&](TScraper* job) { summary = job->Summary(); };
    EXPECT_EQ(RunHarvestJob(s, app_, console_, timings_), TRunEnd::Complete);
    EXPECT_EQ(summary.ServiceCards, own);
    EXPECT_FALSE(summary.Lossy());
    EXPECT_EQ(console_.Lines()
                  .filter(QStringLiteral(": пропущены служебные карточки справочника: %1").arg(own))
                  .size(),
              1)
        << console_.Lines().join('\n').toStdString();
}

TEST_F(JobOnSimulator, NothingFoundAnswersAreEmptyAnswersInQueryMode) {
    // A street address of a building with firms, and a query that finds nothing at all.
    const dirsim::TDirectory& d = sim_.Directory();
    std::string address, building;
    for (int f = 0; f < d.FirmCount() && address.empty(); ++f) {
        const dirsim::TFirmInfo firm = d.Firm(f);
        if (firm.Region != regionIndex_)
            continue;
        const std::string q = d.BuildingAddressName(firm.Building);
        const std::vector<std::string> found = sim_.AddressBuildingIds(region_, q);
        if (sim_.IsAddressQuery(region_, q) && !found.empty() &&
            !Recorded(sim_.BuildingFirmIds(found[0])).empty()) {
            address = q;
            building = found[0];
        }
    }
    ASSERT_FALSE(address.empty());
    const std::string nothing = "zzzz qqqq";
    ASSERT_FALSE(sim_.IsAddressQuery(region_, nothing)) << "a firm search that finds nothing";

    HarvestSettings s = Settings(THarvestMode::Queries);
    s.Queries = {QString::fromStdString(nothing), QString::fromStdString(address)};
    EXPECT_EQ(Run(s), TRunEnd::Complete) << console_.Lines().join('\n').toStdString();

    EXPECT_EQ(CatalogRequests("/2.0/catalog/branch/search", "q", nothing), 1);
    EXPECT_EQ(CatalogRequests("/2.0/geo/search", "q", nothing), 1) << "searched as an address too";
    EXPECT_EQ(StoreIds(), Recorded(sim_.BuildingFirmIds(building)));
    EXPECT_TRUE(console_.Lines().filter("Ошибка").isEmpty()) << console_.Lines().join('\n').toStdString();
}

TEST_F(JobOnSimulator, AllRubricsHarvestsTheRubricsAndNeverAGroupsOwnList) {
    const dirsim::TDirectory& d = sim_.Directory();
    HarvestSettings s = Settings(THarvestMode::Rubrics);
    for (const auto& g : d.Groups()) {
        s.RubricLines << QString::fromStdString(g.Name);
        for (const int r : g.Rubrics)
            s.RubricLines << QStringLiteral("     ") + QString::fromStdString(d.Rubrics()[size_t(r)].Name);
    }
    s.AllRubricsSelected = true;
    const TRunEnd end = Run(s);
    ASSERT_EQ(end, TRunEnd::Complete) << console_.Lines().join('\n').toStdString();
    std::set<std::string> groupIds;
    for (const auto& g : d.Groups())
        groupIds.insert(g.Id);
    std::set<QString> listed;
    for (const TRecordedRequest& r : sim_.CatalogRequests()) {
        if (r.Path != "/2.0/catalog/branch/list")
            continue;
        EXPECT_FALSE(groupIds.count(r.Param("rubric_id"))) << "a group's own list: " << r.Param("rubric_id");
    }
    for (const auto& rubric : d.Rubrics()) {
        const std::set<QString> ids = Recorded(sim_.RubricFirmIds(region_, rubric.Id));
        listed.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(StoreIds(), listed) << "every firm of every rubric";
    ASSERT_GT(store_.RecordCount(), 0);
    for (qsizetype i = 0; i < store_.RecordCount(); ++i)
        if (!store_[Column::OrgName][i].isEmpty()) {
            EXPECT_FALSE(store_[Column::MainCat][i].isEmpty()) << store_[Column::ID][i].toStdString();
        }
}

TEST_F(JobOnSimulator, AnOutageIsWaitedOutAndARenewedKeyIsFetchedAgain) {
    // Seconds of the outage waits pass as milliseconds; the service is away for a few of its tries.
    timings_.ThrottleSecondMs = 10;
    // A card a request, so that the service can go away between two of them.
    app_.ClassicRequests = true;
    const int rubric = UniqueRubric([](int firms) { return firms >= 10; });
    ASSERT_GE(rubric, 0);
    const dirsim::TDirectory& d = sim_.Directory();
    const std::string rubricId = d.Rubrics()[size_t(rubric)].Id;
    const int port = sim_.HttpsPort();
    // Cards take a while, so that the run is still under way when the console sees the tenth.
    sim_.Faults().SetLatency(dirsim::TEndpoint::Card, 50);
    std::unique_ptr<TDirSim> back;
    int cards = 0;
    bool restarted = false;
    // After the third card the service goes away, and comes back on the same port with another key.
    console_.OnLine = [&](const QString& line) {
        if (line.contains(": Загружаем организацию: ") && ++cards == 3) {
            sim_.Stop();
        } else if (line.contains(": Нет связи с сервисом (") && !restarted) {
            restarted = true;
            back = std::make_unique<TDirSim>(TDirSimOptions{.Seed = 21,
                                                            .Firms = 300,
                                                            .EmptyAs404 = true,
                                                            .KeyEpoch = 1,
                                                            .HttpsPort = port,
                                                            .SiteSlowRate = 0,
                                                            .SiteHangRate = 0});
            back->Start();
        }
    };
    HarvestSettings s = Settings(THarvestMode::Rubrics);
    s.RubricLines = {QStringLiteral("     ") + QString::fromStdString(d.Rubrics()[size_t(rubric)].Name)};
    const TRunEnd end = Run(s);
    console_.OnLine = {};
    const QStringList log = console_.Lines();
    ASSERT_TRUE(restarted) << log.join('\n').toStdString();
    EXPECT_NE(back->ApiKey(), sim_.ApiKey());
    EXPECT_EQ(end, TRunEnd::Complete) << log.join('\n').toStdString();
    EXPECT_EQ(StoreIds(), Recorded(sim_.RubricFirmIds(region_, rubricId))) << "every firm";
    EXPECT_EQ(log.filter(": Нет связи с сервисом (").size(), 1) << log.join('\n').toStdString();
    EXPECT_EQ(log.filter(QRegularExpression("Нет связи.*ждём и повторяем каждые 5 с$")).size(), 1);
    EXPECT_EQ(log.filter("Программа не может выйти в интернет").size(), 1) << "the advice once";
    EXPECT_EQ(log.filter(": Связь с сервисом восстановлена").size(), 1);
    EXPECT_EQ(log.filter(": Сервис не принял ключ, получаем ключ заново").size(), 1);
    // The request under way when the service went may fail; the outage itself is no failure.
    EXPECT_TRUE(log.filter("Ошибка").filter("#10061").isEmpty()) << log.join('\n').toStdString();
    EXPECT_TRUE(log.filter("the key is missing or invalid").isEmpty());
}

TEST_F(JobOnSimulator, ACutOffAnswerIsRetriedAndThenCountedLostNeverReadAsEmpty) {
    const dirsim::TDirectory& d = sim_.Directory();
    const int full = UniqueRubric([](int firms) { return firms >= 3 && firms <= 20; });
    ASSERT_GE(full, 0);
    const std::string fullId = d.Rubrics()[size_t(full)].Id;
    const std::vector<std::string> listed = sim_.RubricFirmIds(region_, fullId);
    const auto cut = std::find_if(listed.begin(), listed.end(),
                                  [&](const std::string& id) { return !sim_.Firm(id).OwnBranch; });
    ASSERT_NE(cut, listed.end());
    // The list's first answer comes cut off once; one card always comes cut off (still naming api_version).
    sim_.Faults().Add({.Endpoint = dirsim::TEndpoint::RubricFirms,
                       .Fault = dirsim::TSimFault::Cut(),
                       .Times = 1,
                       .Match = ""});
    sim_.Faults().Add(
        {.Endpoint = dirsim::TEndpoint::Card, .Fault = dirsim::TSimFault::Cut(60), .Match = "id=" + *cut});

    HarvestSettings s = Settings(THarvestMode::Rubrics);
    s.RubricLines = {QStringLiteral("     ") + QString::fromStdString(d.Rubrics()[size_t(full)].Name)};
    EXPECT_EQ(Run(s), TRunEnd::GaveUpSome) << console_.Lines().join('\n').toStdString();

    std::set<QString> expected = Recorded(listed);
    const QString cutId = QString::fromStdString(cut->substr(0, cut->find('_')));
    expected.erase(cutId);
    EXPECT_EQ(StoreIds(), expected);
    EXPECT_EQ(CatalogRequests("/2.0/catalog/branch/get", "id", *cut), 3) << "asked again before given up";
    EXPECT_FALSE(console_.Lines().filter("Не загружено после повторов: страниц 0, организаций 1").isEmpty())
        << console_.Lines().join('\n').toStdString();
    EXPECT_TRUE(console_.Lines().filter("ничего не найдено").isEmpty());
}
