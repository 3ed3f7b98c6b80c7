#pragma once
// Tables of several runs (cities harvested by separate processes or machines) made into one:
// each firm once by its ID.

#include "records/uColumnStore.h"
#include "records/uTableReader.h"

#include <QHash>
#include <vector>

// Tables merged as their rows are read: a merge holds its distinct firms, never its input rows.
// A firm's first row is kept, in the code page's bytes as the job keeps its records (TTextColumn);
// a later row of the same ID only fills cells that are blank (spaces alone) in the kept one, e.g.
// site e-mails found by another run. Current tables' fax cells get the final table's leading space.
// Not thread-safe; one thread feeds it and then reads it.
class TTableMerge {
public:
    TTableMerge();
    // The next table's rows follow: its header (read already) says where its cells go.
    void BeginTable(const TTableText& table);
    // A row of the table begun last, in its Header's columns.
    void AddRow(const QStringList& row);

    const TTableOptions& Options() const { return options_; } // the widest column set of the inputs
    QStringList Header() const { return TableHeader(options_); }
    qsizetype RowCount() const { return rowOfId_.size(); }
    bool Holds(const QString& idCell) const { return rowOfId_.contains(idCell); }
    // Row `i` in the final table's form, in Header()'s columns, first occurrences in input order.
    QStringList Row(qsizetype i) const;
    qsizetype Repeats() const { return repeats_; }         // rows dropped because their ID came earlier
    qsizetype FilledCells() const { return filledCells_; } // empty cells of kept rows filled from those

private:
    QString Cell(qsizetype row, qsizetype column) const; // in the widest header of all

    QStringList all_;                // the header of every column a table of ours may have
    qsizetype fax_ = -1;             // where the fax column stands in it
    std::vector<TTextColumn> cells_; // kept rows, one column of all_ each
    QHash<qint64, QString> filled_;  // cells filled later: row * all_.size() + column
    QHash<QString, qsizetype> rowOfId_;
    TTableOptions options_;
    QList<qsizetype> to_;  // of the current table's columns, where each stands in all_
    QList<qsizetype> out_; // of Header()'s columns, where each stands in all_
    TTableKind kind_ = TTableKind::Final;
    qsizetype repeats_ = 0;
    qsizetype filledCells_ = 0;
};

struct TMergedTable {
    TTableOptions Options;
    QStringList Header;
    QList<QStringList> Rows;
    qsizetype Repeats = 0;
    qsizetype FilledCells = 0;
};

// Tables already read, merged as TTableMerge does.
TMergedTable MergeTables(const QList<TTableText>& tables);
