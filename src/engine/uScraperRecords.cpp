#include "engine/uScraper.h"

#include "common/uErrors.h"
#include "common/uLib.h"
#include "common/uPlatform.h"
#include "common/uSync.h"
#include "common/uTextFile.h"
#include "common/uTime.h"
#include "engine/uCompletion.h"
#include "engine/uFirmCard.h"
#include "engine/uInterruptedRun.h"
#include "engine/uResultTables.h"
#include "service/uCatalog.h"
#include "sitecrawl/uExtraction.h"
#include "sitecrawl/uSiteStage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

// Firm cards, result tables and the outcome report of the job.

void TScraper::LoadFirmCard(const QString& branchId, const QString& shortId, const QString& mainRubric,
                            const QString& cityName) {
    Log(QStringLiteral("Загружаем организацию: ") + shortId);
    const TCatalogAddresses addr{app_.CatalogApiHost};
    const QByteArray body = GetCatalogBody(addr.FirmCard(branchId, apiKey_), true, false);
    loadedIds_.Append(shortId);

    TFirmCardContext context;
    context.ShortFirmId = shortId;
    context.MainRubricText = mainRubric;
    context.CityName = cityName;
    context.RetrievePostalCodes = settings_.RetrieveZIP;
    TFirmCard card = ExtractFirmCard(body, context);
    if (card.PassedOver)
        return;

    QString emailCell, innCell;
    if (settings_.RetrieveEmailFromSite && !card.SiteField.isEmpty()) {
        TSiteStageContext ctx;
        ctx.Client = http_.get();
        ctx.App = &app_;
        ctx.Timings = &timings_;
        ctx.Run = siteRun_;
        ctx.SearchInn = settings_.RetrieveINNFromSite;
        ctx.Log = [this](const QString& line) { Log(line); };
        ctx.StopRequested = [this] { return stop_.load(); };
        ctx.CheckPoint = [this] { CheckPoint(); };
        ctx.Wait = [this](int ms) { Wait(ms); };
        ctx.PageLimit = [this] { return PageLimit(); };
        RunSiteStage(card.SiteField, ctx, emailCell, innCell);
    }
    SetSiteCells(card.Record, emailCell, innCell);
    // The record goes in whole: a failure or a stop before this line leaves the store even.
    records_.AppendRecord(card.Record);
}

void TScraper::ReportCrashNow(const QString& report) {
    // Our crash reporter keeps the report in a file next to the logs, then tells the console.
    const QString path = app_.DataFile(CrashReportFileName(TickCount32()));
    try {
        WriteTextFile(path, {report});
    } catch (const std::exception&) {
    }
    notices_.Call(console_->NotificationTarget(), [this, report] { console_->ReportCrash(report); });
}

void TScraper::SaveCurrentTable() {
    QElapsedTimer timer;
    timer.start();
    FinishCurrentTableSave();
    TPendingSave pending = BeginCurrentTableSave(
        records_, TableOptionsOf(settings_), app_.DataDir, [this](const QString& line) { Log(line); },
        &currentTable_);
    if (pending.Append)
        pendingAppend_ = std::async(std::launch::async, std::move(pending.Append));
    else if (!pending.Save.Error.isEmpty())
        ReportCrashNow(CurrentTableSaveFailure(pending.Save.Error));
    MarkTableOfRun();
    saveNs_ += timer.nsecsElapsed();
}

void TScraper::FinishCurrentTableSave() {
    if (!pendingAppend_.valid())
        return;
    const TTableSave save = pendingAppend_.get();
    MarkTableOfRun();
    if (save.Error.isEmpty())
        return;
    const QString line = CurrentTableSaveFailure(save.Error);
    Log(line);
    ReportCrashNow(line);
}

bool TScraper::SaveFinalTable() {
    // Runs on the console's thread inside ShowResult: log lines go straight to the console.
    finalTick_ = TickCount32();
    const TTableSave save = ::SaveFinalTable(
        records_, TableOptionsOf(settings_), app_.DataDir, finalTick_,
        [this](const QString& line) { console_->AppendLog(StampedLine(QStringLiteral(": ") + line)); },
        [this](const QString& path) { console_->OpenResultTable(path); }, app_.Workbook);
    // A workbook that was asked for and not written fails the output as the table would.
    const bool workbookFailed = !save.WorkbookPath.isEmpty() && !save.WorkbookWritten();
    if (!save.Written() || workbookFailed)
        outputWriteFailed_.store(true);
    if (save.Written()) {
        summary_.TablePath = save.Path;
        summary_.RowsInTable = int(save.Rows);
        summary_.NewInRun = int(save.Rows - TableRowCount(records_, resumedRecords_));
    }
    if (save.WorkbookWritten())
        summary_.WorkbookPath = save.WorkbookPath;
    if (!save.Written() || workbookFailed)
        return false;
    try {
        MarkFinalTableWritten(app_.DataDir, QFileInfo(save.Path).fileName());
    } catch (const std::exception&) {
        // run.ini is removed next anyway; only a kill before that would write the table again.
    }
    return true;
}

void TScraper::ShowResult(const TOutcome& outcome) {
    if (outcome.Failed) {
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
        return;
    }
    console_->AppendLog(StampedLine(QStringLiteral(": Сбор данных завершен")));
    const auto log = [this](const QString& line) {
        console_->AppendLog(StampedLine(QStringLiteral(": ") + line));
    };
    if (records_.RecordCount() > 0) {
        durationText_ = RunDurationText(startTime_, QDateTime::currentDateTime());
        // Without its final table the run can still be resumed to write one.
        const bool written = SaveFinalTable();
        WriteLostFile(finalTick_, log);
        if (written)
            EndRunState();
        return;
    }
    if (runEnd_ == TRunEnd::NothingLoaded) {
        // The directory was never heard out: saying it has nothing would be false.
        console_->AppendLog(StampedLine(QStringLiteral(": Ошибка: ERROR_") + lastFailure_));
        WriteLostFile(TickCount32(), log);
        return;
    }
    EndRunState();
    console_->AppendLog(StampedLine(
        settings_.Mode == THarvestMode::Rubrics
            ? QStringLiteral(
                  ": Для заданного города и заданной рубрики в справочнике организаций ничего не найдено")
            : QStringLiteral(
                  ": Для заданного города и заданного запроса в справочнике организаций ничего не найдено")));
}

void TScraper::WriteLostFile(int32_t tick, const std::function<void(const QString&)>& log) {
    if (!losses_.Any())
        return;
    const QString path = QDir(app_.DataDir).filePath(LostTableName(tick));
    const TTableSave save =
        SaveTableRows(path, LostTableHeader(), LostTableRows(losses_.Entries()), false, log);
    if (save.Written()) {
        summary_.LostPath = path;
        log(QStringLiteral("Список незагруженного: ") + QDir::toNativeSeparators(path));
    } else {
        outputWriteFailed_.store(true);
    }
}

void TScraper::LogTotals() {
    qint64 rows = 0, newRows = 0;
    if (!summary_.TablePath.isEmpty()) {
        rows = summary_.RowsInTable;
        newRows = summary_.NewInRun;
    } else if (tableOfRun_ || currentTable_.Bytes > 0) {
        // Not completed: the table is what current.csv holds of this run.
        rows = TableRowCount(records_, currentTable_.Records);
        newRows = rows - TableRowCount(records_, qMin(resumedRecords_, currentTable_.Records));
    }
    summary_.RowsInTable = int(rows);
    summary_.NewInRun = int(newRows);
    summary_.LostPages = losses_.Pages;
    summary_.LostFirms = int(losses_.Firms.size());
    summary_.CappedFirms = losses_.CappedFirms;
    summary_.Requests = requests_.load();
    Log(RunTotalsLine(rows, newRows, qint64(losses_.Firms.size()) + losses_.CappedFirms));
}
