#pragma once
// The job's link to the catalog: its HTTP client, the key from the home page, several proxies in
// turn, the throttle (429), outages waited out, and the count of the requests the service bills.
// Everything but RequestCount runs on the job's thread.

#include "common/uTiming.h"
#include "harvest/uJobHost.h"
#include "service/uCatalog.h"
#include "service/uHttpClient.h"
#include "service/uSettings.h"
#include "service/uThrottle.h"

#include <QList>
#include <atomic>
#include <functional>
#include <memory>

class TServiceLink : public ICatalogSource {
public:
    TServiceLink(const TAppSettings& app, const TTimings& timings, IJobHost& host);

    // A new client for a run; returns the certificate notice to show once, if any. `aborted` ends
    // a request under way (a stop).
    QString Open(const std::function<bool()>& aborted);
    void Close() {
        http_.reset();
        EndOutage();
    }
    void SetUpProxies();
    // The key from the home page, with the key's attempts.
    void DiscoverKey();

    QByteArray Get(const TCatalogRequest& request, bool check, bool setReferer) override;
    TJson GetParsed(const TCatalogRequest& request, bool setReferer) override;
    QString ShownAddress(const TCatalogRequest& request) const override {
        return addresses_->ShownAddress(request);
    }
    TCatalogApi Api() const override { return api_; }
    // The run's API from its start. With `moves`, a 2.0 firm method the service refuses as a method
    // moves the run to 3.0 (said once, `onMoved` told) and the request is asked again through it.
    void UseApi(TCatalogApi api, bool moves, std::function<void()> onMoved = {});
    QString ApiKey() const { return apiKey_; }
    // The client the site stage shares (its settings, its certificate); null before Open.
    THttpClient* Client() const { return http_.get(); }
    // Catalog requests made (the ones the service bills; not the home page); any thread.
    int RequestCount() const { return requests_.load(); }
    // While the service cannot be reached: ms until the next try (0 while it is under way); -1
    // otherwise. Any thread.
    qint64 OutageRetryInMs() const;

private:
    // Get, with the checked answer parsed into `parsed` when it is given.
    QByteArray Fetch(const TCatalogRequest& request, bool check, bool setReferer, TJson* parsed);
    void SwitchProxy();
    void OnServiceAnswer();                         // an answer that is no failure ends every run of them
    bool TakeThrottle(const std::exception& e);     // a 429: another proxy or the wait; false otherwise
    bool OnRequestFailure(const std::exception& e); // true: switched to another proxy, ask again
    // The service cannot be reached at all: waited out without using an attempt, up to the
    // outage limit. False when the failure is no such thing or the limit has passed.
    bool TakeOutage(const std::exception& e);
    // The key was refused: fetched again from the home page once. False otherwise.
    bool TakeKeyRefusal(const std::exception& e);
    // A failure that shows the service was reached (or the request was not for it) ends an outage.
    void OnServiceReached(const std::exception& e);
    // The answer (its HTTP status and body) refuses a 2.0 firm method as such: the run moves to 3.0.
    bool TakeRetiredMethod(const TCatalogRequest& request, int httpStatus, const QByteArray& body);
    void MoveTo30();
    // A request failed for good: throws TRunGivenUp once every request has failed for this same
    // reason for [service] GiveUpAfterMinutes.
    void NoteFailure(const std::exception& e);

    const TAppSettings& app_;
    const TTimings& timings_;
    IJobHost& host_;
    std::unique_ptr<ICatalogAddressBuilder> addresses_; // the API the run asks
    TCatalogApi api_ = TCatalogApi::V20;
    bool moves_ = false; // [service] CatalogApi=auto, still on 2.0
    std::function<void()> onMoved_;
    std::unique_ptr<THttpClient> http_;
    TSslContext ssl_;
    QString apiKey_;
    QList<TProxySetting> proxies_;
    int proxyIndex_ = 0;
    int failuresInARow_ = 0;  // catalog requests failed in a row through the current proxy
    int throttledInARow_ = 0; // 429 answers in a row, whichever proxy gave them
    bool keyStale_ = false;   // a proxy switch: the key may belong to the old address
    TThrottle throttle_;
    std::atomic<int> requests_{0};
    struct TOutage {
        bool Active = false;
        qint64 StartedMs = 0; // steady clock
        int WaitSeconds = 0;  // the next wait
        bool LimitPassed = false;
    } outage_;
    bool keyRefetched_ = false; // the key was fetched again after a refusal, no answer since
    // The outage as other threads see it: whether one holds, and the next try (steady clock ms).
    struct TFailureRun {
        QString Reason; // empty: the last request was answered
        qint64 SinceMs = 0;
    } failing_;
    std::atomic<bool> outageShown_{false};
    std::atomic<qint64> outageRetryAtMs_{0};
    void EndOutage();
};
