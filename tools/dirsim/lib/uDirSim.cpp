#include "uDirSim.h"

#include "uTestServer.h"

#include <QDir>
#include <QSettings>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

using namespace dirsim;

namespace {

std::string HostName(const std::string& hostHeader) {
    std::string h = hostHeader.substr(0, hostHeader.rfind(':') == std::string::npos ? hostHeader.size()
                                                                                    : hostHeader.rfind(':'));
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return h;
}

std::string Param(const TRecordedRequest& r, const char* name) {
    return r.Param(name);
}

// Retry-After as the fault asks: seconds, or the HTTP date that many seconds from now.
std::string RetryAfterValue(const TSimFault& f) {
    if (!f.RetryAfterAsDate)
        return std::to_string(f.RetryAfterS);
    const std::time_t at = std::time(nullptr) + f.RetryAfterS;
    std::tm tm{};
    gmtime_r(&at, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

// A cut answer keeps its first `bytes` (half when negative), never more than it has.
size_t CutLength(size_t size, long long bytes) {
    return bytes < 0 ? size / 2 : std::min(size, size_t(bytes));
}

TReply JsonReply(const std::string& body, int status = 200) {
    return TReply::Text(body, status, "application/json; charset=utf-8");
}

const char* ReasonPage(int status) {
    switch (status) {
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

} // namespace

struct TDirSim::TImpl {
    TDirSimOptions Options;
    const TTestCa* Ca = nullptr;
    std::unique_ptr<TDirectory> Dir;
    std::unique_ptr<TCatalog> Catalog;
    std::unique_ptr<TSites> Sites;
    TFaultPlan Faults;
    std::unique_ptr<TTestServer> Https, Http;

    mutable std::mutex ServedMutex;
    std::map<std::string, int> ServedCards;
    std::vector<TServedList> ServedLists;

    explicit TImpl(const TDirSimOptions& o) : Options(o), Faults(o.Seed) {}

    TReply Handle(const TRecordedRequest& r, bool https);
    TReply CatalogRequest(const TRecordedRequest& r);
    TReply SiteRequest(const TRecordedRequest& r, const std::string& host, bool https);
    TReply TruthRequest(const TRecordedRequest& r);
    void NoteServed(TEndpoint e, const TRecordedRequest& r, const TAnswer& a);
};

TReply TDirSim::TImpl::Handle(const TRecordedRequest& r, bool https) {
    const std::string host = HostName(r.Host);
    TReply reply;
    if (host == "localhost" || host == "127.0.0.1") {
        if (!https) {
            // the service itself only speaks HTTPS
            reply = TReply::Redirect("https://localhost:" + std::to_string(Https->Port()) + r.Target, 301);
        } else if (r.Path.rfind("/_dirsim/", 0) == 0) {
            reply = TruthRequest(r);
        } else {
            reply = CatalogRequest(r);
        }
    } else if (host.size() > 10 && host.substr(host.size() - 10) == ".localhost") {
        reply = SiteRequest(r, host.substr(0, host.size() - 10), https);
    } else {
        reply = TReply::Text("<html><body><h1>404 Not Found</h1></body></html>", 404);
    }
    if (Options.Log)
        std::fprintf(stderr, "%s %s%s -> %d\n", https ? "https" : "http", r.Host.c_str(), r.Target.c_str(),
                     reply.Status);
    return reply;
}

TReply TDirSim::TImpl::CatalogRequest(const TRecordedRequest& r) {
    const TEndpoint e = TCatalog::Classify(r.Path, r.Params);
    const TDecision decision = Faults.Decide(e, r.Target);
    const TSimFault& f = decision.Fault;
    TReply reply;
    if (f.Kind == TSimFault::TKind::Status) {
        reply = TReply::Text(
            std::string("<html><body><h1>") + ReasonPage(f.HttpStatus) + "</h1></body></html>", f.HttpStatus);
        if (f.RetryAfterS >= 0)
            reply.Headers.emplace_back("Retry-After", RetryAfterValue(f));
    } else if (f.Kind == TSimFault::TKind::Empty) {
        reply = JsonReply("");
    } else if (f.Kind == TSimFault::TKind::Drop) {
        reply.Fault = TFault::Drop();
    } else if (f.Kind == TSimFault::TKind::ServiceError) {
        // The service's own forms: a refused key, "nothing found", a refused parameter.
        const bool key = f.MetaCode == 403, notFound = f.MetaCode == 404 && f.ErrorType.empty();
        reply = JsonReply(Catalog->ErrorBody(f.MetaCode,
                                             !f.ErrorType.empty() ? f.ErrorType
                                             : key                ? "keyIsInvalid"
                                             : notFound           ? "itemNotFound"
                                                                  : "paramIsOutsideSet",
                                             key        ? "Unauthorized access: the key is missing or invalid"
                                             : notFound ? "Results not found"
                                             : f.ErrorType.empty() ? "Param 'fields' is invalid"
                                                                   : "Method support discontinued"),
                          f.HttpStatus);
    } else {
        TAnswer a = e == TEndpoint::Home ? Catalog->WebPage(r.Path) : Catalog->Answer(e, r.Path, r.Params);
        reply = TReply::Text(a.Body, a.Status, a.ContentType);
        if (f.Kind == TSimFault::TKind::NoApiVersion)
            reply.Body = TCatalog::WithoutApiVersion(reply.Body);
        else if (f.Kind == TSimFault::TKind::Reset)
            reply.Fault = TFault::Reset();
        else if (f.Kind == TSimFault::TKind::Stall)
            reply.Fault = TFault::Stall(TFault::kHalf, f.StallMs);
        else if (f.Kind == TSimFault::TKind::Cut)
            reply.Body.resize(CutLength(reply.Body.size(), f.CutBytes));
        else if (f.Kind == TSimFault::TKind::NoItems)
            reply.Body = TCatalog::WithItems(reply.Body, TCatalog::TItemsChange::Empty);
        else if (f.Kind == TSimFault::TKind::IdOnly)
            reply.Body = TCatalog::WithItems(reply.Body, TCatalog::TItemsChange::IdOnly);
        else if (f.Kind == TSimFault::TKind::NoName)
            reply.Body = TCatalog::WithItems(reply.Body, TCatalog::TItemsChange::NoName);
        else if (a.Ok && e != TEndpoint::Home)
            NoteServed(e, r, a);
    }
    reply.DelayMs = decision.DelayMs;
    return reply;
}

TReply TDirSim::TImpl::SiteRequest(const TRecordedRequest& r, const std::string& host, bool https) {
    const TDecision decision = Faults.Decide(TEndpoint::Site, r.Target);
    const TSimFault& f = decision.Fault;
    TReply reply;
    if (f.Kind == TSimFault::TKind::Status) {
        reply = TReply::Text(
            std::string("<html><body><h1>") + ReasonPage(f.HttpStatus) + "</h1></body></html>", f.HttpStatus);
        reply.DelayMs = decision.DelayMs;
        return reply;
    }
    // the first label names the site; deeper names (www.x.localhost) are the same site
    const std::string label = host.substr(host.rfind('.') == std::string::npos ? 0 : host.rfind('.') + 1);
    const TSiteReply s = label == "link" ? TSites::Unwrap(r.Target) : Sites->Answer(label, r.Path, https);
    reply.Status = s.Status;
    reply.ContentType = s.ContentType;
    reply.Body = s.Body;
    if (!s.Location.empty())
        reply.Headers.emplace_back("Location", s.Location);
    if (s.PreEncoded)
        reply.Headers.emplace_back("Content-Encoding", s.Encoding); // asked for or not
    else if (!s.Encoding.empty() && r.Header("Accept-Encoding").find(s.Encoding) != std::string::npos)
        reply.ContentEncoding = s.Encoding;
    reply.DelayMs = std::max(s.DelayMs, decision.DelayMs);
    if (s.Never)
        reply.Fault = TFault::Stall();
    switch (f.Kind) {
    case TSimFault::TKind::Reset:
        reply.Fault = TFault::Reset();
        break;
    case TSimFault::TKind::Stall:
        reply.Fault = TFault::Stall(TFault::kHalf, f.StallMs);
        break;
    case TSimFault::TKind::Drop:
        reply.Fault = TFault::Drop();
        break;
    case TSimFault::TKind::Empty:
        reply.Body.clear();
        reply.ContentEncoding.clear();
        break;
    case TSimFault::TKind::Cut:
        reply.Body.resize(CutLength(reply.Body.size(), f.CutBytes));
        reply.ContentEncoding.clear();
        break;
    default:
        break;
    }
    return reply;
}

void TDirSim::TImpl::NoteServed(TEndpoint e, const TRecordedRequest& r, const TAnswer& a) {
    std::lock_guard lock(ServedMutex);
    if (e == TEndpoint::Card) {
        for (const std::string& id : a.ListedIds)
            ++ServedCards[id];
        return;
    }
    if (e == TEndpoint::Rubricator)
        return;
    TServedList s;
    s.Endpoint = e;
    s.Region = Param(r, "region_id");
    s.Key = e == TEndpoint::RubricFirms     ? Param(r, "rubric_id")
            : e == TEndpoint::BuildingFirms ? Param(r, "building_id")
                                            : Param(r, "q");
    const std::string page = Param(r, "page");
    s.Page = page.empty() ? 1 : std::atoi(page.c_str());
    s.Total = a.Total;
    s.Ids = a.ListedIds;
    s.Cards = a.CardsListed;
    s.Area = a.Area;
    ServedLists.push_back(std::move(s));
}

TReply TDirSim::TImpl::TruthRequest(const TRecordedRequest& r) {
    using nlohmann::json;
    const std::string what = r.Path.substr(9);
    const int region = Dir->RegionIndex(Param(r, "region"));
    auto ids = [&](const std::vector<int>& firms) {
        json a = json::array();
        for (int f : firms)
            a.push_back(Dir->FirmId(f));
        return a;
    };
    json j;
    if (what == "stats") {
        for (int e = 0; e < kEndpointCount; ++e)
            j["requests"][EndpointName(TEndpoint(e))] = Faults.Count(TEndpoint(e));
        std::lock_guard lock(ServedMutex);
        j["served_cards"] = ServedCards.size();
        j["served_pages"] = ServedLists.size();
        j["firms"] = Dir->FirmCount();
        j["seed"] = Options.Seed;
        j["key"] = Dir->ApiKey();
    } else if (what == "rubric") {
        j["ids"] = ids(Dir->FirmsOfRubricId(region, Param(r, "rubric")).value_or(std::vector<int>{}));
    } else if (what == "search") {
        const auto s = Dir->Search(region, Param(r, "q"));
        j["address"] = !s.has_value();
        j["ids"] = ids(s ? s->Firms : std::vector<int>{});
    } else if (what == "address") {
        j["buildings"] = json::array();
        for (const TBuildingRef& b : Dir->AddressSearch(region, Param(r, "q")))
            j["buildings"].push_back(b.Id());
    } else if (what == "building") {
        const auto b = TBuildingRef::FromId(Param(r, "id"));
        j["ids"] = ids(b ? Dir->BuildingFirms(*b) : std::vector<int>{});
    } else if (what == "card") {
        const int f = Dir->FirmIndex(Param(r, "id"));
        return f < 0 ? JsonReply("{}", 404) : JsonReply(Catalog->CardBody(f));
    } else if (what == "firms") {
        // every firm of a region, in index order
        json a = json::array();
        for (int f = 0; f < Dir->FirmCount(); ++f)
            if (Dir->FirmInRegion(f, region))
                a.push_back(Dir->FirmId(f));
        j["ids"] = a;
    } else if (what == "site") {
        const int f = Dir->FirmIndex(Param(r, "id"));
        j["sites"] = json::array();
        if (f >= 0) {
            const TFirmInfo info = Dir->Firm(f);
            for (size_t s = 0; s < info.Sites.size(); ++s) {
                const TSiteTruth t = Sites->Truth(info, int(s));
                json site = {{"url", t.Url},
                             {"charset", t.Charset},
                             {"encoding", t.Encoding},
                             {"kind", int(t.Kind)},
                             {"pages", json::array()}};
                for (const TSitePage& p : t.Pages) {
                    json page = {{"path", p.Path}, {"status", p.Status}, {"linked", p.Linked}};
                    for (const TPlanted& e : p.Emails)
                        page["emails"].push_back(
                            {{"value", e.Value}, {"written", e.Written}, {"findable", e.Findable}});
                    for (const TPlanted& i : p.Inns)
                        page["inns"].push_back(
                            {{"value", i.Value}, {"written", i.Written}, {"findable", i.Findable}});
                    site["pages"].push_back(page);
                }
                j["sites"].push_back(site);
            }
        }
    } else {
        return JsonReply("{\"error\":\"unknown\"}", 404);
    }
    return JsonReply(j.dump());
}

TDirSim::TDirSim(TDirSimOptions options) : d(std::make_unique<TImpl>(options)) {
    d->Ca = options.Ca ? options.Ca : &DefaultTestCa();
    TDirectoryOptions dirOptions;
    dirOptions.Seed = options.Seed;
    dirOptions.KeyEpoch = options.KeyEpoch;
    dirOptions.Firms = options.Firms;
    dirOptions.BareIds = options.BareIds;
    dirOptions.SiteSlowRate = options.SiteSlowRate;
    dirOptions.SiteHangRate = options.SiteHangRate;
    dirOptions.FormulaNameRate = options.FormulaNameRate;
    dirOptions.SiteBombRate = options.SiteBombRate;
    dirOptions.NoPointShare = options.NoPointShare;
    dirOptions.BigRubric = options.BigRubric;
    dirOptions.BigRubricRegion = options.BigRubricRegion;
    dirOptions.BigRubricFirms = options.BigRubricFirms;
    dirOptions.StackedFirms = options.StackedFirms;
    d->Dir = std::make_unique<TDirectory>(dirOptions);
    TCatalogOptions catalog{options.CheckKey,    options.EmptyAs404,  options.PageCap,
                            options.NoPolygon,   options.NoRegionApi, options.SingleCardGet,
                            options.MaxPageSize, options.RequiredKey, options.MaxPageSizeFrom};
    catalog.Api2Gone = options.Api2Gone;
    catalog.NoContacts = options.NoContacts;
    catalog.ByidSingle = options.ByidSingle;
    catalog.ThinItemShare = options.ThinItemShare;
    d->Catalog = std::make_unique<TCatalog>(*d->Dir, catalog);
    d->Sites = std::make_unique<TSites>(*d->Dir, options.SlowMs);
    TTestServerOptions https;
    https.Tls = true;
    https.Ca = d->Ca;
    https.Port = options.HttpsPort;
    https.Threads = options.Threads;
    https.KeepAliveSeconds = options.KeepAliveSeconds;
    https.MaxRecorded = options.MaxRecorded;
    TTestServerOptions http = https;
    http.Tls = false;
    http.Port = options.HttpPort;
    d->Https = std::make_unique<TTestServer>(https);
    d->Http = std::make_unique<TTestServer>(http);
    d->Https->On(".*", [this](const TRecordedRequest& r) { return d->Handle(r, true); });
    d->Http->On(".*", [this](const TRecordedRequest& r) { return d->Handle(r, false); });
}

TDirSim::~TDirSim() {
    Stop();
}

void TDirSim::Start() {
    d->Https->Start();
    d->Http->Start();
    d->Dir->SetPorts(d->Https->Port(), d->Http->Port());
}

void TDirSim::Stop() {
    d->Https->Stop();
    d->Http->Stop();
}

QString TDirSim::HomeUrl() const {
    return QStringLiteral("https://localhost:%1/").arg(HttpsPort());
}
QString TDirSim::CatalogHost() const {
    return QStringLiteral("localhost:%1").arg(HttpsPort());
}
QString TDirSim::CaFile() const {
    return d->Ca->CaCertFile;
}
int TDirSim::HttpsPort() const {
    return d->Https->Port();
}
int TDirSim::HttpPort() const {
    return d->Http->Port();
}
std::string TDirSim::ApiKey() const {
    return d->Dir->ApiKey();
}

QString TDirSim::WriteIni(const QString& dir) const {
    QDir().mkpath(dir);
    const QString path = QDir(dir).absoluteFilePath(QStringLiteral("kestrune.ini"));
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(QStringLiteral("service/HomeUrl"), HomeUrl());
    ini.setValue(QStringLiteral("service/CatalogApiHost"), CatalogHost());
    ini.setValue(QStringLiteral("tls/ExtraCaFile"), CaFile());
    // The simulated firm sites live on loopback, which firm sites may not use by default.
    ini.setValue(QStringLiteral("sitecrawl/AllowPrivateAddresses"), true);
    ini.sync();
    return path;
}

TFaultPlan& TDirSim::Faults() {
    return d->Faults;
}
std::vector<TRecordedRequest> TDirSim::CatalogRequests() const {
    return d->Https->Requests();
}
std::vector<TRecordedRequest> TDirSim::SiteRequests() const {
    std::vector<TRecordedRequest> out;
    for (auto& r : d->Https->Requests())
        if (HostName(r.Host) != "localhost" && HostName(r.Host) != "127.0.0.1")
            out.push_back(r);
    for (auto& r : d->Http->Requests())
        out.push_back(r);
    return out;
}

const TDirectory& TDirSim::Directory() const {
    return *d->Dir;
}
const TCatalog& TDirSim::Catalog() const {
    return *d->Catalog;
}
const TSites& TDirSim::Sites() const {
    return *d->Sites;
}

namespace {
std::vector<std::string> IdsOf(const TDirectory& dir, const std::vector<int>& firms) {
    std::vector<std::string> out;
    out.reserve(firms.size());
    for (int f : firms)
        out.push_back(dir.FirmId(f));
    return out;
}
} // namespace

std::vector<std::string> TDirSim::RubricFirmIds(const std::string& regionId,
                                                const std::string& rubricId) const {
    return IdsOf(
        *d->Dir,
        d->Dir->FirmsOfRubricId(d->Dir->RegionIndex(regionId), rubricId).value_or(std::vector<int>{}));
}

std::vector<std::string> TDirSim::RubricFirmIdsWithPoint(const std::string& regionId,
                                                         const std::string& rubricId) const {
    return IdsOf(*d->Dir, d->Dir->ReachableFirms(d->Dir->RegionIndex(regionId), rubricId));
}

std::vector<std::string> TDirSim::SearchFirmIds(const std::string& regionId, const std::string& query) const {
    const auto s = d->Dir->Search(d->Dir->RegionIndex(regionId), query);
    return s ? IdsOf(*d->Dir, s->Firms) : std::vector<std::string>{};
}

bool TDirSim::IsAddressQuery(const std::string& regionId, const std::string& query) const {
    return !d->Dir->Search(d->Dir->RegionIndex(regionId), query).has_value();
}

std::vector<std::string> TDirSim::AddressBuildingIds(const std::string& regionId,
                                                     const std::string& query) const {
    std::vector<std::string> out;
    for (const TBuildingRef& b : d->Dir->AddressSearch(d->Dir->RegionIndex(regionId), query))
        out.push_back(b.Id());
    return out;
}

std::vector<std::string> TDirSim::BuildingFirmIds(const std::string& buildingId) const {
    const auto b = TBuildingRef::FromId(buildingId);
    return b ? IdsOf(*d->Dir, d->Dir->BuildingFirms(*b)) : std::vector<std::string>{};
}

std::string TDirSim::CardBody(const std::string& firmId, bool reviews) const {
    const int f = d->Dir->FirmIndex(firmId);
    return f < 0 ? std::string() : d->Catalog->CardBody(f, reviews);
}

TFirmInfo TDirSim::Firm(const std::string& firmId) const {
    return d->Dir->Firm(d->Dir->FirmIndex(firmId));
}

std::vector<TSiteTruth> TDirSim::SiteTruth(const std::string& firmId) const {
    std::vector<TSiteTruth> out;
    const TFirmInfo f = Firm(firmId);
    for (size_t s = 0; s < f.Sites.size(); ++s)
        out.push_back(d->Sites->Truth(f, int(s)));
    return out;
}

std::map<std::string, int> TDirSim::ServedCards() const {
    std::lock_guard lock(d->ServedMutex);
    return d->ServedCards;
}

std::vector<TServedList> TDirSim::ServedLists() const {
    std::lock_guard lock(d->ServedMutex);
    return d->ServedLists;
}

void TDirSim::ClearServed() {
    std::lock_guard lock(d->ServedMutex);
    d->ServedCards.clear();
    d->ServedLists.clear();
}
