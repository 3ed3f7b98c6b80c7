#pragma once
// One attempt loop for every request the job repeats: the key, the rubricator, list pages,
// building pages and cards. A rule says how many attempts, the wait between them and in which
// order a failure is reported and waited for; the hooks give the job's side (its check points,
// its reports, the limits taken without using an attempt, and how a give-up is counted).

#include <QString>
#include <exception>
#include <functional>

struct TRetryRule {
    int Attempts = 1;
    int WaitMs = 0;
    // Report the failure before the wait (the key: the report's pause comes first) or after it.
    bool ReportFirst = false;
    // A fault of the program goes to the crash reporter and is tried again at once (cards).
    bool CrashReports = false;
};

struct TRetryHooks {
    std::function<void()> CheckPoint;
    std::function<void(int ms)> Wait;
    std::function<void(const std::exception& e, int attempt, int attempts)> Report;
    std::function<void(const std::exception& e)> Crash;
    // A 429 waited out, an outage waited out: asked again without using an attempt.
    std::function<bool(const std::exception& e)> TakeFree;
    // After the report: another proxy is asked at once, without the wait.
    std::function<bool(const std::exception& e)> SkipWait;
    // Every attempt failed: the loss is counted here, with the last failure's text.
    std::function<void(const QString& failure)> GiveUp;
};

class IJobHost;
// The hooks a job step starts from: the host's check points, waits and reports, and its crash
// reporter (which logs the fault first).
TRetryHooks JobRetryHooks(IJobHost& host);

// Runs `body` until it returns true or the attempts run out (false from the body uses an attempt
// without a failure). True when done. TStopRequested and anything that is no std::exception pass.
bool RunAttempts(const TRetryRule& rule, const TRetryHooks& hooks, const std::function<bool()>& body);
