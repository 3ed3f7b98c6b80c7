#pragma once
// Reading back the tables this program writes (current.csv, dataN.csv): text in the legacy
// code page, ";" between cells, every cell in double quotes with its own quotes doubled, lines
// ending in LF or CR LF. Pure functions: no state, any thread.

#include "common/uTextFile.h"
#include "records/uResultTables.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

struct TTableText {
    QStringList Header;                  // the header this version writes for Options
    QList<QStringList> Rows;             // each as many cells as Header, in its order; in file order
    TTableOptions Options;               // the optional columns the file's header holds
    TTableKind Kind = TTableKind::Final; // Current when its lines end with LF alone
    // The file's own header: Header, or fewer columns when an earlier version wrote it (the cells
    // of the columns it lacks are empty in Rows).
    QStringList FileHeader;
    bool WrittenAsNow() const { return FileHeader == Header; }
};

// Splits table text into rows of unquoted cells (still guarded against formulas). A cell may hold ";" and
// line breaks; empty lines between rows are passed over. False with `error` saying where and what is wrong
// (lines counted from `firstLine`).
bool SplitTableText(const QString& text, QList<QStringList>& rows, QString& error, qsizetype firstLine = 1);

// The options of a header of ours: every name one of our columns, each once, "ID" first. A column
// that an earlier version did not write may be missing; an optional column present sets its
// option. False for a header with an unknown or a repeated name.
bool OptionsOfHeader(const QStringList& header, TTableOptions& options);

// A whole table of ours, read by its header's column names: a header of our columns (see
// OptionsOfHeader), then rows of as many cells whose ID cell is "'" and an id, each cell the text
// it was written from (see TFormulaGuard). False with `error` giving the reason otherwise.
bool ReadTableBytes(const QByteArray& bytes, TTableText& table, QString& error);
bool ReadTableFile(const QString& path, TTableText& table, QString& error);

// A table of ours read piece by piece, so that a large one never sits in memory whole: each row
// goes to `row` as it is read, as ReadTableBytes gives it, with the table's header, options and kind;
// only those stay.
class TTableRowReader {
public:
    using TRowFn = std::function<void(const TTableText& table, QStringList& row)>;
    explicit TTableRowReader(TRowFn row) : row_(std::move(row)) {}
    // The file's next bytes, in order. False with `error` once they are no table of ours.
    bool Feed(const QByteArray& bytes, QString& error);
    // The file's end: its last line, with or without a line end.
    bool Finish(QString& error);
    // The header, options and kind read so far (Rows stays empty).
    const TTableText& Table() const { return table_; }

private:
    bool Take(const QByteArray& lines, QString& error);
    bool TakeHeader(QStringList& header, const QByteArray& lines, QString& error);

    TRowFn row_;
    TTableText table_;
    QByteArray pending_;     // bytes after the last whole line
    TTableLineEnds ends_;    // of every byte fed
    qint64 fed_ = 0;         // bytes fed in all
    bool wholeText_ = false; // UTF-16: read at the end, whole
    bool decided_ = false;   // the encoding is known
    TTextEncoding encoding_ = TTextEncoding::Legacy;
    bool headerRead_ = false;
    qsizetype line_ = 1;    // the file's line where the next piece begins
    qsizetype records_ = 0; // rows under the header so far
    QList<qsizetype> from_; // of today's columns, where each stands in the file's header, or -1
    QList<TFormulaGuard> guards_;
};

// Reads the table in `path` with a TTableRowReader; `table` gets its header, options and kind.
bool ReadTableFileRows(const QString& path, TTableText& table, const TTableRowReader::TRowFn& row,
                       QString& error);

// The length of `bytes` up to the end of their last whole line: the last line end outside a
// quoted cell. A write cut short (a killed process, a full disk) leaves a torn line after it.
// Text in UTF-16 is not looked into: its whole length.
qsizetype WholeLinesLength(const QByteArray& bytes);

// The store's strings that give back exactly these cells when the table is written again (the
// address and phone cells are kept whole in the street address and telephone lists). `cells` is
// a row of a table written with `options`; `kind` says which writer made it.
TRecord RecordFromTableCells(const QStringList& cells, const TTableOptions& options, TTableKind kind);
// The telephone value that SplitPhonesCell turns into these two cells.
QString TelephoneOfPhoneCells(const QString& mobileCell, const QString& otherCell);
