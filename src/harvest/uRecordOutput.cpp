#include "harvest/uRecordOutput.h"

#include "common/uErrors.h"
#include "common/uPlatform.h"
#include "records/uTableMerge.h"
#include "records/uWorkbook.h"
#include "runstate/uCompletion.h"
#include "runstate/uInterruptedRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

TRecordOutput::TRecordOutput(IJobHost& host, const TAppSettings& app, TColumnStore& records,
                             TRunLosses& losses, TFilteredFirms& filtered)
    : host_(host), app_(app), records_(records), losses_(losses), filtered_(filtered) {}

void TRecordOutput::Start(const HarvestSettings& settings) {
    options_ = TableOptionsOf(settings);
    currentTable_ = {};
    summary_ = {};
    writeFailed_.store(false);
    resumedRecords_ = 0;
    reuseFinalName_ = false;
    tableOfRun_ = false;
    mapSaveFailed_ = false;
    filteredSaveFailed_ = false;
    filtered_ = {};
    for (const QString& name : RemoveLeftoverTemporaryFiles(app_.DataDir))
        host_.Log(QStringLiteral("Удалён временный файл прерванной записи: ") + name);
    if (settings.Resume) {
        // Read once, before anything is fetched or saved: a refusal leaves run.ini and
        // current.csv as they were. The run.ini of the interrupted run stays as its start wrote it.
        TRunState state;
        QString error;
        TInterruptedTableExtent extent;
        if (!ReadRunState(app_.DataDir, state, error) ||
            !CheckResumedSelection(app_.DataDir, state.Settings, error) ||
            !ReadRecordsOfRun(app_.DataDir, state, records_, error, &extent))
            throw TFailure(error);
        runId_ = state.RunId;
        resumed_ = state;
        tableOfRun_ = state.OwnsTable();
        resumedRecords_ = records_.RecordCount();
        filtered_.Active = state.Settings.LeadFilter.IsSet();
        filtered_.Ids = ReadFilteredFirms(app_.DataDir, runId_);
        filtered_.Saved = filtered_.Ids.size();
        if (!state.FinalTable.isEmpty())
            EndWrittenRun(state.FinalTable);
        // The saves go on after the whole rows; the first one cuts a torn row off. A run that
        // never saved starts current.csv afresh.
        currentTable_ = {records_.RecordCount(), extent.WholeBytes};
        host_.Log(QStringLiteral("Продолжаем прерванный сбор: загружено ранее %1 организаций")
                      .arg(records_.RecordCount()));
        if (extent.TornBytes > 0)
            host_.Log(QStringLiteral("Последняя строка current.csv оборвана при прерывании и отброшена, "
                                     "её организация будет загружена снова"));
        return;
    }
    resumed_ = {};
    reuseFinalName_ = false;
    filtered_.Active = settings.LeadFilter.IsSet();
    TRunState state;
    state.Settings = settings;
    state.StartTick = TickCount32();
    state.RunId = runId_ = NewRunId();
    try {
        WriteRunState(app_.DataDir, state);
    } catch (const std::exception& e) {
        // An older run.ini would describe another run than the current.csv this one writes.
        RemoveRunState(app_.DataDir);
        runId_.clear();
        host_.Log(QStringLiteral("Не удалось записать run.ini, прерванный сбор нельзя будет продолжить: ") +
                  ErrorText(e));
    }
}

void TRecordOutput::EndWrittenRun(const QString& name) {
    const QString path = QDir(app_.DataDir).filePath(name);
    TTableMerge table;
    QString why;
    if (!IsFinalTableOfRun(app_.DataDir, name, options_, records_, table, why)) {
        // Killed before its table was on disk, or the file is not the run's: the resume writes the
        // table, under that name when no file has it, so that the run still has one.
        reuseFinalName_ = !QFileInfo::exists(path) && FinalTableTick(name, reusedTick_);
        host_.Log(
            reuseFinalName_
                ? QStringLiteral("Итоговой таблицы этого сбора %1 нет: продолжаем сбор, она будет записана")
                      .arg(name)
                : QStringLiteral("Файл %1 не итоговая таблица этого сбора (%2): продолжаем сбор, "
                                 "таблица будет записана в новый файл")
                      .arg(name, why));
        return;
    }
    // Killed after writing its table: only what the table lacks beside it is written.
    host_.Log(
        QStringLiteral("Итоговая таблица этого сбора уже записана: %1; прерванный сбор завершён").arg(name));
    summary_.TablePath = path;
    summary_.RowsInTable = int(table.RowCount());
    const QString workbook = WorkbookPathFor(path);
    if (app_.Workbook && !QFileInfo::exists(workbook)) {
        const TTableSave save = SaveTableWorkbook(
            path, table.Header(), table.RowCount(), [&table](qsizetype row) { return table.Row(row); },
            [this](const QString& line) { host_.Log(line); });
        if (!save.WorkbookWritten()) {
            writeFailed_.store(true); // run.ini stays: the next resume tries again
            throw TRunAlreadyComplete{};
        }
    }
    if (QFileInfo::exists(workbook))
        summary_.WorkbookPath = workbook;
    RemoveRunState(app_.DataDir);
    throw TRunAlreadyComplete{};
}

void TRecordOutput::SaveMapSplit(const QString& key, const QString& splitState) {
    if (runId_.isEmpty() || mapSaveFailed_)
        return;
    TRunState state;
    QString error;
    if (!ReadRunState(app_.DataDir, state, error) || state.RunId != runId_)
        return; // removed or replaced meanwhile: nothing of ours to keep
    SetMapSplitState(state, key, splitState);
    try {
        WriteRunState(app_.DataDir, state);
    } catch (const std::exception& e) {
        // A resume then reads the list's windows again: dearer, never short.
        host_.Log(QStringLiteral("Не удалось записать run.ini: ") + ErrorText(e));
        mapSaveFailed_ = true;
    }
}

void TRecordOutput::NoteApi30() {
    if (runId_.isEmpty())
        return;
    try {
        ::NoteApi30(app_.DataDir, runId_);
    } catch (const std::exception& e) {
        // A resume then starts on 2.0 and moves again at its first refusal: one request more.
        host_.Log(QStringLiteral("Не удалось записать run.ini: ") + ErrorText(e));
    }
}

QString TRecordOutput::ResumedMapSplit(const QString& key) const {
    return MapSplitState(resumed_, key);
}

void TRecordOutput::MarkTableOfRun() {
    // Once current.csv holds this run's rows a resume may take them; until then it must not.
    if (tableOfRun_ || runId_.isEmpty() || currentTable_.Bytes <= 0)
        return;
    TRunState state;
    QString error;
    if (!ReadRunState(app_.DataDir, state, error) || state.RunId != runId_)
        return; // removed or replaced meanwhile: nothing of ours to mark
    state.TableOf = runId_;
    try {
        WriteRunState(app_.DataDir, state);
        tableOfRun_ = true;
    } catch (const std::exception& e) {
        // Unmarked, a resume takes no rows and loads them again: dearer, never mixed.
        host_.Log(QStringLiteral("Не удалось записать run.ini: ") + ErrorText(e));
        runId_.clear(); // said once
    }
}

void TRecordOutput::SaveFilteredFirms() {
    const qsizetype count = filtered_.Ids.size();
    if (runId_.isEmpty() || filteredSaveFailed_ || filtered_.Saved >= count)
        return;
    try {
        // The first save of a run writes the file anew: one an earlier run left is not this one's.
        ::SaveFilteredFirms(app_.DataDir, runId_, filtered_.Ids.mid(filtered_.Saved), filtered_.Saved == 0);
        filtered_.Saved = count;
    } catch (const std::exception& e) {
        host_.Log(QStringLiteral("Не удалось записать filtered.txt, продолжение сбора загрузит отсеянные "
                                 "организации снова: ") +
                  ErrorText(e));
        filteredSaveFailed_ = true;
    }
}

void TRecordOutput::EndRunState() {
    RemoveRunState(app_.DataDir);
}

void TRecordOutput::SaveCurrentTable() {
    QElapsedTimer timer;
    timer.start();
    FinishCurrentTableSave();
    TPendingSave pending = BeginCurrentTableSave(
        records_, options_, app_.DataDir, [this](const QString& line) { host_.Log(line); }, &currentTable_);
    if (pending.Append)
        pendingAppend_ = std::async(std::launch::async, std::move(pending.Append));
    else if (!pending.Save.Error.isEmpty())
        host_.ReportCrash(CurrentTableSaveFailure(pending.Save.Error));
    MarkTableOfRun();
    SaveFilteredFirms();
    saveNs_ += timer.nsecsElapsed();
}

void TRecordOutput::FinishCurrentTableSave() {
    if (!pendingAppend_.valid())
        return;
    const TTableSave save = pendingAppend_.get();
    MarkTableOfRun();
    if (save.Error.isEmpty())
        return;
    const QString line = CurrentTableSaveFailure(save.Error);
    host_.Log(line);
    host_.ReportCrash(line);
}

void TRecordOutput::WriteFinalOutputs(const TLogLine& log, const std::function<void(const QString&)>& open) {
    // Without its final table the run can still be resumed to write one.
    const bool written = SaveFinalTable(log, open);
    WriteLostFile(finalTick_, log);
    if (written)
        EndRunState();
}

void TRecordOutput::WriteLostOnly(const TLogLine& log) {
    WriteLostFile(TickCount32(), log);
}

bool TRecordOutput::SaveFinalTable(const TLogLine& log, const std::function<void(const QString&)>& open) {
    finalTick_ = reuseFinalName_ ? reusedTick_ : TickCount32();
    // Noted before the table is written: a resume after a kill at any point from here finds this
    // table or writes it under this name, never a second one.
    try {
        if (!runId_.isEmpty())
            NoteFinalTable(app_.DataDir, runId_, FinalTableName(finalTick_));
    } catch (const std::exception& e) {
        host_.Log(QStringLiteral("Не удалось записать run.ini: ") + ErrorText(e));
    }
    const TTableSave save =
        ::SaveFinalTable(records_, options_, app_.DataDir, finalTick_, log, open, app_.Workbook);
    // A workbook that was asked for and not written fails the output as the table would.
    const bool workbookFailed = !save.WorkbookPath.isEmpty() && !save.WorkbookWritten();
    if (!save.Written() || workbookFailed)
        writeFailed_.store(true);
    if (save.Written()) {
        summary_.TablePath = save.Path;
        summary_.RowsInTable = int(save.Rows);
        summary_.NewInRun = int(save.Rows - TableRowCount(records_, resumedRecords_));
    }
    if (save.WorkbookWritten())
        summary_.WorkbookPath = save.WorkbookPath;
    return save.Written() && !workbookFailed;
}

void TRecordOutput::WriteLostFile(int32_t tick, const TLogLine& log) {
    if (!losses_.Any())
        return;
    const QString path = QDir(app_.DataDir).filePath(LostTableName(tick));
    const TTableSave save =
        SaveTableRows(path, LostTableHeader(), LostTableRows(losses_.Entries()), false, log);
    if (save.Written()) {
        summary_.LostPath = path;
        log(QStringLiteral("Список незагруженного: ") + QDir::toNativeSeparators(path));
    } else {
        writeFailed_.store(true);
    }
}

QString TRecordOutput::Totals(int requests) {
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
    summary_.NoCardFirms = int(losses_.NoCard.size());
    summary_.CappedFirms = losses_.CappedFirms;
    summary_.Requests = requests;
    summary_.Filtered = filtered_.Active ? int(filtered_.Ids.size()) : -1;
    return RunTotalsLine(rows, newRows, losses_.NotLoaded(), summary_.Filtered);
}
