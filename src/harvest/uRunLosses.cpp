#include "harvest/uRunLosses.h"

QString TRunLosses::LogLine() const {
    QString line = QStringLiteral("Не загружено после повторов: страниц %1, организаций %2")
                       .arg(Pages)
                       .arg(Firms.size());
    if (!NoCard.isEmpty())
        line += QStringLiteral("; нет карточки: %1").arg(NoCard.size());
    if (CappedFirms > 0)
        line += QStringLiteral("; за пределами страниц сервиса: %1").arg(CappedFirms);
    return line;
}

void TRunLosses::AddFirm(const TLostEntry& entry) {
    if (!Firms.contains(entry.FirmId))
        firmOrder_ << entry.FirmId;
    Firms.insert(entry.FirmId);
    FirmEntries.insert(entry.FirmId, entry);
}

void TRunLosses::AddNoCard(const TLostEntry& entry) {
    if (!NoCard.contains(entry.FirmId)) {
        NoCard.insert(entry.FirmId);
        NoCardEntries << entry;
    }
}

void TRunLosses::AddPage(const TLostEntry& entry, bool firmsCountedApart) {
    ++Pages;
    if (!firmsCountedApart)
        PageFirms += qMax(1, entry.Firms);
    PageEntries << entry;
}

void TRunLosses::AddCapped(const QString& page, const QString& city, const QString& source, int firms,
                           const QString& reason) {
    CappedFirms += firms;
    TLostEntry entry;
    entry.Page = page;
    entry.City = city;
    entry.Source = source;
    entry.Firms = firms;
    entry.Reason = reason;
    PageEntries << entry;
}

void TRunLosses::FirmLoaded(const QString& shortId) {
    if (Firms.remove(shortId)) {
        FirmEntries.remove(shortId);
        firmOrder_.removeOne(shortId);
    }
}

QList<TLostEntry> TRunLosses::Entries() const {
    QList<TLostEntry> all = PageEntries;
    for (const QString& id : firmOrder_)
        all << FirmEntries.value(id);
    return all + NoCardEntries;
}

QString FirmsCountText(qint64 n) {
    const qint64 tens = n % 100, ones = n % 10;
    const char* word = (tens >= 11 && tens <= 14) ? "организаций"
                       : ones == 1                ? "организация"
                       : (ones >= 2 && ones <= 4) ? "организации"
                                                  : "организаций";
    return QString::number(n) + QLatin1Char(' ') + QString::fromUtf8(word);
}

QString RunTotalsLine(qint64 rows, qint64 newRows, qint64 lost, qint64 filtered) {
    QString line = QStringLiteral("Итог: в таблице %1 (новых в этом сборе: %2), не загружено %3")
                       .arg(FirmsCountText(rows))
                       .arg(newRows)
                       .arg(lost);
    if (filtered >= 0)
        line += QStringLiteral(", отсеяно фильтром: %1").arg(filtered);
    return line;
}

QString RequestsLine(qint64 requests, qint64 firms) {
    return QStringLiteral("Запросов к сервису: %1, на организацию: %2")
        .arg(requests)
        .arg(QString::number(double(requests) / double(qMax<qint64>(firms, 1)), 'f', 2));
}

QString NoContactsNotice() {
    return QStringLiteral("Ключ не даёт контакты организаций: телефоны, почта и сайты останутся пустыми");
}

QString ServiceCardsLine(qint64 cards) {
    return QStringLiteral("пропущены служебные карточки справочника: %1").arg(cards);
}
