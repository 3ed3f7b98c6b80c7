#include "engine/uScraper.h"

#include "common/uErrors.h"
#include "common/uPlatform.h"
#include "engine/uInterruptedRun.h"

// The job's part in resuming: run.ini from the start of a run to its completion.

void TScraper::CleanUpInterruptedWrites() {
    for (const QString& name : RemoveLeftoverTemporaryFiles(app_.DataDir))
        Log(QStringLiteral("Удалён временный файл прерванной записи: ") + name);
}

void TScraper::StartRunState() {
    resumedRecords_ = 0;
    tableOfRun_ = false;
    if (settings_.Resume) {
        // Killed between writing its final table and removing run.ini: the run is complete, and
        // writing the table again would give it twice.
        TRunState written;
        QString unread;
        if (ReadRunState(app_.DataDir, written, unread) && !written.FinalTable.isEmpty()) {
            Log(QStringLiteral("Итоговая таблица этого сбора уже записана: %1; прерванный сбор завершён")
                    .arg(written.FinalTable));
            RemoveRunState(app_.DataDir);
            throw TRunAlreadyComplete{};
        }
        // Read before anything is fetched or saved: a refusal leaves run.ini and current.csv as
        // they were. The run.ini of the interrupted run stays as its start wrote it.
        TRunState state;
        QString error;
        TInterruptedTableExtent extent;
        if (!ReadRunState(app_.DataDir, state, error) ||
            !ReadRecordsOfRun(app_.DataDir, state, records_, error, &extent))
            throw TFailure(error);
        runId_ = state.RunId;
        tableOfRun_ = state.OwnsTable();
        resumedRecords_ = records_.RecordCount();
        // The saves go on after the whole rows; the first one cuts a torn row off. A run that
        // never saved starts current.csv afresh.
        currentTable_ = {records_.RecordCount(), extent.WholeBytes};
        loadedIds_.Assign(records_[Column::ID].toList());
        Log(QStringLiteral("Продолжаем прерванный сбор: загружено ранее %1 организаций")
                .arg(records_.RecordCount()));
        if (extent.TornBytes > 0)
            Log(QStringLiteral("Последняя строка current.csv оборвана при прерывании и отброшена, "
                               "её организация будет загружена снова"));
        return;
    }
    TRunState state;
    state.Settings = settings_;
    state.StartTick = TickCount32();
    state.RunId = runId_ = NewRunId();
    try {
        WriteRunState(app_.DataDir, state);
    } catch (const std::exception& e) {
        // An older run.ini would describe another run than the current.csv this one writes.
        RemoveRunState(app_.DataDir);
        runId_.clear();
        Log(QStringLiteral("Не удалось записать run.ini, прерванный сбор нельзя будет продолжить: ") +
            ErrorText(e));
    }
}

void TScraper::MarkTableOfRun() {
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
        Log(QStringLiteral("Не удалось записать run.ini: ") + ErrorText(e));
        runId_.clear(); // said once
    }
}

void TScraper::EndRunState() {
    RemoveRunState(app_.DataDir);
}
