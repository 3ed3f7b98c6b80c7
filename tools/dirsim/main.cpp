// kestrune-dirsim: the directory simulator as a program, for the demo and for trying things by hand.
// It prints the addresses it listens on, optionally writes a kestrune.ini that points the program at
// it, and serves until SIGINT or SIGTERM.

#include "uDirSim.h"

#include <QDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kHelp[] = R"(Usage: kestrune-dirsim [options]

Serves a simulated city directory on loopback: the service home page and catalog API over HTTPS on
localhost, and firm web sites on *.localhost over HTTP and HTTPS. Prints one line per listening
address ("listening https://localhost:PORT/", "listening http://127.0.0.1:PORT/"), then "ready", and
serves until SIGINT or SIGTERM.

Data
  --seed N             generator seed (default 1); the same seed gives the same answers
  --firms N            number of firms (default 2000)
  --bare-ids           lists give bare numeric firm ids with the hash in a member of its own
  --no-key-check       accept catalog requests without the home page's key
  --empty-as-404       answer empty results with meta.code 404 "Results not found"
  --page-cap N         list and search pages past N answer as page 1 (the service's cap)
  --key-epoch N        the same data under another API key (as after the service changed its key)
  --no-point-share R   share of firms without coordinates (no map area finds them; default 0)
  --big-rubric NAME:COUNT[:REGION]
                       COUNT more firms of the rubric NAME (or its id) in the region REGION (an id,
                       default 1), listed there and only in that rubric
  --stacked N          the first N firms of the big rubric share one point, the region's centre
  --no-polygon         list and search requests refuse "polygon" with the parameter error
  --no-region-api      region/get refuses the key (meta.code 403), as for a key without the regions API
  --api-key KEY        take only KEY (an operator's own key); any other key, the home page's too,
                       gets meta.code 403 "forbidden" in an HTTP 200 answer
  --single-card-get    a card request answers its first id only (a service that ignores the rest)
  --max-page-size N    refuse list and search pages larger than N with the parameter error
  --max-page-size-from P
                       refuse them only from page P on (page 1 of any size is taken)

The 3.0 firm methods (/3.0/items, /3.0/items/byid, /3.0/items/geocode) answer from the same firms,
with the members `fields` names (beside id, name, type and the address), nothing found as
meta.code 404 "itemNotFound"
  --api2-gone[=404|410]
                       the 2.0 firm methods (branch/list, branch/search, branch/get, geo/search)
                       answer HTTP 404 (or 410) with meta.code of the same number: a retired method
  --no-contacts        3.0 items without contact_groups, as for a key without the contacts right
  --byid-single        /3.0/items/byid answers its first id only
  --thin-items RATE    share of firms 3.0 lists give without their card fields (byid gives them)

Servers
  --port N             HTTPS port: home page, catalog API, https sites (default: any free port)
  --http-port N        HTTP port: http sites and the redirect wrapper (default: any free port)
  --ca-dir DIR         make the test CA in DIR (default: a temporary directory removed at exit)
  --threads N          worker threads per server (default 256); an open connection holds one
  --keep-alive S       seconds an idle connection may hold its thread (default 2)
  --write-ini DIR      write DIR/kestrune.ini pointing the program at this simulator
                       ([service] HomeUrl, [service] CatalogApiHost, [tls] ExtraCaFile)
  --log                one line per request on stderr

Sites
  --site-slow RATE     share of sites whose home page is slow (default 0.02)
  --site-hang RATE     share of sites whose home page never finishes (default 0.01)
  --slow-ms MS         how long a slow page takes (default 1500)
  --site-bombs RATE    share of sites whose home page links many 60 MB pages and gzip bombs
                       (default 0)

Hostile data
  --formula-names RATE share of firms whose name, description and address begin with =, +, - or @
                       (default 0)

Faults (repeatable)
  --fault ENDPOINT:KIND[@N][xTIMES][%RATE][~TEXT]
        ENDPOINT  home, rubricator, rubric, search, geo, building, card, site or any
        KIND      an HTTP status (500, 404, ...), noapi (no "api_version"), error403, error404
                  ("nothing found") or error400[/HTTPSTATUS] (the service's own error form), reset,
                  stall[:MS], drop, empty, cut[:BYTES] (the answer's first BYTES, default half,
                  as a whole response), noitems (an empty item list), idonly (items with their
                  id alone), noname (items without name_ex); a status may add a Retry-After:
                  429:SECONDS, or 429:dateSECONDS for the HTTP date that many seconds ahead
        @N        only the Nth request of the endpoint; xTIMES at most that often;
        %RATE     with that chance per request; ~TEXT only requests whose address contains TEXT
        e.g. --fault card:500@3   --fault search:reset%0.1   --fault rubric:error403/200x2
             --fault rubric:429:5x1
  --latency ENDPOINT:MS or ENDPOINT:MIN-MAX    delay before every answer of the endpoint

Map areas: list and search requests take polygon=POLYGON((LON LAT,...)) or point1=LON,LAT (upper
left) and point2=LON,LAT (lower right; without q at most 0.06 x 0.04 degrees); result.total counts
the firms inside, a firm on the edge is inside. /2.0/region/get?id=R&fields=items.bounds gives the
region's boundary.

Ground truth as JSON: https://localhost:PORT/_dirsim/stats, rubric?region=&rubric=, search?region=&q=,
address?region=&q=, building?id=, firms?region=, card?id=, site?id=
)";

[[noreturn]] void Usage(const std::string& error) {
    std::fprintf(stderr, "kestrune-dirsim: %s\nTry --help.\n", error.c_str());
    std::exit(2);
}

long Number(const char* flag, const char* text) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0)
        Usage(std::string("bad number for ") + flag + ": " + text);
    return v;
}

double Rate(const char* flag, const char* text) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (!*text || *end || v < 0 || v > 1)
        Usage(std::string("bad rate for ") + flag + ": " + text);
    return v;
}

} // namespace

int main(int argc, char** argv) {
    TDirSimOptions options;
    options.MaxRecorded = 1000; // nobody reads the record here; a long demo must not grow it
    QString iniDir, caDir;
    std::vector<dirsim::TFaultRule> faults;
    std::vector<dirsim::TLatencyFlag> latencies;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                Usage("missing value for " + a);
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--seed") {
            options.Seed = uint64_t(Number("--seed", value()));
        } else if (a == "--firms") {
            options.Firms = int(Number("--firms", value()));
        } else if (a == "--bare-ids") {
            options.BareIds = true;
        } else if (a == "--no-key-check") {
            options.CheckKey = false;
        } else if (a == "--empty-as-404") {
            options.EmptyAs404 = true;
        } else if (a == "--page-cap") {
            options.PageCap = int(Number("--page-cap", value()));
        } else if (a == "--no-point-share") {
            options.NoPointShare = Rate("--no-point-share", value());
        } else if (a == "--big-rubric") {
            const std::string v = value();
            const size_t colon = v.find(':');
            if (colon == std::string::npos || colon == 0)
                Usage("--big-rubric wants NAME:COUNT[:REGION]: " + v);
            options.BigRubric = v.substr(0, colon);
            std::string count = v.substr(colon + 1);
            if (const size_t second = count.find(':'); second != std::string::npos) {
                options.BigRubricRegion = count.substr(second + 1);
                count = count.substr(0, second);
            }
            options.BigRubricFirms = int(Number("--big-rubric", count.c_str()));
        } else if (a == "--stacked") {
            options.StackedFirms = int(Number("--stacked", value()));
        } else if (a == "--no-polygon") {
            options.NoPolygon = true;
        } else if (a == "--no-region-api") {
            options.NoRegionApi = true;
        } else if (a == "--key-epoch") {
            options.KeyEpoch = int(Number("--key-epoch", value()));
        } else if (a == "--api-key") {
            options.RequiredKey = value();
            if (options.RequiredKey.empty())
                Usage("empty value for --api-key");
        } else if (a == "--api2-gone" || a.rfind("--api2-gone=", 0) == 0) {
            const std::string status = a == "--api2-gone" ? "404" : a.substr(12);
            if (status != "404" && status != "410")
                Usage("--api2-gone takes 404 or 410: " + a);
            options.Api2Gone = std::stoi(status);
        } else if (a == "--no-contacts") {
            options.NoContacts = true;
        } else if (a == "--byid-single") {
            options.ByidSingle = true;
        } else if (a == "--thin-items") {
            options.ThinItemShare = Rate("--thin-items", value());
        } else if (a == "--single-card-get") {
            options.SingleCardGet = true;
        } else if (a == "--max-page-size") {
            options.MaxPageSize = int(Number("--max-page-size", value()));
        } else if (a == "--max-page-size-from") {
            options.MaxPageSizeFrom = int(Number("--max-page-size-from", value()));
        } else if (a == "--port") {
            options.HttpsPort = int(Number("--port", value()));
        } else if (a == "--http-port") {
            options.HttpPort = int(Number("--http-port", value()));
        } else if (a == "--ca-dir") {
            caDir = QString::fromLocal8Bit(value());
        } else if (a == "--threads") {
            options.Threads = int(Number("--threads", value()));
        } else if (a == "--keep-alive") {
            options.KeepAliveSeconds = int(Number("--keep-alive", value()));
        } else if (a == "--write-ini") {
            iniDir = QString::fromLocal8Bit(value());
        } else if (a == "--log") {
            options.Log = true;
        } else if (a == "--site-slow") {
            options.SiteSlowRate = Rate("--site-slow", value());
        } else if (a == "--site-hang") {
            options.SiteHangRate = Rate("--site-hang", value());
        } else if (a == "--site-bombs") {
            options.SiteBombRate = Rate("--site-bombs", value());
        } else if (a == "--formula-names") {
            options.FormulaNameRate = Rate("--formula-names", value());
        } else if (a == "--slow-ms") {
            options.SlowMs = int(Number("--slow-ms", value()));
        } else if (a == "--fault") {
            std::string error;
            const auto rule = dirsim::ParseFaultFlag(value(), &error);
            if (!rule)
                Usage(error);
            faults.push_back(*rule);
        } else if (a == "--latency") {
            std::string error;
            const auto l = dirsim::ParseLatencyFlag(value(), &error);
            if (!l)
                Usage(error);
            latencies.push_back(*l);
        } else {
            Usage("unknown option " + a);
        }
    }

    // Signals are taken synchronously below; the servers' threads inherit the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        TTestCa ca;
        if (!caDir.isEmpty()) {
            ca = MakeTestCa(caDir);
            options.Ca = &ca;
        }
        TDirSim sim(options);
        for (const auto& rule : faults)
            sim.Faults().Add(rule);
        for (const auto& l : latencies)
            sim.Faults().SetLatency(l.Endpoint, l.MinMs, l.MaxMs);
        sim.Start();
        std::printf("listening https://localhost:%d/\n", sim.HttpsPort());
        std::printf("listening http://127.0.0.1:%d/\n", sim.HttpPort());
        std::printf("key %s\n", sim.ApiKey().c_str());
        std::printf("ca %s\n", sim.CaFile().toLocal8Bit().constData());
        if (!iniDir.isEmpty())
            std::printf("ini %s\n", sim.WriteIni(iniDir).toLocal8Bit().constData());
        std::printf("ready\n");
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::fprintf(stderr, "kestrune-dirsim: %s, stopping\n", strsignal(signal));
        sim.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrune-dirsim: %s\n", e.what());
        return 1;
    }
    return 0;
}
