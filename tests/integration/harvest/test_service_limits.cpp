// How a run lives with the service's limits: a capped list, the throttle, several proxies.

#include "console/cli/uCliHarvest.h"
#include "uDirSim.h"
#include "uJobHarness.h"
#include "uLogText.h"
#include "uTestFiles.h"
#include "uTinyProxy.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace {

QString Joined(const QStringList& lines) {
    return lines.join('\n');
}

// Enough firms that some rubric of some city spans eight pages.
const int kCapFirms = 12000;

TReply Throttle(const char* retryAfter = nullptr) {
    TReply r = TReply::Text("Too Many Requests", 429);
    if (retryAfter)
        r.Headers.emplace_back("Retry-After", retryAfter);
    return r;
}

class Limits : public ::testing::Test {
protected:
    void SetUp() override {
        h.Catalog().groups = {{"20", "Авто", {{"201", "Автосервис"}}}};
        h.Catalog().rubricFirms["201"] = BranchIds(2000, 70);
        h.Timings().ThrottleSecondMs = 2;
    }
    QStringList ThrottleLines() const { return Unstamped(h.Log()).filter("Сервис просит подождать"); }
    std::set<QString> StoreIds() const {
        std::set<QString> out;
        for (const QString& id : h.Store()[Column::ID])
            out.insert(id);
        return out;
    }
    TJobHarness h;
};

} // namespace

TEST_F(Limits, AThrottleIsWaitedOutAsAskedOrDoubledAndUsesUpNoAttempt) {
    h.FailNext("/2.0/catalog/branch/list", 1, Throttle("3"));
    // More 429s in a row than a card has attempts.
    h.FailNext("/2.0/catalog/branch/get", 4, Throttle());
    h.Start();
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Автосервис"})));
    EXPECT_EQ(ThrottleLines(),
              QStringList({"@: Сервис просит подождать 3 с", "@: Сервис просит подождать 30 с",
                           "@: Сервис просит подождать 60 с", "@: Сервис просит подождать 120 с",
                           "@: Сервис просит подождать 240 с"}));
    EXPECT_EQ(h.Store().RecordCount(), 70);
    EXPECT_EQ(h.RunEnd(), TRunEnd::Complete);
    EXPECT_TRUE(h.Log().filter("Ошибка").isEmpty()) << Joined(h.Log()).toStdString();
    EXPECT_TRUE(h.Log().filter("Включаем паузу").isEmpty());
}

TEST_F(Limits, AStopEndsALongThrottleWait) {
    h.Timings().ThrottleSecondMs = 1000;
    h.FailNext("/2.0/catalog/branch/list", 1, Throttle("600"));
    h.Start();
    QElapsedTimer sinceStop;
    ASSERT_TRUE(h.Run(
        TJobHarness::Rubrics({"     Автосервис"}),
        [&](TScraper* job) {
            ASSERT_TRUE(WaitUntil([&] { return !ThrottleLines().isEmpty(); }));
            sinceStop.start();
            job->Stop();
        },
        30000));
    EXPECT_LT(sinceStop.elapsed(), 10000);
    EXPECT_EQ(h.RunEnd(), TRunEnd::Stopped);
    EXPECT_EQ(ThrottleLines(), QStringList({"@: Сервис просит подождать 600 с"}));
}

TEST_F(Limits, ProxiesTakeTurnsOnAThrottleAndWhenOneStops) {
    TTinyProxy first, second;
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    const QString a = QStringLiteral("127.0.0.1:%1").arg(first.Port());
    const QString b = QStringLiteral("127.0.0.1:%1").arg(second.Port());
    QFile f(QDir(h.DataDir()).filePath("proxy.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("# the office proxies\r\n" + a + "\r\n" + b + "\r\n").toLatin1());
    f.close();
    h.App().RotateProxies = true;
    // The first card is throttled: the next proxy is asked at once, without a wait.
    h.FailNext("/2.0/catalog/branch/get", 1, Throttle("600"));
    // Midway the proxy in use goes away while a card is on its way; the run goes on through the other
    // one. The card waits for the proxy's end, so a fast run cannot finish before it.
    TCardGate card30(h.Catalog(), 30);
    h.Start();
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Автосервис"}), [&](TScraper*) {
        const bool reached = card30.WaitReached();
        second.Stop();
        card30.Open();
        ASSERT_TRUE(reached);
    }));
    const QStringList log = Unstamped(h.Log());
    EXPECT_TRUE(log.contains("@: Используем прокси " + a)) << Joined(log).toStdString();
    EXPECT_TRUE(log.contains("@: Переключаемся на прокси " + b));
    EXPECT_TRUE(log.contains("@: Переключаемся на прокси " + a));
    EXPECT_TRUE(ThrottleLines().isEmpty());
    EXPECT_EQ(h.RunEnd(), TRunEnd::Complete) << Joined(log).toStdString();
    EXPECT_EQ(h.Store().RecordCount(), 70);
    EXPECT_EQ(StoreIds().size(), 70u) << "every listed firm once";
    EXPECT_GE(h.RequestsTo("/").size(), 3u) << "the key is found again after each switch";
    EXPECT_TRUE(first.Log().contains("CONNECT"));
    EXPECT_TRUE(second.Log().contains("CONNECT"));
}

namespace {

// The service's cap on long lists, against the simulator: reported and counted, as without map
// windows, on pages of 20, so that rubrics run past the cap of 5 pages (larger pages are held to
// it elsewhere).
class LimitsOnSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        sim.Start();
        sim.WriteIni(data.path());
        app = TAppSettings::Load(data.path());
        app.SplitCappedLists = false;
        app.ClassicRequests = true;
        timings.KeyRetryWaitMs = timings.FailureWaitMs = timings.ListRetryWaitMs = 20;
        timings.FirmRetryWaitMs = 5;
        timings.ResumeTimerMs = 100;
    }
    TDirSim sim{
        TDirSimOptions{.Seed = 21, .Firms = kCapFirms, .PageCap = 5, .SiteSlowRate = 0, .SiteHangRate = 0}};
    QTemporaryDir data;
    TAppSettings app;
    TTimings timings;
};

} // namespace

TEST_F(LimitsOnSimulator, ACappedRubricIsReportedCountedAndNotFetchedPastTheRepeat) {

    // A rubric of eight pages (141 to 160 firms) whose name no other rubric or group has.
    const dirsim::TDirectory& d = sim.Directory();
    int region = -1, rubric = -1;
    auto unique = [&](const std::string& name) {
        int n = 0;
        for (const auto& g : d.Groups())
            n += QString::fromStdString(g.Name).compare(QString::fromStdString(name), Qt::CaseInsensitive) ==
                 0;
        for (const auto& r : d.Rubrics())
            n += QString::fromStdString(r.Name).compare(QString::fromStdString(name), Qt::CaseInsensitive) ==
                 0;
        return n == 1;
    };
    for (int r = 0; r < int(d.Regions().size()) && rubric < 0; ++r)
        for (int rb = 0; rb < int(d.Rubrics().size()) && rubric < 0; ++rb) {
            const int firms = d.RubricFirmCount(r, rb);
            if (firms > 140 && firms <= 160 && unique(d.Rubrics()[size_t(rb)].Name)) {
                region = r;
                rubric = rb;
            }
        }
    ASSERT_GE(rubric, 0);
    const std::string regionId = d.Regions()[size_t(region)].Id;
    const std::string rubricId = d.Rubrics()[size_t(rubric)].Id;
    const QString rubricName = QString::fromStdString(d.Rubrics()[size_t(rubric)].Name);
    const std::vector<std::string> listed = sim.RubricFirmIds(regionId, rubricId);

    HarvestSettings s;
    s.Cities = {{QStringLiteral("Город"), QString::fromStdString(regionId)}};
    s.RubricLines = {QStringLiteral("     ") + rubricName};
    THeadlessConsole console;
    TColumnStore store;
    console.OnRunEnded = [&](TScraper* job) { store = job->Records(); };
    const TRunEnd end = RunHarvestJob(s, app, console, timings);
    const QStringList log = Unstamped(console.Lines());

    const int missed = int(listed.size()) - 100;
    EXPECT_TRUE(log.contains(
        QStringLiteral("@: Сервис отдаёт не больше 5 страниц: пропущено примерно %1 организаций (%2)")
            .arg(missed)
            .arg(rubricName)))
        << Joined(log).toStdString();
    std::vector<std::string> pages;
    for (const TRecordedRequest& r : sim.CatalogRequests())
        if (r.Path == "/2.0/catalog/branch/list" && r.Param("rubric_id") == rubricId)
            pages.push_back(r.Param("page"));
    EXPECT_EQ(pages, std::vector<std::string>({"1", "2", "3", "4", "5", "6"}))
        << "page 6 shows the cap; 7 and 8 are not asked";
    EXPECT_TRUE(
        log.contains(QStringLiteral("@: Не загружено после повторов: страниц 0, организаций 0; за пределами "
                                    "страниц сервиса: %1")
                         .arg(missed)))
        << Joined(log).toStdString();
    EXPECT_EQ(end, TRunEnd::GaveUpSome);
    EXPECT_EQ(HarvestExitStatus(end, 0), 3);
    EXPECT_GT(store.RecordCount(), 90) << "the firms of the five pages are loaded";
}

// Rubrics of one group share many firms: what one capped rubric's pages hid, another list often gave,
// and a firm two capped rubrics hid is one firm. The closing figure is the firms the run never saw
// (a directory's own office among them is not known for one).
TEST_F(LimitsOnSimulator, CappedRubricsCountEachMissingFirmOnce) {
    // A group with at least three capped rubrics in a region.
    const dirsim::TDirectory& d = sim.Directory();
    int region = -1, group = -1;
    for (int r = 0; r < int(d.Regions().size()) && group < 0; ++r)
        for (int g = 0; g < int(d.Groups().size()) && group < 0; ++g) {
            int capped = 0;
            for (int rb : d.Groups()[size_t(g)].Rubrics)
                capped += d.RubricFirmCount(r, rb) > 100;
            if (capped >= 3) {
                region = r;
                group = g;
            }
        }
    ASSERT_GE(group, 0);
    const std::string regionId = d.Regions()[size_t(region)].Id;

    HarvestSettings s;
    s.Cities = {{QStringLiteral("Город"), QString::fromStdString(regionId)}};
    s.RubricLines = {QString::fromStdString(d.Groups()[size_t(group)].Name)};
    THeadlessConsole console;
    const TRunEnd end = RunHarvestJob(s, app, console, timings);
    const QStringList log = Unstamped(console.Lines());

    const std::map<std::string, int> served = sim.ServedCards();
    std::set<std::string> missing;
    for (int rb : d.Groups()[size_t(group)].Rubrics)
        for (const std::string& id : sim.RubricFirmIds(regionId, d.Rubrics()[size_t(rb)].Id))
            if (!served.count(id))
                missing.insert(id);
    ASSERT_FALSE(missing.empty());
    int estimated = 0; // what the cap's own lines say, each rubric alone
    for (const QString& line :
         log.filter(QStringLiteral("@: Сервис отдаёт не больше 5 страниц: пропущено примерно ")))
        estimated += line.section(QLatin1Char(' '), 9, 9).toInt();
    EXPECT_GT(estimated, int(missing.size())) << "the rubrics share firms";
    EXPECT_TRUE(
        log.contains(QStringLiteral("@: Не загружено после повторов: страниц 0, организаций 0; за пределами "
                                    "страниц сервиса: %1")
                         .arg(missing.size())))
        << missing.size() << "\n"
        << Joined(log).toStdString();
    EXPECT_EQ(end, TRunEnd::GaveUpSome);
}
