#include "uDirSimData.h"

#include "uDirSimTables.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

namespace dirsim {

using namespace tables;

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

TRng TRng::For(uint64_t seed, uint64_t a, uint64_t b, uint64_t c) {
    return TRng(Mix(seed ^ Mix(a ^ Mix(b ^ Mix(c + 0x5151)))));
}

uint64_t TRng::Next() {
    S += 0x9E3779B97F4A7C15ull;
    uint64_t z = S;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int TRng::Below(int n) {
    return n <= 1 ? 0 : int(Next() % uint64_t(n));
}
double TRng::Unit() {
    return double(Next() >> 11) / double(1ull << 53);
}
bool TRng::Chance(double p) {
    return Unit() < p;
}

namespace {

constexpr int kRegionCount = int(std::size(kRegions));
constexpr int kRubricCount = int(std::size(kRubrics));
constexpr int kStreetCount = int(std::size(kStreets));
constexpr int kHouseCount = 80;
constexpr uint64_t kIdBase = 70000001000000000ull;
constexpr uint64_t kIdSpan = 1000000000ull;
constexpr uint64_t kIdMul = 48271; // odd and not a multiple of 5: a bijection modulo 10^9

// Salts keep the generators of a firm's parts apart, so adding a part changes no other.
enum TSalt : uint64_t {
    kCore = 1,
    kName,
    kHash,
    kContacts,
    kSites,
    kSchedule,
    kAttrs,
    kAddress,
    kDates,
    kOrg,
    kPoint,
    kLeads
};

uint64_t ModInverse(uint64_t a, uint64_t m) {
    __int128 t = 0, newT = 1, r = m, newR = a;
    while (newR != 0) {
        const __int128 q = r / newR;
        std::tie(t, newT) = std::make_pair(newT, t - q * newT);
        std::tie(r, newR) = std::make_pair(newR, r - q * newR);
    }
    if (t < 0)
        t += m;
    return uint64_t(t);
}

std::string Lower(const std::string& s) {
    return QString::fromUtf8(s).toLower().toStdString();
}

std::string Digits(TRng& rng, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += char('0' + rng.Below(10));
    return s;
}

const char kFigureDash[] = "\xE2\x80\x92"; // U+2012, how the service writes phone numbers

struct TFirmCore {
    uint16_t Region = 0;
    int16_t Region2 = -1;
    uint8_t RubricCount = 0;
    std::array<uint16_t, 4> Rubric{};
    uint16_t Street = 0, House = 1;
    bool HasPoint = true;
    int32_t LonE6 = 0, LatE6 = 0;
};

void FillName(uint64_t seed, int index, const TRubricRow& mainRubric, TFirmInfo& f);

uint64_t BuildingKey(int region, int street, int house) {
    return (uint64_t(region) << 32) | (uint64_t(street) << 16) | uint64_t(house);
}

// Stems so that "аптека" finds "Аптеки" and "банкетный зал" finds "Банкетные залы".
std::string Stem(const QString& w) {
    return w.left(std::max<qsizetype>(3, w.size() - 2)).toStdString();
}

std::vector<QString> Words(const QString& text) {
    std::vector<QString> out;
    QString cur;
    for (const QChar c : text) {
        if (c.isLetterOrNumber()) {
            cur += c.toLower();
        } else if (!cur.isEmpty()) {
            out.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.isEmpty())
        out.push_back(cur);
    return out;
}

} // namespace

struct TDirectory::TIndex {
    std::vector<TRegionInfo> Regions;
    std::vector<TGroupInfo> Groups;
    std::vector<TRubricInfo> Rubrics;
    std::vector<TFirmCore> Firms;
    std::vector<std::vector<std::vector<uint32_t>>> ByRegionRubric; // [region][rubric]
    std::unordered_map<uint64_t, std::vector<uint32_t>> ByBuilding;
    uint64_t IdAdd = 0, IdInv = 0;

    std::once_flag NamesOnce;
    std::vector<std::string> LowerNames;

    std::mutex SearchMutex;
    std::map<std::pair<int, std::string>, std::optional<TSearch>> SearchCache;
};

TDirectory::TDirectory(const TDirectoryOptions& options) : Opt(options), Idx(std::make_unique<TIndex>()) {
    Opt.Firms = std::max(0, Opt.Firms);
    TIndex& x = *Idx;
    for (const TRegionRow& r : kRegions) {
        TRegionInfo info;
        info.Id = r.Id;
        info.Name = r.Name;
        info.Code = r.Code;
        info.CountryCode = r.CountryCode;
        info.HasFirms = r.HasFirms;
        info.SettlementsJson = r.Settlements ? r.Settlements : "";
        info.Oblast = r.Oblast;
        info.PhoneCode = r.PhoneCode;
        info.CountryDial = r.Dial;
        info.Lat = r.Lat;
        info.Lon = r.Lon;
        info.TimezoneOffset = r.Tz;
        info.Weight = r.Weight;
        x.Regions.push_back(info);
    }
    for (const TGroupRow& g : kGroups)
        x.Groups.push_back({g.Id, g.Name, Transliterate(g.Name), {}});
    for (int i = 0; i < kRubricCount; ++i) {
        const TRubricRow& r = kRubrics[i];
        TRubricInfo info{r.Id, r.Name, Transliterate(r.Name), std::stoi(r.Id), {r.Group}};
        if (r.SecondGroup >= 0)
            info.Groups.push_back(r.SecondGroup);
        for (int g : info.Groups)
            x.Groups[size_t(g)].Rubrics.push_back(i);
        x.Rubrics.push_back(info);
    }

    x.IdAdd = Mix(Opt.Seed ^ 0x1D) % kIdSpan;
    x.IdInv = ModInverse(kIdMul, kIdSpan);

    int totalWeight = 0;
    std::vector<int> firmRegions;
    for (int r = 0; r < kRegionCount; ++r)
        if (x.Regions[size_t(r)].HasFirms) {
            totalWeight += x.Regions[size_t(r)].Weight;
            firmRegions.push_back(r);
        }
    int rubricWeight = 0;
    for (const TRubricRow& r : kRubrics)
        rubricWeight += r.Weight;
    auto pickRubric = [&](TRng& rng) {
        int w = rng.Below(rubricWeight);
        for (int i = 0; i < kRubricCount; ++i) {
            if (w < kRubrics[i].Weight)
                return i;
            w -= kRubrics[i].Weight;
        }
        return 0;
    };

    const int baseFirms = Opt.Firms;
    int bigRubric = -1, bigRegion = -1;
    if (Opt.BigRubricFirms > 0) {
        for (int i = 0; i < kRubricCount && bigRubric < 0; ++i)
            if (Opt.BigRubric == kRubrics[i].Name || Opt.BigRubric == kRubrics[i].Id)
                bigRubric = i;
        for (int r : firmRegions)
            if (Opt.BigRubricRegion == x.Regions[size_t(r)].Id)
                bigRegion = r;
        if (bigRubric >= 0 && bigRegion >= 0)
            Opt.Firms += Opt.BigRubricFirms;
    }
    x.Firms.resize(size_t(Opt.Firms));
    x.ByRegionRubric.assign(size_t(kRegionCount), std::vector<std::vector<uint32_t>>(size_t(kRubricCount)));
    // Placed once the region is known: most firms in the middle tenth of the city, as in a real one.
    auto placeFirm = [&](int i, bool stacked) {
        TFirmCore& f = x.Firms[size_t(i)];
        const TRegionInfo& region = x.Regions[f.Region];
        TRng pr = TRng::For(Opt.Seed, uint64_t(i), kPoint);
        f.HasPoint = !pr.Chance(Opt.NoPointShare);
        const double spread = pr.Chance(0.7) ? std::sqrt(0.1) : 1.0;
        double lat = region.Lat + (pr.Unit() - 0.5) * 0.3 * spread;
        const double lon = region.Lon + (pr.Unit() - 0.5) * 0.5 * spread;
        if (pr.Chance(0.01))
            lat = std::round(lat); // a coordinate without a fraction
        if (stacked)
            lat = region.Lat;
        f.LatE6 = int32_t(std::llround(lat * 1e6));
        f.LonE6 = int32_t(std::llround((stacked ? region.Lon : lon) * 1e6));
    };
    for (int i = 0; i < Opt.Firms; ++i) {
        TRng rng = TRng::For(Opt.Seed, uint64_t(i), kCore);
        TFirmCore& f = x.Firms[size_t(i)];
        if (i >= baseFirms) {
            f.Region = uint16_t(bigRegion);
            f.Rubric[0] = uint16_t(bigRubric);
            f.RubricCount = 1;
            f.Street = uint16_t(rng.Below(kStreetCount));
            f.House = uint16_t(1 + rng.Below(kHouseCount));
            x.ByRegionRubric[f.Region][f.Rubric[0]].push_back(uint32_t(i));
            x.ByBuilding[BuildingKey(f.Region, f.Street, f.House)].push_back(uint32_t(i));
            placeFirm(i, i - baseFirms < Opt.StackedFirms);
            continue;
        }
        int w = rng.Below(totalWeight);
        for (int r : firmRegions) {
            if (w < x.Regions[size_t(r)].Weight) {
                f.Region = uint16_t(r);
                break;
            }
            w -= x.Regions[size_t(r)].Weight;
        }
        if (rng.Chance(0.03)) {
            const int other = firmRegions[size_t(rng.Below(int(firmRegions.size())))];
            if (other != f.Region)
                f.Region2 = int16_t(other);
        }
        const double k = rng.Unit();
        const int count = k < 0.5 ? 1 : k < 0.8 ? 2 : k < 0.95 ? 3 : 4;
        f.Rubric[0] = uint16_t(pickRubric(rng));
        f.RubricCount = 1;
        for (int tries = 0; f.RubricCount < count && tries < 20; ++tries) {
            int cand;
            if (rng.Chance(0.7)) {
                const auto& members = x.Groups[size_t(kRubrics[f.Rubric[0]].Group)].Rubrics;
                cand = members[size_t(rng.Below(int(members.size())))];
            } else {
                cand = pickRubric(rng);
            }
            if (std::find(f.Rubric.begin(), f.Rubric.begin() + f.RubricCount, cand) ==
                f.Rubric.begin() + f.RubricCount)
                f.Rubric[f.RubricCount++] = uint16_t(cand);
        }
        if (rng.Chance(0.15)) {
            f.Street = uint16_t(rng.Below(int(std::size(kBusinessCentres))));
            f.House = 1;
        } else {
            f.Street = uint16_t(rng.Below(kStreetCount));
            f.House = uint16_t(1 + rng.Below(kHouseCount));
        }
        for (int j = 0; j < f.RubricCount; ++j) {
            x.ByRegionRubric[f.Region][f.Rubric[size_t(j)]].push_back(uint32_t(i));
            if (f.Region2 >= 0)
                x.ByRegionRubric[size_t(f.Region2)][f.Rubric[size_t(j)]].push_back(uint32_t(i));
        }
        x.ByBuilding[BuildingKey(f.Region, f.Street, f.House)].push_back(uint32_t(i));
        placeFirm(i, false);
    }
    // The service orders by relevance; a hash of the list and the firm stands in for it.
    for (int r = 0; r < kRegionCount; ++r) {
        for (int rb = 0; rb < kRubricCount; ++rb) {
            auto& list = x.ByRegionRubric[size_t(r)][size_t(rb)];
            const uint64_t key = Mix(Opt.Seed ^ (uint64_t(r) << 20) ^ uint64_t(rb));
            std::sort(list.begin(), list.end(),
                      [key](uint32_t a, uint32_t b) { return Mix(key ^ a) < Mix(key ^ b); });
            // Some long lists repeat a firm across a page boundary, as relevance-ordered paging does.
            if (list.size() > 23 && key % 4 == 0)
                list.insert(list.begin() + 20, list[19]);
        }
    }
    for (auto& [key, list] : x.ByBuilding) {
        const uint64_t k = Mix(Opt.Seed ^ key);
        std::sort(list.begin(), list.end(), [k](uint32_t a, uint32_t b) { return Mix(k ^ a) < Mix(k ^ b); });
    }
}

TDirectory::~TDirectory() = default;

void TDirectory::SetPorts(int httpsPort, int httpPort) {
    HttpsPortValue = httpsPort;
    HttpPortValue = httpPort;
}

const std::vector<TRegionInfo>& TDirectory::Regions() const {
    return Idx->Regions;
}
const std::vector<TGroupInfo>& TDirectory::Groups() const {
    return Idx->Groups;
}
const std::vector<TRubricInfo>& TDirectory::Rubrics() const {
    return Idx->Rubrics;
}
int TDirectory::FirmCount() const {
    return Opt.Firms;
}
int TDirectory::StreetCount() const {
    return kStreetCount;
}
int TDirectory::HouseCount() const {
    return kHouseCount;
}

int TDirectory::RegionIndex(const std::string& id) const {
    for (size_t i = 0; i < Idx->Regions.size(); ++i)
        if (Idx->Regions[i].Id == id)
            return int(i);
    return -1;
}

int TDirectory::RubricIndex(const std::string& id) const {
    for (size_t i = 0; i < Idx->Rubrics.size(); ++i)
        if (Idx->Rubrics[i].Id == id)
            return int(i);
    return -1;
}

std::string TDirectory::ApiKey() const {
    TRng rng = TRng::For(Opt.Seed, uint64_t(Opt.KeyEpoch), 0xEE);
    std::string key = "ru";
    for (int i = 0; i < 4; ++i)
        key += char('a' + rng.Below(26));
    return key + Digits(rng, 4);
}

std::string TDirectory::IssueDate() const {
    TRng rng = TRng::For(Opt.Seed, 0, 0xDA);
    char buf[64];
    std::snprintf(buf, sizeof buf, "2024%02d%02d", 1 + rng.Below(12), 1 + rng.Below(28));
    return buf;
}

std::string TDirectory::FirmId(int index) const {
    const uint64_t shortId = kIdBase + (uint64_t(index) * kIdMul + Idx->IdAdd) % kIdSpan;
    if (Opt.BareIds)
        return std::to_string(shortId);
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    TRng rng = TRng::For(Opt.Seed, uint64_t(index), kHash);
    std::string hash;
    for (int i = 0; i < 88; ++i)
        hash += alphabet[rng.Below(62)];
    return std::to_string(shortId) + "_" + hash;
}

int TDirectory::FirmIndex(const std::string& id) const {
    const std::string digits = id.substr(0, id.find('_'));
    if (digits.size() != 17 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    const uint64_t value = std::stoull(digits);
    if (value < kIdBase || value >= kIdBase + kIdSpan)
        return -1;
    const uint64_t x = (value - kIdBase + kIdSpan - Idx->IdAdd) % kIdSpan;
    const uint64_t index = uint64_t((__int128(x) * Idx->IdInv) % kIdSpan);
    if (index >= uint64_t(Opt.Firms))
        return -1;
    // a hash that is given must be the firm's own
    if (id.find('_') != std::string::npos && !Opt.BareIds && FirmId(int(index)) != id)
        return -1;
    return int(index);
}

std::string TBuildingRef::Id() const {
    return std::to_string(70030076000000000ull + uint64_t(Region) * 1000000ull + uint64_t(Street) * 1000ull +
                          uint64_t(House));
}

std::optional<TBuildingRef> TBuildingRef::FromId(const std::string& id) {
    if (id.size() != 17 || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const uint64_t v = std::stoull(id);
    if (v < 70030076000000000ull)
        return std::nullopt;
    const uint64_t rest = v - 70030076000000000ull;
    TBuildingRef b{int(rest / 1000000ull), int(rest / 1000ull % 1000ull), int(rest % 1000ull)};
    return b;
}

bool TDirectory::BuildingExists(const TBuildingRef& b) const {
    return b.Region >= 0 && b.Region < kRegionCount && Idx->Regions[size_t(b.Region)].HasFirms &&
           b.Street >= 0 && b.Street < kStreetCount && b.House >= 1 && b.House <= kHouseCount;
}

std::string TDirectory::StreetName(int, int street) const {
    return kStreets[street % kStreetCount];
}

namespace {
std::string HouseText(int house) {
    if (house % 17 == 0)
        return std::to_string(house) + "/2";
    if (house % 13 == 0)
        return std::to_string(house) + "к1";
    return std::to_string(house);
}
} // namespace

std::string TDirectory::BuildingAddressName(const TBuildingRef& b) const {
    return StreetName(b.Region, b.Street) + ", " + HouseText(b.House);
}

std::string TDirectory::BuildingName(const TBuildingRef& b) const {
    if (b.House == 1 && b.Street < int(std::size(kBusinessCentres)))
        return kBusinessCentres[b.Street];
    return {};
}

std::vector<int> TDirectory::RubricFirms(int region, int rubric) const {
    if (region < 0 || region >= kRegionCount || rubric < 0 || rubric >= kRubricCount)
        return {};
    const auto& list = Idx->ByRegionRubric[size_t(region)][size_t(rubric)];
    return {list.begin(), list.end()};
}

std::optional<std::vector<int>> TDirectory::FirmsOfRubricId(int region, const std::string& id) const {
    if (const size_t comma = id.find(','); comma != std::string::npos) {
        // A comma list: the firms of every rubric in it, each once.
        std::vector<int> out;
        std::set<int> seen;
        for (size_t from = 0; from <= id.size();) {
            const size_t to = std::min(id.find(',', from), id.size());
            const auto part = FirmsOfRubricId(region, id.substr(from, to - from));
            if (!part)
                return std::nullopt;
            for (int f : *part)
                if (seen.insert(f).second)
                    out.push_back(f);
            from = to + 1;
        }
        return out;
    }
    if (const int rubric = RubricIndex(id); rubric >= 0)
        return RubricFirms(region, rubric);
    for (const TGroupInfo& g : Idx->Groups) {
        if (g.Id != id)
            continue;
        std::vector<int> out;
        std::set<int> seen;
        for (int rb : g.Rubrics)
            for (int f : RubricFirms(region, rb))
                if (seen.insert(f).second)
                    out.push_back(f);
        return out;
    }
    return std::nullopt;
}

int TDirectory::RubricFirmCount(int region, int rubric) const {
    if (region < 0 || region >= kRegionCount || rubric < 0 || rubric >= kRubricCount)
        return 0;
    return int(Idx->ByRegionRubric[size_t(region)][size_t(rubric)].size());
}

bool TDirectory::FirmInRegion(int index, int region) const {
    if (index < 0 || index >= Opt.Firms)
        return false;
    const TFirmCore& f = Idx->Firms[size_t(index)];
    return f.Region == region || f.Region2 == region;
}

bool TDirectory::FirmPoint(int index, int64_t& lonE6, int64_t& latE6) const {
    if (index < 0 || index >= Opt.Firms || !Idx->Firms[size_t(index)].HasPoint)
        return false;
    lonE6 = Idx->Firms[size_t(index)].LonE6;
    latE6 = Idx->Firms[size_t(index)].LatE6;
    return true;
}

std::string TDirectory::RegionBounds(int region) const {
    if (region < 0 || region >= kRegionCount)
        return {};
    // An octagon: the box of the home page's "bounds" with its corners cut, so that a window in
    // a corner meets no part of the city.
    const TRegionInfo& r = Idx->Regions[size_t(region)];
    const double dx[] = {-0.3, 0.3, 0.5, 0.5, 0.3, -0.3, -0.5, -0.5, -0.3};
    const double dy[] = {-0.3, -0.3, -0.18, 0.18, 0.3, 0.3, 0.18, -0.18, -0.3};
    std::string wkt = "POLYGON((";
    char point[64];
    for (size_t i = 0; i < std::size(dx); ++i) {
        std::snprintf(point, sizeof point, "%s%.6f %.6f", i ? "," : "", r.Lon + dx[i], r.Lat + dy[i]);
        wkt += point;
    }
    return wkt + "))";
}

std::vector<int> TDirectory::ReachableFirms(int region, const std::string& rubricId) const {
    std::vector<int> out;
    if (region < 0 || region >= kRegionCount)
        return out;
    const TRegionInfo& r = Idx->Regions[size_t(region)];
    for (int f : FirmsOfRubricId(region, rubricId).value_or(std::vector<int>{})) {
        int64_t lon = 0, lat = 0;
        if (!FirmPoint(f, lon, lat))
            continue;
        // Inside the octagon of RegionBounds, in units of its half width and half height.
        const double x = std::fabs(double(lon) / 1e6 - r.Lon) / 0.5,
                     y = std::fabs(double(lat) / 1e6 - r.Lat) / 0.3;
        if (x <= 1 && y <= 1 && x + y <= 1.6)
            out.push_back(f);
    }
    return out;
}

std::vector<int> TDirectory::BuildingFirms(const TBuildingRef& b) const {
    const auto it = Idx->ByBuilding.find(BuildingKey(b.Region, b.Street, b.House));
    if (it == Idx->ByBuilding.end())
        return {};
    return {it->second.begin(), it->second.end()};
}

std::optional<TDirectory::TSearch> TDirectory::Search(int region, const std::string& query) const {
    const std::string key = Lower(query);
    {
        std::lock_guard lock(Idx->SearchMutex);
        if (auto it = Idx->SearchCache.find({region, key}); it != Idx->SearchCache.end())
            return it->second;
    }
    std::optional<TSearch> result;
    if (AddressSearch(region, query, 1).empty()) {
        TSearch s;
        const auto queryWords = Words(QString::fromStdString(query));
        for (int rb = 0; rb < kRubricCount; ++rb) {
            const auto nameWords = Words(QString::fromUtf8(kRubrics[rb].Name));
            bool all = !queryWords.empty();
            for (const QString& qw : queryWords) {
                if (qw.size() < 3)
                    continue;
                const std::string stem = Stem(qw);
                all = all && std::any_of(nameWords.begin(), nameWords.end(), [&](const QString& nw) {
                          return nw.toStdString().rfind(stem, 0) == 0;
                      });
            }
            if (all)
                s.Rubrics.push_back(rb);
        }
        std::set<int> seen;
        for (int rb : s.Rubrics)
            for (int f : RubricFirms(region, rb))
                if (seen.insert(f).second)
                    s.Firms.push_back(f);
        std::call_once(Idx->NamesOnce, [&] {
            Idx->LowerNames.resize(size_t(Opt.Firms));
            for (int i = 0; i < Opt.Firms; ++i) {
                TFirmInfo f;
                FillName(Opt.Seed, i, kRubrics[Idx->Firms[size_t(i)].Rubric[0]], f);
                Idx->LowerNames[size_t(i)] = Lower(f.Name);
            }
        });
        if (key.size() >= 3) {
            for (int i = 0; i < Opt.Firms; ++i) {
                const TFirmCore& f = Idx->Firms[size_t(i)];
                if ((f.Region == region || f.Region2 == region) &&
                    Idx->LowerNames[size_t(i)].find(key) != std::string::npos && seen.insert(i).second)
                    s.Firms.push_back(i);
            }
        }
        result = std::move(s);
    }
    std::lock_guard lock(Idx->SearchMutex);
    if (Idx->SearchCache.size() > 512)
        Idx->SearchCache.clear();
    Idx->SearchCache[{region, key}] = result;
    return result;
}

std::vector<TBuildingRef> TDirectory::AddressSearch(int region, const std::string& query,
                                                    size_t limit) const {
    std::vector<TBuildingRef> out;
    if (region < 0 || region >= kRegionCount || !Idx->Regions[size_t(region)].HasFirms)
        return out;
    const std::string q = Lower(query);
    int street = -1;
    size_t bestLength = 0;
    for (int s = 0; s < kStreetCount; ++s) {
        const std::string name = Lower(kStreets[s]);
        if (q.find(name) != std::string::npos && name.size() > bestLength) {
            street = s;
            bestLength = name.size();
        }
    }
    if (street < 0)
        return out;
    int house = 0;
    for (size_t i = 0; i < q.size(); ++i) {
        if (q[i] >= '0' && q[i] <= '9') {
            while (i < q.size() && q[i] >= '0' && q[i] <= '9')
                house = house * 10 + (q[i++] - '0');
            break;
        }
    }
    if (house >= 1 && house <= kHouseCount)
        out.push_back({region, street, house});
    for (int h = 1; h <= kHouseCount && out.size() < limit; ++h)
        if (h != house && Idx->ByBuilding.count(BuildingKey(region, street, h)))
            out.push_back({region, street, h});
    for (int h = 1; h <= kHouseCount && out.size() < limit; ++h)
        if (std::find(out.begin(), out.end(), TBuildingRef{region, street, h}) == out.end())
            out.push_back({region, street, h});
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

std::optional<TDirectory::TSiteRef> TDirectory::SiteByLabel(const std::string& label) const {
    std::string basic = label;
    if (basic.rfind("xn--", 0) == 0) {
        basic = basic.substr(4);
        const size_t dash = basic.rfind('-');
        if (dash == std::string::npos)
            return std::nullopt;
        basic = basic.substr(0, dash);
    }
    const size_t dash = basic.rfind('-');
    if (dash == std::string::npos || basic.size() < dash + 3)
        return std::nullopt;
    const std::string tail = basic.substr(dash + 1);
    const char slot = tail.back();
    const std::string number = tail.substr(0, tail.size() - 1);
    if (slot < 'a' || slot > 'c' || number.empty() ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        number.size() > 9)
        return std::nullopt;
    const int firm = std::stoi(number);
    if (firm >= Opt.Firms)
        return std::nullopt;
    const TFirmInfo info = Firm(firm);
    if (slot - 'a' >= int(info.Sites.size()) || info.Sites[size_t(slot - 'a')].Label != label)
        return std::nullopt;
    return TSiteRef{firm, slot - 'a'};
}

// ---- a firm's card values ------------------------------------------------------------------

namespace {

std::string PhoneText(const TRegionInfo& r, const std::string& digits7, bool mobile) {
    // "+7 (383) 310‒77‒10", or a mobile "+7 913 123‒45‒67"
    const std::string a = digits7.substr(0, 3), b = digits7.substr(3, 2), c = digits7.substr(5, 2);
    if (mobile)
        return "+" + r.CountryDial + " 9" + digits7.substr(0, 2) + " " + digits7.substr(2, 3) + kFigureDash +
               digits7.substr(5, 2) + kFigureDash + digits7.substr(0, 2);
    return "+" + r.CountryDial + " (" + r.PhoneCode + ") " + a + kFigureDash + b + kFigureDash + c;
}

std::string PhoneValue(const std::string& text) {
    std::string v;
    for (char ch : text)
        if ((ch >= '0' && ch <= '9') || ch == '+')
            v += ch;
    return v;
}

std::string SlugOf(const std::string& root) {
    std::string slug;
    for (char c : Transliterate(root)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            slug += c;
        else if (!slug.empty() && slug.back() != '-')
            slug += '-';
    }
    while (!slug.empty() && slug.back() == '-')
        slug.pop_back();
    return slug.empty() ? "firm" : slug;
}

bool IsCyrillicRoot(const std::string& root) {
    return !root.empty() && uint8_t(root[0]) >= 0xC0;
}

std::string Capitalized(const std::string& s) {
    QString q = QString::fromUtf8(s);
    if (!q.isEmpty())
        q[0] = q[0].toUpper();
    return q.toStdString();
}

const char* RootOf(uint64_t seed, int index) {
    TRng nr = TRng::For(seed, uint64_t(index), kName);
    return kRoots[nr.Below(int(std::size(kRoots)))];
}

// The name alone: searches match names of every firm, so this must stay cheap.
void FillName(uint64_t seed, int index, const TRubricRow& mainRubric, TFirmInfo& f) {
    TRng nr = TRng::For(seed, uint64_t(index), kName);
    const std::string root = kRoots[nr.Below(int(std::size(kRoots)))];
    const double form = nr.Unit();
    f.Primary = root;
    if (index % 331 == 7) {
        f.Primary = nr.Chance(0.5) ? "2ГИС" : "Офис продаж 2ГИС";
        f.Extension = "городской информационный справочник";
    } else if (form < 0.50) {
        f.Extension = mainRubric.Noun;
    } else if (form < 0.65) {
        f.Primary = "ООО \"" + root + "\"";
        f.Extension = mainRubric.Noun;
    } else if (form < 0.72) {
        f.Primary = Capitalized(mainRubric.Noun) + " №" + std::to_string(1 + nr.Below(99));
    } else if (form < 0.79) {
        static const char* initials[] = {"А.В.", "И.И.", "Е.С.", "О.Н.", "М.П.", "Д.К."};
        f.Primary = "ИП " + std::string(kSurnames[nr.Below(int(std::size(kSurnames)))]) + " " +
                    initials[nr.Below(int(std::size(initials)))];
        f.Extension = mainRubric.Noun;
    } else if (form < 0.84) {
        f.Primary = "«" + root + "»";
        f.Extension = mainRubric.Noun;
    } else if (form < 0.87) {
        f.Primary = root + " &amp; Ко";
        f.Extension = mainRubric.Noun;
    }
    f.OwnBranch = f.Primary.find("2ГИС") != std::string::npos;
    f.Name = f.Extension.empty() ? f.Primary : f.Primary + ", " + f.Extension;
}

} // namespace

TFirmInfo TDirectory::Firm(int index) const {
    TFirmInfo f;
    if (index < 0 || index >= Opt.Firms)
        return f;
    const TFirmCore& core = Idx->Firms[size_t(index)];
    const TRegionInfo& region = Idx->Regions[core.Region];
    f.Index = uint32_t(index);
    f.Region = core.Region;
    f.Region2 = core.Region2;
    f.Id = FirmId(index);
    const uint64_t shortId = kIdBase + (uint64_t(index) * kIdMul + Idx->IdAdd) % kIdSpan;
    f.ShortId = std::to_string(shortId);
    {
        TRng rng = TRng::For(Opt.Seed, uint64_t(index), kHash);
        static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        for (int i = 0; i < 88; ++i)
            f.Hash += alphabet[rng.Below(62)];
    }
    for (int j = 0; j < core.RubricCount; ++j)
        f.Rubrics.push_back(core.Rubric[size_t(j)]);
    const TRubricRow& mainRubric = kRubrics[f.Rubrics[0]];

    FillName(Opt.Seed, index, mainRubric, f);

    // Address
    TRng ar = TRng::For(Opt.Seed, uint64_t(index), kAddress);
    f.Building = {core.Region, core.Street, core.House};
    f.StreetName = StreetName(core.Region, core.Street);
    f.HouseText = HouseText(core.House);
    f.AddressName = BuildingAddressName(f.Building);
    f.BuildingName = BuildingName(f.Building);
    if (f.BuildingName.empty() && ar.Chance(0.08))
        f.BuildingName = std::string("ТЦ ") + kRoots[ar.Below(int(std::size(kRoots)))];
    if (ar.Chance(0.05))
        f.GeometryName = f.AddressName + " ст1";
    if (ar.Chance(0.2)) {
        static const char* offices[] = {"офис 305", "2 этаж", "цокольный этаж", "офис 12; вход с торца"};
        f.Office = offices[ar.Below(4)];
    }
    if (ar.Chance(0.15)) {
        static const char* comments[] = {"вход со двора", "1 этаж; МФК Сан Сити", "напротив остановки",
                                         "&quot;Бизнес-центр&quot;, 3 подъезд"};
        f.AddressComment = comments[ar.Below(4)];
    }
    if (ar.Chance(0.7))
        f.Postcode =
            std::to_string(100000 + (std::stoi(region.Id) * 7919 + core.Street * 31 + core.House) % 899999);
    // The point is the index's (areas filter by it); the draws stay so the address parts keep theirs.
    ar.Unit();
    ar.Unit();
    ar.Chance(0.01);
    f.HasPoint = core.HasPoint;
    f.Lat = double(core.LatE6) / 1e6;
    f.Lon = double(core.LonE6) / 1e6;

    if (Opt.FormulaNameRate > 0) {
        TRng fr = TRng::For(Opt.Seed, uint64_t(index), kName, 0xF0);
        if (fr.Chance(Opt.FormulaNameRate)) {
            // What a spreadsheet would take for a formula: evaluated, or a live link.
            static const char* formulas[] = {"=1+2", "+7 (383) 000-00-00", "-10% на всё", "@SUM(1+1)",
                                             "=HYPERLINK(\"http://x.localhost/?leak=\"&A1,\"click\")"};
            auto pick = [&fr] { return std::string(formulas[fr.Below(int(std::size(formulas)))]); };
            f.Primary = pick();
            f.Extension = pick();
            f.Name = f.Primary + ", " + f.Extension;
            f.OwnBranch = false;
            f.BuildingName.clear();
            f.GeometryName = pick();
        }
    }

    // Administrative divisions, in every shape the card extraction tells apart
    std::vector<std::string> settlements;
    for (const char* s : {"Бердск", "Кольцово", "Зеленоград", "Пушкин", "Мерефа", "Кант"})
        settlements.push_back(s);
    const std::string regionDivId = std::to_string(1548174648934000ull + uint64_t(core.Region));
    const std::string district = kDistricts[ar.Below(int(std::size(kDistricts)))];
    const std::string settlement = settlements[size_t(ar.Below(int(settlements.size())))];
    const double ad = ar.Unit();
    TAdmDiv oblast{"region", region.Oblast, "", false};
    TAdmDiv city{"city", region.Name, regionDivId, true};
    if (ad < 0.55) {
        f.AdmDiv = {
            oblast, city, {"district", district, std::to_string(70030076163084000ull + core.Street), false}};
    } else if (ad < 0.63) {
        f.AdmDiv = {oblast, {"district_area", district, "", false}, {"settlement", settlement, "", false}};
    } else if (ad < 0.68) {
        f.AdmDiv = {oblast, {"settlement", settlement, "", false}};
    } else if (ad < 0.72) {
        f.AdmDiv = {oblast, {"district_area", district, "", false}};
    } else if (ad < 0.77) {
        f.AdmDiv = {oblast, city, {"living_area", "микрорайон Родники", "", false}};
    } else if (ad < 0.81) {
        f.AdmDiv = {}; // an empty array: the locality falls back to the city's own name
    } else if (ad < 0.83) {
        f.AdmDiv = {oblast, {"city", "", "", false, true}}; // JSON null as the name
    } else if (ad < 0.88) {
        f.AdmDiv = {oblast, city, {"city", settlement, "", false}}; // a later city replaces the first
    } else if (ad < 0.91) {
        f.HasAdmDiv = false;
    } else {
        f.AdmDiv = {oblast, city, {"settlement", settlement, "", false}};
    }

    // Contacts
    TRng cr = TRng::For(Opt.Seed, uint64_t(index), kContacts);
    f.LegacyContacts = cr.Chance(0.08);
    std::vector<TContact> phones, mails, webs, socials;
    const bool faxOnly = cr.Chance(0.04);
    const int phoneCount = faxOnly ? 0 : 1 + cr.Below(3);
    static const char* phoneComments[] = {"приёмная", "бухгалтерия", "доставка", "круглосуточно"};
    for (int p = 0; p < phoneCount; ++p) {
        TContact c{"phone", PhoneText(region, Digits(cr, 7), cr.Chance(0.3)), "", "", ""};
        c.Value = PhoneValue(c.Text);
        if (cr.Chance(0.2))
            c.Comment = phoneComments[cr.Below(4)];
        phones.push_back(c);
    }
    const int faxCount = faxOnly ? 1 + cr.Below(2) : (cr.Chance(0.1) ? 1 : 0);
    for (int p = 0; p < faxCount; ++p) {
        TContact c{"fax", PhoneText(region, Digits(cr, 7), false), "", "", ""};
        c.Value = PhoneValue(c.Text);
        phones.push_back(c);
    }
    const std::string root = RootOf(Opt.Seed, index);
    const std::string slug = SlugOf(root);
    const int mailCount = cr.Chance(0.6) ? 1 + cr.Below(2) : 0;
    static const char* boxes[] = {"info", "zakaz", "office", "sales"};
    for (int m = 0; m < mailCount; ++m) {
        std::string address =
            std::string(boxes[cr.Below(4)]) + "@" + slug + (cr.Chance(0.8) ? ".ru" : ".com");
        if (cr.Chance(0.2))
            address = slug + std::to_string(cr.Below(90) + 10) + "@mail.ru";
        TContact c{"email", address, address, "", ""};
        if (cr.Chance(0.15))
            c.Comment = "для резюме";
        mails.push_back(c);
    }
    // Web sites
    TRng sr = TRng::For(Opt.Seed, uint64_t(index), kSites);
    const double sc = sr.Unit();
    const int siteCount = sc < 0.55 ? 1 : sc < 0.67 ? 2 : sc < 0.70 ? 3 : 0;
    for (int s = 0; s < siteCount; ++s) {
        TSiteInfo site;
        site.Slot = s;
        site.Https = sr.Chance(0.5);
        site.Cyrillic = IsCyrillicRoot(root) && sr.Chance(0.2);
        site.Wrapped = sr.Chance(0.4);
        const double kind = sr.Unit();
        const double slow = Opt.SiteSlowRate, hang = Opt.SiteHangRate;
        site.Kind = kind < hang                 ? TSiteKind::Hanging
                    : kind < hang + slow        ? TSiteKind::Slow
                    : kind < hang + slow + 0.02 ? TSiteKind::Missing
                    : kind < hang + slow + 0.04 ? TSiteKind::Empty
                    : kind < hang + slow + 0.10 ? TSiteKind::Redirecting
                                                : TSiteKind::Normal;
        const double enc = sr.Unit();
        site.Encoding = enc < 0.3 ? "gzip" : enc < 0.45 ? "deflate" : "";
        const std::string tail = "-" + std::to_string(index) + char('a' + s);
        if (site.Cyrillic) {
            std::string word = Lower(root);
            for (char& c : word)
                if (c == ' ')
                    c = '-';
            site.UnicodeLabel = word + tail;
            site.Label = "xn--" + PunycodeEncode(site.UnicodeLabel);
        } else {
            site.Label = slug + tail;
            site.UnicodeLabel = site.Label;
        }
        const int port = site.Https ? HttpsPort() : HttpPort();
        site.Url = std::string(site.Https ? "https://" : "http://") + site.Label +
                   ".localhost:" + std::to_string(port) + "/";
        if (site.Wrapped) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08llX",
                          static_cast<unsigned long long>(sr.Next() & 0xFFFFFFFFull));
            site.CardValue = "http://link.localhost:" + std::to_string(HttpPort()) + "/1.2/" + hex +
                             "/webapi/20181201/project" + region.Id + "/" + f.ShortId + "/" +
                             f.Hash.substr(0, 40) + "?" + site.Url;
        } else {
            site.CardValue = site.Url;
        }
        TContact c{"website", site.UnicodeLabel + ".localhost", site.CardValue, "", ""};
        if (sr.Chance(0.3))
            c.Alias = site.UnicodeLabel + ".localhost";
        if (sr.Chance(0.05))
            c.Comment = "интернет-магазин";
        webs.push_back(c);
        if (Opt.SiteBombRate > 0)
            site.Bombs =
                TRng::For(Opt.Seed, uint64_t(index), kSites, 0xB0B + uint64_t(s)).Chance(Opt.SiteBombRate);
        f.Sites.push_back(site);
    }
    struct TSocial {
        const char *Type, *Host;
        double Rate;
    };
    static const TSocial kSocials[] = {
        {"vkontakte", "vk.com", 0.3},         {"facebook", "facebook.com", 0.1},
        {"instagram", "instagram.com", 0.15}, {"twitter", "twitter.com", 0.05},
        {"youtube", "youtube.com", 0.05},     {"googleplus", "plus.google.com", 0.03},
        {"odnoklassniki", "ok.ru", 0.05},     {"whatsapp", "wa.me", 0.05}};
    for (const TSocial& s : kSocials) {
        if (!cr.Chance(s.Rate))
            continue;
        const int copies = std::string(s.Type) == "vkontakte" && cr.Chance(0.3) ? 2 : 1;
        for (int k = 0; k < copies; ++k) {
            const std::string handle = slug + (k ? "_" + std::to_string(k + 1) : "");
            TContact c{s.Type, std::string(s.Host) + "/" + handle,
                       "http://" + std::string(s.Host) + "/" + handle, "", ""};
            if (cr.Chance(0.6))
                c.Alias = handle;
            socials.push_back(c);
        }
    }
    // Messengers, from a generator of their own so that every other contact stays as it was: a
    // Telegram link, a WhatsApp or Viber number as the service writes each.
    TRng lr = TRng::For(Opt.Seed, uint64_t(index), kLeads);
    if (lr.Chance(0.15)) {
        const int copies = lr.Chance(0.2) ? 2 : 1;
        for (int k = 0; k < copies; ++k) {
            const std::string handle = slug + (k ? "_" + std::to_string(k + 1) : "");
            TContact c{"telegram", "@" + handle, "https://t.me/" + handle, "", ""};
            if (lr.Chance(0.3))
                c.Comment = "заказы";
            socials.push_back(c);
        }
    }
    for (const char* type : {"whatsapp", "viber"}) {
        if (!lr.Chance(0.1))
            continue;
        const std::string digits = "9" + Digits(lr, 9);
        const std::string text = "+" + region.CountryDial + " " + digits.substr(0, 3) + " " +
                                 digits.substr(3, 3) + "-" + digits.substr(6, 2) + "-" + digits.substr(8, 2);
        const std::string value = std::string(type) == "whatsapp"
                                      ? "https://wa.me/" + region.CountryDial + digits
                                      : "viber://chat?number=%2B" + region.CountryDial + digits;
        socials.push_back({type, text, value, "", ""});
    }
    const int groupCount = 1 + cr.Below(3);
    f.ContactGroups.assign(size_t(groupCount), {});
    auto place = [&](std::vector<TContact>& list, int preferred) {
        for (TContact& c : list)
            f.ContactGroups[size_t(std::min(preferred, groupCount - 1))].push_back(c);
    };
    place(phones, 0);
    place(mails, 0);
    place(webs, 1);
    place(socials, 2);

    // Schedule
    TRng hr = TRng::For(Opt.Seed, uint64_t(index), kSchedule);
    static const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    const double sk = hr.Unit();
    f.HasSchedule = sk < 0.88;
    if (f.HasSchedule) {
        if (sk < 0.03) {
            // a comment and no days
        } else if (sk < 0.40) {
            for (int d = 0; d < 5; ++d)
                f.Schedule.push_back({days[d], {{"09:00", "18:00"}}});
            if (hr.Chance(0.6))
                f.Schedule.push_back({"Sat", {{"10:00", "15:00"}}});
        } else if (sk < 0.60) {
            for (int d = 0; d < 6; ++d)
                f.Schedule.push_back({days[d], {{"09:00", "13:00"}, {"14:00", "18:00"}}});
        } else if (sk < 0.70) {
            for (const char* d : days)
                f.Schedule.push_back({d, {{"00:00", "24:00"}}});
        } else if (sk < 0.85) {
            for (int d = 0; d < 7; ++d)
                f.Schedule.push_back({days[d], {{"11:00", d == 4 || d == 5 ? "02:00" : "23:00"}}});
        } else {
            for (int d = 0; d < 5; ++d)
                f.Schedule.push_back({days[d], {{"10:00", "20:00"}}});
            f.Schedule.push_back({"Sun", {}}); // a day object without intervals
        }
        static const char* comments[] = {"по предварительной записи", "обед 13:00–14:00",
                                         "в праздничные дни — по отдельному графику"};
        if (sk < 0.03 || hr.Chance(0.2))
            f.ScheduleComment = comments[hr.Below(3)];
    }

    // Attribute groups
    TRng atr = TRng::For(Opt.Seed, uint64_t(index), kAttrs);
    static const char* payments[] = {"Наличный расчёт", "Оплата картой", "Оплата через банк",
                                     "Безналичный расчёт для юридических лиц", "Оплата по QR-коду"};
    if (atr.Chance(0.7)) {
        TAttributeGroup g{"Способы оплаты", {}, false};
        for (const char* p : payments)
            if (atr.Chance(0.5))
                g.Attributes.push_back(p);
        if (g.Attributes.empty())
            g.Attributes.push_back(payments[0]);
        f.AttributeGroups.push_back(g);
    }
    if (atr.Chance(0.25)) {
        static const char* types[] = {"Сетевое заведение", "Частное предприятие",
                                      "Государственное учреждение"};
        f.AttributeGroups.push_back({"Тип предприятия", {types[atr.Below(3)]}, false});
    }
    if (atr.Chance(0.3))
        f.AttributeGroups.push_back({"Цены",
                                     {"Средний чек " + std::to_string(300 + 100 * atr.Below(15)) + " ₽",
                                      "Бизнес-ланч " + std::to_string(200 + 50 * atr.Below(6)) + " ₽"},
                                     false});
    if (atr.Chance(0.2))
        f.AttributeGroups.push_back({"Wi-Fi", {"есть"}, false});
    if (atr.Chance(0.03))
        f.AttributeGroups.push_back({"Парковка", {}, true});
    if (atr.Chance(0.02))
        f.AttributeGroups.push_back({"", {"Без названия"}, false});
    if (atr.Chance(0.02))
        f.AttributeGroups.push_back({"Способы оплаты", {"Оплата бонусами"}, false});

    // Dates and organisation
    TRng dr = TRng::For(Opt.Seed, uint64_t(index), kDates);
    char created[96], updated[96];
    const int year = 2008 + dr.Below(12);
    std::snprintf(created, sizeof created, "%04d-%02d-%02dT%02d:%02d:%02d+07:00", year, 1 + dr.Below(12),
                  1 + dr.Below(28), dr.Below(24), dr.Below(60), dr.Below(60));
    std::snprintf(updated, sizeof updated, "%04d-%02d-%02dT%02d:%02d:%02d+07:00", year + 1 + dr.Below(4),
                  1 + dr.Below(12), 1 + dr.Below(28), dr.Below(24), dr.Below(60), dr.Below(60));
    const double dk = dr.Unit();
    if (dk < 0.03) {
        f.CreatedAt = std::to_string(year); // shorter than a date
        f.UpdatedAt = updated;
    } else if (dk > 0.98) {
        // no dates member
    } else {
        f.CreatedAt = created;
        f.UpdatedAt = updated;
    }
    TRng orng = TRng::For(Opt.Seed, uint64_t(index), kOrg);
    f.BranchCount = orng.Chance(0.8) ? 1 : 2 + orng.Below(30);
    f.OrgId = std::to_string(shortId + 8);
    f.Inn = MakeInn(orng, f.Primary.rfind("ИП ", 0) == 0);
    f.ReviewCount = orng.Below(40);
    f.Rating = f.ReviewCount ? std::round((3.0 + orng.Unit() * 2.0) * 10) / 10 : 0;

    // What the lead columns read beyond the reviews: closures and photo albums.
    TRng kr = TRng::For(Opt.Seed, uint64_t(index), kLeads, 1);
    if (kr.Chance(0.05)) {
        f.TemporaryClosed = true;
        static const char* reasons[] = {"", "unknown", "opening_soon"}; // "": the flag as a plain true
        f.ClosedReason = reasons[kr.Below(3)];
    }
    if (kr.Chance(0.03) && !f.UpdatedAt.empty())
        f.DeletedAt = f.UpdatedAt.substr(0, 10) + "T23:12:10.000Z";
    if (kr.Chance(0.6)) {
        f.PhotoAlbums.push_back(1 + kr.Below(30));
        if (kr.Chance(0.2))
            f.PhotoAlbums.push_back(kr.Below(5)); // a second album, possibly empty
    }
    return f;
}

// ---- text helpers --------------------------------------------------------------------------

std::string PunycodeEncode(const std::string& utf8Label) {
    const QList<uint> in = QString::fromUtf8(utf8Label).toUcs4();
    constexpr uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    auto digit = [](uint32_t d) { return char(d < 26 ? 'a' + d : '0' + (d - 26)); };
    auto adapt = [&](uint32_t delta, uint32_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        uint32_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    std::string out;
    for (uint c : in)
        if (c < 128)
            out += char(c);
    const uint32_t b = uint32_t(out.size());
    uint32_t h = b;
    if (b > 0)
        out += '-';
    uint32_t n = 128, delta = 0, bias = 72;
    while (h < uint32_t(in.size())) {
        uint32_t m = UINT32_MAX;
        for (uint c : in)
            if (c >= n && c < m)
                m = c;
        delta += (m - n) * (h + 1);
        n = m;
        for (uint c : in) {
            if (c < n)
                ++delta;
            if (c == n) {
                uint32_t q = delta;
                for (uint32_t k = base;; k += base) {
                    const uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
                    if (q < t)
                        break;
                    out += digit(t + (q - t) % (base - t));
                    q = (q - t) / (base - t);
                }
                out += digit(q);
                bias = adapt(delta, h + 1, h == b);
                delta = 0;
                ++h;
            }
        }
        ++delta;
        ++n;
    }
    return out;
}

std::string Transliterate(const std::string& utf8) {
    static const std::map<char32_t, const char*> table = {
        {U'а', "a"},  {U'б', "b"},  {U'в', "v"},  {U'г', "g"},  {U'д', "d"},  {U'е', "e"},   {U'ё', "e"},
        {U'ж', "zh"}, {U'з', "z"},  {U'и', "i"},  {U'й', "jj"}, {U'к', "k"},  {U'л', "l"},   {U'м', "m"},
        {U'н', "n"},  {U'о', "o"},  {U'п', "p"},  {U'р', "r"},  {U'с', "s"},  {U'т', "t"},   {U'у', "u"},
        {U'ф', "f"},  {U'х', "kh"}, {U'ц', "c"},  {U'ч', "ch"}, {U'ш', "sh"}, {U'щ', "shh"}, {U'ъ', ""},
        {U'ы', "y"},  {U'ь', ""},   {U'э', "eh"}, {U'ю', "yu"}, {U'я', "ya"},
    };
    std::string out;
    bool gap = false;
    for (uint c : QString::fromUtf8(utf8).toLower().toUcs4()) {
        const auto it = table.find(char32_t(c));
        std::string piece;
        if (it != table.end())
            piece = it->second;
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            piece = std::string(1, char(c));
        if (piece.empty() && it == table.end()) {
            gap = true;
            continue;
        }
        if (gap && !out.empty())
            out += '_';
        gap = false;
        out += piece;
    }
    return out;
}

bool InnChecksOut(const std::string& d) {
    auto check = [&](const std::vector<int>& w) {
        int sum = 0;
        for (size_t i = 0; i < w.size(); ++i)
            sum += (d[i] - '0') * w[i];
        return sum % 11 % 10;
    };
    if (!std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    if (d.size() == 10)
        return check({2, 4, 10, 3, 5, 9, 4, 6, 8}) == d[9] - '0';
    if (d.size() == 12)
        return check({7, 2, 4, 10, 3, 5, 9, 4, 6, 8}) == d[10] - '0' &&
               check({3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8}) == d[11] - '0';
    return false;
}

std::string MakeInn(TRng& rng, bool individual) {
    std::string d = "77" + Digits(rng, individual ? 8 : 7);
    auto append = [&](const std::vector<int>& w) {
        int sum = 0;
        for (size_t i = 0; i < w.size(); ++i)
            sum += (d[i] - '0') * w[i];
        d += char('0' + sum % 11 % 10);
    };
    if (individual) {
        append({7, 2, 4, 10, 3, 5, 9, 4, 6, 8});
        append({3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8});
    } else {
        append({2, 4, 10, 3, 5, 9, 4, 6, 8});
    }
    return d;
}

} // namespace dirsim
