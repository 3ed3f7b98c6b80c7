#pragma once
// The simulated directory's data: regions, the rubricator, firms, buildings and firm web sites, all
// derived from a seed and a size. A firm keeps a few bytes of identity (region, rubrics, building);
// its card and its sites are derived again whenever they are asked for, so a directory of 100 000
// firms costs a few megabytes and the same seed always yields the same bytes.
//
// Immutable after construction: any thread may read it at any time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dirsim {

// A deterministic generator (splitmix64) keyed by the seed and a few numbers.
class TRng {
public:
    explicit TRng(uint64_t state) : S(state) {}
    static TRng For(uint64_t seed, uint64_t a, uint64_t b = 0, uint64_t c = 0);
    uint64_t Next();
    int Below(int n); // 0 .. n-1
    bool Chance(double p);
    double Unit(); // [0, 1)

private:
    uint64_t S;
};
uint64_t Mix(uint64_t x);

struct TRegionInfo {
    std::string Id, Name, Code, CountryCode;
    bool HasFirms = false;       // the loader keeps it and firms are placed in it
    std::string SettlementsJson; // the region's "settlements" member as JSON text; empty: none
    std::string Oblast;          // the adm_div "region" name
    std::string PhoneCode;       // digits after the country code
    std::string CountryDial;     // "7", "380", "996"
    double Lat = 0, Lon = 0;
    int TimezoneOffset = 180; // minutes
    int Weight = 0;           // share of the firms
};

struct TRubricInfo {
    std::string Id, Name, Alias;
    int ShortId = 0;
    std::vector<int> Groups; // a rubric may stand in two groups, with the same id
};

struct TGroupInfo {
    std::string Id, Name, Alias;
    std::vector<int> Rubrics;
};

struct TBuildingRef {
    int Region = 0, Street = 0, House = 0; // House from 1
    std::string Id() const;
    static std::optional<TBuildingRef> FromId(const std::string& id);
    bool operator==(const TBuildingRef&) const = default;
};

struct TContact {
    std::string Type, Text, Value, Comment, Alias;
};

enum class TSiteKind { Normal, Slow, Hanging, Missing, Empty, Redirecting };

struct TSiteInfo {
    int Slot = 0; // 0.. within the firm
    bool Https = false;
    bool Cyrillic = false; // its host label is Cyrillic, written in Punycode
    bool Wrapped = false;  // the card gives it inside a redirect address ("...?http...")
    TSiteKind Kind = TSiteKind::Normal;
    bool Bombs = false;   // the home page links many 60 MB pages and gzip bombs
    std::string Encoding; // "", "gzip" or "deflate" for pages sent to clients that accept it
    std::string Label;    // the host's first label, ASCII (xn-- form for Cyrillic)
    std::string UnicodeLabel;
    std::string Url;       // scheme://label.localhost:port/
    std::string CardValue; // the website contact's value in the card
};

struct TAdmDiv {
    std::string Type, Name, Id;
    bool IsDefault = false;
    bool NullName = false; // "name": null
};

struct TAttributeGroup {
    std::string Name;
    std::vector<std::string> Attributes;
    bool WithoutAttributes = false; // the group has no "attributes" member at all
};

struct TWorkDay {
    std::string Key; // Mon..Sun
    std::vector<std::pair<std::string, std::string>> Hours;
};

// Everything a firm's card holds, in plain values (the answers render it, ground truth hands it out).
struct TFirmInfo {
    uint32_t Index = 0;
    int Region = 0;
    int Region2 = -1; // listed in this region too
    std::string ShortId, Hash;
    std::string Id; // as lists give it: ShortId "_" Hash, or ShortId alone with bare ids
    std::string Name, Primary, Extension;
    bool OwnBranch = false; // the name contains "2ГИС"
    std::vector<int> Rubrics;
    TBuildingRef Building;
    std::string AddressName, GeometryName, BuildingName, Office, AddressComment, Postcode, StreetName,
        HouseText;
    bool HasAdmDiv = true;
    std::vector<TAdmDiv> AdmDiv;
    double Lat = 0, Lon = 0;
    bool HasPoint = true;        // false: the card has no "point" and no area finds the firm
    bool LegacyContacts = false; // "contacts" instead of "contact_groups"
    std::vector<std::vector<TContact>> ContactGroups;
    std::vector<TSiteInfo> Sites;
    bool HasSchedule = false;
    std::vector<TWorkDay> Schedule;
    std::string ScheduleComment;
    std::vector<TAttributeGroup> AttributeGroups;
    std::string CreatedAt, UpdatedAt;
    std::string OrgId;
    int BranchCount = 1;
    std::string Inn;     // the firm's own taxpayer number, valid
    int ReviewCount = 0; // the card's reviews (asked for with items.reviews); none below 1
    double Rating = 0;
    // Messengers are contacts ("telegram", "whatsapp", "viber"); a district is an adm_div of type "district".
    bool TemporaryClosed = false;
    std::string ClosedReason;     // of a temporary closure: "unknown", "opening_soon", or "" for a plain true
    std::string DeletedAt;        // dates.deleted_at of a firm the directory removed; empty while listed
    std::vector<int> PhotoAlbums; // photos of each album; no external_content without one
};

struct TDirectoryOptions {
    uint64_t Seed = 1;
    int Firms = 2000;
    bool BareIds = false;
    double SiteSlowRate = 0.02;
    double SiteHangRate = 0.01;
    int KeyEpoch = 0;           // another epoch: the same data under another key, as after a key change
    double FormulaNameRate = 0; // share of firms whose name, description and address begin like a formula
    double SiteBombRate = 0;    // share of sites whose home page links 60 MB pages and gzip bombs
    double NoPointShare = 0;    // share of firms without coordinates
    // One rubric made large in one region: BigRubricFirms more firms (after the Firms others), listed
    // only there and only in that rubric (a name or an id); the first StackedFirms of them share
    // one point, the region's centre (a shopping centre no map window can cut apart).
    std::string BigRubric = {};
    std::string BigRubricRegion = "1";
    int BigRubricFirms = 0;
    int StackedFirms = 0;
};

class TDirectory {
public:
    explicit TDirectory(const TDirectoryOptions& options);
    ~TDirectory();

    const TDirectoryOptions& Options() const { return Opt; }
    // The ports that site addresses carry; set once, before anything is served.
    void SetPorts(int httpsPort, int httpPort);
    int HttpsPort() const { return HttpsPortValue.load(); }
    int HttpPort() const { return HttpPortValue.load(); }

    const std::vector<TRegionInfo>& Regions() const;
    const std::vector<TGroupInfo>& Groups() const;
    const std::vector<TRubricInfo>& Rubrics() const;
    int RegionIndex(const std::string& id) const; // -1 when unknown
    int RubricIndex(const std::string& id) const; // -1 when unknown
    int FirmCount() const;

    std::string ApiKey() const;
    std::string ApiVersion() const { return "2.0.1.6.353"; }
    std::string IssueDate() const;

    // Firm index of an id in any accepted form ("SHORT_HASH" or "SHORT"); -1 when unknown.
    int FirmIndex(const std::string& id) const;
    TFirmInfo Firm(int index) const;
    bool FirmInRegion(int index, int region) const; // listed there (its own region or a second one)
    // The firm's coordinates in millionths of a degree; false when it has none.
    bool FirmPoint(int index, int64_t& lonE6, int64_t& latE6) const;
    // The region's boundary as region/get gives it: a WKT polygon around every point of its firms.
    std::string RegionBounds(int region) const;
    // The firms of a rubric list (as FirmsOfRubricId) that have a point inside the region's boundary:
    // what map windows can reach.
    std::vector<int> ReachableFirms(int region, const std::string& rubricId) const;
    std::string FirmId(int index) const;

    // Lists as the service gives them, in order, repeats included.
    std::vector<int> RubricFirms(int region, int rubric) const;
    // The firms the list request gives for a rubric id, or for a group's id the firms of all its
    // rubrics (each once, in rubric order), for a comma list of ids the firms of each; empty optional
    // for an unknown id.
    std::optional<std::vector<int>> FirmsOfRubricId(int region, const std::string& id) const;
    std::vector<int> BuildingFirms(const TBuildingRef& b) const;
    int RubricFirmCount(int region, int rubric) const;
    // A firm search: the rubrics whose names match the query and the firms they and the firm names give.
    // Empty optional: the query reads as a street address (the service answers it without "dym").
    struct TSearch {
        std::vector<int> Rubrics;
        std::vector<int> Firms;
    };
    std::optional<TSearch> Search(int region, const std::string& query) const;
    // Buildings an address query finds (at most `limit`), best first.
    std::vector<TBuildingRef> AddressSearch(int region, const std::string& query, size_t limit = 10) const;
    bool BuildingExists(const TBuildingRef& b) const;
    std::string StreetName(int region, int street) const;
    std::string BuildingAddressName(const TBuildingRef& b) const;
    std::string BuildingName(const TBuildingRef& b) const; // empty for ordinary houses
    int StreetCount() const;
    int HouseCount() const;

    // Sites: the firm and slot a *.localhost host label belongs to.
    struct TSiteRef {
        int Firm = -1, Slot = 0;
    };
    std::optional<TSiteRef> SiteByLabel(const std::string& label) const;

private:
    struct TIndex;
    TDirectoryOptions Opt;
    std::atomic<int> HttpsPortValue{0}, HttpPortValue{0};
    std::unique_ptr<TIndex> Idx;
};

// RFC 3492 for one label (no "xn--" prefix); the input is UTF-8.
std::string PunycodeEncode(const std::string& utf8Label);
// Lower-case Latin form of Russian text for aliases and host names.
std::string Transliterate(const std::string& utf8);
// A valid 10-digit (legal entity) or 12-digit (individual) taxpayer number from the digits given.
std::string MakeInn(TRng& rng, bool individual);
bool InnChecksOut(const std::string& digits);

} // namespace dirsim
