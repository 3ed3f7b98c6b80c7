#include "engine/uScraper.h"

#include "common/uErrors.h"
#include "service/uCatalog.h"
#include "service/uThrottle.h"

#include <chrono>
#include <climits>

// Living with the service's limits: several proxies in turn, the throttle (429) and the cap on
// long lists. All of it runs on the job's thread.

QString WithApiKey(const QString& url, const QString& key) {
    static const QString marker = QStringLiteral("&key=");
    const qsizetype at = url.indexOf(marker);
    if (at < 0)
        return url;
    const qsizetype start = at + marker.size();
    qsizetype end = url.indexOf(QLatin1Char('&'), start);
    if (end < 0)
        end = url.size();
    return url.left(start) + key + url.mid(end);
}

QString WithoutApiKey(const QString& url) {
    return WithApiKey(url, QStringLiteral("***"));
}

int ListPageNumber(const QString& address) {
    for (const char* marker : {"?page=", "&page="}) {
        const qsizetype at = address.indexOf(QLatin1String(marker));
        if (at < 0)
            continue;
        const qsizetype start = at + 6;
        qsizetype end = start;
        while (end < address.size() && address[end].isDigit())
            ++end;
        bool ok = false;
        const int page = address.mid(start, end - start).toInt(&ok);
        return ok ? page : 1;
    }
    return 1;
}

void TScraper::SetUpProxies() {
    const QString path = app_.DataFile(QStringLiteral("proxy.txt"));
    proxies_.clear();
    proxyIndex_ = 0;
    failuresInARow_ = throttledInARow_ = 0;
    keyStale_ = false;
    throttle_.Reset();
    if (app_.RotateProxies) {
        proxies_ = ReadProxyList(path);
    } else if (const TProxySetting one = ReadProxyFile(path); one.IsSet()) {
        // Said once here rather than as a failure of every request.
        if (const QString problem = ProxyProblem(one); !problem.isEmpty())
            Log(QStringLiteral("proxy.txt: ") + problem);
        else
            proxies_ << one;
    }
    if (proxies_.isEmpty())
        return;
    const TProxySetting& first = proxies_.first();
    http_->SetProxy(first.Host, first.Port);
    Log(QStringLiteral("Используем прокси ") + first.Host + QLatin1Char(':') + first.Port);
    if (proxies_.size() > 1)
        Log(QStringLiteral("В файле proxy.txt найдено %1 прокси, при сбоях переключаемся на следующий")
                .arg(proxies_.size()));
}

void TScraper::SwitchProxy() {
    proxyIndex_ = (proxyIndex_ + 1) % int(proxies_.size());
    const TProxySetting& p = proxies_[proxyIndex_];
    http_->SetProxy(p.Host, p.Port);
    // A tunnel kept alive through the old proxy would carry the next request otherwise.
    http_->CloseConnection();
    Log(QStringLiteral("Переключаемся на прокси ") + p.Host + QLatin1Char(':') + p.Port);
    failuresInARow_ = 0;
    keyStale_ = true;
}

void TScraper::OnServiceAnswer() {
    failuresInARow_ = 0;
    throttledInARow_ = 0;
    throttle_.Reset();
    if (outage_.Active)
        Log(QStringLiteral("Связь с сервисом восстановлена"));
    outage_ = {};
}

void TScraper::OnServiceReached(const std::exception& e) {
    // An error answer, a stalled answer: the service is there again, whatever it said.
    if (outage_.Active && !FailurePolicyOf(e).Outage) {
        Log(QStringLiteral("Связь с сервисом восстановлена"));
        outage_ = {};
    }
}

bool TScraper::TakeOutage(const std::exception& e) {
    // With proxies in turn an address that cannot be reached is the proxy's: the next one is tried.
    if (!FailurePolicyOf(e).Outage || outage_.LimitPassed || proxies_.size() > 1)
        return false;
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    constexpr int kFirstWaitSeconds = 5, kLongestWaitSeconds = 60;
    if (!outage_.Active) {
        outage_.Active = true;
        outage_.StartedMs = now;
        outage_.WaitSeconds = kFirstWaitSeconds;
        Log(QStringLiteral("Нет связи с сервисом (%1), ждём и повторяем каждые %2 с")
                .arg(ErrorText(e))
                .arg(kFirstWaitSeconds));
        // The advice once for the whole outage, not with every failed try.
        CallConsole([this] {
            for (const QString& line : NetworkAdviceLines(app_))
                console_->AppendLog(line);
        });
    }
    const qint64 limitMs = qint64(app_.OutageWaitMinutes) * 60 * timings_.ThrottleSecondMs;
    if (now - outage_.StartedMs >= limitMs) {
        // Given up as before the outage waits: the request's attempts go on from here.
        outage_.LimitPassed = true;
        return false;
    }
    Wait(int(qMin<qint64>(qint64(outage_.WaitSeconds) * timings_.ThrottleSecondMs, INT_MAX)));
    outage_.WaitSeconds = qMin(outage_.WaitSeconds * 2, kLongestWaitSeconds);
    return true;
}

bool TScraper::TakeKeyRefusal(const std::exception& e) {
    // A restarted or re-keyed service refuses the key of its home page of before: one new look
    // at the home page. Refused again straight after, the key is not the problem.
    if (!FailurePolicyOf(e).KeyRefused || keyRefetched_)
        return false;
    keyRefetched_ = true;
    Log(QStringLiteral("Сервис не принял ключ, получаем ключ заново"));
    DiscoverKey();
    return true;
}

bool TScraper::TakeThrottle(const std::exception& e) {
    const auto* http = dynamic_cast<const THttpError*>(&e);
    if (!http || http->Status() != 429)
        return false;
    ++throttledInARow_;
    if (proxies_.size() > 1) {
        SwitchProxy();
        // The next address is likely not throttled yet: wait only once every one of them was.
        if (throttledInARow_ < proxies_.size())
            return true;
        throttledInARow_ = 0;
    }
    const int seconds = throttle_.NextWaitSeconds(http->RetryAfter());
    Log(ThrottleLogText(seconds));
    Wait(int(qMin<qint64>(qint64(seconds) * timings_.ThrottleSecondMs, INT_MAX)));
    return true;
}

bool TScraper::OnRequestFailure(const std::exception& e) {
    if (proxies_.size() < 2)
        return false;
    if (FailurePolicyOf(e).ProxySwitchNow || ++failuresInARow_ >= 3) {
        SwitchProxy();
        return true;
    }
    return false;
}

bool TScraper::NotePage(TListPaging& paging, const QString& name, const QString& address,
                        const QStringList& ids, int total) {
    const int page = ListPageNumber(address);
    if (page <= 1) {
        paging = {name, ids, total, int(ids.size())};
        return false;
    }
    if (ids.isEmpty() || ids != paging.FirstIds) {
        paging.Yielded += int(ids.size());
        return false;
    }
    const int missed = qMax(0, paging.Total - paging.Yielded);
    Log(QStringLiteral("Сервис отдаёт не больше %1 страниц: пропущено примерно %2 организаций (%3)")
            .arg(page - 1)
            .arg(missed)
            .arg(paging.Name));
    losses_.CappedFirms += missed;
    TLostEntry entry;
    entry.Page = WithoutApiKey(address);
    entry.City = cityName_;
    entry.Source = paging.Name;
    entry.Firms = missed;
    entry.Reason = QStringLiteral("ограничение страниц сервиса");
    losses_.PageEntries << entry;
    return true;
}
