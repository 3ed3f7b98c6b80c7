#include "console/shared/uRunController.h"

#include "common/uTextFile.h"
#include "common/uTime.h"
#include "console/shared/uRunCommands.h"
#include "lists/uCatsListLoader.h"
#include "lists/uCitiesListLoader.h"
#include "records/uResultTables.h"
#include "runstate/uCompletion.h"

#include <QDir>
#include <QEventLoop>
#include <QScopeGuard>

namespace {

const QString kInterruptedCaption = QStringLiteral("Прерванный сбор");
const QString kConfirmStopCaption = QStringLiteral("Остановка сбора");
const QString kConfirmStop =
    QStringLiteral("Остановить сбор? Собранное останется в current.csv, сбор можно будет продолжить.");
const QString kCloseCaption = QStringLiteral("Закрытие программы");
const QString kConfirmClose =
    QStringLiteral("Сбор идёт. Остановить и закрыть? Собранное останется в current.csv");

// The status line moves on its own (the clock, the job's figures, a countdown); it is looked at
// this often while a run lasts.
constexpr int kStatusIntervalMs = 200;

struct TResumeCheck {
    TRunState State;
    QString Error;
    bool Ok = false;
};

struct TIdList {
    QStringList Ids;
    QString Error;
};

} // namespace

// A loader's view of its list: the panels get what it would have shown.
class TRunController::TListSignals : public IListView {
public:
    TListSignals(TRunController& owner, TListKind kind) : owner_(owner), kind_(kind) {}
    void ReplaceEntries(const QList<TListEntry>& entries) override {
        emit owner_.listReplaced(kind_, entries);
    }
    // A loader that ends during a run does not give the run's list back.
    void SetListEnabled(bool enabled) override {
        emit owner_.listEnabled(kind_, enabled && !owner_.Running());
    }

private:
    TRunController& owner_;
    TListKind kind_;
};

TRunController::TRunController(const TAppSettings& app, const TTimings& timings, IRunOperator& op,
                               QObject* parent)
    : QObject(parent), app_(app), timings_(timings), op_(op), resumeTimer_(new QTimer(this)),
      statusTimer_(new QTimer(this)), results_(new TResultsModel(this)),
      citiesView_(std::make_unique<TListSignals>(*this, TListKind::Cities)),
      catsView_(std::make_unique<TListSignals>(*this, TListKind::Rubrics)) {
    setObjectName(QStringLiteral("RunController"));
    resumeTimer_->setObjectName(QStringLiteral("ResumeTimer"));
    resumeTimer_->setSingleShot(true);
    connect(resumeTimer_, &QTimer::timeout, this, &TRunController::ResumeTimerTimer);
    statusTimer_->setInterval(kStatusIntervalMs);
    connect(statusTimer_, &QTimer::timeout, this, &TRunController::UpdateStatus);
}

TRunController::~TRunController() {
    // A file being read must not outlive the one who waits for it.
    for (const QPointer<QThread>& t : background_)
        if (t)
            t->wait();
}

bool TRunController::Running() const {
    return IsLiveJob(job_);
}

template <class T> void TRunController::InBackground(std::function<T()> work, std::function<void(T)> done) {
    auto result = std::make_shared<T>();
    QThread* thread = QThread::create([result, work = std::move(work)] { *result = work(); });
    background_.removeAll(nullptr);
    background_ << QPointer<QThread>(thread);
    connect(thread, &QThread::finished, this, [result, done = std::move(done), thread] {
        thread->deleteLater();
        done(std::move(*result));
    });
    thread->start();
}

// ---- the data folder --------------------------------------------------------------------

bool TRunController::AcquireFolder() {
    if (holds_ == 0 && !lock_.Acquire(app_.DataDir) && lock_.Busy()) {
        op_.Warn(lock_.RefusalText());
        return false;
    }
    // A folder where no lock file can be made is left to the command's own check of it.
    ++holds_;
    return true;
}

void TRunController::ReleaseFolder() {
    if (holds_ > 0 && --holds_ == 0)
        lock_.Release();
}

bool TRunController::WithFolder(const std::function<void()>& write) {
    if (!AcquireFolder())
        return false;
    const auto release = qScopeGuard([this] { ReleaseFolder(); });
    write();
    return true;
}

void TRunController::InspectInterruptedRun() {
    const int ticket = ++inspection_;
    TInterruptedRunInfo info;
    info.Present = InterruptedRunExists(app_.DataDir);
    if (info.Present && !lock_.Held()) {
        // Another program's live run keeps run.ini too: that one is not to be offered.
        TDataDirLock probe;
        if (!probe.Acquire(app_.DataDir) && probe.Busy())
            info.Busy = probe.RefusalText();
    }
    if (!info.Present || !info.Busy.isEmpty()) {
        info.Known = true;
        SetInterrupted(info);
        return;
    }
    SetInterrupted(info); // present, not yet read
    const QString dir = app_.DataDir;
    InBackground<TInterruptedRunSummary>([dir] { return SummariseInterruptedRun(dir); },
                                         [this, ticket, info](TInterruptedRunSummary summary) mutable {
                                             if (ticket != inspection_)
                                                 return;
                                             info.Known = true;
                                             info.Summary = summary;
                                             SetInterrupted(info);
                                         });
}

void TRunController::SetInterrupted(const TInterruptedRunInfo& info) {
    interrupted_ = info;
    emit interruptedRunChanged(interrupted_);
}

QString TRunController::InterruptedRunQuestion() const {
    QString known;
    if (interrupted_.Known && !interrupted_.Summary.Cities.isEmpty())
        known = InterruptedRunText(interrupted_.Summary) + QLatin1Char(' ');
    return QStringLiteral("В папке данных остался прерванный сбор. ") + known +
           QStringLiteral(
               "\r\nНовый сбор перезапишет файл current.csv, и прерванный сбор продолжить будет нельзя."
               "\r\nНажмите <Да>, чтобы начать новый сбор, или <Нет>, чтобы вернуться и продолжить "
               "прерванный командой \"Продолжить прерванный сбор\".");
}

// ---- the commands -----------------------------------------------------------------------

bool TRunController::StartRun(const HarvestSettings& settings, int hiddenRubrics) {
    if (Running() || checking_ || !AcquireFolder())
        return false;
    // Launch holds the folder for the run itself.
    const auto release = qScopeGuard([this] { ReleaseFolder(); });
    if (InterruptedRunExists(app_.DataDir)) {
        // A new run overwrites current.csv, the only copy of what the interrupted one collected.
        if (!op_.Confirm(kInterruptedCaption, InterruptedRunQuestion()))
            return false;
        if (!RemoveRunState(app_.DataDir)) {
            op_.Warn(QStringLiteral("Не удалось удалить ") + RunStatePath(app_.DataDir));
            return false;
        }
    }
    return Launch(settings, hiddenRubrics);
}

bool TRunController::Launch(const HarvestSettings& settings, int hiddenRubrics) {
    if (const QString problem = DataDirProblem(app_.DataDir); !problem.isEmpty()) {
        op_.Warn(problem);
        return false;
    }
    AcquireFolder(); // held already: only counted, until RunEnded
    auto* job = new TScraper(app_, timings_);
    job_ = job;
    hiddenRubrics_ = hiddenRubrics;
    job->SetConsole(this);
    job->SetSettings(settings);
    job->SetRowsFeed(true);
    results_->Reset(TableHeader(TableOptionsOf(settings)));
    work_ = works_ = stage_ = stages_ = 0;
    workHint_.clear();
    stageHint_.clear();
    clock_.start();
    emit runLocked(true);
    emit runStarted(settings);
    job->start();
    statusTimer_->start();
    UpdateStatus();
    return true;
}

void TRunController::ContinueInterrupted() {
    if (Running() || checking_ || !AcquireFolder())
        return;
    checking_ = true;
    emit runLocked(true);
    const QString dir = app_.DataDir;
    // Checked before the start, so that a refusal is a message rather than a run that ends at once.
    InBackground<TResumeCheck>(
        [dir] {
            TResumeCheck check;
            TColumnStore records;
            check.Ok = ReadRunState(dir, check.State, check.Error) &&
                       ReadRecordsOfRun(dir, check.State, records, check.Error);
            return check;
        },
        [this](TResumeCheck check) {
            checking_ = false;
            const auto release = qScopeGuard([this] { ReleaseFolder(); });
            if (check.Ok) {
                check.State.Settings.Resume = true;
                emit resuming(check.State.Settings);
                if (Launch(check.State.Settings, 0))
                    return;
            } else {
                op_.Warn(QStringLiteral("Прерванный сбор продолжить нельзя:\r\n") + check.Error);
            }
            emit runLocked(false);
            InspectInterruptedRun();
        });
}

void TRunController::LoadLost(const HarvestSettings& options) {
    const QString path = lastEnd_.Summary.LostPath;
    if (path.isEmpty() || Running() || checking_)
        return;
    InBackground<TIdList>(
        [path] {
            TIdList list;
            QStringList lines;
            if (!ReadTextFile(path, lines))
                list.Error = QStringLiteral("не удалось прочитать файл");
            else
                ParseFirmIdLines(lines, list.Ids, list.Error);
            return list;
        },
        [this, options, path](TIdList list) {
            if (!list.Error.isEmpty() || list.Ids.isEmpty()) {
                op_.Warn(QDir::toNativeSeparators(path) + QStringLiteral(": ") + list.Error);
                return;
            }
            HarvestSettings s;
            s.Mode = THarvestMode::FirmIds;
            s.FirmIds = list.Ids;
            s.RetrieveZIP = options.RetrieveZIP;
            s.RetrieveEmailFromSite = options.RetrieveEmailFromSite || options.RetrieveINNFromSite;
            s.RetrieveINNFromSite = options.RetrieveINNFromSite;
            s.PageLimit = options.PageLimit;
            StartRun(s);
        });
}

void TRunController::PauseCommand() {
    PauseOrResumeJob(job_, *resumeTimer_);
    UpdateStatus();
}

void TRunController::ResumeTimerTimer() {
    ResumeJobOnTimer(job_, *resumeTimer_);
    UpdateStatus();
}

void TRunController::StopCommand() {
    if (!Running())
        return;
    stopQuestionOpen_ = true;
    const bool yes = op_.Confirm(kConfirmStopCaption, kConfirmStop);
    stopQuestionOpen_ = false;
    // The question ran an event loop: the job may have ended meanwhile.
    if (yes && StopJob(job_)) {
        SetWorkBar(0, works_, QString());
        SetStageBar(0, stages_, QString());
    }
    UpdateStatus();
}

void TRunController::SetPageLimit(int pages) {
    if (Running())
        job_->SetPageLimit(pages);
}

bool TRunController::RefreshList(TListKind kind) {
    if (!AcquireFolder())
        return false;
    TListLoader* loader = kind == TListKind::Cities
                              ? static_cast<TListLoader*>(new TCitiesListLoader(app_, timings_))
                              : new TCatsListLoader(app_, timings_);
    TListLoaderConsole console;
    console.NotificationTarget = this;
    console.ListBox =
        kind == TListKind::Cities ? static_cast<IListView*>(citiesView_.get()) : catsView_.get();
    console.LogsMemo = this;
    console.Cursor = this;
    loader->SetConsole(console);
    connect(loader, &QThread::finished, this, [this] { ReleaseFolder(); });
    loaders_.removeAll(nullptr);
    loaders_ << QPointer<QThread>(loader);
    loader->start();
    return true;
}

bool TRunController::ConfirmClose() {
    if (!Running() && !checking_)
        return true;
    return op_.Confirm(kCloseCaption, kConfirmClose);
}

void TRunController::Shutdown(int waitMs) {
    QPointer<TScraper> job(job_);
    StopJob(job_);
    auto busy = [this] {
        if (job_ || checking_)
            return true;
        for (const QPointer<QThread>& l : loaders_)
            if (l && !l->isFinished())
                return true;
        return false;
    };
    QElapsedTimer clock;
    clock.start();
    while (busy() && clock.elapsed() < waitMs) {
        // The workers' notifications need this thread's event loop while we wait.
        QEventLoop loop;
        QTimer::singleShot(int(qMax<qint64>(1, waitMs - clock.elapsed())), &loop, &QEventLoop::quit);
        connect(this, &TRunController::runEnded, &loop, &QEventLoop::quit);
        for (const QPointer<QThread>& l : loaders_)
            if (l)
                connect(l, &QThread::finished, &loop, &QEventLoop::quit);
        if (busy())
            loop.exec();
    }
    if (job && !job_) {
        // After its end notification the job only returns from its thread body.
        job->wait(int(qMax<qint64>(1, waitMs - clock.elapsed())));
        return;
    }
    if (!job_)
        return;
    // The job did not reach its end steps in time: its log is written here, so that the run's
    // lines are never lost with the program.
    const QString path = LogFilePathNow(app_.DataDir);
    try {
        log_.Save(path,
                  {StampedLine(QStringLiteral(": Программа закрыта до конца сбора, лог записан в ") + path)});
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
    }
}

// ---- the job's notifications ------------------------------------------------------------

void TRunController::ClearLog() {
    log_.Clear();
    emit logCleared();
}

void TRunController::AppendLog(const QString& line) {
    log_.Append(line);
    emit logLine(line);
}

void TRunController::SaveLog(const QString& path, const QStringList& extraLines) {
    log_.Save(path, extraLines);
}

void TRunController::SetWorkBar(int position, int maximum, const QString& hint) {
    work_ = position;
    works_ = maximum;
    workHint_ = hint;
    UpdateStatus();
}

void TRunController::SetStageBar(int position, int maximum, const QString& hint) {
    stage_ = position;
    stages_ = maximum;
    stageHint_ = hint;
    UpdateStatus();
}

void TRunController::EnableRunControls(bool enabled) {
    emit runLocked(!enabled);
    if (enabled || !Running())
        return;
    // Right after the run's start line: what it harvests, so that a filter hides nothing.
    const HarvestSettings& s = job_->Settings();
    if (s.Mode == THarvestMode::FirmIds)
        return; // the job says how many ids itself
    QString line = QStringLiteral(": Городов: %1").arg(s.Cities.size());
    if (s.Mode == THarvestMode::Queries)
        line += QStringLiteral(", запросов: %1").arg(s.Queries.size());
    else if (s.FromRubricBank)
        line += QStringLiteral(", строк рубрик из копилки: %1").arg(s.RubricLines.size());
    else
        line += QStringLiteral(", строк рубрик: %1").arg(s.RubricLines.size());
    if (hiddenRubrics_ > 0)
        line += QStringLiteral(" (из них скрыты фильтром: %1)").arg(hiddenRubrics_);
    // Through the job: the run's log file holds it too.
    job_->AppendRunLog(StampedLine(line));
}

void TRunController::ArmResumeTimer(int ms) {
    resumeTimer_->setInterval(ms);
    resumeTimer_->start();
}

void TRunController::OpenResultTable(const QString& path) {
    op_.Open(path);
}

void TRunController::ReportCrash(const QString& report) {
    op_.ShowCrash(report);
}

void TRunController::ShowRows(const QList<QStringList>& rows) {
    results_->AppendRows(rows);
}

void TRunController::SetBusy(bool busy) {
    // Several loaders at once: one busy state from the first one's start to the last one's end.
    busy_ += busy ? 1 : -1;
    if (busy_ == (busy ? 1 : 0))
        emit busyChanged(busy);
}

void TRunController::RunEnded(TScraper* job) {
    if (job && job == job_) {
        // The last figures stay on the status line.
        elapsedMs_ = clock_.elapsed();
        status_ = RunStatusOf(job, elapsedMs_, stage_, stages_, work_, works_, 0);
        status_.Running = false;
        lastEnd_ = MakeRunEndReport(job->Summary(), job->RunEnd());
        job_ = nullptr;
    }
    statusTimer_->stop();
    resumeTimer_->stop();
    ReleaseFolder();
    // A stop question left open has nothing left to stop.
    if (stopQuestionOpen_)
        op_.WithdrawQuestion();
    for (const QString& line : lastEnd_.Lines)
        AppendLog(line);
    emit statusChanged(status_);
    emit runLocked(false);
    emit runEnded(lastEnd_);
    // run.ini is gone when the run completed, and left when it was stopped.
    InspectInterruptedRun();
}

void TRunController::UpdateStatus() {
    if (!Running())
        return;
    // The timer's remaining time may round past its interval.
    const qint64 left =
        resumeTimer_->isActive() ? qMin(resumeTimer_->remainingTime(), resumeTimer_->interval()) : 0;
    const TRunStatus now = RunStatusOf(job_, clock_.elapsed(), stage_, stages_, work_, works_, left);
    if (now == status_)
        return;
    status_ = now;
    emit statusChanged(status_);
}
