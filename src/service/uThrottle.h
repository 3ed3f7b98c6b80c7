#pragma once
// The service's throttle (HTTP 429): how long to wait before the same request is made again.
// Plain values; each worker keeps one TThrottle next to its client, on its own thread.

#include <QDateTime>
#include <QString>
#include <exception>
#include <optional>

// Retry-After as delay-seconds or as an HTTP date; nullopt when absent or unreadable.
// A date already past gives 0.
std::optional<qint64> ParseRetryAfter(const QString& value, const QDateTime& nowUtc);

// True when the failure is a 429 answer.
bool IsThrottle(const std::exception& e);

// "Сервис просит подождать N с"
QString ThrottleLogText(int seconds);

class TThrottle {
public:
    static constexpr int kFirstWaitS = 30;
    static constexpr int kMaxWaitS = 600;

    // The wait for one more 429 in a row, in seconds: what Retry-After says, or, without it, 30 s
    // doubled for every 429 before it in the row; never more than 10 minutes and never 0, so a
    // service that keeps answering "now" is not hammered.
    int NextWaitSeconds(const QString& retryAfter, const QDateTime& nowUtc = QDateTime::currentDateTimeUtc());
    // Any answer that is not a 429 ends the row.
    void Reset() { inARow_ = 0; }
    int InARow() const { return inARow_; }

private:
    int inARow_ = 0;
};
