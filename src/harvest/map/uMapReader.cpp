#include "harvest/map/uMapReader.h"

#include "common/uErrors.h"
#include "service/uCatalog.h"
#include "service/uCatalogPages.h"
#include "service/uJson.h"

namespace {

QStringList ShortIds(const QStringList& branchIds) {
    QStringList out;
    for (const QString& id : branchIds)
        out << ShortFirmId(id);
    return out;
}

// Steps of the box around the firms found, each half its size again on every side.
constexpr int kWideningSteps = 6;
constexpr double kWideningShare = 0.5;

} // namespace

TCatalogRequest WindowRequest(const TCatalogRequest& list, const TMapWindow& window, int page, int pageSize) {
    TCatalogRequest r = list;
    r.Area = {window.Corners ? TAreaKind::Rectangle : TAreaKind::Polygon, window.Box};
    r.Page = page;
    r.PageSize = pageSize;
    return r;
}

int AnswerMetaCode(const QByteArray& answer) {
    TJson j;
    if (!ParseJsonLenient(answer, j))
        return 0;
    const TJson& code = JsonMember(JsonMember(j, "meta"), "code");
    return code.is_number_integer() ? code.get<int>() : 200;
}

bool ReadRegionBounds(const QByteArray& answer, TGeoBoundary& boundary) {
    TJson j;
    if (!ParseJsonLenient(answer, j) || AnswerMetaCode(answer) != 200)
        return false;
    const TJson& items = JsonMember(JsonMember(j, "result"), "items");
    if (!items.is_array() || items.empty())
        return false;
    return ParseWktBoundary(JsonText(items[0], "bounds"), boundary);
}

TMapReader::TMapReader(const TMapListInfo& list, TMapReaderHooks hooks)
    : list_(list), hooks_(std::move(hooks)), split_(list.Total, list.CapPages, list.PageSize, list.Query) {}

int TMapReader::TotalOf(const QByteArray& answer) const {
    try {
        return AnswerTotal(answer);
    } catch (const TFailure&) {
        // The fetch lets no such total through; a reader given one anyway treats it as the most.
        return kMaxListTotal;
    }
}

void TMapReader::SayCutShort() {
    if (!split_.CutShort() || cutShortSaid_)
        return;
    cutShortSaid_ = true;
    hooks_.Log(QStringLiteral("Рубрика %1 (%2): окон карты уже %3, больше, чем нужно для %4 организаций: "
                              "остальные окна не запрашиваем")
                   .arg(list_.Name, list_.City)
                   .arg(split_.Windows())
                   .arg(split_.Total()));
}

std::optional<QByteArray> TMapReader::Ask(const TMapWindow& w, int page, bool* refused) {
    *refused = false;
    std::optional<QByteArray> answer =
        hooks_.Fetch(WindowRequest(list_.List, w, page, split_.PageSize()), true);
    // Nothing found in a window is an empty window, not a page lost.
    if (answer && AnswerMetaCode(*answer) >= 400 && !IsNothingFoundAnswer(*answer)) {
        // Only a polygon's first page is a question the service may refuse as such.
        *refused = !w.Corners && page == 1 && AnswerMetaCode(*answer) == 400;
        if (!*refused)
            return std::nullopt;
    }
    return answer;
}

void TMapReader::PolygonRefused() {
    if (!corners_)
        hooks_.Log(list_.Query
                       ? QStringLiteral("Сервис не принимает polygon: окна задаём углами point1/point2")
                       : QStringLiteral("Сервис не принимает polygon: окна задаём углами point1/point2, "
                                        "не больше 0,06 x 0,04 градуса"));
    corners_ = true;
}

TGeoBox TMapReader::WidenedBox(TGeoBox box, int known) {
    // Grown while the ring a step adds still holds firms: the city's edge is where it holds none.
    std::optional<QByteArray> last;
    auto probe = [&](const TGeoBox& b) -> int {
        TMapWindow w;
        w.Box = b;
        w.Corners = list_.Query && corners_;
        bool refused = false;
        const std::optional<QByteArray> answer = Ask(w, 1, &refused);
        if (refused) {
            split_.AddRequests(1);
            PolygonRefused();
            return -1;
        }
        if (answer)
            last = answer;
        else
            split_.AddRequests(1);
        return answer ? TotalOf(*answer) : -1;
    };
    // Each probe is the first page of a window the split may start from; the one it starts from
    // is not asked again.
    auto keep = [&](const TGeoBox& b, const std::optional<QByteArray>& answer) {
        if (answer)
            primed_ = answer;
        else
            primed_.reset();
        return b;
    };
    int inside = probe(box);
    std::optional<QByteArray> insideAnswer = last;
    for (int step = 0; step < kWideningSteps && inside >= 0 && inside < list_.Total; ++step) {
        const TGeoBox wider = Widened(box, kWideningShare);
        last.reset();
        const int more = probe(wider);
        if (more < 0) {
            if (insideAnswer)
                split_.AddRequests(1);
            inside = -1;
            break;
        }
        // The wider probe was a page no window asks: it counts as a request of its own.
        if (more <= inside) {
            split_.AddRequests(1);
            return keep(box, insideAnswer);
        }
        split_.AddRequests(1); // the narrower box's probe, now passed over
        box = wider;
        inside = more;
        insideAnswer = last;
    }
    if (inside < 0 && known > 0) {
        // Nothing to probe with: one step wider than the firms found, as a guess.
        primed_.reset();
        return Widened(box, kWideningShare);
    }
    return keep(box, insideAnswer);
}

bool TMapReader::Start(const QStringList& reached, TGeoBoundary* cityBoundary, bool* regionRefused) {
    split_.NoteReached(reached);
    split_.AddRequests(list_.RequestsBefore);
    hooks_.Log(
        QStringLiteral("Рубрика %1 (%2): %3 организаций, сервис отдаёт не больше %4 — делим карту на окна")
            .arg(list_.Name, list_.City)
            .arg(list_.Total)
            .arg(split_.Capacity()));
    if (cityBoundary->IsEmpty() && !*regionRefused) {
        split_.AddRequests(1);
        const std::optional<QByteArray> answer = hooks_.Fetch(list_.Region, true);
        TGeoBoundary b;
        if (answer && ReadRegionBounds(*answer, b))
            *cityBoundary = b;
        else
            *regionRefused = true;
        // A boundary off the map (or none) is a broken answer: its tiles would cover the globe.
        const bool keyRefused = !answer || AnswerMetaCode(*answer) == 403;
        hooks_.Log(!*regionRefused
                       ? QStringLiteral("Границы города (%1) взяты из справочника регионов").arg(list_.City)
                   : keyRefused
                       ? QStringLiteral("Границы города (%1) не получены: справочник регионов не "
                                        "отвечает этому ключу, окна строятся вокруг найденных организаций")
                             .arg(list_.City)
                       : QStringLiteral("Границы города (%1) в ответе справочника регионов не читаются, окна "
                                        "строятся вокруг найденных организаций")
                             .arg(list_.City));
    }
    if (!cityBoundary->IsEmpty()) {
        split_.Start(BoundingBox(*cityBoundary), *cityBoundary, false);
        SayCutShort();
        return true;
    }
    const QList<QPointF> points = hooks_.KnownPoints(reached);
    if (points.isEmpty()) {
        hooks_.Log(
            QStringLiteral("Рубрика %1 (%2): у найденных организаций нет координат, окна строить не от чего")
                .arg(list_.Name, list_.City));
        return false;
    }
    const TGeoBox box = WidenedBox(BoxAround(points), int(points.size()));
    hooks_.Log(QStringLiteral("Окна строятся в пределах %1 (вокруг %2 найденных организаций)")
                   .arg(BoxText(box))
                   .arg(points.size()));
    split_.Start(box, {}, corners_);
    SayCutShort();
    if (primed_ &&
        (split_.Done() || split_.Current().Corners || BoxText(split_.Current().Box) != BoxText(box))) {
        split_.AddRequests(1);
        primed_.reset();
    }
    return true;
}

TCatalogRequest TMapReader::List() const {
    TCatalogRequest r = list_.List;
    r.PageSize = split_.PageSize();
    return r;
}

bool TMapReader::Resume(const QString& state, QString* problem) {
    if (!split_.RestoreText(state, problem))
        return false;
    SayCutShort();
    for (const TMapWindow& w : split_.Queue())
        corners_ = corners_ || w.Corners;
    // Firms a window gave that the stopped run did not save yet are loaded by their cards.
    QStringList reached(split_.ReachedIds().begin(), split_.ReachedIds().end());
    reached.sort();
    if (hooks_.LoadFirms)
        hooks_.LoadFirms(reached);
    return true;
}

QStringList TMapReader::NextPage() {
    while (!split_.Done()) {
        const TMapWindow w = split_.Current();
        bool refused = false;
        std::optional<QByteArray> answer;
        if (primed_) {
            // Its request was counted by the probe: OnPage counts it now.
            answer.swap(primed_);
            primed_.reset();
        } else {
            answer = Ask(w, w.Page, &refused);
        }
        if (refused) {
            PolygonRefused();
            split_.AddRequests(1);
            split_.UseCorners();
            SayCutShort();
            continue;
        }
        if (!answer) {
            split_.GiveUpPage();
            SayCutShort();
            return {};
        }
        const QStringList ids =
            hooks_.PageIds ? hooks_.PageIds(*answer) : PageFirmIds(QString::fromUtf8(*answer));
        const TMapSplit::TVerdict verdict = split_.OnPage(TotalOf(*answer), ShortIds(ids));
        SayCutShort();
        if (verdict == TMapSplit::TVerdict::Capped)
            hooks_.Log(QStringLiteral(
                           "Окно %1 меньше 50 м и всё ещё больше %2 организаций: берём сколько отдаёт сервис")
                           .arg(BoxText(w.Box))
                           .arg(split_.Capacity()));
        return ids;
    }
    return {};
}

void TMapReader::Finish() {
    hooks_.Log(QStringLiteral("Рубрика %1 (%2): собрано %3 из %4, окон %5, запросов %6")
                   .arg(list_.Name, list_.City)
                   .arg(split_.Reached())
                   .arg(split_.Total())
                   .arg(split_.Windows())
                   .arg(split_.Requests()));
}

void TMapReader::Run() {
    while (!split_.Done()) {
        if (hooks_.SavePoint)
            hooks_.SavePoint();
        hooks_.LoadFirms(NextPage());
    }
    Finish();
}
