#include "sitecrawl/uScrapingThread.h"

#include "common/uErrors.h"
#include "common/uLib.h"
#include "service/uHttpClient.h"
#include "sitecrawl/uExtraction.h"
#include "sitecrawl/uTextPasses.h"

#include <QUrl>
#include <thread>
#include <vector>

namespace {
const char* const kWorkerUserAgent =
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/52.0.2743.116 Safari/537.36";
const char* const kWorkerAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
} // namespace

bool TPageMemorySlots::Acquire(const std::function<bool()>& stopped, const std::function<void()>& alive) {
    std::unique_lock lock(lock_);
    // The count is tested again after every wake, because the wait may have timed out or another
    // waiter may have taken the slot. With kSlots at 2, a third large page stays here until held_
    // falls to 1.
    while (held_ >= kSlots) {
        // Both callbacks run with lock_ held, so they must not call Acquire or Release on this
        // object.
        if (stopped())
            return false;
        alive();
        freed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    ++held_;
    return true;
}

void TPageMemorySlots::Release() {
    {
        std::lock_guard lock(lock_);
        --held_;
    }
    freed_.notify_one();
}

QString SiteOrigin(const QString& address) {
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(scheme == QLatin1String("https") ? 443 : 80));
}

THttpConnections TSiteConnections::Take(const QString& origin) {
    std::lock_guard lock(lock_);
    const auto it = idle_.find(origin);
    if (it == idle_.end())
        return {};
    THttpConnections taken = std::move(it->second);
    idle_.erase(it);
    return taken;
}

void TSiteConnections::Give(const QString& origin, THttpConnections connections) {
    if (!connections)
        return;
    std::lock_guard lock(lock_);
    // Those not kept are closed as the parameter goes, after the lock.
    if (!closed_ && qsizetype(idle_.count(origin)) < idlePerHost_)
        idle_.emplace(origin, std::move(connections));
}

void TSiteConnections::Close() {
    std::multimap<QString, THttpConnections> closing;
    {
        std::lock_guard lock(lock_);
        closed_ = true;
        closing.swap(idle_);
    }
}

struct TWorkerThreads::TShared {
    std::mutex Lock;
    std::condition_variable Changed; // a task came, or the threads are to end
    std::condition_variable Left;    // a thread left the pool
    std::deque<std::function<void()>> Tasks;
    std::map<int, std::thread> Threads; // in the pool, by id
    std::vector<std::thread> Ended;     // left the pool, to be joined
    int NextId = 0;
    int Idle = 0;
    bool Closing = false;
    int IdleMs = 5000;

    // A thread's life: tasks while there are any, then a wait; it leaves once idle for IdleMs or
    // when the pool closes. A thread let go of (detached) just ends after its task.
    static void Serve(std::shared_ptr<TShared> self, int id, std::function<void()> task) {
        std::unique_lock lock(self->Lock);
        for (;;) {
            lock.unlock();
            task();
            task = nullptr; // what the task holds goes before the thread waits
            lock.lock();
            const auto me = self->Threads.find(id);
            if (me == self->Threads.end())
                return;
            ++self->Idle;
            self->Changed.wait_for(lock, std::chrono::milliseconds(self->IdleMs),
                                   [&] { return !self->Tasks.empty() || self->Closing; });
            --self->Idle;
            if (!self->Tasks.empty()) {
                task = std::move(self->Tasks.front());
                self->Tasks.pop_front();
                continue;
            }
            self->Ended.push_back(std::move(me->second));
            self->Threads.erase(me);
            self->Left.notify_all();
            return;
        }
    }

    static void Join(std::vector<std::thread>& threads) {
        for (std::thread& t : threads)
            t.join();
    }
};

TWorkerThreads::TWorkerThreads(int idleMs) : shared_(std::make_shared<TShared>()) {
    shared_->IdleMs = idleMs;
}

TWorkerThreads::~TWorkerThreads() {
    std::vector<std::thread> ended;
    {
        std::unique_lock lock(shared_->Lock);
        shared_->Closing = true;
        shared_->Changed.notify_all();
        // Every worker holds the run, so no page is under way now: the threads end at once and are
        // joined, so that none is still ending when the program ends. This may run on one of them,
        // under a worker that let go of the run last: that one ends by itself.
        const auto self = std::this_thread::get_id();
        for (auto it = shared_->Threads.begin(); it != shared_->Threads.end(); ++it)
            if (it->second.get_id() == self) {
                it->second.detach();
                shared_->Threads.erase(it);
                break;
            }
        shared_->Left.wait(lock, [this] { return shared_->Threads.empty(); });
        ended.swap(shared_->Ended);
    }
    TShared::Join(ended);
}

void TWorkerThreads::Run(std::function<void()> task) {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(shared_->Lock);
        ended.swap(shared_->Ended);
        // Only as many tasks wait as threads are idle to take them: none waits for a busy thread.
        if (shared_->Idle > qsizetype(shared_->Tasks.size())) {
            shared_->Tasks.push_back(std::move(task));
            shared_->Changed.notify_one();
        } else {
            const int id = shared_->NextId++;
            // Made under the lock: the thread finds its entry in place when it first looks.
            shared_->Threads[id] = std::thread(&TShared::Serve, shared_, id, std::move(task));
        }
    }
    TShared::Join(ended);
}

// The settings are copied, so a worker that outlives its stage does not read the stage's objects.
TScrapingThread::TScrapingThread(std::shared_ptr<TSitePool> pool, const TAppSettings& app,
                                 const TTimings& timings)
    : pool_(std::move(pool)), app_(app), timings_(timings) {}

TScrapingThread::~TScrapingThread() {
    std::unique_lock lock(doneLock_);
    doneChanged_.wait(lock, [this] { return !running_; });
}

void TScrapingThread::Start() {
    {
        std::lock_guard lock(doneLock_);
        running_ = true;
    }
    try {
        pool_->Run->Threads.Run([this] { Execute(); });
    } catch (...) {
        std::lock_guard lock(doneLock_);
        running_ = false; // no thread: nothing to wait for
        throw;
    }
}

void TScrapingThread::Execute() {
    Touch();
    result = TPageResult::NotDone;
    bool largePage = false;
    try {
        THttpClient client;
        client.SetShare(pool_->Run->Http);
        if (pool_->Connections)
            client.UseConnections(pool_->Connections->Take(Origin));
        client.SetMaxRedirects(15);
        client.SetConnectTimeoutMs(timings_.WorkerConnectTimeoutMs);
        client.SetIdleTimeoutMs(timings_.WorkerReadTimeoutMs);
        client.SetHeader(QStringLiteral("User-Agent"), QString::fromLatin1(kWorkerUserAgent));
        client.SetHeader(QStringLiteral("Accept"), QString::fromLatin1(kWorkerAccept));
        client.SetAcceptEncoding(QStringLiteral("gzip, deflate"));
        client.SetCookieEngine(true);
        TSslContext tls;
        tls.ExtraCaFile = app_.ExtraCaFile;
        tls.VerifyPeer = app_.VerifySiteCertificates;
        client.SetTls(tls);
        client.SetMaxBodyBytes(app_.MaxPageBytes);
        client.SetTotalTimeLimitMs(app_.PageTimeLimitMs);
        client.SetPrivateAddressesBlocked(!app_.AllowPrivateAddresses);
        // A worker told to stop (stopped run, hung sweep) gives up its request at once.
        client.SetAbortCheck([this] { return stop_.load(); });
        TPageMemorySlots& largePages = pool_->Run->LargePages;
        client.SetBodyGrowthCheck([&](qint64 bytes) {
            if (bytes > TPageMemorySlots::kSmallPageBytes && !largePage) {
                // A worker waiting for its slot is alive, not hung.
                if (!largePages.Acquire([this] { return stop_.load(); }, [this] { Touch(); }))
                    return false;
                largePage = true;
            }
            return true;
        });

        Touch();
        if (!stop_.load()) {
            const THttpResponse r = client.Get(url);
            if (!stop_.load()) {
                html = StreamToText(r.Body);
                if (html.trimmed().isEmpty()) {
                    statusText = QStringLiteral("ERROR_Empty response1 for ") + url;
                    result = TPageResult::Failed;
                    client.CloseConnection();
                } else {
                    // Left for the host's next page before this one is scanned.
                    if (pool_->Connections)
                        pool_->Connections->Give(Origin, client.TakeConnections());
                    Touch();
                    result = TPageResult::Fetched;
                    const QString text = DeobfuscateEmails(html);
                    auto stopCheck = [this] { return stop_.load(); };
                    try {
                        FoundEmails =
                            ScanEmails(text, TScanVariant::LinkedPage, app_.ExcludedEmail, stopCheck);
                        if (DoSearchINN)
                            FoundINNS = ScanInn(text, TScanVariant::LinkedPage, stopCheck);
                    } catch (const TScanStopped&) {
                    }
                }
            }
        }
    } catch (const THttpError& e) {
        result = TPageResult::Failed;
        const QString text = ErrorText(e);
        statusText = QStringLiteral("ERROR_") + (text.isEmpty() ? QString::number(e.Status()) : text);
    } catch (const std::exception& e) {
        result = TPageResult::Failed;
        statusText = QStringLiteral("ERROR_") + ErrorText(e);
    }
    // Only the findings are handed over: the page's text would wait in the finished list, or in
    // this thread's memory of the last text it converted while it waits for its next page.
    html = QString();
    ForgetConvertedText();
    if (largePage)
        pool_->Run->LargePages.Release();
    HandOver();
}

void TScrapingThread::HandOver() {
    // Keep the pool alive through the hand-over even if the job lets go of it meanwhile.
    std::shared_ptr<TSitePool> pool = pool_;
    std::shared_ptr<TSiteRunState> run = pool->Run;
    bool selfDelete = false;
    {
        std::lock_guard lock(run->HandOverLock);
        pool->RunningList.removeOne(this);
        if (pool->Detached)
            selfDelete = true;
        else
            pool->FinishedList.append(this);
    }
    pool->HandedOver.notify_all();
    {
        // Past this the job may destroy the worker: nothing of it is touched afterwards.
        std::lock_guard lock(doneLock_);
        running_ = false;
        doneChanged_.notify_all();
    }
    if (selfDelete)
        delete this;
}
