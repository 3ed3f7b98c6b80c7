#pragma once
// The rows a run has saved so far, as a read-only table with the table's own columns, for a
// view that sorts them. The job hands the rows over as it saves them (TScraper::SetRowsFeed), so
// the model never reads the job's store; it keeps their text as compactly as the store does.
// Console's thread only.

#include "records/uColumnStore.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

class TResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TResultsModel(QObject* parent = nullptr);

    // A new run's table: its header, no rows.
    void Reset(const QStringList& header);
    // Rows of as many cells as the header, appended in order.
    void AppendRows(const QList<QStringList>& rows);
    QStringList Header() const { return header_; }
    // The cells of a row as the table has them.
    QStringList Row(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QStringList header_;
    std::vector<TTextColumn> columns_;
    int rows_ = 0;
};
