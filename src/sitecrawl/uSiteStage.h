#pragma once
// The site stage of one firm: its web sites visited for e-mail addresses and INN numbers.
// Runs on the thread that calls it (the job's, or one of the site pipeline's) and blocks it;
// linked pages are fetched by crawl workers (TScrapingThread). Stages of several firms may run at
// once on one TSiteRunState. The stage knows nothing of the job: what it needs comes in the context.

#include "service/uHttpClient.h"
#include "sitecrawl/uScrapingThread.h"

#include <functional>

struct TSiteStageContext {
    THttpClient* Client = nullptr; // the job's own client: service profile and proxy
    // When set, each address's home page is fetched by a new client from here instead of Client,
    // and that client then serves a linked page of the same host over its open connection.
    std::function<std::unique_ptr<THttpClient>()> NewHomeClient;
    const TAppSettings* App = nullptr;
    const TTimings* Timings = nullptr;
    std::shared_ptr<TSiteRunState> Run;
    bool SearchInn = false;
    std::function<void(const QString&)> Log; // a stamped log line through the job
    std::function<bool()> StopRequested;
    std::function<void()> CheckPoint; // throws to end the job when a stop was requested
    std::function<void(int)> Wait;    // a wait that ends early on a stop
    std::function<int()> PageLimit;   // read afresh at every address
    std::function<bool()> Paused;     // optional: while true, no new linked page is started
};

// Merges comma-joined findings into a cell, leaving out items equal to one the cell already
// holds (without regard to letter case) and empty ones.
void MergeFindings(QString& cell, const QString& findings);
// The part of a site address that is fetched: a comment after the first space is not.
QString SiteFetchAddress(const QString& address);

// Visits every address of the site field (" | "-joined) and fills the two cells.
void RunSiteStage(const QString& siteField, TSiteStageContext& ctx, QString& emailCell, QString& innCell);
