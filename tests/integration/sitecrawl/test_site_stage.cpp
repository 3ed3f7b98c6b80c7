#include "common/uPlatform.h"
#include "service/uCatalog.h"
#include "sitecrawl/uSiteStage.h"
#include "uDirSim.h"
#include "uTestServer.h"

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <set>

namespace {

// Thrown by the fixture's CheckPoint and by nothing else here, so a test that catches it knows the
// stage ended through the stop switch.
struct StopNow {};

std::string S(const QString& s) {
    return s.toStdString();
}

// A site stage run against loopback sites, with a log and a stop switch of its own.
class SiteStage : public ::testing::Test {
protected:
    void SetUp() override {
        // The page text is read under logMutex at request time, so a test can replace it after the
        // server has started.
        server.On("/", [this](const TRecordedRequest&) {
            std::lock_guard lock(logMutex);
            return TReply::Text(homePage);
        });
        server.On("/about", [](const TRecordedRequest&) { return TReply::Text("boss[at]firm.ru"); });
        server.On("/contacts", [](const TRecordedRequest&) {
            return TReply::Text("sales@firm.ru INFO@firm.ru ИНН500100732259");
        });
        server.On("/price", [](const TRecordedRequest&) { return TReply::Text("   "); });
        // The 1500 ms delay is longer than the 1000 ms page limit of the trickle test, which uses
        // this path to see whether that limit still holds after the stage.
        server.On("/slow", [](const TRecordedRequest&) {
            TReply r = TReply::Text("{\"ok\":1}");
            r.DelayMs = 1500;
            return r;
        });
        // Bytes keep coming, so a limit on inactivity alone would not end this page; it takes a
        // limit on the total time.
        server.On("/trickle", [](const TRecordedRequest&) {
            TReply r = TReply::Text(std::string(600, ' ') + "slow@firm.ru"); // a minute at this pace
            r.Fault = TFault::Trickle(10, 100);
            return r;
        });
        server.On("/missing", [](const TRecordedRequest&) { return TReply::Text("no", 404); });
        server.On("/slow-mail", [](const TRecordedRequest&) {
            TReply r = TReply::Text("slow@firm.ru");
            r.DelayMs = 300;
            return r;
        });
        server.On("/hang", [](const TRecordedRequest&) {
            TReply r = TReply::Text(std::string(2000, 'x'));
            r.Fault = TFault::Stall(10); // never finishes
            return r;
        });
        server.Start();
        // Other tests use other labels before .localhost with the same port. They reach the same
        // handlers but count as different addresses for the run's caches.
        site = QStringLiteral("http://firm.localhost:%1").arg(server.Port());

        app.AllowPrivateAddresses = true; // the test sites are on loopback
        timings.PoolPauseMs = 30;
        app.SiteFailureWindDownMs = 10;
        // Far above the hung-worker limits set in the sweep tests, so that a stalled page there is
        // ended by the sweep and not by its own read time-out.
        timings.WorkerReadTimeoutMs = 60000;
        ctx.Client = &client;
        ctx.App = &app;
        ctx.Timings = &timings;
        // Holds the e-mail and INN caches. A test that visits the same address twice and wants it
        // fetched twice must put a new run state here.
        ctx.Run = std::make_shared<TSiteRunState>();
        ctx.SearchInn = true;
        ctx.Log = [this](const QString& line) {
            std::lock_guard lock(logMutex);
            log << line;
        };
        // The stop switch reaches the stage in two ways: as a flag to poll here, and as an
        // exception from CheckPoint below.
        ctx.StopRequested = [this] { return stop.load(); };
        ctx.CheckPoint = [this] {
            if (stop.load())
                throw StopNow{};
        };
        // Sleeps in steps of 1 ms so that a stop cuts the wait short, then lets CheckPoint turn
        // that stop into StopNow. Without the last call a stopped wait would look like one that
        // had run its time.
        ctx.Wait = [this](int ms) {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < ms && !stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ctx.CheckPoint();
        };
        ctx.PageLimit = [this] { return pageLimit.load(); };
    }

    // Returns a copy taken under the lock, so the caller can search it while lines are still being
    // added.
    QStringList Log() {
        std::lock_guard lock(logMutex);
        return log;
    }
    // Compares the path only, so requests for different host names on this server are counted
    // together.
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
    // Guards both log and homePage. It is not recursive, and the log callback takes it, so a test
    // must not hold it while it runs a stage or calls Log().
    std::mutex logMutex;
    QStringList log;
    std::atomic<bool> stop{false};
    std::atomic<int> pageLimit{10};
    // The four links end in four ways: an address written with [at], a duplicate plus a second
    // INN, a blank body and a 404.
    std::string homePage = "<html>Пишите: info@firm.ru, ИНН 7707083893 "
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
    // the home page's first, then the linked pages' in their link order
    EXPECT_EQ(email, "info@firm.ru,boss@firm.ru,sales@firm.ru");
    EXPECT_EQ(inn, "7707083893,500100732259");
    const QStringList lines = Log();
    EXPECT_EQ(lines.first(), "Загружаем сайт: " + site);
    EXPECT_TRUE(lines.contains(site + "-> info@firm.ru"));
    EXPECT_TRUE(lines.contains(site + "-> ИНН 7707083893"));
    EXPECT_TRUE(lines.contains(site + "/price-> ERROR_Empty response1 for " + site + "/price"));
    EXPECT_TRUE(lines.contains(site + "/missing-> ERROR_Not Found"));
    EXPECT_TRUE(lines.contains(site + "/contacts-> ИНН 500100732259"));
    EXPECT_EQ(ctx.Run->SiteEmailCache.Value(site), email);
    // the service client's idle time-out is back to the service value
    EXPECT_EQ(client.IdleTimeoutMs(), timings.RequestIdleTimeoutMs);
}

TEST_F(SiteStage, TheCellsFollowTheLinkOrderWhicheverPageFinishesFirst) {
    SetHomePage("<html>info@firm.ru <a href=\"/slow-mail\">1</a> <a href=\"/contacts\">2</a> "
                "<a href=\"/about\">3</a></html>");
    QString email, inn;
    RunSiteStage(site, ctx, email, inn);
    EXPECT_EQ(email, "info@firm.ru,slow@firm.ru,sales@firm.ru,boss@firm.ru");
    EXPECT_EQ(inn, "500100732259");
    EXPECT_EQ(ctx.Run->SiteEmailCache.Value(site), email);
}

// The limit counts the home page itself: with 1, its four links are left alone and the server sees
// a single request.
TEST_F(SiteStage, PageLimitOneFetchesOnlyTheHomePage) {
    pageLimit = 1;
    QString email, inn;
    RunSiteStage(site, ctx, email, inn);
    EXPECT_EQ(email, "info@firm.ru");
    EXPECT_EQ(server.RequestCount(), 1u);
}

// The trickling page is met twice, as a page linked from the first address and as the home page of
// the second. The two cases are logged in different forms, so both lines are checked.
TEST_F(SiteStage, TricklingPagesEndAtThePageTimeLimit) {
    app.PageTimeLimitMs = 1000;
    SetHomePage("<a href=\"/trickle\">x</a> home@firm.ru");
    QString email, inn;
    RunSiteStage(site + " | " + site + "/trickle", ctx, email, inn);
    const QStringList lines = Log();
    EXPECT_TRUE(lines.contains(site + "/trickle-> ERROR_Request aborted on timeout"))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("сайт не загружается (Request aborted on timeout)"))
        << lines.join('\n').toStdString();
    EXPECT_EQ(email, "home@firm.ru");
    // the client's later (catalog) requests keep only their inactivity limit
    EXPECT_EQ(client.Get(site + "/slow").Body, QByteArray("{\"ok\":1}"));
}

TEST_F(SiteStage, PrivateAddressesAreFetchedOnlyWhenAllowed) {
    TTestServer second({.Address = "127.0.0.2"});
    second.On("/", [](const TRecordedRequest&) { return TReply::Text("two@firm.ru"); });
    second.Start();
    // The last field is the address expected in the refusal message. It is empty for the host
    // name, which may resolve to either loopback address, so there only the start of the message
    // is compared.
    struct Row {
        const char* name;
        QString address, email, blocked;
    } rows[] = {
        {"a name for loopback", site, "info@firm.ru", ""}, // 127.0.0.1 or ::1
        {"127.0.0.2", second.BaseUrl(), "two@firm.ru", "127.0.0.2"},
    };
    for (const bool allowed : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (allowed ? ", allowed" : ", not allowed"));
            app.AllowPrivateAddresses = allowed;
            ctx.Run = std::make_shared<TSiteRunState>(); // no cache from the round before
            pageLimit = 1;
            {
                // The lock must be released before the stage runs, because the stage's log
                // callback takes the same mutex; hence the block of its own.
                std::lock_guard lock(logMutex);
                log.clear();
            }
            const size_t before = server.RequestCount() + second.RequestCount();
            QString email, inn;
            RunSiteStage(row.address, ctx, email, inn);
            if (allowed) {
                EXPECT_EQ(email, row.email);
                continue;
            }
            EXPECT_TRUE(email.isEmpty());
            EXPECT_EQ(server.RequestCount() + second.RequestCount(), before) << "nothing reached the site";
            const QStringList failed =
                Log().filter("сайт не загружается (Site address not allowed: " + row.blocked);
            EXPECT_EQ(failed.size(), 1) << Log().join('\n').toStdString();
        }
    }
    // The client is back to the catalog's rules after the stage.
    EXPECT_EQ(client.Get(second.BaseUrl() + "/").Body, QByteArray("two@firm.ru"));
}

// The second run lists its own site twice around the address already visited. Two home page
// requests in all mean that a repeat within one field is answered from the cache as well as one
// from an earlier run.
TEST_F(SiteStage, CachedAddressesAreNotFetchedAgain) {
    const QString other = QStringLiteral("http://other.localhost:%1").arg(server.Port());
    QString email, inn;
    RunSiteStage(other, ctx, email, inn); // an earlier firm visited the second address
    const size_t before = server.RequestCount();
    RunSiteStage(site + " | " + other + " | " + site, ctx, email, inn);
    EXPECT_EQ(Fetches("/"), 2u); // each address's home page once in all
    // Shows that the second run did fetch the address that was new to it.
    EXPECT_GT(server.RequestCount(), before);
}

// Only the part before the space is requested, but the log line and the cache key keep the whole
// value, comment included.
TEST_F(SiteStage, ACommentedSiteValueIsFetchedByItsAddress) {
    pageLimit = 1;
    const QString commented = site + " сайт компании";
    QString email, inn;
    RunSiteStage(commented, ctx, email, inn);
    EXPECT_EQ(email, "info@firm.ru");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Host,
              QStringLiteral("firm.localhost:%1").arg(server.Port()).toStdString());
    EXPECT_EQ(Log().first(), "Загружаем сайт: " + commented);
    EXPECT_EQ(ctx.Run->SiteEmailCache.Value(commented), "info@firm.ru");
}

// The cell stays empty while the cache gets the marker "zero", though the home page does contain
// an INN.
TEST_F(SiteStage, InnCacheRecordsZeroEvenWithTheInnOptionOff) {
    ctx.SearchInn = false;
    pageLimit = 1;
    QString email, inn;
    RunSiteStage(site, ctx, email, inn);
    EXPECT_TRUE(inn.isEmpty());
    EXPECT_EQ(ctx.Run->SiteInnCache.Value(site), "zero");
    // A failed site is cached as "zero" too. The address has an equals sign in it because the
    // cache key must carry !!!equals!!! in its place.
    const QString failing = QStringLiteral("http://127.0.0.1:1/x=1");
    RunSiteStage(failing, ctx, email, inn);
    EXPECT_TRUE(Log().last().startsWith("сайт не загружается ("));
    EXPECT_EQ(ctx.Run->SiteEmailCache.Value("http://127.0.0.1:1/x!!!equals!!!1"), "zero");
}

// A skipped site leaves no cache entry at all, unlike a failed one, which is recorded as "zero".
TEST_F(SiteStage, NeverFetchedSitesAreSkippedSilently) {
    app.NeverFetch = {site};
    QString email, inn;
    RunSiteStage(site, ctx, email, inn);
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_TRUE(Log().isEmpty());
    EXPECT_FALSE(ctx.Run->SiteEmailCache.HasName(site));
}

// The stalled worker passes the 300 ms limit and is dropped by a sweep that runs every 100 ms, so
// the stage ends with what /about gave. The 10 s bound lies well below the 60 s read time-out,
// which therefore cannot be what ended it.
TEST_F(SiteStage, AHungWorkerIsSweptAndItsLateHandOverIsHarmless) {
    SetHomePage("<a href=\"/hang\">h</a><a href=\"/about\">a</a>");
    timings.SweepIntervalMs = 100;
    timings.HungLimitMs = 300;
    QString email, inn;
    QElapsedTimer t;
    t.start();
    RunSiteStage(site, ctx, email, inn);
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_EQ(email, "boss@firm.ru");
    // the abandoned worker was told to stop and gives up its request; a later pool is unaffected
    QString email2, inn2;
    // A different host name keeps the home page from coming out of the cache, so a second pool
    // really runs, with a stalled worker of its own.
    RunSiteStage(QStringLiteral("http://again.localhost:%1").arg(server.Port()), ctx, email2, inn2);
    EXPECT_EQ(email2, "boss@firm.ru");
}

// Activity is measured on a 64-bit clock: where a 32-bit tick counter is small (just after boot,
// just after it wraps) a fresh worker is not taken for a hung one, and a hung one is still dropped.
TEST_F(SiteStage, TheHungWorkerSweepHoldsWhereATickCounterWouldWrap) {
    // The slow page needs 300 ms, during which sweeps 20 ms apart look at its worker many times.
    // It must survive them all, while the stalled worker must go after 1000 ms.
    SetHomePage("<a href=\"/slow-mail\">s</a><a href=\"/hang\">h</a>");
    timings.SweepIntervalMs = 20;
    timings.HungLimitMs = 1000;
    // At 100 the clock is below the hung limit, so "now minus limit" is 100 - 1000 = -900, which
    // unsigned arithmetic would turn into a huge number. The second origin, 4294967396, becomes
    // 100 again if it is cut to 32 bits.
    for (const int64_t origin : {int64_t(100), (int64_t(1) << 32) + 100}) {
        SCOPED_TRACE(origin);
        ctx.Run = std::make_shared<TSiteRunState>();
        QElapsedTimer real;
        real.start();
        // Both values are captured by copy, so the clock stays usable for as long as the run state
        // does, even after this round's locals are gone.
        ctx.Run->Clock = [origin, real] { return origin + real.elapsed(); };
        QString email, inn;
        RunSiteStage(site, ctx, email, inn);
        EXPECT_EQ(email, "slow@firm.ru");
        EXPECT_GE(real.elapsed(), timings.HungLimitMs); // the hanging worker lasted its limit
        EXPECT_LT(real.elapsed(), 10000);
    }
}

TEST_F(SiteStage, FirmSiteCertificatesAreCheckedOnlyWhenTheSettingsAsk) {
    TTestServer secure({.Tls = true, .KeepAliveSeconds = 1}); // its CA is not trusted here
    secure.On("/",
              [](const TRecordedRequest&) { return TReply::Text("info@firm.ru <a href=\"/about\">a</a>"); });
    secure.On("/about", [](const TRecordedRequest&) { return TReply::Text("boss@firm.ru"); });
    secure.Start();
    const QString secureSite = QStringLiteral("https://secure.localhost:%1").arg(secure.Port());
    QString email, inn;
    RunSiteStage(secureSite, ctx, email, inn);
    EXPECT_EQ(email, "info@firm.ru,boss@firm.ru");
    EXPECT_TRUE(client.Tls().VerifyPeer); // the service client checks the catalog host as before

    app.VerifySiteCertificates = true;
    // Without a new run state the second visit would be answered from the cache and no certificate
    // would be looked at.
    ctx.Run = std::make_shared<TSiteRunState>();
    RunSiteStage(secureSite, ctx, email, inn);
    // The variable still held the first run's addresses, so an empty value also shows that the
    // stage resets the cells it is given.
    EXPECT_TRUE(email.isEmpty());
    EXPECT_TRUE(Log().last().startsWith("сайт не загружается (")) << Log().last().toStdString();
}

// A firm's pages of one host, over both its addresses there, go over the connections its earlier
// pages left, TLS ones too: never more connections than pages of the host may be under way at
// once. With no limit every linked page goes at once, each over a connection of its own.
TEST_F(SiteStage, PagesOfAHostGoOverTheConnectionsItsEarlierPagesLeft) {
    TTestServer secure({.Tls = true});
    std::mutex m;
    std::condition_variable changed;
    int inFlight = 0, peak = 0, answerAt = 0; // under m
    std::string home;
    for (int i = 0; i < 9; ++i)
        home += "<a href=\"/p" + std::to_string(i) + "\">p</a>";
    secure.On("/|/second", [&](const TRecordedRequest&) { return TReply::Text(home); });
    secure.On("/p[0-9]", [&](const TRecordedRequest& r) {
        std::unique_lock lock(m);
        peak = std::max(peak, ++inFlight);
        changed.notify_all();
        // With no limit a page is answered once every one is under way, so all nine overlap.
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return inFlight >= answerAt; });
        --inFlight;
        return TReply::Text(r.Path.substr(1) + "@firm.ru");
    });
    secure.Start();
    const QString secureSite = QStringLiteral("https://secure.localhost:%1").arg(secure.Port());
    ctx.NewHomeClient = [] { return std::make_unique<THttpClient>(); }; // as the site pipeline does

    struct TRow {
        const char* Name;
        int PerHost;
    };
    for (const TRow row : {TRow{"one at a time", 1}, TRow{"three at a time", 3}, TRow{"no limit", 0}}) {
        SCOPED_TRACE(row.Name);
        app.SiteConnectionsPerHost = row.PerHost;
        ctx.Run = std::make_shared<TSiteRunState>();
        secure.ClearRequests();
        {
            std::lock_guard lock(m);
            peak = 0;
            answerAt = row.PerHost == 0 ? 9 : 0;
        }
        QString email, inn;
        RunSiteStage(secureSite + " | " + secureSite + "/second", ctx, email, inn);
        EXPECT_EQ(email.count('@'), 9) << S(email);
        const std::vector<TRecordedRequest> requests = secure.Requests();
        EXPECT_EQ(requests.size(), 20u);
        std::set<int> connections;
        for (const TRecordedRequest& r : requests)
            connections.insert(r.RemotePort);
        std::lock_guard lock(m);
        if (row.PerHost == 0) {
            EXPECT_EQ(peak, 9);
            EXPECT_GE(connections.size(), 9u);
        } else {
            EXPECT_LE(peak, row.PerHost);
            EXPECT_LE(connections.size(), size_t(row.PerHost));
        }
    }
}

TEST(WorkerThreads, APageNeverWaitsForABusyThread) {
    std::mutex m;
    std::condition_variable changed;
    bool release = false, secondRan = false;
    TWorkerThreads threads; // goes first, joining its threads once their tasks are done
    threads.Run([&] {
        std::unique_lock lock(m);
        changed.wait(lock, [&] { return release; }); // a hung page holds its thread
    });
    threads.Run([&] {
        std::lock_guard lock(m);
        secondRan = true;
        changed.notify_all();
    });
    std::unique_lock lock(m);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return secondRan; }));
    release = true;
    changed.notify_all();
}

TEST_F(SiteStage, AStopDuringThePoolEndsTheStage) {
    SetHomePage("<a href=\"/hang\">h</a>");
    // Waits until the stalled page has been requested, so that the stop falls while the pool is at
    // work and not during the home page fetch.
    std::thread stopper([this] {
        while (Fetches("/hang") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
    });
    QString email, inn;
    EXPECT_THROW(RunSiteStage(site, ctx, email, inn), StopNow);
    stopper.join();
    // An interrupted address must not be cached: a later firm would otherwise take the partial
    // result for the complete one.
    EXPECT_FALSE(ctx.Run->SiteEmailCache.HasName(site));
}

// Two firms of the simulator list a site in common: each firm's cells hold what its own
// addresses gave, whether they were fetched or came from the cache.
TEST_F(SiteStage, AFirmGetsOnlyWhatItsOwnAddressesGave) {
    TDirSim sim({.Seed = 3, .Firms = 200, .SiteSlowRate = 0, .SiteHangRate = 0});
    sim.Start();
    std::vector<dirsim::TSiteTruth> sites; // one each of two firms, every page answering at once
    for (int i = 0; i < sim.Directory().FirmCount() && sites.size() < 2; ++i) {
        for (const dirsim::TSiteTruth& t : sim.SiteTruth(sim.Directory().FirmId(i))) {
            const bool prompt = std::none_of(t.Pages.begin(), t.Pages.end(),
                                             [](const dirsim::TSitePage& p) { return p.Slow || p.Never; });
            if (t.Kind == dirsim::TSiteKind::Normal && prompt) {
                sites.push_back(t);
                break;
            }
        }
    }
    ASSERT_EQ(sites.size(), 2u);
    // Lists the e-mails the simulator put on a site's pages, which are compared with what the
    // stage found there.
    auto planted = [](const dirsim::TSiteTruth& t) {
        QStringList all;
        for (const dirsim::TSitePage& p : t.Pages)
            for (const dirsim::TPlanted& e : p.Emails)
                all << QString::fromStdString(e.Value);
        return all;
    };
    const QString a = QString::fromStdString(sites[0].Url), b = QString::fromStdString(sites[1].Url);

    QString email, inn;
    RunSiteStage(a + " | " + b, ctx, email, inn);
    const QString fromA = ctx.Run->SiteEmailCache.Value(a), fromB = ctx.Run->SiteEmailCache.Value(b);
    // Both must hold something, or the loops below would have no real items to check and the
    // joined string would have a stray comma.
    ASSERT_FALSE(fromA.isEmpty() || fromB.isEmpty());
    for (const QString& found : fromA.split(','))
        EXPECT_TRUE(planted(sites[0]).contains(found) && !planted(sites[1]).contains(found)) << S(found);
    for (const QString& found : fromB.split(','))
        EXPECT_TRUE(planted(sites[1]).contains(found) && !planted(sites[0]).contains(found)) << S(found);
    // The sites share no address, so merging drops nothing and the cell is the two cached values
    // in the order of the field.
    EXPECT_EQ(S(email), S(fromA + "," + fromB));
    const QString innA = ctx.Run->SiteInnCache.Value(a), innB = ctx.Run->SiteInnCache.Value(b);
    EXPECT_EQ(S(inn), S(innA + "," + innB));

    // The request count must stay at this value through the two runs below, which proves that they
    // are served by the cache alone.
    const size_t fetched = sim.SiteRequests().size();
    RunSiteStage(b, ctx, email, inn);
    EXPECT_EQ(S(email), S(fromB));
    EXPECT_EQ(S(inn), S(innB));
    // The addresses are swapped, so the cell has to follow the order of this field and not the
    // order in which the cache was filled.
    RunSiteStage(b + " | " + a, ctx, email, inn); // two hits add up
    EXPECT_EQ(S(email), S(fromB + "," + fromA));
    EXPECT_EQ(S(inn), S(innB + "," + innA));
    EXPECT_EQ(sim.SiteRequests().size(), fetched);
}

TEST(SiteStageMerge, KeepsOrderAndDropsOnlyItemsTheCellHolds) {
    QString cell;
    MergeFindings(cell, "a@x.ru,B@y.ru");
    MergeFindings(cell, "b@y.ru,c@z.ru,info@x.ru");
    MergeFindings(cell, "");
    MergeFindings(cell, "x.ru,shop-info@x.ru,INFO@X.RU");
    EXPECT_EQ(cell, "a@x.ru,B@y.ru,c@z.ru,info@x.ru,x.ru,shop-info@x.ru");
    // The second number is the first ten digits of this one, so a plain substring search would
    // wrongly take it for a duplicate.
    QString inn = "770708389324";
    MergeFindings(inn, "7707083893");
    EXPECT_EQ(inn, "770708389324,7707083893");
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
        ASSERT_TRUE(pool->HandedOver.wait_for(lock, std::chrono::seconds(30),
                                              [&] { return !pool->FinishedList.isEmpty(); }));
    }
    EXPECT_EQ(w->result, TScrapingThread::TPageResult::NotDone);
    EXPECT_TRUE(w->statusText.isEmpty());
    EXPECT_TRUE(pool->RunningList.isEmpty());
    delete w;
}

// The home page and its eight links make nine pages, which is within the fixture's limit of ten,
// so none of them is left out for that reason.
TEST_F(SiteStage, PagesPastTheirSizeLimitAreCutWhileDecodingAndLargePagesStillComeThrough) {
    app.MaxPageBytes = 1 << 20;
    // The body is tiny on the wire but 48 MiB once decoded, so the limit has to count decoded
    // bytes while decoding goes on.
    server.On("/bomb", [](const TRecordedRequest&) {
        TReply r = TReply::Text(std::string(48 << 20, ' ') + "bomb@firm.ru"); // about 50 KB as gzip
        r.ContentEncoding = "gzip";
        return r;
    });
    server.On("/huge", [](const TRecordedRequest&) { return TReply::Text(std::string(2 << 20, 'x')); });
    server.On("/big-[0-9]", [](const TRecordedRequest& q) {
        return TReply::Text(std::string(700 << 10, ' ') + "big" + q.Path.substr(5) + "@firm.ru");
    });
    std::string home = "<a href=\"/bomb\">b</a> <a href=\"/huge\">h</a> home@firm.ru";
    for (int i = 1; i <= 6; ++i)
        home += " <a href=\"/big-" + std::to_string(i) + "\">" + std::to_string(i) + "</a>";
    SetHomePage(home);
    // The client's own cap of 64 MiB is larger than the decoded bomb, so only the page limit can
    // cut it. The value also differs from the page limit, which makes its return after the stage
    // visible.
    client.SetMaxBodyBytes(64 << 20);
    client.SetAcceptEncoding("gzip, deflate");
    QString email, inn;
    RunSiteStage(site, ctx, email, inn);
    const QStringList lines = Log();
    const QString limit = "-> ERROR_Response body exceeds the limit of 1048576 bytes: ";
    EXPECT_TRUE(lines.contains(site + "/bomb" + limit + site + "/bomb")) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(site + "/huge" + limit + site + "/huge")) << lines.join('\n').toStdString();
    for (int i = 1; i <= 6; ++i)
        EXPECT_TRUE(email.contains(QStringLiteral("big%1@firm.ru").arg(i))) << email.toStdString();
    EXPECT_TRUE(email.startsWith("home@firm.ru"));
    EXPECT_EQ(client.MaxBodyBytes(), 64 << 20) << "the catalog's cap is back";

    // The home page has the same limit.
    SetHomePage(std::string(2 << 20, ' ') + "home@firm.ru");
    // A new host name is needed here, as the first one is already cached.
    QString email2, inn2;
    RunSiteStage(QStringLiteral("http://other.localhost:%1").arg(server.Port()), ctx, email2, inn2);
    EXPECT_TRUE(email2.isEmpty());
    EXPECT_TRUE(
        Log().last().startsWith("сайт не загружается (Response body exceeds the limit of 1048576 bytes"))
        << Log().last().toStdString();
}

// Acquire returns true once it holds a slot and false when its first callback reports a stop. The
// slots are used up first so that both threads meet a full set.
TEST(PageMemorySlots, AFullSetMakesTheNextWaitUntilASlotIsFreedOrItIsStopped) {
    TPageMemorySlots pages;
    auto never = [] { return false; };
    auto alive = [] {};
    for (int i = 0; i < TPageMemorySlots::kSlots; ++i)
        ASSERT_TRUE(pages.Acquire(never, alive));
    std::atomic<bool> got{false}, stopped{false};
    std::thread waiter([&] { got = pages.Acquire(never, alive); });
    std::thread giveUp([&] { stopped = !pages.Acquire([] { return true; }, alive); });
    // Joining this thread first proves that a stop ends the wait while the set is still full. No
    // slot has been released by then, so the other thread cannot have got one, however the two are
    // scheduled.
    giveUp.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_FALSE(got.load());
    // One freed slot is enough for the waiter, and the join below returns only if the release
    // wakes it or it looks again by itself.
    pages.Release();
    waiter.join();
    EXPECT_TRUE(got.load());
}
