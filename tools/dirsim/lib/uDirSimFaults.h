#pragma once
// Fault injection and latency for the directory simulator, set per endpoint: by the request's number
// on its endpoint ("the third card request"), by a scripted sequence of the next requests, by a rate,
// or for requests whose address contains a text. Thread-safe: rules may change while requests run.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dirsim {

enum class TEndpoint {
    Any,           // matches every endpoint in a rule
    Home,          // the service home page and its other pages
    Rubricator,    // /2.0/catalog/rubric/list
    RubricFirms,   // /2.0/catalog/branch/list?rubric_id=... (a group id lists all its rubrics)
    Search,        // /2.0/catalog/branch/search
    Geo,           // /2.0/geo/search
    BuildingFirms, // /2.0/catalog/branch/list?building_id=...
    Card,          // /2.0/catalog/branch/get
    Site,          // firm web sites and the redirect wrapper
    Region,        // /2.0/region/get
    Other,         // anything else under the catalog host
};
inline constexpr int kEndpointCount = int(TEndpoint::Other) + 1;

// Names as the program's flags write them: home, rubricator, rubric, search, geo, building, card, site,
// region, any.
const char* EndpointName(TEndpoint e);
std::optional<TEndpoint> EndpointFromName(const std::string& name);

struct TSimFault {
    enum class TKind {
        None,
        Status,       // HTTP status (500 "Internal Server Error", 404 "Not Found", ...) with a short body
        NoApiVersion, // the normal answer without "api_version" in it
        ServiceError, // the service's own error form: meta.code and meta.error under HTTP status HttpStatus
        Reset,        // TCP reset in the middle of the body
        Stall,        // the body stops in the middle for StallMs (-1: for good)
        Drop,         // the connection is reset before any answer
        Empty,        // status 200 and no body at all
        Cut,          // the normal answer's first CutBytes sent as a whole response (-1: half)
        NoItems,      // the normal answer with an empty item list (total 0)
        IdOnly,       // the normal answer's items with their "id" alone
        NoName,       // the normal answer's items without "name_ex"
    };
    TKind Kind = TKind::None;
    int HttpStatus = 500;          // Status; ServiceError: the HTTP status it comes with (200 or 4xx)
    int MetaCode = 403;            // ServiceError
    int StallMs = -1;              // Stall
    int RetryAfterS = -1;          // Status: a Retry-After header of that many seconds (-1: none)
    bool RetryAfterAsDate = false; // ... written as the HTTP date that many seconds ahead
    long long CutBytes = -1;       // Cut
    std::string ErrorType = {};    // ServiceError: meta.error.type instead of the code's usual one

    static TSimFault None() { return {}; }
    static TSimFault Status(int httpStatus, int retryAfterS = -1, bool asDate = false) {
        return {TKind::Status, httpStatus, 0, -1, retryAfterS, asDate};
    }
    static TSimFault NoApiVersion() { return {TKind::NoApiVersion, 200, 0, -1}; }
    static TSimFault ServiceError(int metaCode, int httpStatus = 200, std::string type = {}) {
        TSimFault f{TKind::ServiceError, httpStatus, metaCode, -1};
        f.ErrorType = std::move(type);
        return f;
    }
    static TSimFault Reset() { return {TKind::Reset, 200, 0, -1}; }
    static TSimFault Stall(int ms = -1) { return {TKind::Stall, 200, 0, ms}; }
    static TSimFault Drop() { return {TKind::Drop, 200, 0, -1}; }
    static TSimFault Empty() { return {TKind::Empty, 200, 0, -1}; }
    static TSimFault Items(TKind kind) { return {kind, 200, 0, -1}; }
    static TSimFault Cut(long long bytes = -1) {
        TSimFault f{TKind::Cut, 200, 0, -1};
        f.CutBytes = bytes;
        return f;
    }
};

struct TFaultRule {
    TEndpoint Endpoint = TEndpoint::Any;
    TSimFault Fault;
    int Nth = 0;    // > 0: only the Nth request of the endpoint (counted from 1 since start or ResetCounts)
    int Times = -1; // fires at most this often (-1: no limit)
    double Rate = 1.0; // chance for each request the rule applies to (deterministic from the seed)
    std::string Match; // only requests whose path and query contain this text (as sent, still encoded)
};

struct TDecision {
    TSimFault Fault;
    int DelayMs = 0;
};

class TFaultPlan {
public:
    explicit TFaultPlan(uint64_t seed) : Seed(seed) {}

    void Add(const TFaultRule& rule);
    // The next requests of the endpoint get these faults in order (TSimFault::None() lets one pass).
    void Sequence(TEndpoint endpoint, const std::vector<TSimFault>& faults);
    // A delay before every answer of the endpoint: fixed (maxMs < 0) or uniform in [minMs, maxMs].
    void SetLatency(TEndpoint endpoint, int minMs, int maxMs = -1);
    void Clear(); // rules and latencies; counts stay
    void ResetCounts();
    int Count(TEndpoint endpoint) const;

    // Counts the request and says what happens to it: the first rule that applies wins.
    TDecision Decide(TEndpoint endpoint, const std::string& target);

private:
    struct TRuleState {
        TFaultRule Rule;
        int Fired = 0;
    };
    uint64_t Seed;
    mutable std::mutex Mutex;
    std::vector<TRuleState> Rules;
    int Counts[kEndpointCount] = {};
    int LatencyMin[kEndpointCount] = {};
    int LatencyMax[kEndpointCount] = {};
};

// "ENDPOINT:KIND[@N][xTIMES][%RATE][~MATCH]", KIND one of 500 (any status, optionally with a
// Retry-After: 429:7 in seconds, 429:date7 as the HTTP date 7 s ahead), noapi, error403,
// error404 (the service's "nothing found") or error400[/HTTPSTATUS], reset, stall[:MS], drop, empty,
// cut[:BYTES], noitems, idonly, noname. Examples: card:500@3, search:reset%0.1, rubric:noapi,
// card:error403/200x2, card:stall:2000~id=7000, card:noname~id=7000.
std::optional<TFaultRule> ParseFaultFlag(const std::string& text, std::string* error);
// "ENDPOINT:MS" or "ENDPOINT:MIN-MAX".
struct TLatencyFlag {
    TEndpoint Endpoint = TEndpoint::Any;
    int MinMs = 0, MaxMs = -1;
};
std::optional<TLatencyFlag> ParseLatencyFlag(const std::string& text, std::string* error);

} // namespace dirsim
