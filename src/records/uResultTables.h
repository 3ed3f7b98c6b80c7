#pragma once
// The result tables: the column store written as semicolon-separated text in the legacy code
// page. The table text is built by pure functions; the Save* functions write the files and
// report through a log callback. Both read the store only while its writer is not running.

#include "records/uColumnStore.h"
#include "records/uWorkbook.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

// The current table ends lines with LF; the final one with CR LF and opens its fax cell with a space.
enum class TTableKind { Current, Final };

using TLogFn = std::function<void(const QString&)>;

struct TPhoneCells {
    QString Mobile; // " " + the mobile numbers, comma-joined, "+" removed
    QString Other;  // " " + the other numbers, comma-joined
};
TPhoneCells SplitPhonesCell(const QString& telephone);

QStringList TableHeader(const TTableOptions& options);
// A record is written only when its name holds more than spaces and control characters.
bool IsBlankName(const QString& name);
// The cells of record `index`, before quoting; a list shorter than the index gives empty text.
QStringList TableCells(const TColumnStore& store, qsizetype index, const TTableOptions& options,
                       TTableKind kind);
// How a CSV cell keeps a spreadsheet from taking its text for a formula. Text that begins with
// "=", "+", "-", "@", a tab or a carriage return gets a leading apostrophe, as the ID cells have;
// so does text that begins with an apostrophe, so that reading the cell back is exact. A number
// column is guarded only where it holds no number: "-54.9" stays a number.
enum class TFormulaGuard : uint8_t { None, Text, Number };
// The guard of each column of a table with this header, by the columns' names: a data table's
// column by its form; any other name (the lost table's, a new table's) as text, so that a new
// table is guarded unless a column of ours says otherwise.
QList<TFormulaGuard> FormulaGuards(const QStringList& header);
QString GuardedCell(const QString& text, TFormulaGuard guard);
// The text a guarded cell was written from.
QString UnguardedCell(const QString& cell, TFormulaGuard guard);
// The one writer of a CSV line of ours, without its line end: each cell guarded by its column's
// guard, put in double quotes with its own quotes doubled, joined with ";".
QString TableLine(const QStringList& cells, const QList<TFormulaGuard>& guards);
// A header line: TableLine with the header's own guards.
QString HeaderLine(const QStringList& header);

// The line ends of table text in the code page or UTF-8, by the table's own quoting: a line break
// inside a quoted cell ends no line (a doubled quote toggles twice and changes nothing). Fed in
// pieces, in order.
class TTableLineEnds {
public:
    // The place in `bytes` just past which the last line end of this piece is; -1 when none.
    qsizetype Scan(const char* bytes, qsizetype size);
    qsizetype Count() const { return count_; }

private:
    bool quoted_ = false;
    qsizetype count_ = 0;
};

// The count check: the 20 lists it covers hold as many strings together as 20 times the ids.
bool CountCheckPasses(const TColumnStore& store);
// Their lengths, in check order, joined with "," for the failure line.
QString CountCheckLengths(const TColumnStore& store);
// The records present in every list.
qsizetype CompleteRecordCount(const TColumnStore& store);

// Streams the table of the first `recordCount` records to `out`; false when a write fails.
bool WriteTable(QIODevice& out, const TColumnStore& store, qsizetype recordCount,
                const TTableOptions& options, TTableKind kind);
// The whole table as bytes: every record when the check passes, else the complete ones.
QByteArray TableBytes(const TColumnStore& store, const TTableOptions& options, TTableKind kind);

QString FinalTableName(int32_t tick); // "data" + tick + ".csv"
// The tick of a final table's name; false for any other name (a path, "data01.csv").
bool FinalTableTick(const QString& name, int32_t& tick);
QString LostTableName(int32_t tick); // "lost-" + tick + ".csv", beside the final table of that tick

// The table of what a run gave up: one row per firm, list page or capped list. The ID cell is
// written as the data tables write it, so the file is a list of ids for a later run.
// One thing a run gave up: a firm, a list page, or the part of a list past the service's page cap.
struct TLostEntry {
    QString FirmId; // the short id of a firm; empty for a page or a capped list
    QString Page;   // the address of a page (without its key); empty for a firm
    QString City;   // the city's display name
    QString Source; // the rubric name or the query
    int Firms = 1;  // firms it stands for (a capped list's reckoning; 0 when unknown)
    QString Reason; // the failure's text, or "ограничение страниц сервиса"
};

QStringList LostTableHeader();
QList<QStringList> LostTableRows(const QList<TLostEntry>& entries);

// The firm ids of a file's lines: a lost-firms table (the rows that name a firm), or one id a
// line, an apostrophe before it allowed (and the quotes of a table's cell). An id is 1 to 20 digits,
// optionally "_" and 1 to 200 letters or digits, so that it goes into a request address as it is.
// False with `error` naming the first line that is no id, or when there is none.
bool ParseFirmIdLines(const QStringList& lines, QStringList& ids, QString& error);

// The rows a table of the first `recordCount` records has: records with a blank name have none.
qsizetype TableRowCount(const TColumnStore& store, qsizetype recordCount);

struct TTableSave {
    QString Path;          // the file written or attempted; empty when nothing was attempted
    QString Error;         // the failure text when creating or writing failed
    QString WorkbookPath;  // the workbook beside it, when one was attempted
    QString WorkbookError; // why the workbook was not written
    qsizetype Rows = 0;    // firm rows of the table written, counted again in the file
    bool Written() const { return !Path.isEmpty() && Error.isEmpty(); }
    bool WorkbookWritten() const { return !WorkbookPath.isEmpty() && WorkbookError.isEmpty(); }
};

// What the run's saves left in "current.csv". A record never changes once it is in the store,
// so a save appends the rows of the records added since the last one: the cost of a save stays
// that of its work item, however long the run.
struct TCurrentTableState {
    qsizetype Records = 0; // store records the file holds (a blank name has no row)
    qint64 Bytes = 0;      // the file's size after them; 0 while this run has not written it
};

// Saves "current.csv" in `directory`. Without `state`, or before the run's first save, the whole
// table replaces the file through a temporary one; after that the new rows are appended in one
// write and flushed to disk, and a failed append is cut back. Either way a failure leaves the
// previous table whole and the next save writes what is missing. Nothing is done for an empty
// store; an uneven store is logged and not saved.
TTableSave SaveCurrentTable(const TColumnStore& store, const TTableOptions& options, const QString& directory,
                            const TLogFn& log, TCurrentTableState* state = nullptr);
// The line that logs and reports a failed save of "current.csv".
QString CurrentTableSaveFailure(const QString& error);
// A save of "current.csv" whose append may run on another thread, so that the flush to disk
// overlaps the run's next work. BeginCurrentTableSave does on the store's thread what
// SaveCurrentTable does, except that an append's write and flush are left in `Append`: it reads
// nothing of the store, runs on any thread, updates `state` and logs nothing. `state` is not to
// be touched, nor another save begun, until it has returned. Without `Append` the save is done.
struct TPendingSave {
    TTableSave Save;
    std::function<TTableSave()> Append;
};
TPendingSave BeginCurrentTableSave(const TColumnStore& store, const TTableOptions& options,
                                   const QString& directory, const TLogFn& log, TCurrentTableState* state);
// Writes "data<tick>.csv" in `directory`; an uneven store writes only its complete records.
// Written through a temporary file, so a failed write leaves no table cut off mid-row. With
// `workbook`, "data<tick>.xlsx" follows with the same rows; a failed workbook is logged and leaves
// the CSV as it is. With `openDocument` set, logs the opening line and opens the workbook when it
// was written, else the CSV when it was.
TTableSave SaveFinalTable(const TColumnStore& store, const TTableOptions& options, const QString& directory,
                          int32_t tick, const TLogFn& log,
                          const std::function<void(const QString&)>& openDocument = {},
                          bool workbook = false);

// Writes the workbook of a table already written at `tablePath` from its header and rows (cells
// as TableCells gives them, row 0 to rowCount - 1), beside it; logs as SaveFinalTable does.
TTableSave SaveTableWorkbook(const QString& tablePath, const QStringList& header, qsizetype rowCount,
                             const TTableRowFn& row, const TLogFn& log);

// Writes a table made elsewhere (a merge, the lost list) to `path` in the final table's form,
// through a temporary file; with `workbook` the workbook beside it as well. Logs its failures.
TTableSave SaveTableRows(const QString& path, const QStringList& header, const QList<QStringList>& rows,
                         bool workbook, const TLogFn& log);
// The same with the rows given one at a time by `row`, 0 to rowCount - 1, never all at once.
TTableSave SaveTableRows(const QString& path, const QStringList& header, qsizetype rowCount,
                         const TTableRowFn& row, bool workbook, const TLogFn& log);
