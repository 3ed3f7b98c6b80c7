#pragma once
// The site stage of one firm: its web sites visited for e-mail addresses and INN numbers.
// Runs on the job's thread and blocks it; linked pages are fetched by crawl workers
// (TScrapingThread). The stage knows nothing of the job: what it needs comes in the context.

#include "service/uHttpClient.h"
#include "sitecrawl/uScrapingThread.h"

#include <functional>

struct TSiteStageContext {
    THttpClient* Client = nullptr; // the job's own client: service profile and proxy
    const TAppSettings* App = nullptr;
    const TTimings* Timings = nullptr;
    std::shared_ptr<TSiteRunState> Run;
    bool SearchInn = false;
    std::function<void(const QString&)> Log; // a stamped log line through the job
    std::function<bool()> StopRequested;
    std::function<void()> CheckPoint; // throws to end the job when a stop was requested
    std::function<void(int)> Wait;    // a wait that ends early on a stop
    std::function<int()> PageLimit;   // read afresh at every address
};

// Merges comma-joined findings into a cell, leaving out items equal to one the cell already
// holds (without regard to letter case) and empty ones.
void MergeFindings(QString& cell, const QString& findings);
// The part of a site address that is fetched: a comment after the first space is not.
QString SiteFetchAddress(const QString& address);

// Visits every address of the site field (" | "-joined) and fills the two cells.
void RunSiteStage(const QString& siteField, TSiteStageContext& ctx, QString& emailCell, QString& innCell);
