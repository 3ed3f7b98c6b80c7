#include "sitecrawl/uSiteStage.h"

#include "common/uErrors.h"
#include "common/uLib.h"
#include "sitecrawl/PunyCode.h"
#include "sitecrawl/uExtraction.h"
#include "sitecrawl/uSiteLinks.h"

#include <QHash>

namespace {

// Limits one pool's running list. A worker dropped by Sweep no longer counts, even while its
// thread is still ending.
constexpr int kMaxRunningWorkers = 50;

// The service client fetches a firm's home page under the firm-site rules (a short idle
// time-out, a total limit, no private addresses, the site certificate setting, the page size cap)
// and goes back to the catalog's however the fetch ends.
class TSiteFetchGuard {
public:
    // The TLS settings and the body cap are read from the client before the setters below change
    // them; the idle time-out to go back to comes from the timings.
    TSiteFetchGuard(THttpClient* client, const TSiteStageContext& ctx)
        : client_(client), restoreIdleMs_(ctx.Timings->RequestIdleTimeoutMs), restoreTls_(client->Tls()),
          restoreMaxBody_(client->MaxBodyBytes()) {
        // Works on a copy, so the client's other TLS settings stay in force and only the
        // certificate check differs.
        TSslContext site = restoreTls_;
        site.VerifyPeer = ctx.App->VerifySiteCertificates;
        client_->SetTls(site);
        client_->SetIdleTimeoutMs(ctx.Timings->SiteHomeIdleTimeoutMs);
        client_->SetTotalTimeLimitMs(ctx.App->PageTimeLimitMs);
        client_->SetPrivateAddressesBlocked(!ctx.App->AllowPrivateAddresses);
        client_->SetMaxBodyBytes(ctx.App->MaxPageBytes);
    }
    ~TSiteFetchGuard() {
        client_->SetIdleTimeoutMs(restoreIdleMs_);
        // The total limit and the private address block go back to fixed values, 0 and off, not to
        // values saved from the client.
        client_->SetTotalTimeLimitMs(0);
        client_->SetPrivateAddressesBlocked(false);
        client_->SetTls(restoreTls_);
        client_->SetMaxBodyBytes(restoreMaxBody_);
    }
    TSiteFetchGuard(const TSiteFetchGuard&) = delete;
    TSiteFetchGuard& operator=(const TSiteFetchGuard&) = delete;

private:
    THttpClient* client_;
    int restoreIdleMs_;
    TSslContext restoreTls_;
    qint64 restoreMaxBody_;
};

// Cache lines are written as key=value, so the key itself must hold no equals sign: "/page?id=5"
// becomes "/page?id!!!equals!!!5".
QString CacheKey(const QString& address) {
    QString key = address;
    return key.replace(QLatin1Char('='), QLatin1String("!!!equals!!!"));
}

// "zero" marks an address that was visited and gave nothing, as opposed to one with no entry. It
// is turned back into an empty string so that it is not merged as a finding.
QString Uncached(const QString& value) {
    return value == QLatin1String("zero") ? QString() : value;
}

class TPoolRunner {
public:
    TPoolRunner(TSiteStageContext& ctx, QStringList pageQueue, QString& emailCell, QString& innCell,
                std::shared_ptr<TSiteConnections> connections)
        : ctx_(ctx), queue_(std::move(pageQueue)), email_(emailCell), inn_(innCell),
          perHost_(ctx.App->SiteConnectionsPerHost), found_(queue_.size()) {
        for (const QString& link : queue_)
            origins_ << SiteOrigin(link);
        pool_ = std::make_shared<TSitePool>();
        pool_->Run = ctx.Run;
        pool_->Connections = std::move(connections);
    }

    ~TPoolRunner() { Detach(); }

    void Run() {
        bool allDone = false;
        while (!ctx_.StopRequested() && !allDone) {
            try {
                allDone = Pass();
            } catch (const std::exception& e) {
                ctx_.Log(QStringLiteral("ERROR_") + ErrorText(e));
            }
        }
        if (ctx_.StopRequested()) {
            std::lock_guard lock(ctx_.Run->HandOverLock);
            for (TScrapingThread* w : pool_->RunningList)
                w->Stop();
            return;
        }
        // In the pages' link order, whichever finished first: two visits of a site give the same cells.
        for (const TFound& page : found_) {
            MergeFindings(email_, page.Emails);
            MergeFindings(inn_, page.Inns);
        }
    }

private:
    bool Pass() {
        TSiteRunState& run = *ctx_.Run;
        bool started = false;
        {
            // The running list is also changed by hand-overs, so both locks, in their order.
            std::lock_guard hl(run.HandOverLock);
            std::lock_guard pl(run.PoolLock);
            if (CanStart()) {
                const QString link = queue_.takeFirst();
                const QString origin = origins_.takeFirst();
                const qsizetype place = taken_++;
                if (!link.trimmed().isEmpty()) {
                    auto* w = new TScrapingThread(pool_, *ctx_.App, *ctx_.Timings);
                    w->url = link;
                    w->Origin = origin;
                    placeOf_.insert(w, place);
                    w->LastActivity.store(run.Clock());
                    w->DoSearchINN = ctx_.SearchInn;
                    pool_->RunningList.append(w);
                    w->Start();
                    started = true;
                }
            }
        }
        if (started)
            Pause();
        bool allDone = false;
        {
            std::lock_guard hl(run.HandOverLock);
            if (!pool_->FinishedList.isEmpty())
                Consume(pool_->FinishedList.first());
            std::lock_guard pl(run.PoolLock);
            allDone = pool_->RunningList.isEmpty() && pool_->FinishedList.isEmpty() && queue_.isEmpty();
        }
        if (!allDone)
            Pause();
        Sweep();
        return allDone;
    }

    // A paused run starts no new page; the ones under way may finish.
    bool Held() const { return ctx_.Paused && ctx_.Paused(); }

    // Under HandOverLock. The next page waits while its host has as many pages under way as it
    // may: it then goes over a connection one of them leaves instead of opening its own.
    bool CanStart() const {
        if (queue_.isEmpty() || pool_->RunningList.size() >= kMaxRunningWorkers || Held())
            return false;
        if (perHost_ <= 0)
            return true;
        const QString& origin = origins_.first();
        qsizetype underWay = 0;
        for (const TScrapingThread* w : pool_->RunningList)
            underWay += w->Origin == origin ? 1 : 0;
        return underWay < perHost_;
    }

    // The pool's pause: over as soon as there is something to do (a worker to start or to
    // consume, or a stop), at the latest after the configured pause.
    void Pause() {
        TSiteRunState& run = *ctx_.Run;
        std::unique_lock lock(run.HandOverLock);
        pool_->HandedOver.wait_for(lock, std::chrono::milliseconds(ctx_.Timings->PoolPauseMs), [this] {
            return !pool_->FinishedList.isEmpty() || CanStart() || ctx_.StopRequested();
        });
    }

    // Called under HandOverLock.
    void Consume(TScrapingThread* w) {
        w->html.clear();
        if (w->result == TScrapingThread::TPageResult::Failed) {
            ctx_.Log(w->url + QStringLiteral("-> ") + w->statusText);
        } else if (w->result == TScrapingThread::TPageResult::Fetched) {
            if (!w->FoundEmails.isEmpty())
                ctx_.Log(w->url + QStringLiteral("-> ") + w->FoundEmails);
            else
                ctx_.Log(w->url + QStringLiteral("-> обработано"));
            if (!w->FoundINNS.isEmpty())
                ctx_.Log(w->url + QStringLiteral("-> ИНН ") + w->FoundINNS);
            found_[placeOf_.value(w)] = {w->FoundEmails, w->FoundINNS};
        }
        placeOf_.remove(w);
        w->Stop();
        pool_->FinishedList.removeFirst();
        delete w;
    }

    void Sweep() {
        TSiteRunState& run = *ctx_.Run;
        const int64_t now = run.Clock();
        if (now - lastSweep_ <= ctx_.Timings->SweepIntervalMs)
            return;
        std::lock_guard hl(run.HandOverLock);
        // Goes backwards so that removeAt does not shift the entries still to be looked at.
        for (qsizetype i = pool_->RunningList.size() - 1; i >= 0; --i) {
            TScrapingThread* w = pool_->RunningList[i];
            if (now - w->LastActivity.load() > ctx_.Timings->HungLimitMs) {
                try {
                    w->Stop();
                } catch (const std::exception& e) {
                    ctx_.Log(QStringLiteral("Ошибка удаления зависшего потока: ") + ErrorText(e));
                }
                // Dropping the worker frees its place under the cap. It is not deleted here: it
                // still hands itself over later, to the finished list or, once the pool is
                // detached, by deleting itself.
                pool_->RunningList.removeAt(i);
            }
        }
        lastSweep_ = now;
    }

    // The pool is over: finished workers are destroyed here, abandoned or still running ones
    // delete themselves when they hand over.
    void Detach() {
        QList<TScrapingThread*> finished;
        {
            // Setting the flag and taking the finished list in one locked step leaves each worker
            // with exactly one owner to delete it.
            std::lock_guard hl(ctx_.Run->HandOverLock);
            pool_->Detached = true;
            finished.swap(pool_->FinishedList);
            pool_->RunningList.clear();
        }
        // Done after the lock is released, since each delete joins a thread and other firms' pools
        // need the same lock.
        for (TScrapingThread* w : finished)
            delete w;
    }

    TSiteStageContext& ctx_;
    QStringList queue_;
    QStringList origins_; // of the queued links, worked out once: they are looked at under the lock
    QString& email_;
    QString& inn_;
    std::shared_ptr<TSitePool> pool_;
    const int perHost_;
    // What each linked page gave, at its place in the queue; merged once every page is done.
    struct TFound {
        QString Emails, Inns;
    };
    QList<TFound> found_;
    qsizetype taken_ = 0;                        // pages taken from the queue so far
    QHash<TScrapingThread*, qsizetype> placeOf_; // a started worker's page's place
    int64_t lastSweep_ = 0;                      // per pool: pools of several firms run at once
};

} // namespace

// Adds the items the cell does not have yet, ignoring case and keeping the spelling that came
// first: "a,b" merged with "B,c" gives "a,b,c". Empty findings split into one empty item, which is
// skipped.
void MergeFindings(QString& cell, const QString& findings) {
    QStringList items = cell.isEmpty() ? QStringList() : cell.split(QLatin1Char(','));
    for (const QString& item : findings.split(QLatin1Char(','))) {
        // A whole item, not a piece of one: "info@firm.ru" is new after "shop-info@firm.ru".
        if (item.isEmpty() || items.contains(item, Qt::CaseInsensitive))
            continue;
        if (!cell.isEmpty())
            cell += QLatin1Char(',');
        cell += item;
        // Recorded as well, so that a repeat within the same findings is dropped.
        items << item;
    }
}

// Keeps what stands before the first space, so a note after the address is not fetched; a leading
// space gives an empty string.
QString SiteFetchAddress(const QString& address) {
    const qsizetype space = address.indexOf(QLatin1Char(' '));
    return space < 0 ? address : address.left(space);
}

static void VisitAddress(const QString& address, TSiteStageContext& ctx,
                         const std::shared_ptr<TSiteConnections>& connections, QString& emailCell,
                         QString& innCell) {
    QString page, finalUrl;
    const QString fetchUrl = PrepareFetchUrl(SiteFetchAddress(address));
    std::unique_ptr<THttpClient> own;
    if (ctx.NewHomeClient) {
        own = ctx.NewHomeClient();
        own->SetShare(ctx.Run->Http);
        own->UseConnections(connections->Take(SiteOrigin(fetchUrl)));
    }
    THttpClient* client = own ? own.get() : ctx.Client;
    {
        TSiteFetchGuard guard(client, ctx);
        ctx.Log(QStringLiteral("Загружаем сайт: ") + address);
        try {
            const THttpResponse r = client->Get(fetchUrl);
            ctx.CheckPoint();
            page = StreamToText(r.Body);
            finalUrl = r.EffectiveUrl;
            // The linked pages are on the host the home page came from in the end.
            if (own)
                connections->Give(SiteOrigin(finalUrl), own->TakeConnections());
        } catch (const std::exception& e) {
            ctx.Wait(ctx.App->SiteFailureWindDownMs);
            QString text = ErrorText(e);
            text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
            ctx.Log(QStringLiteral("сайт не загружается (") + text + QLatin1Char(')'));
            ctx.CheckPoint(); // a fetch a stop cut short says nothing of the site: nothing is cached
        }
    }
    if (page.isEmpty())
        return;

    QStringList links;
    HarvestSiteLinks(finalUrl, page, links);

    const QString text = DeobfuscateEmails(page);
    try {
        const QString emails = ScanEmails(text, TScanVariant::HomePage, ctx.App->ExcludedEmail,
                                          [&ctx] { return ctx.StopRequested(); });
        if (!emails.isEmpty()) {
            ctx.Log(address + QStringLiteral("-> ") + emails);
            MergeFindings(emailCell, emails);
        }
    } catch (const TScanStopped&) {
        ctx.CheckPoint();
    } catch (const std::exception&) {
        // A failed scan drops this page's addresses; the stage goes on.
    }
    if (ctx.SearchInn) {
        const QString inns = ScanInn(text, TScanVariant::HomePage);
        if (!inns.isEmpty()) {
            ctx.Log(address + QStringLiteral("-> ИНН ") + inns);
            MergeFindings(innCell, inns);
        }
    }
    ctx.CheckPoint();

    const int limit = ctx.PageLimit();
    QStringList queue = links.mid(0, limit > 1 ? limit - 1 : 0);
    TPoolRunner runner(ctx, queue, emailCell, innCell, connections);
    runner.Run();
    ctx.CheckPoint();
}

namespace {

// Ends an address's visit for the firms waiting on it, however the visit ends.
class TInFlightAddress {
public:
    // Expects the key to be in the set already; the caller inserts it under the lock that found it
    // missing.
    TInFlightAddress(TSiteRunState& run, const QString& key) : run_(run), key_(key) {}
    ~TInFlightAddress() {
        {
            std::lock_guard lock(run_.CacheLock);
            run_.AddressesInFlight.remove(key_);
        }
        run_.CacheChanged.notify_all();
    }
    TInFlightAddress(const TInFlightAddress&) = delete;
    TInFlightAddress& operator=(const TInFlightAddress&) = delete;

private:
    TSiteRunState& run_;
    QString key_;
};

} // namespace

void RunSiteStage(const QString& siteField, TSiteStageContext& ctx, QString& emailCell, QString& innCell) {
    emailCell.clear();
    innCell.clear();
    if (siteField.isEmpty())
        return;
    TSiteRunState& run = *ctx.Run;
    // The firm's connections end with its stage, however it ends; a worker left running closes its own.
    const auto connections = std::make_shared<TSiteConnections>(ctx.App->SiteConnectionsPerHost);
    const std::unique_ptr<TSiteConnections, void (*)(TSiteConnections*)> closeAtEnd(
        connections.get(), [](TSiteConnections* c) { c->Close(); });
    for (const QString& address : siteField.split(QStringLiteral(" | "))) {
        const QString key = CacheKey(address);
        {
            std::unique_lock lock(run.CacheLock);
            // Another firm's stage visiting this address now: its findings are this firm's too.
            while (run.AddressesInFlight.contains(key)) {
                if (ctx.StopRequested()) {
                    lock.unlock();
                    ctx.CheckPoint();
                    return;
                }
                run.CacheChanged.wait_for(lock, std::chrono::milliseconds(100));
            }
            if (run.SiteEmailCache.HasName(key)) {
                MergeFindings(emailCell, Uncached(run.SiteEmailCache.Value(key)));
                if (ctx.SearchInn)
                    MergeFindings(innCell, Uncached(run.SiteInnCache.Value(key)));
                continue;
            }
            if (ctx.App->NeverFetch.contains(address))
                continue;
            run.AddressesInFlight.insert(key);
        }
        TInFlightAddress inFlight(run, key);
        ctx.CheckPoint(); // a paused run holds here before a new site is fetched
        // The cache keeps what this address gave, so that a later firm listing it inherits
        // nothing of this firm's other sites.
        QString addressEmails, addressInns;
        VisitAddress(address, ctx, connections, addressEmails, addressInns);
        {
            std::lock_guard lock(run.CacheLock);
            run.SiteEmailCache.Append(key + QLatin1Char('=') +
                                      (addressEmails.isEmpty() ? QStringLiteral("zero") : addressEmails));
            run.SiteInnCache.Append(key + QLatin1Char('=') +
                                    (addressInns.isEmpty() ? QStringLiteral("zero") : addressInns));
        }
        MergeFindings(emailCell, addressEmails);
        MergeFindings(innCell, addressInns);
    }
}
