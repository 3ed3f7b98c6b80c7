#include "service/uCatalogPages.h"

#include "common/uErrors.h"
#include "service/uCatalogRequest.h"
#include "service/uJson.h"

#include <algorithm>
#include <climits>

// The value runs to the next comma or closing brace and is not trimmed: after the marker, "57}"
// gives "57". When the marker is absent totalText is left untouched.
bool FindTotal(const QString& text, const QString& marker, QString& totalText) {
    const qsizetype at = text.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at < 0)
        return false;
    const qsizetype start = at + marker.size();
    qsizetype end = start;
    while (end < text.size() && text[end] != QLatin1Char(',') && text[end] != QLatin1Char('}'))
        ++end;
    totalText = text.mid(start, end - start);
    return true;
}

bool FindListTotal(const QString& text, const QString& marker, QString& totalText) {
    if (FindTotal(text, marker, totalText))
        return true;
    TJson j;
    if (!ParseJsonLenient(text, j))
        return false;
    const TJson& total = JsonMember(JsonMember(j, "result"), "total");
    if (total.is_null())
        return false;
    totalText = JsonValueText(total);
    return true;
}

namespace {

[[noreturn]] void BrokenTotal() {
    throw TFailure(QStringLiteral("broken response from 2gis server"), TFailureKind::BrokenResponse);
}

} // namespace

int TotalNumber(const QString& totalText) {
    bool ok = false;
    const qlonglong n = totalText.toLongLong(&ok);
    if (!ok) {
        // Digits past what a number holds are still a number: too large for any list.
        const QString digits = totalText.trimmed();
        if (!digits.isEmpty() &&
            std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); }))
            BrokenTotal();
        return 1;
    }
    if (n > kMaxListTotal)
        BrokenTotal();
    return int(std::max<qlonglong>(n, INT_MIN));
}

int AnswerTotal(const QByteArray& answer) {
    TJson j;
    if (!ParseJsonLenient(answer, j))
        return 0;
    const TJson& total = JsonMember(JsonMember(j, "result"), "total");
    if (total.is_number_unsigned() && total.get<unsigned long long>() > unsigned(kMaxListTotal))
        BrokenTotal();
    if (total.is_number_float() && total.get<double>() > kMaxListTotal)
        BrokenTotal();
    if (!total.is_number_integer())
        return 0;
    const long long n = total.get<long long>();
    if (n > kMaxListTotal)
        BrokenTotal();
    return int(std::max<long long>(n, 0));
}

QStringList QuotedValues(const QString& text, const QString& marker) {
    QStringList values;
    qsizetype pos = 0;
    while (true) {
        const qsizetype at = text.indexOf(marker, pos);
        if (at < 0)
            break;
        const qsizetype start = at + marker.size();
        const qsizetype q = text.indexOf(QLatin1Char('"'), start);
        if (q < 0)
            break; // no later marker has a closing quote either
        values << text.mid(start, q - start);
        pos = q + 1;
    }
    return values;
}

// Returns the innermost object open at pos, braces included. For {"a":{"name":"x"}} with pos at
// "name", the inner brace is on top of the stack, and the result is {"name":"x"}. Empty when pos
// lies outside any object or the object is never closed.
QString EnclosingJsonObject(const QString& text, qsizetype pos) {
    // One pass that knows strings, so braces inside names do not count.
    QList<qsizetype> opens;
    qsizetype start = -1;
    int depthAtStart = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (i == pos && start < 0) {
            if (opens.isEmpty())
                return {};
            start = opens.last();
            depthAtStart = int(opens.size());
        }
        if (inString) {
            // Skips the escaped character, so an escaped quote does not end the string.
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == QLatin1Char('"'))
                inString = false;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inString = true;
        } else if (c == QLatin1Char('{')) {
            opens.append(i);
        } else if (c == QLatin1Char('}')) {
            if (start >= 0 && opens.size() == depthAtStart)
                return text.mid(start, i - start + 1);
            if (!opens.isEmpty())
                opens.removeLast();
        }
    }
    return {};
}

// The same name can belong to an object without a rubrics array, so each hit is checked by parsing
// its enclosing object. The result is the position of the name member, not of the object's brace.
qsizetype FindGroupName(const QString& rubricator, const QString& name) {
    const QString needle = QStringLiteral("\"name\":\"") + name + QLatin1Char('"');
    for (qsizetype at = rubricator.indexOf(needle); at >= 0; at = rubricator.indexOf(needle, at + 1)) {
        TJson object;
        if (ParseJsonLenient(EnclosingJsonObject(rubricator, at), object) &&
            JsonMember(object, "rubrics").is_array())
            return at;
    }
    return -1;
}

bool HasListItems(const QString& answer) {
    TJson j;
    ParseJsonLenient(answer, j);
    const TJson& items = JsonMember(JsonMember(j, "result"), "items");
    return items.is_array() && !items.empty();
}

bool TakenAsFirmSearch(const QString& searchAnswer) {
    return searchAnswer.contains(QLatin1String("\"dym\":{\"api_category\":\"branch\""));
}

std::optional<QStringList> ContextRubricNames(const QString& searchAnswer) {
    const qsizetype ctx = searchAnswer.indexOf(QLatin1String("\"context_rubrics\":"));
    if (ctx < 0)
        return std::nullopt;
    QString part = searchAnswer.mid(ctx);
    // Names after the first closing bracket belong to other parts of the answer.
    const qsizetype br = part.indexOf(QLatin1Char(']'));
    if (br >= 0)
        part = part.left(br);
    static const QString nameMarker = QStringLiteral(",\"name\":\"");
    if (!part.contains(nameMarker))
        return std::nullopt;
    QStringList names = QuotedValues(part, nameMarker);
    for (QString& name : names)
        name.remove(QLatin1Char('\\'));
    return names;
}

// When both layouts are present, result.items wins because it is tested last.
QStringList PageFirmIds(const QString& answer) {
    TJson j;
    ParseJsonLenient(answer, j);
    const TJson* list = nullptr;
    const TJson& firmResults = JsonMember(JsonMember(JsonMember(j, "results"), "firm"), "results");
    if (firmResults.is_array())
        list = &firmResults;
    const TJson& items = JsonMember(JsonMember(j, "result"), "items");
    if (items.is_array())
        list = &items;
    QStringList ids;
    if (list) {
        for (const TJson& element : *list)
            ids << JsonText(element, "id");
    }
    return ids;
}

QStringList BuildingPageFirmIds(const QString& answer) {
    QStringList ids;
    // The marker also matches nested objects, so the underscore test filters out ids of another
    // form.
    for (const QString& id : QuotedValues(answer, QStringLiteral("{\"id\":\""))) {
        if (id.contains(QLatin1Char('_')))
            ids << id;
    }
    if (!ids.isEmpty())
        return ids;
    // The marker needs "id" as an item's first member; alphabetical answers put other members
    // first, so the parsed items are read instead.
    TJson j;
    ParseJsonLenient(answer, j);
    const TJson& items = JsonMember(JsonMember(j, "result"), "items");
    if (items.is_array()) {
        for (const TJson& item : items) {
            const QString id = JsonText(item, "id");
            if (id.contains(QLatin1Char('_')))
                ids << id;
        }
    }
    return ids;
}

TAddressAnswer ReadAddressAnswer(const QString& answer, bool buildingFirst) {
    TJson j;
    ParseJsonLenient(answer, j);
    const TJson& items = JsonMember(JsonMember(j, "result"), "items");
    TAddressAnswer a;
    a.HasItems = items.is_array();
    if (a.HasItems && !items.empty()) {
        a.Found = true;
        a.BuildingId = JsonText(items.at(0), "id");
        if (buildingFirst)
            for (const TJson& item : items)
                if (JsonText(item, "type") == QLatin1String("building")) {
                    a.BuildingId = JsonText(item, "id");
                    break;
                }
    }
    return a;
}

QString ShortFirmId(const QString& branchId) {
    const qsizetype us = branchId.indexOf(QLatin1Char('_'));
    return us < 0 ? branchId : branchId.left(us);
}
