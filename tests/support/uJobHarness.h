#pragma once
// Runs a harvest job against a scripted catalog on a loopback HTTPS server and waits for its end.

#include "console/cli/uHeadlessConsole.h"
#include "harvest/uScraper.h"
#include "uTestServer.h"

#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>

// A small catalog whose answers follow the service's shapes (members in alphabetical order).
struct TScriptedCatalog {
    struct Group {
        std::string id, name;
        std::vector<std::pair<std::string, std::string>> rubrics; // id, name
    };
    std::vector<Group> groups;
    std::map<std::string, std::vector<std::string>> rubricFirms;   // rubric id -> branch ids
    std::map<std::string, std::vector<std::string>> queryFirms;    // firm search query -> branch ids
    std::map<std::string, std::string> addressBuildings;           // address query -> building id
    std::map<std::string, std::vector<std::string>> buildingFirms; // building id -> branch ids
    std::string totalOverride;                                     // e.g. "abc" for a non-numeric total
    int cardDelayMs = 0;                                           // a firm card's time on the network
    std::function<void(const std::string& id)> beforeCard;         // runs on the server's thread

    std::string Rubricator() const;
    std::string FirmPage(const std::vector<std::string>& ids, int page, int pageSize, bool dym) const;
    static std::string Card(const std::string& branchId);
};

class TJobHarness {
public:
    TJobHarness();
    ~TJobHarness();

    TTestServer& Server() { return *server_; }
    TScriptedCatalog& Catalog() { return catalog_; }
    TAppSettings& App() { return app_; }
    TTimings& Timings() { return timings_; }
    THeadlessConsole& Console() { return console_; }
    QString DataDir() const { return data_.path(); }

    // Fails the request with this path (and, when given, a target that contains `targetContains`)
    // the next `count` times with `reply` (faults, 500...). Rules fire in the order they were added.
    void FailNext(const std::string& path, int count, const TReply& reply,
                  const std::string& targetContains = {});
    // Starts the home page and catalog routes; call once after setting up the catalog.
    void Start();

    static HarvestSettings Rubrics(const QStringList& lines,
                                   const QStringList& cities = {"Новосибирск=1|Новосибирск"});
    static HarvestSettings Queries(const QStringList& queries,
                                   const QStringList& cities = {"Новосибирск=1|Новосибирск"});

    // Runs on each job before it starts (its switches).
    std::function<void(TScraper*)> Prepare;
    // Starts a job and waits for its end notification; `onStarted` runs right after the start.
    bool Run(const HarvestSettings& settings, const std::function<void(TScraper*)>& onStarted = {},
             int timeoutMs = 60000);
    // The records the job held at its end, and how it ended.
    const TColumnStore& Store() const { return store_; }
    TRunEnd RunEnd() const { return runEnd_; }
    const TRunSummary& Summary() const { return summary_; }
    QStringList Log() const { return console_.Lines(); }
    // Requests whose path equals `path`, in order.
    std::vector<TRecordedRequest> RequestsTo(const std::string& path) const;

private:
    QTemporaryDir data_;
    std::unique_ptr<TTestServer> server_;
    TScriptedCatalog catalog_;
    TAppSettings app_;
    TTimings timings_;
    THeadlessConsole console_;
    TColumnStore store_;
    TRunEnd runEnd_ = TRunEnd::NotEnded;
    TRunSummary summary_;
    struct TFailRule {
        std::string Path, Match;
        int Count = 0;
        TReply Reply;
    };
    std::mutex failMutex_;
    std::vector<TFailRule> failures_;
};

// Holds the catalog's n-th card request on the server until Open(), so that a test can act midway
// through a run before a fast run ends. Made before the harness starts; opens when destroyed.
class TCardGate {
public:
    TCardGate(TScriptedCatalog& catalog, int n);
    ~TCardGate();
    bool WaitReached(); // processes Qt events; false when the card did not come in time
    void Open();

private:
    TScriptedCatalog& catalog_;
    const int n_;
    std::atomic<int> cards_{0};
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Waits (processing Qt events) until `done` holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 30000);
