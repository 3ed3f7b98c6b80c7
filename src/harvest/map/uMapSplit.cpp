#include "harvest/map/uMapSplit.h"

#include <algorithm>
#include <cmath>

namespace {

// Windows keep the six decimals their requests and run.ini write, so a restored split is the same.
TGeoBox Written(const TGeoBox& b) {
    auto r = [](double v) { return std::round(v * 1e6) / 1e6; };
    return {r(b.West), r(b.South), r(b.East), r(b.North)};
}

} // namespace

TMapSplit::TMapSplit(int total, int capPages, int pageSize, bool anySize)
    : total_(total), capPages_(std::max(1, capPages)), pageSize_(std::max(1, pageSize)), anySize_(anySize) {}

void TMapSplit::Start(const TGeoBox& area, const TGeoBoundary& boundary, bool corners) {
    boundary_ = boundary;
    area_ = Written(area);
    corners_ = corners;
    cutShort_ = false;
    queue_.clear();
    Queue({area}, corners, 0);
    Settle();
}

qsizetype TMapSplit::Queue(QList<TGeoBox> boxes, bool corners, qsizetype at) {
    for (const TGeoBox& box : boxes) {
        if (!boundary_.IsEmpty() && !BoxMeetsBoundary(box, boundary_))
            continue;
        TMapWindow w;
        w.Box = Written(box);
        if (w.Box.IsEmpty())
            continue;
        w.Corners = corners;
        queue_.insert(at++, w);
    }
    return at;
}

void TMapSplit::Settle() {
    while (!queue_.isEmpty()) {
        const TMapWindow& w = queue_.first();
        if (w.Page == 1 && windows_ >= WindowLimit()) {
            queue_.clear();
            cutShort_ = true;
            return;
        }
        if (!w.Corners || anySize_ || w.Page > 1 || FitsCorners(w.Box))
            return;
        const TGeoBox whole = queue_.takeFirst().Box;
        TGeoBox rest;
        const QList<TGeoBox> row = CornerTilesOfFirstRow(whole, boundary_, &rest);
        const qsizetype after = Queue(row, true, 0);
        if (!rest.IsEmpty())
            Queue({rest}, true, after);
    }
}

qint64 TMapSplit::WindowLimit() const {
    // A split's parts hold four times what one window fills at most, four times again for firms
    // on the edges the parts share; firms at one point cost some sixteen windows a level down to
    // the smallest window.
    const qint64 byTotal = 16 * qint64(total_) / Capacity() + 256;
    return corners_ && !anySize_ ? byTotal + CornerTileCount(area_) : byTotal;
}

void TMapSplit::UseCorners() {
    corners_ = true;
    for (TMapWindow& w : queue_)
        if (w.Page == 1)
            w.Corners = true;
    Settle();
}

TMapSplit::TVerdict TMapSplit::OnPage(int total, const QStringList& shortIds) {
    ++requests_;
    for (const QString& id : shortIds)
        reached_.insert(id);
    TMapWindow& w = queue_.first();
    TVerdict verdict = TVerdict::Read;
    if (w.Page == 1) {
        ++windows_;
        if (total <= Capacity()) {
            w.Pages = std::max(1, (total + pageSize_ - 1) / pageSize_);
        } else if (IsSmallestWindow(w.Box)) {
            w.Pages = capPages_;
            verdict = TVerdict::Capped;
        } else {
            const TMapWindow full = queue_.takeFirst();
            Queue(SplitBox(full.Box, SplitFactor(total, Capacity())), full.Corners, 0);
            Settle();
            return TVerdict::Split;
        }
    }
    if (++w.Page > w.Pages)
        queue_.removeFirst();
    Settle();
    return verdict;
}

void TMapSplit::GiveUpPage() {
    ++requests_;
    TMapWindow& w = queue_.first();
    // A first page given up was asked all the same: it counts toward the limit.
    if (w.Page == 1)
        ++windows_;
    if (w.Page == 1 || ++w.Page > w.Pages)
        queue_.removeFirst();
    Settle();
}

void TMapSplit::NoteReached(const QStringList& shortIds) {
    for (const QString& id : shortIds)
        reached_.insert(id);
}

QString TMapSplit::SaveText() const {
    QStringList windows;
    for (const TMapWindow& w : queue_)
        windows << BoxText(w.Box) + QStringLiteral(",%1,%2,%3").arg(int(w.Corners)).arg(w.Page).arg(w.Pages);
    QStringList reached(reached_.begin(), reached_.end());
    reached.sort(); // the same state writes the same line
    return QStringList{QStringLiteral("1"),
                       QString::number(total_),
                       QString::number(capPages_),
                       QString::number(pageSize_),
                       QString::number(int(anySize_)),
                       QString::number(windows_),
                       QString::number(requests_),
                       BoundaryWkt(boundary_),
                       windows.join(QLatin1Char(';')),
                       reached.join(QLatin1Char(',')),
                       area_.IsEmpty() ? QString() : BoxText(area_)}
        .join(QLatin1Char('|'));
}

bool TMapSplit::RestoreText(const QString& text, QString* problem) {
    auto fail = [&](const QString& why) {
        if (problem)
            *problem = why;
        return false;
    };
    const QStringList f = text.split(QLatin1Char('|'));
    // The version before kept no area: its limit goes by the boundary's box.
    if ((f.size() != 10 && f.size() != 11) || f[0] != QLatin1String("1"))
        return fail(QStringLiteral("не запись окон карты"));
    int numbers[6];
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        numbers[i] = f[i + 1].toInt(&ok);
        if (!ok || numbers[i] < 0)
            return fail(QStringLiteral("не число: ") + f[i + 1].left(20));
    }
    // Held to what the answers could have made: a list's total, the service's page sizes, a cap
    // within the list's pages. A window edited to read a million pages must not be read.
    const int total = numbers[0], capPages = numbers[1], pageSize = numbers[2];
    if (total > kMaxListTotal)
        return fail(QStringLiteral("организаций больше %1").arg(kMaxListTotal));
    if (pageSize < 1 || pageSize > kMaxPageSize)
        return fail(QStringLiteral("размер страницы %1 не от 1 до %2").arg(pageSize).arg(kMaxPageSize));
    if (capPages < 1 || capPages > ListPageCount(total, pageSize))
        return fail(QStringLiteral("предел страниц %1 вне страниц списка").arg(capPages));
    if (numbers[3] > 1)
        return fail(QStringLiteral("не 0 и не 1: %1").arg(numbers[3]));
    TMapSplit s(total, capPages, pageSize, numbers[3] != 0);
    s.windows_ = numbers[4];
    s.requests_ = numbers[5];
    if (!f[7].isEmpty() && !ParseWktBoundary(f[7], s.boundary_))
        return fail(QStringLiteral("граница города не читается"));
    if (f.size() == 11 && !f[10].isEmpty()) {
        if (!ParseBoxText(f[10], s.area_))
            return fail(QStringLiteral("область окон не читается: ") + f[10].left(80));
        s.area_ = Written(s.area_);
    } else {
        s.area_ = Written(BoundingBox(s.boundary_));
    }
    for (const QString& item : f[8].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(QLatin1Char(','));
        TMapWindow w;
        bool ok[3] = {};
        // As a window is written: a box that its six decimals leave empty is none.
        if (parts.size() != 7 || !ParseBoxText(parts.mid(0, 4).join(QLatin1Char(',')), w.Box) ||
            (w.Box = Written(w.Box)).IsEmpty())
            return fail(QStringLiteral("окно не читается: ") + item.left(80));
        const int corners = parts[4].toInt(&ok[0]);
        w.Corners = corners != 0;
        w.Page = parts[5].toInt(&ok[1]);
        w.Pages = parts[6].toInt(&ok[2]);
        if (!ok[0] || !ok[1] || !ok[2] || corners < 0 || corners > 1)
            return fail(QStringLiteral("окно не читается: ") + item.left(80));
        // A window is read to at most the cap's pages, and its next page is one of them.
        if (w.Pages < 0 || w.Pages > capPages || w.Page < 1 || w.Page > qMax(1, w.Pages))
            return fail(QStringLiteral("страница окна %1 из %2 при пределе %3 страниц")
                            .arg(w.Page)
                            .arg(w.Pages)
                            .arg(capPages));
        s.corners_ = s.corners_ || w.Corners;
        s.queue_ << w;
    }
    for (const QString& id : f[9].split(QLatin1Char(','), Qt::SkipEmptyParts))
        s.reached_.insert(id);
    if (s.windows_ > s.WindowLimit())
        return fail(QStringLiteral("окон %1 больше предела %2").arg(s.windows_).arg(s.WindowLimit()));
    *this = s;
    Settle();
    return true;
}
