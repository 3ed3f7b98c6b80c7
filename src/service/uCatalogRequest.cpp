#include "service/uCatalogRequest.h"

#include "service/uCardBatch.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace {

QString Coordinate(double v) {
    return QString::number(v, 'f', 6);
}

QString EncodeBytes(const QString& value, bool keepMarks) {
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    const QByteArray utf8 = value.toUtf8();
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        const bool kept = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                          (keepMarks && (b == '-' || b == '.' || b == '_' || b == '~'));
        if (kept) {
            out += QLatin1Char(char(b));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 15]);
        }
    }
    return out;
}

QString EncodedList(const QStringList& values) {
    QStringList out;
    for (const QString& v : values)
        out << EncodeParameter(v);
    return out.join(QLatin1Char(','));
}

// The fields each 2.0 method is asked for: what the readers of its answer use.
const QString kRubricListFields = QStringLiteral("items.region_id,items.org");
const QString kSearchFields = QStringLiteral(
    "dym,request_type,items.adm_div,items.contact_groups,items.flags,items.address,items.rubrics,"
    "items.name_ex,items.point,items.external_content,items.org,context_rubrics,markers,widgets,"
    "filters,items.reviews");
const QString kGeoFields =
    QStringLiteral("items.address,items.adm_div,items.geometry.hover,items.geometry.centroid,"
                   "items.geometry.selection,items.geometry.style,items.floors");
const QString kBuildingFields = QStringLiteral("items.org");
const QString kCardFields = QStringLiteral(
    "items.adm_div,items.region_id,items.point,items.links,items.name_ex,items.org,items.dates,"
    "items.external_content,items.flags,items.email_for_sending.allowed");

// Every field a card's cells are read from (the name's parts, the branch count, rubrics, the
// address and its divisions, the point, contacts, hours, attributes, dates, and what the card
// request asks besides, the lead columns' reviews among them). 3.0 sends an item's id, name and type, and no
// other field not named here.
const QString kCardFields30 = QStringLiteral(
    "items.name_ex,items.org,items.rubrics,items.address,items.adm_div,items.point,items.contact_groups,"
    "items.schedule,items.attribute_groups,items.dates,items.flags,items.reviews,items.external_content");

// What the lead columns read that a card does not carry unasked.
const QString kLeadFields = QStringLiteral("items.reviews");

// `own` and every field of `more` it lacks.
QString WithFields(const QString& own, const QString& more) {
    QStringList fields = own.split(QLatin1Char(','));
    for (const QString& f : more.split(QLatin1Char(',')))
        if (!fields.contains(f))
            fields << f;
    return fields.join(QLatin1Char(','));
}

QString CardFields(const TCatalogRequest& r) {
    return r.LeadFields ? WithFields(kCardFields, kLeadFields) : kCardFields;
}

// A list's own fields, and with whole cards every card field it lacks.
QString ListFields(const QString& own, const TCatalogRequest& r) {
    return r.Fields == TFieldSet::Listing ? own : WithFields(own, CardFields(r));
}

QString AreaParameters(const TRequestArea& area) {
    switch (area.Kind) {
    case TAreaKind::None:
        return {};
    case TAreaKind::Polygon:
        return QStringLiteral("&polygon=") + EncodeParameter(WktRectangle(area.Box));
    case TAreaKind::Rectangle:
        return QLatin1Char('&') + CornerParameters(area.Box);
    }
    return {};
}

QString PageSizeParameter(const TCatalogRequest& r, const QString& prefix) {
    return r.PageSize > 0 ? prefix + QStringLiteral("page_size=") + QString::number(r.PageSize) : QString();
}

} // namespace

bool TGeoBox::Contains(const QPointF& p) const {
    return p.x() >= West && p.x() <= East && p.y() >= South && p.y() <= North;
}

QString WktRectangle(const TGeoBox& box) {
    const QString w = Coordinate(box.West), s = Coordinate(box.South), e = Coordinate(box.East),
                  n = Coordinate(box.North);
    return QStringLiteral("POLYGON((%1 %2,%3 %2,%3 %4,%1 %4,%1 %2))").arg(w, s, e, n);
}

QString CornerParameters(const TGeoBox& box) {
    return QStringLiteral("point1=%1,%2&point2=%3,%4")
        .arg(Coordinate(box.West), Coordinate(box.North), Coordinate(box.East), Coordinate(box.South));
}

QString BoxText(const TGeoBox& box) {
    return QStringLiteral("%1,%2,%3,%4")
        .arg(Coordinate(box.West), Coordinate(box.South), Coordinate(box.East), Coordinate(box.North));
}

bool ParseBoxText(const QString& text, TGeoBox& box) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return false;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toDouble(&ok);
        if (!ok)
            return false;
    }
    box = {v[0], v[1], v[2], v[3]};
    return IsCoordinate(box.West, box.South) && IsCoordinate(box.East, box.North) && !box.IsEmpty();
}

bool IsCoordinate(double lon, double lat) {
    return std::isfinite(lon) && std::isfinite(lat) && std::abs(lon) <= 180 && std::abs(lat) <= 90;
}

int ListPageCount(int total, int pageSize) {
    if (pageSize <= 0 || total <= 1)
        return 1;
    return 1 + (total - 1) / pageSize;
}

bool TCatalogRequest::IsList() const {
    return Kind == TRequestKind::RubricList || Kind == TRequestKind::FirmSearch ||
           Kind == TRequestKind::BuildingList;
}

TCatalogRequest TCatalogRequest::Rubricator(const QString& region, const QString& locale) {
    TCatalogRequest r;
    r.Kind = TRequestKind::Rubricator;
    r.Region = region;
    r.Locale = locale;
    return r;
}

namespace {

TCatalogRequest PageOf(TRequestKind kind, const QString& region, int pageSize, int page) {
    TCatalogRequest r;
    r.Kind = kind;
    r.Region = region;
    r.PageSize = pageSize;
    r.Page = page;
    return r;
}

} // namespace

TCatalogRequest TCatalogRequest::RubricFirms(const QString& rubric, const QString& region, int pageSize,
                                             int page) {
    TCatalogRequest r = PageOf(TRequestKind::RubricList, region, pageSize, page);
    r.Rubrics = {rubric};
    return r;
}

TCatalogRequest TCatalogRequest::FirmSearch(const QString& query, const QString& region, int pageSize,
                                            int page) {
    TCatalogRequest r = PageOf(TRequestKind::FirmSearch, region, pageSize, page);
    r.Query = query;
    return r;
}

TCatalogRequest TCatalogRequest::AddressSearch(const QString& query, const QString& region, int pageSize) {
    TCatalogRequest r = PageOf(TRequestKind::AddressSearch, region, pageSize, 1);
    r.Query = query;
    return r;
}

TCatalogRequest TCatalogRequest::BuildingFirms(const QString& building, int pageSize, int page) {
    TCatalogRequest r = PageOf(TRequestKind::BuildingList, {}, pageSize, page);
    r.Building = building;
    return r;
}

TCatalogRequest TCatalogRequest::Cards(const QStringList& ids, bool leadFields) {
    TCatalogRequest r;
    r.Kind = TRequestKind::Cards;
    r.CardIds = ids;
    r.LeadFields = leadFields;
    return r;
}

TCatalogRequest TCatalogRequest::RegionBounds(const QString& region) {
    TCatalogRequest r;
    r.Kind = TRequestKind::RegionBounds;
    r.Region = region;
    return r;
}

QString EncodeQuery(const QString& query) {
    return EncodeBytes(query, false);
}

QString EncodeParameter(const QString& value) {
    return EncodeBytes(value, true);
}

QString ApiKeyProblem(const QString& key) {
    for (qsizetype i = 0; i < key.size(); ++i) {
        const char16_t c = key[i].unicode();
        // Never the key itself in the message: it is a secret.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
            return QStringLiteral("в ключе API управляющий символ (код %1, знак %2)").arg(int(c)).arg(i + 1);
    }
    return {};
}

QString ICatalogAddressBuilder::Address(const TCatalogRequest& request, const QString& key) const {
    return Build(request, EncodeParameter(key));
}

QString ICatalogAddressBuilder::ShownAddress(const TCatalogRequest& request) const {
    return Build(request, QStringLiteral("***"));
}

namespace {

QString Address20(const QString& host, const TCatalogRequest& r, const QString& key) {
    const QString base = QStringLiteral("https://") + host + QStringLiteral("/2.0/");
    const QString region = EncodeParameter(r.Region);
    switch (r.Kind) {
    case TRequestKind::Rubricator:
        return base + QStringLiteral("catalog/rubric/list?parent_id=0&region_id=") + region +
               (r.Locale.isEmpty() ? QString() : QStringLiteral("&locale=") + EncodeParameter(r.Locale)) +
               QStringLiteral("&sort=name&fields=items.rubrics&key=") + key;
    case TRequestKind::RubricList:
        return base + QStringLiteral("catalog/branch/list?page=") + QString::number(r.Page) +
               PageSizeParameter(r, QStringLiteral("&")) + QStringLiteral("&rubric_id=") +
               EncodedList(r.Rubrics) + QStringLiteral("&region_id=") + region + QStringLiteral("&fields=") +
               ListFields(kRubricListFields, r) + QStringLiteral("&key=") + key + AreaParameters(r.Area);
    case TRequestKind::FirmSearch:
        return base + QStringLiteral("catalog/branch/search?q=") + EncodeQuery(r.Query) +
               PageSizeParameter(r, QStringLiteral("&")) + QStringLiteral("&page=") +
               QString::number(r.Page) + QStringLiteral("&region_id=") + region + QStringLiteral("&fields=") +
               ListFields(kSearchFields, r) + QStringLiteral("&key=") + key + QStringLiteral("&format=json") +
               AreaParameters(r.Area);
    case TRequestKind::AddressSearch:
        return base + QStringLiteral("geo/search?q=") + EncodeQuery(r.Query) +
               PageSizeParameter(r, QStringLiteral("&")) + QStringLiteral("&page=") +
               QString::number(r.Page) + QStringLiteral("&region_id=") + region + QStringLiteral("&fields=") +
               kGeoFields + QStringLiteral("&key=") + key + QStringLiteral("&format=json");
    case TRequestKind::BuildingList:
        return base + QStringLiteral("catalog/branch/list?building_id=") + EncodeParameter(r.Building) +
               PageSizeParameter(r, QStringLiteral("&")) + QStringLiteral("&page=") +
               QString::number(r.Page) + QStringLiteral("&fields=") + ListFields(kBuildingFields, r) +
               QStringLiteral("&key=") + key + QStringLiteral("&format=json") + AreaParameters(r.Area);
    case TRequestKind::Cards:
        return base + QStringLiteral("catalog/branch/get?id=") + EncodedList(r.CardIds) +
               QStringLiteral("&fields=") + CardFields(r) + QStringLiteral("&key=") + key;
    case TRequestKind::RegionBounds:
        return base + QStringLiteral("region/get?id=") + region +
               QStringLiteral("&fields=items.bounds&key=") + key;
    }
    return {};
}

} // namespace

QString TAddressBuilder20::Build(const TCatalogRequest& r, const QString& key) const {
    return Address20(host_, r, key);
}

QString CatalogApiName(TCatalogApi api) {
    return api == TCatalogApi::V30 ? QStringLiteral("3.0") : QStringLiteral("2.0");
}

QString TAddressBuilder30::Build(const TCatalogRequest& r, const QString& key) const {
    const QString items = QStringLiteral("https://") + host_ + QStringLiteral("/3.0/items");
    const QString region = EncodeParameter(r.Region);
    // The page and the fields, the same for every list.
    const QString tail = QStringLiteral("&page=") + QString::number(r.Page) +
                         PageSizeParameter(r, QStringLiteral("&")) + QStringLiteral("&fields=") +
                         kCardFields30 + QStringLiteral("&key=") + key + AreaParameters(r.Area);
    switch (r.Kind) {
    case TRequestKind::Rubricator:
    case TRequestKind::RegionBounds:
        return Address20(host_, r, key);
    case TRequestKind::RubricList:
        return items + QStringLiteral("?rubric_id=") + EncodedList(r.Rubrics) +
               QStringLiteral("&region_id=") + region + QStringLiteral("&type=branch") + tail;
    case TRequestKind::FirmSearch:
        return items + QStringLiteral("?q=") + EncodeQuery(r.Query) + QStringLiteral("&region_id=") + region +
               QStringLiteral("&type=branch") + tail;
    case TRequestKind::BuildingList:
        return items + QStringLiteral("?building_id=") + EncodeParameter(r.Building) +
               QStringLiteral("&type=branch&search_type=indoor") + tail;
    case TRequestKind::AddressSearch:
        return items + QStringLiteral("/geocode?q=") + EncodeQuery(r.Query) + QStringLiteral("&region_id=") +
               region + QStringLiteral("&key=") + key;
    case TRequestKind::Cards:
        return items + QStringLiteral("/byid?id=") + EncodedList(r.CardIds) + QStringLiteral("&fields=") +
               kCardFields30 + QStringLiteral("&key=") + key;
    }
    return {};
}

std::unique_ptr<ICatalogAddressBuilder> NewAddressBuilder(TCatalogApi api, const QString& host) {
    if (api == TCatalogApi::V30)
        return std::make_unique<TAddressBuilder30>(host);
    return std::make_unique<TAddressBuilder20>(host);
}

// ---- run.ini's form ----------------------------------------------------------------------

namespace {

struct TKindName {
    TRequestKind Kind;
    const char* Name;
};
constexpr TKindName kKindNames[] = {
    {TRequestKind::Rubricator, "rubricator"}, {TRequestKind::RubricList, "rubrics"},
    {TRequestKind::FirmSearch, "search"},     {TRequestKind::AddressSearch, "address"},
    {TRequestKind::BuildingList, "building"}, {TRequestKind::Cards, "cards"},
    {TRequestKind::RegionBounds, "region"},
};

QString Decoded(const QString& value) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(value.toLatin1()));
}

QString BoxValue(const TRequestArea& area) {
    return QLatin1String(area.Kind == TAreaKind::Polygon ? "polygon:" : "rectangle:") + BoxText(area.Box);
}

bool ReadArea(const QString& value, TRequestArea& area) {
    const qsizetype colon = value.indexOf(QLatin1Char(':'));
    const QString form = value.left(colon);
    if (colon < 0)
        return false;
    if (form == QLatin1String("polygon"))
        area.Kind = TAreaKind::Polygon;
    else if (form == QLatin1String("rectangle"))
        area.Kind = TAreaKind::Rectangle;
    else
        return false;
    return ParseBoxText(value.mid(colon + 1), area.Box);
}

bool ReadNumber(const QString& value, int minimum, int maximum, int& out) {
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    if (!ok || n < minimum || n > maximum)
        return false;
    out = int(n);
    return true;
}

bool SafeIds(const QStringList& ids) {
    return !ids.isEmpty() && std::all_of(ids.begin(), ids.end(), IsRequestSafeId);
}

} // namespace

QString RequestText(const TCatalogRequest& r) {
    QStringList parts;
    for (const TKindName& k : kKindNames)
        if (k.Kind == r.Kind)
            parts << QStringLiteral("kind=") + QLatin1String(k.Name);
    auto add = [&](const char* name, const QString& value) {
        if (!value.isEmpty())
            parts << QLatin1String(name) + QLatin1Char('=') + value;
    };
    add("region", EncodeParameter(r.Region));
    add("rubric", EncodedList(r.Rubrics));
    add("query", EncodeParameter(r.Query));
    add("building", EncodeParameter(r.Building));
    if (r.Area.Kind != TAreaKind::None)
        add("area", BoxValue(r.Area));
    add("page", QString::number(r.Page));
    if (r.PageSize > 0)
        add("page_size", QString::number(r.PageSize));
    add("id", EncodedList(r.CardIds));
    if (r.Fields == TFieldSet::WholeCards)
        add("fields", QStringLiteral("whole_cards"));
    if (r.LeadFields)
        add("lead_fields", QStringLiteral("1"));
    add("locale", EncodeParameter(r.Locale));
    return parts.join(QLatin1Char(';'));
}

std::optional<TCatalogRequest> ParseRequestText(const QString& text, QString* error) {
    auto fail = [&](const QString& why) -> std::optional<TCatalogRequest> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QHash<QString, QString> values;
    for (const QString& part : text.split(QLatin1Char(';'))) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return fail(QStringLiteral("в запросе нет имени=значения: ") + part.left(40));
        const QString name = part.left(eq);
        if (values.contains(name))
            return fail(QStringLiteral("в запросе дважды ") + name);
        values.insert(name, part.mid(eq + 1));
    }
    TCatalogRequest r;
    const QString kind = values.take(QStringLiteral("kind"));
    const auto known = std::find_if(std::begin(kKindNames), std::end(kKindNames),
                                    [&](const TKindName& k) { return kind == QLatin1String(k.Name); });
    if (known == std::end(kKindNames))
        return fail(QStringLiteral("неизвестный вид запроса: ") + kind.left(40));
    r.Kind = known->Kind;
    auto list = [](const QString& value) {
        QStringList out;
        for (const QString& v : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
            out << Decoded(v);
        return out;
    };
    r.Region = Decoded(values.take(QStringLiteral("region")));
    r.Rubrics = list(values.take(QStringLiteral("rubric")));
    r.Query = Decoded(values.take(QStringLiteral("query")));
    r.Building = Decoded(values.take(QStringLiteral("building")));
    r.CardIds = list(values.take(QStringLiteral("id")));
    r.Locale = Decoded(values.take(QStringLiteral("locale")));
    if (const QString area = values.take(QStringLiteral("area")); !area.isEmpty() && !ReadArea(area, r.Area))
        return fail(QStringLiteral("область запроса вне карты: ") + area.left(80));
    if (const QString size = values.take(QStringLiteral("page_size"));
        !size.isEmpty() && !ReadNumber(size, 1, kMaxPageSize, r.PageSize))
        return fail(QStringLiteral("размер страницы не от 1 до %1: %2").arg(kMaxPageSize).arg(size.left(20)));
    // A page past the last one the largest list could have is no page of a list.
    const QString page = values.take(QStringLiteral("page"));
    if (!page.isEmpty() &&
        !ReadNumber(page, 1, ListPageCount(kMaxListTotal, r.PageSize > 0 ? r.PageSize : 1), r.Page))
        return fail(QStringLiteral("номер страницы вне списка: ") + page.left(20));
    const QString fields = values.take(QStringLiteral("fields"));
    if (fields == QLatin1String("whole_cards"))
        r.Fields = TFieldSet::WholeCards;
    else if (!fields.isEmpty())
        return fail(QStringLiteral("неизвестные поля запроса: ") + fields.left(40));
    if (const QString lead = values.take(QStringLiteral("lead_fields")); lead == QLatin1String("1"))
        r.LeadFields = true;
    else if (!lead.isEmpty())
        return fail(QStringLiteral("неизвестное значение lead_fields: ") + lead.left(40));
    if (!values.isEmpty())
        return fail(QStringLiteral("неизвестное в запросе: ") +
                    values.keys().join(QLatin1Char(',')).left(40));

    // What the kind needs, as ids that stand in an address as they are.
    const bool regional = r.Kind != TRequestKind::BuildingList && r.Kind != TRequestKind::Cards;
    if (regional && !IsRequestSafeId(r.Region))
        return fail(QStringLiteral("в запросе нет региона"));
    if (r.Kind == TRequestKind::RubricList && !SafeIds(r.Rubrics))
        return fail(QStringLiteral("в запросе нет рубрики"));
    if ((r.Kind == TRequestKind::FirmSearch || r.Kind == TRequestKind::AddressSearch) && r.Query.isEmpty())
        return fail(QStringLiteral("в запросе нет текста поиска"));
    if (r.Kind == TRequestKind::BuildingList && !IsRequestSafeId(r.Building))
        return fail(QStringLiteral("в запросе нет здания"));
    if (r.Kind == TRequestKind::Cards && !SafeIds(r.CardIds))
        return fail(QStringLiteral("в запросе нет ID организаций"));
    if (!r.IsList() && r.Area.Kind != TAreaKind::None)
        return fail(QStringLiteral("область у запроса, который её не берёт"));
    return r;
}
