#include "console/cli/uCliMerge.h"

#include "engine/uTableMerge.h"

#include <QDir>

int RunMergeCommand(const TCliOptions& options, const TAppSettings& app, const TPrintFn& out,
                    const TPrintFn& err) {
    QList<TTableText> tables;
    bool refused = false;
    qsizetype rows = 0;
    for (const QString& input : options.MergeInputs) {
        TTableText table;
        QString reason;
        if (!ReadTableFile(input, table, reason)) {
            err(QStringLiteral("kestrune-cli: %1: не таблица программы: %2")
                    .arg(QDir::toNativeSeparators(input), reason));
            refused = true;
            continue;
        }
        rows += table.Rows.size();
        tables << std::move(table);
    }
    if (refused)
        return 2;

    const TMergedTable merged = MergeTables(tables);
    QStringList failures;
    const TTableSave save = SaveTableRows(options.MergeOutput, merged.Header, merged.Rows, app.Workbook,
                                          [&](const QString& line) { failures << line; });
    for (const QString& line : failures)
        err(QStringLiteral("kestrune-cli: ") + line);
    if (!save.Written())
        return 1;
    out(QStringLiteral("Объединено таблиц: %1, строк: %2; в %3 фирм: %4 (повторов: %5, дополнено ячеек: %6)")
            .arg(tables.size())
            .arg(rows)
            .arg(QDir::toNativeSeparators(save.Path))
            .arg(merged.Rows.size())
            .arg(merged.Repeats)
            .arg(merged.FilledCells));
    if (save.WorkbookWritten())
        out(QStringLiteral("Книга Excel: ") + QDir::toNativeSeparators(save.WorkbookPath));
    return save.WorkbookPath.isEmpty() || save.WorkbookWritten() ? 0 : 1;
}
