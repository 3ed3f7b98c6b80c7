// The directory simulator answers the program's own request addresses with parseable pages whose
// paging adds up, faults fire when asked, and one seed always gives the same bytes.
#include "harvest/map/uMapWindows.h"
#include "service/uCatalog.h"
#include "service/uThrottle.h"
#include "uCurlFetch.h"
#include "uDirSim.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QUrl>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <tuple>

using dirsim::TEndpoint;
using dirsim::TSimFault;
using nlohmann::json;

namespace {

class DirSim : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Sim = new TDirSim({.Seed = 11, .Firms = 3000});
        Sim->Start();
        Addr = new TAddressBuilder20{Sim->CatalogHost()};
    }
    static void TearDownTestSuite() {
        delete Addr;
        delete Sim;
    }
    void SetUp() override { Sim->Faults().Clear(); }

    static TFetch Get(const QString& url, TFetchOptions o = {}) {
        o.CaFile = Sim->CaFile().toStdString();
        return Fetch(url.toStdString(), o);
    }
    static json GetJson(const QString& url) {
        const TFetch f = Get(url);
        EXPECT_EQ(f.Code, CURLE_OK) << url.toStdString();
        return json::parse(f.Body);
    }
    static QString Key() { return QString::fromStdString(Sim->ApiKey()); }

    static inline TDirSim* Sim = nullptr;
    static inline TAddressBuilder20* Addr = nullptr;
};

// Objects list their members in byte order, except contacts, which keep type, text, value first.
bool Alphabetical(const std::string& compact, std::string* where) {
    // nlohmann keeps objects sorted, so compare the text with its own re-dump in insertion order
    const auto ordered = nlohmann::ordered_json::parse(compact);
    std::function<bool(const nlohmann::ordered_json&, const std::string&)> check =
        [&](const nlohmann::ordered_json& j, const std::string& path) {
            if (j.is_object()) {
                std::string previous;
                const bool contact = j.contains("type") && j.contains("text") && j.contains("value");
                for (auto it = j.begin(); it != j.end(); ++it) {
                    if (!contact && !previous.empty() && it.key() < previous) {
                        *where = path + "." + it.key();
                        return false;
                    }
                    previous = it.key();
                    if (!check(it.value(), path + "." + it.key()))
                        return false;
                }
            } else if (j.is_array()) {
                for (const auto& e : j)
                    if (!check(e, path + "[]"))
                        return false;
            }
            return true;
        };
    return check(ordered, "");
}

std::vector<std::string> Ids(const json& page) {
    std::vector<std::string> ids;
    for (const json& item : page["result"]["items"])
        ids.push_back(item["id"].get<std::string>());
    return ids;
}

} // namespace

TEST_F(DirSim, HomePageCarriesTheKeyAndTheRegionData) {
    const TFetch home = Get(Sim->HomeUrl());
    ASSERT_EQ(home.Code, CURLE_OK);
    EXPECT_EQ(FindApiKey(QString::fromUtf8(home.Body)).toStdString(), Sim->ApiKey());
    const size_t from = home.Body.find(", data = ");
    const size_t to = home.Body.find(", time = ", from);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const json data = json::parse(home.Body.substr(from + 9, to - from - 9));
    const json& regions = data["initedRegions"];
    EXPECT_EQ(regions["32"]["name"], "Москва");
    std::set<std::string> codes;
    for (const auto& [id, region] : regions.items())
        if (region.is_object())
            codes.insert(region["country_code"].get<std::string>());
    for (const char* code : {"ru", "ua", "kz", "kg", "RU", "KG"})
        EXPECT_TRUE(codes.count(code)) << code;
    EXPECT_TRUE(regions["1"]["settlements"].dump().find("\\n") != std::string::npos);
}

TEST_F(DirSim, EveryRequestOfTheProgramParsesWithMetaAndSortedMembers) {
    const QString key = Key();
    const std::string firm = Sim->RubricFirmIds("32", "164").at(0);
    const std::string building = Sim->AddressBuildingIds("32", "Ленина, 1").at(0);
    const struct {
        const char* Name;
        QString Url;
    } rows[] = {
        {"rubricator of a city", Addr->Address(TCatalogRequest::Rubricator("1"), key)},
        {"rubricator for the list", Addr->Address(TCatalogRequest::Rubricator("32", "ru_RU"), key)},
        {"firms of a rubric", Addr->Address(TCatalogRequest::RubricFirms("164", "32", 20), key)},
        {"firm search", Addr->Address(TCatalogRequest::FirmSearch("кафе", "32", 23), key)},
        {"address search", Addr->Address(TCatalogRequest::AddressSearch("Ленина, 1", "32", 10), key)},
        {"firms in a building",
         Addr->Address(TCatalogRequest::BuildingFirms(QString::fromStdString(building), 23), key)},
        {"firm card", Addr->Address(TCatalogRequest::Cards({QString::fromStdString(firm)}), key)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const TFetch f = Get(row.Url);
        ASSERT_EQ(f.Code, CURLE_OK);
        EXPECT_EQ(f.Status, 200);
        const json j = json::parse(f.Body);
        EXPECT_EQ(j["meta"]["code"], 200) << f.Body.substr(0, 300);
        EXPECT_TRUE(j["meta"]["api_version"].is_string());
        EXPECT_FALSE(j["result"]["items"].empty());
        EXPECT_TRUE(j["result"]["total"].is_number());
        std::string where;
        EXPECT_TRUE(Alphabetical(f.Body, &where)) << where;
    }
    const json card = GetJson(Addr->Address(TCatalogRequest::Cards({QString::fromStdString(firm)}), key));
    EXPECT_EQ(card.dump(), json::parse(Sim->CardBody(firm)).dump());
}

TEST_F(DirSim, PagingTotalsAgreeWithTheGroundTruth) {
    const QString key = Key();
    // A popular rubric of the largest city spans several pages.
    const auto truth = Sim->RubricFirmIds("32", "164");
    ASSERT_GT(truth.size(), 40u);
    auto rubricPage = [&](int page) {
        return Addr->Address(TCatalogRequest::RubricFirms("164", "32", 20, page), key);
    };
    const json page1 = GetJson(rubricPage(1));
    EXPECT_EQ(page1["result"]["total"].get<size_t>(), truth.size());
    std::vector<std::string> all;
    const int pages = int((truth.size() + 19) / 20);
    for (int p = 1; p <= pages; ++p) {
        const auto ids = Ids(GetJson(rubricPage(p)));
        EXPECT_LE(ids.size(), 20u);
        all.insert(all.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(all, truth);
    EXPECT_TRUE(Ids(GetJson(rubricPage(pages + 1))).empty());
    // A group's id, as a scan of the whole rubricator finds them, lists the firms of all its rubrics.
    const auto group = Sim->RubricFirmIds("32", "42904");
    EXPECT_GT(group.size(), truth.size());
    EXPECT_EQ(GetJson(Addr->Address(TCatalogRequest::RubricFirms("42904", "32", 20), key))["result"]["total"]
                  .get<size_t>(),
              group.size());

    // A business query: the marker the program looks for, and 23 to a page.
    auto searchPage = [&](int page) {
        return Addr->Address(TCatalogRequest::FirmSearch("кафе", "32", 23, page), key);
    };
    const TFetch s = Get(searchPage(1));
    EXPECT_NE(s.Body.find("\"dym\":{\"api_category\":\"branch\""), std::string::npos);
    const auto searchTruth = Sim->SearchFirmIds("32", "кафе");
    std::vector<std::string> found;
    for (int p = 1; p <= int((searchTruth.size() + 22) / 23); ++p)
        for (const auto& id : Ids(GetJson(searchPage(p))))
            found.push_back(id);
    EXPECT_EQ(found, searchTruth);

    // An address is not taken for a firm search; its building lists its firms.
    EXPECT_TRUE(Sim->IsAddressQuery("32", "Ленина, 1"));
    EXPECT_EQ(
        Get(Addr->Address(TCatalogRequest::FirmSearch("Ленина, 1", "32", 23), key)).Body.find("\"dym\""),
        std::string::npos);
    const std::string building = Sim->AddressBuildingIds("32", "Ленина, 1").at(0);
    const auto inBuilding = Sim->BuildingFirmIds(building);
    ASSERT_GT(inBuilding.size(), 23u) << "a business centre should span two pages";
    auto buildingPage = [&](int page) {
        return Addr->Address(TCatalogRequest::BuildingFirms(QString::fromStdString(building), 23, page), key);
    };
    auto both = Ids(GetJson(buildingPage(1)));
    for (const auto& id : Ids(GetJson(buildingPage(2))))
        both.push_back(id);
    EXPECT_EQ(std::vector<std::string>(inBuilding.begin(),
                                       inBuilding.begin() + std::min<size_t>(46, inBuilding.size())),
              both);
}

TEST_F(DirSim, FaultsFireOnTheRequestsTheyAreSetFor) {
    const QString key = Key();
    const std::string firm = Sim->RubricFirmIds("32", "164").at(1);
    const QString card = Addr->Address(TCatalogRequest::Cards({QString::fromStdString(firm)}), key);
    Sim->Faults().Sequence(TEndpoint::Card, {TSimFault::None(), TSimFault::Status(500),
                                             TSimFault::NoApiVersion(), TSimFault::ServiceError(403),
                                             TSimFault::Reset(), TSimFault::Cut(), TSimFault::Cut(40)});
    const TFetch ok = Get(card), e500 = Get(card), noApi = Get(card), e403 = Get(card), reset = Get(card);
    const TFetch half = Get(card), cut40 = Get(card);
    const TFetch after = Get(card);
    EXPECT_EQ(ok.Status, 200);
    EXPECT_NE(ok.Body.find("\"api_version\""), std::string::npos);
    EXPECT_EQ(e500.Status, 500);
    EXPECT_EQ(noApi.Status, 200);
    EXPECT_EQ(noApi.Body.find("\"api_version\""), std::string::npos);
    EXPECT_TRUE(json::parse(noApi.Body).is_object());
    EXPECT_EQ(e403.Status, 200);
    EXPECT_EQ(json::parse(e403.Body)["meta"]["code"], 403);
    EXPECT_NE(e403.Body.find("\"api_version\""), std::string::npos);
    EXPECT_EQ(reset.Code, CURLE_RECV_ERROR);
    // A cut answer is a whole response of the answer's first bytes.
    EXPECT_EQ(half.Code, CURLE_OK);
    EXPECT_EQ(half.Body, ok.Body.substr(0, ok.Body.size() / 2));
    EXPECT_EQ(cut40.Body, ok.Body.substr(0, 40));
    EXPECT_EQ(after.Body, ok.Body);

    // A rule by text and count; a wrong key is the service's own 403.
    std::string error;
    const auto rule = dirsim::ParseFaultFlag("rubric:404x1~rubric_id=164", &error);
    ASSERT_TRUE(rule) << error;
    Sim->Faults().Add(*rule);
    EXPECT_EQ(Get(Addr->Address(TCatalogRequest::RubricFirms("161", "32", 20), key)).Status, 200);
    const TCatalogRequest cafes = TCatalogRequest::RubricFirms("164", "32", 20);
    EXPECT_EQ(Get(Addr->Address(cafes, key)).Status, 404);
    EXPECT_EQ(Get(Addr->Address(cafes, key)).Status, 200);
    EXPECT_EQ(json::parse(Get(Addr->Address(cafes, "wrong")).Body)["meta"]["code"], 403);
}

TEST(DirSimFaultFlags, FlagsParseToRules) {
    const struct {
        const char* Flag;
        bool Valid;
        TEndpoint Endpoint;
        TSimFault::TKind Kind;
        int Nth, Times;
    } rows[] = {
        {"card:500@3", true, TEndpoint::Card, TSimFault::TKind::Status, 3, -1},
        {"search:reset%0.25", true, TEndpoint::Search, TSimFault::TKind::Reset, 0, -1},
        {"rubricator:error403/200x2", true, TEndpoint::Rubricator, TSimFault::TKind::ServiceError, 0, 2},
        {"site:stall:2000", true, TEndpoint::Site, TSimFault::TKind::Stall, 0, -1},
        {"any:drop@7x1", true, TEndpoint::Any, TSimFault::TKind::Drop, 7, 1},
        {"card:teapot", false, TEndpoint::Any, TSimFault::TKind::None, 0, -1},
        {"nowhere:500", false, TEndpoint::Any, TSimFault::TKind::None, 0, -1},
        {"card:500@0", false, TEndpoint::Any, TSimFault::TKind::None, 0, -1},
        {"rubric:429:7x1", true, TEndpoint::RubricFirms, TSimFault::TKind::Status, 0, 1},
        {"card:429:date5", true, TEndpoint::Card, TSimFault::TKind::Status, 0, -1},
        {"card:429:soon", false, TEndpoint::Any, TSimFault::TKind::None, 0, -1},
        {"card:cut", true, TEndpoint::Card, TSimFault::TKind::Cut, 0, -1},
        {"rubric:cut:120x2", true, TEndpoint::RubricFirms, TSimFault::TKind::Cut, 0, 2},
        {"card:cut:half", false, TEndpoint::Any, TSimFault::TKind::None, 0, -1},
        {"card:noitems", true, TEndpoint::Card, TSimFault::TKind::NoItems, 0, -1},
        {"card:idonly@2", true, TEndpoint::Card, TSimFault::TKind::IdOnly, 2, -1},
        {"card:nonamex1", true, TEndpoint::Card, TSimFault::TKind::NoName, 0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Flag);
        std::string error;
        const auto rule = dirsim::ParseFaultFlag(row.Flag, &error);
        ASSERT_EQ(rule.has_value(), row.Valid) << error;
        if (!rule)
            continue;
        EXPECT_EQ(rule->Endpoint, row.Endpoint);
        EXPECT_EQ(rule->Fault.Kind, row.Kind);
        EXPECT_EQ(rule->Nth, row.Nth);
        EXPECT_EQ(rule->Times, row.Times);
    }
}

TEST(DirSimLimits, PagesPastTheCapRepeatPageOneAndThrottlesCarryRetryAfter) {
    TDirSim sim({.Seed = 11, .Firms = 3000, .PageCap = 2});
    sim.Start();
    const TAddressBuilder20 addr{sim.CatalogHost()};
    const QString key = QString::fromStdString(sim.ApiKey());
    TFetchOptions o;
    o.CaFile = sim.CaFile().toStdString();
    auto ids = [&](const QString& url) { return Ids(json::parse(Fetch(url.toStdString(), o).Body)); };

    const auto truth = sim.RubricFirmIds("32", "164");
    ASSERT_GT(truth.size(), 60u);
    auto rubricPage = [&](int page) {
        return addr.Address(TCatalogRequest::RubricFirms("164", "32", 20, page), key);
    };
    const auto page1 = ids(rubricPage(1));
    EXPECT_EQ(ids(rubricPage(2)), std::vector<std::string>(truth.begin() + 20, truth.begin() + 40));
    EXPECT_EQ(ids(rubricPage(3)), page1);
    auto searchPage = [&](int page) {
        return addr.Address(TCatalogRequest::FirmSearch("кафе", "32", 23, page), key);
    };
    EXPECT_EQ(ids(searchPage(3)), ids(searchPage(1)));

    // Retry-After in seconds, none, and as a date two minutes ahead (read back as the program reads it).
    const struct {
        const char* flag;
        std::optional<qint64> seconds;
    } throttles[] = {{"rubric:429:7x1", 7}, {"rubric:429x1", std::nullopt}, {"rubric:429:date120x1", 120}};
    for (const auto& t : throttles) {
        SCOPED_TRACE(t.flag);
        sim.Faults().Clear();
        sim.Faults().Add(*dirsim::ParseFaultFlag(t.flag, nullptr));
        const TFetch throttled = Fetch(rubricPage(1).toStdString(), o);
        EXPECT_EQ(throttled.Status, 429);
        const auto seconds =
            ParseRetryAfter(QString::fromStdString(throttled.RetryAfter), QDateTime::currentDateTimeUtc());
        EXPECT_EQ(seconds.has_value(), t.seconds.has_value()) << throttled.RetryAfter;
        if (seconds && t.seconds) {
            EXPECT_NEAR(double(*seconds), double(*t.seconds), 2.0);
        }
        EXPECT_EQ(Fetch(rubricPage(1).toStdString(), o).Status, 200) << "the rule fires once";
    }
}

TEST_F(DirSim, FirmSitesAnswerAsTheirGroundTruthSays) {
    // The first firms with a gzip site, a wrapped site address and an https site.
    const dirsim::TDirectory& dir = Sim->Directory();
    int checked = 0;
    for (int i = 0; i < dir.FirmCount() && checked < 40; ++i) {
        const dirsim::TFirmInfo firm = dir.Firm(i);
        for (size_t s = 0; s < firm.Sites.size(); ++s) {
            const dirsim::TSiteInfo& site = firm.Sites[s];
            if (site.Kind != dirsim::TSiteKind::Normal)
                continue;
            SCOPED_TRACE(site.Url);
            ++checked;
            const dirsim::TSiteTruth truth = Sim->Sites().Truth(firm, int(s));
            const TFetch home = Get(QString::fromStdString(site.Url), {.Decode = true});
            ASSERT_EQ(home.Code, CURLE_OK);
            EXPECT_EQ(home.Status, 200);
            EXPECT_EQ(home.ContentEncoding, site.Encoding);
            for (const dirsim::TPlanted& e : truth.Pages[0].Emails) {
                EXPECT_NE(home.Body.find(e.Written), std::string::npos) << e.Written;
            }
            for (const dirsim::TSitePage& page : truth.Pages) {
                if (page.Slow || page.Never || !page.Linked)
                    continue;
                const TFetch p =
                    Get(QString::fromStdString(site.Url.substr(0, site.Url.size() - 1)) +
                        QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(page.Path), "/")));
                EXPECT_EQ(p.Status, page.Status) << page.Path;
                if (page.Status == 200) {
                    EXPECT_EQ(p.Body.empty(), page.Empty) << page.Path;
                }
            }
            if (site.Wrapped) {
                const TFetch wrapper = Get(QString::fromStdString(site.CardValue));
                EXPECT_EQ(wrapper.Status, 302);
                EXPECT_EQ(wrapper.Location, site.Url);
            }
            if (site.Https) {
                const std::string plain =
                    "http://" + site.Label + ".localhost:" + std::to_string(Sim->HttpPort()) + "/";
                EXPECT_EQ(Get(QString::fromStdString(plain)).Status, 301);
            }
        }
    }
    EXPECT_EQ(checked, 40);
}

TEST(DirSimHostile, FormulaNamesAndSiteBombsComeAtTheirRates) {
    TDirSim sim({.Seed = 5,
                 .Firms = 200,
                 .SiteSlowRate = 0,
                 .SiteHangRate = 0,
                 .FormulaNameRate = 1,
                 .SiteBombRate = 1});
    sim.Start();
    const dirsim::TDirectory& dir = sim.Directory();
    const dirsim::TSiteInfo* bombed = nullptr;
    dirsim::TFirmInfo bombedFirm;
    for (int i = 0; i < dir.FirmCount(); ++i) {
        const dirsim::TFirmInfo firm = dir.Firm(i);
        SCOPED_TRACE(i);
        for (const std::string* text : {&firm.Primary, &firm.Extension, &firm.GeometryName})
            EXPECT_NE(std::string("=+-@").find(text->at(0)), std::string::npos) << *text;
        for (const dirsim::TSiteInfo& site : firm.Sites)
            if (site.Kind == dirsim::TSiteKind::Normal && !bombed) {
                bombedFirm = firm;
                bombed = &bombedFirm.Sites[size_t(&site - firm.Sites.data())];
            }
    }
    ASSERT_TRUE(bombed);
    const std::string base = bombed->Url.substr(0, bombed->Url.size() - 1);
    // 60 MB over TLS takes far longer than 30 s on a loaded machine under the sanitizers.
    TFetchOptions o{.CaFile = sim.CaFile().toStdString(), .TimeoutSeconds = 600};
    const TFetch home = Fetch(bombed->Url, TFetchOptions{.CaFile = o.CaFile, .Decode = true});
    EXPECT_NE(home.Body.find("href=\"/big/1\""), std::string::npos);
    EXPECT_NE(home.Body.find("href=\"/bomb/1\""), std::string::npos);
    const TFetch big = Fetch(base + "/big/1", o), bomb = Fetch(base + "/bomb/1", o);
    EXPECT_GE(big.Body.size(), 60u * 1000 * 1000);
    // Sent compressed even to a client that never asked for it; it inflates past any page cap.
    EXPECT_EQ(bomb.ContentEncoding, "gzip");
    EXPECT_LT(bomb.Body.size(), 4u << 20);
}

TEST(DirSimData, TheSameSeedGivesTheSameBytes) {
    auto render = [](uint64_t seed) {
        dirsim::TDirectory dir({.Seed = seed, .Firms = 500});
        dir.SetPorts(4443, 8080);
        dirsim::TCatalog catalog(dir, {});
        std::string all = catalog.WebPage("/").Body;
        dirsim::TParams params{{"key", dir.ApiKey()}, {"region_id", "32"}, {"fields", "items.rubrics"}};
        all += catalog.Answer(TEndpoint::Rubricator, "", params).Body;
        params = {{"key", dir.ApiKey()}, {"region_id", "32"}, {"rubric_id", "164"}, {"page_size", "50"}};
        all += catalog.Answer(TEndpoint::RubricFirms, "", params).Body;
        dirsim::TSites sites(dir, 10);
        for (int i = 0; i < dir.FirmCount(); i += 7) {
            all += catalog.CardBody(i);
            const dirsim::TFirmInfo f = dir.Firm(i);
            for (const dirsim::TSiteInfo& s : f.Sites)
                all += sites.Answer(s.Label, "/about", s.Https).Body;
        }
        return all;
    };
    const std::string a = render(5), b = render(5), c = render(6);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(DirSimData, IdsRoundTripAndBareIdsCarryTheirHash) {
    for (bool bare : {false, true}) {
        SCOPED_TRACE(bare);
        dirsim::TDirectory dir({.Seed = 3, .Firms = 1000, .BareIds = bare});
        for (int i : {0, 1, 499, 999}) {
            const std::string id = dir.FirmId(i);
            EXPECT_EQ(dir.FirmIndex(id), i) << id;
            EXPECT_EQ(id.find('_') == std::string::npos, bare) << id;
        }
        EXPECT_EQ(dir.FirmIndex("70000001000000000_x"), -1);
        dirsim::TCatalog catalog(dir, {});
        const json card = json::parse(catalog.CardBody(7));
        EXPECT_EQ(card["result"]["items"][0].contains("hash"), bare);
    }
}

TEST(DirSimData, ModestDirectoriesHoldEveryCardVariantInSortedOrder) {
    dirsim::TDirectory dir({.Seed = 2, .Firms = 800});
    dir.SetPorts(4443, 8080);
    dirsim::TCatalog catalog(dir, {});
    std::map<std::string, int> seen;
    for (int i = 0; i < dir.FirmCount(); ++i) {
        const std::string body = catalog.CardBody(i);
        std::string where;
        ASSERT_TRUE(Alphabetical(body, &where)) << where << " in " << body.substr(0, 200);
        const dirsim::TFirmInfo f = dir.Firm(i);
        const json card = json::parse(body)["result"]["items"][0];
        auto note = [&](const char* variant, bool present) { seen[variant] += present ? 1 : 0; };
        note("2ГИС in the name", f.Name.find("2ГИС") != std::string::npos);
        note("double quotes in the name", f.Name.find('"') != std::string::npos);
        note("older contacts", card.contains("contacts"));
        note("fax only", body.find("\"type\":\"fax\"") != std::string::npos &&
                             body.find("\"type\":\"phone\"") == std::string::npos);
        note("phone comment", body.find("\"type\":\"phone\"") != std::string::npos &&
                                  body.find("\"comment\"") != std::string::npos);
        size_t vk = 0, bareSocial = 0;
        for (const json& group : card.contains("contacts") ? card["contacts"] : card["contact_groups"])
            for (const json& c : group["contacts"]) {
                vk += c["type"] == "vkontakte";
                bareSocial += c["type"] != "website" && c["value"].get<std::string>().rfind("http", 0) == 0 &&
                              !c.contains("alias");
            }
        note("two vkontakte", vk > 1);
        note("social without alias", bareSocial > 0);
        note("wrapped site", body.find("?http") != std::string::npos);
        note("Punycode site", body.find("xn--") != std::string::npos);
        note("several sites", f.Sites.size() > 1);
        note("several intervals",
             body.find("\"working_hours\":[{\"from\":\"09:00\",\"to\":\"13:00\"},") != std::string::npos);
        note("schedule comment only", card.contains("schedule") && card["schedule"].size() == 1 &&
                                          card["schedule"].contains("comment"));
        note("payment methods", body.find("Способы оплаты") != std::string::npos);
        note("firm type", body.find("Тип предприятия") != std::string::npos);
        note("prices in roubles", body.find(" ₽") != std::string::npos);
        note("group without attributes",
             body.find("\"is_context\":false,\"is_primary\":false,\"name\":\"Парковка\"") !=
                 std::string::npos);
        note("settlement and district, no city", body.find("district_area") != std::string::npos &&
                                                     body.find("\"settlement\"") != std::string::npos &&
                                                     body.find("\"type\":\"city\"") == std::string::npos);
        note("null division name", body.find("\"name\":null") != std::string::npos);
        note("no adm_div", !card.contains("adm_div"));
        note("building name", body.find("building_name") != std::string::npos);
        note("office", body.find("additional_info") != std::string::npos);
        note("address comment", card.contains("address_comment"));
        note("postcode", body.find("postcode") != std::string::npos);
        note("short date",
             card.contains("dates") && card["dates"]["created_at"].get<std::string>().size() < 10);
        note("several rubrics", f.Rubrics.size() > 1);
        note("in two cities", f.Region2 >= 0);
    }
    for (const auto& [variant, count] : seen)
        EXPECT_GT(count, 0) << variant;
}

TEST(DirSimAreas, AreasLimitListsAndSearchesAsTheServiceDoes) {
    dirsim::TDirectory dir({.Seed = 3,
                            .Firms = 800,
                            .NoPointShare = 0.1,
                            .BigRubric = "Кафе",
                            .BigRubricFirms = 600,
                            .StackedFirms = 5});
    const std::string key = dir.ApiKey();
    auto answer = [&](const dirsim::TCatalog& catalog, TEndpoint e, dirsim::TParams p) {
        p.emplace("key", key);
        p.emplace("region_id", "1");
        return catalog.Answer(e, "", p);
    };
    const dirsim::TCatalog catalog(dir, {.PageCap = 2});
    std::string cafe;
    for (const dirsim::TRubricInfo& r : dir.Rubrics())
        if (r.Name == "Кафе")
            cafe = r.Id;
    const int novosibirsk = dir.RegionIndex("1");
    const dirsim::TRegionInfo& centre = dir.Regions()[size_t(novosibirsk)];
    auto list = [&](const std::string& areaName, const std::string& area, int page = 1) {
        return answer(
            catalog, TEndpoint::RubricFirms,
            {{"rubric_id", cafe}, {"page_size", "50"}, {"page", std::to_string(page)}, {areaName, area}});
    };

    // The region's boundary holds every point of its firms; the firms without one are in no area.
    const dirsim::TAnswer region =
        catalog.Answer(TEndpoint::Region, "", {{"key", key}, {"id", "1"}, {"fields", "items.bounds"}});
    ASSERT_TRUE(region.Ok) << region.Body;
    TGeoBoundary boundary;
    ASSERT_TRUE(ParseWktBoundary(
        QString::fromStdString(json::parse(region.Body)["result"]["items"][0]["bounds"]), boundary));
    const TGeoBox whole = BoundingBox(boundary);
    const std::vector<int> all = *dir.FirmsOfRubricId(novosibirsk, cafe);
    ASSERT_GT(all.size(), 600u);
    int withPoint = 0, stacked = 0;
    for (int f : all) {
        const dirsim::TFirmInfo info = dir.Firm(f);
        const std::string card = catalog.CardBody(f);
        EXPECT_EQ(card.find("\"point\"") != std::string::npos, info.HasPoint);
        withPoint += info.HasPoint;
        stacked += info.HasPoint && info.Lat == centre.Lat && info.Lon == centre.Lon;
        if (info.HasPoint) {
            EXPECT_TRUE(BoxMeetsBoundary({info.Lon, info.Lat, info.Lon, info.Lat}, boundary)) << info.Id;
        }
    }
    EXPECT_GE(stacked, 5);
    EXPECT_GT(withPoint, int(all.size() * 0.85));
    EXPECT_LT(withPoint, int(all.size()));
    EXPECT_EQ(list("polygon", WktRectangle(whole).toStdString()).Total, withPoint);

    // Split in four through the centre, where the stacked firms sit: they are in every part, and
    // the parts' union is the whole. Past the cap a window's page answers as its page 1.
    std::set<std::string> joined;
    int sum = 0;
    for (const TGeoBox& part : SplitBox(whole, 2)) {
        const dirsim::TAnswer first = list("polygon", WktRectangle(part).toStdString());
        ASSERT_TRUE(first.Ok) << first.Body;
        EXPECT_EQ(first.Area, "polygon=" + WktRectangle(part).toStdString());
        sum += first.Total;
        for (int page = 1; page <= (first.Total + 49) / 50; ++page) {
            const dirsim::TAnswer a = list("polygon", WktRectangle(part).toStdString(), page);
            EXPECT_EQ(a.Total, first.Total);
            if (page > 2) {
                EXPECT_EQ(a.ListedIds, first.ListedIds);
            }
            joined.insert(a.ListedIds.begin(), a.ListedIds.end());
        }
    }
    EXPECT_GE(sum, withPoint + 3 * 5);
    EXPECT_LE(joined.size(), size_t(withPoint));

    // Corner rectangles: at most 0.06 x 0.04 without a query, any size with one.
    const dirsim::TParams search = {{"q", "кафе"}, {"page_size", "20"}};
    struct Row {
        const char* name;
        TEndpoint endpoint;
        TGeoBox box;
        bool ok;
    } rows[] = {
        {"a tile", TEndpoint::RubricFirms, {82.9, 55.0, 82.96, 55.04}, true},
        {"too wide", TEndpoint::RubricFirms, {82.9, 55.0, 82.961, 55.04}, false},
        {"too tall", TEndpoint::RubricFirms, {82.9, 55.0, 82.95, 55.041}, false},
        {"a search may be large", TEndpoint::Search, whole, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dirsim::TParams p = row.endpoint == TEndpoint::Search ? search : dirsim::TParams{{"rubric_id", cafe}};
        const QString corners = CornerParameters(row.box);
        p.emplace("point1", corners.section('&', 0, 0).mid(7).toStdString());
        p.emplace("point2", corners.section('&', 1, 1).mid(7).toStdString());
        const dirsim::TAnswer a = answer(catalog, row.endpoint, p);
        EXPECT_EQ(a.Ok, row.ok) << a.Body;
        if (!row.ok) {
            EXPECT_EQ(json::parse(a.Body)["meta"]["code"], 400);
        }
    }
    const int searchAll = answer(catalog, TEndpoint::Search, search).Total;
    dirsim::TParams inWindow = search;
    inWindow.emplace("polygon", WktRectangle(SplitBox(whole, 2)[0]).toStdString());
    EXPECT_GT(answer(catalog, TEndpoint::Search, inWindow).Total, 0);
    EXPECT_LT(answer(catalog, TEndpoint::Search, inWindow).Total, searchAll);

    // The flags: polygons refused with the parameter error, region/get refused as for the key.
    const dirsim::TCatalog strict(dir, {.NoPolygon = true, .NoRegionApi = true});
    const dirsim::TAnswer refused =
        answer(strict, TEndpoint::RubricFirms,
               {{"rubric_id", cafe}, {"polygon", WktRectangle(whole).toStdString()}});
    EXPECT_EQ(json::parse(refused.Body)["meta"]["code"], 400);
    const dirsim::TAnswer noRegion =
        strict.Answer(TEndpoint::Region, "", {{"key", key}, {"id", "1"}, {"fields", "items.bounds"}});
    EXPECT_EQ(json::parse(noRegion.Body)["meta"]["code"], 403);
}

TEST(DirSimData, CardRequestsTakeSeveralIdsAndTheFlagsNarrowWhatIsTaken) {
    dirsim::TDirectory dir({.Seed = 3, .Firms = 1000});
    const std::string a = dir.FirmId(1), b = dir.FirmId(2), c = dir.FirmId(3);
    const std::string shortB = b.substr(0, b.find('_'));
    std::string many;
    for (int i = 0; i < 101; ++i)
        many += (i ? "," : "") + dir.FirmId(i);
    struct Row {
        const char* name;
        dirsim::TCatalogOptions options;
        dirsim::TParams params;
        int metaCode;
        std::vector<std::string> ids; // the answer's items, in order
    } rows[] = {
        {"several ids, a short one too", {}, {{"id", c + "," + a + "," + shortB}}, 200, {c, a, b}},
        {"unknown and repeated ids", {}, {{"id", a + ",70000001000000000_x," + a}}, 200, {a}},
        {"one id answers as before", {}, {{"id", a}}, 200, {a}},
        {"more than 100 ids", {}, {{"id", many}}, 400, {}},
        {"a service that ignores extra ids", {.SingleCardGet = true}, {{"id", b + "," + a}}, 200, {b}},
        {"the operator's key", {.RequiredKey = "own"}, {{"id", a}, {"key", "own"}}, 200, {a}},
        {"the home page's key where the operator's is required",
         {.RequiredKey = "own"},
         {{"id", a}, {"key", dir.ApiKey()}},
         403,
         {}},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.params.count("key"))
            row.params.emplace("key", dir.ApiKey());
        const dirsim::TCatalog catalog(dir, row.options);
        const dirsim::TAnswer answer = catalog.Answer(TEndpoint::Card, "", row.params);
        const json j = json::parse(answer.Body);
        EXPECT_EQ(j["meta"]["code"], row.metaCode);
        EXPECT_EQ(answer.ListedIds, row.ids);
        if (row.metaCode == 403) {
            EXPECT_EQ(j["meta"]["error"]["type"], "forbidden");
        }
        if (row.ids.size() == 1) {
            EXPECT_EQ(answer.Body, catalog.CardBody(dir.FirmIndex(row.ids[0])))
                << "a single card is unchanged";
        }
    }
    // Page sizes: 1..50 taken, others refused; a cap of 20 refuses 21 and more with an error naming
    // page_size.
    for (const auto& [size, cap, code] : std::vector<std::tuple<std::string, int, int>>{{"1", 0, 200},
                                                                                        {"50", 0, 200},
                                                                                        {"0", 0, 400},
                                                                                        {"51", 0, 400},
                                                                                        {"20", 20, 200},
                                                                                        {"21", 20, 400}}) {
        SCOPED_TRACE(size + " under a cap of " + std::to_string(cap));
        const dirsim::TCatalog catalog(dir, {.MaxPageSize = cap});
        const dirsim::TParams params{
            {"key", dir.ApiKey()}, {"region_id", "32"}, {"rubric_id", "164"}, {"page_size", size}};
        const json j = json::parse(catalog.Answer(TEndpoint::RubricFirms, "", params).Body);
        EXPECT_EQ(j["meta"]["code"], code);
        if (code == 400) {
            EXPECT_NE(j["meta"]["error"]["message"].get<std::string>().find("page_size"), std::string::npos);
        }
    }
}

TEST(DirSimApi30, The30MethodsAnswerFromTheSameFirmsWithTheFieldsAskedAndTheirOwnErrorForms) {
    dirsim::TDirectory dir({.Seed = 3, .Firms = 1000});
    const std::string key = dir.ApiKey();
    const std::string cardFields =
        "items.name_ex,items.org,items.rubrics,items.address,items.adm_div,items.point,"
        "items.contact_groups,items.schedule,items.attribute_groups,items.dates";
    auto answer = [&](const dirsim::TCatalog& c, TEndpoint e, const std::string& path, dirsim::TParams p) {
        p.emplace("key", key);
        return c.Answer(e, path, p);
    };
    const dirsim::TCatalog catalog(dir, {});
    const dirsim::TParams cafes = {{"rubric_id", "164"}, {"region_id", "32"}, {"page_size", "10"}};
    dirsim::TParams asked = cafes;
    asked.emplace("fields", cardFields);
    const dirsim::TAnswer v2 = answer(catalog, TEndpoint::RubricFirms, "/2.0/catalog/branch/list", cafes);
    const dirsim::TAnswer whole = answer(catalog, TEndpoint::RubricFirms, "/3.0/items", asked);
    const dirsim::TAnswer bare = answer(catalog, TEndpoint::RubricFirms, "/3.0/items", cafes);
    EXPECT_EQ(whole.ListedIds, v2.ListedIds);
    EXPECT_EQ(whole.Total, v2.Total);
    EXPECT_EQ(whole.CardsListed, whole.ListedIds);
    EXPECT_TRUE(bare.CardsListed.empty());
    // The parsed answers are kept: a range over a member of a temporary outlives it.
    const json wholeBody = json::parse(whole.Body), bareBody = json::parse(bare.Body);
    for (const json& item : wholeBody["result"]["items"]) {
        EXPECT_TRUE(item.contains("name_ex") && item.contains("org") && item.contains("contact_groups"));
        EXPECT_FALSE(item.contains("reviews")) << "not asked";
    }
    for (const json& item : bareBody["result"]["items"])
        for (const auto& [member, value] : item.items())
            EXPECT_TRUE(member == "id" || member == "name" || member == "type" ||
                        member.rfind("address_", 0) == 0 || member == "additional_info" ||
                        member == "geometry_name")
                << member;
    // A card by id, by either form of its id, with its contacts' links and times with milliseconds.
    const std::string a = dir.FirmId(1), b = dir.FirmId(2);
    const dirsim::TAnswer byId = answer(catalog, TEndpoint::Card, "/3.0/items/byid",
                                        {{"id", a + "," + b.substr(0, b.find('_'))}, {"fields", cardFields}});
    EXPECT_EQ(byId.ListedIds, (std::vector<std::string>{a, b}));
    EXPECT_NE(byId.Body.find(".000+07:00\""), std::string::npos);
    EXPECT_NE(byId.Body.find("\"url\":\""), std::string::npos);

    const dirsim::TCatalog narrow(dir, {.NoContacts = true, .ByidSingle = true});
    const dirsim::TAnswer single =
        answer(narrow, TEndpoint::Card, "/3.0/items/byid", {{"id", a + "," + b}, {"fields", cardFields}});
    EXPECT_EQ(single.ListedIds, std::vector<std::string>{a});
    EXPECT_EQ(single.Body.find("contact_groups"), std::string::npos);

    // Nothing found is the error form, never an empty list; refusals keep theirs.
    const struct {
        const char* name;
        TEndpoint endpoint;
        std::string path;
        dirsim::TParams params;
        int metaCode;
        const char* type;
    } errors[] = {
        {"an address taken for no firm",
         TEndpoint::Search,
         "/3.0/items",
         {{"q", "Кирова, 9"}, {"region_id", "32"}},
         404,
         "itemNotFound"},
        {"an unknown building",
         TEndpoint::BuildingFirms,
         "/3.0/items",
         {{"building_id", "1"}},
         404,
         "itemNotFound"},
        {"an unknown id",
         TEndpoint::Card,
         "/3.0/items/byid",
         {{"id", "70000001000000000_x"}},
         404,
         "itemNotFound"},
        {"a field of none",
         TEndpoint::RubricFirms,
         "/3.0/items",
         {{"rubric_id", "164"}, {"region_id", "32"}, {"fields", "items.x"}},
         400,
         "paramIsOutsideSet"},
        {"a rectangle too large without a query",
         TEndpoint::RubricFirms,
         "/3.0/items",
         {{"rubric_id", "164"}, {"region_id", "32"}, {"point1", "37.0,55.9"}, {"point2", "37.5,55.5"}},
         400,
         "paramIsInvalid"},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.name);
        const json j = json::parse(answer(catalog, e.endpoint, e.path, e.params).Body);
        EXPECT_EQ(j["meta"]["code"], e.metaCode);
        EXPECT_EQ(j["meta"]["error"]["type"], e.type);
        EXPECT_FALSE(j.contains("result"));
    }
    const dirsim::TAnswer wrongKey =
        catalog.Answer(TEndpoint::Card, "/3.0/items/byid", {{"id", a}, {"key", "x"}});
    EXPECT_EQ(json::parse(wrongKey.Body)["meta"]["code"], 403);

    // With 2.0 gone its firm methods answer as retired ones; the rubricator and the region stay.
    const dirsim::TCatalog gone(dir, {.Api2Gone = 410});
    const dirsim::TAnswer refused = answer(gone, TEndpoint::RubricFirms, "/2.0/catalog/branch/list", cafes);
    EXPECT_EQ(refused.Status, 410);
    EXPECT_EQ(json::parse(refused.Body)["meta"]["code"], 410);
    EXPECT_EQ(answer(gone, TEndpoint::RubricFirms, "/3.0/items", cafes).ListedIds, v2.ListedIds);
    EXPECT_EQ(answer(gone, TEndpoint::Rubricator, "/2.0/catalog/rubric/list", {{"region_id", "32"}}).Status,
              200);

    // The page cap holds for 3.0 too.
    const dirsim::TCatalog capped(dir, {.PageCap = 1});
    dirsim::TParams second = cafes;
    second.emplace("page", "2");
    EXPECT_EQ(answer(capped, TEndpoint::RubricFirms, "/3.0/items", second).ListedIds, v2.ListedIds);
}
