#include "engine/uScraper.h"

#include "common/uErrors.h"
#include "common/uLib.h"
#include "common/uPlatform.h"
#include "common/uSync.h"
#include "common/uTextFile.h"
#include "common/uTime.h"
#include "engine/uCompletion.h"
#include "service/uCatalog.h"
#include "service/uCatalogPages.h"
#include "service/uJson.h"

#include <QDir>

int HarvestSettings::StageCount() const {
    if (Mode == THarvestMode::FirmIds)
        return 1;
    return int(Cities.size()) * int(Mode == THarvestMode::Rubrics ? RubricLines.size() : Queries.size());
}

QString BarHint(int position, int maximum, int* shownPosition) {
    const int max = maximum < 0 ? 0 : maximum;
    const int pos = position < 0 ? 0 : (position > max ? max : position);
    if (shownPosition)
        *shownPosition = pos;
    return QStringLiteral("%1 из %2, осталось %3").arg(pos).arg(max).arg(max - pos);
}

QString RegionIdOf(const QString& cityValue) {
    const qsizetype bar = cityValue.indexOf(QLatin1Char('|'));
    return bar < 0 ? cityValue : cityValue.left(bar);
}

TScraper::TScraper(const TAppSettings& app, const TTimings& timings)
    : app_(app), timings_(timings), service_(app_, timings_, *this),
      walker_(*this, service_, app_, timings_, losses_),
      cards_(*this, service_, app_, timings_, records_, losses_), output_(*this, app_, records_, losses_) {
    connect(this, &QThread::finished, this, [this] {
        if (freeOnTerminate_)
            deleteLater();
    });
}

TScraper::~TScraper() = default;

void TScraper::SetSettings(const HarvestSettings& settings) {
    settings_ = settings;
    pageLimit_.store(settings.PageLimit);
}

// ---- commands -------------------------------------------------------------------------

void TScraper::Pause() {
    failurePause_.store(false);
    paused_.store(true);
}

void TScraper::PauseAfterFailure() {
    // A pause the operator asked for stays his: the resume timer must not end it.
    if (paused_.load())
        return;
    failurePause_.store(true);
    paused_.store(true);
}

void TScraper::Resume() {
    {
        std::lock_guard lock(waitMutex_);
        paused_.store(false);
        failurePause_.store(false);
    }
    waitCv_.notify_all();
}

void TScraper::Stop() {
    {
        std::lock_guard lock(waitMutex_);
        stop_.store(true);
    }
    waitCv_.notify_all();
}

void TScraper::CheckPoint() {
    if (stop_.load())
        throw TStopRequested{};
    if (paused_.load()) {
        std::unique_lock lock(waitMutex_);
        waitCv_.wait(lock, [this] { return !paused_.load() || stop_.load(); });
    }
    if (stop_.load())
        throw TStopRequested{};
}

void TScraper::Wait(int ms) {
    {
        std::unique_lock lock(waitMutex_);
        waitCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
    }
    CheckPoint();
}

// ---- notifications --------------------------------------------------------------------

TLiveFigures TScraper::LiveFigures() const {
    TLiveFigures f;
    f.Collected = liveCollected_.load();
    f.NotLoaded = liveNotLoaded_.load();
    f.Requests = service_.RequestCount();
    f.Page = livePage_.load();
    f.Pages = livePages_.load();
    f.NextAttempt = liveNextAttempt_.load();
    f.Attempts = liveAttempts_.load();
    return f;
}

void TScraper::FiguresChanged() {
    liveCollected_.store(int(records_.RecordCount()));
    // Pages count too: a page given up hides firms nobody could count, and the operator must see it.
    liveNotLoaded_.store(losses_.Pages + int(losses_.Firms.size()) + losses_.CappedFirms);
}

void TScraper::PostWorkBar() {
    FiguresChanged();
    // Waiting for the console to show a line or a bar cost the job a thread switch per firm.
    notices_.Post(console_->NotificationTarget(),
                  [this, bar = workBar_] { ShowWorkBar(bar.Position, bar.Max); });
}

void TScraper::PostStageBar() {
    FiguresChanged();
    notices_.Post(console_->NotificationTarget(),
                  [this, bar = stageBar_] { ShowStageBar(bar.Position, bar.Max); });
}

void TScraper::CallConsole(const std::function<void()>& show) {
    notices_.Call(console_->NotificationTarget(), show);
}

void TScraper::PostLine(const QString& text) {
    const qint64 madeAt = QDateTime::currentMSecsSinceEpoch();
    notices_.Post(console_->NotificationTarget(), [this, text, madeAt] { ShowLogLine(text, madeAt); });
}

void TScraper::StageStep() {
    ++stageBar_.Position;
    PostStageBar();
}

void TScraper::WorkStep() {
    ++workBar_.Position;
    PostWorkBar();
}

void TScraper::WorkRestart(int maximum) {
    workBar_.Max = maximum;
    workBar_.Position = 0;
}

void TScraper::ShowNetworkAdvice() {
    CallConsole([this] {
        for (const QString& line : NetworkAdviceLines(app_))
            console_->AppendLog(line);
    });
}

void TScraper::Log(const QString& text) {
    // A line made after the operator paused shows after his resume line, not between the two.
    if (paused_.load() && !stop_.load()) {
        std::unique_lock lock(waitMutex_);
        waitCv_.wait(lock, [this] { return !paused_.load() || stop_.load(); });
    }
    // Stamped with the moment it is made: the console may take it a little later, with others.
    const qint64 madeAt = QDateTime::currentMSecsSinceEpoch();
    notices_.Post(console_->NotificationTarget(), [this, text, madeAt] { ShowLogLine(text, madeAt); });
}

void TScraper::ShowLogLine(const QString& text, qint64 madeAt) {
    console_->AppendLog(LogTimeStamp(QDateTime::fromMSecsSinceEpoch(madeAt)) + QStringLiteral(": ") + text);
    if (console_->LogLineCount() > logRotationLimit_) {
        const QString path = LogFilePathNow(app_.DataDir);
        try {
            console_->SaveLog(path, {});
        } catch (const std::exception& e) {
            // The lines stay in the view rather than be lost; the next line tries again.
            console_->AppendLog(StampedLine(QStringLiteral(": Ошибка записи лога: ") + ErrorText(e)));
            return;
        }
        console_->ClearLog();
        console_->AppendLog(StampedLine(QStringLiteral(": записали лог в ") + path +
                                        QStringLiteral(" , очищаем окно логов")));
    }
}

void TScraper::ShowWorkBar(int position, int maximum) {
    int shown = 0;
    const QString hint = BarHint(position, maximum, &shown);
    console_->SetWorkBar(shown, maximum < 0 ? 0 : maximum, hint);
}

void TScraper::ShowStageBar(int position, int maximum) {
    int shown = 0;
    const QString hint = BarHint(position, maximum, &shown);
    console_->SetStageBar(shown, maximum < 0 ? 0 : maximum, hint);
}

void TScraper::ShowRunStart() {
    console_->ClearLog();
    if (settings_.Mode == THarvestMode::Rubrics) {
        console_->AppendLog(
            StampedLine(QStringLiteral(": Начинаем работу по выделенным городам и выделенным рубрикам.")));
        if (settings_.FromRubricBank)
            console_->AppendLog(StampedLine(
                QStringLiteral(": Копилка рубрик не пустая, значит запускаем сбор по рубрикам из копилки.")));
    } else {
        console_->AppendLog(
            StampedLine(QStringLiteral(": Начинаем работу по выделенным городам и выделенным запросам.")));
    }
    startTime_ = QDateTime::currentDateTime();
    console_->EnableRunControls(false);
}

void TScraper::ShowRunEnd(const QString& durationText) {
    const QString path = LogFilePathNow(app_.DataDir);
    QStringList duration;
    if (!durationText.isEmpty())
        duration << QString() << durationText << QString();
    // The closing line goes into the file, but into the view only once the file is written.
    const QString done = StampedLine(QStringLiteral(": Работа завершена, лог записан в ") + path);
    try {
        console_->SaveLog(path, QStringList{done} + duration);
        console_->AppendLog(done);
    } catch (const std::exception& e) {
        outputWriteFailed_.store(true);
        console_->AppendLog(
            StampedLine(QStringLiteral(": Работа завершена, лог не записан: ") + ErrorText(e)));
    }
    for (const QString& line : duration)
        console_->AppendLog(line);
    console_->EnableRunControls(true);
    console_->RunEnded(this);
}

void TScraper::ReportFailure(const std::exception& e, int attempt, int attempts) {
    liveNextAttempt_.store(attempt < 0 ? 0 : attempt + 2);
    liveAttempts_.store(attempt < 0 ? 0 : attempts);
    const auto* http = dynamic_cast<const THttpError*>(&e);
    const TOutcome outcome = TOutcome::Failure(ErrorText(e), FailureKindOf(e), http ? http->Status() : 0);
    lastFailure_ = outcome.Message;
    CallConsole([this, outcome] { ShowResult(outcome); });
}

// ---- the thread body ------------------------------------------------------------------

void TScraper::Execute() {
    try {
        Prepare();
        service_.DiscoverKey();
        if (settings_.Mode == THarvestMode::FirmIds)
            RunFirmIdList();
        else
            for (const TCityChoice& city : settings_.Cities)
                RunCity(city);
        cards_.Finish();
        output_.FinishCurrentTableSave();
        workBar_.Position = 0;
        PostWorkBar();
        stageBar_.Position = 0;
        PostStageBar();
        if (losses_.Any())
            Log(losses_.LogLine());
        runEnd_ = !losses_.Any()               ? TRunEnd::Complete
                  : records_.RecordCount() > 0 ? TRunEnd::GaveUpSome
                                               : TRunEnd::NothingLoaded;
        WriteOutputs();
    } catch (const TRunAlreadyComplete&) {
        runEnd_ = TRunEnd::Complete;
    } catch (const TStopRequested&) {
        runEnd_ = TRunEnd::Stopped;
    } catch (const std::exception& e) {
        runEnd_ = TRunEnd::Failed;
        try {
            Log(QStringLiteral("Ошибка: ") + ErrorText(e));
        } catch (...) {
        }
    }
    try {
        // A stopped or failed run still has its last rows on disk before it ends.
        output_.FinishCurrentTableSave();
    } catch (...) {
    }
    if (console_)
        EndSteps();
    ended_.store(true);
}

void TScraper::Prepare() {
    durationText_.clear();
    CallConsole([this] { ShowRunStart(); });

    // A stop ends the request under way, not only the wait after it: a scheduler's grace period
    // is shorter than a stalled answer's time-out.
    const QString notice = service_.Open([this] { return stop_.load(); });
    // Most installations have no client certificate: say so once, not at every run.
    static std::atomic<bool> certNoticeShown{false};
    if (!notice.isEmpty() && !certNoticeShown.exchange(true))
        Log(notice);
    service_.SetUpProxies();

    records_.Clear();
    losses_ = {};
    lastFailure_.clear();
    cards_.Start(settings_, service_.Client());
    output_.Start(settings_);
    cards_.SetLoaded(records_[Column::ID].toList());
    stageBar_.Max = settings_.StageCount();
    stageBar_.Position = 0;
}

void TScraper::RunCity(const TCityChoice& city) {
    walker_.StartCity(RegionIdOf(city.Value), city.Name);
    if (settings_.Mode == THarvestMode::Rubrics) {
        walker_.LoadRubricator();
        CheckPoint();
    }
    walker_.Plan(CityPlan(settings_, walker_.Rubricator()));
    workBar_.Position = 0;
    workBar_.Max = walker_.QueuedCount();
    PostWorkBar();
    RunLists();
}

void TScraper::RunLists() {
    while (!walker_.AtEnd()) {
        CheckPoint();
        if (records_.RecordCount() > 0) {
            Log(QStringLiteral("Всего собрано: %1").arg(records_.RecordCount()));
            output_.SaveCurrentTable();
        }
        const QStringList firms = walker_.NextPage();
        const TWorkItem& list = walker_.Current();
        cards_.ReadFirms(firms, {list.MainRubric, list.Name, walker_.CityName()});
    }
}

void TScraper::RunFirmIdList() {
    Log(QStringLiteral("Загружаем организации по списку ID: %1").arg(settings_.FirmIds.size()));
    StageStep();
    workBar_ = {0, int(settings_.FirmIds.size())};
    PostWorkBar();
    // Saved as often as a list page's firms would be: a stop loses no more than in a rubric.
    constexpr int kIdsPerSave = 20;
    for (qsizetype i = 0; i < settings_.FirmIds.size(); ++i) {
        CheckPoint();
        if (i % kIdsPerSave == 0 && records_.RecordCount() > 0) {
            Log(QStringLiteral("Всего собрано: %1").arg(records_.RecordCount()));
            output_.SaveCurrentTable();
        }
        cards_.ReadFirm(settings_.FirmIds[i], {});
    }
}

void TScraper::WriteOutputs() {
    // Waited for: a console that failed to take an earlier line fails the run here, not its end.
    CallConsole([this] { console_->AppendLog(StampedLine(QStringLiteral(": Сбор данных завершен"))); });
    const auto log = [this](const QString& line) { PostLine(line); };
    if (records_.RecordCount() > 0) {
        durationText_ = RunDurationText(startTime_, QDateTime::currentDateTime());
        output_.WriteFinalOutputs(log, [this](const QString& path) {
            notices_.Post(console_->NotificationTarget(), [this, path] { console_->OpenResultTable(path); });
        });
        return;
    }
    if (runEnd_ == TRunEnd::NothingLoaded) {
        // The directory was never heard out: saying it has nothing would be false.
        PostLine(QStringLiteral("Ошибка: ERROR_") + lastFailure_);
        output_.WriteLostOnly(log);
        return;
    }
    output_.EndRunState();
    PostLine(
        settings_.Mode == THarvestMode::Rubrics
            ? QStringLiteral(
                  "Для заданного города и заданной рубрики в справочнике организаций ничего не найдено")
            : QStringLiteral(
                  "Для заданного города и заданного запроса в справочнике организаций ничего не найдено"));
}

void TScraper::ReportCrash(const QString& report) {
    // Our crash reporter keeps the report in a file next to the logs, then tells the console.
    const QString path = app_.DataFile(CrashReportFileName(TickCount32()));
    try {
        WriteTextFile(path, {report});
    } catch (const std::exception&) {
    }
    notices_.Call(console_->NotificationTarget(), [this, report] { console_->ReportCrash(report); });
}

void TScraper::ShowResult(const TOutcome& outcome) {
    if (!outcome.Failed)
        return;
    // A broken response shows nothing: the next attempt usually gets a proper one.
    const TFailurePolicy policy = FailurePolicy(outcome);
    if (policy.Shown)
        console_->AppendLog(StampedLine(QStringLiteral(": Ошибка: ") + outcome.LogText()));
    if (policy.ServerAdvice) {
        console_->AppendLog(
            QStringLiteral("На сайте произошла внутренняя ошибка, возможно проводятся работы."));
        console_->AppendLog(
            QStringLiteral("Вы можете поставить сбор на паузу и продолжить через 15-30 минут."));
        console_->AppendLog(
            QStringLiteral("В противном случае программа самостоятельно поставит себя на паузу на "
                           "несколько секунд и затем продолжит попытки сбора."));
        console_->AppendLog(QString());
    }
    if (policy.NetworkAdvice) {
        for (const QString& line : NetworkAdviceLines(app_))
            console_->AppendLog(line);
        return;
    }
    if (policy.Pause) {
        console_->AppendLog(StampedLine(QStringLiteral(": Включаем паузу на 5 секунд")));
        console_->ArmResumeTimer(timings_.ResumeTimerMs);
        PauseAfterFailure();
    }
}

void TScraper::EndSteps() {
    FiguresChanged();
    try {
        Log(output_.Totals(service_.RequestCount()));
    } catch (...) {
    }
    service_.Close();
    walker_.Clear();
    try {
        // The duration was set with the final table, before the end notification.
        CallConsole([this, duration = durationText_] { ShowRunEnd(duration); });
    } catch (...) {
        // Nothing may escape the worker; the end notification already reports its own failures.
    }
    cards_.End();
}
