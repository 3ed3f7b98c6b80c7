#include "uDirSimAnswers.h"

#include "uDirSimJson.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

namespace dirsim {

namespace {

using json::Quote;
using json::TArr;
using json::TObj;

std::string Param(const TParams& p, const std::string& name) {
    const auto it = p.find(name);
    return it == p.end() ? std::string() : it->second;
}

bool Has(const TParams& p, const std::string& name) {
    return p.find(name) != p.end();
}

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        const size_t end = s.find(sep, start);
        out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

bool ToInt(const std::string& s, int& out) {
    if (s.empty() || s.size() > 9 ||
        !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    out = std::stoi(s);
    return true;
}

// What each request may ask for in "fields"; anything else is refused the way the service refuses it.
const std::set<std::string> kItemFields = {
    "items.adm_div",
    "items.region_id",
    "items.point",
    "items.links",
    "items.name_ex",
    "items.org",
    "items.dates",
    "items.external_content",
    "items.flags",
    "items.address",
    "items.contact_groups",
    "items.schedule",
    "items.rubrics",
    "items.attribute_groups",
    "items.reviews",
    "items.timezone_offset",
    "items.email_for_sending.allowed",
    "items.description",
    "items.photos",
    "items.ads",
    "items.context",
    "items.full_address_name",
    "hash",
    "search_attributes",
};
const std::set<std::string> kSearchExtra = {"dym",     "request_type", "context_rubrics",
                                            "markers", "widgets",      "filters"};
const std::set<std::string> kGeoFields = {
    "items.address",
    "items.adm_div",
    "items.geometry.hover",
    "items.geometry.centroid",
    "items.geometry.selection",
    "items.geometry.style",
    "items.floors",
    "items.full_name",
    "items.purpose_name",
    "items.links",
    "items.region_id",
    "hash",
};
const std::set<std::string> kRegionFields = {"items.bounds", "items.statistics", "items.code",
                                             "items.time_zone"};
const std::set<std::string> kRubricFields = {"items.rubrics", "items.branch_count", "items.org_count",
                                             "items.alias"};

std::string OutsideSetMessage(const std::string& value, const std::set<std::string>& allowed) {
    std::string msg = "Param 'fields' is invalid. Value '" + value + "' is outside of allowed values: ";
    bool first = true;
    for (const std::string& a : allowed) {
        msg += (first ? "'" : ", '") + a + "'";
        first = false;
    }
    return msg;
}

// The top-level members of an item that the request asked for.
std::set<std::string> RequestedItemMembers(const std::string& fields) {
    std::set<std::string> out;
    for (const std::string& f : Split(fields, ','))
        if (f.rfind("items.", 0) == 0)
            out.insert(
                f.substr(6, f.find('.', 6) == std::string::npos ? std::string::npos : f.find('.', 6) - 6));
    return out;
}

} // namespace

std::string ToWindows1251(const std::string& utf8) {
    std::string out;
    for (uint c : QString::fromUtf8(utf8).toUcs4()) {
        if (c < 0x80)
            out += char(c);
        else if (c >= 0x410 && c <= 0x44F)
            out += char(0xC0 + (c - 0x410));
        else if (c == 0x401)
            out += char(0xA8);
        else if (c == 0x451)
            out += char(0xB8);
        else if (c == 0x2116)
            out += char(0xB9);
        else if (c == 0xAB)
            out += char(0xAB);
        else if (c == 0xBB)
            out += char(0xBB);
        else if (c == 0x2014)
            out += char(0x97);
        else if (c == 0x2013)
            out += char(0x96);
        else if (c == 0xA0)
            out += char(0xA0);
        else
            out += '?';
    }
    return out;
}

TCatalog::TCatalog(const TDirectory& directory, TCatalogOptions options) : Dir(directory), Opt(options) {}

TEndpoint TCatalog::Classify(const std::string& path, const TParams& params) {
    if (path == "/2.0/catalog/rubric/list")
        return TEndpoint::Rubricator;
    if (path == "/2.0/catalog/branch/list")
        return Has(params, "building_id") ? TEndpoint::BuildingFirms : TEndpoint::RubricFirms;
    if (path == "/2.0/catalog/branch/search")
        return TEndpoint::Search;
    if (path == "/2.0/geo/search")
        return TEndpoint::Geo;
    if (path == "/2.0/catalog/branch/get")
        return TEndpoint::Card;
    if (path == "/2.0/region/get")
        return TEndpoint::Region;
    if (path == "/3.0/items")
        return Has(params, "q")             ? TEndpoint::Search
               : Has(params, "building_id") ? TEndpoint::BuildingFirms
                                            : TEndpoint::RubricFirms;
    if (path == "/3.0/items/byid")
        return TEndpoint::Card;
    if (path == "/3.0/items/geocode")
        return TEndpoint::Geo;
    if (path.rfind("/2.0/", 0) == 0 || path.rfind("/3.0/", 0) == 0)
        return TEndpoint::Other;
    return TEndpoint::Home;
}

std::string TCatalog::ErrorBody(int metaCode, const std::string& type, const std::string& message) const {
    TObj error;
    error.Str("message", message).Str("type", type);
    TObj meta;
    meta.Str("api_version", Dir.ApiVersion()).Int("code", metaCode).Raw("error", error.Done());
    meta.Str("issue_date", Dir.IssueDate());
    return TObj().Raw("meta", meta.Done()).Done();
}

std::string TCatalog::WithoutApiVersion(const std::string& body) {
    std::string out = body;
    const std::string marker = "\"api_version\":\"";
    const size_t at = out.find(marker);
    if (at == std::string::npos)
        return out;
    size_t end = out.find('"', at + marker.size());
    end = end == std::string::npos ? out.size() : end + 1;
    if (end < out.size() && out[end] == ',')
        ++end;
    out.erase(at, end - at);
    return out;
}

std::string TCatalog::WithItems(const std::string& body, TItemsChange change) {
    // Ordered: the program reads some members by their place in the text.
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(body, nullptr, false);
    if (!j.is_object() || !j.contains("result") || !j["result"].is_object() ||
        !j["result"].contains("items") || !j["result"]["items"].is_array())
        return body;
    nlohmann::ordered_json& result = j["result"];
    if (change == TItemsChange::Empty) {
        result["items"] = nlohmann::ordered_json::array();
        if (result.contains("total"))
            result["total"] = 0;
        return j.dump();
    }
    for (nlohmann::ordered_json& item : result["items"]) {
        if (!item.is_object())
            continue;
        if (change == TItemsChange::NoName) {
            item.erase("name_ex");
        } else if (item.contains("id")) {
            nlohmann::ordered_json id = item["id"];
            item = nlohmann::ordered_json::object();
            item["id"] = id;
        }
    }
    return j.dump();
}

namespace {

std::string Meta(const TDirectory& d) {
    return TObj().Str("api_version", d.ApiVersion()).Int("code", 200).Str("issue_date", d.IssueDate()).Done();
}

std::string Document(const TDirectory& d, std::string result) {
    return TObj().Raw("meta", Meta(d)).Raw("result", std::move(result)).Done();
}

std::string ListResult(std::string items, int total) {
    return TObj().Raw("items", std::move(items)).Int("total", total).Done();
}

std::string RubricsOf(const TDirectory& d, const TFirmInfo& f) {
    TArr rubrics;
    for (size_t i = 0; i < f.Rubrics.size(); ++i) {
        const TRubricInfo& r = d.Rubrics()[size_t(f.Rubrics[i])];
        rubrics.Add(TObj()
                        .Str("alias", r.Alias)
                        .Str("id", r.Id)
                        .Str("kind", i == 0 ? "primary" : "additional")
                        .Str("name", r.Name)
                        .Str("parent_id", d.Groups()[size_t(r.Groups[0])].Id)
                        .Int("short_id", r.ShortId)
                        .Done());
    }
    return rubrics.Done();
}

// Contacts keep the service's own order: type, text, value, then the optional members. 3.0 adds
// the text to print and, for sites and social links, the plain link (a site's value stays the
// redirect address).
std::string ContactJson(const TContact& c, bool v3) {
    TObj o;
    o.Str("type", c.Type).Str("text", c.Text).Str("value", c.Value);
    if (v3) {
        o.Str("print_text", c.Text);
        const size_t wrapped = c.Value.find("?http");
        if (c.Type == "website")
            o.Str("url", wrapped == std::string::npos ? c.Value : c.Value.substr(wrapped + 1));
        else if (c.Type != "phone" && c.Type != "fax" && c.Type != "email")
            o.Str("url", c.Value);
    }
    if (!c.Comment.empty())
        o.Str("comment", c.Comment);
    if (!c.Alias.empty())
        o.Str("alias", c.Alias);
    return o.Done(false);
}

// A 3.0 time: the 2.0 one with milliseconds ("2015-03-12T10:20:30.000+07:00"); a text that is no
// time stays as it is.
std::string Time30(const std::string& t) {
    return t.size() == 25 && t[10] == 'T' ? t.substr(0, 19) + ".000" + t.substr(19) : t;
}

std::string AdmDivJson(const std::vector<TAdmDiv>& divs) {
    TArr a;
    for (const TAdmDiv& d : divs) {
        TObj o;
        if (!d.Id.empty())
            o.Str("id", d.Id);
        if (d.IsDefault)
            o.Bool("is_default", true);
        if (d.NullName)
            o.Null("name");
        else
            o.Str("name", d.Name);
        o.Str("type", d.Type);
        a.Add(o.Done());
    }
    return a.Done();
}

std::string AddressJson(const TDirectory& d, const TBuildingRef& b, const std::string& postcode,
                        const std::string& name) {
    TObj a;
    a.Str("building_id", b.Id());
    if (!name.empty())
        a.Str("building_name", name);
    const std::string street = d.StreetName(b.Region, b.Street);
    a.Raw("components",
          TArr()
              .Add(TObj()
                       .Str("number", d.BuildingAddressName(b).substr(street.size() + 2))
                       .Str("street", street)
                       .Str("street_id", std::to_string(70030076100000000ull + uint64_t(b.Street)))
                       .Str("type", "street_number")
                       .Done())
              .Done());
    if (!postcode.empty())
        a.Str("postcode", postcode);
    return a.Done();
}

// A firm as the catalog writes it; `keep` limits it to the members a list or search asked for.
// `reviews`: the item carries its reviews when its request asked for them (a card request that
// names items.reviews; a list's `keep` decides for itself). `v3`: as the 3.0 methods write it
// (contact groups always under that name, 3.0 contacts and times).
std::string CardItem(const TDirectory& d, const TFirmInfo& f, const std::set<std::string>* keep = nullptr,
                     bool reviews = true, bool v3 = false) {
    const TRegionInfo& region = d.Regions()[size_t(f.Region)];
    TObj c(keep);
    if (c.Wants("address"))
        c.Raw("address", AddressJson(d, f.Building, f.Postcode, f.BuildingName));
    if (!f.AddressComment.empty())
        c.Str("address_comment", f.AddressComment);
    c.Str("address_name", f.AddressName);
    if (!f.Office.empty())
        c.Raw("additional_info", TObj().Str("office", f.Office).Done());
    if (f.HasAdmDiv && c.Wants("adm_div"))
        c.Raw("adm_div", AdmDivJson(f.AdmDiv));
    if (c.Wants("attribute_groups")) {
        TArr groups;
        for (const TAttributeGroup& g : f.AttributeGroups) {
            TObj o;
            o.Bool("is_context", false).Bool("is_primary", false).Str("name", g.Name).Raw("rubric_ids", "[]");
            if (!g.WithoutAttributes) {
                TArr attrs;
                for (size_t i = 0; i < g.Attributes.size(); ++i)
                    attrs.Add(TObj()
                                  .Str("name", g.Attributes[i])
                                  .Str("tag", "attr_" + std::to_string(i + 1))
                                  .Done());
                o.Raw("attributes", attrs.Done());
            }
            groups.Add(o.Done());
        }
        c.Raw("attribute_groups", groups.Done());
    }
    const char* contactsKey = f.LegacyContacts && !v3 ? "contacts" : "contact_groups";
    // a search asks for contact_groups; the older layout answers it under its own name
    if (c.Wants("contact_groups") || c.Wants(contactsKey)) {
        TArr contactGroups;
        for (const auto& group : f.ContactGroups) {
            TArr contacts;
            for (const TContact& contact : group)
                contacts.Add(ContactJson(contact, v3));
            contactGroups.Add(TObj().Raw("contacts", contacts.Done()).Done());
        }
        c.Raw(c.Wants(contactsKey) ? contactsKey : "contact_groups", contactGroups.Done());
    }
    if (!f.CreatedAt.empty() || !f.UpdatedAt.empty()) {
        TObj dates;
        dates.Str("created_at", v3 ? Time30(f.CreatedAt) : f.CreatedAt)
            .Str("updated_at", v3 ? Time30(f.UpdatedAt) : f.UpdatedAt);
        if (!f.DeletedAt.empty())
            dates.Str("deleted_at", v3 ? Time30(f.DeletedAt) : f.DeletedAt);
        c.Raw("dates", dates.Done());
    }
    c.Raw("email_for_sending", TObj().Bool("allowed", false).Done());
    if (!f.PhotoAlbums.empty()) {
        TArr albums;
        for (size_t i = 0; i < f.PhotoAlbums.size(); ++i)
            albums.Add(TObj()
                           .Int("count", f.PhotoAlbums[i])
                           .Str("main_photo_url", "https://localhost:" + std::to_string(d.HttpsPort()) +
                                                      "/photos/" + f.ShortId + "/" + std::to_string(i))
                           .Str("subtype", i == 0 ? "common" : "interior")
                           .Str("type", "photo_album")
                           .Done());
        c.Raw("external_content", albums.Done());
    }
    TObj flags;
    flags.Bool("photos", !f.PhotoAlbums.empty());
    if (f.TemporaryClosed) {
        if (f.ClosedReason.empty())
            flags.Bool("temporary_closed", true);
        else
            flags.Raw("temporary_closed", TObj().Str("reason", f.ClosedReason).Done());
    }
    c.Raw("flags", flags.Done());
    if (!f.GeometryName.empty())
        c.Str("geometry_name", f.GeometryName);
    if (d.Options().BareIds)
        c.Str("hash", f.Hash);
    c.Str("id", f.Id);
    c.Str("name", f.Name);
    TObj nameEx;
    if (!f.Extension.empty())
        nameEx.Str("extension", f.Extension);
    c.Raw("name_ex", nameEx.Str("primary", f.Primary).Done());
    c.Raw("org", TObj().Int("branch_count", f.BranchCount).Str("id", f.OrgId).Str("name", f.Name).Done());
    if (f.HasPoint)
        c.Raw("point", TObj().Num("lat", f.Lat).Num("lon", f.Lon).Done());
    c.Str("region_id", region.Id);
    if (reviews)
        c.Raw("reviews", TObj()
                             .Num("general_rating", f.Rating)
                             .Int("general_review_count", f.ReviewCount)
                             .Bool("is_reviewable", true)
                             .Num("org_rating", f.Rating)
                             .Int("org_review_count", f.ReviewCount)
                             .Done());
    if (c.Wants("rubrics"))
        c.Raw("rubrics", RubricsOf(d, f));
    if (f.HasSchedule && c.Wants("schedule")) {
        TObj s;
        for (const TWorkDay& day : f.Schedule) {
            TArr hours;
            for (const auto& [from, to] : day.Hours)
                hours.Add(TObj().Str("from", from).Str("to", to).Done());
            s.Raw(day.Key, TObj().Raw("working_hours", hours.Done()).Done());
        }
        if (!f.ScheduleComment.empty())
            s.Str("comment", f.ScheduleComment);
        c.Raw("schedule", s.Done());
    }
    c.Int("timezone_offset", region.TimezoneOffset);
    c.Str("type", "branch");
    return c.Done();
}

std::string Rectangle(double lon, double lat, double dx, double dy) {
    auto corner = [&](double x, double y) { return std::to_string(lon + x) + " " + std::to_string(lat + y); };
    return "POLYGON((" + corner(-dx, -dy) + "," + corner(dx, -dy) + "," + corner(dx, dy) + "," +
           corner(-dx, dy) + "," + corner(-dx, -dy) + "))";
}

// The area of a list request: a polygon (its outer ring) or a point1/point2 rectangle. Points on
// an edge are inside, so a firm on the line between two windows is in both (a GUESS: the reference
// does not say).
struct TArea {
    bool Given = false;
    std::string Text;                              // as asked, for the record
    std::vector<std::pair<int64_t, int64_t>> Ring; // lon, lat in millionths of a degree
    int64_t West = 0, South = 0, East = 0, North = 0;
    bool Rectangle = false;

    bool Contains(int64_t lon, int64_t lat) const {
        if (lon < West || lon > East || lat < South || lat > North)
            return false;
        if (Rectangle)
            return true;
        bool inside = false;
        for (size_t i = 0, j = Ring.size() - 1; i < Ring.size(); j = i++) {
            const auto [xi, yi] = Ring[i];
            const auto [xj, yj] = Ring[j];
            if ((yi > lat) != (yj > lat) &&
                double(lon) < double(xj - xi) * double(lat - yi) / double(yj - yi) + double(xi))
                inside = !inside;
        }
        return inside;
    }
};

bool Micro(const std::string& text, int64_t& out) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !std::isfinite(v) || std::fabs(v) > 360)
        return false;
    out = std::llround(v * 1e6);
    return true;
}

bool ParseLonLat(const std::string& text, char sep, int64_t& lon, int64_t& lat) {
    const size_t at = text.find(sep);
    return at != std::string::npos && Micro(text.substr(0, at), lon) && Micro(text.substr(at + 1), lat);
}

void Bound(TArea& area) {
    area.West = area.East = area.Ring[0].first;
    area.South = area.North = area.Ring[0].second;
    for (const auto& [lon, lat] : area.Ring) {
        area.West = std::min(area.West, lon);
        area.East = std::max(area.East, lon);
        area.South = std::min(area.South, lat);
        area.North = std::max(area.North, lat);
    }
    // Five points along the box's edges: a rectangle, decided by the box alone.
    area.Rectangle = area.Ring.size() == 5 && std::all_of(area.Ring.begin(), area.Ring.end(), [&](auto p) {
                         return (p.first == area.West || p.first == area.East) &&
                                (p.second == area.South || p.second == area.North);
                     });
}

// Empty when the area is well formed (or none is given), else the parameter error's message.
std::string ReadArea(const TParams& params, bool withQuery, TArea& area) {
    const std::string polygon = Param(params, "polygon");
    if (!polygon.empty()) {
        area.Given = true;
        area.Text = "polygon=" + polygon;
        const size_t open = polygon.find("((");
        const size_t close = polygon.find("))");
        if (polygon.rfind("POLYGON", 0) != 0 || open == std::string::npos || close == std::string::npos)
            return "Param 'polygon' is invalid";
        for (const std::string& pair : Split(polygon.substr(open + 2, close - open - 2), ',')) {
            std::string p = pair;
            p.erase(0, p.find_first_not_of(' '));
            int64_t lon = 0, lat = 0;
            if (!ParseLonLat(p, ' ', lon, lat))
                return "Param 'polygon' is invalid";
            area.Ring.emplace_back(lon, lat);
        }
        if (area.Ring.size() < 4)
            return "Param 'polygon' is invalid";
        Bound(area);
        return {};
    }
    if (!Has(params, "point1") && !Has(params, "point2"))
        return {};
    area.Given = true;
    area.Text = "point1=" + Param(params, "point1") + "&point2=" + Param(params, "point2");
    int64_t lon1 = 0, lat1 = 0, lon2 = 0, lat2 = 0;
    if (!ParseLonLat(Param(params, "point1"), ',', lon1, lat1) ||
        !ParseLonLat(Param(params, "point2"), ',', lon2, lat2))
        return "Param 'point1' or 'point2' is invalid";
    area.West = std::min(lon1, lon2);
    area.East = std::max(lon1, lon2);
    area.South = std::min(lat1, lat2);
    area.North = std::max(lat1, lat2);
    area.Rectangle = true;
    if (!withQuery && (area.East - area.West > 60000 || area.North - area.South > 40000))
        return "Param 'point2' is invalid: the rectangle may span at most 0.06 degrees of longitude and 0.04 "
               "of "
               "latitude";
    return {};
}

} // namespace

std::string TCatalog::CardBody(int firm, bool reviews) const {
    return Document(Dir, ListResult(TArr().Add(CardItem(Dir, Dir.Firm(firm), nullptr, reviews)).Done(), 1));
}

TAnswer TCatalog::Answer(TEndpoint endpoint, const std::string& path, const TParams& params) const {
    TAnswer a;
    const bool v3 = path.rfind("/3.0/", 0) == 0;
    auto error = [&](int code, const std::string& type, const std::string& message) {
        a.Ok = false;
        a.Body = ErrorBody(code, type, message);
        return a;
    };
    auto notFound = [&] { return error(404, "itemNotFound", "Results not found"); };
    if (endpoint == TEndpoint::Other)
        return error(404, "methodNotFound", "Method not found");
    const bool firmMethod = endpoint == TEndpoint::RubricFirms || endpoint == TEndpoint::BuildingFirms ||
                            endpoint == TEndpoint::Search || endpoint == TEndpoint::Geo ||
                            endpoint == TEndpoint::Card;
    if (!v3 && firmMethod && Opt.Api2Gone > 0) {
        // How a retired method is refused is not documented: the HTTP status with the error form.
        error(Opt.Api2Gone, "methodNotFound", "Method support discontinued");
        a.Status = Opt.Api2Gone;
        return a;
    }
    if (!Opt.RequiredKey.empty() && Param(params, "key") != Opt.RequiredKey)
        return error(403, "forbidden", "Access denied: the key is invalid or blocked");
    if (Opt.RequiredKey.empty() && Opt.CheckKey && Param(params, "key") != Dir.ApiKey())
        return error(403,
                     Has(params, "key") && !Param(params, "key").empty() ? "keyIsInvalid" : "keyIsMissing",
                     "Unauthorized access: the key is missing or invalid");

    const std::string fields = Param(params, "fields");
    std::set<std::string> allowed = endpoint == TEndpoint::Geo          ? kGeoFields
                                    : endpoint == TEndpoint::Rubricator ? kRubricFields
                                    : endpoint == TEndpoint::Region     ? kRegionFields
                                                                        : kItemFields;
    if (endpoint == TEndpoint::Search && !v3)
        allowed.insert(kSearchExtra.begin(), kSearchExtra.end());
    if (!fields.empty())
        for (const std::string& f : Split(fields, ','))
            if (!allowed.count(f))
                return error(400, "paramIsOutsideSet", OutsideSetMessage(f, allowed));

    int page = 1, pageSize = 20;
    if (Has(params, "page") && (!ToInt(Param(params, "page"), page) || page < 1))
        return error(400, "paramIsInvalid", "Param 'page' is invalid");
    if (Has(params, "page_size") &&
        (!ToInt(Param(params, "page_size"), pageSize) || pageSize < 1 || pageSize > 50))
        return error(400, "paramIsOutOfRange", "Param 'page_size' should be in range [1, 50]");
    if (Opt.MaxPageSize > 0 && pageSize > Opt.MaxPageSize && page >= Opt.MaxPageSizeFrom)
        return error(400, "paramIsOutsideSet",
                     "Param 'page_size' is invalid. Value '" + std::to_string(pageSize) +
                         "' is outside of allowed values: 1.." + std::to_string(Opt.MaxPageSize));
    if (Opt.PageCap > 0 && page > Opt.PageCap)
        page = 1;
    const int region = Dir.RegionIndex(Param(params, "region_id"));
    const bool needsRegion = endpoint == TEndpoint::Rubricator || endpoint == TEndpoint::RubricFirms ||
                             endpoint == TEndpoint::Search || endpoint == TEndpoint::Geo;
    if (needsRegion && !Has(params, "region_id"))
        return error(400, "paramIsMissing", "Param 'region_id' is required");
    if (needsRegion && region < 0)
        return error(400, "paramIsInvalid", "Param 'region_id' is invalid");

    const std::set<std::string> requested = RequestedItemMembers(fields);
    std::set<std::string> keep = {"id", "name", "type", "hash"};
    // 3.0 items carry their address without being asked; the office and the geometry's name with it
    // are a GUESS (2.0 cards give them unasked).
    if (v3)
        keep.insert({"address_name", "address_comment", "additional_info", "geometry_name"});
    const std::set<std::string> thin = keep;
    keep.insert(requested.begin(), requested.end());
    if (v3 && Opt.NoContacts)
        keep.erase("contact_groups");
    const bool wholeCards =
        v3 && requested.count("name_ex") && requested.count("org") && requested.count("rubrics");
    // A 3.0 item as asked, or for the share of firms the service gives without their fields, bare.
    auto item30 = [&](int firm, const TFirmInfo& info) {
        const bool bare = Opt.ThinItemShare > 0 &&
                          TRng::For(Dir.Options().Seed, uint64_t(firm), 0x7417).Chance(Opt.ThinItemShare);
        if (wholeCards && !bare)
            a.CardsListed.push_back(info.Id);
        return CardItem(Dir, info, bare ? &thin : &keep, true, true);
    };
    // 3.0 answers nothing found with its error form, never with an empty list.
    const bool emptyAs404 = Opt.EmptyAs404 || v3;

    TArea area;
    if (endpoint == TEndpoint::RubricFirms || endpoint == TEndpoint::Search) {
        if (Opt.NoPolygon && Has(params, "polygon"))
            return error(400, "paramIsOutsideSet", "Param 'polygon' is not supported");
        if (const std::string bad = ReadArea(params, !Param(params, "q").empty(), area); !bad.empty())
            return error(400, "paramIsInvalid", bad);
    }
    a.Area = area.Text;
    auto inArea = [&](std::vector<int> all) {
        if (!area.Given)
            return all;
        std::vector<int> in;
        for (int f : all) {
            int64_t lon = 0, lat = 0;
            if (Dir.FirmPoint(f, lon, lat) && area.Contains(lon, lat))
                in.push_back(f);
        }
        return in;
    };
    auto pageOf = [&](const std::vector<int>& all) {
        std::vector<int> out;
        const size_t from = size_t(page - 1) * size_t(pageSize);
        for (size_t i = from; i < all.size() && i < from + size_t(pageSize); ++i)
            out.push_back(all[i]);
        return out;
    };

    switch (endpoint) {
    case TEndpoint::Rubricator: {
        const std::string parent = Param(params, "parent_id");
        std::vector<int> groups(Dir.Groups().size());
        for (size_t g = 0; g < groups.size(); ++g)
            groups[g] = int(g);
        std::sort(groups.begin(), groups.end(),
                  [&](int x, int y) { return Dir.Groups()[size_t(x)].Name < Dir.Groups()[size_t(y)].Name; });
        auto rubricJson = [&](int rb, const TGroupInfo& group) {
            const TRubricInfo& r = Dir.Rubrics()[size_t(rb)];
            const int count = Dir.RubricFirmCount(region, rb);
            return TObj()
                .Str("alias", r.Alias)
                .Int("branch_count", count)
                .Str("id", r.Id)
                .Str("name", r.Name)
                .Int("org_count", count)
                .Str("parent_id", group.Id)
                .Str("type", "rubric")
                .Done();
        };
        TArr items;
        int count = 0;
        for (int g : groups) {
            const TGroupInfo& group = Dir.Groups()[size_t(g)];
            std::vector<int> members = group.Rubrics;
            std::sort(members.begin(), members.end(), [&](int x, int y) {
                return Dir.Rubrics()[size_t(x)].Name < Dir.Rubrics()[size_t(y)].Name;
            });
            if (!parent.empty() && parent != "0") {
                if (parent == group.Id)
                    for (int rb : members) {
                        items.Add(rubricJson(rb, group));
                        ++count;
                    }
                continue;
            }
            int branches = 0;
            TArr rubrics;
            for (int rb : members) {
                branches += Dir.RubricFirmCount(region, rb);
                rubrics.Add(rubricJson(rb, group));
            }
            TObj item;
            item.Str("alias", group.Alias)
                .Int("branch_count", branches)
                .Str("id", group.Id)
                .Str("name", group.Name);
            item.Int("org_count", branches).Str("type", "parent_rubric");
            if (requested.count("rubrics"))
                item.Raw("rubrics", rubrics.Done());
            items.Add(item.Done());
            ++count;
        }
        a.Total = count;
        a.Body = Document(Dir, ListResult(items.Done(), count));
        return a;
    }
    case TEndpoint::RubricFirms:
    case TEndpoint::BuildingFirms: {
        std::vector<int> all;
        if (endpoint == TEndpoint::RubricFirms) {
            auto firms = Dir.FirmsOfRubricId(region, Param(params, "rubric_id"));
            if (!firms)
                return error(400, "paramIsInvalid", "Param 'rubric_id' is invalid");
            all = inArea(std::move(*firms));
        } else {
            const auto b = TBuildingRef::FromId(Param(params, "building_id"));
            if (!b || !Dir.BuildingExists(*b))
                return notFound();
            all = Dir.BuildingFirms(*b);
        }
        const std::vector<int> shown = pageOf(all);
        if (shown.empty() && emptyAs404)
            return notFound();
        TArr items;
        for (int f : shown) {
            const TFirmInfo info = Dir.Firm(f);
            items.Add(v3 ? item30(f, info) : CardItem(Dir, info, &keep));
            a.ListedIds.push_back(info.Id);
        }
        a.Total = int(all.size());
        a.Body = Document(Dir, ListResult(items.Done(), a.Total));
        return a;
    }
    case TEndpoint::Search: {
        const std::string q = Param(params, "q");
        if (q.empty())
            return error(400, "paramIsMissing", "Param 'q' is required");
        const auto found = Dir.Search(region, q);
        if (!found && v3)
            return notFound(); // no firm of that name: a street address, which 3.0 finds no branch by
        if (!found) {
            // an address: the service does not take it for a firm search
            a.Body = Document(Dir, ListResult("[]", 0));
            return a;
        }
        const std::vector<int> firms = inArea(found->Firms);
        const std::vector<int> shown = pageOf(firms);
        if (shown.empty() && emptyAs404)
            return notFound();
        if (v3) {
            TArr items;
            for (int f : shown) {
                const TFirmInfo info = Dir.Firm(f);
                items.Add(item30(f, info));
                a.ListedIds.push_back(info.Id);
            }
            a.Total = int(firms.size());
            a.Body = Document(Dir, ListResult(items.Done(), a.Total));
            return a;
        }
        TArr items, markers, context;
        std::set<std::string> searchKeep = keep;
        searchKeep.insert("address_name");
        for (int f : shown) {
            const TFirmInfo info = Dir.Firm(f);
            items.Add(CardItem(Dir, info, &searchKeep));
            a.ListedIds.push_back(info.Id);
            if (!info.HasPoint)
                continue;
            markers.Add(TObj()
                            .Str("geometry_id", info.Building.Id())
                            .Str("id", info.Id)
                            .Bool("is_advertising", false)
                            .Num("lat", info.Lat)
                            .Num("lon", info.Lon)
                            .Int("match_type", 5)
                            .Int("source_type", 32)
                            .Str("type", "branch")
                            .Int("vital", 1)
                            .Done());
        }
        for (int rb : found->Rubrics) {
            const TRubricInfo& r = Dir.Rubrics()[size_t(rb)];
            context.Add(TObj()
                            .Str("alias", r.Alias)
                            .Str("id", r.Id)
                            .Str("name", r.Name)
                            .Int("short_id", r.ShortId)
                            .Done());
        }
        a.Total = int(firms.size());
        TObj result;
        if (fields.find("context_rubrics") != std::string::npos)
            result.Raw("context_rubrics", context.Done());
        result.Raw("dym", TObj().Str("api_category", "branch").Done());
        result.Raw("items", items.Done());
        if (fields.find("markers") != std::string::npos)
            result.Raw("markers", TObj().Raw("items", markers.Done()).Int("total", a.Total).Done());
        result.Str("request_type", "branch").Int("total", a.Total);
        a.Body = Document(Dir, result.Done());
        return a;
    }
    case TEndpoint::Geo: {
        const auto buildings = Dir.AddressSearch(region, Param(params, "q"), size_t(std::min(pageSize, 10)));
        if (buildings.empty() && emptyAs404)
            return notFound();
        TArr items;
        const TRegionInfo& r = Dir.Regions()[size_t(region)];
        // 3.0 gives an address's name, full name and purpose unasked, as its documented sample shows.
        std::set<std::string> geoKeep = {"address_name", "full_name", "id", "name", "purpose_name", "type"};
        geoKeep.insert(requested.begin(), requested.end());
        for (const TBuildingRef& b : buildings) {
            const std::string name = Dir.BuildingAddressName(b);
            const std::string bname = Dir.BuildingName(b);
            const double lat = r.Lat + double(b.Street) * 0.001, lon = r.Lon + double(b.House) * 0.0007;
            const std::string point = "POINT(" + std::to_string(lon) + " " + std::to_string(lat) + ")";
            const std::string poly = Rectangle(lon, lat, 0.0002, 0.0001);
            TObj item(v3 ? &geoKeep : nullptr);
            item.Raw("address", AddressJson(Dir, b, "", ""));
            item.Str("address_name", name);
            item.Raw("adm_div",
                     AdmDivJson({{"region", r.Oblast, "", false, false}, {"city", r.Name, "", true, false}}));
            if (!bname.empty())
                item.Str("building_name", bname);
            item.Raw("floors", TObj().Int("ground_count", 2 + (b.House * 7 + b.Street) % 15).Done());
            item.Str("full_name", r.Name + ", " + name);
            item.Raw("geometry", TObj()
                                     .Str("centroid", point)
                                     .Str("hover", poly)
                                     .Str("selection", poly)
                                     .Str("style", "building")
                                     .Done());
            item.Str("id", b.Id());
            item.Str("name", bname.empty() ? name : bname);
            item.Str("purpose_name", bname.empty() ? "Жилой дом" : "Бизнес-центр");
            item.Str("type", "building");
            items.Add(item.Done());
            a.ListedIds.push_back(b.Id());
        }
        a.Total = int(buildings.size());
        a.Body = Document(Dir, ListResult(items.Done(), a.Total));
        return a;
    }
    case TEndpoint::Region: {
        if (Opt.NoRegionApi)
            return error(403, "forbidden", "Access to the regions API is forbidden for this key");
        const int asked = Dir.RegionIndex(Param(params, "id"));
        if (asked < 0)
            return notFound();
        const TRegionInfo& r = Dir.Regions()[size_t(asked)];
        TObj item;
        if (fields.find("items.bounds") != std::string::npos)
            item.Str("bounds", Dir.RegionBounds(asked));
        item.Str("id", r.Id).Str("name", r.Name).Str("type", "region");
        a.Total = 1;
        a.Body = Document(Dir, ListResult(TArr().Add(item.Done()).Done(), 1));
        return a;
    }
    case TEndpoint::Card: {
        // Several ids, comma-separated, answer one item per firm found, in the order asked.
        std::vector<std::string> asked = Split(Param(params, "id"), ',');
        if (asked.size() > 100)
            return error(400, "paramIsInvalid", "Param 'id' should contain not more than 100 values");
        if (v3 ? Opt.ByidSingle : Opt.SingleCardGet)
            asked.resize(1);
        std::vector<int> firms;
        for (const std::string& id : asked) {
            const int firm = Dir.FirmIndex(id);
            if (firm >= 0 && std::find(firms.begin(), firms.end(), firm) == firms.end())
                firms.push_back(firm);
        }
        if (firms.empty())
            return notFound();
        if (v3) {
            TArr items;
            for (int firm : firms) {
                items.Add(CardItem(Dir, Dir.Firm(firm), &keep, true, true));
                a.ListedIds.push_back(Dir.FirmId(firm));
            }
            a.Total = int(firms.size());
            a.Body = Document(Dir, ListResult(items.Done(), a.Total));
            return a;
        }
        // A card carries everything but its reviews unasked (GUESS: the reference lists
        // items.reviews among the fields a request adds).
        const bool reviews = requested.count("reviews") > 0;
        if (firms.size() == 1) {
            a.ListedIds.push_back(Dir.FirmId(firms[0]));
            a.Total = 1;
            a.Body = CardBody(firms[0], reviews);
            return a;
        }
        TArr items;
        for (int firm : firms) {
            items.Add(CardItem(Dir, Dir.Firm(firm), nullptr, reviews));
            a.ListedIds.push_back(Dir.FirmId(firm));
        }
        a.Total = int(firms.size());
        a.Body = Document(Dir, ListResult(items.Done(), a.Total));
        return a;
    }
    default:
        return notFound();
    }
}

TAnswer TCatalog::WebPage(const std::string& path) const {
    TAnswer a;
    a.ContentType = "text/html; charset=utf-8";
    if (path.size() > 8 && path.substr(path.size() - 8) == "/rubrics") {
        std::string html =
            "<!DOCTYPE html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Рубрики</title>"
            "</head><body><h1>Рубрики</h1><ul>";
        for (const TGroupInfo& g : Dir.Groups())
            html += "<li>" + g.Name + "</li>";
        a.Body = html + "</ul></body></html>";
        return a;
    }
    if (path != "/") {
        a.Status = 404;
        a.Body = "<!DOCTYPE html><html><body><h1>Страница не найдена</h1></body></html>";
        a.Ok = false;
        return a;
    }
    // The region data sits between ", data = " and ", time = " in the page's script, in page order.
    TObj regions;
    for (const TRegionInfo& r : Dir.Regions()) {
        TObj o;
        o.Str("bounds", Rectangle(r.Lon, r.Lat, 0.5, 0.3));
        o.Str("code", r.Code);
        o.Str("country_code", r.CountryCode);
        o.Raw("default_pos", TObj().Num("lat", r.Lat).Num("lon", r.Lon).Int("zoom", 11).Done());
        o.Str("domain", r.CountryCode == "ua" ? "ua" : r.CountryCode == "kz" ? "kz" : "ru");
        o.Raw(
            "flags",
            TObj().Bool("metro", r.Weight > 10).Bool("public_transport", true).Bool("traffic", true).Done());
        o.Str("id", r.Id);
        std::string locale = "ru_" + r.CountryCode;
        for (size_t i = 3; i < locale.size(); ++i)
            locale[i] = char(std::toupper(static_cast<unsigned char>(locale[i])));
        o.Str("locale", locale);
        o.Str("name", r.Name);
        if (!r.SettlementsJson.empty())
            o.Raw("settlements", r.SettlementsJson);
        o.Raw("time_zone", TObj().Str("name", "Europe/Moscow").Int("offset", r.TimezoneOffset).Done());
        o.Str("type", "region");
        o.Raw("zoom_level", TObj().Int("max", 18).Int("min", 8).Done());
        regions.Raw(r.Id, o.Done(false));
    }
    regions.Int("count",
                int(Dir.Regions().size())); // not a region: the loader skips members that are no objects
    TObj data;
    data.Str("cityForInit", "32").Bool("autoLocation", false).Str("userProject", "32").Int("geoProject", 32);
    data.Str("geoCountry", "RU").Bool("isSearchBot", false).Str("revision", "181219-12590");
    data.Raw("initedRegions", regions.Done(false));
    TRng rng = TRng::For(Dir.Options().Seed, 0, 0x71);
    const std::string time = std::to_string(1545213600000ull + rng.Next() % 100000000ull);
    a.Body = "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">"
             "<title>2ГИС — карта города с организациями</title>\n"
             "<script>window.__customcfg = {\"webApiKey\":\"" +
             Dir.ApiKey() +
             "\",\"protocol\":\"https\",\"locale\":\"ru_RU\"};</script>\n</head><body><div id=\"root\">"
             "</div>\n<script>var ip = '127.0.0.1', isRendered = true, data = " +
             data.Done(false) + ", time = " + time + ";</script>\n</body></html>\n";
    return a;
}

} // namespace dirsim
