#pragma once
// An interrupted harvest and what is needed to continue it: "run.ini" in the data directory holds
// the run's selection and options from its start until it completes, and "current.csv" the
// records it collected. A stopped, crashed or killed run leaves both; a resumed run reads the
// records back into its column store and passes over their firms.
//
// Pure functions and file calls, no state: any thread. The job writes and removes run.ini; the
// consoles read it to offer or refuse a resume.

#include "records/uColumnStore.h"
#include "records/uResultTables.h"
#include "records/uTableReader.h"
#include "runstate/uHarvestSettings.h"
#include "service/uCatalogRequest.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

QString RunStateFileName(); // "run.ini"
QString RunStatePath(const QString& dataDir);
bool InterruptedRunExists(const QString& dataDir);

// What run.ini keeps: everything of the settings except the live page limit's later changes.
struct TRunState {
    HarvestSettings Settings; // Resume is never kept
    int32_t StartTick = 0;    // the tick count when the run began
    // Which rows of current.csv are the run's: RunId names the run, and TableOf the run whose
    // rows current.csv holds (empty until this run's first save). An older run.ini has neither.
    QString RunId;
    QString TableOf;
    bool OwnsTable() const { return !RunId.isEmpty() && TableOf == RunId; }
    // The final table's file name, noted before the run writes it: a resume finds the table there
    // (and then only writes what is missing beside it) or writes it under this name, so that one run
    // never leaves two final tables.
    QString FinalTable;
    // The run moved to the service's 3.0 firm methods ([service] CatalogApi=auto): its resume
    // asks them from the start.
    bool OnApi30 = false;
    // Capped lists being read in map windows: "KEY<TAB>STATE" per list (see MapSplitKey), so that a
    // resume goes on with the windows not yet read and asks none of the others again.
    QStringList MapWindows;
};

// Whether the cities and rubric lines of an interrupted run are still lines of cities.txt and
// categories.txt in the data directory (a list file that is not there is not checked): a run.ini
// read in the wrong encoding, or lists refreshed since, would resume a run that harvests nothing
// of what was asked. False with `error`, one line naming the first that is not.
bool CheckResumedSelection(const QString& dataDir, const HarvestSettings& settings, QString& error);

// The key of a list's map windows in run.ini: the city's value and the rubric id or the query.
QString MapSplitKey(const QString& cityValue, const QString& listKey);
// What run.ini keeps of a list's map windows: the list's first page as a request of values (its
// page size the one the windows are counted in) and the windows' state, "REQUEST<TAB>STATE".
QString MapSplitEntry(const TCatalogRequest& list, const QString& splitState);
// Back. An entry of the version before holds the state alone: `list` is then empty. False, with
// `problem` saying why, when the request part is not a list's first page.
bool ParseMapSplitEntry(const QString& entry, std::optional<TCatalogRequest>& list, QString& splitState,
                        QString& problem);
// The state kept for `key`; empty when none.
QString MapSplitState(const TRunState& state, const QString& key);
void SetMapSplitState(TRunState& state, const QString& key, const QString& splitState);

// A new run's id: unique enough that two runs of one data directory never share it.
QString NewRunId();

QByteArray RunStateBytes(const TRunState& state);
// False with `error` saying what is missing or wrong.
bool ParseRunState(const QByteArray& bytes, TRunState& state, QString& error);
// False with `error` when the file is missing, unreadable or damaged.
bool ReadRunState(const QString& dataDir, TRunState& state, QString& error);
// Through a temporary file renamed over the old one; throws std::runtime_error on failure.
void WriteRunState(const QString& dataDir, const TRunState& state);
// True when no run.ini is left (also when there was none); filtered.txt goes with it.
bool RemoveRunState(const QString& dataDir);

// The firms a run's lead filter kept out of its tables, kept beside current.csv so that a resume
// loads none of them again: "filtered.txt", the run's id on its first line, then a short id a line.
QString FilteredFirmsFileName();
// The ids filtered.txt keeps for the run `runId`; none when it is another run's or not there.
QStringList ReadFilteredFirms(const QString& dataDir, const QString& runId);
// Writes `ids` to filtered.txt: anew under the run's id when `fresh` (through a temporary file),
// else appended in one write. Throws std::runtime_error with the system's reason on failure.
void SaveFilteredFirms(const QString& dataDir, const QString& runId, const QStringList& ids, bool fresh);
// Notes in run.ini of the run `runId` the name of the final table it writes next; throws
// std::runtime_error when run.ini cannot be read or written, or is another run's.
void NoteFinalTable(const QString& dataDir, const QString& runId, const QString& fileName);
// Notes in run.ini of the run `runId` that it moved to the 3.0 firm methods; throws as above.
void NoteApi30(const QString& dataDir, const QString& runId);

// Whether `fileName` in the data directory is the final table of the run whose records current.csv
// kept: a table of ours in the columns of `options` with a row of each of `records` (the table
// holds the run's last rows too); its rows end up in `table`. False with `why` saying what is
// missing or wrong.
class TTableMerge;
bool IsFinalTableOfRun(const QString& dataDir, const QString& fileName, const TTableOptions& options,
                       const TColumnStore& records, TTableMerge& table, QString& why);

// Removes what an interrupted replacing write left in the data directory (the temporary files of
// the final table, its workbook, current.csv and run.ini); gives their names. Called under the
// data directory's lock, when no other writer of ours works there.
QStringList RemoveLeftoverTemporaryFiles(const QString& dataDir);

// The options that decide a table's columns.
TTableOptions TableOptionsOf(const HarvestSettings& settings);

// The cities of a run for messages: "Новосибирск, Омск".
QString RunCitiesText(const HarvestSettings& settings);

// Where the readable part of an interrupted run's "current.csv" ends: its saves go on from there.
struct TInterruptedTableExtent {
    qint64 WholeBytes = 0; // the header and the whole rows
    qint64 TornBytes = 0;  // a last line cut short by the interruption, left out
};

// The records of an interrupted run's "current.csv", checked against the columns of `options`.
// A missing file is no records; a torn last line is left out (its firm is loaded again). False
// with `error` (naming the file and the fault) when the file cannot be read, is not a table of
// ours, or its rows are not as wide as the header of `options`.
bool ReadInterruptedRecords(const QString& dataDir, const TTableOptions& options, TColumnStore& store,
                            QString& error, TInterruptedTableExtent* extent = nullptr);

// The records of the interrupted run that `state` describes: those of current.csv when its rows
// are the run's, none when the run stopped before its first save (current.csv then belongs to an
// earlier run). False with `error` when run.ini cannot tell (an older version wrote it) or the
// table cannot be read.
bool ReadRecordsOfRun(const QString& dataDir, const TRunState& state, TColumnStore& store, QString& error,
                      TInterruptedTableExtent* extent = nullptr);

// What the consoles say about an interrupted run: its cities and how many records its
// current.csv holds, or why run.ini or current.csv cannot be read.
struct TInterruptedRunSummary {
    QString Cities; // "Новосибирск, Омск"
    qsizetype Records = 0;
    QString Error; // empty when both files were read
};
TInterruptedRunSummary SummariseInterruptedRun(const QString& dataDir);
