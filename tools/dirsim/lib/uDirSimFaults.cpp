#include "uDirSimFaults.h"

#include "uDirSimData.h"

#include <cstdlib>

namespace dirsim {

namespace {
struct TName {
    TEndpoint Endpoint;
    const char* Name;
};
// EndpointName and EndpointFromName both search this table, so an endpoint without a row here
// prints as "?" and cannot be named in a flag.
constexpr TName kNames[] = {
    {TEndpoint::Any, "any"},
    {TEndpoint::Home, "home"},
    {TEndpoint::Rubricator, "rubricator"},
    {TEndpoint::RubricFirms, "rubric"},
    {TEndpoint::Search, "search"},
    {TEndpoint::Geo, "geo"},
    {TEndpoint::BuildingFirms, "building"},
    {TEndpoint::Card, "card"},
    {TEndpoint::Site, "site"},
    {TEndpoint::Region, "region"},
    {TEndpoint::Other, "other"},
};

// The whole text must be a number: "12ms" and "" fail and leave out untouched. strtol accepts a
// minus sign, so callers check the range themselves.
bool ParseInt(const std::string& s, int& out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0')
        return false;
    out = int(v);
    return true;
}
} // namespace

const char* EndpointName(TEndpoint e) {
    for (const TName& n : kNames)
        if (n.Endpoint == e)
            return n.Name;
    return "?";
}

std::optional<TEndpoint> EndpointFromName(const std::string& name) {
    for (const TName& n : kNames)
        if (name == n.Name)
            return n.Endpoint;
    return std::nullopt;
}

void TFaultPlan::Add(const TFaultRule& rule) {
    std::lock_guard lock(Mutex);
    Rules.push_back({rule, 0});
}

// Turns the list into rules with fixed request numbers. After 4 card requests, {Status, None,
// Drop} adds rules for requests 5 and 7; None adds no rule but still uses up number 6.
void TFaultPlan::Sequence(TEndpoint endpoint, const std::vector<TSimFault>& faults) {
    std::lock_guard lock(Mutex);
    const int base = Counts[int(endpoint)];
    for (size_t i = 0; i < faults.size(); ++i) {
        if (faults[i].Kind == TSimFault::TKind::None)
            continue;
        TFaultRule rule;
        rule.Endpoint = endpoint;
        rule.Fault = faults[i];
        rule.Nth = base + int(i) + 1;
        Rules.push_back({rule, 0});
    }
}

// A negative maximum is stored as it is and means a fixed delay. Minimum 0 with maximum 0 or less
// reads as "not set" in Decide, which then uses the latency of Any.
void TFaultPlan::SetLatency(TEndpoint endpoint, int minMs, int maxMs) {
    std::lock_guard lock(Mutex);
    LatencyMin[int(endpoint)] = std::max(0, minMs);
    LatencyMax[int(endpoint)] = maxMs;
}

void TFaultPlan::Clear() {
    std::lock_guard lock(Mutex);
    Rules.clear();
    for (int i = 0; i < kEndpointCount; ++i)
        LatencyMin[i] = LatencyMax[i] = 0;
}

// Fired tallies stay, so a rule that has used up its Times remains silent, while a rule with Nth
// can match again.
void TFaultPlan::ResetCounts() {
    std::lock_guard lock(Mutex);
    for (int& c : Counts)
        c = 0;
}

int TFaultPlan::Count(TEndpoint endpoint) const {
    std::lock_guard lock(Mutex);
    return Counts[int(endpoint)];
}

TDecision TFaultPlan::Decide(TEndpoint endpoint, const std::string& target) {
    std::lock_guard lock(Mutex);
    const int n = ++Counts[int(endpoint)];
    ++Counts[int(TEndpoint::Any)];
    TDecision d;
    // Keyed by the request's number on its endpoint, so the draws do not depend on how requests to
    // different endpoints interleave, and they repeat after ResetCounts.
    TRng rng = TRng::For(Seed, 0xFA17, uint64_t(endpoint), uint64_t(n));
    int lat = int(endpoint);
    if (LatencyMin[lat] == 0 && LatencyMax[lat] <= 0)
        lat = int(TEndpoint::Any);
    d.DelayMs = LatencyMin[lat];
    // The + 1 makes the maximum reachable: 100 to 300 gives 100 + Below(201), that is 100 to 300.
    if (LatencyMax[lat] > LatencyMin[lat])
        d.DelayMs += rng.Below(LatencyMax[lat] - LatencyMin[lat] + 1);
    for (TRuleState& s : Rules) {
        const TFaultRule& r = s.Rule;
        if (r.Endpoint != TEndpoint::Any && r.Endpoint != endpoint)
            continue;
        // A rule for Any compares Nth with the total over the endpoints, other rules with their
        // own endpoint's number.
        if (r.Nth > 0 && r.Nth != (r.Endpoint == TEndpoint::Any ? Counts[int(TEndpoint::Any)] : n))
            continue;
        if (r.Times >= 0 && s.Fired >= r.Times)
            continue;
        if (!r.Match.empty() && target.find(r.Match) == std::string::npos)
            continue;
        // The chance comes last, so a draw is spent only on a request that meets the other
        // conditions.
        if (r.Rate < 1.0 && !rng.Chance(r.Rate))
            continue;
        // Only the winning rule is charged; later rules keep their remaining Times.
        ++s.Fired;
        d.Fault = r.Fault;
        break;
    }
    return d;
}

std::optional<TFaultRule> ParseFaultFlag(const std::string& flagText, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<TFaultRule> {
        if (error)
            *error = "fault '" + flagText + "': " + why;
        return std::nullopt;
    };
    std::string text = flagText;
    TFaultRule rule;
    if (const size_t tilde = text.find('~'); tilde != std::string::npos) {
        rule.Match = text.substr(tilde + 1);
        text.erase(tilde);
    }
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return fail("expected ENDPOINT:KIND");
    const auto endpoint = EndpointFromName(text.substr(0, colon));
    if (!endpoint)
        return fail("unknown endpoint");
    rule.Endpoint = *endpoint;
    std::string rest = text.substr(colon + 1);
    // suffixes, right to left: %RATE, xTIMES, @N
    if (const size_t p = rest.rfind('%'); p != std::string::npos) {
        char* end = nullptr;
        rule.Rate = std::strtod(rest.c_str() + p + 1, &end);
        if (*end != '\0' || rule.Rate < 0 || rule.Rate > 1)
            return fail("bad rate");
        rest.erase(p);
    }
    if (const size_t p = rest.rfind('x'); p != std::string::npos && p > 0) {
        if (!ParseInt(rest.substr(p + 1), rule.Times))
            return fail("bad count after x");
        rest.erase(p);
    }
    if (const size_t p = rest.rfind('@'); p != std::string::npos) {
        if (!ParseInt(rest.substr(p + 1), rule.Nth) || rule.Nth < 1)
            return fail("bad request number after @");
        rest.erase(p);
    }
    std::string kind = rest, arg;
    if (const size_t p = rest.find_first_of(":/"); p != std::string::npos) {
        kind = rest.substr(0, p);
        arg = rest.substr(p + 1);
    }
    int number = 0;
    if (ParseInt(kind, number) && number >= 100 && number <= 599) {
        int seconds = -1;
        const bool asDate = arg.rfind("date", 0) == 0;
        if (!arg.empty() && (!ParseInt(asDate ? arg.substr(4) : arg, seconds) || seconds < 0))
            return fail("bad Retry-After seconds");
        rule.Fault = TSimFault::Status(number, seconds, asDate);
    } else if (kind == "noapi") {
        rule.Fault = TSimFault::NoApiVersion();
    } else if (kind == "error403" || kind == "error400" || kind == "error404") {
        int http = 200;
        if (!arg.empty() && !ParseInt(arg, http))
            return fail("bad HTTP status after /");
        rule.Fault = TSimFault::ServiceError(std::stoi(kind.substr(5)), http);
    } else if (kind == "reset") {
        rule.Fault = TSimFault::Reset();
    } else if (kind == "stall") {
        int ms = -1;
        if (!arg.empty() && !ParseInt(arg, ms))
            return fail("bad stall time");
        rule.Fault = TSimFault::Stall(ms);
    } else if (kind == "drop") {
        rule.Fault = TSimFault::Drop();
    } else if (kind == "empty") {
        rule.Fault = TSimFault::Empty();
    } else if (kind == "noitems") {
        rule.Fault = TSimFault::Items(TSimFault::TKind::NoItems);
    } else if (kind == "idonly") {
        rule.Fault = TSimFault::Items(TSimFault::TKind::IdOnly);
    } else if (kind == "noname") {
        rule.Fault = TSimFault::Items(TSimFault::TKind::NoName);
    } else if (kind == "cut") {
        int bytes = -1;
        if (!arg.empty() && (!ParseInt(arg, bytes) || bytes < 0))
            return fail("bad cut length");
        rule.Fault = TSimFault::Cut(bytes);
    } else {
        return fail("unknown kind '" + kind + "'");
    }
    return rule;
}

// "card:100-300" fills both bounds; "card:100" leaves MaxMs at -1, which SetLatency takes as a
// fixed delay.
std::optional<TLatencyFlag> ParseLatencyFlag(const std::string& text, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<TLatencyFlag> {
        if (error)
            *error = "latency '" + text + "': " + why;
        return std::nullopt;
    };
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return fail("expected ENDPOINT:MS or ENDPOINT:MIN-MAX");
    const auto endpoint = EndpointFromName(text.substr(0, colon));
    if (!endpoint)
        return fail("unknown endpoint");
    TLatencyFlag l;
    l.Endpoint = *endpoint;
    const std::string range = text.substr(colon + 1);
    // A leading minus counts as the dash, so "-5" has an empty minimum and fails as a bad range.
    const size_t dash = range.find('-');
    if (dash == std::string::npos) {
        if (!ParseInt(range, l.MinMs) || l.MinMs < 0)
            return fail("bad milliseconds");
    } else if (!ParseInt(range.substr(0, dash), l.MinMs) || !ParseInt(range.substr(dash + 1), l.MaxMs) ||
               l.MinMs < 0 || l.MaxMs < l.MinMs) {
        return fail("bad range");
    }
    return l;
}

} // namespace dirsim
