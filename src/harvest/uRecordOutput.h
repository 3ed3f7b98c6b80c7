#pragma once
// What a run writes: current.csv after each page (its append flushing while the run fetches on),
// run.ini from the start to the completion, and at the end the final table, the workbook and
// the list of what was given up. Runs on the job's thread; the console is only told what was
// written and what failed.

#include "harvest/uJobHost.h"
#include "harvest/uRunLosses.h"
#include "records/uColumnStore.h"
#include "records/uResultTables.h"
#include "runstate/uHarvestSettings.h"
#include "runstate/uInterruptedRun.h"
#include "service/uSettings.h"

#include <atomic>
#include <functional>
#include <future>

class TRecordOutput {
public:
    using TLogLine = std::function<void(const QString&)>;

    TRecordOutput(IJobHost& host, const TAppSettings& app, TColumnStore& records, TRunLosses& losses,
                  TFilteredFirms& filtered);

    // A run's start: the temporary files a killed write left go; run.ini is written, or with a
    // resume read, with the interrupted run's records put back into the store and the firms its
    // filter dropped into the filtered list. Throws
    // TRunAlreadyComplete when its final table was written already, TFailure when it cannot resume.
    void Start(const HarvestSettings& settings);
    // Appends the records since the last save to current.csv (in the background), and the firms
    // filtered since then to filtered.txt.
    void SaveCurrentTable();
    // Waits for the last save's append and reports its failure.
    void FinishCurrentTableSave();
    // The run's end when it went through: the final table, the workbook and the lost list, and
    // run.ini removed once the table is written. Log lines go to `log`; `open` shows the table.
    void WriteFinalOutputs(const TLogLine& log, const std::function<void(const QString&)>& open);
    // The run found nothing in a directory it never heard out: only the lost list.
    void WriteLostOnly(const TLogLine& log);
    // The run completed with nothing found: nothing is left to resume.
    void EndRunState();
    // A capped list's map windows as they stand now, kept in run.ini under `key` for a resume.
    void SaveMapSplit(const QString& key, const QString& state);
    // What the interrupted run being resumed left for `key`; empty when nothing.
    QString ResumedMapSplit(const QString& key) const;
    // The run moved to the 3.0 firm methods: run.ini keeps it for a resume.
    void NoteApi30();
    // The interrupted run being resumed had moved to them.
    bool ResumedOnApi30() const { return resumed_.OnApi30; }
    // The key gave no contacts (said in the closing lines, the end panel and the exit status).
    void NoteNoContacts() { summary_.NoContacts = true; }
    // The closing figures into the summary; returns the totals line.
    QString Totals(int requests);
    void NoteBudgetSpent() { summary_.BudgetSpent = true; }
    void NoteServiceCards(int cards) { summary_.ServiceCards = cards; }
    void NoteFailure(const QString& failure) { summary_.Failure = failure; }

    const TRunSummary& Summary() const { return summary_; }
    bool WriteFailed() const { return writeFailed_.load(); }
    qint64 CurrentTableSaveNs() const { return saveNs_.load(); }

private:
    // A resumed run whose final table `name` was noted: throws TRunAlreadyComplete when that file
    // is its table (its missing workbook written), else says how the resume writes the table.
    void EndWrittenRun(const QString& name);
    bool SaveFinalTable(const TLogLine& log, const std::function<void(const QString&)>& open);
    void WriteLostFile(int32_t tick, const TLogLine& log);
    void MarkTableOfRun(); // run.ini: current.csv now holds this run's rows
    void SaveFilteredFirms();

    IJobHost& host_;
    const TAppSettings& app_;
    TColumnStore& records_;
    TRunLosses& losses_;
    TFilteredFirms& filtered_;
    TTableOptions options_;
    TCurrentTableState currentTable_; // what the saves of this run left in current.csv
    // The last save's append, flushing to disk while the run fetches on; it updates currentTable_.
    std::future<TTableSave> pendingAppend_;
    std::atomic<qint64> saveNs_{0};
    std::atomic<bool> writeFailed_{false};
    QString runId_;                   // this run's id in run.ini
    TRunState resumed_;               // the interrupted run's state, when resuming (its map windows)
    bool mapSaveFailed_ = false;      // said once
    bool filteredSaveFailed_ = false; // said once; a resume then loads those firms again
    bool tableOfRun_ = false;         // current.csv holds this run's rows, and run.ini says so
    qsizetype resumedRecords_ = 0;    // records an interrupted run left, read back at the start
    int32_t finalTick_ = 0;           // the number of the final table's name
    bool reuseFinalName_ = false;     // a resume writes the table under the name its run noted
    int32_t reusedTick_ = 0;
    TRunSummary summary_;
};
