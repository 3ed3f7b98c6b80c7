#include "harvest/uRetryRule.h"

#include "common/uErrors.h"
#include "harvest/uJobHost.h"
#include "service/uCatalog.h"

TRetryHooks JobRetryHooks(IJobHost& host) {
    TRetryHooks hooks;
    hooks.CheckPoint = [&host] { host.CheckPoint(); };
    hooks.Wait = [&host](int ms) { host.Wait(ms); };
    hooks.Report = [&host](const std::exception& e, int attempt, int attempts) {
        host.ReportFailure(e, attempt, attempts);
    };
    hooks.Crash = [&host](const std::exception& e) {
        host.Log(QStringLiteral("Ошибка: ") + ErrorText(e));
        host.ReportCrash(ErrorText(e));
    };
    return hooks;
}

bool RunAttempts(const TRetryRule& rule, const TRetryHooks& hooks, const std::function<bool()>& body) {
    QString failure;
    for (int attempt = 0; attempt < rule.Attempts; ++attempt) {
        if (hooks.CheckPoint)
            hooks.CheckPoint();
        try {
            if (body())
                return true;
        } catch (const std::exception& e) {
            failure = ErrorText(e);
            if (hooks.TakeFree && hooks.TakeFree(e)) {
                --attempt;
                continue;
            }
            if (rule.CrashReports && FailurePolicyOf(e).CrashReport) {
                if (hooks.Crash)
                    hooks.Crash(e);
                continue;
            }
            if (rule.ReportFirst) {
                if (hooks.Report)
                    hooks.Report(e, attempt, rule.Attempts);
                if (hooks.SkipWait && hooks.SkipWait(e))
                    continue;
                // The wait starts when the failure's pause has ended.
                if (hooks.CheckPoint)
                    hooks.CheckPoint();
                hooks.Wait(rule.WaitMs);
            } else {
                hooks.Wait(rule.WaitMs);
                if (hooks.Report)
                    hooks.Report(e, attempt, rule.Attempts);
            }
        }
    }
    if (hooks.GiveUp)
        hooks.GiveUp(failure);
    return false;
}
