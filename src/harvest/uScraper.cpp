#include "harvest/uScraper.h"

#include "common/uErrors.h"
#include "common/uLib.h"
#include "common/uPlatform.h"
#include "common/uSync.h"
#include "common/uTextFile.h"
#include "common/uTime.h"
#include "records/uResultTables.h"
#include "runstate/uCompletion.h"
#include "runstate/uInterruptedRun.h"
#include "service/uCatalog.h"
#include "service/uCatalogPages.h"
#include "service/uJson.h"

#include <QDir>
#include <QElapsedTimer>

#include <climits>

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
      walker_(*this, service_, app_, timings_, losses_, shape_),
      cards_(*this, service_, app_, timings_, records_, losses_, filtered_, shape_),
      output_(*this, app_, records_, losses_, filtered_) {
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
    f.ListNumber = liveListNumber_.load();
    f.ListCount = liveListCount_.load();
    f.Window = liveWindow_.load();
    f.Windows = liveWindows_.load();
    f.OutageRetryMs = service_.OutageRetryInMs();
    std::lock_guard lock(placeMutex_);
    f.City = liveCity_;
    f.List = liveList_;
    return f;
}

void TScraper::FiguresChanged() {
    liveCollected_.store(int(records_.RecordCount()));
    // As the closing line counts them: a page given up by the firms it held.
    liveNotLoaded_.store(int(qMin<qint64>(losses_.NotLoaded(), INT_MAX)));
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
    {
        std::lock_guard lock(logMutex_);
        ++linesOnTheWay_;
    }
    notices_.Post(console_->NotificationTarget(), [this, text, madeAt] { ShowLogLine(text, madeAt); });
}

void TScraper::FeedRows() {
    if (!rowsFeed_)
        return;
    QElapsedTimer timer;
    timer.start();
    const TTableOptions options = TableOptionsOf(settings_);
    // A resume's records come in several posts, so that none holds a whole large table twice over.
    constexpr qsizetype kRowsAPost = 2000;
    const qsizetype count = records_.RecordCount();
    while (rowsFed_ < count) {
        QList<QStringList> rows;
        for (const qsizetype end = qMin(count, rowsFed_ + kRowsAPost); rowsFed_ < end; ++rowsFed_)
            if (!IsBlankName(records_[Column::OrgName][rowsFed_]))
                rows << TableCells(records_, rowsFed_, options, TTableKind::Current);
        if (!rows.isEmpty())
            notices_.Post(console_->NotificationTarget(),
                          [this, rows = std::move(rows)] { console_->ShowRows(rows); });
    }
    feedNs_ += timer.nsecsElapsed();
}

void TScraper::StageStep() {
    ++stageBar_.Position;
    // A stage is a list begun: the walker has made it its current one.
    {
        std::lock_guard lock(placeMutex_);
        liveCity_ = walker_.CityName();
        liveList_ = walker_.Current().Name;
    }
    ++liveListNumber_;
    liveListCount_.store(qMax(liveListCount_.load(), liveListNumber_.load()));
    MapWindow(0, 0);
    PostStageBar();
}

void TScraper::MapWindow(int window, int windows) {
    liveWindow_.store(window);
    liveWindows_.store(windows);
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
            AppendRunLog(line);
    });
}

void TScraper::Log(const QString& text) {
    // A line made after the operator paused shows after his resume line, not between the two.
    if (paused_.load() && !stop_.load()) {
        std::unique_lock lock(waitMutex_);
        waitCv_.wait(lock, [this] { return !paused_.load() || stop_.load(); });
    }
    // PostLine stamps it with the moment it is made: the console may take it a little later, with others.
    PostLine(text);
    RotateLogWhenFull();
}

void TScraper::ShowLogLine(const QString& text, qint64 madeAt) {
    const QString line = LogTimeStamp(QDateTime::fromMSecsSinceEpoch(madeAt)) + QStringLiteral(": ") +
                         WithKeysMasked(text, app_.ApiKey);
    bool show = false;
    {
        std::lock_guard lock(logMutex_);
        --linesOnTheWay_;
        show = KeepRunLogLine(line);
        // Only the job's own lines start a rotation: it then follows the line that passed the limit.
        if (show && runLog_.size() > logRotationLimit_)
            rotating_ = true;
    }
    if (show)
        console_->AppendLog(line);
}

bool TScraper::KeepRunLogLine(const QString& line) {
    if (rotating_) {
        heldLines_ << line;
        return false;
    }
    runLog_.append(line);
    return true;
}

void TScraper::RotateLogWhenFull() {
    {
        std::lock_guard lock(logMutex_);
        if (!rotating_ && runLog_.size() + linesOnTheWay_ <= logRotationLimit_)
            return;
    }
    // Near the limit: the lines on their way decide, once the console has taken them.
    CallConsole([] {});
    {
        std::lock_guard lock(logMutex_);
        if (!rotating_)
            return;
    }
    // runLog_ does not change while rotating_ holds, so the file is written without the lock
    // and the console goes on meanwhile.
    const QString path = LogFilePathNow(app_.DataDir);
    QString error;
    try {
        WriteLogFile(path, runLog_);
    } catch (const std::exception& e) {
        error = ErrorText(e);
    }
    CallConsole([this, path, error] { EndLogRotation(path, error); });
}

void TScraper::EndLogRotation(const QString& path, const QString& error) {
    QStringList held;
    {
        std::lock_guard lock(logMutex_);
        rotating_ = false;
        held.swap(heldLines_);
    }
    if (error.isEmpty()) {
        ClearRunLog();
        AppendRunLog(StampedLine(QStringLiteral(": записали лог в ") + path +
                                 QStringLiteral(" , очищаем окно логов")));
    } else {
        // The lines stay in the view rather than be lost; the job's next line tries again.
        AppendRunLog(StampedLine(QStringLiteral(": Ошибка записи лога: ") + error));
    }
    for (const QString& line : held)
        AppendRunLog(line);
}

void TScraper::AppendRunLog(const QString& line) {
    bool show = false;
    {
        std::lock_guard lock(logMutex_);
        show = KeepRunLogLine(line);
    }
    if (show)
        console_->AppendLog(line);
}

void TScraper::ClearRunLog() {
    console_->ClearLog();
    std::lock_guard lock(logMutex_);
    runLog_.clear();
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
    ClearRunLog();
    if (settings_.Mode == THarvestMode::Rubrics) {
        AppendRunLog(
            StampedLine(QStringLiteral(": Начинаем работу по выделенным городам и выделенным рубрикам.")));
        if (settings_.FromRubricBank)
            AppendRunLog(StampedLine(
                QStringLiteral(": Копилка рубрик не пустая, значит запускаем сбор по рубрикам из копилки.")));
    } else {
        AppendRunLog(
            StampedLine(QStringLiteral(": Начинаем работу по выделенным городам и выделенным запросам.")));
    }
    // Said at every run: a run is where a setting that was not taken as written shows its effect.
    for (const QString& note : app_.SettingNotes)
        AppendRunLog(StampedLine(QStringLiteral(": ") + note));
    startTime_ = QDateTime::currentDateTime();
    opensTable_ = console_->OpensResultTable();
    console_->EnableRunControls(false);
}

void TScraper::WriteRunLog() {
    // Every line sent so far is in the run's log once the console has taken them; a line of the
    // run's end that passed the limit still gets its rotation.
    CallConsole([] {});
    RotateLogWhenFull();
    const QString path = LogFilePathNow(app_.DataDir);
    QStringList closing{StampedLine(QStringLiteral(": Работа завершена, лог записан в ") + path)};
    if (!durationText_.isEmpty())
        closing << QString() << durationText_ << QString();
    try {
        std::lock_guard lock(logMutex_);
        WriteLogFile(path, runLog_, closing);
    } catch (const std::exception& e) {
        // The closing line goes into the view only once the file is written.
        outputWriteFailed_.store(true);
        closing[0] = StampedLine(QStringLiteral(": Работа завершена, лог не записан: ") + ErrorText(e));
    }
    CallConsole([this, closing] { ShowRunEnd(closing); });
}

void TScraper::ShowRunEnd(const QStringList& closingLines) {
    for (const QString& line : closingLines)
        AppendRunLog(line);
    console_->EnableRunControls(true);
    console_->RunEnded(this);
}

void TScraper::ReportFailure(const std::exception& e, int attempt, int attempts) {
    liveNextAttempt_.store(attempt < 0 ? 0 : attempt + 2);
    liveAttempts_.store(attempt < 0 ? 0 : attempts);
    const auto* http = dynamic_cast<const THttpError*>(&e);
    const TOutcome outcome = TOutcome::Failure(WithKeysMasked(ErrorText(e), app_.ApiKey), FailureKindOf(e),
                                               http ? http->Status() : 0);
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
            for (qsizetype i = 0; i < settings_.Cities.size(); ++i)
                RunCity(settings_.Cities[i], int(settings_.Cities.size() - 1 - i));
        cards_.Finish();
        output_.FinishCurrentTableSave();
        if (!app_.SplitCappedLists)
            walker_.ReckonCappedRubrics(RubricsCells());
        workBar_.Position = 0;
        PostWorkBar();
        stageBar_.Position = 0;
        PostStageBar();
        if (losses_.Any())
            Log(losses_.LogLine());
        // Cards that gave no record are answers, not failures, and firms a filter dropped were
        // loaded: either way the directory was heard out.
        runEnd_ = !losses_.Any() ? TRunEnd::Complete
                  : records_.RecordCount() > 0 || !filtered_.Ids.isEmpty() || !losses_.AnyGivenUp()
                      ? TRunEnd::GaveUpSome
                      : TRunEnd::NothingLoaded;
        WriteOutputs();
    } catch (const TRunAlreadyComplete&) {
        runEnd_ = TRunEnd::Complete;
    } catch (const TStopRequested&) {
        runEnd_ = TRunEnd::Stopped;
    } catch (const TRequestBudgetSpent&) {
        // As the operator's stop: current.csv and run.ini stay for --resume.
        Stop();
        runEnd_ = TRunEnd::Stopped;
        output_.NoteBudgetSpent();
        PostLine(QStringLiteral("Исчерпан лимит запросов: %1").arg(app_.MaxRequests));
    } catch (const TOwnKeyRefused& refused) {
        runEnd_ = TRunEnd::Failed;
        output_.NoteFailure(QStringLiteral("Ключ API не принят сервисом: ") + refused.Message);
        PostLine(output_.Summary().Failure);
    } catch (const TRunGivenUp& given) {
        runEnd_ = TRunEnd::Failed;
        output_.NoteFailure(given.Reason);
        PostLine(
            QStringLiteral("Ошибка: запросы к сервису не проходят %1 мин по одной причине, сбор прерван: %2")
                .arg(given.Minutes)
                .arg(given.Reason));
    } catch (const std::exception& e) {
        runEnd_ = TRunEnd::Failed;
        output_.NoteFailure(ErrorText(e));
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
    shape_ = TRequestShape::Of(app_);
    lastFailure_.clear();
    cards_.Start(settings_, service_.Client());
    output_.Start(settings_);
    // A run that moved to 3.0 under "auto" resumes there: 2.0 refused it once already.
    const bool moves = app_.CatalogApi == QLatin1String("auto");
    const bool resumedOn30 = moves && output_.ResumedOnApi30();
    if (resumedOn30)
        Log(QStringLiteral("Прерванный сбор перешёл на API 3.0, продолжаем на нём"));
    service_.UseApi(app_.CatalogApi == QLatin1String("3.0") || resumedOn30 ? TCatalogApi::V30
                                                                           : TCatalogApi::V20,
                    moves, [this] { output_.NoteApi30(); });
    if (settings_.LeadFilter.IsSet())
        Log(QStringLiteral("Фильтр строк: ") + LeadFilterText(settings_.LeadFilter));
    cards_.SetLoaded(records_[Column::ID].toList() + filtered_.Ids);
    TListWalker::TMapHooks map;
    map.KnownPoints = [this](const QStringList& shortIds) { return LoadedPoints(shortIds); };
    map.Resumed = [this](const QString& key) { return output_.ResumedMapSplit(key); };
    map.Save = [this](const QString& key, const QString& state) { output_.SaveMapSplit(key, state); };
    walker_.SetMapHooks(map);
    stageBar_.Max = settings_.StageCount();
    stageBar_.Position = 0;
    rowsFed_ = 0;
    liveListNumber_.store(0);
    liveListCount_.store(0);
    MapWindow(0, 0);
    std::lock_guard lock(placeMutex_);
    liveCity_.clear();
    liveList_.clear();
}

QHash<QString, QString> TScraper::RubricsCells() const {
    QHash<QString, QString> cells = cards_.PassedOverRubrics();
    const TTextColumn& ids = records_[Column::ID];
    const TTextColumn& rubrics = records_[Column::Cats];
    for (qsizetype i = 0; i < ids.size(); ++i)
        cells.insert(ids[i], rubrics[i]);
    return cells;
}

QList<QPointF> TScraper::LoadedPoints(const QStringList& shortIds) const {
    const QSet<QString> wanted(shortIds.begin(), shortIds.end());
    QList<QPointF> points;
    const TTextColumn& ids = records_[Column::ID];
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (!wanted.contains(ids[i]))
            continue;
        bool okLat = false, okLon = false;
        const double lat = records_[Column::Latitude][i].toDouble(&okLat);
        const double lon = records_[Column::Longitude][i].toDouble(&okLon);
        // A point off the map is none: a box around it would cover the globe.
        if (okLat && okLon && IsCoordinate(lon, lat))
            points << QPointF(lon, lat);
    }
    return points;
}

void TScraper::RunCity(const TCityChoice& city, int laterCities) {
    walker_.StartCity(RegionIdOf(city.Value), city.Value, city.Name);
    if (settings_.Mode == THarvestMode::Rubrics) {
        walker_.LoadRubricator();
        CheckPoint();
    }
    walker_.Plan(CityPlan(settings_, walker_.Rubricator()));
    liveListCount_.store(liveListNumber_.load() + walker_.QueuedCount() * (1 + laterCities));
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
            FeedRows();
        }
        const QStringList firms = walker_.NextPage();
        const TWorkItem& list = walker_.Current();
        cards_.ReadFirms(firms, {list.MainRubric, list.Name, walker_.CityName()}, walker_.PageCards());
    }
    // The city's work bar ends with its last firms.
    cards_.ReadWaiting();
}

void TScraper::RunFirmIdList() {
    Log(QStringLiteral("Загружаем организации по списку ID: %1").arg(settings_.FirmIds.size()));
    StageStep();
    workBar_ = {0, int(settings_.FirmIds.size())};
    PostWorkBar();
    // Saved as often as a list page's firms would be: a stop loses no more than in a rubric.
    const int idsPerSave = shape_.RubricPageSize;
    for (qsizetype i = 0; i < settings_.FirmIds.size(); i += idsPerSave) {
        CheckPoint();
        if (records_.RecordCount() > 0) {
            Log(QStringLiteral("Всего собрано: %1").arg(records_.RecordCount()));
            output_.SaveCurrentTable();
            FeedRows();
        }
        cards_.ReadFirms(settings_.FirmIds.mid(i, idsPerSave), {});
    }
    cards_.ReadWaiting();
}

void TScraper::WriteOutputs() {
    // Waited for: a console that failed to take an earlier line fails the run here, not its end.
    CallConsole([this] { AppendRunLog(StampedLine(QStringLiteral(": Сбор данных завершен"))); });
    const auto log = [this](const QString& line) { PostLine(line); };
    if (records_.RecordCount() > 0) {
        durationText_ = RunDurationText(startTime_, QDateTime::currentDateTime());
        std::function<void(const QString&)> open;
        if (opensTable_)
            open = [this](const QString& path) {
                notices_.Post(console_->NotificationTarget(),
                              [this, path] { console_->OpenResultTable(path); });
            };
        output_.WriteFinalOutputs(log, open);
        // The final table holds every record: so does the view.
        FeedRows();
        return;
    }
    if (!filtered_.Ids.isEmpty()) {
        PostLine(QStringLiteral("Ни одна найденная организация не прошла фильтр: отсеяно %1")
                     .arg(filtered_.Ids.size()));
        output_.WriteLostOnly(log);
        output_.EndRunState();
        return;
    }
    if (runEnd_ == TRunEnd::NothingLoaded) {
        // The directory was never heard out: saying it has nothing would be false.
        PostLine(QStringLiteral("Ошибка: ERROR_") + lastFailure_);
        output_.WriteLostOnly(log);
        return;
    }
    output_.EndRunState();
    if (losses_.Any()) {
        // The directory listed firms and none gave a record: it did not find nothing.
        output_.WriteLostOnly(log);
        return;
    }
    PostLine(
        settings_.Mode == THarvestMode::Rubrics
            ? QStringLiteral(
                  "Для заданного города и заданной рубрики в справочнике организаций ничего не найдено")
            : QStringLiteral(
                  "Для заданного города и заданного запроса в справочнике организаций ничего не найдено"));
}

void TScraper::ReportCrash(const QString& reportText) {
    const QString report = WithKeysMasked(reportText, app_.ApiKey);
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
        AppendRunLog(StampedLine(QStringLiteral(": Ошибка: ") + outcome.LogText()));
    if (policy.ServerAdvice) {
        AppendRunLog(QStringLiteral("На сайте произошла внутренняя ошибка, возможно проводятся работы."));
        AppendRunLog(QStringLiteral("Вы можете поставить сбор на паузу и продолжить через 15-30 минут."));
        AppendRunLog(QStringLiteral("В противном случае программа самостоятельно поставит себя на паузу на "
                                    "несколько секунд и затем продолжит попытки сбора."));
        AppendRunLog(QString());
    }
    if (policy.NetworkAdvice) {
        for (const QString& line : NetworkAdviceLines(app_))
            AppendRunLog(line);
        return;
    }
    if (policy.Pause) {
        AppendRunLog(StampedLine(QStringLiteral(": Включаем паузу на 5 секунд")));
        console_->ArmResumeTimer(timings_.ResumeTimerMs);
        PauseAfterFailure();
    }
}

void TScraper::EndSteps() {
    FiguresChanged();
    try {
        // Passed over without a word they would look like firms lost from a run "без потерь".
        if (const int cards = cards_.ServiceCards(); cards > 0)
            Log(ServiceCardsLine(cards));
        Log(output_.Totals(service_.RequestCount()));
        output_.NoteServiceCards(cards_.ServiceCards());
        Log(RequestsLine(service_.RequestCount(), output_.Summary().NewInRun));
        if (cards_.KeyWithoutContacts()) {
            output_.NoteNoContacts();
            Log(NoContactsNotice());
        }
    } catch (...) {
    }
    service_.Close();
    walker_.Clear();
    try {
        // The duration was set with the final table.
        WriteRunLog();
    } catch (...) {
        // Nothing may escape the worker; the end notification already reports its own failures.
    }
    cards_.End();
}
