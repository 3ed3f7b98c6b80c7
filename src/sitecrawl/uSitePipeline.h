#pragma once
// Several firms' site stages at once, their results handed back in the order the firms came in.
//
// Threads and ownership: the job's thread owns the pipeline and is the only caller of its
// methods. Each submitted firm with a site gets a thread of its own that runs its site stage
// (at most FirmsAtOnce of them, each with its own page workers), then marks its firm done under
// the pipeline's lock. A firm's place is free as soon as its own stage ends; a firm whose turn
// has not come yet (one before it still loads) waits in the reorder buffer, which is bounded by
// the bytes it holds, not by places. A firm's stage log lines wait in its slot and reach the log
// on the job's thread, the first firm's as they come, so the log reads firm after firm in list
// order. Destroying the pipeline ends the stages still running (their firms are not handed back)
// and joins their threads.

#include "sitecrawl/uSiteStage.h"

#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct TSiteFindings {
    QString Emails, Inns; // the two cells
    QString Error;        // set when the stage failed (not a stop): the firm's cells are not known
};

struct TSitePipelineContext {
    const TAppSettings* App = nullptr;
    const TTimings* Timings = nullptr;
    std::shared_ptr<TSiteRunState> Run;
    bool SearchInn = false;
    int FirmsAtOnce = 8;
    // What the firms waiting for their turn may hold (what their submitter said they hold, their
    // log lines and cells) before WaitForRoom waits for the first one: a slow firm lets those
    // behind it go on up to here.
    qint64 HeldBytesLimit = 64ll * 1024 * 1024;
    // Called on the job's thread only.
    std::function<void(const QString&)> Log;
    // Called from every stage thread: these must be safe on any thread.
    std::function<bool()> StopRequested;
    std::function<bool()> Paused;
    std::function<void()> CheckPoint; // throws to end a stage when a stop was requested; holds while paused
    std::function<void(int)> Wait;    // a wait that ends early on a stop
    std::function<int()> PageLimit;
};

class TSitePipeline {
public:
    // Runs on the job's thread when a firm's turn comes: its stage has ended, every firm before
    // it has been handed back.
    using TDone = std::function<void(const TSiteFindings&)>;
    // Makes a client like the job's own (profile, proxy) for a firm's home pages; called on the
    // stage's thread, so it must capture what it needs by value.
    using TClientFactory = std::function<std::unique_ptr<THttpClient>()>;

    explicit TSitePipeline(TSitePipelineContext ctx);
    ~TSitePipeline();
    TSitePipeline(const TSitePipeline&) = delete;
    TSitePipeline& operator=(const TSitePipeline&) = delete;

    // Hands back the firms whose turn has come, then blocks while FirmsAtOnce stages run or the
    // waiting firms hold HeldBytesLimit (or until a stop is requested). Call before a firm's card
    // is read.
    void WaitForRoom();
    // Queues a firm that holds about `heldBytes` until it is handed back (its record, say). Its
    // stage starts at once; an empty site field has nothing to wait for and takes no place.
    // Hands back the firms whose turn has come; with FirmsAtOnce 1, waits for this firm's stage
    // first.
    void Submit(const QString& siteField, TClientFactory newClient, TDone done, qint64 heldBytes = 0);
    // Hands back every queued firm, waiting for their stages (a stop ends the wait early: the
    // firms still running stay queued).
    void Drain();
    // Firms not handed back yet, running or waiting for their turn.
    qsizetype Queued() const { return slots_.size(); }
    int Running() const;
    // The most stage threads that ran at once, and the most bytes the queued firms held, for the
    // benchmark and the tests.
    int PeakRunning() const;
    qint64 PeakHeldBytes() const;

private:
    struct TSlot;
    void RunStage(TSlot& slot);
    // Joins the stages that ended, shows the first firm's new log lines and hands back the firms
    // whose turn has come.
    void HandBack();
    // Waits a while at most for a stage to end or the first firm to log.
    void WaitForChange();
    bool Full() const; // under lock_
    bool Stopping() const;

    TSitePipelineContext ctx_;
    std::deque<std::unique_ptr<TSlot>> slots_; // job's thread; a slot's fields under lock_
    mutable std::mutex lock_;
    std::condition_variable changed_; // a slot got a log line or ended
    std::atomic<bool> abandon_{false};
    // Under lock_:
    int running_ = 0, peakRunning_ = 0;
    qint64 held_ = 0, peakHeld_ = 0;
    std::vector<TSlot*> ended_; // stages whose threads are still to be joined
};
