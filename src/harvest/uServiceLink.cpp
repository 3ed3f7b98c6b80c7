#include "harvest/uServiceLink.h"

#include "common/uErrors.h"
#include "common/uLib.h"
#include "harvest/uRetryRule.h"
#include "service/uCatalog.h"
#include "service/uCatalogPages.h"

#include <chrono>
#include <climits>

namespace {

qint64 SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Living with the service's limits: several proxies in turn, the throttle (429), outages and a
// key the service stops taking. All of it runs on the job's thread.

TServiceLink::TServiceLink(const TAppSettings& app, const TTimings& timings, IJobHost& host)
    : app_(app), timings_(timings), host_(host),
      addresses_(NewAddressBuilder(TCatalogApi::V20, app.CatalogApiHost)) {}

QString TServiceLink::Open(const std::function<bool()>& aborted) {
    QString notice;
    ssl_ = TSslContext::ForService(app_.DataDir, app_.KeyPassphrase, app_.ExtraCaFile, &notice);
    http_ = std::make_unique<THttpClient>();
    ApplyServiceProfile(*http_, TClientRole::HarvestJob, app_, ssl_, timings_.RequestIdleTimeoutMs);
    http_->SetAbortCheck(aborted);
    apiKey_.clear();
    requests_.store(0);
    EndOutage();
    keyRefetched_ = false;
    failing_ = {};
    return notice;
}

void TServiceLink::SetUpProxies() {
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
            host_.Log(QStringLiteral("proxy.txt: ") + problem);
        else
            proxies_ << one;
    }
    if (proxies_.isEmpty())
        return;
    const TProxySetting& first = proxies_.first();
    http_->SetProxy(first.Host, first.Port);
    host_.Log(QStringLiteral("Используем прокси ") + first.Host + QLatin1Char(':') + first.Port);
    if (proxies_.size() > 1)
        host_.Log(QStringLiteral("В файле proxy.txt найдено %1 прокси, при сбоях переключаемся на следующий")
                      .arg(proxies_.size()));
}

void TServiceLink::DiscoverKey() {
    // The operator's own key is the key: the home page's is neither needed nor wanted.
    if (!app_.ApiKey.isEmpty()) {
        if (const QString problem = ApiKeyProblem(app_.ApiKey); !problem.isEmpty())
            throw TFailure(problem + QStringLiteral(": исправьте [service] ApiKey или KESTRUNE_API_KEY, "
                                                    "запросы с таким ключом не отправляются"));
        apiKey_ = app_.ApiKey;
        keyStale_ = false;
        return;
    }
    apiKey_.clear();
    const TRetryRule rule{kPageAttempts, timings_.FailureWaitMs, true, false};
    TRetryHooks hooks = JobRetryHooks(host_);
    hooks.TakeFree = [this](const std::exception& e) {
        host_.CheckPoint(); // a request ended by the stop is no failure
        OnServiceReached(e);
        return TakeThrottle(e) || TakeOutage(e);
    };
    hooks.SkipWait = [this](const std::exception& e) { return OnRequestFailure(e); };
    RunAttempts(rule, hooks, [this] {
        const THttpResponse r = http_->Get(app_.HomeUrl);
        host_.CheckPoint();
        OnServiceAnswer();
        apiKey_ = FindApiKey(StreamToText(r.Body));
        if (const QString problem = ApiKeyProblem(apiKey_); !problem.isEmpty()) {
            apiKey_.clear();
            throw TFailure(problem + QStringLiteral(" на главной странице сервиса"));
        }
        if (!apiKey_.isEmpty())
            return true;
        host_.Log(QStringLiteral("Подключаемся..."));
        host_.Wait(timings_.KeyRetryWaitMs);
        return false;
    });
    // A switch on the way is covered: whatever key there is came through the current proxy.
    keyStale_ = false;
}

QByteArray TServiceLink::Get(const TCatalogRequest& request, bool check, bool setReferer) {
    return Fetch(request, check, setReferer, nullptr);
}

TJson TServiceLink::GetParsed(const TCatalogRequest& request, bool setReferer) {
    TJson answer;
    Fetch(request, true, setReferer, &answer);
    return answer;
}

QByteArray TServiceLink::Fetch(const TCatalogRequest& request, bool check, bool setReferer, TJson* parsed) {
    if (setReferer)
        http_->SetHeader(QStringLiteral("Referer"), app_.HomeUrl);
    while (true) {
        if (keyStale_)
            DiscoverKey();
        host_.CheckPoint();
        // Checked before asking: the budget's last request still has its answer read.
        if (app_.MaxRequests > 0 && requests_.load() >= app_.MaxRequests)
            throw TRequestBudgetSpent{};
        try {
            // The key of the moment: a proxy switch or a refusal may have brought another.
            ++requests_;
            THttpResponse r = http_->Get(addresses_->Address(request, apiKey_));
            host_.CheckPoint();
            if (TakeRetiredMethod(request, r.Status, r.Body))
                continue;
            if (check && parsed)
                CheckCatalogResponse(r.Body, *parsed);
            else if (check)
                CheckCatalogResponse(r.Body);
            OnServiceAnswer();
            keyRefetched_ = false;
            return std::move(r.Body);
        } catch (const std::exception& e) {
            if (host_.StopRequested())
                throw TStopRequested{}; // a request ended by the stop is no failure
            OnServiceReached(e);
            if (const auto* http = dynamic_cast<const THttpError*>(&e);
                http && TakeRetiredMethod(request, http->Status(), http->Body()))
                continue;
            // Retrying a key the operator chose only spends requests the service refuses anyway.
            if (!app_.ApiKey.isEmpty() && FailurePolicyOf(e).KeyRefused)
                throw TOwnKeyRefused{ErrorText(e)};
            // A throttle waited out, another proxy, an outage waited out or a key fetched again
            // asks again without using up an attempt.
            if (!TakeThrottle(e) && !OnRequestFailure(e) && !TakeOutage(e) && !TakeKeyRefusal(e)) {
                NoteFailure(e);
                throw;
            }
        }
    }
}

void TServiceLink::UseApi(TCatalogApi api, bool moves, std::function<void()> onMoved) {
    api_ = api;
    moves_ = moves && api == TCatalogApi::V20;
    onMoved_ = std::move(onMoved);
    addresses_ = NewAddressBuilder(api, app_.CatalogApiHost);
}

void TServiceLink::MoveTo30() {
    api_ = TCatalogApi::V30;
    moves_ = false;
    addresses_ = NewAddressBuilder(api_, app_.CatalogApiHost);
}

bool TServiceLink::TakeRetiredMethod(const TCatalogRequest& request, int httpStatus, const QByteArray& body) {
    // Only the firm methods have a 3.0 form; the rubricator and the regions stay on 2.0.
    const bool firmMethod = request.IsList() || request.Kind == TRequestKind::AddressSearch ||
                            request.Kind == TRequestKind::Cards;
    if (!moves_ || !firmMethod || !IsRetiredMethodAnswer(httpStatus, body))
        return false;
    MoveTo30();
    host_.Log(QStringLiteral("Сервис больше не отвечает на запросы API 2.0, переходим на API 3.0"));
    if (onMoved_)
        onMoved_();
    return true;
}

void TServiceLink::SwitchProxy() {
    proxyIndex_ = (proxyIndex_ + 1) % int(proxies_.size());
    const TProxySetting& p = proxies_[proxyIndex_];
    http_->SetProxy(p.Host, p.Port);
    // A tunnel kept alive through the old proxy would carry the next request otherwise.
    http_->CloseConnection();
    host_.Log(QStringLiteral("Переключаемся на прокси ") + p.Host + QLatin1Char(':') + p.Port);
    failuresInARow_ = 0;
    keyStale_ = true;
}

void TServiceLink::NoteFailure(const std::exception& e) {
    if (app_.GiveUpAfterMinutes <= 0)
        return;
    // A certificate the service's host never passes, say: retried firm by firm, it would fail for ever.
    const QString reason = WithKeysMasked(ErrorText(e), apiKey_);
    const qint64 now = SteadyNowMs();
    if (reason != failing_.Reason) {
        failing_ = {reason, now};
        return;
    }
    if (now - failing_.SinceMs >= qint64(app_.GiveUpAfterMinutes) * timings_.GiveUpMinuteMs)
        throw TRunGivenUp{reason, app_.GiveUpAfterMinutes};
}

void TServiceLink::OnServiceAnswer() {
    failing_ = {};
    failuresInARow_ = 0;
    throttledInARow_ = 0;
    throttle_.Reset();
    if (outage_.Active)
        host_.Log(QStringLiteral("Связь с сервисом восстановлена"));
    EndOutage();
}

void TServiceLink::EndOutage() {
    outage_ = {};
    outageShown_.store(false);
    outageRetryAtMs_.store(0);
}

qint64 TServiceLink::OutageRetryInMs() const {
    if (!outageShown_.load())
        return -1;
    return qMax<qint64>(0, outageRetryAtMs_.load() - SteadyNowMs());
}

void TServiceLink::OnServiceReached(const std::exception& e) {
    // An error answer, a stalled answer: the service is there again, whatever it said.
    if (outage_.Active && !FailurePolicyOf(e).Outage) {
        host_.Log(QStringLiteral("Связь с сервисом восстановлена"));
        EndOutage();
    }
}

bool TServiceLink::TakeOutage(const std::exception& e) {
    // With proxies in turn an address that cannot be reached is the proxy's: the next one is tried.
    if (!FailurePolicyOf(e).Outage || outage_.LimitPassed || proxies_.size() > 1)
        return false;
    const qint64 now = SteadyNowMs();
    constexpr int kFirstWaitSeconds = 5, kLongestWaitSeconds = 60;
    const bool first = !outage_.Active;
    if (first) {
        outage_.Active = true;
        outage_.StartedMs = now;
        outage_.WaitSeconds = kFirstWaitSeconds;
    }
    const qint64 limitMs = qint64(app_.OutageWaitMinutes) * 60 * timings_.ThrottleSecondMs;
    const bool limitPassed = now - outage_.StartedMs >= limitMs;
    const int waitMs = int(qMin<qint64>(qint64(outage_.WaitSeconds) * timings_.ThrottleSecondMs, INT_MAX));
    // Shown before it is said, so that a console reading the line finds the countdown too.
    outageRetryAtMs_.store(now + waitMs);
    outageShown_.store(!limitPassed);
    if (first) {
        host_.Log(QStringLiteral("Нет связи с сервисом (%1), ждём и повторяем каждые %2 с")
                      .arg(ErrorText(e))
                      .arg(kFirstWaitSeconds));
        // The advice once for the whole outage, not with every failed try.
        host_.ShowNetworkAdvice();
    }
    if (limitPassed) {
        // Given up as before the outage waits: the request's attempts go on from here.
        outage_.LimitPassed = true;
        return false;
    }
    host_.Wait(waitMs);
    outage_.WaitSeconds = qMin(outage_.WaitSeconds * 2, kLongestWaitSeconds);
    return true;
}

bool TServiceLink::TakeKeyRefusal(const std::exception& e) {
    // A restarted or re-keyed service refuses the key of its home page of before: one new look
    // at the home page. Refused again straight after, the key is not the problem.
    if (!FailurePolicyOf(e).KeyRefused || keyRefetched_)
        return false;
    keyRefetched_ = true;
    host_.Log(QStringLiteral("Сервис не принял ключ, получаем ключ заново"));
    DiscoverKey();
    return true;
}

bool TServiceLink::TakeThrottle(const std::exception& e) {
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
    host_.Log(ThrottleLogText(seconds));
    host_.Wait(int(qMin<qint64>(qint64(seconds) * timings_.ThrottleSecondMs, INT_MAX)));
    return true;
}

bool TServiceLink::OnRequestFailure(const std::exception& e) {
    if (proxies_.size() < 2)
        return false;
    if (FailurePolicyOf(e).ProxySwitchNow || ++failuresInARow_ >= 3) {
        SwitchProxy();
        return true;
    }
    return false;
}
