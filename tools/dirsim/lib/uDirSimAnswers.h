#pragma once
// The simulated service's answers: the home page with the key and the region data, and the JSON of
// every catalog request, in the service's shapes (compact JSON, members of objects in alphabetical
// order except contacts, which keep type, text, value first, as real answers have them). The 3.0
// firm methods answer from the same firms: only the members `fields` names besides id, name, type
// and the address, nothing found as meta.code 404, contacts with their links, times with milliseconds.
// Pure functions of the directory and the request; any thread may call them.

#include "uDirSimData.h"
#include "uDirSimFaults.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dirsim {

using TParams = std::multimap<std::string, std::string>;

struct TAnswer {
    int Status = 200;
    std::string ContentType = "application/json; charset=utf-8";
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
    bool Ok = true;                     // a catalog answer with meta.code 200
    std::vector<std::string> ListedIds; // firms (or buildings, for the address search) it lists
    int Total = 0;                      // its result.total
    std::string Area; // the area a list was limited to ("polygon=..." or "point1=..."), as asked
    std::vector<std::string> CardsListed; // firms a 3.0 list gave with their whole card
};

struct TCatalogOptions {
    bool CheckKey = true;       // a missing or wrong key is answered with meta.code 403 under HTTP 200
    bool EmptyAs404 = false;    // empty results as meta.code 404 "Results not found" instead of an empty list
    int PageCap = 0;            // > 0: pages past this one repeat page 1, as the service does for long lists
    bool NoPolygon = false;     // "polygon" is refused with the parameter error
    bool NoRegionApi = false;   // region/get refuses the key (meta.code 403)
    bool SingleCardGet = false; // a card request answers its first id only, whatever else it names
    int MaxPageSize = 0;        // > 0: larger page sizes are refused with the parameter error
    std::string RequiredKey{};  // not empty: the only key taken; others get meta.code 403 "forbidden"
    int MaxPageSizeFrom = 1; // the first page MaxPageSize holds for (a service that takes page 1 at any size)
    int Api2Gone = 0;        // 404 or 410: the 2.0 firm methods refused as methods with that HTTP status
    bool NoContacts = false; // 3.0 items without contact_groups, as for a key without contacts
    bool ByidSingle = false; // 3.0 byid answers its first id only
    double ThinItemShare = 0; // share of firms 3.0 lists give without their card fields (byid has them)
};

class TCatalog {
public:
    TCatalog(const TDirectory& directory, TCatalogOptions options);

    static TEndpoint Classify(const std::string& path, const TParams& params);
    // A catalog request (any endpoint but Home and Site).
    TAnswer Answer(TEndpoint endpoint, const std::string& path, const TParams& params) const;
    // The service's web pages: "/" with the key and the region data, "/<city code>/rubrics".
    TAnswer WebPage(const std::string& path) const;

    // The exact body of the card request for a firm (as the card endpoint sends it).
    // With `reviews`, as a request that names items.reviews gets it.
    std::string CardBody(int firm, bool reviews = false) const;
    std::string ErrorBody(int metaCode, const std::string& type, const std::string& message) const;
    // A body of the same answer without "api_version" (for the fault of that name).
    static std::string WithoutApiVersion(const std::string& body);
    // The same answer with its items emptied, cut to their ids, or without their "name_ex" (for the
    // faults of those names); a body without items is kept.
    enum class TItemsChange { Empty, IdOnly, NoName };
    static std::string WithItems(const std::string& body, TItemsChange change);

private:
    const TDirectory& Dir;
    TCatalogOptions Opt;
};

// Text helpers shared with the sites.
std::string ToWindows1251(const std::string& utf8); // '?' for what the code page lacks

} // namespace dirsim
