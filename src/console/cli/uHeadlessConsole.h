#pragma once
// A console without a user interface: the log is a list of lines (echoed to a stream when
// asked) kept as code-page bytes, the bars are counters, the run controls a flag,
// the resume timer a real one-shot timer. It lives on the thread that runs the Qt event loop; the job's
// notifications reach it there. It also holds the current job and carries out the operator's run commands.

#include "console/shared/uRunLog.h"
#include "console/shared/uRunTexts.h"
#include "harvest/uScraper.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>

class THeadlessConsole : public QObject, public IScraperConsole {
    Q_OBJECT
public:
    explicit THeadlessConsole(QObject* parent = nullptr);

    // Starts `job` (created suspended by the caller, given its settings) as the current job.
    void StartJob(TScraper* job);
    TScraper* CurrentScraper() const { return current_; }

    // The operator's run commands.
    void PauseCommand();
    void StopCommand();
    void ResumeTimerTimer();

    // Observation.
    QStringList Lines() const { return lines_.Lines(); }
    int LogLineCount() const { return lines_.Count(); }
    int WorkPosition() const { return workPos_; }
    int WorkMaximum() const { return workMax_; }
    QString WorkHint() const { return workHint_; }
    int StagePosition() const { return stagePos_; }
    int StageMaximum() const { return stageMax_; }
    QString StageHint() const { return stageHint_; }
    bool RunControlsEnabled() const { return controlsEnabled_; }
    bool ResumeTimerArmed() const { return resumeTimer_.isActive(); }
    int ResumeTimerInterval() const { return resumeTimer_.interval(); }
    QStringList OpenedDocuments() const { return opened_; }
    // The current job's status line figures (the window's), from its start.
    TRunStatus Status() const;
    QStringList CrashReports() const { return crashes_; }

    // Each appended line is also passed here (e.g. to print it).
    std::function<void(const QString&)> OnLine;
    // Called after a job's end notification; `job` is still valid during the call.
    std::function<void(TScraper*)> OnRunEnded;
    // Called for the desktop open of a result table. Without it the console opens nothing, and
    // the run is not told to.
    std::function<void(const QString&)> OnOpenDocument;
    // The rows of a job that feeds them (TScraper::SetRowsFeed).
    std::function<void(const QList<QStringList>&)> OnRows;

    // IScraperConsole
    QObject* NotificationTarget() override { return this; }
    void ClearLog() override { lines_.Clear(); }
    void AppendLog(const QString& line) override;
    void SaveLog(const QString& path, const QStringList& extraLines);
    void SetWorkBar(int position, int maximum, const QString& hint) override;
    void SetStageBar(int position, int maximum, const QString& hint) override;
    void EnableRunControls(bool enabled) override { controlsEnabled_ = enabled; }
    void ArmResumeTimer(int ms) override;
    bool OpensResultTable() const override { return bool(OnOpenDocument); }
    void OpenResultTable(const QString& path) override;
    void ReportCrash(const QString& report) override { crashes_ << report; }
    void RunEnded(TScraper* job) override;
    void ShowRows(const QList<QStringList>& rows) override {
        if (OnRows)
            OnRows(rows);
    }

signals:
    void runEnded();

private:
    TRunLog lines_;
    int workPos_ = 0, workMax_ = 0, stagePos_ = 0, stageMax_ = 0;
    QString workHint_, stageHint_;
    bool controlsEnabled_ = true;
    QTimer resumeTimer_;
    QElapsedTimer clock_;
    TScraper* current_ = nullptr;
    QStringList opened_, crashes_;
};
