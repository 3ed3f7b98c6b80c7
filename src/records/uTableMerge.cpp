#include "records/uTableMerge.h"

namespace {

bool IsBlankCell(const QString& cell) {
    for (const QChar c : cell)
        if (c.unicode() > 0x20)
            return false;
    return true;
}

} // namespace

TTableMerge::TTableMerge() : all_(TableHeader({true, true, true, true})), cells_(size_t(all_.size())) {
    for (const TTableColumn& c : kTableColumns)
        if (c.Form == TCellForm::Fax)
            fax_ = all_.indexOf(QString::fromUtf16(c.Header));
}

void TTableMerge::BeginTable(const TTableText& table) {
    options_.EmailFromSites = options_.EmailFromSites || table.Options.EmailFromSites;
    options_.InnFromSites = options_.InnFromSites || table.Options.InnFromSites;
    options_.PostalCodes = options_.PostalCodes || table.Options.PostalCodes;
    options_.ExtraColumns = options_.ExtraColumns || table.Options.ExtraColumns;
    to_.clear();
    for (const QString& name : table.Header)
        to_ << all_.indexOf(name);
    out_.clear();
    for (const QString& name : Header())
        out_ << all_.indexOf(name);
    kind_ = table.Kind;
}

QString TTableMerge::Cell(qsizetype row, qsizetype column) const {
    if (!filled_.isEmpty()) {
        const auto it = filled_.constFind(row * all_.size() + column);
        if (it != filled_.cend())
            return *it;
    }
    return cells_[size_t(column)].value(row);
}

void TTableMerge::AddRow(const QStringList& row) {
    QStringList wide(all_.size());
    for (qsizetype c = 0; c < row.size() && c < to_.size(); ++c)
        if (to_[c] >= 0)
            wide[to_[c]] = row[c];
    if (kind_ == TTableKind::Current)
        wide[fax_].prepend(QLatin1Char(' '));
    const auto found = rowOfId_.constFind(wide[0]);
    if (found == rowOfId_.cend()) {
        const qsizetype at = rowOfId_.size();
        rowOfId_.insert(wide[0], at);
        for (qsizetype c = 0; c < wide.size(); ++c)
            cells_[size_t(c)].append(wide[c]);
        return;
    }
    ++repeats_;
    for (qsizetype c = 1; c < wide.size(); ++c) {
        if (!IsBlankCell(wide[c]) && IsBlankCell(Cell(*found, c))) {
            filled_.insert(*found * all_.size() + c, wide[c]);
            ++filledCells_;
        }
    }
}

QStringList TTableMerge::Row(qsizetype i) const {
    QStringList row;
    row.reserve(out_.size());
    for (const qsizetype c : out_)
        row << Cell(i, c);
    return row;
}

TMergedTable MergeTables(const QList<TTableText>& tables) {
    TTableMerge merge;
    for (const TTableText& t : tables) {
        merge.BeginTable(t);
        for (const QStringList& row : t.Rows)
            merge.AddRow(row);
    }
    TMergedTable out{merge.Options(), merge.Header(), {}, merge.Repeats(), merge.FilledCells()};
    for (qsizetype i = 0; i < merge.RowCount(); ++i)
        out.Rows << merge.Row(i);
    return out;
}
