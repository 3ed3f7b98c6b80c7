#include "console/cli/uCliMerge.h"

#include "records/uTableMerge.h"

#include <QDir>

int RunMergeCommand(const TCliOptions& options, const TAppSettings& app, const TPrintFn& out,
                    const TPrintFn& err) {
    // Each input is merged as it is read, so the merge holds its distinct firms, not its rows.
    TTableMerge merge;
    bool refused = false;
    qsizetype rows = 0;
    for (const QString& input : options.MergeInputs) {
        TTableText table;
        QString reason;
        bool begun = false;
        const bool read = ReadTableFileRows(
            input, table,
            [&](const TTableText& header, const QStringList& row) {
                if (refused)
                    return; // nothing is written then: the other inputs are only checked
                if (!begun) {
                    merge.BeginTable(header);
                    begun = true;
                }
                merge.AddRow(row);
                ++rows;
            },
            reason);
        if (!read) {
            err(QStringLiteral("kestrune-cli: %1: не таблица программы: %2")
                    .arg(QDir::toNativeSeparators(input), reason));
            refused = true;
        } else if (!begun && !refused) {
            merge.BeginTable(table); // a table without rows still widens the columns
        }
    }
    if (refused)
        return 2;

    QStringList failures;
    const TTableSave save = SaveTableRows(
        options.MergeOutput, merge.Header(), merge.RowCount(), [&](qsizetype row) { return merge.Row(row); },
        app.Workbook, [&](const QString& line) { failures << line; });
    for (const QString& line : failures)
        err(QStringLiteral("kestrune-cli: ") + line);
    if (!save.Written())
        return 1;
    out(QStringLiteral("Объединено таблиц: %1, строк: %2; в %3 фирм: %4 (повторов: %5, дополнено ячеек: %6)")
            .arg(options.MergeInputs.size())
            .arg(rows)
            .arg(QDir::toNativeSeparators(save.Path))
            .arg(merge.RowCount())
            .arg(merge.Repeats())
            .arg(merge.FilledCells()));
    if (save.WorkbookWritten())
        out(QStringLiteral("Книга Excel: ") + QDir::toNativeSeparators(save.WorkbookPath));
    return save.WorkbookPath.isEmpty() || save.WorkbookWritten() ? 0 : 1;
}
