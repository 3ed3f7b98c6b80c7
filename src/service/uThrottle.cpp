/*
 * Turns a 429 answer into a wait in seconds. Once IsThrottle has recognised the failure,
 * NextWaitSeconds takes the Retry-After text and falls back to a doubling wait when
 * ParseRetryAfter gets nothing from it. The count of the row lasts until Reset.
 */
#include "service/uThrottle.h"

#include "service/uHttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <limits>

std::optional<qint64> ParseRetryAfter(const QString& value, const QDateTime& nowUtc) {
    const QString v = value.trimmed();
    if (v.isEmpty())
        return std::nullopt;
    bool digits = true;
    for (const QChar c : v)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (digits) {
        bool ok = false;
        const qint64 s = v.toLongLong(&ok);
        // Too many digits for a number: far beyond any cap, so the cap decides.
        return ok ? s : std::numeric_limits<qint64>::max();
    }
    // libcurl reads all three date forms HTTP allows (IMF-fixdate, RFC 850, asctime).
    const time_t at = curl_getdate(v.toLatin1().constData(), nullptr);
    if (at == time_t(-1))
        return std::nullopt;
    return std::max<qint64>(0, qint64(at) - nowUtc.toSecsSinceEpoch());
}

bool IsThrottle(const std::exception& e) {
    const auto* http = dynamic_cast<const THttpError*>(&e);
    return http && http->Status() == 429;
}

QString ThrottleLogText(int seconds) {
    return QStringLiteral("Сервис просит подождать %1 с").arg(seconds);
}

int TThrottle::NextWaitSeconds(const QString& retryAfter, const QDateTime& nowUtc) {
    // Counted even when Retry-After sets the wait: after two such answers, a third without the
    // header waits 120 s.
    ++inARow_;
    qint64 wait = 0;
    if (const auto asked = ParseRetryAfter(retryAfter, nowUtc)) {
        wait = *asked;
    } else {
        wait = kFirstWaitS;
        // Gives 30, 60, 120, 240, 480, then 960, cut to 600 below; stopping there keeps a long row
        // from overflowing.
        for (int i = 1; i < inARow_ && wait < kMaxWaitS; ++i)
            wait *= 2;
    }
    // Clamped before narrowing to int, so a huge Retry-After becomes 600 and a past date's 0
    // becomes 1.
    return int(std::clamp<qint64>(wait, 1, kMaxWaitS));
}
