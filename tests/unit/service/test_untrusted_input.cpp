// What the service layer makes of input it cannot trust: addresses firm sites lead to, deep
// JSON, a malformed proxy.txt.

#include "common/uErrors.h"
#include "service/uCatalog.h"
#include "service/uHttpClient.h"
#include "service/uJson.h"

#include <gtest/gtest.h>

TEST(UntrustedInput, PrivateAddresses) {
    struct Row {
        const char* address;
        bool isPrivate;
    } rows[] = {
        {"127.0.0.1", true},
        {"127.0.0.2", true},
        {"10.1.2.3", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.32.0.1", false},
        {"172.15.0.1", false},
        {"192.168.1.1", true},
        {"192.169.1.1", false},
        {"169.254.169.254", true},
        {"0.0.0.0", true},
        {"8.8.8.8", false},
        {"93.184.216.34", false},
        {"::1", true},
        {"::", true},
        {"fc00::1", true},
        {"fdff::1", true},
        {"fe80::1%eth0", true},
        {"febf::1", true},
        {"fec0::1", false},
        {"::ffff:127.0.0.1", true},
        {"::ffff:8.8.8.8", false},
        {"2001:db8::1", false},
        {"localhost", false},
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(IsPrivateAddress(QString::fromLatin1(row.address)), row.isPrivate);
    }
}

TEST(UntrustedInput, JsonNestingIsBounded) {
    // With depth 2 and square brackets this gives [[1]]: depth counts the containers around the
    // number.
    auto nested = [](int depth, const char* open, const char* close) {
        return QByteArray(open).repeated(depth) + "1" + QByteArray(close).repeated(depth);
    };
    TJson j;
    EXPECT_TRUE(ParseJsonLenient(nested(kMaxJsonDepth, "[", "]"), j));
    EXPECT_TRUE(ParseJsonLenient(QString::fromLatin1(nested(kMaxJsonDepth - 1, "{\"a\":", "}")), j));
    // The first three inputs must raise TFailure before a recursive reader could run out of stack;
    // the 100000 open brackets show that the limit does not wait for closing ones.
    for (const QByteArray& deep : {nested(kMaxJsonDepth + 1, "[", "]"), QByteArray(100000, '['),
                                   nested(100000, "{\"a\":", "}"), "{\"ok\":1}" + QByteArray(100000, '[')}) {
        SCOPED_TRACE(deep.left(20).toStdString());
        try {
            // A normal return suits the last input alone; for the others even false would fail the
            // check below.
            const bool parsed = ParseJsonLenient(deep, j);
            // Only what follows a complete first value may be deep: it is never read.
            EXPECT_TRUE(parsed && deep.startsWith("{\"ok\""));
            EXPECT_EQ(JsonText(j, "ok"), "1");
        } catch (const TFailure& e) {
            EXPECT_TRUE(ErrorText(e).startsWith("JSON nesting too deep")) << e.what();
            // j still held a parsed document when the first deep input arrived, so null shows that
            // a failure leaves no stale result behind.
            EXPECT_TRUE(j.is_null());
        }
    }
    // Still lenient: the first value counts; invalid text and invalid UTF-8 do not parse.
    EXPECT_TRUE(ParseJsonLenient(QStringLiteral("{\"a\":[1,2]} trailing <!-- -->"), j));
    EXPECT_EQ(JsonText(j, "a"), "[1,2]");
    EXPECT_FALSE(ParseJsonLenient(QByteArray("{\"a\":"), j));
    EXPECT_FALSE(ParseJsonLenient(QByteArray("\"\xFF\xFE\""), j));
    EXPECT_TRUE(j.is_null());
}

// The reader builds its own documents; they must be the library's, member order and repeated keys
// included, however large an object grows.
TEST(UntrustedInput, JsonDocumentsAreTheLibrarysOwn) {
    std::string wide = "{";
    // The keys k0 to k999 come round three times: k0 gets 0, 1000 and 2000 and must end as
    // [2000,{"n":2000}].
    for (int i = 0; i < 3000; ++i)
        wide += "\"k" + std::to_string(i % 1000) + "\":[" + std::to_string(i) +
                ",{\"n\":" + std::to_string(i) + "}],";
    wide += "\"end\":null}";
    const std::string docs[] = {
        R"({"b":1,"a":[true,false,null,-3,18446744073709551615,2.5e-7,"x"],"c":{}})",
        R"({"a":1,"b":2,"a":{"z":[1]},"c":3,"b":[]})", // a repeated key: its first place, its last value
        R"([[],{},[{}],{"":""},"\u0416"])",
        R"({"result":{"items":[{"id":"1","contact_groups":[{"contacts":[{"type":"phone","value":"1"}]}]}]}})",
        wide, // past the size at which members are looked up by an index
        R"("just a text")",
        "42",
    };
    for (const std::string& doc : docs) {
        SCOPED_TRACE(doc.substr(0, 60));
        TJson ours;
        ASSERT_TRUE(ParseJsonLenient(QByteArray::fromStdString(doc + " trailing"), ours));
        // Comparing dumped text makes number form count as well: 18446744073709551615, the largest
        // unsigned 64-bit value, would print differently after a detour through double.
        EXPECT_EQ(ours.dump(), TJson::parse(doc).dump());
    }
}

// A port of 65535 passes, 0 and 65536 do not, and spaces are not trimmed away. The message quotes
// the line in escaped form, so the escape byte appears as the four characters \x1b and cannot act
// on a terminal that shows the log.
TEST(UntrustedInput, ProxyLinesThatAreNoHostAndPort) {
    struct Row {
        const char* name;
        QString line;
        QString problem; // empty: usable
    } rows[] = {
        {"address and port", "10.0.0.1:3128", ""},
        {"name and port", "proxy-1.example.ru:65535", ""},
        {"port zero", "10.0.0.1:0", "первая строка не вида адрес:порт (\"10.0.0.1:0\"), работаем без прокси"},
        {"port too big", "10.0.0.1:65536",
         "первая строка не вида адрес:порт (\"10.0.0.1:65536\"), работаем без прокси"},
        {"second colon", "10.0.0.1:31:28",
         "первая строка не вида адрес:порт (\"10.0.0.1:31:28\"), работаем без прокси"},
        {"spaces as they stand", " proxy.local : 81",
         "первая строка не вида адрес:порт (\" proxy.local : 81\"), работаем без прокси"},
        {"no host", ":3128", "первая строка не вида адрес:порт (\":3128\"), работаем без прокси"},
        {"control bytes and letters escaped", QStringLiteral("\x1b[2Jпрокси\\:80"),
         "первая строка не вида адрес:порт (\"\\x1b[2J\\u043f\\u0440\\u043e\\u043a\\u0441\\u0438\\x5c:80\"), "
         "работаем без прокси"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ProxyProblem(ParseProxyLines({row.line})), row.problem);
    }
    // A long text is cut: of 200 characters 80 remain, followed by three dots.
    EXPECT_EQ(EscapedForLog(QString(200, 'a')), QString(80, 'a') + "...");
}
