#pragma once
// A catalog request as a value: what is asked (its kind, the region, the rubrics or the query, the
// area, the page and its size, the card ids, the fields) and no address. An address builder of one
// API version turns it into the service's address; the key goes in there, encoded like every other
// parameter, and is shown masked by the same builder. Nothing edits an address afterwards.
//
// Pure values and functions: any thread.

#include <QPointF>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

// A rectangle of the map: longitudes West..East, latitudes South..North, in degrees.
struct TGeoBox {
    double West = 0, South = 0, East = 0, North = 0;

    bool IsEmpty() const { return !(East > West && North > South); }
    double Width() const { return East - West; }    // degrees of longitude
    double Height() const { return North - South; } // degrees of latitude
    bool Contains(const QPointF& lonLat) const;     // edges included
    bool operator==(const TGeoBox&) const = default;
};

// "POLYGON((W S,E S,E N,W N,W S))", six decimals: windows that share an edge write it alike.
QString WktRectangle(const TGeoBox& box);
// "point1=W,N&point2=E,S": the upper-left and lower-right corners.
QString CornerParameters(const TGeoBox& box);
// A box written as "W,S,E,N" and read back (for run.ini); false for anything else, an empty box
// or one off the globe.
QString BoxText(const TGeoBox& box);
bool ParseBoxText(const QString& text, TGeoBox& box);

// What answers and the values a run keeps between runs may hold; beyond them a value is broken.
constexpr int kMaxPageSize = 50;           // the service's largest page
constexpr int kMaxListTotal = 10000000;    // firms one list may report
bool IsCoordinate(double lon, double lat); // -180..180, -90..90
// The pages a list of `total` firms has at `pageSize` a page: at least the first.
int ListPageCount(int total, int pageSize);

enum class TRequestKind {
    Rubricator,    // a region's rubric groups with their rubrics
    RubricList,    // the firms of rubrics in a region
    FirmSearch,    // the firms a free query finds in a region
    AddressSearch, // the buildings a street address names
    BuildingList,  // the firms of a building
    Cards,         // the cards of firms by their ids
    RegionBounds,  // a region's boundary
};

// Where a list looks: everywhere in its region, or inside a rectangle given as a polygon or by its
// corners.
enum class TAreaKind { None, Polygon, Rectangle };
struct TRequestArea {
    TAreaKind Kind = TAreaKind::None;
    TGeoBox Box;
    bool operator==(const TRequestArea&) const = default;
};

// What the items of the answer carry: what the kind needs (ids and totals of a list, every cell of
// a card), or every card field on a list's items too.
enum class TFieldSet { Listing, WholeCards };

struct TCatalogRequest {
    TRequestKind Kind = TRequestKind::RubricList;
    QString Region;      // the region id (of a region's bounds: the region asked for)
    QStringList Rubrics; // rubric ids of a rubric list
    QString Query;       // a firm or address search's text
    QString Building;    // a building list's building id
    TRequestArea Area;
    int Page = 1;
    int PageSize = 0; // 0: the method's own default
    QStringList CardIds;
    TFieldSet Fields = TFieldSet::Listing;
    // The cards carry what the lead columns read (their reviews) as well; off, a request is what
    // versions before those columns sent.
    bool LeadFields = false;
    QString Locale; // a rubricator's names in this locale ("ru_RU"); empty: the region's own

    bool IsList() const;
    bool operator==(const TCatalogRequest&) const = default;

    static TCatalogRequest Rubricator(const QString& region, const QString& locale = {});
    static TCatalogRequest RubricFirms(const QString& rubric, const QString& region, int pageSize,
                                       int page = 1);
    static TCatalogRequest FirmSearch(const QString& query, const QString& region, int pageSize,
                                      int page = 1);
    static TCatalogRequest AddressSearch(const QString& query, const QString& region, int pageSize);
    static TCatalogRequest BuildingFirms(const QString& building, int pageSize, int page = 1);
    static TCatalogRequest Cards(const QStringList& ids, bool leadFields = false);
    static TCatalogRequest RegionBounds(const QString& region);
};

// Query text -> UTF-8, ASCII letters and digits kept, every other byte "%XX" (upper-case hex).
QString EncodeQuery(const QString& query);
// Any other parameter's value: the same, with "-", ".", "_" and "~" kept as well.
QString EncodeParameter(const QString& value);

// Empty when `key` can be a request's key; otherwise what is wrong with it (control characters).
QString ApiKeyProblem(const QString& key);

// Turns requests into one API version's addresses. The key is put in encoded, or as "***" where
// the address is shown (log lines, lost-N.csv); the versions differ only in the addresses they make.
class ICatalogAddressBuilder {
public:
    virtual ~ICatalogAddressBuilder() = default;
    QString Address(const TCatalogRequest& request, const QString& key) const;
    QString ShownAddress(const TCatalogRequest& request) const;

protected:
    // `keyValue` goes into the address as it stands.
    virtual QString Build(const TCatalogRequest& request, const QString& keyValue) const = 0;
};

// The service's 2.0 methods, with the parameters in the order the service's own pages send them.
class TAddressBuilder20 final : public ICatalogAddressBuilder {
public:
    explicit TAddressBuilder20(QString host) : host_(std::move(host)) {}

protected:
    QString Build(const TCatalogRequest& request, const QString& keyValue) const override;

private:
    QString host_; // the catalog API host, possibly with a port
};

// The versions of the service's firm methods a run may ask.
enum class TCatalogApi { V20, V30 };
QString CatalogApiName(TCatalogApi api); // "2.0", "3.0"

// The service's 3.0 firm methods: lists and searches from /3.0/items, addresses from
// /3.0/items/geocode, cards from /3.0/items/byid. 3.0 answers carry only what `fields` names, so
// every list and card asks for every card field (a list's items then hold whole cards). The
// rubricator and a region's bounds have no 3.0 method: they are the 2.0 ones.
class TAddressBuilder30 final : public ICatalogAddressBuilder {
public:
    explicit TAddressBuilder30(QString host) : host_(std::move(host)) {}

protected:
    QString Build(const TCatalogRequest& request, const QString& keyValue) const override;

private:
    QString host_;
};

std::unique_ptr<ICatalogAddressBuilder> NewAddressBuilder(TCatalogApi api, const QString& host);

// A request as one line of text for run.ini ("kind=rubrics;region=1;rubric=164;page_size=50"), and
// back. The reader holds every value to the bounds an answer is held to; nullopt with `error`
// saying what is wrong.
QString RequestText(const TCatalogRequest& request);
std::optional<TCatalogRequest> ParseRequestText(const QString& text, QString* error = nullptr);
