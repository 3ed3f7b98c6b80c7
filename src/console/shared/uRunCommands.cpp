#include "console/shared/uRunCommands.h"

#include "common/uSafeFile.h"
#include "common/uTime.h"

#include <QDir>
#include <QTimer>

namespace {

void ResumeAndSay(TScraper* job) {
    job->DeliverNotifications();
    job->Resume();
    job->AppendRunLog(StampedLine(QStringLiteral(": Отключаем паузу, продолжаем работу")));
}

} // namespace

bool IsLiveJob(const TScraper* job) {
    return job && !job->HasEnded();
}

bool PauseOrResumeJob(TScraper* job, QTimer& resumeTimer) {
    if (!IsLiveJob(job))
        return false;
    // The pause a failure started is the job's own: the command makes it the operator's.
    if (job->IsPaused() && !job->IsFailurePause()) {
        ResumeAndSay(job);
    } else {
        job->DeliverNotifications(); // the job's earlier lines before the operator's
        job->Pause();
        job->AppendRunLog(StampedLine(QStringLiteral(": Включаем паузу")));
        resumeTimer.stop();
    }
    return true;
}

void ResumeJobOnTimer(TScraper* job, QTimer& resumeTimer) {
    resumeTimer.stop();
    if (IsLiveJob(job) && job->IsFailurePause())
        ResumeAndSay(job);
}

bool StopJob(TScraper* job) {
    if (!IsLiveJob(job))
        return false;
    job->DeliverNotifications();
    // Stop first: a job woken before it knows would start its next request.
    job->Stop();
    if (job->IsPaused())
        job->Resume();
    job->AppendRunLog(
        StampedLine(QStringLiteral(": Останавливаем работу, собранное остаётся в current.csv")));
    return true;
}

QString DataDirProblem(const QString& dataDir) {
    QString reason;
    if (CheckDirectoryWritable(dataDir, &reason))
        return {};
    return QStringLiteral("В папку данных %1 нельзя записать файлы (%2), сбор не запущен.")
        .arg(QDir::toNativeSeparators(dataDir), reason);
}
