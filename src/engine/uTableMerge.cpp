/*
 * Joins tables in two passes: the first combines the inputs' column options into the widest
 * header, the second recasts each row to that header by column name and then appends it or lets it
 * fill gaps in the row already kept for its ID. A hash from ID to position in the result ties
 * repeats to their first occurrence, so the order of the inputs decides whose value wins.
 */
#include "engine/uTableMerge.h"

#include <QHash>

namespace {

// Spaces and control characters count as blank, and so does an empty cell. An empty fax cell that
// was given its leading space therefore still counts as blank.
bool IsBlankCell(const QString& cell) {
    for (const QChar c : cell)
        if (c.unicode() > 0x20)
            return false;
    return true;
}

// The header of the cell that the final table opens with a space.
QString FaxHeader() {
    for (const TTableColumn& c : kTableColumns)
        if (c.Form == TCellForm::Fax)
            return QString::fromUtf16(c.Header);
    return {};
}

} // namespace

TMergedTable MergeTables(const QList<TTableText>& tables) {
    TMergedTable out;
    for (const TTableText& t : tables) {
        out.Options.EmailFromSites = out.Options.EmailFromSites || t.Options.EmailFromSites;
        out.Options.InnFromSites = out.Options.InnFromSites || t.Options.InnFromSites;
        out.Options.PostalCodes = out.Options.PostalCodes || t.Options.PostalCodes;
    }
    out.Header = TableHeader(out.Options);
    const qsizetype width = out.Header.size();
    const qsizetype faxColumn = out.Header.indexOf(FaxHeader());

    QHash<QString, qsizetype> rowOfId;
    for (const TTableText& t : tables) {
        // Where each of the wide header's columns stands in this table, or -1.
        QList<qsizetype> from(width, -1);
        for (qsizetype c = 0; c < width; ++c)
            from[c] = t.Header.indexOf(out.Header[c]);
        for (const QStringList& in : t.Rows) {
            QStringList row(width);
            // A column the table lacks stays empty. The lookup relies on rows being as wide as
            // their header, which ReadTableBytes checks.
            for (qsizetype c = 0; c < width; ++c)
                if (from[c] >= 0)
                    row[c] = in[from[c]];
            if (t.Kind == TTableKind::Current)
                row[faxColumn].prepend(QLatin1Char(' '));
            const auto found = rowOfId.constFind(row[0]);
            if (found == rowOfId.cend()) {
                // The size before the append is the index the row is about to get; it stays valid
                // because rows are only ever added at the end.
                rowOfId.insert(row[0], out.Rows.size());
                out.Rows << row;
                continue;
            }
            ++out.Repeats;
            QStringList& kept = out.Rows[*found];
            for (qsizetype c = 1; c < width; ++c) {
                if (IsBlankCell(kept[c]) && !IsBlankCell(row[c])) {
                    kept[c] = row[c];
                    ++out.FilledCells;
                }
            }
        }
    }
    return out;
}
