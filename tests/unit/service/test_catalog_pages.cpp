// Reading catalog answers: the text scans that runs have always used, and the parsed answer
// where the service's alphabetical member order defeats them.
#include "common/uErrors.h"
#include "service/uCatalog.h"
#include "service/uCatalogPages.h"

#include <gtest/gtest.h>

TEST(CatalogPages, TotalsAndLaterPages) {
    struct Row {
        const char* name;
        const char* answer;
        const char* marker;
        bool found;
        const char* total;
        int laterPages; // at 20 a page
    } rows[] = {
        {"total first in result", R"({"meta":{"api_version":"2"},"result":{"total":41,"items":[]}})",
         R"("result":{"total":)", true, "41", 2},
        {"total after items: parsed", R"({"meta":{"api_version":"2"},"result":{"items":[],"total":40}})",
         R"("result":{"total":)", true, "40", 1},
        {"total closing its object", R"({"result":{"total":7}})", R"("result":{"total":)", true, "7", 0},
        {"marker case-insensitive", R"({"Result":{"Total":21,"items":[]}})", R"("result":{"total":)", true,
         "21", 1},
        {"no total", R"({"meta":{"api_version":"2"},"result":{"items":[]}})", R"("result":{"total":)", false,
         "", 0},
        {"not JSON", "<html>", R"("result":{"total":)", false, "", 0},
        {"total that is no number counts one page", R"({"result":{"total":"many"}})", R"("result":{"total":)",
         true, "\"many\"", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString total;
        ASSERT_EQ(FindListTotal(QString::fromUtf8(row.answer), QString::fromUtf8(row.marker), total),
                  row.found);
        if (!row.found)
            continue;
        EXPECT_EQ(total, QString::fromUtf8(row.total));
        EXPECT_EQ(ListPageCount(TotalNumber(total), 20) - 1, row.laterPages);
    }
    EXPECT_EQ(TotalNumber("23"), 23);
    EXPECT_EQ(TotalNumber(""), 1);
    EXPECT_EQ(TotalNumber("10000000"), 10000000);
    EXPECT_EQ(AnswerTotal(R"({"result":{"items":[],"total":41}})"), 41);
    EXPECT_EQ(AnswerTotal(R"({"result":{"total":"many"}})"), 0);
    EXPECT_EQ(AnswerTotal("<html>"), 0);
    // A total no list can have is a broken answer, tried again like a cut one; never pages or
    // windows for two billion firms.
    for (const char* total : {"10000001", "2147483647", "99999999999", "18446744073709551616"}) {
        SCOPED_TRACE(total);
        EXPECT_THROW(TotalNumber(QString::fromLatin1(total)), TFailure);
        try {
            AnswerTotal(QByteArray(R"({"result":{"total":)") + total + "}}");
            ADD_FAILURE() << "taken";
        } catch (const TFailure& e) {
            EXPECT_EQ(e.Kind(), TFailureKind::BrokenResponse);
        }
    }
    EXPECT_THROW(AnswerTotal(R"({"result":{"total":1e12}})"), TFailure);
    // A total of none or fewer has its first page alone.
    for (const int total : {0, -50, 1, 20})
        EXPECT_EQ(ListPageCount(total, 20), 1) << total;
    EXPECT_EQ(ListPageCount(21, 20), 2);
    EXPECT_EQ(ListPageCount(70, 23), 4);
}

TEST(CatalogPages, QuotedValuesAndContextRubrics) {
    // The third id has its marker but no closing quote, so it is dropped rather than returned cut
    // short.
    EXPECT_EQ(QuotedValues(R"({"id":"1"},{"id":"2_5"},{"id":"3)", R"("id":")"), QStringList({"1", "2_5"}));
    // An empty value is still a value: the list then holds one empty string, whereas text without
    // the marker gives an empty list.
    EXPECT_EQ(QuotedValues(R"({"id":""})", R"("id":")"), QStringList({""}));
    EXPECT_TRUE(QuotedValues("none here", R"("id":")").isEmpty());

    // No value at all means that no name could be looked up, an empty list that a name was begun
    // but never closed. Names behind the closing bracket of the context rubrics are not taken,
    // even when that list is empty. JSON escapes are undone, so "Кафе\/бар" reads "Кафе/бар".
    struct Row {
        const char* name;
        const char* answer;
        std::optional<QStringList> names;
    } rows[] = {
        {"names up to the first ]",
         R"({"context_rubrics":[{"id":"1","name":"Кафе"},{"id":"2","name":"Кафе\/бар"}],"x":[{"id":"3","name":"Нет"}]})",
         QStringList{"Кафе", "Кафе/бар"}},
        {"no context rubrics", R"({"result":{"items":[{"id":"1","name":"Кафе"}]}})", std::nullopt},
        {"empty list", R"({"context_rubrics":[],"result":{"items":[{"id":"1","name":"Кафе"}]}})",
         std::nullopt},
        {"a name first in its object is not read", R"({"context_rubrics":[{"name":"A","id":"1"}]})",
         std::nullopt},
        {"marker without a closing quote", R"({"context_rubrics":[{"id":"1","name":"Ка)", QStringList{}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ContextRubricNames(QString::fromUtf8(row.answer)), row.names);
    }
}

TEST(CatalogPages, FirmIdsOfListSearchAndBuildingPages) {
    // The building variant keeps only ids with an underscore: "4" and "7" appear among the page
    // ids but not among the building ids. In the alphabetical row "id" is not the first member of
    // its first object, so a scan for objects that open with "id" would miss "6_f".
    struct Row {
        const char* name;
        const char* answer;
        QStringList pageIds;
        QStringList buildingIds;
    } rows[] = {
        {"list page",
         R"({"result":{"items":[{"id":"1_a","org":{}},{"id":"2_b"}],"total":2}})",
         {"1_a", "2_b"},
         {"1_a", "2_b"}},
        {"older search answer",
         R"({"results":{"firm":{"results":[{"id":"3_c"},{"id":"4"}]}}})",
         {"3_c", "4"},
         {"3_c"}},
        {"items win over older results",
         R"({"results":{"firm":{"results":[{"id":"9"}]}},"result":{"items":[{"id":"5_e"}]}})",
         {"5_e"},
         {"5_e"}},
        {"alphabetical members: building ids from the parsed items",
         R"({"result":{"items":[{"address_name":"x","id":"6_f"},{"id":"7","name":"g"}],"total":2}})",
         {"6_f", "7"},
         {"6_f"}},
        {"no items", R"({"meta":{"code":404}})", {}, {}},
        {"not JSON", "<html>", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PageFirmIds(QString::fromUtf8(row.answer)), row.pageIds);
        EXPECT_EQ(BuildingPageFirmIds(QString::fromUtf8(row.answer)), row.buildingIds);
    }
}

TEST(CatalogPages, AddressAnswersAndRubricatorGroups) {
    // The two flags tell three cases apart: items with a building, an items list that is empty,
    // and an answer without items. With several items the first one gives the building id.
    const TAddressAnswer found =
        ReadAddressAnswer(R"({"result":{"items":[{"id":"70000001","name":"a"},{"id":"2"}]}})");
    EXPECT_TRUE(found.HasItems && found.Found);
    EXPECT_EQ(found.BuildingId, "70000001");
    const TAddressAnswer empty = ReadAddressAnswer(R"({"result":{"items":[]}})");
    EXPECT_TRUE(empty.HasItems);
    EXPECT_FALSE(empty.Found);
    EXPECT_FALSE(ReadAddressAnswer(R"({"meta":{"code":404}})").HasItems);

    // The first group holds a rubric named exactly like the second group, and its own name begins
    // with the same letters. A plain search for the name would stop at that rubric, inside the
    // wrong group.
    const QString rubricator = QStringLiteral(
        R"({"result":{"items":[{"id":"1","name":"Спортивные товары","rubrics":[{"id":"11","name":"Спорт"}]},)"
        R"({"id":"2","name":"Спорт","rubrics":[{"id":"21","name":"Мячи"}]}]}})");
    const qsizetype at = FindGroupName(rubricator, "Спорт");
    // The position is used in the next check, so a -1 must stop the test here.
    ASSERT_GE(at, 0);
    // From a position inside the object the whole object is returned, starting at its brace; id 2
    // proves that it is the group and not the rubric with the same name.
    EXPECT_TRUE(EnclosingJsonObject(rubricator, at).startsWith(R"({"id":"2","name":"Спорт")"));
    EXPECT_EQ(FindGroupName(rubricator, "Мячи"), -1); // a rubric, not a group
    // The beginning of a group's name is no match; the name has to be equal as a whole.
    EXPECT_EQ(FindGroupName(rubricator, "Спортивные"), -1);
}
