#pragma once
// The job's records kept column by column, one list per Column, record i is the i-th cell of each.
// Written only by the job's thread; read on that thread or while it waits.

#include "records/uColumns.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <deque>
#include <map>

// One column's cells as the legacy code page's bytes, one byte a character, end to end: a long
// run holds hundreds of thousands of records, and a string object per cell cost more than twice
// the text. The rare cell that the code page cannot carry is also kept whole, so every cell
// reads back exactly as it was appended. Blocks of a deque grow without copying or slack.
class TTextColumn {
public:
    qsizetype size() const { return qsizetype(ends_.size()); }
    bool isEmpty() const { return ends_.empty(); }
    // The cell at `i`; empty text when there is none.
    QString value(qsizetype i) const;
    QString operator[](qsizetype i) const { return value(i); }
    QString first() const { return value(0); }
    QString last() const { return value(size() - 1); }
    qsizetype indexOf(const QString& text) const;
    QStringList toList() const;

    // Reading the cells in order, each as a new string.
    class const_iterator {
    public:
        const_iterator(const TTextColumn* column, qsizetype i) : column_(column), i_(i) {}
        QString operator*() const { return column_->value(i_); }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const const_iterator& other) const { return i_ != other.i_; }

    private:
        const TTextColumn* column_;
        qsizetype i_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    // The cell's length in characters as stored (its bytes in the code page).
    qsizetype byteSize(qsizetype i) const;
    qsizetype totalBytes() const { return qsizetype(bytes_.size()); }
    // Appends the cell in the code page as the text files write it ('?' for what it lacks).
    void appendBytesTo(qsizetype i, QByteArray& out) const;

    void append(const QString& text);
    void removeLast();
    void clear();

private:
    std::deque<char> bytes_;
    std::deque<quint32> ends_;                // end of each cell in bytes_
    std::map<qsizetype, QString> exactCells_; // cells the code page would change
};

class TColumnStore {
public:
    TTextColumn& operator[](Column c) { return columns_[std::size_t(c)]; }
    const TTextColumn& operator[](Column c) const { return columns_[std::size_t(c)]; }
    // Every column, in Column order.
    const std::array<TTextColumn, kColumnCount>& Columns() const { return columns_; }

    // Appends a whole record in one step, so the columns never go out of step.
    void AppendRecord(const TRecord& record);
    qsizetype RecordCount() const { return (*this)[Column::ID].size(); }
    void Clear();

private:
    std::array<TTextColumn, kColumnCount> columns_;
};
