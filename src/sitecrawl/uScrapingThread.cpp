#include "sitecrawl/uScrapingThread.h"

#include "common/uErrors.h"
#include "common/uLib.h"
#include "service/uHttpClient.h"
#include "sitecrawl/uExtraction.h"

#include <QUrl>

namespace {
const char* const kWorkerUserAgent =
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/52.0.2743.116 Safari/537.36";
const char* const kWorkerAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
} // namespace

bool TPageMemorySlots::Acquire(const std::function<bool()>& stopped, const std::function<void()>& alive) {
    std::unique_lock lock(lock_);
    while (held_ >= kSlots) {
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

TScrapingThread::TScrapingThread(std::shared_ptr<TSitePool> pool, const TAppSettings& app,
                                 const TTimings& timings)
    : pool_(std::move(pool)), app_(app), timings_(timings) {}

TScrapingThread::~TScrapingThread() {
    if (thread_.joinable())
        thread_.join();
}

void TScrapingThread::Start() {
    thread_ = std::thread([this] { Execute(); });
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
    // Only the findings are handed over: the page's text would wait in the finished list.
    html = QString();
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
    run->HandedOver.notify_all();
    if (selfDelete) {
        thread_.detach();
        delete this;
    }
}
