#include "uSiteStage.h"

#include "PunyCode.h"
#include "uErrors.h"
#include "uExtraction.h"
#include "uLib.h"
#include "uPlatform.h"
#include "uSiteLinks.h"

namespace {

constexpr int kMaxRunningWorkers = 50;

// Restores the service client's idle time-out however the home page fetch ends.
struct TIdleTimeoutGuard {
    THttpClient* client;
    int restore;
    ~TIdleTimeoutGuard() { client->SetIdleTimeoutMs(restore); }
};

QString CacheKey(const QString& address) {
    QString key = address;
    return key.replace(QLatin1Char('='), QLatin1String("!!!equals!!!"));
}

QString Uncached(const QString& value) {
    return value == QLatin1String("zero") ? QString() : value;
}

class TPoolRunner {
public:
    TPoolRunner(TSiteStageContext& ctx, QStringList pageQueue, QString& emailCell, QString& innCell)
        : ctx_(ctx), queue_(std::move(pageQueue)), email_(emailCell), inn_(innCell) {
        pool_ = std::make_shared<TSitePool>();
        pool_->Run = ctx.Run;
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
            if (pool_->RunningList.size() < kMaxRunningWorkers && !queue_.isEmpty()) {
                const QString link = queue_.takeFirst();
                if (!link.trimmed().isEmpty()) {
                    auto* w = new TScrapingThread(pool_, *ctx_.App, *ctx_.Timings);
                    w->url = link;
                    w->LastActivity.store(TickCount());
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

    // The pool's pause: over as soon as there is something to do (a worker to start or to
    // consume, or a stop), at the latest after the configured pause.
    void Pause() {
        TSiteRunState& run = *ctx_.Run;
        std::unique_lock lock(run.HandOverLock);
        run.HandedOver.wait_for(lock, std::chrono::milliseconds(ctx_.Timings->PoolPauseMs), [this] {
            return !pool_->FinishedList.isEmpty() ||
                   (!queue_.isEmpty() && pool_->RunningList.size() < kMaxRunningWorkers) ||
                   ctx_.StopRequested();
        });
    }

    // Called under HandOverLock.
    void Consume(TScrapingThread* w) {
        w->html.clear();
        if (w->result == -1) {
            ctx_.Log(w->url + QStringLiteral("-> ") + w->statusText);
        } else if (w->result == 1) {
            if (!w->FoundEmails.isEmpty()) {
                ctx_.Log(w->url + QStringLiteral("-> ") + w->FoundEmails);
                MergeFindings(email_, w->FoundEmails);
            } else {
                ctx_.Log(w->url + QStringLiteral("-> обработано"));
            }
            if (!w->FoundINNS.isEmpty()) {
                ctx_.Log(w->url + QStringLiteral("-> ИНН ") + w->FoundINNS);
                MergeFindings(inn_, w->FoundINNS);
            }
        }
        w->Stop();
        pool_->FinishedList.removeFirst();
        delete w;
    }

    void Sweep() {
        TSiteRunState& run = *ctx_.Run;
        const uint32_t now = TickCount();
        if (!(uint32_t(now - uint32_t(ctx_.Timings->SweepIntervalMs)) > run.LastSweep))
            return;
        std::lock_guard hl(run.HandOverLock);
        for (qsizetype i = pool_->RunningList.size() - 1; i >= 0; --i) {
            TScrapingThread* w = pool_->RunningList[i];
            if (uint32_t(now - uint32_t(ctx_.Timings->HungLimitMs)) > w->LastActivity.load()) {
                try {
                    w->Stop();
                } catch (const std::exception& e) {
                    ctx_.Log(QStringLiteral("Ошибка удаления зависшего потока: ") + ErrorText(e));
                }
                pool_->RunningList.removeAt(i);
            }
        }
        run.LastSweep = now;
    }

    // The pool is over: finished workers are destroyed here, abandoned or still running ones
    // delete themselves when they hand over.
    void Detach() {
        QList<TScrapingThread*> finished;
        {
            std::lock_guard hl(ctx_.Run->HandOverLock);
            pool_->Detached = true;
            finished.swap(pool_->FinishedList);
            pool_->RunningList.clear();
        }
        for (TScrapingThread* w : finished)
            delete w;
    }

    TSiteStageContext& ctx_;
    QStringList queue_;
    QString& email_;
    QString& inn_;
    std::shared_ptr<TSitePool> pool_;
};

} // namespace

void MergeFindings(QString& cell, const QString& findings) {
    for (const QString& item : findings.split(QLatin1Char(','))) {
        if (ContainsCI(cell, item))
            continue;
        if (!cell.isEmpty())
            cell += QLatin1Char(',');
        cell += item;
    }
}

static void VisitAddress(const QString& address, TSiteStageContext& ctx, QString& emailCell,
                         QString& innCell) {
    QString page, finalUrl;
    {
        TIdleTimeoutGuard guard{ctx.Client, ctx.Timings->RequestIdleTimeoutMs};
        ctx.Client->SetIdleTimeoutMs(ctx.Timings->SiteHomeIdleTimeoutMs);
        ctx.Log(QStringLiteral("Загружаем сайт: ") + address);
        try {
            const THttpResponse r = ctx.Client->Get(PrepareFetchUrl(address));
            ctx.CheckPoint();
            page = StreamToText(r.Body);
            finalUrl = r.EffectiveUrl;
        } catch (const std::exception& e) {
            ctx.Wait(ctx.App->SiteFailureWindDownMs);
            QString text = ErrorText(e);
            text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
            ctx.Log(QStringLiteral("сайт не загружается (") + text + QLatin1Char(')'));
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
    TPoolRunner runner(ctx, queue, emailCell, innCell);
    runner.Run();
    ctx.CheckPoint();
}

void RunSiteStage(const QString& siteField, TSiteStageContext& ctx, QString& emailCell, QString& innCell) {
    emailCell.clear();
    innCell.clear();
    if (siteField.isEmpty())
        return;
    TSiteRunState& run = *ctx.Run;
    for (const QString& address : siteField.split(QStringLiteral(" | "))) {
        const QString key = CacheKey(address);
        if (run.SiteEmailCache.HasName(key)) {
            emailCell = Uncached(run.SiteEmailCache.Value(key));
            if (ctx.SearchInn)
                innCell = Uncached(run.SiteInnCache.Value(key));
            continue;
        }
        if (ctx.App->NeverFetch.contains(address))
            continue;
        VisitAddress(address, ctx, emailCell, innCell);
        run.SiteEmailCache.Append(key + QLatin1Char('=') +
                                  (emailCell.isEmpty() ? QStringLiteral("zero") : emailCell));
        run.SiteInnCache.Append(key + QLatin1Char('=') +
                                (innCell.isEmpty() ? QStringLiteral("zero") : innCell));
    }
}
