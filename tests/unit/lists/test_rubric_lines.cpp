/*
 * Checks how the bytes of a rubricator answer become text and how that text becomes one flat list
 * of groups and rubrics. The body tests send bytes through DecodeRubricBody and then
 * RubricLinesFromText, so a wrongly chosen charset shows up as a misread group name. The line
 * tests hand text straight to RubricLinesFromText and compare the list with its order, repeats and
 * indents. Answers that must be refused go through Failure, which turns the exception into a
 * string that a table can check.
 */
#include "lists/uCatsListLoader.h"

#include "common/uLib.h"
#include "uQtPrinters.h"

#include <gtest/gtest.h>

namespace {

// A bare member without braces: each test places it in an object of its own and adds the comma or
// the closing brace.
const QString kMeta = QStringLiteral(R"("meta":{"api_version":"2.0","code":200})");

// The marker returned when nothing is thrown keeps "did not fail" apart from an exception whose
// message is empty.
QString Failure(const QString& text) {
    try {
        RubricLinesFromText(text);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no failure>");
}

} // namespace

TEST(RubricBody, CharsetDecidesBetweenUtf8AndCodePage) {
    const QString name = QStringLiteral("Банкетные залы");
    // Computed, not spelled out, so the rows expect exactly what StreamToText makes of these
    // bytes.
    const QString misread = StreamToText(name.toUtf8()); // UTF-8 bytes taken as code page letters
    const QByteArray answer = R"({"result":{"items":[{"name":")" + name.toUtf8() + R"(","rubrics":[]}]}})";
    // Same group name as in the plain answer; the added rubric name is the one difference that can
    // change the decoding.
    const QByteArray answerNamingType =
        R"({"result":{"items":[{"name":")" + name.toUtf8() + R"(","rubrics":[{"name":"content-type"}]}]}})";
    struct Row {
        const char* name;
        QByteArray body;
        QString contentType;
        QString group;
    };
    const Row rows[] = {
        {"utf-8 as the last parameter", answer, "application/json; charset=utf-8", name},
        {"charset compared without case", answer, "application/json; charset=UTF-8", name},
        {"no charset", answer, "application/json", misread},
        {"no header at all", answer, "", misread},
        {"another charset", answer, "application/json; charset=windows-1251", misread},
        // The charset runs up to the closing quote of the tag made from the header.
        {"utf-8 followed by another parameter", answer, "application/json; charset=utf-8; v=2", misread},
        {"a body naming content-type is searched instead of the header", answerNamingType,
         "application/json; charset=utf-8", misread},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // value(0) yields an empty string for an empty list, so such a row fails the comparison
        // instead of reading past the end.
        EXPECT_EQ(RubricLinesFromText(DecodeRubricBody(row.body, row.contentType)).value(0), row.group);
    }
}

TEST(RubricBody, CodePageAnswerKeepsItsLetters) {
    // The reverse of the misread rows: here the bytes really are code page letters, so the same
    // charset gives the right name.
    const QByteArray body =
        ToLegacy(QStringLiteral(R"({"result":{"items":[{"name":"Кафе","rubrics":[]}]}})"));
    EXPECT_EQ(RubricLinesFromText(DecodeRubricBody(body, "application/json; charset=windows-1251")),
              QStringList({"Кафе"}));
}

TEST(RubricLines, GroupsThenTheirRubricsIndentedByFiveSpaces) {
    // Three groups with 2, 0 and 2 rubrics give 3 + 4 = 7 lines. A group without rubrics keeps its
    // line, repeated names are not merged, and the rubrics of the last group need no id.
    const QString text = "{" + kMeta + R"(,"result":{"items":[
        {"id":"1","name":"Досуг","rubrics":[{"id":"11","name":"Банкетные залы"},{"id":"12","name":"Кафе"}]},
        {"id":"2","name":"Пустая","rubrics":[]},
        {"id":"3","name":"Досуг","rubrics":[{"name":"Кафе"},{"name":"Кафе"}]}],"total":3}}
        <!-- trailing text is ignored -->)";
    EXPECT_EQ(RubricLinesFromText(text), QStringList({"Досуг", "     Банкетные залы", "     Кафе", "Пустая",
                                                      "Досуг", "     Кафе", "     Кафе"}));
}

TEST(RubricLines, EmptyItemsGiveAnEmptyList) {
    // An empty array is a valid answer and must not throw, unlike a missing or wrongly typed
    // "items" in the next test.
    EXPECT_TRUE(RubricLinesFromText("{" + kMeta + R"(,"result":{"items":[],"total":0}})").isEmpty());
}

TEST(RubricLines, AnswersWithoutTheListFail) {
    struct Row {
        const char* name;
        QString text;
        QString inMessage;
    };
    const Row rows[] = {
        {"not JSON", QStringLiteral("<html>502</html>"), QString()},
        {"no result", "{" + kMeta + "}", QStringLiteral("result.items")},
        {"items is no array", QStringLiteral(R"({"result":{"items":{}}})"), QStringLiteral("result.items")},
        {"a group without rubrics", QStringLiteral(R"({"result":{"items":[{"name":"Досуг"}]}})"),
         QStringLiteral("Досуг")},
        {"the service's own error is quoted",
         QStringLiteral(
             R"({"meta":{"api_version":"2.0","code":403,"error":{"type":"keyError","message":"Key is invalid"}}})"),
         QStringLiteral("Key is invalid")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString message = Failure(row.text);
        // Needed beside the check below: a row with an empty inMessage matches any text, the
        // marker of Failure included.
        EXPECT_NE(message, QStringLiteral("<no failure>"));
        EXPECT_TRUE(message.contains(row.inMessage)) << message.toStdString();
    }
}
