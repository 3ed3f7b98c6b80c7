#include "uColumnStore.h"

#include "uLib.h"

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

std::array<TTextColumn*, kColumnCount> TColumnStore::Columns() {
    return {&Data_ID,        &Data_OrgName,       &Data_firmDescr,
            &Data_MainCat,   &Data_Cats,          &Data_latitude,
            &Data_longitude, &Data_streetAddress, &Data_addressLocality,
            &Data_telephone, &Data_faxNumber,     &Data_url,
            &Data_email,     &Data_emailfromsite, &Data_Innfromsite,
            &Data_schedule,  &Data_paymethods,    &Data_addressNote,
            &Data_ZIP,       &Data_filcount,      &Data_services,
            &Data_Facebook,  &Data_Instagram,     &Data_Twitter,
            &Data_Vkontakte, &Data_Youtube,       &Data_Google,
            &Data_OK,        &Data_firmType,      &Data_Created,
            &Data_Updated};
}

std::array<const TTextColumn*, kColumnCount> TColumnStore::Columns() const {
    auto cols = const_cast<TColumnStore*>(this)->Columns();
    std::array<const TTextColumn*, kColumnCount> out{};
    for (int i = 0; i < kColumnCount; ++i)
        out[i] = cols[i];
    return out;
}

void TColumnStore::AppendRecord(const TRecord& record) {
    auto cols = Columns();
    for (int i = 0; i < kColumnCount; ++i)
        cols[i]->append(record[i]);
}

void TColumnStore::Clear() {
    for (TTextColumn* c : Columns())
        c->clear();
}
