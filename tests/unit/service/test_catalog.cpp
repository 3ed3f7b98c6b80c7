/*
 * Checks the work around a catalog request: building addresses and moving them to later pages,
 * finding the key in a page, judging an answer, reading proxies, deriving request sizes from the
 * settings and masking keys. The address of a first page serves as the template for the later
 * ones, which differ from it in the page number. CheckCatalogResponse either returns the kind of
 * answer or throws, so several tests catch the exception and compare its text or pass it on to
 * IsPageSizeRefusal.
 */
#include "common/uErrors.h"
#include "service/uCatalog.h"

#include <gtest/gtest.h>

TEST(Catalog, EncodesQueriesByteByByte) {
    // Works on UTF-8 bytes, so a Cyrillic letter takes two escapes: "к" is D0 BA and becomes
    // %D0%BA. A space becomes %20, not "+".
    EXPECT_EQ(EncodeQuery(QStringLiteral("кафе 24")), QStringLiteral("%D0%BA%D0%B0%D1%84%D0%B5%2024"));
    // The hyphen is escaped too, though URL rules allow it to stand as it is; a standard percent
    // encoder would leave it and give another address.
    EXPECT_EQ(EncodeQuery(QStringLiteral("a-b")), QStringLiteral("a%2Db"));
    EXPECT_EQ(EncodeQuery(QStringLiteral("Ленина, 10")),
              QStringLiteral("%D0%9B%D0%B5%D0%BD%D0%B8%D0%BD%D0%B0%2C%2010"));
}

TEST(Catalog, RewritesLaterPagesOnlyInTheirOwnForm) {
    // The host may carry a port, which goes into the address unchanged.
    const TCatalogAddresses a{QStringLiteral("api.test:8443")};
    const QString rubric = a.RubricFirmsFirstPage("7", "1", "K");
    EXPECT_EQ(rubric,
              QStringLiteral(
                  "https://api.test:8443/2.0/catalog/branch/"
                  "list?page=1&page_size=20&rubric_id=7&region_id=1&fields=items.region_id,items.org&key=K"));
    // In this form the page number comes right after "?", and the separators are part of the
    // match, so "page_size=20" is left alone.
    EXPECT_EQ(RubricFirmsPage(rubric, 3), QString(rubric).replace("?page=1&", "?page=3&"));
    EXPECT_EQ(SearchOrBuildingPage(rubric, 3), rubric); // "&page=1&" does not occur in it
    const QString search = a.FirmSearchFirstPage(QStringLiteral("кафе"), "1", "K");
    EXPECT_TRUE(SearchOrBuildingPage(search, 2).contains("&page_size=23&page=2&region_id=1"));
    // The other way round: a search address has "&page=1&" but no "?page=1&". A rewriter used on
    // the wrong form reports nothing and returns the first page again, so each address has to go
    // with its own one.
    EXPECT_EQ(RubricFirmsPage(search, 2), search);
    const QString building = a.BuildingFirmsFirstPage("555", "K");
    // A two-digit page shows that the number is replaced as a whole and the parameters after it
    // stay in place.
    EXPECT_EQ(SearchOrBuildingPage(building, 12),
              QStringLiteral("https://api.test:8443/2.0/catalog/branch/"
                             "list?building_id=555&page_size=23&page=12&fields=items.org&key=K&format=json"));
}

TEST(Catalog, FindsTheFirstApiKey) {
    // An empty result stands for an empty value, a missing marker and an unclosed value alike, so
    // the caller cannot tell them apart. The unclosed "abc" is not returned as a partial key.
    struct Row {
        const char* name;
        QString page;
        QString key;
    } rows[] = {
        {"two markers", R"(x "webApiKey":"first" y "webApiKey":"second")", "first"},
        {"empty value", R"("webApiKey":"")", ""},
        {"no marker", R"("apiKey":"zzz")", ""},
        {"no closing quote", R"("webApiKey":"abc)", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FindApiKey(row.page), row.key);
    }
}

TEST(Catalog, ResponseCheckRejectsBrokenAndErrorAnswers) {
    // Folds the three outcomes into one string: passed, nothing found, or the text of the
    // exception.
    auto failure = [](const QString& text) -> QString {
        try {
            return CheckCatalogResponse(text) == TCatalogAnswer::NothingFound
                       ? QStringLiteral("nothing found")
                       : QStringLiteral("passed");
        } catch (const std::exception& e) {
            return ErrorText(e);
        }
    };
    EXPECT_EQ(failure(R"({"meta":{"api_version":"2.0.1","code":200},"result":{"items":[],"total":0}})"),
              "passed");
    // An answer that does not name api_version is refused even though its result looks complete.
    EXPECT_EQ(failure(R"({"result":{"items":[]}})"), "broken response from 2gis server");
    EXPECT_EQ(
        failure(
            R"({"meta":{"api_version":"2.0","code":403,"error":{"message":"Key is invalid","type":"keyError"}}})"),
        "Key is invalid");
    // Without an error message in the answer, the code itself makes up the text.
    EXPECT_EQ(failure(R"({"meta":{"api_version":"2.0","code":400}})"), "meta.code 400");
    // "nothing found" is an answer; another 404 of the service is not
    EXPECT_EQ(
        failure(
            R"({"meta":{"api_version":"2.0","code":404,"error":{"message":"Results not found","type":"itemNotFound"}}})"),
        "nothing found");
    EXPECT_EQ(
        failure(
            R"({"meta":{"api_version":"2.0","code":404,"error":{"message":"Method not found","type":"methodNotFound"}}})"),
        "Method not found");
    // The type itemNotFound with code 400 is still an error. Together with the two checks above
    // this shows that "nothing found" takes both the code 404 and that type.
    EXPECT_EQ(
        failure(
            R"({"meta":{"api_version":"2.0","code":400,"error":{"message":"Bad","type":"itemNotFound"}}})"),
        "Bad");
    // "code" inside the result is no error of the answer
    EXPECT_EQ(failure(R"({"meta":{"api_version":"2","code":200},"result":{"code":500}})"), "passed");
    // An answer that names api_version but is no JSON value would read as an empty card or page.
    EXPECT_EQ(failure(R"({"meta":{"api_version":"2.0","code":200},"result":{"items":[{"id":"1_)"),
              "broken response from 2gis server");
    EXPECT_EQ(failure(R"(<html>"api_version"</html>)"), "broken response from 2gis server");
    // The code and the type can both be read in this text, yet the value is cut off, so it must
    // not pass for "nothing found".
    EXPECT_EQ(failure(R"({"meta":{"api_version":"2.0","code":404,"error":{"type":"itemNotFound")"),
              "broken response from 2gis server");
    // The first complete value counts; what follows it does not.
    EXPECT_EQ(failure(R"({"meta":{"api_version":"2.0","code":200},"result":{"items":[]}} trailing <html>)"),
              "passed");
    // The answer's bytes as they came: a broken sequence costs its character, not the message.
    try {
        // The literal is in three pieces because a raw string would keep \xFF as four characters.
        // The byte FF never occurs in valid UTF-8, so it decodes to U+FFFD.
        CheckCatalogResponse(QByteArray(R"({"meta":{"api_version":"2.0","code":403,"error":{"message":"Key )"
                                        "\xFF"
                                        R"( is invalid"}}})"));
        // Without this line the test would pass when nothing is thrown.
        ADD_FAILURE() << "an error answer passed";
    } catch (const TFailure& e) {
        EXPECT_EQ(ErrorText(e), QStringLiteral("Key \uFFFD is invalid"));
    }
}

TEST(Catalog, ReadsProxyFromTheFirstLineOnly) {
    // In "no colon" the second line is a usable address and is still not consulted. Blanks around
    // the colon stay in both parts, so nothing here trims or checks them.
    struct Row {
        const char* name;
        QStringList lines;
        QString host, port;
    } rows[] = {
        {"host and port", {"10.0.0.1:3128"}, "10.0.0.1", "3128"},
        {"no colon", {"10.0.0.1", "10.0.0.2:8080"}, "", ""},
        {"empty", {}, "", ""},
        {"taken as they stand", {" proxy.local : 81"}, " proxy.local ", " 81"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TProxySetting p = ParseProxyLines(row.lines);
        EXPECT_EQ(p.Host, row.host);
        EXPECT_EQ(p.Port, row.port);
    }
}

TEST(Catalog, ProxyListTakesEveryHostPortLine) {
    // Stricter than ParseProxyLines: lines are trimmed, the port must be a number from 1 to 65535,
    // and a line that does not fit is skipped without stopping the rest. The bracketed address
    // keeps its brackets as part of the host.
    const QList<TProxySetting> proxies = ParseProxyList({
        "10.0.0.1:3128",
        "  proxy.local:81 ",    // blanks around a line are no part of it
        "10.0.0.2",             // no port
        "host:80a",             // not a number
        "host:0", "host:65536", // outside the port range
        ":8080",                // no host
        "two words:8080", "",
        "[::1]:8888", // the last colon separates the port
    });
    QStringList texts;
    // Joined with "|" because a colon would hide where "[::1]:8888" was split.
    for (const TProxySetting& p : proxies)
        texts << p.Host + "|" + p.Port;
    EXPECT_EQ(texts, QStringList({"10.0.0.1|3128", "proxy.local|81", "[::1]|8888"}));
}

TEST(Catalog, AdviceFollowsFailuresToReachTheService) {
    EXPECT_TRUE(
        NeedsNetworkAdvice(TOutcome::Failure("Connection refused (#10061)", TFailureKind::NoConnection)));
    // A status of 500 means that a server did answer, so advice about the network would not help.
    // A timeout does not bring the advice either.
    EXPECT_FALSE(NeedsNetworkAdvice(TOutcome::Failure("Internal Server Error", TFailureKind::Status, 500)));
    EXPECT_FALSE(NeedsNetworkAdvice(TOutcome::Failure("Request aborted on timeout", TFailureKind::TimedOut)));
    EXPECT_FALSE(NeedsNetworkAdvice(TOutcome::Success()));
    TAppSettings s;
    const QStringList advice = NetworkAdviceLines(s);
    // Must hold before the indexing below, which would otherwise read past the end of a shorter
    // list.
    ASSERT_EQ(advice.size(), 5);
    EXPECT_EQ(advice[2], s.HelpUrl1);
    EXPECT_EQ(advice[3], s.HelpUrl2);
    EXPECT_TRUE(advice[4].isEmpty());
}

TEST(Catalog, RequestShapeFollowsTheSettings) {
    const TCatalogAddresses a{QStringLiteral("api.test")};
    // The expected address is made from the single-card one, so the two may differ in the id list
    // and in nothing else.
    EXPECT_EQ(a.FirmCards({"1_a", "2_b"}, "K"),
              QString(a.FirmCard("1_a", "K")).replace("id=1_a", "id=1_a,2_b"));
    // A page size passed explicitly replaces the defaults seen above, 20 for rubrics and 23 for
    // searches and buildings. The page parameter keeps its place, so the rewriters for later pages
    // still find it.
    EXPECT_TRUE(a.RubricFirmsFirstPage("7", "1", "K", 50).contains("?page=1&page_size=50&rubric_id=7"));
    EXPECT_TRUE(a.FirmSearchFirstPage("x", "1", "K", 50).contains("&page_size=50&page=1&"));
    EXPECT_TRUE(a.BuildingFirmsFirstPage("5", "K", 50).contains("&page_size=50&page=1&"));

    // The shape holds cards per request, rubric page size and search page size, in that order. One
    // ListPageSize feeds both page sizes, and values out of range go to the nearest bound: 500
    // cards become 100 and a size of 0 becomes 1. Classic mode ignores both numbers and gives 1,
    // 20 and 23.
    struct Row {
        const char* name;
        bool classic;
        int cards, pageSize;
        TRequestShape shape;
    } rows[] = {
        {"defaults", false, 50, 50, {50, 50, 50}},
        {"classic whatever else is set", true, 100, 10, {1, 20, 23}},
        {"out of range", false, 500, 0, {100, 1, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TAppSettings s;
        s.ClassicRequests = row.classic;
        s.CardsPerRequest = row.cards;
        s.ListPageSize = row.pageSize;
        const TRequestShape shape = TRequestShape::Of(s);
        EXPECT_EQ(shape.CardsPerRequest, row.shape.CardsPerRequest);
        EXPECT_EQ(shape.RubricPageSize, row.shape.RubricPageSize);
        EXPECT_EQ(shape.SearchPageSize, row.shape.SearchPageSize);
    }
}

TEST(Catalog, TellsAPageSizeRefusalFromOtherErrors) {
    // Judges the exception while it is being handled. An answer that passes the check counts as no
    // refusal.
    auto refusal = [](const char* body) {
        try {
            CheckCatalogResponse(QString::fromUtf8(body));
        } catch (const std::exception& e) {
            return IsPageSizeRefusal(e);
        }
        return false;
    };
    EXPECT_TRUE(refusal(
        R"({"meta":{"api_version":"2","code":400,"error":{"type":"paramIsOutsideSet","message":"Param 'page_size' is invalid"}}})"));
    // The right type naming another parameter is not enough, and neither is "page_size" in the
    // message of another type in the next check. Both have to be present.
    EXPECT_FALSE(refusal(
        R"({"meta":{"api_version":"2","code":400,"error":{"type":"paramIsOutsideSet","message":"Param 'fields' is invalid"}}})"));
    EXPECT_FALSE(refusal(
        R"({"meta":{"api_version":"2","code":403,"error":{"type":"forbidden","message":"page_size"}}})"));
    // The same words in an HTTP failure do not count.
    EXPECT_FALSE(IsPageSizeRefusal(THttpError(QStringLiteral("page_size"), 500)));
}

TEST(Catalog, MasksKeysInText) {
    // With an empty key just the value of a "key" parameter is masked, up to "&", a quote or the
    // end of the text. A given key is masked wherever it stands. The name must match whole, so
    // "monkey" and "keys" are left alone.
    struct Row {
        const char* name;
        QString text, key, masked;
    } rows[] = {
        {"a request address", "https://h/2.0/x?id=1&key=abc123&format=json", "",
         "https://h/2.0/x?id=1&key=***&format=json"},
        {"first parameter, at the end", "get?key=abc123", "", "get?key=***"},
        {"quoted in a message", R"(url "https://h/x?key=abc123" failed)", "",
         R"(url "https://h/x?key=***" failed)"},
        {"the key anywhere else", "Ключ secret-1 не принят", "secret-1", "Ключ *** не принят"},
        {"no key", "monkey=1&keys=2", "", "monkey=1&keys=2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WithKeysMasked(row.text, row.key), row.masked);
    }
}
