#pragma once
// Tables of several runs (cities harvested by separate processes or machines) made into one:
// each firm once by its ID. Pure functions over tables already read.

#include "engine/uTableReader.h"

struct TMergedTable {
    TTableOptions Options;     // the widest column set of the inputs
    QStringList Header;        // TableHeader(Options)
    QList<QStringList> Rows;   // in the final table's form, first occurrences in input order
    qsizetype Repeats = 0;     // rows dropped because their ID came earlier
    qsizetype FilledCells = 0; // empty cells of kept rows filled from those repeats
};

// Keeps the first row of every ID; a later row of the same ID only fills cells that are blank
// (spaces alone) in the kept one, e.g. site e-mails found by another run. Current tables' fax
// cells get the final table's leading space.
TMergedTable MergeTables(const QList<TTableText>& tables);
