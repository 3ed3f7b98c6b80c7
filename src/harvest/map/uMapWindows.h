#pragma once
// Map windows for lists the service caps: a region's boundary from its WKT text, rectangles in
// longitude and latitude, how a window too full for the cap is split, and the rectangles a
// service that refuses polygons is asked for instead. Pure values and functions: any thread.

#include "service/uCatalogRequest.h"

#include <QList>
#include <QPointF>
#include <QString>

// A region's boundary: the outer rings of a POLYGON or MULTIPOLYGON (holes are left out: a
// window over a hole is only a request that finds nothing). Points are (lon, lat).
struct TGeoBoundary {
    QList<QList<QPointF>> Rings;

    bool IsEmpty() const { return Rings.isEmpty(); }
};

// Reads "POLYGON((LON LAT, ...))" or "MULTIPOLYGON(((...)),((...)))", case and blanks as they come;
// false for anything else, a ring of fewer than three points or a point off the globe.
bool ParseWktBoundary(const QString& wkt, TGeoBoundary& boundary);
// "MULTIPOLYGON(((...)),...)" of the rings, to be read back by ParseWktBoundary; "" for none.
QString BoundaryWkt(const TGeoBoundary& boundary);
// The smallest box around every ring; empty for an empty boundary.
TGeoBox BoundingBox(const TGeoBoundary& boundary);
// True when the box and the boundary's area share a point.
bool BoxMeetsBoundary(const TGeoBox& box, const TGeoBoundary& boundary);

// How many parts a side of a window is cut into when it holds `total` firms and one window
// gives at most `capacity`: enough for each part to fit if the firms were even, at least 2 and at
// most kMaxSplitFactor (a total no part can fit splits again, depth first, a window at a time).
constexpr int kMaxSplitFactor = 32;
int SplitFactor(int total, int capacity);
// The k x k parts of a box, row by row from the north-west.
QList<TGeoBox> SplitBox(const TGeoBox& box, int k);

// Below about 50 m a side, splitting gains nothing: the firms sit at one address.
constexpr double kSmallestWindowMetres = 50;
bool IsSmallestWindow(const TGeoBox& box);
// Corner rectangles without a text query may span at most this much.
constexpr double kCornerMaxLon = 0.06, kCornerMaxLat = 0.04;
// The box covered by rectangles within that limit, row by row from the north-west, leaving out
// those that do not meet the boundary (none left out when it is empty).
QList<TGeoBox> CornerTiles(const TGeoBox& box, const TGeoBoundary& boundary);
// The same, one row at a time: the tiles of the box's northern row, and in `rest` the box south of
// it (empty when that was the last row). A box of the whole map is 4 500 rows of 6 000 tiles: never
// all at once.
QList<TGeoBox> CornerTilesOfFirstRow(const TGeoBox& box, const TGeoBoundary& boundary, TGeoBox* rest);
// How many tiles CornerTiles makes of the box before the boundary leaves some out.
qint64 CornerTileCount(const TGeoBox& box);
// True when a box may be asked by its corners as it is.
bool FitsCorners(const TGeoBox& box);

// The smallest box around the points, given a margin of at least `minMargin` degrees a side
// (firms at one address would give a box of no area); empty when there are no points.
TGeoBox BoxAround(const QList<QPointF>& lonLats, double minMargin = 0.005);
// The box grown by `share` of its width and height on every side.
TGeoBox Widened(const TGeoBox& box, double share);
