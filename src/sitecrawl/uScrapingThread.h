#pragma once
// A crawl worker: fetches one linked page of a firm's site on a thread of its own (one of the
// run's worker threads, none other's meanwhile) and scans it for e-mail addresses and INN numbers.
//
// Threads and ownership: the job creates a worker, fills its fields, puts it in the pool's
// running list and starts it. The worker touches only its own fields until its hand-over, when
// it moves itself from the running list to the finished list under HandOverLock. The job reads
// the result fields only after that and then destroys the worker (which waits for its thread to
// be done with it).
// A worker whose pool has been detached (the pool ended while the worker was abandoned) deletes
// itself after its hand-over; the pool state is shared, so it never touches freed memory.

#include "common/uCaselessLines.h"
#include "common/uPlatform.h"
#include "common/uTiming.h"
#include "service/uHttpClient.h"
#include "service/uSettings.h"

#include <QList>
#include <QSet>
#include <QString>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class TScrapingThread;

// Pages past a small size need one of a few slots from their first byte past it until they are
// scanned: up to 50 workers, each with a page of megabytes and its decoded copies, would
// otherwise take gigabytes. Small pages, by far the most, never wait. Any thread.
class TPageMemorySlots {
public:
    static constexpr qint64 kSmallPageBytes = qint64(256) * 1024;
    static constexpr int kSlots = 2;

    // Blocks until a slot is free; false when `stopped` says so first (asked every 100 ms, with
    // `alive` called then too).
    bool Acquire(const std::function<bool()>& stopped, const std::function<void()>& alive);
    void Release();

private:
    std::mutex lock_;
    std::condition_variable freed_;
    int held_ = 0;
};

// Threads for the crawl workers, each kept a while for the next page once its page is done:
// a thread made and ended for every page cost more than a small page itself. There are as many
// as pages under way, and the idle ones; an idle thread ends after `idleMs`. Any thread. It goes
// with the run's state, when no worker holds that any more: its threads end then and are joined,
// but the one it goes on (under the worker that let go of the run last), which ends by itself.
class TWorkerThreads {
public:
    explicit TWorkerThreads(int idleMs = 5000);
    ~TWorkerThreads();
    TWorkerThreads(const TWorkerThreads&) = delete;
    TWorkerThreads& operator=(const TWorkerThreads&) = delete;
    // Runs `task` on an idle thread, or on a new one when none is idle.
    void Run(std::function<void()> task);

private:
    struct TShared;
    std::shared_ptr<TShared> shared_;
};

// Per run: the two pool locks and the address caches. Shared with the workers so that one
// that outlives the run can still hand itself over safely.
struct TSiteRunState {
    std::mutex HandOverLock;
    std::mutex PoolLock;
    // The caches and the addresses being visited, under CacheLock: several firms' stages may run
    // at once, and a second firm with an address in flight waits for the first one's findings.
    std::mutex CacheLock;
    std::condition_variable CacheChanged;
    TCaselessLines SiteEmailCache, SiteInnCache;
    QSet<QString> AddressesInFlight;
    // Worker activity and the sweeps are measured on this clock (64-bit, so spans never wrap);
    // set before the first worker starts, then called from every thread.
    std::function<int64_t()> Clock = MonotonicMs;
    TPageMemorySlots LargePages;                                       // shared by every worker of the run
    std::shared_ptr<THttpShare> Http = std::make_shared<THttpShare>(); // lookups of every site client
    TWorkerThreads Threads;                                            // where the workers run
};

// scheme://host:port of an address, for "the same host" (lower case, the default port written).
QString SiteOrigin(const QString& address);

// One firm's open connections to its sites, by host, from its stage's start to its end: a page
// goes over a connection an earlier page of its host left idle instead of a connection and a
// TLS handshake of its own. Any thread; the stage and its workers share it.
class TSiteConnections {
public:
    // At most `idlePerHost` (at least one) are kept for a host; more are closed at once.
    explicit TSiteConnections(int idlePerHost) : idlePerHost_(std::max(idlePerHost, 1)) {}
    // A kept connection of `origin`'s host, or none.
    THttpConnections Take(const QString& origin);
    // Kept for the next page of the host; closed when the stage has ended.
    void Give(const QString& origin, THttpConnections connections);
    // The stage has ended: what is kept is closed, and so is what comes later.
    void Close();

private:
    const int idlePerHost_;
    std::mutex lock_;
    std::multimap<QString, THttpConnections> idle_;
    bool closed_ = false;
};

// Per site address: the running and finished lists.
struct TSitePool {
    std::shared_ptr<TSiteRunState> Run;
    std::shared_ptr<TSiteConnections> Connections; // the firm's; may be null
    QList<TScrapingThread*> RunningList, FinishedList;
    bool Detached = false; // set under HandOverLock when the pool has ended
    // Signalled after each of its workers' hand-overs: the pools of other firms sleep on.
    std::condition_variable_any HandedOver;
};

class TScrapingThread {
public:
    TScrapingThread(std::shared_ptr<TSitePool> pool, const TAppSettings& app, const TTimings& timings);
    ~TScrapingThread(); // waits for the worker's page to end (it has handed itself over)

    void Start();
    void Stop() { stop_.store(true); }
    bool StopRequested() const { return stop_.load(); }

    std::atomic<int64_t> LastActivity{0}; // on the run's clock
    enum class TPageResult { NotDone, Fetched, Failed };
    TPageResult result = TPageResult::NotDone;
    QString html;
    QString FoundEmails;
    QString FoundINNS;
    bool DoSearchINN = false;
    QString statusText;
    QString url;
    QString Origin; // SiteOrigin(url): the host whose kept connections the page may use

private:
    void Execute();
    void Touch() { LastActivity.store(pool_->Run->Clock()); }
    void HandOver();

    std::shared_ptr<TSitePool> pool_;
    TAppSettings app_;
    TTimings timings_;
    std::atomic<bool> stop_{false};
    // Started and not yet past its hand-over, under doneLock_.
    std::mutex doneLock_;
    std::condition_variable doneChanged_;
    bool running_ = false;
};
