#include "uCatalog.h"
#include "uPlatform.h"
#include "uSiteStage.h"
#include "uTestServer.h"

#include <QElapsedTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

namespace {

struct StopNow {};

// A site stage run against loopback sites, with a log and a stop switch of its own.
class SiteStage : public ::testing::Test {
protected:
    void SetUp() override {
        server.On("/", [this](const TRecordedRequest&) {
            std::lock_guard lock(logMutex);
            return TReply::Text(homePage);
        });
        server.On("/about", [](const TRecordedRequest&) { return TReply::Text("boss[at]firm.test"); });
        server.On("/contacts", [](const TRecordedRequest&) {
            return TReply::Text("sales@firm.test INFO@firm.test ИНН500100732259");
        });
        server.On("/price", [](const TRecordedRequest&) { return TReply::Text("   "); });
        server.On("/missing", [](const TRecordedRequest&) { return TReply::Text("no", 404); });
        server.On("/hang", [](const TRecordedRequest&) {
            TReply r = TReply::Text(std::string(2000, 'x'));
            r.Fault = TFault::Stall(10); // never finishes
            return r;
        });
        server.Start();
        site = QStringLiteral("http://firm.localhost:%1").arg(server.Port());

        timings.PoolPauseMs = 30;
        app.SiteFailureWindDownMs = 10;
        timings.WorkerReadTimeoutMs = 60000;
        ctx.Client = &client;
        ctx.App = &app;
        ctx.Timings = &timings;
        ctx.Run = std::make_shared<TSiteRunState>();
        ctx.SearchInn = true;
        ctx.Log = [this](const QString& line) {
            std::lock_guard lock(logMutex);
            log << line;
        };
        ctx.StopRequested = [this] { return stop.load(); };
        ctx.CheckPoint = [this] {
            if (stop.load())
                throw StopNow{};
        };
        ctx.Wait = [this](int ms) {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < ms && !stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ctx.CheckPoint();
        };
        ctx.PageLimit = [this] { return pageLimit.load(); };
    }

    QStringList Log() {
        std::lock_guard lock(logMutex);
        return log;
    }
    size_t Fetches(const std::string& path) {
        size_t n = 0;
        for (const auto& r : server.Requests())
            n += r.Path == path ? 1 : 0;
        return n;
    }

    TTestServer server;
    QString site;
    THttpClient client;
    TAppSettings app;
    TTimings timings;
    TSiteStageContext ctx;
    std::mutex logMutex;
    QStringList log;
    std::atomic<bool> stop{false};
    std::atomic<int> pageLimit{10};
    std::string homePage = "<html>Пишите: info@firm.test, ИНН 7707083893 "
                           "<a href=\"/about\">о нас</a> <a href=\"/contacts\">контакты</a> "
                           "<a href=\"/price\">цены</a> <a href=\"/missing\">x</a></html>";
    void SetHomePage(const std::string& page) {
        std::lock_guard lock(logMutex);
        homePage = page;
    }
};

} // namespace

TEST_F(SiteStage, HomePageAndLinkedPagesFillBothCells) {
    QString email, inn;
    RunSiteStage(site, ctx, email, inn);
    // home page first, then the workers' findings in the order they were consumed
    EXPECT_TRUE(email.startsWith("info@firm.test")) << email.toStdString();
    EXPECT_TRUE(email.contains("boss@firm.test"));
    EXPECT_TRUE(email.contains("sales@firm.test"));
    EXPECT_EQ(email.count("info@firm.test", Qt::CaseInsensitive), 1);
    EXPECT_EQ(inn, "7707083893,500100732259");
    const QStringList lines = Log();
    EXPECT_EQ(lines.first(), "Загружаем сайт: " + site);
    EXPECT_TRUE(lines.contains(site + "-> info@firm.test"));
    EXPECT_TRUE(lines.contains(site + "-> ИНН 7707083893"));
    EXPECT_TRUE(lines.contains(site + "/price-> ERROR_Empty response1 for " + site + "/price"));
    EXPECT_TRUE(lines.contains(site + "/missing-> ERROR_Not Found"));
    EXPECT_TRUE(lines.contains(site + "/contacts-> ИНН 500100732259"));
    EXPECT_EQ(ctx.Run->SiteEmailCache.Value(site), email);
    // the service client's idle time-out is back to the service value
    EXPECT_EQ(client.IdleTimeoutMs(), timings.RequestIdleTimeoutMs);
}

TEST_F(SiteStage, PageLimitOneFetchesOnlyTheHomePage) {
    pageLimit = 1;
    QString email, inn;
    RunSiteStage(site, ctx, email, inn);
    EXPECT_EQ(email, "info@firm.test");
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(SiteStage, CachedAddressesAreNotFetchedAgain) {
    const QString other = QStringLiteral("http://other.localhost:%1").arg(server.Port());
    QString email, inn;
    RunSiteStage(other, ctx, email, inn); // an earlier firm visited the second address
    const size_t before = server.RequestCount();
    RunSiteStage(site + " | " + other + " | " + site, ctx, email, inn);
    EXPECT_EQ(Fetches("/"), 2u); // each address's home page once in all
    EXPECT_GT(server.RequestCount(), before);
    // a cache hit replaces the cells gathered so far
    EXPECT_EQ(email, ctx.Run->SiteEmailCache.Value(site));
}

TEST_F(SiteStage, InnCacheRecordsZeroEvenWithTheInnOptionOff) {
    ctx.SearchInn = false;
    pageLimit = 1;
    QString email, inn;
    RunSiteStage(site, ctx, email, inn);
    EXPECT_TRUE(inn.isEmpty());
    EXPECT_EQ(ctx.Run->SiteInnCache.Value(site), "zero");
    const QString failing = QStringLiteral("http://127.0.0.1:1/x=1");
    RunSiteStage(failing, ctx, email, inn);
    EXPECT_TRUE(Log().last().startsWith("сайт не загружается ("));
    EXPECT_EQ(ctx.Run->SiteEmailCache.Value("http://127.0.0.1:1/x!!!equals!!!1"), "zero");
}

TEST_F(SiteStage, NeverFetchedSitesAreSkippedSilently) {
    app.NeverFetch = {site};
    QString email, inn;
    RunSiteStage(site, ctx, email, inn);
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_TRUE(Log().isEmpty());
    EXPECT_FALSE(ctx.Run->SiteEmailCache.HasName(site));
}

TEST_F(SiteStage, AHungWorkerIsSweptAndItsLateHandOverIsHarmless) {
    SetHomePage("<a href=\"/hang\">h</a><a href=\"/about\">a</a>");
    timings.SweepIntervalMs = 100;
    timings.HungLimitMs = 300;
    QString email, inn;
    QElapsedTimer t;
    t.start();
    RunSiteStage(site, ctx, email, inn);
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_EQ(email, "boss@firm.test");
    // the abandoned worker was told to stop and gives up its request; a later pool is unaffected
    QString email2, inn2;
    RunSiteStage(QStringLiteral("http://again.localhost:%1").arg(server.Port()), ctx, email2, inn2);
    EXPECT_EQ(email2, "boss@firm.test");
}

TEST_F(SiteStage, AStopDuringThePoolEndsTheStage) {
    SetHomePage("<a href=\"/hang\">h</a>");
    std::thread stopper([this] {
        while (Fetches("/hang") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
    });
    QString email, inn;
    EXPECT_THROW(RunSiteStage(site, ctx, email, inn), StopNow);
    stopper.join();
    EXPECT_FALSE(ctx.Run->SiteEmailCache.HasName(site));
}

TEST(SiteStageMerge, KeepsOrderAndDropsWhatTheCellHolds) {
    QString cell;
    MergeFindings(cell, "a@x.ru,B@y.ru");
    MergeFindings(cell, "b@y.ru,c@z.ru,@x.ru");
    EXPECT_EQ(cell, "a@x.ru,B@y.ru,c@z.ru");
}

TEST(ScrapingThread, AWorkerStoppedBeforeItsFetchReportsNothing) {
    auto pool = std::make_shared<TSitePool>();
    pool->Run = std::make_shared<TSiteRunState>();
    auto* w = new TScrapingThread(pool, TAppSettings{}, TTimings{});
    w->url = "http://127.0.0.1:1/";
    {
        std::lock_guard lock(pool->Run->HandOverLock);
        pool->RunningList.append(w);
    }
    w->Stop();
    w->Start();
    {
        std::unique_lock lock(pool->Run->HandOverLock);
        ASSERT_TRUE(pool->Run->HandedOver.wait_for(lock, std::chrono::seconds(30),
                                                   [&] { return !pool->FinishedList.isEmpty(); }));
    }
    EXPECT_EQ(w->result, 0);
    EXPECT_TRUE(w->statusText.isEmpty());
    EXPECT_TRUE(pool->RunningList.isEmpty());
    delete w;
}
