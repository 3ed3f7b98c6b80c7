#pragma once
// The directory simulator: the service's home page and catalog API over HTTPS on localhost, and the
// firms' web sites on *.localhost over HTTP and HTTPS, answering from a directory generated from a
// seed and a size, with faults and latency on request and a record of what it served.
//
//   TDirSim sim({.Seed = 7, .Firms = 500});
//   sim.Start();                                   // both servers listen when it returns
//   sim.WriteIni(dataDir);                         // kestrune.ini: home URL, catalog host, test CA
//   sim.Faults().Sequence(dirsim::TEndpoint::Card, // the third card request gets a 500
//       {TSimFault::None(), TSimFault::None(), TSimFault::Status(500)});
//   ... run a harvest against sim.HomeUrl() / sim.CatalogHost(), trusting sim.CaFile() ...
//   sim.RubricFirmIds("32", "164");                // what the rubric lists, page by page, in order
//   sim.ServedCards();                             // which cards went out, how often
//
// Threads: construct, Start, Stop and destroy on one thread. Everything else may be called from any
// thread while the servers run (fault rules take effect at the next request); requests are answered
// on the servers' pool threads.
//
// Hosts: https://localhost:PORT/ is the home page and the catalog API (PORT = HttpsPort()); firm sites
// are http://LABEL.localhost:HTTPPORT/ or https://LABEL.localhost:PORT/; the card's wrapped site
// addresses point at http://link.localhost:HTTPPORT/...?TARGET, which redirects to TARGET. Ground truth
// is also served as JSON under https://localhost:PORT/_dirsim/ (stats, rubric, search, address,
// building, card, firm, site) for scripts.

#include "uDirSimAnswers.h"
#include "uDirSimData.h"
#include "uDirSimFaults.h"
#include "uDirSimSites.h"
#include "uTestCa.h"

#include <QString>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct TRecordedRequest;

struct TDirSimOptions {
    uint64_t Seed = 1;
    int Firms = 2000;
    bool BareIds = false;       // lists give bare numeric ids and the hash in a member of its own
    bool CheckKey = true;       // catalog requests without the home page's key get meta.code 403
    bool EmptyAs404 = false;    // empty results as meta.code 404 "Results not found"
    int PageCap = 0;            // > 0: list and search pages past this one answer as page 1
    int KeyEpoch = 0;           // another epoch: the same data under another key
    bool SingleCardGet = false; // card requests answer their first id only (a service that ignores the rest)
    int MaxPageSize = 0;        // > 0: list and search pages larger than this are refused
    int MaxPageSizeFrom = 1;    // ... from this page on (page 1 of any size taken when above 1)
    std::string RequiredKey{};  // not empty: the operator's key; any other gets the 403 error form
    int HttpsPort = 0;          // 0: ephemeral
    int HttpPort = 0;
    const TTestCa* Ca = nullptr; // null: DefaultTestCa()
    int Threads = 256;           // per server; each open connection holds one, idle ones too
    int KeepAliveSeconds = 2;    // an idle connection frees its thread after this
    double SiteSlowRate = 0.02;  // share of sites whose home page is slow
    double SiteHangRate = 0.01;  // share of sites whose home page never finishes
    int SlowMs = 1500;           // how slow a slow page is
    double FormulaNameRate = 0;  // share of firms whose name, description and address begin with =, +, - or @
    double SiteBombRate = 0;     // share of sites whose home page links 60 MB pages and gzip bombs
    double NoPointShare = 0;     // share of firms without coordinates
    std::string BigRubric = {};  // a rubric (name or id) made large in one region: see TDirectoryOptions
    std::string BigRubricRegion = "1";
    int BigRubricFirms = 0;
    int StackedFirms = 0;        // of those, firms at one point, the region's centre
    bool NoPolygon = false;      // list and search requests refuse "polygon" with the parameter error
    bool NoRegionApi = false;    // region/get refuses the key
    int Api2Gone = 0;            // 404 or 410: the 2.0 firm methods refused as methods with that status
    bool NoContacts = false;     // 3.0 items without contact_groups (a key without the contacts right)
    bool ByidSingle = false;     // 3.0 byid answers its first id only
    double ThinItemShare = 0;    // share of firms 3.0 lists give without their card fields
    size_t MaxRecorded = 100000; // requests kept for Requests()
    bool Log = false;            // one line per request on stderr
};

// One list page that went out without a fault.
struct TServedList {
    dirsim::TEndpoint Endpoint = dirsim::TEndpoint::Any;
    std::string Region; // region id
    std::string Key;    // rubric id, query text or building id
    int Page = 1;
    int Total = 0;
    std::vector<std::string> Ids;   // firm ids (building ids for the address search)
    std::vector<std::string> Cards; // of those, the firms a 3.0 list gave with their whole card
    std::string Area;               // "polygon=..." or "point1=...&point2=..."; empty for the whole region
};

class TDirSim {
public:
    explicit TDirSim(TDirSimOptions options = {});
    ~TDirSim();
    TDirSim(const TDirSim&) = delete;
    TDirSim& operator=(const TDirSim&) = delete;

    void Start();
    void Stop();

    QString HomeUrl() const;     // https://localhost:PORT/
    QString CatalogHost() const; // localhost:PORT
    QString CaFile() const;      // the CA to trust
    int HttpsPort() const;
    int HttpPort() const;
    std::string ApiKey() const;
    // Writes (or updates) DIR/kestrune.ini so that the program talks to this simulator; returns its path.
    QString WriteIni(const QString& dir) const;

    dirsim::TFaultPlan& Faults();
    // Requests received so far, both servers, in arrival order per server (catalog first).
    std::vector<TRecordedRequest> CatalogRequests() const;
    std::vector<TRecordedRequest> SiteRequests() const;

    // Ground truth: what the directory holds and lists, whatever was asked so far.
    const dirsim::TDirectory& Directory() const;
    const dirsim::TCatalog& Catalog() const;
    const dirsim::TSites& Sites() const;
    std::vector<std::string> RubricFirmIds(const std::string& regionId, const std::string& rubricId) const;
    // Of those, the firms that have coordinates inside the region's boundary: what map windows reach.
    std::vector<std::string> RubricFirmIdsWithPoint(const std::string& regionId,
                                                    const std::string& rubricId) const;
    // Empty when the query is taken for an address (see AddressBuildingIds and BuildingFirmIds).
    std::vector<std::string> SearchFirmIds(const std::string& regionId, const std::string& query) const;
    bool IsAddressQuery(const std::string& regionId, const std::string& query) const;
    std::vector<std::string> AddressBuildingIds(const std::string& regionId, const std::string& query) const;
    std::vector<std::string> BuildingFirmIds(const std::string& buildingId) const;
    // Exactly what the card request returns; with `reviews`, one that asks for items.reviews.
    std::string CardBody(const std::string& firmId, bool reviews = false) const;
    dirsim::TFirmInfo Firm(const std::string& firmId) const;
    std::vector<dirsim::TSiteTruth> SiteTruth(const std::string& firmId) const;

    // What actually went out (answers without a fault). Cards are those of card requests; a 3.0
    // list's whole cards are in ServedLists.
    std::map<std::string, int> ServedCards() const; // firm id -> times
    std::vector<TServedList> ServedLists() const;
    void ClearServed();

private:
    struct TImpl;
    std::unique_ptr<TImpl> d;
};
