#include "harvest/map/uMapWindows.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const QString kSquare = QStringLiteral("POLYGON((0 0,10 0,10 10,0 10,0 0))");

TGeoBoundary Boundary(const QString& wkt) {
    TGeoBoundary b;
    EXPECT_TRUE(ParseWktBoundary(wkt, b)) << wkt.toStdString();
    return b;
}

} // namespace

TEST(MapWindows, ReadsTheBoundaryForms) {
    struct Row {
        const char* name;
        const char* wkt;
        int rings;   // outer rings kept; -1: refused
        TGeoBox box; // their bounding box
    } rows[] = {
        {"polygon",
         "POLYGON((37.1 55.5,38.1 55.5,38.1 56.0,37.1 56.0,37.1 55.5))",
         1,
         {37.1, 55.5, 38.1, 56.0}},
        {"blanks and lower case", " polygon ( ( 1 2 , 3 2 , 3 4 , 1 2 ) ) ", 1, {1, 2, 3, 4}},
        {"a hole is no outline",
         "POLYGON((0 0,10 0,10 10,0 0),(20 20,21 20,21 21,20 20))",
         1,
         {0, 0, 10, 10}},
        {"multipolygon",
         "MULTIPOLYGON(((0 0,1 0,1 1,0 0)),((5 5,6 5,6 7,5 5),(5.1 5.1,5.2 5.1,5.2 5.2,5.1 5.1)))",
         2,
         {0, 0, 6, 7}},
        {"negative coordinates",
         "POLYGON((-74.1 40.5,-73.7 40.5,-73.7 40.9,-74.1 40.5))",
         1,
         {-74.1, 40.5, -73.7, 40.9}},
        {"two points", "POLYGON((0 0,1 1))", -1, {}},
        {"a third number", "POLYGON((0 0 1,1 0 1,1 1 1,0 0 1))", -1, {}},
        {"not a number", "POLYGON((0 0,x 0,1 1,0 0))", -1, {}},
        {"unclosed", "POLYGON((0 0,1 0,1 1,0 0)", -1, {}},
        {"text after it", "POLYGON((0 0,1 0,1 1,0 0)) junk", -1, {}},
        {"a point", "POINT(37.6 55.7)", -1, {}},
        {"empty", "POLYGON EMPTY", -1, {}},
        {"polygon too deep", "POLYGON(((0 0,1 0,1 1,0 0)))", -1, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TGeoBoundary b;
        const bool ok = ParseWktBoundary(QString::fromUtf8(row.wkt), b);
        ASSERT_EQ(ok, row.rings >= 0);
        if (!ok)
            continue;
        EXPECT_EQ(b.Rings.size(), row.rings);
        EXPECT_EQ(BoundingBox(b), row.box);
    }
}

TEST(MapWindows, BoxMeetsBoundary) {
    // A diamond: its box's corners lie outside it.
    const TGeoBoundary diamond = Boundary(QStringLiteral("POLYGON((5 0,10 5,5 10,0 5,5 0))"));
    const TGeoBoundary twoIslands =
        Boundary(QStringLiteral("MULTIPOLYGON(((0 0,1 0,1 1,0 1,0 0)),((8 8,9 8,9 9,8 9,8 8)))"));
    struct Row {
        const char* name;
        const TGeoBoundary* boundary;
        TGeoBox box;
        bool meets;
    } rows[] = {
        {"inside", &diamond, {4, 4, 6, 6}, true},
        {"box holds the whole boundary", &diamond, {-1, -1, 11, 11}, true},
        {"corner of the box outside the diamond", &diamond, {0, 0, 2, 2}, false},
        {"an edge crosses it, no vertex inside", &diamond, {0, 0, 3, 3}, true},
        {"touching at a vertex", &diamond, {10, 4, 12, 6}, true},
        {"far away", &diamond, {20, 20, 21, 21}, false},
        {"between two islands", &twoIslands, {3, 3, 6, 6}, false},
        {"on the second island", &twoIslands, {8.5, 8.5, 8.6, 8.6}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(BoxMeetsBoundary(row.box, *row.boundary), row.meets);
    }
}

TEST(MapWindows, WindowTexts) {
    const TGeoBox box{37.1184231, 55.4512, 38.5, 56.05};
    EXPECT_EQ(WktRectangle(box), "POLYGON((37.118423 55.451200,38.500000 55.451200,38.500000 56.050000,"
                                 "37.118423 56.050000,37.118423 55.451200))");
    EXPECT_EQ(CornerParameters(box), "point1=37.118423,56.050000&point2=38.500000,55.451200");
    // A rectangle is a boundary too, and reads back as the box it was made from.
    EXPECT_EQ(BoundingBox(Boundary(WktRectangle({1, 2, 3, 4}))), (TGeoBox{1, 2, 3, 4}));

    TGeoBox back;
    ASSERT_TRUE(ParseBoxText(BoxText(box), back));
    EXPECT_NEAR(back.West, box.West, 1e-6);
    EXPECT_EQ(BoxText(back), BoxText(box));
    for (const char* bad : {"", "1,2,3", "1,2,3,x", "3,2,1,4", "1,2,3,4,5"})
        EXPECT_FALSE(ParseBoxText(QString::fromLatin1(bad), back)) << bad;
}

TEST(MapWindows, SplitFactorAndParts) {
    struct Row {
        int total, capacity, k;
    } rows[] = {
        {101, 100, 2},  {400, 100, 2},     {401, 100, 3}, {5000, 100, 8},
        {5000, 250, 5}, {100000, 100, 32}, {7, 0, 2},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SplitFactor(row.total, row.capacity), row.k) << row.total << "/" << row.capacity;

    const TGeoBox box{0.1, 0.2, 0.7, 0.5};
    const QList<TGeoBox> parts = SplitBox(box, 3);
    ASSERT_EQ(parts.size(), 9);
    EXPECT_EQ(parts.first().West, box.West);
    EXPECT_EQ(parts.first().North, box.North);
    EXPECT_EQ(parts.last().East, box.East);
    EXPECT_EQ(parts.last().South, box.South);
    double area = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        area += parts[i].Width() * parts[i].Height();
        // Neighbours share their edge exactly: no firm falls between two windows.
        if (i % 3 != 2) {
            EXPECT_EQ(parts[i].East, parts[i + 1].West);
        }
        if (i + 3 < parts.size()) {
            EXPECT_EQ(parts[i].South, parts[i + 3].North);
        }
    }
    EXPECT_NEAR(area, box.Width() * box.Height(), 1e-12);
}

TEST(MapWindows, SmallestWindowIsAboutFiftyMetres) {
    struct Row {
        const char* name;
        TGeoBox box;
        bool smallest;
    } rows[] = {
        {"40 m square at the equator", {0, 0, 0.00036, 0.00036}, true},
        {"60 m of latitude", {0, 0, 0.0001, 0.00054}, false},
        // At 60 degrees north a degree of longitude is half as long.
        {"0.0008 of longitude far north", {30, 60, 30.0008, 60.0002}, true},
        {"0.0008 of longitude at the equator", {30, 0, 30.0008, 0.0002}, false},
        {"a city", {37.1, 55.5, 38.1, 56}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(IsSmallestWindow(row.box), row.smallest);
    }
}

TEST(MapWindows, CornerTilesKeepToTheSizeLimitAndTheBoundary) {
    const TGeoBox box{37.0, 55.5, 37.25, 55.6}; // 0.25 x 0.1: 5 columns, 3 rows
    const QList<TGeoBox> all = CornerTiles(box, {});
    ASSERT_EQ(all.size(), 15);
    for (const TGeoBox& t : all) {
        EXPECT_LE(t.Width(), kCornerMaxLon + 1e-12);
        EXPECT_LE(t.Height(), kCornerMaxLat + 1e-12);
    }
    EXPECT_EQ(all.first().West, box.West);
    EXPECT_EQ(all.last().South, box.South);
    EXPECT_EQ(CornerTiles({0, 0, 0.05, 0.03}, {}).size(), 1);

    // A triangle over the box's lower-left half: the tiles of the upper-right corner are left out.
    const TGeoBoundary triangle =
        Boundary(QStringLiteral("POLYGON((37.0 55.5,37.25 55.5,37.0 55.6,37.0 55.5))"));
    const QList<TGeoBox> kept = CornerTiles(box, triangle);
    EXPECT_LT(kept.size(), all.size());
    for (const TGeoBox& t : all)
        EXPECT_EQ(kept.contains(t), BoxMeetsBoundary(t, triangle));
    EXPECT_FALSE(kept.contains(all[4])); // north-east
    EXPECT_TRUE(kept.contains(all[10])); // south-west
}

TEST(MapWindows, BoxesAroundFirms) {
    EXPECT_TRUE(BoxAround({}).IsEmpty());
    const TGeoBox one = BoxAround({QPointF(37.6, 55.7)}, 0.01);
    EXPECT_FALSE(one.IsEmpty());
    EXPECT_TRUE(one.Contains({37.6, 55.7}));
    EXPECT_NEAR(one.Width(), 0.02, 1e-12);

    const TGeoBox some = BoxAround({QPointF(37.5, 55.8), QPointF(37.7, 55.6), QPointF(37.6, 55.7)}, 0);
    EXPECT_EQ(some, (TGeoBox{37.5, 55.6, 37.7, 55.8}));
    const TGeoBox wider = Widened(some, 0.5);
    EXPECT_NEAR(wider.West, 37.4, 1e-12);
    EXPECT_NEAR(wider.North, 55.9, 1e-12);
    EXPECT_NEAR(wider.Width(), 2 * some.Width(), 1e-12);
}
