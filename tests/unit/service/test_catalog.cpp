#include "common/uErrors.h"
#include "service/uCatalog.h"
#include "service/uHttpClient.h"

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

TEST(Catalog, EachRequestHasItsOneAddressWithTheKeyAndEveryValueEncoded) {
    const TAddressBuilder20 a{QStringLiteral("api.test:8443")};
    const QString h = QStringLiteral("https://api.test:8443/2.0/");
    TCatalogRequest window = TCatalogRequest::RubricFirms("7", "1", 50, 3);
    window.Area = {TAreaKind::Polygon, {82.5, 54.9, 82.75, 55.1}};
    TCatalogRequest corners = TCatalogRequest::FirmSearch("кафе", "1", 20, 2);
    corners.Area = {TAreaKind::Rectangle, {82.5, 54.9, 82.56, 54.94}};
    TCatalogRequest wholeCards = TCatalogRequest::BuildingFirms("555", 23);
    wholeCards.Fields = TFieldSet::WholeCards;
    const struct {
        const char* name;
        TCatalogRequest request;
        QString key;
        QString address;
    } rows[] = {
        {"a city's rubricator", TCatalogRequest::Rubricator("1"), "K",
         h + "catalog/rubric/list?parent_id=0&region_id=1&sort=name&fields=items.rubrics&key=K"},
        {"the rubric list's rubricator", TCatalogRequest::Rubricator("32", "ru_RU"), "K",
         h + "catalog/rubric/"
             "list?parent_id=0&region_id=32&locale=ru_RU&sort=name&fields=items.rubrics&key=K"},
        {"a rubric's first page", TCatalogRequest::RubricFirms("7", "1", 20), "K",
         h + "catalog/branch/"
             "list?page=1&page_size=20&rubric_id=7&region_id=1&fields=items.region_id,items.org"
             "&key=K"},
        {"a rubric's window page", window, "K",
         h + "catalog/branch/"
             "list?page=3&page_size=50&rubric_id=7&region_id=1&fields=items.region_id,items.org"
             "&key=K&polygon=POLYGON%28%2882.500000%2054.900000%2C82.750000%2054.900000%2C82.750000%20"
             "55.100000%2C82.500000%2055.100000%2C82.500000%2054.900000%29%29"},
        {"a search's later page in corners", corners, "K",
         h + "catalog/branch/search?q=%D0%BA%D0%B0%D1%84%D0%B5&page_size=20&page=2&region_id=1&fields=dym,"
             "request_type,items.adm_div,items.contact_groups,items.flags,items.address,items.rubrics,"
             "items.name_ex,items.point,items.external_content,items.org,context_rubrics,markers,widgets,"
             "filters,items.reviews&key=K&format=json&point1=82.500000,54.940000&point2=82.560000,54.900000"},
        {"an address", TCatalogRequest::AddressSearch("Ленина, 1", "1", 10), "K",
         h + "geo/"
             "search?q=%D0%9B%D0%B5%D0%BD%D0%B8%D0%BD%D0%B0%2C%201&page_size=10&page=1&region_id=1&fields="
             "items.address,items.adm_div,items.geometry.hover,items.geometry.centroid,items.geometry."
             "selection,"
             "items.geometry.style,items.floors&key=K&format=json"},
        {"a building's page 12", TCatalogRequest::BuildingFirms("555", 23, 12), "K",
         h + "catalog/branch/list?building_id=555&page_size=23&page=12&fields=items.org&key=K&format=json"},
        {"a building's items with whole cards", wholeCards, "K",
         h + "catalog/branch/list?building_id=555&page_size=23&page=1&fields=items.org,items.adm_div,"
             "items.region_id,items.point,items.links,items.name_ex,items.dates,items.external_content,"
             "items.flags,items.email_for_sending.allowed&key=K&format=json"},
        {"cards in one request", TCatalogRequest::Cards({"1_a", "2_b"}), "K",
         h + "catalog/branch/get?id=1_a,2_b&fields=items.adm_div,items.region_id,items.point,items.links,"
             "items.name_ex,items.org,items.dates,items.external_content,items.flags,"
             "items.email_for_sending.allowed&key=K"},
        {"a region's bounds", TCatalogRequest::RegionBounds("1"), "K",
         h + "region/get?id=1&fields=items.bounds&key=K"},
        // A key or a value never adds a parameter, cuts the address or splits an id list.
        {"a key with the address's own characters", TCatalogRequest::RegionBounds("1"),
         "K&rubric_id=999&page=3#x y%",
         h + "region/get?id=1&fields=items.bounds&key=K%26rubric_id%3D999%26page%3D3%23x%20y%25"},
        {"values with them", TCatalogRequest::Cards({"1&key=x", "2,3"}), "K-._~",
         h + "catalog/branch/get?id=1%26key%3Dx,2%2C3&fields=items.adm_div,items.region_id,items.point,"
             "items.links,items.name_ex,items.org,items.dates,items.external_content,items.flags,"
             "items.email_for_sending.allowed&key=K-._~"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(a.Address(row.request, row.key), row.address);
        // Shown, the key is "***" and nothing else changes.
        QString shown = row.address;
        shown.replace(QStringLiteral("key=") + EncodeParameter(row.key), QStringLiteral("key=***"));
        EXPECT_EQ(a.ShownAddress(row.request), shown);
        EXPECT_EQ(WithKeysMasked(row.address), shown);
    }
}

TEST(Catalog, The30MethodsAskEveryCardFieldAndTheRubricatorAndBoundsStayOn20) {
    const TAddressBuilder30 a{QStringLiteral("api.test")};
    const TAddressBuilder20 v20{QStringLiteral("api.test")};
    const QString h = QStringLiteral("https://api.test/3.0/items");
    const QString fields = QStringLiteral(
        "&fields=items.name_ex,items.org,items.rubrics,items.address,items.adm_div,items.point,"
        "items.contact_groups,items.schedule,items.attribute_groups,items.dates,items.flags,items.reviews,"
        "items.external_content");
    TCatalogRequest window = TCatalogRequest::RubricFirms("7", "1", 50, 3);
    window.Rubrics << "8";
    window.Area = {TAreaKind::Rectangle, {82.5, 54.9, 82.56, 54.94}};
    const struct {
        const char* name;
        TCatalogRequest request;
        QString address;
    } rows[] = {
        {"a rubric's page in a window", window,
         h + "?rubric_id=7,8&region_id=1&type=branch&page=3&page_size=50" + fields +
             "&key=K&point1=82.500000,54.940000&point2=82.560000,54.900000"},
        {"a search", TCatalogRequest::FirmSearch("кафе", "32", 20, 2),
         h + "?q=%D0%BA%D0%B0%D1%84%D0%B5&region_id=32&type=branch&page=2&page_size=20" + fields + "&key=K"},
        {"a building's page", TCatalogRequest::BuildingFirms("555", 23, 4),
         h + "?building_id=555&type=branch&search_type=indoor&page=4&page_size=23" + fields + "&key=K"},
        {"an address", TCatalogRequest::AddressSearch("Ленина, 1", "1", 10),
         h + "/geocode?q=%D0%9B%D0%B5%D0%BD%D0%B8%D0%BD%D0%B0%2C%201&region_id=1&key=K"},
        {"cards", TCatalogRequest::Cards({"1_a", "2,3"}), h + "/byid?id=1_a,2%2C3" + fields + "&key=K"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(a.Address(row.request, "K"), row.address);
        EXPECT_EQ(a.ShownAddress(row.request), QString(row.address).replace("key=K", "key=***"));
    }
    for (const TCatalogRequest& r : {TCatalogRequest::Rubricator("1"), TCatalogRequest::RegionBounds("1")})
        EXPECT_EQ(a.Address(r, "K"), v20.Address(r, "K"));
}

TEST(Catalog, AKeyWithControlCharactersIsRefusedWithoutShowingIt) {
    EXPECT_TRUE(ApiKeyProblem(QStringLiteral("ruabcd1234")).isEmpty());
    EXPECT_TRUE(ApiKeyProblem(QStringLiteral("ключ & #")).isEmpty()) << "encoded, not refused";
    for (const QString& key : {QStringLiteral("secret\n"), QStringLiteral("sec\tret"),
                               QStringLiteral("s\x7F"), QString::fromUtf16(u"se\u0085cret")}) {
        const QString problem = ApiKeyProblem(key);
        EXPECT_FALSE(problem.isEmpty()) << key.toStdString();
        EXPECT_FALSE(problem.contains(QStringLiteral("sec"))) << problem.toStdString();
    }
}

TEST(Catalog, RequestsComeBackFromTheirTextWithinTheBoundsOfAnAnswer) {
    TCatalogRequest search = TCatalogRequest::FirmSearch("кафе; 24 = часа, %", "32", 50);
    TCatalogRequest window = TCatalogRequest::RubricFirms("164", "1", 20, 4);
    window.Area = {TAreaKind::Rectangle, {82.9, 55.0, 82.95, 55.03}};
    window.Rubrics << "165";
    for (const TCatalogRequest& r :
         {search, window, TCatalogRequest::Cards({"1_a", "2"}), TCatalogRequest::Rubricator("32", "ru_RU")}) {
        const std::optional<TCatalogRequest> back = ParseRequestText(RequestText(r));
        ASSERT_TRUE(back) << RequestText(r).toStdString();
        EXPECT_TRUE(*back == r) << RequestText(r).toStdString();
    }
    EXPECT_EQ(RequestText(TCatalogRequest::RubricFirms("164", "1", 50)),
              "kind=rubrics;region=1;rubric=164;page=1;page_size=50");
    const struct {
        const char* name;
        QString text;
        const char* inError;
    } bad[] = {
        {"no kind", "region=1;rubric=164", "вид"},
        {"an unknown kind", "kind=x;region=1", "вид"},
        {"a page size over the service's", "kind=rubrics;region=1;rubric=1;page_size=51", "размер"},
        {"a page size of none", "kind=rubrics;region=1;rubric=1;page_size=0", "размер"},
        {"a page past any list", "kind=rubrics;region=1;rubric=1;page_size=50;page=1000000", "страницы"},
        {"page zero", "kind=rubrics;region=1;rubric=1;page=0", "страницы"},
        {"an area off the globe", "kind=rubrics;region=1;rubric=1;area=polygon:500,1,501,2", "область"},
        {"an empty area", "kind=rubrics;region=1;rubric=1;area=rectangle:1,1,1,2", "область"},
        {"an id that would split", "kind=cards;id=1%2C2", "ID"},
        {"a list without its rubric", "kind=rubrics;region=1", "рубрики"},
        {"a name twice", "kind=rubrics;region=1;region=2;rubric=1", "дважды"},
        {"an unknown name", "kind=rubrics;region=1;rubric=1;key=K", "неизвестное"},
        {"an area on a card request", "kind=cards;id=1;area=polygon:1,1,2,2", "область"},
    };
    for (const auto& row : bad) {
        SCOPED_TRACE(row.name);
        QString error;
        EXPECT_FALSE(ParseRequestText(row.text, &error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(row.inError))) << error.toStdString();
    }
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

TEST(Catalog, RequestShapeFollowsTheSettingsAndStepsDownOnce) {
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
        EXPECT_EQ(shape.PageSize(TRequestKind::BuildingList), row.shape.SearchPageSize);
        EXPECT_EQ(shape.PageSize(TRequestKind::AddressSearch), 10);
    }
    TRequestShape shape = TRequestShape::Of(TAppSettings{});
    EXPECT_FALSE(shape.StepDown(20)) << "a page no larger than the fallback";
    EXPECT_TRUE(shape.StepDown(50));
    EXPECT_EQ(shape.PageSize(TRequestKind::RubricList), 20);
    EXPECT_EQ(shape.PageSize(TRequestKind::FirmSearch), 20);
    EXPECT_FALSE(shape.StepDown(50)) << "once a run";
    TRequestShape classic;
    EXPECT_FALSE(classic.StepDown(23)) << "the classic plan keeps its requests";
}

TEST(Catalog, TellsAPageSizeRefusalByTheErrorTypeAndParameterTheAnswerGives) {
    auto refusal = [](const char* error) {
        try {
            CheckCatalogResponse(QStringLiteral(R"({"meta":{"api_version":"2","code":400,"error":%1}})")
                                     .arg(QString::fromUtf8(error)));
        } catch (const std::exception& e) {
            return IsPageSizeRefusal(e);
        }
        ADD_FAILURE() << "no failure: " << error;
        return false;
    };
    const struct {
        const char* name;
        const char* error;
        bool refusal;
    } rows[] = {
        {"the page size named", R"({"type":"paramIsOutsideSet","message":"Param 'page_size' is invalid"})",
         true},
        {"another parameter named, page_size in its words",
         R"({"type":"paramIsOutsideSet","message":"Param 'fields' is invalid: not page_size"})", false},
        {"an error of another type", R"({"type":"forbidden","message":"page_size"})", false},
        {"a parameter error naming none", R"({"type":"paramIsInvalid","message":"page_size over 20"})", true},
        {"no type at all: the words", R"({"message":"page_size over 20"})", true},
        {"no type, other words", R"({"message":"Bad request"})", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(refusal(row.error), row.refusal);
    }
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
