#include "records/uFirmCard.h"
#include "service/uCardBatch.h"

#include <gtest/gtest.h>

namespace {

const char kMeta[] = R"("meta":{"api_version":"2.0.1","code":200,"issue_date":"20181219"})";

// The items go in as raw text, so a row can pass broken or odd ones. "total" stays 9 whatever
// their number, and the expected results hold all the same.
QByteArray Batch(const QString& items) {
    return (QStringLiteral("{") + QLatin1String(kMeta) + QStringLiteral(R"(,"result":{"items":[)") + items +
            QStringLiteral(R"(],"total":9}})"))
        .toUtf8();
}

// The two-argument arg() fills both places in one pass, so a "%1" inside the name would not be
// replaced again. Neither value is escaped: a quote in one would break the JSON.
QString Item(const QString& id, const QString& name) {
    return QStringLiteral(
               R"({"address_name":"Ленина, 1","id":"%1","name":"%2","point":{"lat":55.01,"lon":82.9},"type":"branch"})")
        .arg(id, name);
}

// What each asked id got: the name of its card, or "-" for none.
QStringList Names(const std::vector<std::optional<TJson>>& cards) {
    QStringList out;
    // A card that was found keeps the shape of a whole answer, so its name is read from the first
    // element of result.items.
    for (const auto& c : cards)
        out << (c ? JsonText(JsonMember(JsonMember(*c, "result"), "items")[0], "name") : QStringLiteral("-"));
    return out;
}

} // namespace

TEST(CardBatch, MatchesItemsToAskedIdsOnly) {
    // One item may serve several asked ids: "1_other" answers both "1_a" and "1". An item with a
    // numeric id 5 is matched by the text "5", while items with an empty id or none, and elements
    // that are no objects, are passed over without failing the rest.
    struct Row {
        const char* name;
        QString items;
        QStringList asked;
        QStringList names;
    } rows[] = {
        {"answer order differs from the request's",
         Item("2_b", "Two") + "," + Item("1_a", "One"),
         {"1_a", "2_b"},
         {"One", "Two"}},
        {"matched by the part before _", Item("1_other", "One"), {"1_a", "1"}, {"One", "One"}},
        {"missing and unasked ids",
         Item("3_c", "Three") + "," + Item("9_z", "Nine"),
         {"1_a", "3_c"},
         {"-", "Three"}},
        {"a repeated item: the first counts",
         Item("1_a", "First") + "," + Item("1_a", "Second"),
         {"1_a"},
         {"First"}},
        {"items without an id or no objects",
         R"({"name":"NoId"},{"id":"","name":"Empty"},7,"x",null,{"id":5,"name":"Number"})",
         {"1_a", "5"},
         {"-", "Number"}},
        {"no items at all", "", {"1_a"}, {"-"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Names(SplitCardBatch(Batch(row.items), row.asked)), row.names);
    }
    // Far more items than asked for, and answers that are no batch at all.
    QStringList many;
    // Makes 0_h to 100_h, each named by its number, so 100_h is the last item and 101_h, one past
    // it, must get no card.
    for (int i = 0; i < 101; ++i)
        many << Item(QStringLiteral("%1_h").arg(i), QString::number(i));
    EXPECT_EQ(Names(SplitCardBatch(Batch(many.join(',')), {"100_h", "0_h", "101_h"})),
              QStringList({"100", "0", "-"}));
    // Whatever the body, there is still one entry per asked id: unreadable input gives an empty
    // entry, not an exception or a shorter list.
    for (const char* broken : {"", "{", "[]", R"({"result":{"items":{"id":"1_a"}}})", R"({"result":7})"})
        EXPECT_EQ(Names(SplitCardBatch(QByteArray(broken), {"1_a"})), QStringList{"-"}) << broken;
}

TEST(CardBatch, AnItemReadsAsItsSingleCardAnswer) {
    // The batch's item and the single answer of the same card give the same record, cell for cell.
    const QString card = QStringLiteral(
        R"({"adm_div":[{"name":"Новосибирск","type":"city"}],"address_name":"Ленина, 1","contact_groups":[{"contacts":[{"type":"phone","text":"+7 383 000","value":"+7383000"},{"type":"website","text":"a.ru","url":"http://link/?http://a.ru"}]}],"id":"1_a","name":"Кафе «Ромашка»","name_ex":{"primary":"Ромашка","extension":"кафе"},"org":{"branch_count":2,"id":"9","name":"Ромашка"},"point":{"lat":55.0301,"lon":82.92},"type":"branch"})");
    const QByteArray single =
        (QStringLiteral("{") + QLatin1String(kMeta) + QStringLiteral(R"(,"result":{"items":[)") + card +
         QStringLiteral(R"(],"total":1}})"))
            .toUtf8();
    // The card stands second in the batch but is asked for first, so split[0] holds it only if the
    // matching goes by id and not by position.
    const auto split = SplitCardBatch(Batch(Item("2_b", "Two") + "," + card), {"1_a", "2_b"});
    // Stops the test here, since reading *split[0] from an empty optional below would be
    // undefined.
    ASSERT_TRUE(split[0].has_value());
    // Both extractions get this same context, so a difference between the records can come only
    // from the answers.
    TFirmCardContext context;
    context.ShortFirmId = QStringLiteral("1");
    context.MainRubricText = QStringLiteral("Кафе");
    context.CityName = QStringLiteral("Город");
    const TFirmCard fromBatch = ExtractFirmCard(*split[0], context);
    const TFirmCard alone = ExtractFirmCard(single, context);
    // Without this, two records left empty would compare equal and the test would pass.
    EXPECT_TRUE(fromBatch.HasCard);
    EXPECT_EQ(fromBatch.Record.Cells, alone.Record.Cells);
    EXPECT_EQ(fromBatch.SiteField, alone.SiteField);
}

TEST(CardBatch, OnlyPlainIdsGoIntoARequest) {
    for (const char* id : {"70000001007012345_abc123", "141265769336625", "a-b.c"})
        EXPECT_TRUE(IsRequestSafeId(id)) << id;
    // These would change the meaning of the address: a comma splits one id into two, "&" starts
    // another parameter, "#" ends the query. Letters outside ASCII are refused as well.
    for (const char* id : {"", "1,2", "1&key=x", "1 2", "1%2C2", "1#", "1?x", "1/2", "1;2", "ид"})
        EXPECT_FALSE(IsRequestSafeId(QString::fromUtf8(id))) << id;
    EXPECT_EQ(JoinCardIds({"1_a", "2_b"}), "1_a,2_b");
}
