#include "uDirSimAnswers.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace dirsim {

namespace {

using TJ = nlohmann::ordered_json;

// Contacts keep the order the service gives them (type, text, value, ...); every other object is sorted.
void Alphabetize(TJ& j, bool keepOrder = false) {
    if (j.is_object()) {
        if (!keepOrder) {
            std::vector<std::pair<std::string, TJ>> members;
            for (auto it = j.begin(); it != j.end(); ++it)
                members.emplace_back(it.key(), std::move(it.value()));
            std::sort(members.begin(), members.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            TJ sorted = TJ::object();
            for (auto& [k, v] : members)
                sorted[k] = std::move(v);
            j = std::move(sorted);
        }
        for (auto it = j.begin(); it != j.end(); ++it) {
            const bool contacts = it.key() == "contacts";
            if (it.value().is_array()) {
                for (TJ& e : it.value())
                    Alphabetize(e, contacts && e.is_object() && e.contains("type"));
            } else {
                Alphabetize(it.value());
            }
        }
    } else if (j.is_array()) {
        for (TJ& e : j)
            Alphabetize(e);
    }
}

std::string Dump(TJ j) {
    Alphabetize(j);
    return j.dump(-1, ' ', false, TJ::error_handler_t::replace);
}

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

TJ Filtered(const TJ& item, const std::set<std::string>& keep) {
    TJ out = TJ::object();
    for (auto it = item.begin(); it != item.end(); ++it)
        if (keep.count(it.key()))
            out[it.key()] = it.value();
    return out;
}

std::string Rectangle(double lon, double lat, double dx, double dy) {
    auto corner = [&](double x, double y) { return std::to_string(lon + x) + " " + std::to_string(lat + y); };
    return "POLYGON((" + corner(-dx, -dy) + "," + corner(dx, -dy) + "," + corner(dx, dy) + "," +
           corner(-dx, dy) + "," + corner(-dx, -dy) + "))";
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
    if (path.rfind("/2.0/", 0) == 0)
        return TEndpoint::Other;
    return TEndpoint::Home;
}

std::string TCatalog::ErrorBody(int metaCode, const std::string& type, const std::string& message) const {
    TJ j;
    j["meta"] = {{"api_version", Dir.ApiVersion()},
                 {"code", metaCode},
                 {"error", {{"message", message}, {"type", type}}},
                 {"issue_date", Dir.IssueDate()}};
    return Dump(j);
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

namespace {

TJ Meta(const TDirectory& d) {
    return {{"api_version", d.ApiVersion()}, {"code", 200}, {"issue_date", d.IssueDate()}};
}

TJ RubricsOf(const TDirectory& d, const TFirmInfo& f) {
    TJ rubrics = TJ::array();
    for (size_t i = 0; i < f.Rubrics.size(); ++i) {
        const TRubricInfo& r = d.Rubrics()[size_t(f.Rubrics[i])];
        rubrics.push_back({{"alias", r.Alias},
                           {"id", r.Id},
                           {"kind", i == 0 ? "primary" : "additional"},
                           {"name", r.Name},
                           {"parent_id", d.Groups()[size_t(r.Groups[0])].Id},
                           {"short_id", r.ShortId}});
    }
    return rubrics;
}

TJ ContactJson(const TContact& c) {
    TJ j = TJ::object();
    j["type"] = c.Type;
    j["text"] = c.Text;
    j["value"] = c.Value;
    if (!c.Comment.empty())
        j["comment"] = c.Comment;
    if (!c.Alias.empty())
        j["alias"] = c.Alias;
    return j;
}

TJ AdmDivJson(const std::vector<TAdmDiv>& divs) {
    TJ a = TJ::array();
    for (const TAdmDiv& d : divs) {
        TJ o = TJ::object();
        if (!d.Id.empty())
            o["id"] = d.Id;
        if (d.IsDefault)
            o["is_default"] = true;
        o["name"] = d.NullName ? TJ(nullptr) : TJ(d.Name);
        o["type"] = d.Type;
        a.push_back(o);
    }
    return a;
}

TJ AddressJson(const TDirectory& d, const TBuildingRef& b, const std::string& postcode,
               const std::string& name) {
    TJ a = TJ::object();
    a["building_id"] = b.Id();
    if (!name.empty())
        a["building_name"] = name;
    a["components"] =
        TJ::array({{{"number", d.BuildingAddressName(b).substr(d.StreetName(b.Region, b.Street).size() + 2)},
                    {"street", d.StreetName(b.Region, b.Street)},
                    {"street_id", std::to_string(70030076100000000ull + uint64_t(b.Street))},
                    {"type", "street_number"}}});
    if (!postcode.empty())
        a["postcode"] = postcode;
    return a;
}

// Everything a card can hold; the list and search answers keep the members their request asks for.
TJ CardItem(const TDirectory& d, const TFirmInfo& f) {
    const TRegionInfo& region = d.Regions()[size_t(f.Region)];
    TJ c = TJ::object();
    c["address"] = AddressJson(d, f.Building, f.Postcode, f.BuildingName);
    if (!f.AddressComment.empty())
        c["address_comment"] = f.AddressComment;
    c["address_name"] = f.AddressName;
    if (!f.Office.empty())
        c["additional_info"] = {{"office", f.Office}};
    if (f.HasAdmDiv)
        c["adm_div"] = AdmDivJson(f.AdmDiv);
    TJ groups = TJ::array();
    for (const TAttributeGroup& g : f.AttributeGroups) {
        TJ o = {{"is_context", false}, {"is_primary", false}, {"name", g.Name}, {"rubric_ids", TJ::array()}};
        if (!g.WithoutAttributes) {
            TJ attrs = TJ::array();
            for (size_t i = 0; i < g.Attributes.size(); ++i)
                attrs.push_back({{"name", g.Attributes[i]}, {"tag", "attr_" + std::to_string(i + 1)}});
            o["attributes"] = attrs;
        }
        groups.push_back(o);
    }
    c["attribute_groups"] = groups;
    TJ contactGroups = TJ::array();
    for (const auto& group : f.ContactGroups) {
        TJ contacts = TJ::array();
        for (const TContact& contact : group)
            contacts.push_back(ContactJson(contact));
        contactGroups.push_back({{"contacts", contacts}});
    }
    c[f.LegacyContacts ? "contacts" : "contact_groups"] = contactGroups;
    if (!f.CreatedAt.empty() || !f.UpdatedAt.empty())
        c["dates"] = {{"created_at", f.CreatedAt}, {"updated_at", f.UpdatedAt}};
    c["email_for_sending"] = {{"allowed", false}};
    if (f.ReviewCount > 0)
        c["external_content"] =
            TJ::array({{{"count", f.ReviewCount % 12 + 1},
                        {"main_photo_url", "https://localhost:" + std::to_string(d.HttpsPort()) + "/photos/" +
                                               f.ShortId + "/common"},
                        {"subtype", "common"},
                        {"type", "photo_album"}}});
    c["flags"] = {{"photos", f.ReviewCount > 0}};
    if (!f.GeometryName.empty())
        c["geometry_name"] = f.GeometryName;
    if (d.Options().BareIds)
        c["hash"] = f.Hash;
    c["id"] = f.Id;
    c["name"] = f.Name;
    TJ nameEx = {{"primary", f.Primary}};
    if (!f.Extension.empty())
        nameEx["extension"] = f.Extension;
    c["name_ex"] = nameEx;
    c["org"] = {{"branch_count", f.BranchCount}, {"id", f.OrgId}, {"name", f.Name}};
    c["point"] = {{"lat", f.Lat}, {"lon", f.Lon}};
    c["region_id"] = region.Id;
    c["reviews"] = {{"general_rating", f.Rating},
                    {"general_review_count", f.ReviewCount},
                    {"is_reviewable", true},
                    {"org_rating", f.Rating},
                    {"org_review_count", f.ReviewCount}};
    c["rubrics"] = RubricsOf(d, f);
    if (f.HasSchedule) {
        TJ s = TJ::object();
        for (const TWorkDay& day : f.Schedule) {
            TJ hours = TJ::array();
            for (const auto& [from, to] : day.Hours)
                hours.push_back({{"from", from}, {"to", to}});
            s[day.Key] = {{"working_hours", hours}};
        }
        if (!f.ScheduleComment.empty())
            s["comment"] = f.ScheduleComment;
        c["schedule"] = s;
    }
    c["timezone_offset"] = region.TimezoneOffset;
    c["type"] = "branch";
    return c;
}

} // namespace

std::string TCatalog::CardBody(int firm) const {
    TJ j;
    j["meta"] = Meta(Dir);
    j["result"] = {{"items", TJ::array({CardItem(Dir, Dir.Firm(firm))})}, {"total", 1}};
    return Dump(j);
}

TAnswer TCatalog::Answer(TEndpoint endpoint, const std::string&, const TParams& params) const {
    TAnswer a;
    auto error = [&](int code, const std::string& type, const std::string& message) {
        a.Ok = false;
        a.Body = ErrorBody(code, type, message);
        return a;
    };
    auto notFound = [&] { return error(404, "itemNotFound", "Results not found"); };
    if (endpoint == TEndpoint::Other)
        return error(404, "methodNotFound", "Method not found");
    if (Opt.CheckKey && Param(params, "key") != Dir.ApiKey())
        return error(403,
                     Has(params, "key") && !Param(params, "key").empty() ? "keyIsInvalid" : "keyIsMissing",
                     "Unauthorized access: the key is missing or invalid");

    const std::string fields = Param(params, "fields");
    std::set<std::string> allowed = endpoint == TEndpoint::Geo          ? kGeoFields
                                    : endpoint == TEndpoint::Rubricator ? kRubricFields
                                                                        : kItemFields;
    if (endpoint == TEndpoint::Search)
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
    const int region = Dir.RegionIndex(Param(params, "region_id"));
    const bool needsRegion = endpoint == TEndpoint::Rubricator || endpoint == TEndpoint::RubricFirms ||
                             endpoint == TEndpoint::Search || endpoint == TEndpoint::Geo;
    if (needsRegion && !Has(params, "region_id"))
        return error(400, "paramIsMissing", "Param 'region_id' is required");
    if (needsRegion && region < 0)
        return error(400, "paramIsInvalid", "Param 'region_id' is invalid");

    const std::set<std::string> requested = RequestedItemMembers(fields);
    std::set<std::string> keep = {"id", "name", "type", "hash"};
    keep.insert(requested.begin(), requested.end());

    TJ j;
    j["meta"] = Meta(Dir);
    auto page_of = [&](const std::vector<int>& all) {
        std::vector<int> out;
        const size_t from = size_t(page - 1) * size_t(pageSize);
        for (size_t i = from; i < all.size() && i < from + size_t(pageSize); ++i)
            out.push_back(all[i]);
        return out;
    };

    switch (endpoint) {
    case TEndpoint::Rubricator: {
        const std::string parent = Param(params, "parent_id");
        TJ items = TJ::array();
        std::vector<int> groups(Dir.Groups().size());
        for (size_t g = 0; g < groups.size(); ++g)
            groups[g] = int(g);
        auto byName = [&](int a, int b) {
            return Dir.Groups()[size_t(a)].Name < Dir.Groups()[size_t(b)].Name;
        };
        std::sort(groups.begin(), groups.end(), byName);
        auto rubricJson = [&](int rb, const TGroupInfo& group) {
            const TRubricInfo& r = Dir.Rubrics()[size_t(rb)];
            const int count = Dir.RubricFirmCount(region, rb);
            return TJ{{"alias", r.Alias},   {"branch_count", count}, {"id", r.Id},      {"name", r.Name},
                      {"org_count", count}, {"parent_id", group.Id}, {"type", "rubric"}};
        };
        for (int g : groups) {
            const TGroupInfo& group = Dir.Groups()[size_t(g)];
            std::vector<int> members = group.Rubrics;
            std::sort(members.begin(), members.end(), [&](int a, int b) {
                return Dir.Rubrics()[size_t(a)].Name < Dir.Rubrics()[size_t(b)].Name;
            });
            if (!parent.empty() && parent != "0") {
                if (parent == group.Id)
                    for (int rb : members)
                        items.push_back(rubricJson(rb, group));
                continue;
            }
            int branches = 0;
            TJ rubrics = TJ::array();
            for (int rb : members) {
                branches += Dir.RubricFirmCount(region, rb);
                rubrics.push_back(rubricJson(rb, group));
            }
            TJ item = {{"alias", group.Alias}, {"branch_count", branches}, {"id", group.Id},
                       {"name", group.Name},   {"org_count", branches},    {"type", "parent_rubric"}};
            if (requested.count("rubrics"))
                item["rubrics"] = rubrics;
            items.push_back(item);
        }
        a.Total = int(items.size());
        j["result"] = {{"items", items}, {"total", a.Total}};
        break;
    }
    case TEndpoint::RubricFirms:
    case TEndpoint::BuildingFirms: {
        std::vector<int> all;
        if (endpoint == TEndpoint::RubricFirms) {
            const int rubric = Dir.RubricIndex(Param(params, "rubric_id"));
            if (rubric < 0)
                return error(400, "paramIsInvalid", "Param 'rubric_id' is invalid");
            all = Dir.RubricFirms(region, rubric);
        } else {
            const auto b = TBuildingRef::FromId(Param(params, "building_id"));
            if (!b || !Dir.BuildingExists(*b))
                return notFound();
            all = Dir.BuildingFirms(*b);
        }
        const std::vector<int> shown = page_of(all);
        if (shown.empty() && Opt.EmptyAs404)
            return notFound();
        TJ items = TJ::array();
        for (int f : shown) {
            const TFirmInfo info = Dir.Firm(f);
            items.push_back(Filtered(CardItem(Dir, info), keep));
            a.ListedIds.push_back(info.Id);
        }
        a.Total = int(all.size());
        j["result"] = {{"items", items}, {"total", a.Total}};
        break;
    }
    case TEndpoint::Search: {
        const std::string q = Param(params, "q");
        if (q.empty())
            return error(400, "paramIsMissing", "Param 'q' is required");
        const auto found = Dir.Search(region, q);
        TJ result = TJ::object();
        if (!found) {
            // an address: the service does not take it for a firm search
            result["items"] = TJ::array();
            result["total"] = 0;
        } else {
            const std::vector<int> shown = page_of(found->Firms);
            if (shown.empty() && Opt.EmptyAs404)
                return notFound();
            TJ items = TJ::array(), markers = TJ::array(), context = TJ::array();
            std::set<std::string> searchKeep = keep;
            searchKeep.insert("address_name");
            for (int f : shown) {
                const TFirmInfo info = Dir.Firm(f);
                items.push_back(Filtered(CardItem(Dir, info), searchKeep));
                markers.push_back({{"geometry_id", info.Building.Id()},
                                   {"id", info.Id},
                                   {"is_advertising", false},
                                   {"lat", info.Lat},
                                   {"lon", info.Lon},
                                   {"match_type", 5},
                                   {"source_type", 32},
                                   {"type", "branch"},
                                   {"vital", 1}});
                a.ListedIds.push_back(info.Id);
            }
            for (int rb : found->Rubrics) {
                const TRubricInfo& r = Dir.Rubrics()[size_t(rb)];
                context.push_back(
                    {{"alias", r.Alias}, {"id", r.Id}, {"name", r.Name}, {"short_id", r.ShortId}});
            }
            a.Total = int(found->Firms.size());
            if (fields.find("context_rubrics") != std::string::npos)
                result["context_rubrics"] = context;
            result["dym"] = {{"api_category", "branch"}};
            result["items"] = items;
            if (fields.find("markers") != std::string::npos)
                result["markers"] = {{"items", markers}, {"total", a.Total}};
            result["request_type"] = "branch";
            result["total"] = a.Total;
        }
        j["result"] = result;
        break;
    }
    case TEndpoint::Geo: {
        const std::string q = Param(params, "q");
        const auto buildings = Dir.AddressSearch(region, q, size_t(std::min(pageSize, 10)));
        if (buildings.empty() && Opt.EmptyAs404)
            return notFound();
        TJ items = TJ::array();
        const TRegionInfo& r = Dir.Regions()[size_t(region)];
        for (const TBuildingRef& b : buildings) {
            const std::string name = Dir.BuildingAddressName(b);
            const std::string bname = Dir.BuildingName(b);
            const double lat = r.Lat + double(b.Street) * 0.001, lon = r.Lon + double(b.House) * 0.0007;
            const std::string point = "POINT(" + std::to_string(lon) + " " + std::to_string(lat) + ")";
            const std::string poly = Rectangle(lon, lat, 0.0002, 0.0001);
            TJ item = {{"address", AddressJson(Dir, b, "", "")},
                       {"address_name", name},
                       {"adm_div", AdmDivJson({{"region", r.Oblast, "", false}, {"city", r.Name, "", true}})},
                       {"floors", {{"ground_count", 2 + (b.House * 7 + b.Street) % 15}}},
                       {"full_name", r.Name + ", " + name},
                       {"geometry",
                        {{"centroid", point}, {"hover", poly}, {"selection", poly}, {"style", "building"}}},
                       {"id", b.Id()},
                       {"name", bname.empty() ? name : bname},
                       {"purpose_name", bname.empty() ? "Жилой дом" : "Бизнес-центр"},
                       {"type", "building"}};
            if (!bname.empty())
                item["building_name"] = bname;
            items.push_back(item);
            a.ListedIds.push_back(b.Id());
        }
        a.Total = int(buildings.size());
        j["result"] = {{"items", items}, {"total", a.Total}};
        break;
    }
    case TEndpoint::Card: {
        const int firm = Dir.FirmIndex(Param(params, "id"));
        if (firm < 0)
            return notFound();
        a.ListedIds.push_back(Dir.FirmId(firm));
        a.Total = 1;
        a.Body = CardBody(firm);
        return a;
    }
    default:
        return notFound();
    }
    a.Body = Dump(j);
    return a;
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
    TJ regions = TJ::object();
    for (const TRegionInfo& r : Dir.Regions()) {
        TJ o = TJ::object();
        o["bounds"] = Rectangle(r.Lon, r.Lat, 0.5, 0.3);
        o["code"] = r.Code;
        o["country_code"] = r.CountryCode;
        o["default_pos"] = {{"lat", r.Lat}, {"lon", r.Lon}, {"zoom", 11}};
        o["domain"] = r.CountryCode == "ua" ? "ua" : r.CountryCode == "kz" ? "kz" : "ru";
        o["flags"] = {{"metro", r.Weight > 10}, {"public_transport", true}, {"traffic", true}};
        o["id"] = r.Id;
        o["locale"] = "ru_" + QString::fromStdString(r.CountryCode).toUpper().toStdString();
        o["name"] = r.Name;
        if (!r.SettlementsJson.empty())
            o["settlements"] = TJ::parse(r.SettlementsJson);
        o["time_zone"] = {{"name", "Europe/Moscow"}, {"offset", r.TimezoneOffset}};
        o["type"] = "region";
        o["zoom_level"] = {{"max", 18}, {"min", 8}};
        regions[r.Id] = o;
    }
    regions["count"] =
        int(Dir.Regions().size()); // not a region: the loader skips members that are no objects
    TJ data = TJ::object();
    data["cityForInit"] = "32";
    data["autoLocation"] = false;
    data["userProject"] = "32";
    data["geoProject"] = 32;
    data["geoCountry"] = "RU";
    data["isSearchBot"] = false;
    data["revision"] = "181219-12590";
    data["initedRegions"] = regions;
    const std::string dataText = data.dump(-1, ' ', false, TJ::error_handler_t::replace);
    TRng rng = TRng::For(Dir.Options().Seed, 0, 0x71);
    const std::string time = std::to_string(1545213600000ull + rng.Next() % 100000000ull);
    a.Body = "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">"
             "<title>2ГИС — карта города с организациями</title>\n"
             "<script>window.__customcfg = {\"webApiKey\":\"" +
             Dir.ApiKey() +
             "\",\"protocol\":\"https\",\"locale\":\"ru_RU\"};</script>\n</head><body><div id=\"root\">"
             "</div>\n<script>var ip = '127.0.0.1', isRendered = true, data = " +
             dataText + ", time = " + time + ";</script>\n</body></html>\n";
    return a;
}

} // namespace dirsim
