#pragma once
// What the parts of a harvest (the service link, the list walker, the card reader, the record
// output) need of the job that runs them. The job implements it; a part's tests give a fake.
// Every call is made on the job's thread, but for CheckPoint, Wait, StopRequested, Paused and
// PageLimit, which the site stages of several firms also call from their own threads.

#include "service/uCatalogRequest.h"
#include "service/uJson.h"

#include <QByteArray>
#include <QString>
#include <exception>

class IJobHost {
public:
    virtual ~IJobHost() = default;
    // Throws TStopRequested on a stop; holds while the run is paused.
    virtual void CheckPoint() = 0;
    // Waits `ms` unless stopped first, then checks as CheckPoint does.
    virtual void Wait(int ms) = 0;
    virtual bool StopRequested() const = 0;
    virtual void Log(const QString& text) = 0;
    // The failure's report to the console: its line, its advice, and the pause it calls for.
    // `attempt` (from 0) of `attempts` is the loop's try that failed; -1 outside a counted loop.
    virtual void ReportFailure(const std::exception& e, int attempt, int attempts) = 0;
    // The crash reporter, for a fault of the program itself.
    virtual void ReportCrash(const QString& report) = 0;
    // The network advice, once for an outage.
    virtual void ShowNetworkAdvice() = 0;
    // Progress: a rubric or query begun, a page or a firm passed, a list's size learnt.
    virtual void StageStep() = 0;
    virtual void WorkStep() = 0;
    virtual void WorkRestart(int maximum) = 0;
    // The page of the current list last fetched; the list's page count once known (0: not yet).
    virtual void ListPage(int page) = 0;
    virtual void ListPages(int pages) = 0;
    // A capped list's map window being read (from 1) of the windows known so far; 0, 0 outside one.
    virtual void MapWindow(int /*window*/, int /*windows*/) {}
    // The records or the losses changed: the live figures follow.
    virtual void FiguresChanged() = 0;
    // The site stage's page limit as the operator has it now.
    virtual int PageLimit() const = 0;
    // The operator's pause: no new site page starts meanwhile.
    virtual bool Paused() const { return false; }
};

// Catalog requests as the parts ask them: made into the address of the run's API with the key
// put in, the answer checked, the service's limits taken. Throws what the request's last failure
// was; TStopRequested on a stop.
class ICatalogSource {
public:
    virtual ~ICatalogSource() = default;
    virtual QByteArray Get(const TCatalogRequest& request, bool check, bool setReferer) = 0;
    // A checked answer as the reader takes it; a link that checks by parsing hands over that parse.
    virtual TJson GetParsed(const TCatalogRequest& request, bool setReferer) {
        TJson answer;
        ParseJsonAnswer(Get(request, true, setReferer), answer);
        return answer;
    }
    // The request's address as files and messages show it: the key as "***".
    virtual QString ShownAddress(const TCatalogRequest& request) const = 0;
    // The API the firm methods are asked through now: the one the last answer came from.
    virtual TCatalogApi Api() const { return TCatalogApi::V20; }
};

// Thrown at a check point when a stop was requested; unwinds to the end steps.
struct TStopRequested {};
// A resume found the run's final table already written: nothing was left but its state.
struct TRunAlreadyComplete {};
// The run has made the catalog requests its budget allows: it stops as on the stop command.
struct TRequestBudgetSpent {};
// Every request has failed for the same reason for [service] GiveUpAfterMinutes: the run ends.
struct TRunGivenUp {
    QString Reason; // the failure's text
    int Minutes = 0;
};
// The service refused the operator's own key: no other key is tried, the run ends.
struct TOwnKeyRefused {
    QString Message; // the service's own words
};
