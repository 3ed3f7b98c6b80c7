// Whole runs with several firms' sites loading at once, against the directory simulator.

#include "console/cli/uCliHarvest.h"
#include "console/cli/uHeadlessConsole.h"
#include "uDirSim.h"
#include "uQtPrinters.h"
#include "uSimRegions.h"

#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace {

// The rows of a store, in order, site cells included as they are (in the sites' link order, however
// the pages' workers finish); every column, or those a table read back keeps as they were
// (current.csv joins some cells).
QStringList Rows(const TColumnStore& store, bool allColumns = true) {
    const std::vector<Column> kept = {Column::ID, Column::OrgName, Column::EmailFromSite,
                                      Column::InnFromSite};
    QStringList rows;
    for (qsizetype r = 0; r < store.RecordCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < kColumnCount; ++c) {
            const Column column = Column(c);
            if (!allColumns && std::find(kept.begin(), kept.end(), column) == kept.end())
                continue;
            cells << store[column][r];
        }
        rows << cells.join(';');
    }
    return rows;
}

// The first row where the two differ, or "" when they are the same.
std::string FirstDifference(const QStringList& got, const QStringList& want) {
    for (qsizetype i = 0; i < std::max(got.size(), want.size()); ++i)
        if (got.value(i) != want.value(i))
            return QStringLiteral("row %1:\n  got  %2\n  want %3")
                .arg(i)
                .arg(got.value(i), want.value(i))
                .toStdString();
    return {};
}

// Sites slow, hanging, missing, empty and redirecting, some linked pages failing with 500 or a
// reset; every rule is tied to an address, so the faults are the same whatever runs at once.
class SitesAtOnce : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.Faults().Add({.Endpoint = dirsim::TEndpoint::Site,
                           .Fault = dirsim::TSimFault::Status(500),
                           .Match = "/services"});
        sim_.Faults().Add(
            {.Endpoint = dirsim::TEndpoint::Site, .Fault = dirsim::TSimFault::Reset(), .Match = "/price"});
        sim_.Start();
        timings_.KeyRetryWaitMs = timings_.FailureWaitMs = timings_.ListRetryWaitMs = 20;
        timings_.FirmRetryWaitMs = 5;
        // Far above the slow pages' delay: only the hanging ones run out of time, however slowly
        // this machine runs the others.
        timings_.SiteHomeIdleTimeoutMs = 2500;
        timings_.WorkerReadTimeoutMs = 2500;
        timings_.WorkerConnectTimeoutMs = 5000;

        const dirsim::TDirectory& d = sim_.Directory();
        // The busiest city and its rubrics, the largest first, until about 60 firms are listed.
        const int best = RegionWithMostListings(d);
        ASSERT_GE(best, 0);
        settings_.Mode = THarvestMode::Rubrics;
        settings_.Cities = {{QStringLiteral("Город"), QString::fromStdString(d.Regions()[size_t(best)].Id)}};
        settings_.RetrieveEmailFromSite = true;
        settings_.RetrieveINNFromSite = true;
        std::set<std::string> names;
        int listed = 0;
        for (int rb = 0; rb < int(d.Rubrics().size()) && listed < 60; ++rb) {
            const std::string& name = d.Rubrics()[size_t(rb)].Name;
            if (d.RubricFirmCount(best, rb) > 0 && names.insert(name).second) {
                settings_.RubricLines << QStringLiteral("     ") + QString::fromStdString(name);
                listed += d.RubricFirmCount(best, rb);
            }
        }
        ASSERT_GE(listed, 40);
    }

    // A run in its own data directory (or `dir`); the store it ended with.
    TRunEnd Run(int atOnce, const QString& dir, TColumnStore& store, const HarvestSettings& settings,
                const std::function<void(const QString&, THeadlessConsole&)>& onLine = {}) {
        sim_.WriteIni(dir);
        TAppSettings app = TAppSettings::Load(dir);
        app.FirmsAtOnce = atOnce;
        THeadlessConsole console;
        console.OnRunEnded = [&store](TScraper* job) { store = job->Records(); };
        if (onLine)
            console.OnLine = [&](const QString& line) { onLine(line, console); };
        const TRunEnd end = RunHarvestJob(settings, app, console, timings_);
        lastLog_ = console.Lines();
        return end;
    }

    TDirSim sim_{TDirSimOptions{.Seed = 21,
                                .Firms = 400,
                                .EmptyAs404 = true,
                                .SiteSlowRate = 0.1,
                                .SiteHangRate = 0.05,
                                .SlowMs = 200}};
    TTimings timings_;
    HarvestSettings settings_;
    QStringList lastLog_;
};

} // namespace

TEST_F(SitesAtOnce, TheTableHoldsTheCellsAndOrderOfOneFirmAtATime) {
    QTemporaryDir oneDir;
    TColumnStore one;
    ASSERT_EQ(Run(1, oneDir.path(), one, settings_), TRunEnd::Complete) << lastLog_.join('\n').toStdString();
    const QStringList want = Rows(one);
    ASSERT_GT(want.size(), 30);
    EXPECT_GT(std::count_if(want.begin(), want.end(), [](const QString& r) { return r.contains('@'); }), 5);

    for (const int atOnce : {8, 3}) {
        SCOPED_TRACE(atOnce);
        QTemporaryDir dir;
        TColumnStore got;
        ASSERT_EQ(Run(atOnce, dir.path(), got, settings_), TRunEnd::Complete)
            << lastLog_.join('\n').toStdString();
        EXPECT_EQ(FirstDifference(Rows(got), want), "");
        EXPECT_FALSE(lastLog_.filter("сайт не загружается (").isEmpty());
    }
}

// Stopped while sites load, then resumed: the table is the one an uninterrupted run makes, and
// no firm whose site stage was under way at the stop is in the interrupted run's table.
TEST_F(SitesAtOnce, AStopWhileSitesLoadLosesNothingOnResume) {
    QTemporaryDir wholeDir;
    TColumnStore whole;
    ASSERT_EQ(Run(8, wholeDir.path(), whole, settings_), TRunEnd::Complete);

    QTemporaryDir dir;
    TColumnStore stopped;
    int sites = 0;
    const TRunEnd end =
        Run(8, dir.path(), stopped, settings_, [&](const QString& line, THeadlessConsole& console) {
            if (line.contains("Загружаем сайт: ") && ++sites == 12)
                console.StopCommand();
        });
    ASSERT_EQ(end, TRunEnd::Stopped);
    ASSERT_LT(stopped.RecordCount(), whole.RecordCount());
    // what the stopped run holds is the uninterrupted table's beginning
    EXPECT_EQ(FirstDifference(Rows(stopped), Rows(whole).mid(0, stopped.RecordCount())), "");

    HarvestSettings resume = settings_;
    resume.Resume = true;
    TColumnStore resumed;
    ASSERT_EQ(Run(8, dir.path(), resumed, resume), TRunEnd::Complete) << lastLog_.join('\n').toStdString();
    EXPECT_EQ(FirstDifference(Rows(resumed, false), Rows(whole, false)), "");
}
