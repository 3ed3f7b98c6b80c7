#pragma once
// The harvest job: one run of the engine on a worker thread of its own.
//
// Threads: the console creates the job on its thread, hands it a console and settings and
// starts it. Execute runs on the job's thread; every Show* notification runs on the console's
// thread in the job's order, with a copy of what it shows. Log lines and bar positions go
// without waiting; every other notification waits (and first lets the earlier ones run): the
// success report writes the final table from the records, which must not grow meanwhile.
// Pause, Resume, Stop and SetPageLimit are called from the console's thread. The job frees itself
// (deleteLater) after Execute unless FreeOnTerminate was switched off; the console must drop its handle in
// RunEnded, the last thing the job tells it.

#include "common/uCaselessLines.h"
#include "common/uSync.h"
#include "common/uTiming.h"
#include "engine/uColumnStore.h"
#include "engine/uResultTables.h"
#include "engine/uRubricSelection.h"
#include "service/uCatalog.h"
#include "service/uCatalogPages.h"
#include "service/uHttpClient.h"
#include "service/uSettings.h"
#include "service/uThrottle.h"
#include "sitecrawl/uScrapingThread.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

struct TCityChoice {
    QString Name;  // display name
    QString Value; // region id, optionally "|" and the hint
};

// What a run goes through in each city: rubric lines or free queries; or, without cities, a list
// of firm ids loaded by their cards. run.ini stores the number.
enum class THarvestMode { Rubrics = 0, Queries = 1, FirmIds = 2 };

struct HarvestSettings {
    THarvestMode Mode = THarvestMode::Rubrics;
    QList<TCityChoice> Cities;
    QStringList RubricLines;
    bool FromRubricBank = false;
    bool AllRubricsSelected = false;
    QStringList Queries;
    QStringList FirmIds; // short or branch ids (firm-id mode)
    bool RetrieveZIP = false;
    bool RetrieveEmailFromSite = false;
    bool RetrieveINNFromSite = false;
    int PageLimit = 10; // the starting value; the live value is the job's PageLimit()
    // Continue the interrupted run of the data directory: its records come back from current.csv.
    bool Resume = false;

    int StageCount() const;
};

class TScraper;

// What the job's notifications need of a console. Every method is called on the console's
// thread (the thread of NotificationTarget()).
class IScraperConsole {
public:
    virtual ~IScraperConsole() = default;
    virtual QObject* NotificationTarget() = 0;
    virtual void ClearLog() = 0;
    virtual void AppendLog(const QString& line) = 0;
    virtual int LogLineCount() const = 0;
    // Writes the log view's lines, then `extraLines`, to `path`; throws std::exception on failure.
    virtual void SaveLog(const QString& path, const QStringList& extraLines) = 0;
    virtual void SetWorkBar(int position, int maximum, const QString& hint) = 0;
    virtual void SetStageBar(int position, int maximum, const QString& hint) = 0;
    virtual void EnableRunControls(bool enabled) = 0;
    virtual void ArmResumeTimer(int ms) = 0;
    virtual void OpenResultTable(const QString& path) = 0;
    // The crash reporter: shown a failure's report; returns when the operator goes on.
    virtual void ReportCrash(const QString& report) = 0;
    // The job's end notification has run: drop the handle; the job is released afterwards.
    virtual void RunEnded(TScraper* job) = 0;
};

// "%d из %d, осталось %d" for a bar that keeps its position within 0 and the maximum.
QString BarHint(int position, int maximum, int* shownPosition = nullptr);
// The part of a branch id before its first "_"; the whole id when it has none.
QString ShortFirmId(const QString& branchId);
// The region id of a city value: up to the first "|".
QString RegionIdOf(const QString& cityValue);

// The list address with its key parameter set to `key` (unchanged when it has none).
QString WithApiKey(const QString& url, const QString& key);
// The address with its key replaced by "***", for files and messages.
QString WithoutApiKey(const QString& url);
// The page number of a list address ("?page=N" or "&page=N"); 1 when it names none.
int ListPageNumber(const QString& address);

// Thrown at a check point when a stop was requested; unwinds to the end steps.
struct TStopRequested {};
// A resume found the run's final table already written: nothing was left but its state.
struct TRunAlreadyComplete {};

// What a run gave up after its retries. Every kind of loss is counted here, so that the run's
// end line and a console's exit status see all of them.
struct TRunLosses {
    int Pages = 0;                 // list and search pages, building pages and rubricators dropped
    QSet<QString> Firms;           // short ids of firms given up and not loaded later in the run
    int CappedFirms = 0;           // firms past the service's page cap of a list, reckoned from its total
    QList<TLostEntry> PageEntries; // the pages and capped lists, in the order lost
    QHash<QString, TLostEntry> FirmEntries; // short id -> its firm's entry, while it is lost

    bool Any() const { return Pages > 0 || !Firms.isEmpty() || CappedFirms > 0; }
    // "Не загружено после повторов: страниц N, организаций M", and "; за пределами страниц
    // сервиса: C" when the page cap hid firms
    QString LogLine() const;
    void AddFirm(const TLostEntry& entry);
    void FirmLoaded(const QString& shortId);
    // Every entry: pages and capped lists first, then firms in the order given up.
    QList<TLostEntry> Entries() const;

private:
    QStringList firmOrder_;
};

// "1 организация", "3 организации", "5 организаций".
QString FirmsCountText(qint64 n);
// "Итог: в таблице N организаций (новых в этом сборе: K), не загружено M"
QString RunTotalsLine(qint64 rows, qint64 newRows, qint64 lost);

// What a run's end leaves for the operator: the files written and the figures behind them. Filled
// on the job's side before its end notification; read by a console once the run has ended.
struct TRunSummary {
    QString TablePath;    // the final table; empty when none was written
    QString WorkbookPath; // the workbook beside it, when one was written
    QString LostPath;     // the list of what was given up, when one was written
    int RowsInTable = 0;  // rows of the final table
    int NewInRun = 0;     // of those, loaded by this run (the rest came back with a resume)
    int LostPages = 0;    // list pages given up after their retries
    int LostFirms = 0;    // firms given up after their retries, each once
    int CappedFirms = 0;  // firms past the service's page cap
    int Requests = 0;     // catalog requests the run made (the home page is not one)
    bool Lossy() const { return LostPages > 0 || LostFirms > 0 || CappedFirms > 0; }
};

// A run's figures as it goes, for a console's status line. Written on the job's thread; a copy
// may be taken from any thread (each figure is read on its own, so they may be a moment apart).
struct TLiveFigures {
    int Collected = 0; // records held, those a resume brought back included
    int NotLoaded = 0; // pages and firms given up so far, counted as in the losses line
    int Requests = 0;  // catalog requests made
    int Page = 0;      // the page of the current list last fetched; 0 before the first
    int Pages = 0;     // that list's page count; 0 while not known
    // The attempt that follows the last reported failure and how many its loop makes; 0 when
    // the failure was not one of a counted loop.
    int NextAttempt = 0;
    int Attempts = 0;
};

// How a run ended, for a console's exit status.
enum class TRunEnd {
    NotEnded,
    Stopped,       // the stop command
    Failed,        // a failure ended the run before its last city
    Complete,      // every city done, nothing given up
    GaveUpSome,    // every city done, something given up, records kept
    NothingLoaded, // every city done, something given up and no record at all
};

class TScraper : public QThread {
    Q_OBJECT
public:
    explicit TScraper(const TAppSettings& app, const TTimings& timings = {});
    ~TScraper() override;

    void SetConsole(IScraperConsole* console) { console_ = console; }
    void SetSettings(const HarvestSettings& settings);
    const HarvestSettings& Settings() const { return settings_; }
    void SetFreeOnTerminate(bool on) { freeOnTerminate_ = on; }
    void SetLogRotationLimit(int lines) { logRotationLimit_ = lines; }
    // Time the run has spent in SaveCurrentTable; for measurements.
    qint64 CurrentTableSaveNs() const { return saveNs_.load(); }
    // The final table or the run's closing log file could not be written (read after the run).
    bool OutputWriteFailed() const { return outputWriteFailed_.load(); }

    // Console commands (console's thread).
    void Pause();
    void Resume();
    bool IsPaused() const { return paused_.load(); }
    // True while the pause is the one a failure report started: only that one ends by the timer.
    bool IsFailurePause() const { return failurePause_.load(); }
    void Stop();
    bool StopRequested() const { return stop_.load(); }
    bool HasEnded() const { return ended_.load(); }
    void SetPageLimit(int pages) { pageLimit_.store(pages); }
    // Shows the log lines and bar positions the job has sent so far (console's thread).
    void DeliverNotifications() { notices_.Deliver(); }
    int PageLimit() const { return pageLimit_.load(); }
    // Valid once the job's end notification has run.
    TRunEnd RunEnd() const { return runEnd_; }
    const TRunLosses& Losses() const { return losses_; }
    // Valid once the job's end notification has run.
    const TRunSummary& Summary() const { return summary_; }
    // Catalog requests made so far (the ones the service bills; not the home page); any thread.
    int RequestCount() const { return requests_.load(); }
    // Any thread, at any time.
    TLiveFigures LiveFigures() const;

    // The records of the run; read on the job's thread, or once the job has ended.
    const TColumnStore& Records() const { return records_; }

    // The notifications (console's thread).
    void ShowLogLine(const QString& text, qint64 madeAt); // madeAt: ms since the epoch
    void ShowWorkBar(int position, int maximum);
    void ShowStageBar(int position, int maximum);
    void ShowRunStart();
    void ShowResult(const TOutcome& outcome);
    // The run's end steps on the console's side: the log file, the controls, RunEnded.
    void ShowRunEnd(const QString& durationText);

protected:
    void run() override { Execute(); }

private:
    void Execute();
    void Prepare();
    void DiscoverKey();
    void LoadRubricator(const QString& cityName);
    void BuildWorkQueue();
    void RunWorkQueue(const QString& cityName);
    void FetchWorkItem(const QString& item);
    void FetchBuildingPages();
    QString RubricNameById(const QString& id) const;
    void LoadFirm(const QString& branchId, const QString& shortId, const QString& cityName);
    void LoadFirmCard(const QString& branchId, const QString& shortId, const QString& mainRubric,
                      const QString& cityName);
    void SaveCurrentTable();
    void FinishCurrentTableSave();   // waits for the last save's append and reports its failure
    bool SaveFinalTable();           // true when the table was written
    void CleanUpInterruptedWrites(); // temporary files that a killed write left
    void StartRunState();            // run.ini, and the records of an interrupted run when resuming
    void EndRunState();              // the run completed: nothing is left to resume
    void MarkTableOfRun();           // run.ini: current.csv now holds this run's rows
    void RunFirmIdList();            // firm-id mode: every id of the settings by its card
    // True when the firm was loaded in this run already or skip.txt names it (said in the log).
    bool PassOver(const QString& branchId, const QString& shortId);
    // The closing figures: the log line, and the summary a console reads.
    void LogTotals();
    void WriteLostFile(int32_t tick, const std::function<void(const QString&)>& log);
    QString CurrentSource() const; // the rubric name or the query being harvested
    void ReportCrashNow(const QString& report);
    void EndSteps();
    void PauseAfterFailure();

    // Helpers on the job's thread.
    void PostWorkBar();  // shows the work bar's position without waiting
    void PostStageBar(); // the same for the stage bar
    // Runs `show` on the console's thread after the notifications posted before it; waits.
    void CallConsole(const std::function<void()>& show);
    void Log(const QString& text);
    // ShowResult with the failure; `attempt` (from 0) of `attempts` is the loop's try that failed.
    void ReportFailure(const std::exception& e, int attempt = -1, int attempts = 0);
    void PublishFigures(); // the records and losses counts for LiveFigures
    void CheckPoint();     // stop -> TStopRequested; paused -> wait
    void Wait(int ms);     // ends early on a stop
    QString GetCatalog(const QString& url, bool check, bool setReferer);
    QByteArray GetCatalogBody(const QString& url, bool check, bool setReferer);

    // The service's limits (uScraperLimits.cpp): several proxies in turn, the throttle, the page cap.
    struct TListPaging {
        QString Name;         // the rubric name or the query, for the log
        QStringList FirstIds; // the ids of page 1
        int Total = 0;        // the total page 1 announced
        int Yielded = 0;      // ids of the pages fetched so far
    };
    void SetUpProxies();
    void SwitchProxy();
    void OnServiceAnswer();                         // an answer that is no failure ends every run of them
    bool TakeThrottle(const std::exception& e);     // a 429: another proxy or the wait; false otherwise
    bool OnRequestFailure(const std::exception& e); // true: switched to another proxy, ask again
    // The service cannot be reached at all: waited out without using an attempt, up to the
    // outage limit. False when the failure is no such thing or the limit has passed.
    bool TakeOutage(const std::exception& e);
    // The key was refused: fetched again from the home page once. False otherwise.
    bool TakeKeyRefusal(const std::exception& e);
    // A failure that shows the service was reached (or the request was not for it) ends an outage.
    void OnServiceReached(const std::exception& e);
    void LosePage(const QString& address, const QString& reason);
    // Notes a fetched list page; true when it repeats page 1 (the service's cap): logged and counted.
    bool NotePage(TListPaging& paging, const QString& name, const QString& address, const QStringList& ids,
                  int total);

    TAppSettings app_;
    TTimings timings_;
    HarvestSettings settings_;
    IScraperConsole* console_ = nullptr;
    TNotificationQueue notices_;
    bool freeOnTerminate_ = true;
    int logRotationLimit_ = 300000;

    std::atomic<bool> stop_{false}, paused_{false}, failurePause_{false}, ended_{false},
        outputWriteFailed_{false};
    std::atomic<int> pageLimit_{10};
    std::atomic<qint64> saveNs_{0};
    std::atomic<int> liveCollected_{0}, liveNotLoaded_{0}, livePage_{0}, livePages_{0}, liveNextAttempt_{0},
        liveAttempts_{0};
    TCurrentTableState currentTable_; // what the saves of this run left in current.csv
    // The last save's append, flushing to disk while the run fetches on; it updates currentTable_.
    std::future<TTableSave> pendingAppend_;
    std::mutex waitMutex_;
    std::condition_variable waitCv_;

    // Working data of a run.
    struct TBar {
        int Position = 0, Max = 0;
    };
    TBar workBar_, stageBar_;
    TColumnStore records_;
    QDateTime startTime_;  // console's thread: set when the run start shows
    QString durationText_; // set by the success report; shown at the run's end
    // The site stage's run state: the two pool locks and the address caches. Created at the
    // start of Execute, released after the final notification (workers may hold it longer).
    std::shared_ptr<TSiteRunState> siteRun_;
    std::unique_ptr<THttpClient> http_;
    TSslContext ssl_;
    QString apiKey_;
    TCaselessLines skipList_, loadedIds_;
    QString regionId_;
    QString rubricatorText_;
    TCaselessLines rubricGroups_; // rubric id=group name
    QList<TRubricatorGroup> rubricator_;
    TCaselessLines workQueue_; // rubric ids or queries, then the later pages of the current one
    QString currentRubricId_, currentQuery_;
    QStringList firmIds_;       // of the current page
    QStringList buildingQueue_; // pages of the building an address query found
    bool fromBuilding_ = false; // the current item's firms came from a building's pages
    TRunLosses losses_;
    QList<TProxySetting> proxies_;
    int proxyIndex_ = 0;
    int failuresInARow_ = 0;  // catalog requests failed in a row through the current proxy
    int throttledInARow_ = 0; // 429 answers in a row, whichever proxy gave them
    bool keyStale_ = false;   // a proxy switch: the key may belong to the old address
    TThrottle throttle_;
    TListPaging itemPaging_, buildingPaging_;
    QString lastFailure_;          // the message of the run's last reported failure
    QString cityName_;             // the current city's display name
    QString runId_;                // this run's id in run.ini
    bool tableOfRun_ = false;      // current.csv holds this run's rows, and run.ini says so
    qsizetype resumedRecords_ = 0; // records an interrupted run left, read back at the start
    int32_t finalTick_ = 0;        // the number of the final table's name
    std::atomic<int> requests_{0};
    struct TOutage {
        bool Active = false;
        qint64 StartedMs = 0; // steady clock
        int WaitSeconds = 0;  // the next wait
        bool LimitPassed = false;
    } outage_;
    bool keyRefetched_ = false; // the key was fetched again after a refusal, no answer since
    TRunEnd runEnd_ = TRunEnd::NotEnded;
    TRunSummary summary_;
};
