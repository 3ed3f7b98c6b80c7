#include "records/uLeadFilter.h"

#include "records/uResultTables.h"

#include <cmath>

bool ParseLeadKinds(const QString& text, QStringList& kinds, QString& error) {
    QStringList found;
    for (const QString& word : text.split(QLatin1Char(','))) {
        const QString kind = word.trimmed().toLower();
        if (kind.isEmpty())
            continue;
        if (!LeadKindNames().contains(kind)) {
            error = QStringLiteral("\"%1\" не из phone, mobile, email, site, messenger").arg(word.trimmed());
            return false;
        }
        found << kind;
    }
    kinds.clear();
    for (const QString& name : LeadKindNames())
        if (found.contains(name))
            kinds << name;
    return true;
}

bool ParseMinRating(const QString& text, double& rating) {
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > 5)
        return false;
    rating = value;
    return true;
}

QString MinRatingText(const TLeadFilter& filter) {
    return filter.HasMinRating() ? QString::number(filter.MinRating, 'g', 15) : QString();
}

namespace {

bool HasText(const QString& cell) {
    return !IsBlankName(cell);
}

bool HasKind(const TRecord& r, const QString& kind) {
    if (kind == QLatin1String("phone") || kind == QLatin1String("mobile")) {
        // As the table shows the numbers: what counts as mobile is the tables' own rule.
        const TPhoneCells phones = SplitPhonesCell(r[Column::Telephone]);
        return HasText(phones.Mobile) || (kind == QLatin1String("phone") && HasText(phones.Other));
    }
    if (kind == QLatin1String("email"))
        return HasText(r[Column::Email]) || HasText(r[Column::EmailFromSite]);
    if (kind == QLatin1String("site"))
        return HasText(r[Column::Url]);
    if (kind == QLatin1String("messenger"))
        return HasText(r[Column::Telegram]) || HasText(r[Column::WhatsApp]) || HasText(r[Column::Viber]);
    return false;
}

} // namespace

bool PassesLeadFilter(const TRecord& record, const TLeadFilter& filter) {
    for (const QString& kind : filter.OnlyWith)
        if (!HasKind(record, kind))
            return false;
    if (!filter.HasMinRating())
        return true;
    bool ok = false;
    const double rating = record[Column::Rating].toDouble(&ok);
    return ok && rating >= filter.MinRating;
}

QString LeadFilterText(const TLeadFilter& filter) {
    QStringList parts;
    if (!filter.OnlyWith.isEmpty())
        parts << QStringLiteral("только с: ") + filter.OnlyWith.join(QStringLiteral(", "));
    if (filter.HasMinRating())
        parts << QStringLiteral("рейтинг от ") + MinRatingText(filter);
    return parts.join(QStringLiteral("; "));
}
