#include "sitecrawl/uSitePipeline.h"
#include "uDirSim.h"
#include "uTestServer.h"

#include <QElapsedTimer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

namespace {

struct StopNow {};

std::string S(const QString& s) {
    return s.toStdString();
}

struct TDelivered {
    int Firm = -1;
    TSiteFindings Findings;
};

// A pipeline over one run state, with stop and pause switches of its own.
class SitePipeline : public ::testing::Test {
protected:
    void SetUp() override {
        app.AllowPrivateAddresses = true; // the sites are on loopback
        app.SiteFailureWindDownMs = 0;
        // Far above the slow pages' delay, so that only the hanging ones run out of time, however
        // slowly this machine runs (a sanitizer build) the others.
        timings.SiteHomeIdleTimeoutMs = 2500;
        timings.WorkerConnectTimeoutMs = 5000;
        timings.WorkerReadTimeoutMs = 2500;
        timings.PoolPauseMs = 30;
    }

    TSitePipelineContext Context(int atOnce) {
        TSitePipelineContext ctx;
        ctx.App = &app;
        ctx.Timings = &timings;
        ctx.Run = run;
        ctx.SearchInn = true;
        ctx.FirmsAtOnce = atOnce;
        ctx.Log = [this](const QString& line) {
            log << line;
            if (onLog)
                onLog(line);
        };
        ctx.StopRequested = [this] { return stop.load(); };
        ctx.Paused = [this] { return paused.load(); };
        ctx.CheckPoint = [this] {
            std::unique_lock lock(holdMutex);
            if (paused.load() && !stop.load()) {
                ++holds;
                held.notify_all();
                held.wait(lock, [this] { return !paused.load() || stop.load(); });
            }
            if (stop.load())
                throw StopNow{};
        };
        ctx.Wait = [check = ctx.CheckPoint](int) { check(); };
        ctx.PageLimit = [this] { return pageLimit; };
        return ctx;
    }

    // Runs the firms' site fields through a pipeline; the firms come back in `delivered`.
    std::vector<TDelivered> RunAll(const QStringList& fields, int atOnce) {
        std::vector<TDelivered> delivered;
        TSitePipeline pipeline(Context(atOnce));
        for (int i = 0; i < fields.size(); ++i) {
            pipeline.WaitForRoom();
            EXPECT_LT(pipeline.Running(), atOnce);
            pipeline.Submit(fields[i], {}, [&delivered, i](const TSiteFindings& f) {
                delivered.push_back({i, f});
            });
        }
        pipeline.Drain();
        EXPECT_LE(pipeline.PeakRunning(), atOnce);
        return delivered;
    }

    void SetPaused(bool on) {
        {
            std::lock_guard lock(holdMutex);
            paused = on;
        }
        held.notify_all();
    }
    void Stop() {
        {
            std::lock_guard lock(holdMutex);
            stop = true;
        }
        held.notify_all();
    }

    TAppSettings app;
    TTimings timings;
    std::shared_ptr<TSiteRunState> run = std::make_shared<TSiteRunState>();
    QStringList log; // job's thread only
    std::function<void(const QString&)> onLog;
    std::atomic<bool> stop{false}, paused{false};
    std::mutex holdMutex;
    std::condition_variable held;
    int holds = 0; // under holdMutex
    int pageLimit = 10;
};

// The simulator's sites with slow, hanging, missing, empty and redirecting ones, some linked pages
// failing with 500 or a reset: several firms at once give every firm the cells one firm at a time
// gives it, and hand the firms back in the order they came.
TEST_F(SitePipeline, SeveralFirmsAtOnceGiveTheCellsAndOrderOfOneAtATime) {
    TDirSim sim({.Seed = 11, .Firms = 300, .SiteSlowRate = 0.1, .SiteHangRate = 0.06, .SlowMs = 200});
    sim.Start();
    sim.Faults().Add(
        {.Endpoint = dirsim::TEndpoint::Site, .Fault = dirsim::TSimFault::Status(500), .Match = "/services"});
    sim.Faults().Add(
        {.Endpoint = dirsim::TEndpoint::Site, .Fault = dirsim::TSimFault::Reset(), .Match = "/price"});
    QStringList fields;
    for (int i = 0; i < sim.Directory().FirmCount() && fields.size() < 36; ++i) {
        QStringList urls;
        for (const dirsim::TSiteTruth& t : sim.SiteTruth(sim.Directory().FirmId(i)))
            urls << QString::fromStdString(t.Url);
        fields << urls.join(" | "); // firms without a site too: they wait their turn like the others
    }

    struct TRow {
        const char* Name;
        int AtOnce;
        int PageLimit;
    };
    const TRow rows[] = {
        {"eight at once", 8, 10},
        {"three at once, three pages a site", 3, 3},
        {"more at once than firms", 64, 10},
    };
    // A first pass makes what the simulator makes on first use (pages, certificates), so that no
    // compared run pays for that within its time-outs on a slow (sanitizer) build.
    RunAll(fields, 8);
    std::map<int, std::vector<TDelivered>> oneAtATime; // by page limit
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        pageLimit = row.PageLimit;
        if (!oneAtATime.count(row.PageLimit)) {
            run = std::make_shared<TSiteRunState>();
            oneAtATime[row.PageLimit] = RunAll(fields, 1);
        }
        run = std::make_shared<TSiteRunState>();
        const std::vector<TDelivered> got = RunAll(fields, row.AtOnce);
        const std::vector<TDelivered>& want = oneAtATime[row.PageLimit];
        ASSERT_EQ(got.size(), size_t(fields.size()));
        ASSERT_EQ(want.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(S(fields[int(i)]));
            EXPECT_EQ(got[i].Firm, int(i));
            // the same cells, order included: a site's pages are merged in their link order
            EXPECT_EQ(got[i].Findings.Emails, want[i].Findings.Emails);
            EXPECT_EQ(got[i].Findings.Inns, want[i].Findings.Inns);
            EXPECT_TRUE(got[i].Findings.Error.isEmpty()) << S(got[i].Findings.Error);
        }
    }
    // the mix is what the test claims: some firms found something, some sites failed
    int found = 0;
    for (const TDelivered& d : oneAtATime[10])
        found += d.Findings.Emails.isEmpty() ? 0 : 1;
    EXPECT_GT(found, 5);
    EXPECT_TRUE(log.filter("сайт не загружается (").size() > 0);
}

// Loopback sites whose home pages answer after a while or never.
class SitePipelineOnServer : public SitePipeline {
protected:
    void SetUp() override {
        SitePipeline::SetUp();
        server.On("/", [](const TRecordedRequest& r) {
            TReply reply = TReply::Text("<html>" + r.Host.substr(0, r.Host.find('.')) +
                                        "@firm.ru <a href=\"/about\">a</a></html>");
            reply.DelayMs = 150;
            return reply;
        });
        server.On("/about", [](const TRecordedRequest&) { return TReply::Text("boss@firm.ru"); });
        server.On("/hang", [](const TRecordedRequest&) {
            TReply r = TReply::Text(std::string(2000, 'x'));
            r.Fault = TFault::Stall(10);
            return r;
        });
        // A slow home page: answered once the test releases it.
        server.On("/held", [this](const TRecordedRequest& r) {
            std::unique_lock lock(heldMutex);
            releasedChanged.wait_for(lock, std::chrono::seconds(60), [this] { return released; });
            heldAnswered = true;
            return TReply::Text("<html>" + r.Host.substr(0, r.Host.find('.')) + "@firm.ru</html>");
        });
        server.Start();
    }
    void TearDown() override { Release(); }
    void Release() {
        {
            std::lock_guard lock(heldMutex);
            released = true;
        }
        releasedChanged.notify_all();
    }
    bool HeldAnswered() {
        std::lock_guard lock(heldMutex);
        return heldAnswered;
    }
    // The position of the firm's first line in the log, -1 when it has none.
    qsizetype FirstLineOf(const QString& site) const { return log.indexOf("Загружаем сайт: " + site); }
    QString Site(const QString& label, const QString& path = {}) const {
        return QStringLiteral("http://%1.localhost:%2%3").arg(label).arg(server.Port()).arg(path);
    }
    size_t Fetches(const std::string& label, const std::string& path = "/") {
        size_t n = 0;
        for (const auto& r : server.Requests())
            n += r.Path == path && r.Host.rfind(label + ".", 0) == 0 ? 1 : 0;
        return n;
    }
    // Waits for `done`, looking again at each request the server receives; false after `ms`.
    bool WaitUntil(const std::function<bool()>& done, int ms = 30000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms)
                return false;
            server.WaitForRequests(server.RequestCount() + 1, 50);
        }
        return true;
    }
    TTestServer server;
    std::mutex heldMutex;
    std::condition_variable releasedChanged;
    bool released = false, heldAnswered = false; // under heldMutex
};

// Two places, a first firm that holds one of them, firms with and without sites behind it: each
// of those takes the other place in turn as soon as the one before it is done, and they all come
// back, with their log lines, in list order once the first one is done.
TEST_F(SitePipelineOnServer, FirmsBehindASlowOneLoadMeanwhileAndComeBackInListOrder) {
    timings.SiteHomeIdleTimeoutMs = 120000; // the slow home page is as slow as the test makes it
    const QStringList fields = {
        Site("slow", "/held"), Site("a"), "", Site("b"), "", "", Site("c"), Site("d"), ""};
    std::vector<int> delivered;
    TSitePipeline pipeline(Context(2));
    for (int i = 0; i < fields.size(); ++i) {
        pipeline.WaitForRoom();
        pipeline.Submit(fields[i], {}, [&delivered, i](const TSiteFindings&) { delivered.push_back(i); });
    }
    ASSERT_TRUE(WaitUntil([&] {
        for (const char* label : {"a", "b", "c", "d"})
            if (Fetches(label, "/about") == 0)
                return false;
        return true;
    }));
    EXPECT_FALSE(HeldAnswered());
    pipeline.WaitForRoom(); // the stages behind the first one have ended: room without waiting for it
    EXPECT_TRUE(delivered.empty());
    EXPECT_LE(pipeline.PeakRunning(), 2);

    Release();
    pipeline.Drain();
    EXPECT_EQ(delivered, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    qsizetype previous = -1;
    for (const char* label : {"slow", "a", "b", "c", "d"}) {
        SCOPED_TRACE(label);
        const QString site = std::string(label) == "slow" ? Site("slow", "/held") : Site(label);
        EXPECT_GT(FirstLineOf(site), previous);
        previous = FirstLineOf(site);
    }
    EXPECT_TRUE(log.contains(Site("a") + "/about-> boss@firm.ru"));
}

// Behind a first firm that does not end, the firms wait for their turn until what they hold reaches
// the bound: then the job waits too, however many places are free.
TEST_F(SitePipelineOnServer, TheFirmsWaitingForTheirTurnHoldNoMoreThanTheBound) {
    constexpr qint64 kLimit = 64 * 1024, kRecord = 8 * 1024;
    constexpr int kFirms = 40;
    timings.SiteHomeIdleTimeoutMs = 120000;
    TSitePipelineContext ctx = Context(8);
    ctx.HeldBytesLimit = kLimit;
    std::atomic<int> submitted{0};
    std::atomic<bool> waiting{false};
    std::vector<int> delivered;
    TSitePipeline pipeline(ctx);
    std::thread job([&] {
        for (int i = 0; i < kFirms; ++i) {
            waiting = true;
            pipeline.WaitForRoom();
            waiting = false;
            pipeline.Submit(
                i == 0 ? Site("slow", "/held") : QString(), {},
                [&delivered, i](const TSiteFindings&) { delivered.push_back(i); }, kRecord);
            ++submitted;
        }
        pipeline.Drain();
    });
    // Released once the job waits with the bound reached, or when it got through every firm.
    const bool bound =
        WaitUntil([&] { return submitted == kFirms || (waiting && pipeline.PeakHeldBytes() >= kLimit); });
    const int submittedAtRelease = submitted;
    Release();
    job.join();
    EXPECT_TRUE(bound);
    EXPECT_LT(submittedAtRelease, kFirms);
    EXPECT_LT(pipeline.PeakHeldBytes(), kLimit + 2 * kRecord);
    ASSERT_EQ(delivered.size(), size_t(kFirms));
    for (int i = 0; i < kFirms; ++i)
        EXPECT_EQ(delivered[size_t(i)], i);
}

TEST_F(SitePipelineOnServer, TwoFirmsInFlightWithOneAddressFetchItOnce) {
    const std::vector<TDelivered> got =
        RunAll({Site("shared"), Site("shared") + " | " + Site("own"), Site("shared")}, 8);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(Fetches("shared"), 1u);
    EXPECT_EQ(got[0].Findings.Emails, "shared@firm.ru,boss@firm.ru");
    EXPECT_EQ(got[1].Findings.Emails, "shared@firm.ru,boss@firm.ru,own@firm.ru");
    EXPECT_EQ(got[2].Findings.Emails, got[0].Findings.Emails);
    EXPECT_EQ(run->SiteEmailCache.Value(Site("shared")), got[0].Findings.Emails);
}

// A stop while the first firm's site hangs: the firms behind it whose stages ended, more than there
// are places, are not handed back either (the table keeps the list's order), and nothing runs on
// once the pipeline is gone.
TEST_F(SitePipelineOnServer, AStopLeavesEveryFirmFromTheFirstUnfinishedOneOut) {
    timings.SiteHomeIdleTimeoutMs = 60000;
    std::vector<int> delivered;
    std::atomic<bool> hangingIsFirst{false};
    onLog = [&](const QString& line) {
        if (line.contains("c.localhost"))
            hangingIsFirst = true; // a and b are handed back by now
    };
    // the stop comes once d, e and f have read their linked pages, while c hangs
    bool behindLoaded = false;
    std::thread stopper([&] {
        behindLoaded = WaitUntil([&] {
            return hangingIsFirst && Fetches("d", "/about") == 1 && Fetches("e", "/about") == 1 &&
                   Fetches("f", "/about") == 1;
        });
        Stop();
    });
    {
        TSitePipeline pipeline(Context(2));
        const QStringList fields = {Site("a"), Site("b"), Site("c", "/hang"), Site("d"),
                                    "",        Site("e"), Site("f")};
        for (int i = 0; i < fields.size(); ++i) {
            pipeline.WaitForRoom();
            pipeline.Submit(fields[i], {}, [&delivered, i](const TSiteFindings&) { delivered.push_back(i); });
        }
        pipeline.Drain();
        stopper.join();
        EXPECT_TRUE(behindLoaded);
        EXPECT_EQ(pipeline.Queued(), 5);
    }
    EXPECT_EQ(delivered, (std::vector<int>{0, 1}));
    EXPECT_FALSE(run->SiteEmailCache.HasName(Site("c", "/hang")));
}

TEST_F(SitePipelineOnServer, APausedRunFetchesNoNewSiteUntilItResumes) {
    SetPaused(true);
    std::vector<int> delivered;
    TSitePipeline pipeline(Context(8));
    for (int i = 0; i < 3; ++i)
        pipeline.Submit(Site(QStringLiteral("p%1").arg(i)), {},
                        [&delivered, i](const TSiteFindings&) { delivered.push_back(i); });
    {
        std::unique_lock lock(holdMutex);
        ASSERT_TRUE(held.wait_for(lock, std::chrono::seconds(30), [this] { return holds == 3; }));
    }
    EXPECT_EQ(server.RequestCount(), 0u);
    SetPaused(false);
    pipeline.Drain();
    EXPECT_EQ(delivered, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Fetches("p2"), 1u);
}

} // namespace
