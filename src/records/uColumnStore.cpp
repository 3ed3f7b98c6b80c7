#include "records/uColumnStore.h"

#include "common/uLib.h"
#include "common/uTextFile.h"

#include <QByteArray>
#include <algorithm>

QString TTextColumn::value(qsizetype i) const {
    if (i < 0 || i >= size())
        return {};
    if (!exactCells_.empty()) {
        const auto it = exactCells_.find(i);
        if (it != exactCells_.end())
            return it->second;
    }
    const quint32 begin = i == 0 ? 0 : ends_[size_t(i - 1)];
    const quint32 end = ends_[size_t(i)];
    QString text(qsizetype(end - begin), Qt::Uninitialized);
    const char16_t* table = LegacyDecodeTable();
    QChar* out = text.data();
    for (auto it = bytes_.begin() + begin, stop = bytes_.begin() + end; it != stop; ++it)
        *out++ = QChar(table[static_cast<unsigned char>(*it)]);
    return text;
}

qsizetype TTextColumn::indexOf(const QString& text) const {
    for (qsizetype i = 0; i < size(); ++i)
        if (value(i) == text)
            return i;
    return -1;
}

QStringList TTextColumn::toList() const {
    QStringList list;
    list.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        list.append(value(i));
    return list;
}

qsizetype TTextColumn::byteSize(qsizetype i) const {
    if (i < 0 || i >= size())
        return 0;
    return qsizetype(ends_[size_t(i)] - (i == 0 ? 0 : ends_[size_t(i - 1)]));
}

void TTextColumn::appendBytesTo(qsizetype i, QByteArray& out) const {
    if (i < 0 || i >= size())
        return;
    const quint32 begin = i == 0 ? 0 : ends_[size_t(i - 1)];
    const quint32 end = ends_[size_t(i)];
    const qsizetype at = out.size();
    out.resize(at + qsizetype(end - begin));
    std::copy(bytes_.begin() + begin, bytes_.begin() + end, out.data() + at);
}

void TTextColumn::append(const QString& text) {
    QByteArray bytes;
    if (!ToLegacyExact(text, bytes))
        exactCells_[size()] = text;
    bytes_.insert(bytes_.end(), bytes.cbegin(), bytes.cend());
    ends_.push_back(quint32(bytes_.size()));
}

void TTextColumn::removeLast() {
    if (ends_.empty())
        return;
    exactCells_.erase(size() - 1);
    ends_.pop_back();
    bytes_.resize(ends_.empty() ? 0 : ends_.back());
}

void TTextColumn::clear() {
    // Assigning empty containers gives their blocks back; clear() may keep some.
    bytes_ = {};
    ends_ = {};
    exactCells_.clear();
}

void TColumnStore::AppendRecord(const TRecord& record) {
    for (int i = 0; i < kColumnCount; ++i)
        columns_[std::size_t(i)].append(record.Cells[std::size_t(i)]);
}

void TColumnStore::Clear() {
    for (TTextColumn& c : columns_)
        c.clear();
}
