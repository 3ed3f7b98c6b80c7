// A capped rubric of a big city harvested whole in map windows, against the simulator: every firm
// with coordinates once, at a bounded cost, what no window reaches counted, and a stopped split
// resumed without asking a window's page twice. Each on the default plan and on the classic one.

#include "console/cli/uCliHarvest.h"
#include "runstate/uInterruptedRun.h"
#include "uDirSim.h"
#include "uLogText.h"
#include "uTestServer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

const QString kCity = QStringLiteral("Новосибирск");

struct TMapRun {
    TRunEnd End = TRunEnd::NotEnded;
    QStringList Log;
    std::vector<QString> Ids; // the records' ids, in order
};

class MapWindows : public ::testing::TestWithParam<bool> {
protected:
    bool Classic() const { return GetParam(); }
    int PageSize() const { return Classic() ? 20 : 50; }

    void Make(int bigRubric, TDirSimOptions o = {}) {
        o.Seed = 17;
        o.Firms = 0; // the big rubric alone: every firm lies in the city
        o.BigRubric = "Кафе";
        o.BigRubricFirms = bigRubric;
        o.PageCap = 5;
        o.SiteSlowRate = o.SiteHangRate = 0;
        sim = std::make_unique<TDirSim>(o);
        sim->Start();
        sim->WriteIni(data.path());
        for (const auto& r : sim->Directory().Rubrics())
            if (r.Name == "Кафе")
                rubricId = r.Id;
        // The directory's own offices are never written to the table: they are no firms to harvest.
        for (const std::string& id : sim->RubricFirmIds("1", rubricId))
            if (!sim->Firm(id).OwnBranch)
                listed.insert(QString::fromStdString(id.substr(0, id.find('_'))));
        for (const std::string& id : sim->RubricFirmIdsWithPoint("1", rubricId))
            if (!sim->Firm(id).OwnBranch)
                reachable.insert(QString::fromStdString(id.substr(0, id.find('_'))));
        total = int(sim->RubricFirmIds("1", rubricId).size());
    }

    TMapRun Run(bool resume = false, std::function<void(THeadlessConsole&, const QString&)> onLine = {},
                bool split = true) {
        TAppSettings app = TAppSettings::Load(data.path());
        app.SplitCappedLists = split;
        app.ClassicRequests = Classic();
        app.MaxRequests = maxRequests;
        TTimings timings;
        timings.KeyRetryWaitMs = timings.FailureWaitMs = timings.ListRetryWaitMs = 20;
        timings.FirmRetryWaitMs = 5;
        HarvestSettings s;
        s.Cities = {{kCity, QStringLiteral("1")}};
        s.RubricLines = {QStringLiteral("     Кафе")};
        s.Resume = resume;
        THeadlessConsole console;
        TMapRun out;
        if (onLine)
            console.OnLine = [&](const QString& line) { onLine(console, line); };
        console.OnRunEnded = [&](TScraper* job) {
            for (const QString& id : job->Records()[Column::ID])
                out.Ids.push_back(id);
        };
        out.End = RunHarvestJob(s, app, console, timings);
        out.Log = Unstamped(console.Lines());
        return out;
    }

    // A run stopped amid the windows, while their firms' cards are loading, after `pages` of them.
    TMapRun RunStoppedAmidTheWindows(int pages) {
        int windowPages = 0;
        return Run(false, [&](THeadlessConsole& console, const QString& line) {
            if (line.contains(QStringLiteral("делим карту на окна")))
                windowPages = 1;
            else if (windowPages > 0 && line.contains(QStringLiteral("Всего собрано")) &&
                     ++windowPages == pages)
                console.StopCommand();
        });
    }

    // List and region requests of the run so far (cards are not counted).
    int ListRequests() const {
        int n = 0;
        for (const TRecordedRequest& r : sim->CatalogRequests())
            n += r.Path == "/2.0/catalog/branch/list" || r.Path == "/2.0/region/get";
        return n;
    }

    static std::set<QString> Set(const std::vector<QString>& ids) { return {ids.begin(), ids.end()}; }

    QTemporaryDir data;
    int maxRequests = 0;
    std::unique_ptr<TDirSim> sim;
    std::string rubricId;
    std::set<QString> listed, reachable; // short ids, the directory's own offices left out
    int total = 0;                       // the list's total
};

QString Joined(const QStringList& lines) {
    return lines.join('\n');
}

} // namespace

TEST_P(MapWindows, ACappedRubricIsHarvestedWholeAndEachFirmOnce) {
    Make(5000);
    const TMapRun run = Run();
    ASSERT_EQ(run.End, TRunEnd::Complete) << Joined(run.Log).toStdString();
    EXPECT_EQ(reachable, listed);
    EXPECT_EQ(run.Ids.size(), listed.size()) << "each firm once";
    EXPECT_EQ(Set(run.Ids), listed);
    for (const auto& [id, times] : sim->ServedCards())
        EXPECT_EQ(times, 1) << id;
    EXPECT_LE(ListRequests(), 3 * total / 2 / PageSize() + 50);
    EXPECT_TRUE(
        run.Log.contains(QStringLiteral("@: Рубрика Кафе (Новосибирск): %1 организаций, сервис отдаёт не "
                                        "больше %2 — делим карту на окна")
                             .arg(total)
                             .arg(5 * PageSize())))
        << Joined(run.Log).toStdString();
    const QStringList end =
        run.Log.filter(QStringLiteral("@: Рубрика Кафе (Новосибирск): собрано %1 из %1, окон ").arg(total));
    ASSERT_EQ(end.size(), 1) << Joined(run.Log).toStdString();
    EXPECT_TRUE(end[0].endsWith(QStringLiteral(", запросов %1").arg(ListRequests())));
    // The border of the first four windows runs through the city's centre: firms there are listed
    // by more than one window and still loaded once (the card check above).
    std::map<std::string, std::set<std::string>> windowsOf;
    for (const TServedList& page : sim->ServedLists())
        if (!page.Area.empty())
            for (const std::string& id : page.Ids)
                windowsOf[id].insert(page.Area);
    EXPECT_TRUE(
        std::any_of(windowsOf.begin(), windowsOf.end(), [](const auto& w) { return w.second.size() > 1; }));
}

TEST_P(MapWindows, RefusalsOfTheServiceFallBackAndStillReachEveryFirm) {
    const struct {
        const char* name;
        bool noRegion, noPolygon;
        const char* line;
    } rows[] = {
        {"regions API refused", true, false, "справочник регионов не отвечает этому ключу"},
        {"polygons refused", false, true, "Сервис не принимает polygon"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Make(1500, {.NoPolygon = row.noPolygon, .NoRegionApi = row.noRegion});
        const TMapRun run = Run();
        EXPECT_EQ(run.End, TRunEnd::Complete) << Joined(run.Log).toStdString();
        EXPECT_EQ(Set(run.Ids), listed);
        EXPECT_EQ(run.Ids.size(), listed.size());
        EXPECT_EQ(run.Log.filter(QString::fromUtf8(row.line)).size(), 1) << Joined(run.Log).toStdString();
    }
}

TEST_P(MapWindows, FirmsNoWindowReachesAreALoss) {
    const struct {
        const char* name;
        TDirSimOptions options;
    } rows[] = {
        {"firms without coordinates", {.NoPointShare = 0.05}},
        {"firms at one address past the cap", {.StackedFirms = 5 * PageSize() + 60}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Make(1500, row.options);
        const TMapRun run = Run();
        ASSERT_LT(int(run.Ids.size()), int(listed.size()));
        // What the windows reached, as the list's closing line says it; the rest is the loss.
        const QStringList end = run.Log.filter(QStringLiteral("@: Рубрика Кафе (Новосибирск): собрано "));
        ASSERT_EQ(end.size(), 1) << Joined(run.Log).toStdString();
        const int reached = end[0].section(' ', 5, 5).toInt();
        EXPECT_TRUE(end[0].contains(QStringLiteral(" из %1, окон ").arg(total))) << end[0].toStdString();
        ASSERT_GT(total - reached, 0);
        if (row.options.NoPointShare > 0) {
            // Those with a point, and those the capped pages showed before the split.
            std::set<QString> expected = reachable;
            const std::vector<std::string> order = sim->RubricFirmIds("1", rubricId);
            for (size_t i = 0; i < order.size() && i < size_t(5 * PageSize()); ++i)
                if (!sim->Firm(order[i]).OwnBranch)
                    expected.insert(QString::fromStdString(order[i].substr(0, order[i].find('_'))));
            EXPECT_EQ(Set(run.Ids), expected);
        } else {
            EXPECT_FALSE(run.Log.filter("меньше 50 м").isEmpty()) << Joined(run.Log).toStdString();
        }
        EXPECT_EQ(run.End, TRunEnd::GaveUpSome);
        EXPECT_EQ(HarvestExitStatus(run.End, 0), 3);
        EXPECT_TRUE(run.Log.contains(
            QStringLiteral(
                "@: Не загружено после повторов: страниц 0, организаций 0; за пределами страниц сервиса: %1")
                .arg(total - reached)))
            << Joined(run.Log).toStdString();
    }
}

TEST_P(MapWindows, AStoppedSplitResumesWithTheWindowsNotYetRead) {
    Make(1500);
    const TMapRun first = RunStoppedAmidTheWindows(8);
    ASSERT_EQ(first.End, TRunEnd::Stopped) << Joined(first.Log).toStdString();
    ASSERT_TRUE(InterruptedRunExists(data.path()));
    std::set<std::pair<std::string, int>> asked;
    for (const TServedList& page : sim->ServedLists()) {
        if (!page.Area.empty()) {
            EXPECT_TRUE(asked.insert({page.Area, page.Page}).second);
        }
    }
    const size_t before = asked.size();
    ASSERT_GT(before, 0u);
    sim->ClearServed();
    const size_t requestsBefore = sim->CatalogRequests().size();

    const TMapRun second = Run(true);
    EXPECT_EQ(second.End, TRunEnd::Complete) << Joined(second.Log).toStdString();
    EXPECT_EQ(Set(second.Ids), listed);
    EXPECT_EQ(second.Ids.size(), listed.size());
    // A page whose answer the stop cut off (the stop ends the request under way) is the one asked
    // again; every page whose answer the stopped run took is not.
    int again = 0;
    for (const TServedList& page : sim->ServedLists())
        again += !page.Area.empty() && !asked.insert({page.Area, page.Page}).second;
    EXPECT_LE(again, 1);
    EXPECT_GT(asked.size(), before);
    EXPECT_FALSE(second.Log.filter("продолжаем окна карты").isEmpty()) << Joined(second.Log).toStdString();
    // The list's own capped pages are not asked again either: the resume goes straight to the windows.
    for (const TServedList& page : sim->ServedLists())
        EXPECT_FALSE(page.Area.empty() && page.Endpoint == dirsim::TEndpoint::RubricFirms) << page.Page;
    // Its windows' pages are of the size their pages were counted in.
    const std::vector<TRecordedRequest> requests = sim->CatalogRequests();
    for (size_t i = requestsBefore; i < requests.size(); ++i)
        if (requests[i].Path == "/2.0/catalog/branch/list") {
            EXPECT_EQ(requests[i].Param("page_size"), std::to_string(PageSize())) << requests[i].Target;
        }
}

TEST_P(MapWindows, AWindowEditedInRunIniIsRefusedAndTheListIsReadAnew) {
    Make(1500);
    const TMapRun whole = Run();
    ASSERT_EQ(whole.End, TRunEnd::Complete);
    const int wholeRequests = int(sim->CatalogRequests().size());
    const TMapRun first = RunStoppedAmidTheWindows(4);
    ASSERT_EQ(first.End, TRunEnd::Stopped);
    // Its first window's next page made page 2 of a million.
    TRunState state;
    QString error;
    ASSERT_TRUE(ReadRunState(data.path(), state, error)) << error.toStdString();
    ASSERT_EQ(state.MapWindows.size(), 1);
    QString& entry = state.MapWindows[0];
    const qsizetype tab = entry.lastIndexOf('	');
    QStringList fields = entry.mid(tab + 1).split('|');
    QStringList windows = fields[8].split(';');
    QStringList window = windows[0].split(',');
    window[5] = "2";
    window[6] = "1000000";
    windows[0] = window.join(',');
    fields[8] = windows.join(';');
    entry = entry.left(tab + 1) + fields.join('|');
    WriteRunState(data.path(), state);

    // Read anew, it costs about what the whole list did; read as edited, it would never end.
    maxRequests = 2 * wholeRequests;
    const TMapRun second = Run(true);
    maxRequests = 0;
    EXPECT_EQ(second.End, TRunEnd::Complete) << Joined(second.Log).toStdString();
    EXPECT_EQ(Set(second.Ids), listed);
    EXPECT_EQ(second.Ids.size(), listed.size());
    EXPECT_EQ(
        second.Log
            .filter(QStringLiteral("@: Рубрика Кафе (Новосибирск): окна карты из run.ini не годятся "
                                   "(страница окна 2 из 1000000 при пределе 5 страниц), собираем её заново"))
            .size(),
        1)
        << Joined(second.Log).toStdString();
}

TEST_P(MapWindows, WithoutTheSplitACappedRubricIsReportedAsBefore) {
    Make(1500);
    const TMapRun run = Run(false, {}, false);
    EXPECT_EQ(run.End, TRunEnd::GaveUpSome);
    EXPECT_EQ(run.Ids.size(), size_t(5 * PageSize()));
    EXPECT_TRUE(run.Log.filter("делим карту").isEmpty());
    EXPECT_EQ(run.Log.filter(QStringLiteral("@: Сервис отдаёт не больше 5 страниц")).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Plans, MapWindows, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ClassicRequests" : "DefaultPlan";
                         });
