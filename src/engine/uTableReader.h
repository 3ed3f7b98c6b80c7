#pragma once
// Reading back the tables this program writes (current.csv, dataN.csv): text in the legacy
// code page, ";" between cells, every cell in double quotes with its own quotes doubled, lines
// ending in LF or CR LF. Pure functions: no state, any thread.

#include "engine/uResultTables.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct TTableText {
    QStringList Header;
    QList<QStringList> Rows;             // each as many cells as the header, in file order
    TTableOptions Options;               // the optional columns the header holds
    TTableKind Kind = TTableKind::Final; // Current when its lines end with LF alone
};

// Splits table text into rows of unquoted cells (still guarded against formulas). A cell may hold ";" and
// line breaks; empty lines between rows are passed over. False with `error` saying where and what is wrong.
bool SplitTableText(const QString& text, QList<QStringList>& rows, QString& error);

// The options whose columns make exactly this header; false when no table of ours has it.
bool OptionsOfHeader(const QStringList& header, TTableOptions& options);

// A whole table of ours: a header the writer makes, then rows of as many cells whose ID cell
// is "'" and an id, each cell the text it was written from (see TFormulaGuard). False with `error`
// giving the reason otherwise.
bool ReadTableBytes(const QByteArray& bytes, TTableText& table, QString& error);
bool ReadTableFile(const QString& path, TTableText& table, QString& error);

// The length of `bytes` up to the end of their last whole line: the last line end outside a
// quoted cell. A write cut short (a killed process, a full disk) leaves a torn line after it.
// Text in UTF-16 is not looked into: its whole length.
qsizetype WholeLinesLength(const QByteArray& bytes);
