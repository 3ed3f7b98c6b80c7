#pragma once
// The harvest job: one run of the engine on a worker thread of its own.
//
// Threads: the console creates the job on its thread, hands it a console and settings and
// starts it. Execute runs on the job's thread; every Show* notification runs on the console's
// thread in the job's order, with a copy of what it shows. Log lines and bar positions go
// without waiting; every other notification waits (and first lets the earlier ones run). The job
// writes its tables itself; the console is only told what was written and what failed.
// Pause, Resume, Stop and SetPageLimit are called from the console's thread. The job frees itself
// (deleteLater) after Execute unless FreeOnTerminate was switched off; the console must drop its handle in
// RunEnded, the last thing the job tells it.

#include "common/uSync.h"
#include "common/uTiming.h"
#include "harvest/uCardReader.h"
#include "harvest/uJobHost.h"
#include "harvest/uListWalker.h"
#include "harvest/uRecordOutput.h"
#include "harvest/uRunLosses.h"
#include "harvest/uServiceLink.h"
#include "records/uColumnStore.h"
#include "runstate/uHarvestSettings.h"
#include "service/uCatalog.h"
#include "service/uSettings.h"

#include <QDateTime>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class TScraper;

// What the job's notifications need of a console. Every method is called on the console's
// thread (the thread of NotificationTarget()).
class IScraperConsole {
public:
    virtual ~IScraperConsole() = default;
    virtual QObject* NotificationTarget() = 0;
    virtual void ClearLog() = 0;
    virtual void AppendLog(const QString& line) = 0;
    virtual void SetWorkBar(int position, int maximum, const QString& hint) = 0;
    virtual void SetStageBar(int position, int maximum, const QString& hint) = 0;
    virtual void EnableRunControls(bool enabled) = 0;
    virtual void ArmResumeTimer(int ms) = 0;
    // Whether the console opens the final table at all: one that does not is never told to, and
    // the run does not say it opens one.
    virtual bool OpensResultTable() const = 0;
    virtual void OpenResultTable(const QString& path) = 0;
    // The crash reporter: shown a failure's report; returns when the operator goes on.
    virtual void ReportCrash(const QString& report) = 0;
    // The job's end notification has run: drop the handle; the job is released afterwards.
    virtual void RunEnded(TScraper* job) = 0;
    // Rows of the run's table as they are saved: the cells current.csv has for the records saved
    // since the last call, in order (those a resume read back come first). Only for a job asked
    // for them (SetRowsFeed); nothing by default.
    virtual void ShowRows(const QList<QStringList>& rows) { (void)rows; }
};

// "%d из %d, осталось %d" for a bar that keeps its position within 0 and the maximum.
QString BarHint(int position, int maximum, int* shownPosition = nullptr);
// The region id of a city value: up to the first "|".
QString RegionIdOf(const QString& cityValue);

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
    // Where the run is: the city and the rubric or query of the list being read (empty before the
    // first), and that list's number (from 1) of the lists the run reckons with (0: not known). A
    // group line stands for all its rubrics, so the count is the cities done, this city's plan and
    // the later cities reckoned like this one.
    QString City{};
    QString List{};
    int ListNumber = 0;
    int ListCount = 0;
    // A capped list's map window being read (from 1) of the windows known so far; 0 outside one.
    int Window = 0;
    int Windows = 0;
    // While the service cannot be reached: ms until the next try (0 while it is under way); -1
    // when there is no outage.
    qint64 OutageRetryMs = -1;
};

// How a run ended, for a console's exit status.
enum class TRunEnd {
    NotEnded,
    Stopped,       // the stop command
    Failed,        // a failure ended the run before its last city
    Complete,      // every city done, nothing given up
    GaveUpSome,    // every city done, something given up, records kept
    NothingLoaded, // every city done, something given up after its retries and no record at all
};

class TScraper : public QThread, private IJobHost {
    Q_OBJECT
public:
    explicit TScraper(const TAppSettings& app, const TTimings& timings = {});
    ~TScraper() override;

    void SetConsole(IScraperConsole* console) { console_ = console; }
    void SetSettings(const HarvestSettings& settings);
    const HarvestSettings& Settings() const { return settings_; }
    void SetFreeOnTerminate(bool on) { freeOnTerminate_ = on; }
    void SetLogRotationLimit(int lines) { logRotationLimit_ = lines; }
    // The console's view of the rows: handed over with each save of current.csv, and the rest once
    // the final table is written. Off by default: the rows cost the job their cells.
    void SetRowsFeed(bool on) { rowsFeed_ = on; }
    // Off: the final table is not opened, nor said to be.
    // Time the run has spent in SaveCurrentTable, and in making the rows it feeds; for measurements.
    qint64 CurrentTableSaveNs() const { return output_.CurrentTableSaveNs(); }
    qint64 RowsFeedNs() const { return feedNs_.load(); }
    // The final table or the run's closing log file could not be written (read after the run).
    bool OutputWriteFailed() const { return outputWriteFailed_.load() || output_.WriteFailed(); }

    // Console commands (console's thread).
    void Pause();
    void Resume();
    bool IsPaused() const { return paused_.load(); }
    // True while the pause is the one a failure report started: only that one ends by the timer.
    bool IsFailurePause() const { return failurePause_.load(); }
    void Stop();
    bool StopRequested() const override { return stop_.load(); }
    bool HasEnded() const { return ended_.load(); }
    void SetPageLimit(int pages) { pageLimit_.store(pages); }
    // Shows the log lines and bar positions the job has sent so far (console's thread).
    void DeliverNotifications() { notices_.Deliver(); }
    int PageLimit() const override { return pageLimit_.load(); }
    // Valid once the job's end notification has run.
    TRunEnd RunEnd() const { return runEnd_; }
    const TRunLosses& Losses() const { return losses_; }
    // Valid once the job's end notification has run.
    const TRunSummary& Summary() const { return output_.Summary(); }
    // Catalog requests made so far (the ones the service bills; not the home page); any thread.
    int RequestCount() const { return service_.RequestCount(); }
    // Any thread, at any time.
    TLiveFigures LiveFigures() const;

    // The records of the run; read on the job's thread, or once the job has ended.
    const TColumnStore& Records() const { return records_; }

    // The notifications (console's thread).
    void ShowLogLine(const QString& text, qint64 madeAt); // madeAt: ms since the epoch
    void ShowWorkBar(int position, int maximum);
    void ShowStageBar(int position, int maximum);
    void ShowRunStart();
    // A failure's report: its line, its advice and the pause it calls for.
    void ShowResult(const TOutcome& outcome);
    // The run's end on the console's side, once its log file is written: the closing lines, the
    // controls, RunEnded.
    void ShowRunEnd(const QStringList& closingLines);
    // A line of the run's log, shown and kept for its log file: the console's own lines of a run
    // (its commands, what it harvests) come this way too.
    void AppendRunLog(const QString& line);

protected:
    void run() override { Execute(); }

private:
    // The order of a run's steps.
    void Execute();
    void Prepare();
    // `laterCities`: the cities still to come after this one, for the lists the run reckons with.
    void RunCity(const TCityChoice& city, int laterCities);
    // Coordinates (lon, lat) of the loaded firms among these short ids: where a capped list's map
    // windows go when the regions API refuses the key.
    QList<QPointF> LoadedPoints(const QStringList& shortIds) const;
    // Short id -> rubrics cell of every firm whose card came, records and passed-over branches.
    QHash<QString, QString> RubricsCells() const;
    void RunLists();
    void RunFirmIdList(); // firm-id mode: every id of the settings by its card
    // The run went through: the final table, the workbook and the lost list, or what says why not.
    void WriteOutputs();
    void EndSteps();
    void WriteRunLog(); // the run's log file, on the job's thread, then the end notification
    // Job's thread: once the console has taken a line past the rotation limit, the kept lines go
    // to a log file and the console's view starts again.
    void RotateLogWhenFull();
    // Console's thread: the rotation's file is written (or failed with `error`).
    void EndLogRotation(const QString& path, const QString& error);
    // Console's thread, logMutex_ held: keeps `line` for the log file, or holds it back while a
    // rotation writes; true when the view is to show it now.
    bool KeepRunLogLine(const QString& line);
    void ClearRunLog(); // console's thread

    // IJobHost, on the job's thread.
    void CheckPoint() override; // stop -> TStopRequested; paused -> wait
    void Wait(int ms) override; // ends early on a stop
    void Log(const QString& text) override;
    // ShowResult with the failure; `attempt` (from 0) of `attempts` is the loop's try that failed.
    void ReportFailure(const std::exception& e, int attempt, int attempts) override;
    void ReportCrash(const QString& report) override;
    void ShowNetworkAdvice() override;
    void StageStep() override;
    void WorkStep() override;
    void WorkRestart(int maximum) override;
    void ListPage(int page) override { livePage_.store(page); }
    void ListPages(int pages) override { livePages_.store(pages); }
    void MapWindow(int window, int windows) override;
    void FiguresChanged() override; // the records and losses counts for LiveFigures
    bool Paused() const override { return paused_.load(); }

    void PauseAfterFailure();
    void FeedRows();     // the rows saved since the last hand-over, to ShowRows
    void PostWorkBar();  // shows the work bar's position without waiting
    void PostStageBar(); // the same for the stage bar
    // A log line that does not wait out a pause: the run's end is written whatever the operator does.
    void PostLine(const QString& text);
    // Runs `show` on the console's thread after the notifications posted before it; waits.
    void CallConsole(const std::function<void()>& show);

    TAppSettings app_;
    TTimings timings_;
    HarvestSettings settings_;
    IScraperConsole* console_ = nullptr;
    TNotificationQueue notices_;
    bool freeOnTerminate_ = true;
    int logRotationLimit_ = 300000;
    bool rowsFeed_ = false;
    qsizetype rowsFed_ = 0; // records handed to ShowRows
    std::atomic<qint64> feedNs_{0};

    std::atomic<bool> stop_{false}, paused_{false}, failurePause_{false}, ended_{false},
        outputWriteFailed_{false};
    std::atomic<int> pageLimit_{10};
    std::atomic<int> liveCollected_{0}, liveNotLoaded_{0}, livePage_{0}, livePages_{0}, liveNextAttempt_{0},
        liveAttempts_{0}, liveListNumber_{0}, liveListCount_{0}, liveWindow_{0}, liveWindows_{0};
    // The place's texts, set on the job's thread and read by LiveFigures from any.
    mutable std::mutex placeMutex_;
    QString liveCity_, liveList_;
    std::mutex waitMutex_;
    std::condition_variable waitCv_;
    // The lines of the run's log as the console shows them, for the log files the job writes.
    std::mutex logMutex_;
    TTextColumn runLog_;
    qsizetype linesOnTheWay_ = 0; // log lines posted and not yet shown
    // Set by the console when a line passes the rotation limit, until the rotation's file is
    // written: runLog_ then stays as it is, and later lines wait in heldLines_ for the new view.
    bool rotating_ = false;
    QStringList heldLines_;

    // Working data of a run.
    struct TBar {
        int Position = 0, Max = 0;
    };
    TBar workBar_, stageBar_;
    TColumnStore records_;
    TRunLosses losses_;
    TFilteredFirms filtered_;
    QDateTime startTime_;     // set when the run start shows (the job waits for it)
    QString durationText_;    // set with the final table; shown at the run's end
    QString lastFailure_;     // the message of the run's last reported failure
    bool opensTable_ = false; // the console opens the final table; asked when the run start shows
    TRunEnd runEnd_ = TRunEnd::NotEnded;

    // The run's request shape: set at its start, stepped down by the walker after a refusal.
    TRequestShape shape_;
    // The parts of the harvest, in the order a page goes through them.
    TServiceLink service_;
    TListWalker walker_;
    TCardReader cards_;
    TRecordOutput output_;
};
