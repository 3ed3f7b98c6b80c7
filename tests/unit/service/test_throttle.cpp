/*
 * Checks the waiting after a 429: reading the Retry-After value, choosing the next wait and
 * recognising the error. TThrottle counts the refusals in a row, and its own wait grows with that
 * count until Reset.
 */
#include "service/uHttpClient.h"
#include "service/uThrottle.h"

#include <gtest/gtest.h>

namespace {
// A fixed moment, passed in as the current time, so the waits given as dates do not depend on the
// clock.
const QDateTime kNow = QDateTime(QDate(2026, 12, 14), QTime(18, 0, 0), Qt::UTC);
}

TEST(Throttle, RetryAfterInSecondsOrAsAnHttpDate) {
    // A date gives the seconds from kNow, so 18:01:30 is 90. The asctime form names no zone and is
    // read as UTC. A past date means 0, while a negative number counts as no value.
    const struct {
        const char* name;
        const char* value;
        std::optional<qint64> seconds;
    } rows[] = {
        {"seconds", "7", 7},
        {"seconds with blanks", " 120 ", 120},
        {"IMF date", "Mon, 14 Dec 2026 18:01:30 GMT", 90},
        {"RFC 850 date", "Monday, 14-Dec-26 18:00:05 GMT", 5},
        {"asctime date", "Mon Dec 14 18:10:00 2026", 600},
        {"date already past", "Mon, 14 Dec 2026 17:00:00 GMT", 0},
        {"absent", "", std::nullopt},
        {"negative", "-5", std::nullopt},
        {"words", "soon", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ParseRetryAfter(QString::fromLatin1(row.value), kNow), row.seconds);
    }
}

TEST(Throttle, WaitsWhatTheServiceAsksElseDoublesFromThirtySecondsToTenMinutes) {
    TThrottle t;
    QList<int> waits;
    for (int i = 0; i < 7; ++i)
        waits << t.NextWaitSeconds({}, kNow);
    // The wait doubles from 30; the sixth would be 960 and is held at 600.
    EXPECT_EQ(waits, QList<int>({30, 60, 120, 240, 480, 600, 600}));

    t.Reset();
    EXPECT_EQ(t.NextWaitSeconds("7", kNow), 7);
    EXPECT_EQ(t.NextWaitSeconds({}, kNow), 60) << "the second 429 in a row, whatever the first said";
    // A wait asked for by the service is held to the same ten minutes.
    EXPECT_EQ(t.NextWaitSeconds("99999", kNow), 600);
    EXPECT_EQ(t.NextWaitSeconds("0", kNow), 1) << "an immediate retry is still spaced";
    EXPECT_EQ(t.NextWaitSeconds("Mon, 14 Dec 2026 18:00:45 GMT", kNow), 45);
    // Five calls since Reset, and the ones with a requested wait count as well.
    EXPECT_EQ(t.InARow(), 5);
}

TEST(Throttle, OnlyA429IsAThrottle) {
    EXPECT_TRUE(IsThrottle(THttpError("Too Many Requests", 429, "30")));
    EXPECT_FALSE(IsThrottle(THttpError("Forbidden", 403)));
    // The status decides, not the wording: the same text in another exception type is no throttle.
    EXPECT_FALSE(IsThrottle(std::runtime_error("Too Many Requests")));
    EXPECT_EQ(ThrottleLogText(30), QStringLiteral("Сервис просит подождать 30 с"));
}
