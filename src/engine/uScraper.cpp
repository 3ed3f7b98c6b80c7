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

namespace {

QString Utf8Text(const QByteArray& body) {
    return QString::fromUtf8(body);
}

} // namespace

QString TRunLosses::LogLine() const {
    QString line = QStringLiteral("Не загружено после повторов: страниц %1, организаций %2")
                       .arg(Pages)
                       .arg(Firms.size());
    if (CappedFirms > 0)
        line += QStringLiteral("; за пределами страниц сервиса: %1").arg(CappedFirms);
    return line;
}

void TRunLosses::AddFirm(const TLostEntry& entry) {
    if (!Firms.contains(entry.FirmId))
        firmOrder_ << entry.FirmId;
    Firms.insert(entry.FirmId);
    FirmEntries.insert(entry.FirmId, entry);
}

void TRunLosses::FirmLoaded(const QString& shortId) {
    if (Firms.remove(shortId)) {
        FirmEntries.remove(shortId);
        firmOrder_.removeOne(shortId);
    }
}

QList<TLostEntry> TRunLosses::Entries() const {
    QList<TLostEntry> all = PageEntries;
    for (const QString& id : firmOrder_)
        all << FirmEntries.value(id);
    return all;
}

QString FirmsCountText(qint64 n) {
    const qint64 tens = n % 100, ones = n % 10;
    const char* word = (tens >= 11 && tens <= 14) ? "организаций"
                       : ones == 1                ? "организация"
                       : (ones >= 2 && ones <= 4) ? "организации"
                                                  : "организаций";
    return QString::number(n) + QLatin1Char(' ') + QString::fromUtf8(word);
}

QString RunTotalsLine(qint64 rows, qint64 newRows, qint64 lost) {
    return QStringLiteral("Итог: в таблице %1 (новых в этом сборе: %2), не загружено %3")
        .arg(FirmsCountText(rows))
        .arg(newRows)
        .arg(lost);
}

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

QString ShortFirmId(const QString& branchId) {
    const qsizetype us = branchId.indexOf(QLatin1Char('_'));
    return us < 0 ? branchId : branchId.left(us);
}

QString RegionIdOf(const QString& cityValue) {
    const qsizetype bar = cityValue.indexOf(QLatin1Char('|'));
    return bar < 0 ? cityValue : cityValue.left(bar);
}

TScraper::TScraper(const TAppSettings& app, const TTimings& timings) : app_(app), timings_(timings) {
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
    f.Requests = requests_.load();
    f.Page = livePage_.load();
    f.Pages = livePages_.load();
    f.NextAttempt = liveNextAttempt_.load();
    f.Attempts = liveAttempts_.load();
    return f;
}

void TScraper::PublishFigures() {
    liveCollected_.store(int(records_.RecordCount()));
    // Pages count too: a page given up hides firms nobody could count, and the operator must see it.
    liveNotLoaded_.store(losses_.Pages + int(losses_.Firms.size()) + losses_.CappedFirms);
}

void TScraper::PostWorkBar() {
    PublishFigures();
    // Waiting for the console to show a line or a bar cost the job a thread switch per firm.
    notices_.Post(console_->NotificationTarget(),
                  [this, bar = workBar_] { ShowWorkBar(bar.Position, bar.Max); });
}

void TScraper::PostStageBar() {
    PublishFigures();
    notices_.Post(console_->NotificationTarget(),
                  [this, bar = stageBar_] { ShowStageBar(bar.Position, bar.Max); });
}

void TScraper::CallConsole(const std::function<void()>& show) {
    notices_.Call(console_->NotificationTarget(), show);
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
        DiscoverKey();
        if (settings_.Mode == THarvestMode::FirmIds)
            RunFirmIdList();
        for (const TCityChoice& city : settings_.Cities) {
            if (settings_.Mode == THarvestMode::FirmIds)
                break;
            regionId_ = RegionIdOf(city.Value);
            cityName_ = city.Name;
            if (settings_.Mode == THarvestMode::Rubrics) {
                LoadRubricator(city.Name);
                BuildWorkQueue();
            } else {
                workQueue_.Clear();
                for (const QString& q : settings_.Queries)
                    workQueue_.Append(q);
            }
            workBar_.Position = 0;
            workBar_.Max = int(workQueue_.Count());
            PostWorkBar();
            RunWorkQueue(city.Name);
        }
        FinishCurrentTableSave();
        workBar_.Position = 0;
        PostWorkBar();
        stageBar_.Position = 0;
        PostStageBar();
        if (losses_.Any())
            Log(losses_.LogLine());
        runEnd_ = !losses_.Any()               ? TRunEnd::Complete
                  : records_.RecordCount() > 0 ? TRunEnd::GaveUpSome
                                               : TRunEnd::NothingLoaded;
        CallConsole([this] { ShowResult(TOutcome::Success()); });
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
        FinishCurrentTableSave();
    } catch (...) {
    }
    if (console_)
        EndSteps();
    ended_.store(true);
}

void TScraper::Prepare() {
    siteRun_ = std::make_shared<TSiteRunState>();
    durationText_.clear();
    CallConsole([this] { ShowRunStart(); });

    QString notice;
    ssl_ = TSslContext::ForService(app_.DataDir, app_.KeyPassphrase, app_.ExtraCaFile, &notice);
    http_ = std::make_unique<THttpClient>();
    ApplyServiceProfile(*http_, TClientRole::HarvestJob, app_, ssl_, timings_.RequestIdleTimeoutMs);
    // A stop ends the request under way, not only the wait after it: a scheduler's grace period
    // is shorter than a stalled answer's time-out.
    http_->SetAbortCheck([this] { return stop_.load(); });
    // Most installations have no client certificate: say so once, not at every run.
    static std::atomic<bool> certNoticeShown{false};
    if (!notice.isEmpty() && !certNoticeShown.exchange(true))
        Log(notice);

    SetUpProxies();

    QStringList skip;
    ReadTextFile(app_.DataFile(QStringLiteral("skip.txt")), skip);
    skipList_.Assign(skip);
    loadedIds_.Clear();
    if (!skipList_.IsEmpty())
        Log(QStringLiteral(
                "В файле skip.txt найдено %1 записей с ID организаций, которые не будут загружаться.")
                .arg(skipList_.Count()));
    records_.Clear();
    currentTable_ = {};
    losses_ = {};
    lastFailure_.clear();
    cityName_.clear();
    summary_ = {};
    requests_.store(0);
    outage_ = {};
    keyRefetched_ = false;
    CleanUpInterruptedWrites();
    StartRunState();
    stageBar_.Max = settings_.StageCount();
    stageBar_.Position = 0;
}

void TScraper::DiscoverKey() {
    apiKey_.clear();
    for (int attempt = 0; attempt < kPageAttempts && apiKey_.isEmpty(); ++attempt) {
        CheckPoint();
        try {
            const THttpResponse r = http_->Get(app_.HomeUrl);
            CheckPoint();
            OnServiceAnswer();
            apiKey_ = FindApiKey(StreamToText(r.Body));
            if (apiKey_.isEmpty()) {
                Log(QStringLiteral("Подключаемся..."));
                Wait(timings_.KeyRetryWaitMs);
            }
        } catch (const std::exception& e) {
            CheckPoint(); // a request ended by the stop is no failure
            OnServiceReached(e);
            if (TakeThrottle(e) || TakeOutage(e)) {
                --attempt; // a throttle or an outage is waited out, it is no attempt
                continue;
            }
            ReportFailure(e, attempt, kPageAttempts);
            if (OnRequestFailure(e))
                continue; // the next proxy is asked at once
            CheckPoint(); // the wait starts when the failure's pause has ended
            Wait(timings_.FailureWaitMs);
        }
    }
    // A switch on the way is covered: whatever key there is came through the current proxy.
    keyStale_ = false;
}

QString TScraper::GetCatalog(const QString& url, bool check, bool setReferer) {
    return Utf8Text(GetCatalogBody(url, check, setReferer));
}

QByteArray TScraper::GetCatalogBody(const QString& url, bool check, bool setReferer) {
    if (setReferer)
        http_->SetHeader(QStringLiteral("Referer"), app_.HomeUrl);
    while (true) {
        if (keyStale_)
            DiscoverKey();
        CheckPoint();
        try {
            // Later pages queued before a proxy switch still carry the old address's key.
            ++requests_;
            THttpResponse r = http_->Get(WithApiKey(url, apiKey_));
            CheckPoint();
            if (check)
                CheckCatalogResponse(r.Body);
            OnServiceAnswer();
            keyRefetched_ = false;
            return std::move(r.Body);
        } catch (const std::exception& e) {
            if (stop_.load())
                throw TStopRequested{}; // a request ended by the stop is no failure
            OnServiceReached(e);
            // A throttle waited out, another proxy, an outage waited out or a key fetched again
            // asks again without using up an attempt.
            if (!TakeThrottle(e) && !OnRequestFailure(e) && !TakeOutage(e) && !TakeKeyRefusal(e))
                throw;
        }
    }
}

void TScraper::LoadRubricator(const QString& cityName) {
    Log(QStringLiteral("Подключаемся к базе города ") + cityName + QStringLiteral("..."));
    const TCatalogAddresses addr{app_.CatalogApiHost};
    bool loaded = false;
    for (int attempt = 0; attempt < kPageAttempts && !loaded; ++attempt) {
        CheckPoint();
        rubricatorText_.clear();
        try {
            const QString text = GetCatalog(addr.RubricatorOfCity(regionId_, apiKey_), true, false);
            rubricatorText_ = text;
            rubricGroups_.Clear();
            rubricator_.clear();
            TJson j;
            ParseJsonLenient(text, j);
            const TJson& items = JsonMember(JsonMember(j, "result"), "items");
            if (items.is_array()) {
                Log(QStringLiteral("Рубрикатор загружен."));
                for (const TJson& group : items) {
                    const QString groupName = JsonText(group, "name");
                    const TJson& rubrics = JsonMember(group, "rubrics");
                    if (!rubrics.is_array())
                        throw TFailure(QStringLiteral("В рубрикаторе нет списка рубрик группы ") + groupName);
                    TRubricatorGroup g;
                    g.Name = groupName;
                    for (const TJson& rubric : rubrics) {
                        const QString id = JsonText(rubric, "id");
                        rubricGroups_.Append(id + QLatin1Char('=') + groupName);
                        g.RubricIds << id;
                        g.RubricNames << JsonText(rubric, "name");
                    }
                    rubricator_ << g;
                }
            } else {
                Log(QStringLiteral("Рубрикатор не загружен, вероятно на сайте 2гис идут работы, проверьте в "
                                   "браузере ссылку ") +
                    app_.HomeUrl + QStringLiteral("moscow/rubrics"));
            }
            loaded = true;
        } catch (const std::exception& e) {
            Wait(timings_.FailureWaitMs);
            ReportFailure(e, attempt, kPageAttempts);
        }
    }
    if (!loaded) {
        rubricatorText_.clear();
        rubricator_.clear();
        LosePage(addr.RubricatorOfCity(regionId_, apiKey_), lastFailure_);
    }
}

void TScraper::BuildWorkQueue() {
    workQueue_.Clear();
    CheckPoint();
    // The bank's lines are never "all": the bank is harvested line by line.
    const bool all = settings_.AllRubricsSelected && !settings_.FromRubricBank;
    for (const QString& id : RubricIdsOfLines(rubricator_, settings_.RubricLines, all))
        workQueue_.Append(id);
}

QString TScraper::RubricNameById(const QString& id) const {
    const QString needle = QStringLiteral("\"id\":\"") + id + QLatin1Char('"');
    const qsizetype at = rubricatorText_.indexOf(needle);
    if (at < 0)
        return {};
    TJson object;
    if (!ParseJsonLenient(EnclosingJsonObject(rubricatorText_, at), object))
        return {};
    return JsonText(object, "name");
}

void TScraper::RunWorkQueue(const QString& cityName) {
    while (!workQueue_.IsEmpty()) {
        CheckPoint();
        if (records_.RecordCount() > 0) {
            Log(QStringLiteral("Всего собрано: %1").arg(records_.RecordCount()));
            SaveCurrentTable();
        }
        const QString item = workQueue_.TakeFirst();
        bool fetched = false;
        QString failure;
        for (int attempt = 0; attempt < kPageAttempts && !fetched; ++attempt) {
            try {
                FetchWorkItem(item);
                fetched = true;
            } catch (const std::exception& e) {
                failure = ErrorText(e);
                Wait(timings_.ListRetryWaitMs);
                // A broken response shows nothing; a later failure of another kind still must.
                ReportFailure(e, attempt, kPageAttempts);
            }
        }
        if (!fetched)
            LosePage(item, failure);
        const QStringList firms = firmIds_;
        for (const QString& branchId : firms) {
            CheckPoint();
            const QString shortId = ShortFirmId(branchId);
            ++workBar_.Position;
            PostWorkBar();
            if (!PassOver(branchId, shortId)) {
                LoadFirm(branchId, shortId, cityName);
                PublishFigures();
            }
        }
    }
}

void TScraper::LoadFirm(const QString& branchId, const QString& shortId, const QString& cityName) {
    QString mainRubric;
    if (settings_.Mode == THarvestMode::Rubrics) {
        mainRubric = rubricGroups_.Value(currentRubricId_);
    } else {
        mainRubric = currentQuery_;
    }
    QString failure;
    for (int attempt = 0; attempt < kFirmAttempts; ++attempt) {
        CheckPoint();
        try {
            LoadFirmCard(branchId, shortId, mainRubric, cityName);
            losses_.FirmLoaded(shortId);
            return;
        } catch (const std::exception& e) {
            const QString message = ErrorText(e);
            failure = message;
            if (FailurePolicyOf(e).CrashReport) {
                Log(QStringLiteral("Ошибка: ") + message);
                ReportCrashNow(message);
            } else {
                Wait(timings_.FirmRetryWaitMs);
                ReportFailure(e, attempt, kFirmAttempts);
            }
        }
    }
    TLostEntry entry;
    entry.FirmId = shortId;
    entry.City = cityName;
    entry.Source = CurrentSource();
    entry.Reason = failure;
    losses_.AddFirm(entry);
}

void TScraper::FetchWorkItem(const QString& item) {
    CheckPoint();
    fromBuilding_ = false;
    // A dropped item must not leave the previous item's ids for the firm loop.
    firmIds_.clear();
    const TCatalogAddresses addr{app_.CatalogApiHost};
    const bool isPage = item.contains(QLatin1String("https://"));
    QString address = item;
    if (settings_.Mode == THarvestMode::Rubrics) {
        if (!isPage) {
            currentRubricId_ = item;
            Log(QStringLiteral("Запускаем сбор рубрики ") + RubricNameById(item) + QStringLiteral(", ID=") +
                item);
            ++stageBar_.Position;
            PostStageBar();
            address = addr.RubricFirmsFirstPage(item, regionId_, apiKey_);
        }
    } else if (!isPage) {
        currentQuery_ = item;
        Log(QStringLiteral("Запускаем сбор запроса \"") + item + QLatin1Char('"'));
        ++stageBar_.Position;
        PostStageBar();
        address = addr.FirmSearchFirstPage(item, regionId_, apiKey_);
    }

    QString text = GetCatalog(address, true, true);
    const int page = ListPageNumber(address);
    livePage_.store(page);
    if (page <= 1)
        livePages_.store(0);
    ++workBar_.Position;
    PostWorkBar();

    int firstPageTotal = 0;
    if (settings_.Mode == THarvestMode::Rubrics) {
        QString total;
        if (address.contains(QLatin1String("?page=1&")) &&
            FindListTotal(text, QStringLiteral("\"result\":{\"total\":"), total)) {
            firstPageTotal = TotalNumber(total);
            workBar_.Max = TotalNumber(total);
            workBar_.Position = 0;
            Log(QStringLiteral("В рубрике: ") + total);
            const QStringList pages = LaterPages(address, total, kRubricPageSize, RubricFirmsPage);
            livePages_.store(1 + int(pages.size()));
            for (qsizetype i = 0; i < pages.size(); ++i)
                workQueue_.Insert(i, pages[i]);
        }
    } else if (text.contains(QLatin1String("\"dym\":{\"api_category\":\"branch\""))) {
        QString total;
        if (FindTotal(text, QStringLiteral("\"total\":"), total))
            Log(QStringLiteral("По запросу найдено: ") + total);
        const bool firstPage = address.contains(QLatin1String("&page=1&"));
        if (firstPage) {
            if (const std::optional<QStringList> names = ContextRubricNames(text)) {
                Log(QStringLiteral("Похожие рубрики для режима сбора с рубрикатора: "));
                for (const QString& name : *names)
                    Log(name);
            }
        }
        if (firstPage && FindTotal(text, QStringLiteral("\"total\":"), total)) {
            firstPageTotal = TotalNumber(total);
            workBar_.Max = TotalNumber(total);
            workBar_.Position = 0;
            const QStringList pages = LaterPages(address, total, kSearchPageSize, SearchOrBuildingPage);
            livePages_.store(1 + int(pages.size()));
            for (qsizetype i = 0; i < pages.size(); ++i)
                workQueue_.Insert(i, pages[i]);
        }
    } else {
        // Not taken as a firm search: the query is a street address.
        const QString geo = GetCatalog(addr.AddressSearch(item, regionId_, apiKey_), true, true);
        const TAddressAnswer found = ReadAddressAnswer(geo);
        if (found.HasItems) {
            if (found.Found) {
                firmIds_.clear();
                buildingQueue_.clear();
                buildingQueue_.append(addr.BuildingFirmsFirstPage(found.BuildingId, apiKey_));
                FetchBuildingPages();
            }
            text.clear();
        } else {
            text = geo;
        }
    }

    if (!fromBuilding_) {
        firmIds_ = PageFirmIds(text);
        const QString name =
            settings_.Mode == THarvestMode::Rubrics ? RubricNameById(currentRubricId_) : currentQuery_;
        if (NotePage(itemPaging_, name, address, firmIds_, firstPageTotal)) {
            // Every later page would repeat page 1 as well.
            firmIds_.clear();
            while (!workQueue_.IsEmpty() && workQueue_.First().contains(QLatin1String("https://")))
                workQueue_.TakeFirst();
        }
    }
}

void TScraper::FetchBuildingPages() {
    while (!buildingQueue_.isEmpty()) {
        CheckPoint();
        const QString address = buildingQueue_.takeFirst();
        bool fetched = false;
        QString failure;
        for (int attempt = 0; attempt < kPageAttempts && !fetched; ++attempt) {
            try {
                const QString text = GetCatalog(address, true, true);
                QString total;
                int firstPageTotal = 0;
                if (address.contains(QLatin1String("&page=1&")) &&
                    FindListTotal(text, QStringLiteral(":{\"total\":"), total)) {
                    firstPageTotal = TotalNumber(total);
                    workBar_.Max = TotalNumber(total);
                    workBar_.Position = 0;
                    Log(QStringLiteral("В здании: ") + total);
                    buildingQueue_ =
                        LaterPages(address, total, kSearchPageSize, SearchOrBuildingPage) + buildingQueue_;
                }
                const qsizetype before = firmIds_.size();
                const QStringList ids = BuildingPageFirmIds(text);
                firmIds_ += ids;
                if (NotePage(buildingPaging_, currentQuery_, address, ids, firstPageTotal)) {
                    firmIds_.resize(before);
                    buildingQueue_.clear();
                }
                fromBuilding_ = true;
                fetched = true;
            } catch (const std::exception& e) {
                failure = ErrorText(e);
                Wait(timings_.FailureWaitMs);
                ReportFailure(e, attempt, kPageAttempts);
            }
        }
        if (!fetched)
            LosePage(address, failure);
    }
}

bool TScraper::PassOver(const QString& branchId, const QString& shortId) {
    if (loadedIds_.Contains(shortId))
        return true;
    if (skipList_.Contains(shortId) || skipList_.Contains(QLatin1Char('\'') + shortId)) {
        Log(QStringLiteral("ID организации ") + branchId +
            QStringLiteral(" найден в файле skip.txt, не загружаем"));
        return true;
    }
    return false;
}

void TScraper::RunFirmIdList() {
    Log(QStringLiteral("Загружаем организации по списку ID: %1").arg(settings_.FirmIds.size()));
    ++stageBar_.Position;
    PostStageBar();
    workBar_ = {0, int(settings_.FirmIds.size())};
    PostWorkBar();
    // Saved as often as a list page's firms would be: a stop loses no more than in a rubric.
    constexpr int kIdsPerSave = 20;
    for (qsizetype i = 0; i < settings_.FirmIds.size(); ++i) {
        CheckPoint();
        if (i % kIdsPerSave == 0 && records_.RecordCount() > 0) {
            Log(QStringLiteral("Всего собрано: %1").arg(records_.RecordCount()));
            SaveCurrentTable();
        }
        const QString& branchId = settings_.FirmIds[i];
        const QString shortId = ShortFirmId(branchId);
        ++workBar_.Position;
        PostWorkBar();
        if (!PassOver(branchId, shortId))
            LoadFirm(branchId, shortId, QString());
    }
}

void TScraper::LosePage(const QString& address, const QString& reason) {
    ++losses_.Pages;
    TLostEntry entry;
    // A first item is a rubric id or a query, not yet an address.
    entry.Page = address.contains(QLatin1String("://")) ? WithoutApiKey(address) : QString();
    entry.City = cityName_;
    entry.Source = address.contains(QLatin1String("://")) || address.isEmpty() ? CurrentSource()
                   : settings_.Mode == THarvestMode::Rubrics                   ? RubricNameById(address)
                                                                               : address;
    entry.Firms = 0;
    entry.Reason = reason;
    losses_.PageEntries << entry;
}

QString TScraper::CurrentSource() const {
    switch (settings_.Mode) {
    case THarvestMode::Rubrics:
        return RubricNameById(currentRubricId_);
    case THarvestMode::Queries:
        return currentQuery_;
    case THarvestMode::FirmIds:
        break;
    }
    return {};
}

void TScraper::EndSteps() {
    PublishFigures();
    try {
        LogTotals();
    } catch (...) {
    }
    http_.reset();
    skipList_.Clear();
    loadedIds_.Clear();
    workQueue_.Clear();
    rubricGroups_.Clear();
    firmIds_.clear();
    buildingQueue_.clear();
    try {
        // The duration was set by the success report, on the console's thread, while the job waited.
        CallConsole([this, duration = durationText_] { ShowRunEnd(duration); });
    } catch (...) {
        // Nothing may escape the worker; the end notification already reports its own failures.
    }
    siteRun_.reset();
}
