#include "lists/uCatsListLoader.h"

#include "common/uErrors.h"
#include "common/uLib.h"
#include "service/uCatalog.h"
#include "service/uJson.h"

namespace {

const QString kRubricIndent = QStringLiteral("     ");

// The service's own complaint, when an answer without a list carries one.
QString ServiceError(const TJson& answer) {
    const QString message = JsonText(JsonMember(answer, "meta"), "error", "message");
    return message.isEmpty() ? QString() : QStringLiteral(": ") + message;
}

} // namespace

QString DecodeRubricBody(const QByteArray& body, const QString& contentType) {
    QString text = StreamToText(body);
    if (!ContainsCI(text, QStringLiteral("Content-Type")))
        text += QStringLiteral("\r\n<!--\r\n") +
                QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"") + contentType +
                QStringLiteral("\" />\r\n-->");
    // UTF-8 is decoded afresh from the bytes, because `text` has already gone through the legacy
    // code page. That result does not contain the comment appended above.
    if (DetectCharset(text).toUpper() == QLatin1String("UTF-8"))
        return QString::fromUtf8(body);
    return text;
}

QStringList RubricLinesFromText(const QString& text) {
    TJson answer;
    if (!ParseJsonLenient(text, answer))
        throw TFailure(QStringLiteral("ответ со списком рубрик не разбирается как JSON"));
    const TJson& items = JsonMember(JsonMember(answer, "result"), "items");
    if (!items.is_array())
        throw TFailure(QStringLiteral("в ответе нет списка рубрик (result.items)") + ServiceError(answer));
    QStringList lines;
    for (const TJson& group : items) {
        lines << JsonText(group, "name");
        const TJson& rubrics = JsonMember(group, "rubrics");
        // One group without the array fails the whole list rather than leaving a gap in it. An
        // empty array is accepted and gives the group's line alone.
        if (!rubrics.is_array())
            throw TFailure(QStringLiteral("у группы рубрик \"") + JsonText(group, "name") +
                           QStringLiteral("\" нет списка rubrics"));
        // A group "Еда" with the rubric "Кафе" gives the lines "Еда" and "     Кафе"; only the
        // indent tells the two levels apart.
        for (const TJson& rubric : rubrics)
            lines << kRubricIndent + JsonText(rubric, "name");
    }
    return lines;
}

TCatsListLoader::TCatsListLoader(const TAppSettings& app, const TTimings& timings)
    : TListLoader(app, timings,
                  {QStringLiteral(": Начинаем загрузку списка рубрик"),
                   QStringLiteral(": Загрузка списка рубрик завершена"),
                   QStringLiteral(": Список рубрик обновлен"), QStringLiteral("categories.txt")}) {}

void TCatsListLoader::Load() {
    // The operator's own key, as the harvest takes it: the home page's may be refused where it is.
    // One attempt at the home page: without a key the request still goes out and the service decides.
    const QString key =
        App().ApiKey.isEmpty() ? FindApiKey(StreamToText(Fetch(App().HomeUrl).Body)) : App().ApiKey;
    const THttpResponse answer =
        Fetch(TAddressBuilder20(App().CatalogApiHost)
                  .Address(TCatalogRequest::Rubricator(QStringLiteral("32"), QStringLiteral("ru_RU")), key));
    CatsList = RubricLinesFromText(DecodeRubricBody(answer.Body, answer.ContentType));
}

QList<TListEntry> TCatsListLoader::NewEntries() const {
    QList<TListEntry> entries;
    entries.reserve(CatsList.size());
    // The line keeps its indent in the view, and the entry's second field stays empty.
    for (const QString& line : CatsList)
        entries << TListEntry{line, QString()};
    return entries;
}
