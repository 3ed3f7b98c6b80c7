#include "console/shared/uResultsModel.h"

TResultsModel::TResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

void TResultsModel::Reset(const QStringList& header) {
    beginResetModel();
    header_ = header;
    columns_.assign(size_t(header.size()), TTextColumn());
    rows_ = 0;
    endResetModel();
}

void TResultsModel::AppendRows(const QList<QStringList>& rows) {
    if (rows.isEmpty() || columns_.empty())
        return;
    // One insertion a batch: a sorting view places the batch once rather than row by row.
    beginInsertRows({}, rows_, rows_ + int(rows.size()) - 1);
    for (const QStringList& row : rows)
        for (size_t c = 0; c < columns_.size(); ++c)
            columns_[c].append(row.value(qsizetype(c)));
    rows_ += int(rows.size());
    endInsertRows();
}

QStringList TResultsModel::Row(int row) const {
    QStringList cells;
    for (const TTextColumn& column : columns_)
        cells << column.value(row);
    return cells;
}

int TResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int TResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(header_.size());
}

QVariant TResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_ || index.column() >= int(columns_.size()))
        return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    QString cell = columns_[size_t(index.column())].value(index.row());
    // The ID's apostrophe is for the spreadsheet, not for the eye.
    if (index.column() == 0 && cell.startsWith(QLatin1Char('\'')))
        cell.remove(0, 1);
    return cell;
}

QVariant TResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return header_.value(section);
    return section + 1;
}
