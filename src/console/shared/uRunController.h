#pragma once
// The window's run control without its widgets: the current job and its commands, the data
// folder's lock, the resume timer, the interrupted run, the list refreshes, the log and the
// rows collected. Panels render it from its signals; the operator's answers come through
// IRunOperator, so that tests drive it all without a window.
//
// Threads: everything here runs on the thread that created the controller (the console's). The job
// and the loaders reach it only through their notifications, which run here. What may read a whole
// table (the interrupted run's current.csv, a lost-N.csv) is read on a thread of its own, and the
// result comes back here.
// Ownership: the controller holds the folder's lock while anything of its own writes there (a run
// or its resume check, a list refresh); the job and the loaders free themselves, and job_ is a
// handle dropped in RunEnded.

#include "common/uDataDirLock.h"
#include "common/uTiming.h"
#include "console/shared/uResultsModel.h"
#include "console/shared/uRunLog.h"
#include "console/shared/uRunTexts.h"
#include "harvest/uScraper.h"
#include "lists/uListViews.h"
#include "runstate/uInterruptedRun.h"
#include "service/uSettings.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>

// What the controller asks of the operator and hands to the desktop.
class IRunOperator {
public:
    virtual ~IRunOperator() = default;
    virtual bool Confirm(const QString& caption, const QString& text) = 0; // Yes/No; true for Yes
    // The question still open has become moot (its run ended): it is answered No.
    virtual void WithdrawQuestion() = 0;
    virtual void Warn(const QString& text) = 0;
    virtual void ShowCrash(const QString& report) = 0;
    // Opens a document or a folder with the desktop's application.
    virtual void Open(const QString& path) = 0;
};

enum class TListKind { Cities, Rubrics };

// The interrupted run of the data folder, as last looked at.
struct TInterruptedRunInfo {
    bool Known = false;   // the look has come back (current.csv is read off the console's thread)
    bool Present = false; // run.ini is there
    // Another program works in the folder: run.ini is its live run's, not an interrupted one.
    QString Busy;
    TInterruptedRunSummary Summary;
    bool Resumable() const { return Known && Present && Busy.isEmpty() && Summary.Error.isEmpty(); }
};

class TRunController : public QObject, public IScraperConsole, public ILogView, public IBusyCursor {
    Q_OBJECT
public:
    TRunController(const TAppSettings& app, const TTimings& timings, IRunOperator& op,
                   QObject* parent = nullptr);
    ~TRunController() override;

    const TAppSettings& App() const { return app_; }
    TScraper* Job() const { return job_; }
    bool Running() const;
    // A run, a resume being checked or a list refresh of this controller holds the folder.
    bool HoldsFolder() const { return holds_ > 0; }
    const TRunStatus& Status() const { return status_; }
    // The bars' hints ("3 из 10, осталось 7"), as the job gave them.
    const QString& WorkHint() const { return workHint_; }
    const QString& StageHint() const { return stageHint_; }
    const TRunEndReport& LastEnd() const { return lastEnd_; }
    QStringList LogLines() const { return log_.Lines(); }
    const TInterruptedRunInfo& Interrupted() const { return interrupted_; }
    TResultsModel* Results() const { return results_; }

    // "не открывать таблицу": a completed run's table stays closed.
    void SetOpensTable(bool on) { opensTable_ = on; }
    bool OpensTable() const { return opensTable_; }
    // The page field: the one setting a running job reads again.
    void SetPageLimit(int pages);

    // "СТАРТ" with a valid selection: the folder's lock, the question about an interrupted run
    // left there, the folder's check, then the job. `hiddenRubrics`: selected rubric lines the
    // filter hides, said in the run's log. False when nothing started.
    bool StartRun(const HarvestSettings& settings, int hiddenRubrics = 0);
    // "Продолжить прерванный сбор": run.ini and current.csv are checked off this thread; then
    // `resuming` shows the run's selection and the run starts (or a warning says why it cannot).
    void ContinueInterrupted();
    // "Загрузить пропущенные": the last run's lost-N.csv loaded by the ids, with `options`.
    void LoadLost(const HarvestSettings& options);
    void PauseCommand();
    void StopCommand(); // asks first
    void ResumeTimerTimer();
    // "Обновить список": a loader, under the folder's lock. False when the folder is taken.
    bool RefreshList(TListKind kind);
    // Runs `write` under the folder's lock (the query list's file, say); false, with the operator
    // told why, when another program holds the folder.
    bool WithFolder(const std::function<void()>& write);
    // Looks at run.ini again; `interruptedRunChanged` says what it found.
    void InspectInterruptedRun();
    // Closing: true when the window may close (nothing runs, or the operator agreed to stop).
    bool ConfirmClose();
    // Stops the run and waits up to `waitMs` for its end steps and the loaders; a run that has not
    // ended by then still gets its log file, written here.
    void Shutdown(int waitMs);

    // IScraperConsole (and ILogView, IBusyCursor).
    QObject* NotificationTarget() override { return this; }
    void ClearLog() override;
    void AppendLog(const QString& line) override;
    int LogLineCount() const { return log_.Count(); }
    void SaveLog(const QString& path, const QStringList& extraLines);
    void SetWorkBar(int position, int maximum, const QString& hint) override;
    void SetStageBar(int position, int maximum, const QString& hint) override;
    void EnableRunControls(bool enabled) override;
    void ArmResumeTimer(int ms) override;
    bool OpensResultTable() const override { return opensTable_; }
    void OpenResultTable(const QString& path) override;
    void ReportCrash(const QString& report) override;
    void RunEnded(TScraper* job) override;
    void ShowRows(const QList<QStringList>& rows) override;
    void SetBusy(bool busy) override;

signals:
    void logCleared();
    void logLine(const QString& line);
    void statusChanged(const TRunStatus& status);
    // What changes the harvest is locked while a run (or the check before its resume) lasts.
    void runLocked(bool locked);
    void runStarted(const HarvestSettings& settings);
    void runEnded(const TRunEndReport& report);
    // The interrupted run about to continue: its selection and options.
    void resuming(const HarvestSettings& settings);
    void interruptedRunChanged(const TInterruptedRunInfo& info);
    // A loader's notifications for its list.
    void listReplaced(TListKind kind, const QList<TListEntry>& entries);
    void listEnabled(TListKind kind, bool enabled);
    void busyChanged(bool busy);

private:
    class TListSignals;
    bool AcquireFolder(); // says why not
    void ReleaseFolder();
    bool Launch(const HarvestSettings& settings, int hiddenRubrics);
    void UpdateStatus();
    void SetInterrupted(const TInterruptedRunInfo& info);
    QString InterruptedRunQuestion() const;
    // Runs `work` on a thread of its own; `done` gets its result on this thread.
    template <class T> void InBackground(std::function<T()> work, std::function<void(T)> done);

    TAppSettings app_;
    TTimings timings_;
    IRunOperator& op_;
    TScraper* job_ = nullptr;
    TDataDirLock lock_;
    int holds_ = 0;
    bool checking_ = false; // a resume's files are being read
    bool stopQuestionOpen_ = false;
    bool opensTable_ = true;
    int hiddenRubrics_ = 0;
    int busy_ = 0;
    TRunLog log_;
    QTimer* resumeTimer_;
    QTimer* statusTimer_;
    QElapsedTimer clock_;
    qint64 elapsedMs_ = 0;
    int work_ = 0, works_ = 0, stage_ = 0, stages_ = 0;
    QString workHint_, stageHint_;
    TRunStatus status_;
    TRunEndReport lastEnd_;
    TInterruptedRunInfo interrupted_;
    int inspection_ = 0; // the latest look at run.ini; older answers are dropped
    TResultsModel* results_;
    std::unique_ptr<TListSignals> citiesView_, catsView_;
    QList<QPointer<QThread>> loaders_;
    QList<QPointer<QThread>> background_;
};
