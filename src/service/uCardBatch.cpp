#include "service/uCardBatch.h"

#include <QHash>

namespace {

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

std::vector<std::optional<TJson>> SplitCardBatch(const TJson& answer, const QStringList& askedIds) {
    std::vector<std::optional<TJson>> out(size_t(askedIds.size()));
    QHash<QString, qsizetype> itemOf; // short id -> index of its first item
    const TJson& items = JsonMember(JsonMember(answer, "result"), "items");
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
    for (qsizetype a = 0; a < askedIds.size(); ++a) {
        const auto found = itemOf.constFind(ShortPart(askedIds[a]));
        if (found == itemOf.constEnd() || askedIds[a].isEmpty())
            continue;
        // Shaped as the service answers a single id, so the card is read exactly as one.
        TJson single = TJson::object();
        if (answer.is_object() && answer.contains("meta"))
            single["meta"] = answer["meta"];
        single["result"] = TJson::object();
        single["result"]["items"] = TJson::array({items[size_t(*found)]});
        single["result"]["total"] = 1;
        out[size_t(a)] = std::move(single);
    }
    return out;
}

std::vector<std::optional<TJson>> SplitCardBatch(const QByteArray& body, const QStringList& askedIds) {
    TJson answer;
    if (!ParseJsonAnswer(body, answer))
        return std::vector<std::optional<TJson>>(size_t(askedIds.size()));
    return SplitCardBatch(answer, askedIds);
}
