// bench_map: a capped rubric of a big simulated city harvested with and without map windows:
// firms reached of the list's total and the catalog requests for it (list pages, windows and
// the region's bounds; cards not counted), from runs against the in-process simulator. With
// --catalog-api 3.0 the split harvest runs once more on the 3.0 firm methods, and every catalog
// request of both split runs (the rubricator, bounds, lists, windows and cards) is set per firm
// against the other's.
//
//   bench_map [--firms N] [--page-cap N] [--page-size N] [--share-without-point RATE] [--no-polygon]
//             [--no-region-api] [--catalog-api 2.0|3.0]

#include "console/cli/uCliHarvest.h"
#include "console/cli/uHeadlessConsole.h"
#include "harvest/uScraper.h"
#include "service/uSettings.h"
#include "uBenchFlags.h"
#include "uDirSim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

struct TFigures {
    qsizetype Reached = 0;
    int Requests = 0, Cards = 0;
    int Catalog = 0; // every catalog request of the run
    double Seconds = 0;
    TRunEnd End = TRunEnd::NotEnded;
};

int CatalogRequests(TDirSim& sim) {
    int n = 0;
    for (int e = 0; e < dirsim::kEndpointCount; ++e)
        if (const auto endpoint = dirsim::TEndpoint(e); endpoint != dirsim::TEndpoint::Any &&
                                                        endpoint != dirsim::TEndpoint::Home &&
                                                        endpoint != dirsim::TEndpoint::Site)
            n += sim.Faults().Count(endpoint);
    return n;
}

TFigures Harvest(TDirSim& sim, bool split, int pageSize, const QString& api = QStringLiteral("2.0")) {
    QTemporaryDir data;
    sim.WriteIni(data.path());
    TAppSettings app = TAppSettings::Load(data.path());
    app.CatalogApi = api;
    app.SplitCappedLists = split;
    app.ListPageSize = pageSize;
    app.ApplyProcessWide();
    HarvestSettings s;
    s.Cities = {{QStringLiteral("Новосибирск"), QStringLiteral("1")}};
    s.RubricLines = {QStringLiteral("     Кафе")};
    THeadlessConsole console;
    TFigures f;
    console.OnRunEnded = [&](TScraper* job) { f.Reached = job->Records().RecordCount(); };
    const int before =
        sim.Faults().Count(dirsim::TEndpoint::RubricFirms) + sim.Faults().Count(dirsim::TEndpoint::Region);
    const int cardsBefore = sim.Faults().Count(dirsim::TEndpoint::Card);
    const int catalogBefore = CatalogRequests(sim);
    QElapsedTimer wall;
    wall.start();
    f.End = RunHarvestJob(s, app, console);
    f.Seconds = double(wall.nsecsElapsed()) / 1e9;
    f.Requests = sim.Faults().Count(dirsim::TEndpoint::RubricFirms) +
                 sim.Faults().Count(dirsim::TEndpoint::Region) - before;
    f.Cards = sim.Faults().Count(dirsim::TEndpoint::Card) - cardsBefore;
    f.Catalog = CatalogRequests(sim) - catalogBefore;
    return f;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    const bench::TFlags flags(qapp.arguments(),
                              {"--firms", "--page-cap", "--page-size", "--share-without-point",
                               "--no-polygon", "--no-region-api", "--catalog-api"});
    if (flags.Help || !flags.Error.isEmpty()) {
        std::fprintf(flags.Help ? stdout : stderr,
                     "%sbench_map [--firms N] [--page-cap N] [--page-size N] [--share-without-point RATE] "
                     "[--no-polygon] [--no-region-api] [--catalog-api 2.0|3.0]\n",
                     flags.Help ? "" : qPrintable(flags.Error + QStringLiteral("\n")));
        return flags.Help ? 0 : 2;
    }
    const QString api = flags.Text("--catalog-api", QStringLiteral("2.0"));
    if (api != QLatin1String("2.0") && api != QLatin1String("3.0")) {
        std::fprintf(stderr, "bench_map: --catalog-api is 2.0 or 3.0\n");
        return 2;
    }
    TDirSimOptions o;
    o.Seed = 5;
    o.Firms = 0;
    o.BigRubric = "Кафе";
    o.BigRubricFirms = flags.Text("--firms", QStringLiteral("5000")).toInt();
    o.PageCap = flags.Text("--page-cap", QStringLiteral("5")).toInt();
    const int pageSize = std::clamp(flags.Text("--page-size", QStringLiteral("50")).toInt(), 1, 50);
    o.NoPointShare = flags.Text("--share-without-point", QStringLiteral("0")).toDouble();
    o.NoPolygon = flags.Has("--no-polygon");
    o.NoRegionApi = flags.Has("--no-region-api");
    o.SiteSlowRate = o.SiteHangRate = 0;
    o.MaxRecorded = 0;
    TDirSim sim(o);
    sim.Start();
    std::string cafe;
    for (const auto& r : sim.Directory().Rubrics())
        if (r.Name == "Кафе")
            cafe = r.Id;
    int own = 0;
    for (const std::string& id : sim.RubricFirmIds("1", cafe))
        own += sim.Firm(id).OwnBranch;
    // The directory's own offices are listed but never written to the table.
    std::printf(
        "a rubric of %zu firms (%zu with coordinates, %d of them the directory's own offices), page cap "
        "%d, %d a page\n",
        sim.RubricFirmIds("1", cafe).size(), sim.RubricFirmIdsWithPoint("1", cafe).size(), own, o.PageCap,
        pageSize);
    const TFigures off = Harvest(sim, false, pageSize);
    const TFigures on = Harvest(sim, true, pageSize);
    // Half as many requests again as the pages of a list without a cap, and 50 to find the windows.
    const int goal = 3 * o.BigRubricFirms / 2 / pageSize + 50;
    for (const auto& [name, f] :
         {std::pair{"SplitCappedLists=false", off}, std::pair{"SplitCappedLists=true", on}})
        std::printf("RESULT %s in_table=%lld of=%d share=%.3f list_requests=%d cards=%d wall_s=%.1f\n", name,
                    (long long)f.Reached, o.BigRubricFirms, double(f.Reached) / o.BigRubricFirms, f.Requests,
                    f.Cards, f.Seconds);
    std::printf("RESULT goal_requests<=%d reached_ratio_on_off=%.1f requests_per_firm_on=%.4f\n", goal,
                double(on.Reached) / double(std::max<qsizetype>(1, off.Reached)),
                double(on.Requests) / double(std::max<qsizetype>(1, on.Reached)));
    if (api == QLatin1String("3.0")) {
        const TFigures v3 = Harvest(sim, true, pageSize, api);
        const auto perFirm = [](const TFigures& f) {
            return double(f.Catalog) / double(std::max<qsizetype>(1, f.Reached));
        };
        std::printf("RESULT CatalogApi=3.0 in_table=%lld of=%d list_requests=%d cards=%d wall_s=%.1f\n",
                    (long long)v3.Reached, o.BigRubricFirms, v3.Requests, v3.Cards, v3.Seconds);
        std::printf("RESULT catalog_requests_per_firm api2.0=%.4f (%d) api3.0=%.4f (%d) ratio_3.0_2.0=%.3f "
                    "goal_3.0<=0.021\n",
                    perFirm(on), on.Catalog, perFirm(v3), v3.Catalog,
                    perFirm(v3) / std::max(perFirm(on), 1e-9));
    }
    return 0;
}
