#pragma once
// What a stopped run leaves in its data folder, for the consoles' tests: run.ini, which says
// current.csv is the run's, and a current.csv of two firms ("101", "102").

#include "records/uResultTables.h"
#include "runstate/uInterruptedRun.h"

#include <QString>

// `tableOptions`: the columns current.csv is written with (those of `settings` when not given).
inline void WriteInterruptedRun(const QString& dataDir, const HarvestSettings& settings,
                                const TTableOptions* tableOptions = nullptr) {
    TRunState state;
    state.RunId = state.TableOf = NewRunId();
    state.Settings = settings;
    WriteRunState(dataDir, state);
    TColumnStore store;
    for (const char* id : {"101", "102"}) {
        TRecord r;
        r[Column::ID] = id;
        r[Column::OrgName] = QStringLiteral("Фирма ") + id;
        store.AppendRecord(r);
    }
    SaveCurrentTable(store, tableOptions ? *tableOptions : TableOptionsOf(settings), dataDir,
                     [](const QString&) {});
}
