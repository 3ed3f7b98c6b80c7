/*
 * Checks how region JSON, bare or cut out of a home page's script, becomes city lines of the form
 * name=id|hint, and how such a line splits back into text and value. Most cases go through one of
 * two helpers: one parses bare JSON and converts it directly, the other hands over a whole page
 * and turns a thrown exception into text that can be compared. The tests share no state, so they
 * can run in any order.
 */
#include "lists/uCitiesListLoader.h"

#include "uQtPrinters.h"

#include <gtest/gtest.h>

namespace {

// A failed parse is recorded without stopping, so the conversion still runs and the caller's
// comparison is reported as well.
QStringList LinesOf(const char* json) {
    TJson data;
    EXPECT_TRUE(ParseJsonLenient(QString::fromUtf8(json), data));
    return CityLinesFromRegionData(data);
}

// The lines of a successful page are dropped, since callers only ask whether it threw. Only
// exceptions derived from std::exception become text; another type would leave the helper and fail
// the test.
QString Failure(const QString& page) {
    try {
        CityLinesFromHomePage(page);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    // A visible marker rather than an empty string, so that an exception with an empty message
    // still counts as a failure.
    return QStringLiteral("<no failure>");
}

} // namespace

TEST(CityLines, OneRegionPerCase) {
    struct Row {
        const char* name;
        const char* data;
        QStringList lines;
    };
    // The id may be a number or a string: 1 and "1" both give Омск=1. The hint starts with the
    // name, suffix included, and the settlements follow, joined by a comma and a space.
    const Row rows[] = {
        {"no settlements: the name is the hint",
         R"({"1":{"id":1,"name":"Омск","country_code":"ru"}})",
         {"Омск=1|Омск"}},
        {"empty settlements",
         R"({"1":{"id":"1","name":"Омск","country_code":"ru","settlements":[]}})",
         {"Омск=1|Омск"}},
        {"settlements follow the name",
         R"({"1":{"id":1,"name":"Омск","country_code":"ru","settlements":["Исилькуль","Тара"]}})",
         {"Омск=1|Омск, Исилькуль, Тара"}},
        {"foreign region: suffix in name and hint",
         R"({"110":{"id":110,"name":"Харьков","country_code":"ua","settlements":["Чугуев"]}})",
         {"Харьков (ua)=110|Харьков (ua), Чугуев"}},
        {"line feeds leave the hint without a trace",
         R"({"1":{"id":1,"name":"Омск","country_code":"ru","settlements":["Ис\nиль\nкуль"]}})",
         {"Омск=1|Омск, Исилькуль"}},
        {"non-string settlements give their JSON text",
         R"({"1":{"id":1,"name":"Омск","country_code":"ru","settlements":[12,{"a":"b"},null,["x"]]}})",
         {"Омск=1|Омск, 12, {\"a\":\"b\"}, null, [\"x\"]"}},
        {"upper-case and unknown codes are left out",
         R"({"1":{"id":1,"name":"A","country_code":"RU"},"2":{"id":2,"name":"B","country_code":"Ua"},
             "3":{"id":3,"name":"C","country_code":"by"},"4":{"id":4,"name":"D","country_code":7},
             "5":{"id":5,"name":"E"},"6":"ru","7":["ru"]})",
         {}},
        {"initedRegions is preferred to the object around it",
         R"({"region":{"id":9,"name":"Внешний","country_code":"ru"},
             "initedRegions":{"1":{"id":1,"name":"Омск","country_code":"ru"}}})",
         {"Омск=1|Омск"}},
        {"without initedRegions every object member is a candidate",
         R"({"cfg":{"x":1},"region":{"id":9,"name":"Москва","country_code":"ru"}})",
         {"Москва=9|Москва"}},
    };
    for (const Row& row : rows) {
        // Names the row in a failure message; as the check below does not abort, the remaining
        // rows still run.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LinesOf(row.data), row.lines);
    }
}

TEST(CityLines, CountriesInFixedOrderEachSortedIgnoringCase) {
    // The groups come out as ru, ua, kz, kg, which is neither the input order (kg first) nor
    // alphabetical, so Якутск stands before Днепр (ua).
    const QStringList lines = LinesOf(R"({
        "1":{"id":1,"name":"Бишкек","country_code":"kg"},
        "2":{"id":2,"name":"Алматы","country_code":"kz"},
        "3":{"id":3,"name":"Киев","country_code":"ua"},
        "4":{"id":4,"name":"барнаул","country_code":"ru"},
        "5":{"id":5,"name":"Якутск","country_code":"ru"},
        "6":{"id":6,"name":"Абакан","country_code":"ru"},
        "7":{"id":7,"name":"Ёлкино","country_code":"ru"},
        "8":{"id":8,"name":"Днепр","country_code":"ua"}})");
    // Ordinal order would put the capitals first and Ё (U+0401) before А.
    EXPECT_EQ(lines, QStringList({"Абакан=6|Абакан", "барнаул=4|барнаул", "Ёлкино=7|Ёлкино",
                                  "Якутск=5|Якутск", "Днепр (ua)=8|Днепр (ua)", "Киев (ua)=3|Киев (ua)",
                                  "Алматы (kz)=2|Алматы (kz)", "Бишкек (kg)=1|Бишкек (kg)"}));
}

TEST(CityLines, LinesEqualButForCaseKeepTheFirstFound) {
    // Whole lines compare: the same name with another id is a different line and stays.
    const QStringList lines = LinesOf(R"({
        "1":{"id":1,"name":"ОМСК","country_code":"ru"},
        "2":{"id":1,"name":"омск","country_code":"ru"},
        "3":{"id":2,"name":"омск","country_code":"ru"},
        "4":{"id":1,"name":"омск","country_code":"ua"}})");
    // Member 2 gives омск=1|омск, which differs from the first line only in case and is dropped.
    // The last member shares name and id with it but stays, because its suffix makes another line.
    EXPECT_EQ(lines, QStringList({"ОМСК=1|ОМСК", "омск=2|омск", "омск (ua)=1|омск (ua)"}));
}

TEST(CityLines, RegionDataIsCutBetweenTheMarkers) {
    // The cut is purely textual: it runs from the first data marker to the next time marker, even
    // one inside a quoted string, so the result here need not be valid JSON.
    const QString page =
        QStringLiteral(R"(var a = 1, data = {"k":", time = "}, time = 1, data = {"x":2}, time = 3;)");
    EXPECT_EQ(CutRegionData(page), QStringLiteral(R"({"k":")"));
    EXPECT_EQ(CutRegionData(QStringLiteral("x, data = , time = ")), QString());
}

TEST(CityLines, HomePagesThatYieldNoCityListFail) {
    struct Row {
        const char* name;
        QString page;
    };
    // Near misses: in the first row no comma precedes data, in the second the time marker comes
    // too early. In the last, an initedRegions of the wrong type fails the page instead of falling
    // back to the ru region beside it.
    const Row rows[] = {
        {"no data marker",
         QStringLiteral(R"(var data = {"1":{"id":1,"name":"A","country_code":"ru"}}, time = 1)")},
        {"no time marker after data", QStringLiteral(R"(, time = 0, data = {"1":{}};)")},
        {"data is no JSON", QStringLiteral(", data = undefined, time = 1")},
        {"data is an array",
         QStringLiteral(R"(, data = [{"id":1,"name":"A","country_code":"ru"}], time = 1)")},
        {"no region of the four countries",
         QStringLiteral(R"(, data = {"1":{"id":1,"country_code":"by"}}, time = 1)")},
        {"initedRegions is not an object",
         QStringLiteral(R"(, data = {"initedRegions":[],"r":{"id":1,"country_code":"ru"}}, time = 1)")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the failure itself counts; the message may be reworded freely.
        EXPECT_NE(Failure(row.page), QStringLiteral("<no failure>"));
    }
}

TEST(CityLines, HomePageDataMayBeFollowedByMoreScript) {
    // The text " ;foo()" lies between the object's end and the time marker, and must not spoil the
    // reading of the object.
    const QString page =
        QStringLiteral(R"(<script>var ip = '1', isRendered = true, data = {"initedRegions":)"
                       R"({"1":{"id":1,"name":"Омск","country_code":"ru"}}} ;foo(), time = 17;)");
    EXPECT_EQ(CityLinesFromHomePage(page), QStringList({"Омск=1|Омск"}));
}

TEST(CityLines, LineSplitsAtTheFirstEqualsSign) {
    const TListEntry plain = CityEntryFromLine(QStringLiteral("Омск=1|Омск, Тара"));
    EXPECT_EQ(plain.Text, QStringLiteral("Омск"));
    EXPECT_EQ(plain.Value, QStringLiteral("1|Омск, Тара"));
    // Everything after the first sign belongs to the value, later signs included, so a name
    // containing one is shortened to A.
    const TListEntry odd = CityEntryFromLine(QStringLiteral("A=B=7|A=B"));
    EXPECT_EQ(odd.Text, QStringLiteral("A"));
    EXPECT_EQ(odd.Value, QStringLiteral("B=7|A=B"));
}
