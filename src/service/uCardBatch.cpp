#include "service/uCardBatch.h"

#include <QHash>

namespace {

// "70_ab" gives "70"; an id without an underscore is its own short form.
QString ShortPart(const QString& id) {
    const qsizetype us = id.indexOf(QLatin1Char('_'));
    return us < 0 ? id : id.left(us);
}

} // namespace

bool IsRequestSafeId(const QString& id) {
    if (id.isEmpty())
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        u == '_' || u == '-' || u == '.';
        if (!ok)
            return false;
    }
    return true;
}

QString JoinCardIds(const QStringList& ids) {
    return ids.join(QLatin1Char(','));
}

TJson SingleCardAnswer(TJson card, TJson meta) {
    TJson single = TJson::object();
    if (!meta.is_null())
        single["meta"] = std::move(meta);
    TJson one = TJson::array();
    one.push_back(std::move(card));
    single["result"] = TJson::object();
    single["result"]["items"] = std::move(one);
    single["result"]["total"] = 1;
    return single;
}

std::vector<std::optional<TJson>> SplitCardBatch(TJson answer, const QStringList& askedIds) {
    std::vector<std::optional<TJson>> out(size_t(askedIds.size()));
    QHash<QString, qsizetype> itemOf; // short id -> index of its first item
    TJson noItems;
    TJson& result = answer.is_object() && answer.contains("result") ? answer["result"] : noItems;
    TJson& items = result.is_object() && result.contains("items") ? result["items"] : noItems;
    if (items.is_array()) {
        for (size_t i = 0; i < items.size(); ++i) {
            const TJson& item = items[i];
            if (!item.is_object())
                continue;
            const QString shortId = ShortPart(JsonText(item, "id"));
            if (!shortId.isEmpty() && !itemOf.contains(shortId))
                itemOf.insert(shortId, qsizetype(i));
        }
    }
    QHash<qsizetype, qsizetype> takenBy; // index of an item -> the asked id its answer went to
    for (qsizetype a = 0; a < askedIds.size(); ++a) {
        const auto found = itemOf.constFind(ShortPart(askedIds[a]));
        if (found == itemOf.constEnd() || askedIds[a].isEmpty())
            continue;
        if (const auto taken = takenBy.constFind(*found); taken != takenBy.constEnd()) {
            out[size_t(a)] = out[size_t(*taken)]; // the same firm asked twice
            continue;
        }
        // The item moves: a batch's cards are not copied.
        out[size_t(a)] =
            SingleCardAnswer(std::move(items[size_t(*found)]),
                             answer.is_object() && answer.contains("meta") ? answer["meta"] : TJson());
        takenBy.insert(*found, a);
    }
    return out;
}

std::vector<std::optional<TJson>> SplitCardBatch(const QByteArray& body, const QStringList& askedIds) {
    TJson answer;
    // The vector keeps its full length even here, so indexing by asked id still works.
    if (!ParseJsonAnswer(body, answer))
        return std::vector<std::optional<TJson>>(size_t(askedIds.size()));
    return SplitCardBatch(std::move(answer), askedIds);
}
