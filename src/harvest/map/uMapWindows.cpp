#include "harvest/map/uMapWindows.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMetresPerDegree = 111320;
constexpr double kPi = 3.14159265358979323846;

bool ParseRing(const QString& text, QList<QPointF>& ring) {
    ring.clear();
    for (const QString& pair : text.split(QLatin1Char(','))) {
        const QStringList parts = pair.simplified().split(QLatin1Char(' '));
        if (parts.size() != 2)
            return false;
        bool okLon = false, okLat = false;
        const double lon = parts[0].toDouble(&okLon), lat = parts[1].toDouble(&okLat);
        if (!okLon || !okLat || !IsCoordinate(lon, lat))
            return false;
        ring << QPointF(lon, lat);
    }
    return ring.size() >= 3;
}

bool InsideRing(const QPointF& p, const QList<QPointF>& ring) {
    bool inside = false;
    for (qsizetype i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const QPointF &a = ring[i], &b = ring[j];
        if ((a.y() > p.y()) != (b.y() > p.y()) &&
            p.x() < (b.x() - a.x()) * (p.y() - a.y()) / (b.y() - a.y()) + a.x())
            inside = !inside;
    }
    return inside;
}

// Liang-Barsky: does the segment a-b pass through the box?
bool SegmentMeetsBox(const QPointF& a, const QPointF& b, const TGeoBox& box) {
    double t0 = 0, t1 = 1;
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - box.West, box.East - a.x(), a.y() - box.South, box.North - a.y()};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    return true;
}

} // namespace

bool ParseWktBoundary(const QString& wkt, TGeoBoundary& boundary) {
    boundary = {};
    const QString text = wkt.trimmed().toUpper();
    int ringDepth = 0;
    if (text.startsWith(QLatin1String("MULTIPOLYGON")))
        ringDepth = 3;
    else if (text.startsWith(QLatin1String("POLYGON")))
        ringDepth = 2;
    else
        return false;
    // Only the first ring of each polygon is its outline; the others are holes.
    int depth = 0;
    bool firstOfPolygon = true;
    qsizetype ringStart = -1;
    for (qsizetype i = text.indexOf(QLatin1Char('(')); i >= 0 && i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('(')) {
            if (++depth == ringDepth - 1)
                firstOfPolygon = true;
            if (depth == ringDepth)
                ringStart = i + 1;
            if (depth > ringDepth)
                return false;
        } else if (c == QLatin1Char(')')) {
            if (depth == ringDepth) {
                QList<QPointF> ring;
                if (!ParseRing(text.mid(ringStart, i - ringStart), ring))
                    return false;
                if (firstOfPolygon)
                    boundary.Rings << ring;
                firstOfPolygon = false;
            }
            if (--depth == 0)
                return !boundary.Rings.isEmpty() && text.mid(i + 1).trimmed().isEmpty();
        } else if (depth < ringDepth && !c.isSpace() && c != QLatin1Char(',')) {
            return false;
        }
    }
    return false;
}

QString BoundaryWkt(const TGeoBoundary& boundary) {
    if (boundary.IsEmpty())
        return {};
    QStringList polygons;
    for (const QList<QPointF>& ring : boundary.Rings) {
        QStringList points;
        for (const QPointF& p : ring)
            points << QString::number(p.x(), 'g', 12) + QLatin1Char(' ') + QString::number(p.y(), 'g', 12);
        polygons << QStringLiteral("((") + points.join(QLatin1Char(',')) + QStringLiteral("))");
    }
    return QStringLiteral("MULTIPOLYGON(") + polygons.join(QLatin1Char(',')) + QLatin1Char(')');
}

TGeoBox BoundingBox(const TGeoBoundary& boundary) {
    TGeoBox box;
    bool first = true;
    for (const QList<QPointF>& ring : boundary.Rings)
        for (const QPointF& p : ring) {
            if (first) {
                box = {p.x(), p.y(), p.x(), p.y()};
                first = false;
            }
            box.West = std::min(box.West, p.x());
            box.East = std::max(box.East, p.x());
            box.South = std::min(box.South, p.y());
            box.North = std::max(box.North, p.y());
        }
    return box;
}

bool BoxMeetsBoundary(const TGeoBox& box, const TGeoBoundary& boundary) {
    const QPointF centre((box.West + box.East) / 2, (box.South + box.North) / 2);
    for (const QList<QPointF>& ring : boundary.Rings) {
        // A box wholly inside the ring has no edge crossing it; a ring inside the box has a
        // vertex in it, and crossing edges cover the rest.
        if (InsideRing(centre, ring))
            return true;
        for (qsizetype i = 0; i < ring.size(); ++i)
            if (SegmentMeetsBox(ring[i], ring[(i + 1) % ring.size()], box))
                return true;
    }
    return false;
}

int SplitFactor(int total, int capacity) {
    if (capacity <= 0 || total <= capacity)
        return 2;
    const double k = std::ceil(std::sqrt(double(total) / double(capacity)) - 1e-9);
    return int(std::clamp(k, 2.0, double(kMaxSplitFactor)));
}

QList<TGeoBox> SplitBox(const TGeoBox& box, int k) {
    k = std::max(1, k);
    QList<TGeoBox> parts;
    // Edges from one formula, so neighbours share them exactly.
    auto lon = [&](int i) { return i == k ? box.East : box.West + box.Width() * i / k; };
    auto lat = [&](int j) { return j == k ? box.South : box.North - box.Height() * j / k; };
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i)
            parts << TGeoBox{lon(i), lat(j + 1), lon(i + 1), lat(j)};
    return parts;
}

bool IsSmallestWindow(const TGeoBox& box) {
    const double midLat = (box.North + box.South) / 2;
    const double height = box.Height() * kMetresPerDegree;
    const double width = box.Width() * kMetresPerDegree * std::cos(midLat * kPi / 180);
    return std::max(height, width) <= kSmallestWindowMetres;
}

namespace {

// A hair under the limit: corners written with six decimals must not round past it.
int CornerCols(const TGeoBox& box) {
    return std::max(1, int(std::ceil(box.Width() / (kCornerMaxLon - 2e-6))));
}
int CornerRows(const TGeoBox& box) {
    return std::max(1, int(std::ceil(box.Height() / (kCornerMaxLat - 2e-6))));
}

} // namespace

QList<TGeoBox> CornerTilesOfFirstRow(const TGeoBox& box, const TGeoBoundary& boundary, TGeoBox* rest) {
    QList<TGeoBox> tiles;
    *rest = {};
    if (box.IsEmpty())
        return tiles;
    const int cols = CornerCols(box), rows = CornerRows(box);
    // The rows' edges from one formula, the rest's own rows then falling where these would.
    const double south = rows == 1 ? box.South : box.North - box.Height() / rows;
    auto lon = [&](int i) { return i == cols ? box.East : box.West + box.Width() * i / cols; };
    for (int i = 0; i < cols; ++i) {
        const TGeoBox tile{lon(i), south, lon(i + 1), box.North};
        if (boundary.IsEmpty() || BoxMeetsBoundary(tile, boundary))
            tiles << tile;
    }
    if (rows > 1)
        *rest = {box.West, box.South, box.East, south};
    return tiles;
}

QList<TGeoBox> CornerTiles(const TGeoBox& box, const TGeoBoundary& boundary) {
    QList<TGeoBox> tiles;
    for (TGeoBox left = box; !left.IsEmpty();) {
        TGeoBox rest;
        tiles += CornerTilesOfFirstRow(left, boundary, &rest);
        left = rest;
    }
    return tiles;
}

qint64 CornerTileCount(const TGeoBox& box) {
    return box.IsEmpty() ? 0 : qint64(CornerCols(box)) * CornerRows(box);
}

bool FitsCorners(const TGeoBox& box) {
    return box.Width() <= kCornerMaxLon && box.Height() <= kCornerMaxLat;
}

TGeoBox BoxAround(const QList<QPointF>& lonLats, double minMargin) {
    if (lonLats.isEmpty())
        return {};
    TGeoBox box{lonLats[0].x(), lonLats[0].y(), lonLats[0].x(), lonLats[0].y()};
    for (const QPointF& p : lonLats) {
        box.West = std::min(box.West, p.x());
        box.East = std::max(box.East, p.x());
        box.South = std::min(box.South, p.y());
        box.North = std::max(box.North, p.y());
    }
    return {box.West - minMargin, box.South - minMargin, box.East + minMargin, box.North + minMargin};
}

TGeoBox Widened(const TGeoBox& box, double share) {
    const double dx = box.Width() * share, dy = box.Height() * share;
    return {box.West - dx, box.South - dy, box.East + dx, box.North + dy};
}
