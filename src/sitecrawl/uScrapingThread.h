#pragma once
// A crawl worker: fetches one linked page of a firm's site on a thread of its own and scans it
// for e-mail addresses and INN numbers.
//
// Threads and ownership: the job creates a worker, fills its fields, puts it in the pool's
// running list and starts it. The worker touches only its own fields until its hand-over, when
// it moves itself from the running list to the finished list under HandOverLock. The job reads
// the result fields only after that and then destroys the worker (which joins its thread).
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
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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

// Per run: the two pool locks and the address caches. Shared with the workers so that one
// that outlives the run can still hand itself over safely.
struct TSiteRunState {
    std::mutex HandOverLock;
    std::mutex PoolLock;
    std::condition_variable_any HandedOver; // signalled after each hand-over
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
};

// Per site address: the running and finished lists.
struct TSitePool {
    std::shared_ptr<TSiteRunState> Run;
    QList<TScrapingThread*> RunningList, FinishedList;
    bool Detached = false; // set under HandOverLock when the pool has ended
};

class TScrapingThread {
public:
    TScrapingThread(std::shared_ptr<TSitePool> pool, const TAppSettings& app, const TTimings& timings);
    ~TScrapingThread(); // joins the thread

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
    // The client that fetched the home page, given to a worker of the same host so that the page
    // goes over the home page's open connection; set before Start.
    std::unique_ptr<THttpClient> Donor;

private:
    void Execute();
    void Touch() { LastActivity.store(pool_->Run->Clock()); }
    void HandOver();

    std::shared_ptr<TSitePool> pool_;
    TAppSettings app_;
    TTimings timings_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
