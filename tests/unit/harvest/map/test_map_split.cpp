#include "harvest/map/uMapSplit.h"

#include <gtest/gtest.h>

#include <QPointF>
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace {

// A list of firms at points, answered as the service answers an area: the firms inside (edges
// included), page by page, and past the cap page 1 again.
struct TFakeList {
    QList<QPointF> Points; // firm i is "F<i>"
    int Cap = 5, PageSize = 20;
    std::map<std::tuple<QString, int>, int> Asked; // window text, page -> times

    QStringList Inside(const TGeoBox& box) const {
        QStringList ids;
        for (qsizetype i = 0; i < Points.size(); ++i)
            if (box.Contains(Points[i]))
                ids << QStringLiteral("F%1").arg(i);
        return ids;
    }
    // Drives the split to its end (or `maxPages` answers); returns the pages answered.
    int Run(TMapSplit& split, int maxPages = 1 << 30) {
        int answered = 0;
        while (!split.Done() && answered < maxPages) {
            const TMapWindow w = split.Current();
            ++Asked[{BoxText(w.Box), w.Page}];
            const QStringList all = Inside(w.Box);
            const int page = w.Page > Cap ? 1 : w.Page;
            split.OnPage(int(all.size()), all.mid((page - 1) * PageSize, PageSize));
            ++answered;
        }
        return answered;
    }
};

// Firms crowded in the middle, as in a city: a dense centre, a sparse rest.
QList<QPointF> City(int n, uint32_t seed) {
    QList<QPointF> points;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    for (int i = 0; i < n; ++i) {
        const double spread = next() < 0.7 ? 0.1 : 1.0;
        points << QPointF(82.9 + (next() - 0.5) * 0.5 * spread, 55.0 + (next() - 0.5) * 0.3 * spread);
    }
    return points;
}

const TGeoBox kRegion{82.4, 54.7, 83.4, 55.3};

} // namespace

TEST(MapSplit, ReachesEveryFirmAndAsksNoPageTwice) {
    struct Row {
        const char* name;
        int firms, pageSize;
        bool corners, anySize;
        int maxRequests; // the list's pages read once each, and what finding the windows costs
    } rows[] = {
        {"polygons, 20 a page", 5000, 20, false, false, 5000 * 3 / 2 / 20 + 50},
        {"polygons, 50 a page", 5000, 50, false, false, 5000 * 3 / 2 / 50 + 50},
        {"a search's rectangles may be any size", 3000, 20, true, true, 3000 * 3 / 2 / 20 + 50},
        {"corner tiles", 3000, 20, true, false, 1000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFakeList list{City(row.firms, 7), 5, row.pageSize, {}};
        TMapSplit split(row.firms, list.Cap, row.pageSize, row.anySize);
        split.Start(kRegion, {}, row.corners);
        const int answered = list.Run(split);
        EXPECT_EQ(split.Reached(), row.firms);
        EXPECT_EQ(split.Unreachable(), 0);
        EXPECT_EQ(split.Requests(), answered);
        EXPECT_LE(answered, row.maxRequests);
        for (const auto& [page, times] : list.Asked)
            EXPECT_EQ(times, 1) << std::get<0>(page).toStdString() << " page " << std::get<1>(page);
        if (row.corners && !row.anySize)
            for (const auto& [page, times] : list.Asked) {
                TGeoBox box;
                ASSERT_TRUE(ParseBoxText(std::get<0>(page), box));
                EXPECT_LE(box.Width(), kCornerMaxLon);
                EXPECT_LE(box.Height(), kCornerMaxLat);
            }
    }
}

TEST(MapSplit, FirmsAtOneAddressPastTheCapAreCountedUnreachable) {
    TFakeList list{City(400, 3), 2, 20, {}};
    // 70 firms at one point on the corner of the first split's four windows: each of those windows
    // and their parts finds them all.
    for (int i = 0; i < 70; ++i)
        list.Points << QPointF(82.9, 55.0);
    TMapSplit split(470, 2, 20, false);
    split.Start(kRegion, {}, false);
    split.NoteReached({QStringLiteral("F0"), QStringLiteral("F1")}); // from the capped pages
    int capped = 0;
    while (!split.Done()) {
        const TMapWindow w = split.Current();
        const QStringList all = list.Inside(w.Box);
        const int page = w.Page > list.Cap ? 1 : w.Page;
        const TMapSplit::TVerdict v = split.OnPage(int(all.size()), all.mid((page - 1) * 20, 20));
        if (v == TMapSplit::TVerdict::Capped) {
            ++capped;
            EXPECT_TRUE(IsSmallestWindow(w.Box));
        }
        ASSERT_LT(split.Requests(), 2000) << "the split must end";
    }
    EXPECT_GT(capped, 0);
    // Every firm elsewhere is reached; of the stacked ones, those the capped pages showed.
    EXPECT_EQ(split.Unreachable(), 470 - split.Reached());
    EXPECT_GE(split.Reached(), 400 + 40);
    EXPECT_LT(split.Reached(), 470);
}

TEST(MapSplit, LeavesOutWindowsOffTheBoundary) {
    // A triangle over the west half: no window east of it is asked.
    TGeoBoundary triangle;
    ASSERT_TRUE(
        ParseWktBoundary(QStringLiteral("POLYGON((82.4 54.7,82.9 54.7,82.4 55.3,82.4 54.7))"), triangle));
    QList<QPointF> points;
    for (const QPointF& p : City(3000, 11))
        if (BoxMeetsBoundary({p.x(), p.y(), p.x(), p.y()}, triangle))
            points << p;
    for (bool corners : {false, true}) {
        SCOPED_TRACE(corners ? "corners" : "polygons");
        TFakeList list{points, 3, 20, {}};
        TMapSplit split(int(points.size()), 3, 20, false);
        split.Start(BoundingBox(triangle), triangle, corners);
        list.Run(split);
        EXPECT_EQ(split.Reached(), points.size());
        for (const auto& [page, times] : list.Asked) {
            TGeoBox box;
            ASSERT_TRUE(ParseBoxText(std::get<0>(page), box));
            EXPECT_TRUE(BoxMeetsBoundary(box, triangle)) << std::get<0>(page).toStdString();
        }
    }
}

TEST(MapSplit, RefusedPolygonsBecomeCornerTiles) {
    TFakeList list{City(2000, 5), 5, 20, {}};
    TMapSplit split(2000, 5, 20, false);
    split.Start(kRegion, {}, false);
    ASSERT_FALSE(split.Current().Corners);
    split.UseCorners(); // the first polygon was refused before it was counted
    for (const TMapWindow& w : split.Queue())
        EXPECT_TRUE(w.Corners);
    // The rest of the area is cut into tiles as the windows reach it.
    EXPECT_TRUE(FitsCorners(split.Current().Box));
    list.Run(split);
    EXPECT_EQ(split.Reached(), 2000);
    for (const auto& [page, times] : list.Asked) {
        TGeoBox box;
        ASSERT_TRUE(ParseBoxText(std::get<0>(page), box));
        EXPECT_TRUE(FitsCorners(box)) << std::get<0>(page).toStdString();
    }
}

// The whole map by corners is 27 million tiles: made a row at a time, never all at once.
TEST(MapSplit, AnAreaOfTheWholeMapIsTiledAsItIsAsked) {
    TMapSplit split(5000, 5, 20, false);
    split.Start({-180, -90, 180, 90}, {}, true);
    EXPECT_EQ(split.WindowLimit(), 16 * 5000 / 100 + 256 + CornerTileCount({-180, -90, 180, 90}));
    qsizetype most = 0;
    for (int i = 0; i < 20000 && !split.Done(); ++i) {
        most = std::max(most, split.Queue().size());
        ASSERT_TRUE(FitsCorners(split.Current().Box));
        split.OnPage(0, {});
    }
    EXPECT_EQ(split.Windows(), 20000);
    EXPECT_LE(most, 2 * 6001) << "a row of tiles and the rest";
    TMapSplit back;
    ASSERT_TRUE(back.RestoreText(split.SaveText()));
    EXPECT_EQ(back.WindowLimit(), split.WindowLimit());
    EXPECT_EQ(back.Queue(), split.Queue());
}

TEST(MapSplit, ASplitStoppedAndRestoredGoesOnWhereItStopped) {
    TGeoBoundary boundary;
    ASSERT_TRUE(ParseWktBoundary(WktRectangle(kRegion), boundary));
    TFakeList whole{City(3000, 9), 4, 20, {}};
    TMapSplit reference(3000, 4, 20, false);
    reference.Start(kRegion, boundary, false);
    const int all = whole.Run(reference);

    TFakeList list{whole.Points, 4, 20, {}};
    TMapSplit first(3000, 4, 20, false);
    first.Start(kRegion, boundary, false);
    first.NoteReached({QStringLiteral("F1")});
    first.AddRequests(6);
    const int before = list.Run(first, all / 3);
    const QString saved = first.SaveText();

    TMapSplit resumed;
    ASSERT_TRUE(resumed.RestoreText(saved));
    EXPECT_EQ(resumed.SaveText(), saved);
    EXPECT_EQ(resumed.Queue(), first.Queue());
    list.Run(resumed);
    EXPECT_EQ(resumed.Reached(), 3000);
    EXPECT_EQ(resumed.Requests(), all + 6);
    EXPECT_EQ(resumed.Windows(), reference.Windows());
    EXPECT_GT(before, 0);
    for (const auto& [page, times] : list.Asked)
        EXPECT_EQ(times, 1) << std::get<0>(page).toStdString() << " page " << std::get<1>(page);

    for (const char* bad : {"", "2|1|1|1|0|0|0||;|", "1|x|1|1|0|0|0|||", "1|5|1|1|0|0|0||1,2,3|"})
        EXPECT_FALSE(TMapSplit().RestoreText(QString::fromLatin1(bad))) << bad;
}

TEST(MapSplit, AStateIsHeldToWhatAnswersCouldHaveMadeOfIt) {
    // total | cap | page size | any size | windows | requests | boundary | windows left | reached
    auto state = [](const QString& numbers, const QString& window, const QString& boundary = {}) {
        return QStringLiteral("1|%1|0|1|7|%2|%3|F1,F2").arg(numbers, boundary, window);
    };
    const QString window = "82.9,55.0,82.95,55.03,0,2,3";
    TMapSplit good;
    ASSERT_TRUE(good.RestoreText(state("3000|4|20", window, WktRectangle(kRegion))))
        << "the bounds themselves";
    EXPECT_EQ(good.PageSize(), 20);
    EXPECT_EQ(good.Queue().value(0).Page, 2);
    const struct {
        const char* name;
        QString text;
        const char* inProblem;
    } rows[] = {
        {"a window edited to read a million pages", state("3000|4|20", "82.9,55.0,82.95,55.03,0,2,1000000"),
         "страница окна 2 из 1000000"},
        {"a window's next page past its pages", state("3000|4|20", "82.9,55.0,82.95,55.03,0,4,3"),
         "страница окна"},
        {"a window not yet asked with pages", state("3000|4|20", "82.9,55.0,82.95,55.03,0,0,0"),
         "страница окна"},
        {"a page size over the service's", state("3000|4|51", window), "размер страницы"},
        {"no page size", state("3000|4|0", window), "размер страницы"},
        {"a total past any list", state("10000001|4|20", window), "организаций больше"},
        {"a cap past the list's pages", state("3000|151|20", window), "предел страниц"},
        {"a window off the globe", state("3000|4|20", "182.9,55.0,182.95,55.03,0,1,0"), "окно"},
        {"a boundary off the globe", state("3000|4|20", window, "POLYGON((1 2,3 4,500 6,1 2))"), "граница"},
        {"corners neither 0 nor 1", state("3000|4|20", "82.9,55.0,82.95,55.03,2,1,0"), "окно"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TMapSplit split;
        QString problem;
        EXPECT_FALSE(split.RestoreText(row.text, &problem));
        EXPECT_TRUE(problem.contains(QString::fromUtf8(row.inProblem))) << problem.toStdString();
    }
}
