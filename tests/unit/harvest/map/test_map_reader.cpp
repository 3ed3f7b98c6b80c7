// The map-window reader against the simulator's catalog answers, called in process: which firms a
// capped rubric yields, at what cost, and what it says, with the service's refusals.
#include "harvest/map/uMapReader.h"
#include "service/uCatalog.h"
#include "service/uCatalogPages.h"
#include "uDirSim.h"

#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

const int kCapPages = 5;
const int kPageSize = 20;

struct TRun {
    std::set<QString> Loaded;    // short ids, loaded once each
    int Requests = 0;            // catalog requests answered
    std::set<std::string> Pages; // area + page asked
    int PagesTwice = 0;
    QStringList Log;
    std::set<std::string> Truth; // the rubric's firms that have a point in the region
    std::set<QString> Expected;  // those, and the firms of the capped pages
    int Total = 0;
    TMapSplit Split;
};

struct TCase {
    const char* name;
    dirsim::TDirectoryOptions dir;
    dirsim::TCatalogOptions catalog;
};

TRun Harvest(const TCase& c, const QString& stopAfterState = {}, int stopAfterPages = 0,
             QString* state = nullptr) {
    dirsim::TDirectory dir(c.dir);
    dirsim::TCatalogOptions options = c.catalog;
    options.PageCap = kCapPages;
    const dirsim::TCatalog catalog(dir, options);
    std::string rubricId;
    for (const dirsim::TRubricInfo& r : dir.Rubrics())
        if (r.Name == c.dir.BigRubric)
            rubricId = r.Id;
    const QString key = QString::fromStdString(dir.ApiKey());
    const TAddressBuilder20 addr{QStringLiteral("sim")};
    TRun run;

    auto answer = [&](const TCatalogRequest& request) {
        const QUrl u(addr.Address(request, key));
        dirsim::TParams params;
        for (const auto& [name, value] : QUrlQuery(u).queryItems(QUrl::FullyDecoded))
            params.emplace(name.toStdString(), value.toStdString());
        ++run.Requests;
        return catalog.Answer(dirsim::TCatalog::Classify(u.path().toStdString(), params),
                              u.path().toStdString(), params);
    };
    // What the job saw before the split: the capped pages, the sixth repeating the first.
    const TCatalogRequest first =
        TCatalogRequest::RubricFirms(QString::fromStdString(rubricId), QStringLiteral("1"), kPageSize);
    QStringList reached;
    for (int page = 1; page <= kCapPages; ++page)
        for (const std::string& id :
             answer(TCatalogRequest::RubricFirms(first.Rubrics[0], first.Region, kPageSize, page)).ListedIds)
            reached << QString::fromStdString(id).section('_', 0, 0);
    run.Total = answer(first).Total;
    run.Requests = 0;
    for (int f : dir.ReachableFirms(dir.RegionIndex("1"), rubricId)) {
        const std::string id = dir.FirmId(f);
        run.Truth.insert(id.substr(0, id.find('_')));
        run.Expected.insert(QString::fromStdString(id.substr(0, id.find('_'))));
    }
    for (const QString& id : reached)
        run.Expected.insert(id);

    TMapReaderHooks hooks;
    int pagesLeft = stopAfterPages > 0 ? stopAfterPages : 1 << 30;
    hooks.Fetch = [&](const TCatalogRequest& request, bool asIs) -> std::optional<QByteArray> {
        const dirsim::TAnswer a = answer(request);
        EXPECT_EQ(request.PageSize, request.Kind == TRequestKind::RubricList ? kPageSize : 0);
        if (!a.Area.empty() && !run.Pages.insert(a.Area + "#" + std::to_string(request.Page)).second)
            ++run.PagesTwice;
        EXPECT_TRUE(a.Ok || asIs) << a.Body;
        return QByteArray::fromStdString(a.Body);
    };
    hooks.Log = [&](const QString& line) { run.Log << line; };
    hooks.LoadFirms = [&](const QStringList& ids) {
        for (const QString& id : ids)
            run.Loaded.insert(id.section('_', 0, 0)); // a firm loaded before is passed over, as the job does
    };
    hooks.SavePoint = [&] {
        if (--pagesLeft < 0)
            throw std::runtime_error("stopped");
    };
    hooks.KnownPoints = [&](const QStringList& ids) {
        QList<QPointF> points;
        for (const QString& id : ids) {
            const dirsim::TFirmInfo f = dir.Firm(dir.FirmIndex(id.toStdString()));
            if (f.HasPoint)
                points << QPointF(f.Lon, f.Lat);
        }
        return points;
    };
    TMapListInfo info;
    info.Name = QString::fromStdString(c.dir.BigRubric);
    info.City = QStringLiteral("Новосибирск");
    info.List = first;
    info.Region = TCatalogRequest::RegionBounds(QStringLiteral("1"));
    info.Total = run.Total;
    info.CapPages = kCapPages;
    info.PageSize = kPageSize;
    info.RequestsBefore = kCapPages + 1;
    TMapReader reader(info, hooks);
    try {
        if (stopAfterState.isEmpty()) {
            for (const QString& id : reached)
                run.Loaded.insert(id);
            TGeoBoundary boundary;
            bool refused = false;
            EXPECT_TRUE(reader.Start(reached, &boundary, &refused));
        } else {
            EXPECT_TRUE(reader.Resume(stopAfterState));
        }
        reader.Run();
    } catch (const std::runtime_error&) {
        if (state)
            *state = reader.State();
    }
    run.Split = reader.Split();
    return run;
}

dirsim::TDirectoryOptions City(double noPoint = 0, int stacked = 0) {
    return {.Seed = 5,
            .Firms = 300,
            .NoPointShare = noPoint,
            .BigRubric = "Кафе",
            .BigRubricFirms = 5000,
            .StackedFirms = stacked};
}

} // namespace

TEST(MapReader, ACappedRubricIsReadWholeInWindows) {
    const TCase cases[] = {
        {"region bounds and polygons", City(), {}},
        {"regions API refused", City(), {.NoRegionApi = true}},
        {"polygons refused", City(), {.NoPolygon = true}},
        {"both refused", City(), {.NoPolygon = true, .NoRegionApi = true}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = Harvest(c);
        EXPECT_GT(run.Total, 5000);
        // Every firm with a point, and none else (the capped pages' firms aside).
        EXPECT_EQ(run.Loaded, run.Expected);
        EXPECT_EQ(run.Split.Reached(), int(run.Loaded.size()));
        EXPECT_EQ(run.Split.Unreachable(), run.Total - int(run.Loaded.size()));
        EXPECT_EQ(run.PagesTwice, 0);
        EXPECT_EQ(run.Split.Requests(), run.Requests + kCapPages + 1);
        EXPECT_EQ(
            run.Log.first(),
            QStringLiteral("Рубрика Кафе (Новосибирск): %1 организаций, сервис отдаёт не больше 100 — делим "
                           "карту на окна")
                .arg(run.Total));
        EXPECT_EQ(run.Log.last(),
                  QStringLiteral("Рубрика Кафе (Новосибирск): собрано %1 из %2, окон %3, запросов %4")
                      .arg(run.Split.Reached())
                      .arg(run.Total)
                      .arg(run.Split.Windows())
                      .arg(run.Split.Requests()));
        EXPECT_EQ(run.Log.filter("справочник регионов не отвечает").size(), c.catalog.NoRegionApi ? 1 : 0);
        EXPECT_EQ(run.Log.filter("не принимает polygon").size(), c.catalog.NoPolygon ? 1 : 0);
        if (!c.catalog.NoPolygon) {
            EXPECT_LE(run.Split.Requests(), 3 * run.Total / 2 / kPageSize + 50);
        }
    }
}

TEST(MapReader, FirmsNoWindowReachesAreCountedUnreachable) {
    const TCase cases[] = {
        {"firms without coordinates", City(0.05), {}},
        {"firms at one address past the cap", City(0, 150), {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = Harvest(c);
        EXPECT_GT(run.Split.Unreachable(), 0);
        EXPECT_EQ(run.Split.Unreachable(), run.Total - int(run.Loaded.size()));
        const int capped = int(run.Log.filter("меньше 50 м").size());
        if (c.dir.StackedFirms > 0) {
            EXPECT_GT(capped, 0);
            EXPECT_LE(run.Split.Unreachable(), 150 - 100);
        } else {
            EXPECT_EQ(capped, 0);
            EXPECT_EQ(run.Loaded, run.Expected);
        }
    }
}

TEST(MapReader, AStoppedSplitGoesOnWithTheWindowsNotYetRead) {
    const TCase c{"polygons", City(), {}};
    const TRun whole = Harvest(c);
    QString state;
    const TRun first = Harvest(c, {}, 40, &state);
    ASSERT_FALSE(state.isEmpty());
    EXPECT_LT(first.Loaded.size(), whole.Loaded.size());
    const TRun rest = Harvest(c, state);
    // The windows of the first part are not asked again; together they ask what one run asks.
    for (const std::string& page : rest.Pages)
        EXPECT_FALSE(first.Pages.count(page)) << page;
    EXPECT_EQ(first.Pages.size() + rest.Pages.size(), whole.Pages.size());
    EXPECT_EQ(rest.Split.Reached(), whole.Split.Reached());
    EXPECT_EQ(rest.Split.Requests(), whole.Split.Requests());
    EXPECT_EQ(rest.Log.last(), whole.Log.last());
}
