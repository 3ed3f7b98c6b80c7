#include "common/uErrors.h"
#include "service/uCatalog.h"
#include "service/uHttpClient.h"
#include "uTestServer.h"
#include "uTinyProxy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <httplib.h>

#include <optional>

namespace {

// The fixed text stands for a request that succeeded, so a test can also require merely that
// something failed. An exception of another type passes through and fails the test.
QString FailureOf(THttpClient& client, const QString& url) {
    try {
        client.Get(url);
    } catch (const THttpError& e) {
        return ErrorText(e);
    }
    return QStringLiteral("no failure");
}

// An empty result means that the request succeeded, so it never equals an expected kind.
std::optional<TFailureKind> KindOf(THttpClient& client, const QString& url) {
    try {
        client.Get(url);
    } catch (const THttpError& e) {
        return e.Kind();
    }
    return std::nullopt;
}

// The test servers use certificates of their own authority; a client without this context rejects
// them, see VerifiesServerCertificatesAgainstTheExtraCa.
TSslContext TrustTestCa(const TTestServer& server) {
    TSslContext tls;
    tls.ExtraCaFile = server.Ca().CaCertFile;
    return tls;
}

} // namespace

TEST(HttpClient, FailureMessagesCarryTheTextsWorkersMatch) {
    TTestServer server({.Tls = true});
    server.On("/404", [](const TRecordedRequest&) { return TReply::Text("gone", 404); });
    server.On("/500", [](const TRecordedRequest&) { return TReply::Text("oops", 500); });
    server.On("/401", [](const TRecordedRequest&) { return TReply::Text("who", 401); });
    server.On("/stall", [](const TRecordedRequest&) {
        TReply r = TReply::Text(std::string(4000, 'x'));
        r.Fault = TFault::Stall(100);
        return r;
    });
    server.Start();
    THttpClient client;
    client.SetTls(TrustTestCa(server));
    // The connection and the trusted authorities first, under the default limits: on a busy
    // sanitizer build the first handshake alone can take longer than the short limit below.
    EXPECT_EQ(client.Get(server.BaseUrl() + "/401").Status, 401);
    client.SetIdleTimeoutMs(1000);

    EXPECT_EQ(FailureOf(client, server.BaseUrl() + "/404"), "Not Found");
    EXPECT_EQ(FailureOf(client, server.BaseUrl() + "/500"), "Internal Server Error");
    EXPECT_EQ(client.Get(server.BaseUrl() + "/401").Status, 401); // 401 and 407 are no failures
    EXPECT_EQ(FailureOf(client, server.BaseUrl() + "/stall"), "Request aborted on timeout");
    EXPECT_TRUE(
        FailureOf(client, "https://no-such-host.invalid/").contains("resolve hostname to IP address"));
    EXPECT_TRUE(
        FailureOf(client, QStringLiteral("http://127.0.0.1:%1/").arg(FreeLoopbackPort())).contains("#10061"));
    // The kinds the consoles decide on, set with the texts.
    EXPECT_EQ(KindOf(client, server.BaseUrl() + "/500"), TFailureKind::Status);
    EXPECT_EQ(KindOf(client, server.BaseUrl() + "/stall"), TFailureKind::TimedOut);
    EXPECT_EQ(KindOf(client, "https://no-such-host.invalid/"), TFailureKind::NoConnection);
    EXPECT_EQ(KindOf(client, QStringLiteral("http://127.0.0.1:%1/").arg(FreeLoopbackPort())),
              TFailureKind::NoConnection);
}

TEST(HttpClient, AThrottleKeepsItsRetryAfter) {
    TTestServer server({.Tls = true});
    server.On("/429", [](const TRecordedRequest& r) {
        TReply reply = TReply::Text("slow down", 429);
        // The header is sent only when the query asks for it, so one handler serves both cases:
        // after=12 gives "12", and a plain request must give an empty text.
        if (r.Param("after") != "")
            reply.Headers.emplace_back("Retry-After", r.Param("after"));
        return reply;
    });
    server.On("/moved", [](const TRecordedRequest&) {
        TReply reply = TReply::Redirect("/429");
        reply.Headers.emplace_back("Retry-After", "99"); // the redirect's own, not the 429's
        return reply;
    });
    server.Start();
    THttpClient client;
    client.SetTls(TrustTestCa(server));
    // Returns the exception by value, because the caught object ends with its handler while the
    // checks need it later.
    auto throttle = [&](const QString& path) -> THttpError {
        try {
            client.Get(server.BaseUrl() + path);
        } catch (const THttpError& e) {
            return e;
        }
        return THttpError("no failure");
    };
    const THttpError withHeader = throttle("/429?after=12");
    EXPECT_EQ(withHeader.Status(), 429);
    EXPECT_EQ(ErrorText(withHeader), "Too Many Requests");
    EXPECT_EQ(withHeader.RetryAfter(), "12");
    EXPECT_EQ(throttle("/429").RetryAfter(), "");
    // The redirect leads to the throttle without a parameter, so the expected text is empty; 99
    // would mean that a header of the earlier answer had been carried along.
    EXPECT_EQ(throttle("/moved").RetryAfter(), "");
}

TEST(HttpClient, VerifiesServerCertificatesAgainstTheExtraCa) {
    TTestServer server({.Tls = true});
    server.On("/", [](const TRecordedRequest&) { return TReply::Text("ok"); });
    server.Start();
    THttpClient untrusting;
    // Requires a failure without fixing its wording. The same address works below once the
    // authority is known, so the certificate is what made the difference.
    EXPECT_NE(FailureOf(untrusting, server.BaseUrl() + "/"), "no failure");
    THttpClient trusting;
    trusting.SetTls(TrustTestCa(server));
    EXPECT_EQ(trusting.Get(server.BaseUrl() + "/").Body, QByteArray("ok"));
}

TEST(HttpClient, RefusesRedirectsAwayFromHttpAndCapsBodies) {
    TTestServer server;
    // The scheme has to be checked on each redirect target, not just on the address that the
    // caller passed in.
    server.On("/ftp", [](const TRecordedRequest&) { return TReply::Redirect("ftp://127.0.0.1/file"); });
    server.On("/file", [](const TRecordedRequest&) { return TReply::Redirect("file:///etc/passwd"); });
    server.On("/big", [](const TRecordedRequest&) { return TReply::Text(std::string(100000, 'a')); });
    server.Start();
    THttpClient client;
    EXPECT_TRUE(FailureOf(client, server.BaseUrl() + "/ftp").contains("Only http and https"));
    EXPECT_TRUE(FailureOf(client, server.BaseUrl() + "/file").contains("Only http and https"));
    // The body of 100000 bytes is a hundred times this limit.
    client.SetMaxBodyBytes(1000);
    EXPECT_TRUE(FailureOf(client, server.BaseUrl() + "/big").contains("exceeds the limit"));
    EXPECT_TRUE(FailureOf(client, "file:///etc/passwd").contains("Only http and https"));
}

TEST(HttpClient, SendsTheJobProfile) {
    TTestServer server({.Tls = true});
    server.On("/.*", [](const TRecordedRequest&) { return TReply::Text("{}"); });
    server.Start();
    TAppSettings app;
    app.HomeUrl = server.BaseUrl() + "/";
    THttpClient client;
    // The profile sets the agent, cookie and Accept header but no Referer; the caller adds that
    // once it has one, and the second request shows it.
    ApplyServiceProfile(client, TClientRole::HarvestJob, app, TrustTestCa(server));
    client.Get(server.BaseUrl() + "/first");
    client.SetHeader("Referer", app.HomeUrl);
    client.Get(server.BaseUrl() + "/second");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Accept"), "text/html, */*");
    EXPECT_EQ(requests[0].Header("User-Agent"), kJobUserAgent);
    EXPECT_EQ(requests[0].Header("Cookie"), kJobCookie);
    EXPECT_FALSE(requests[0].HasHeader("Referer"));
    EXPECT_EQ(requests[1].Header("Referer"), app.HomeUrl.toStdString());

    THttpClient loader;
    ApplyServiceProfile(loader, TClientRole::ListLoader, app, TrustTestCa(server));
    loader.Get(server.BaseUrl() + "/third");
    const auto all = server.Requests();
    EXPECT_EQ(all.back().Header("User-Agent"), kLoaderUserAgent);
    // The list loader gets its Referer from the profile, with the http scheme although HomeUrl is
    // https here, and sends no cookie.
    EXPECT_EQ(all.back().Header("Referer"), "http://localhost:" + std::to_string(server.Port()) + "/");
    EXPECT_FALSE(all.back().HasHeader("Cookie"));
}

TEST(HttpClient, PresentsTheClientCertificateWhenItUnlocks) {
    // The server insists on a client certificate, so a request can succeed only if one was
    // presented.
    TTestServer server({.Tls = true, .ClientCert = TTestServerOptions::TClientCert::Require});
    server.On("/", [](const TRecordedRequest&) { return TReply::Text("hello"); });
    server.Start();
    QTemporaryDir data;
    QString notice;
    // The directory is still empty: the context comes without a certificate and the notice names
    // the file that was looked for.
    TSslContext none = TSslContext::ForService(data.path(), "quillfen", server.Ca().CaCertFile, &notice);
    EXPECT_TRUE(notice.contains("01cert.pem"));
    THttpClient anonymous;
    anonymous.SetTls(none);
    EXPECT_NE(FailureOf(anonymous, server.BaseUrl() + "/"), "no failure");

    QFile::copy(server.Ca().ClientCertFile, data.filePath("01cert.pem"));
    QFile::copy(server.Ca().ClientKeyFile, data.filePath("01key.pem"));
    // Cleared before each call, so that the checks see the text of that call alone.
    notice.clear();
    TSslContext wrong =
        TSslContext::ForService(data.path(), "not the phrase", server.Ca().CaCertFile, &notice);
    // A key that does not unlock leaves the certificate out altogether, and the phrase that was
    // tried must not appear in the notice.
    EXPECT_TRUE(wrong.CertFile.isEmpty());
    EXPECT_FALSE(notice.contains("not the phrase"));

    notice.clear();
    TSslContext right = TSslContext::ForService(data.path(), "quillfen", server.Ca().CaCertFile, &notice);
    EXPECT_TRUE(notice.isEmpty());
    THttpClient client;
    client.SetTls(right);
    EXPECT_EQ(client.Get(server.BaseUrl() + "/").Body, QByteArray("hello"));
    EXPECT_FALSE(server.Requests().back().ClientCertSubject.empty());
}

TEST(HttpClient, CarriesHttpsThroughARealProxy) {
    TTinyProxy proxy;
    ASSERT_TRUE(proxy.Start()) << "tinyproxy is installed by scripts/setup.sh";
    TTestServer server({.Tls = true});
    server.On("/", [](const TRecordedRequest&) { return TReply::Text("via proxy"); });
    server.Start();
    THttpClient client;
    client.SetTls(TrustTestCa(server));
    client.SetProxy("127.0.0.1", QString::number(proxy.Port()));
    EXPECT_EQ(client.Get(server.BaseUrl() + "/").Body, QByteArray("via proxy"));
    // The body alone would be the same over a direct connection; the CONNECT entry shows that the
    // request was tunnelled through the proxy.
    EXPECT_TRUE(proxy.Log().contains("CONNECT")) << proxy.Log().toStdString();
}

TEST(HttpClient, TotalLimitCutsATricklingAnswerThatTheIdleLimitNeverWould) {
    TTestServer server;
    server.On("/trickle", [](const TRecordedRequest&) {
        TReply r = TReply::Text(std::string(600, 'x')); // 60 s at the trickle's pace
        r.Fault = TFault::Trickle(10, 100);
        return r;
    });
    server.On("/quick", [](const TRecordedRequest&) { return TReply::Text("ok"); });
    server.Start();
    THttpClient client;
    // The trickle sends a byte every 100 ms on average, so a second never passes without data and
    // the idle limit does not fire. The total limit of 1500 ms ends the answer long before its 60
    // s.
    client.SetIdleTimeoutMs(1000);
    client.SetTotalTimeLimitMs(1500);
    EXPECT_EQ(FailureOf(client, server.BaseUrl() + "/trickle"), "Request aborted on timeout");
    // The same client has just used up its 1500 ms, so this success shows that the total limit is
    // counted anew for each request.
    EXPECT_EQ(client.Get(server.BaseUrl() + "/quick").Body, QByteArray("ok"));
}

TEST(HttpClient, PrivateAddressesAreRefusedWhenBlocked) {
    // One target is given by its address and one by a name that resolves to loopback, so both
    // forms of host are covered.
    TTestServer second({.Address = "127.0.0.2"});
    second.On("/", [](const TRecordedRequest&) { return TReply::Text("second"); });
    second.Start();
    TTestServer named;
    named.On("/", [](const TRecordedRequest&) { return TReply::Text("named"); });
    named.Start();
    const QString byName = QStringLiteral("http://firm.localhost:%1/").arg(named.Port());

    THttpClient client;
    client.SetPrivateAddressesBlocked(true);
    EXPECT_EQ(FailureOf(client, second.BaseUrl() + "/"),
              "Site address not allowed: 127.0.0.2 is a loopback, private or local network address");
    EXPECT_TRUE(FailureOf(client, byName).startsWith("Site address not allowed: "));
    // The refusal must come before anything is sent, so neither server may have seen a request.
    EXPECT_EQ(second.RequestCount() + named.RequestCount(), 0u);

    // Through a proxy the name is judged as resolved here; the proxy itself is on loopback.
    TTinyProxy proxy;
    ASSERT_TRUE(proxy.Start());
    client.SetProxy("127.0.0.1", QString::number(proxy.Port()));
    // Through the proxy the message names the host as it was written, whereas the literal address
    // appears as itself.
    EXPECT_EQ(FailureOf(client, byName), "Site address not allowed: firm.localhost is a loopback, private or "
                                         "local network address");
    EXPECT_TRUE(FailureOf(client, second.BaseUrl() + "/").startsWith("Site address not allowed: 127.0.0.2"));
    // A trailing dot only makes a name fully qualified: it is still the name it was.
    for (const QString& dotted : {QStringLiteral("localhost."), QStringLiteral("firm.localhost."),
                                  QStringLiteral("FIRM.LOCALHOST."), QStringLiteral("127.0.0.2.")}) {
        SCOPED_TRACE(dotted.toStdString());
        EXPECT_TRUE(FailureOf(client, QStringLiteral("http://%1:%2/").arg(dotted).arg(named.Port()))
                        .startsWith("Site address not allowed: "));
    }
    // Still zero after the proxied and the dotted attempts: the proxy was not used to get round
    // the block.
    EXPECT_EQ(second.RequestCount() + named.RequestCount(), 0u);

    // The proxy is still set for the next request and is taken away before the last one, so the
    // unblocked client is tried both ways.
    client.SetPrivateAddressesBlocked(false);
    EXPECT_EQ(client.Get(second.BaseUrl() + "/").Body, QByteArray("second"));
    client.SetProxy({}, {});
    EXPECT_EQ(client.Get(byName).Body, QByteArray("named"));
}

TEST(HttpClient, OversizedHeaderIsNamedAsSuch) {
    TTestServer server;
    server.On("/", [](const TRecordedRequest&) {
        TReply r = TReply::Text("ok");
        // Assigning replaces the reply's whole header list, so the padding of 200000 characters is
        // the one header set here.
        r.Headers = {{"X-Padding", std::string(200000, 'a')}};
        return r;
    });
    server.Start();
    THttpClient client;
    EXPECT_TRUE(FailureOf(client, server.BaseUrl() + "/").startsWith("Response header too large"))
        << FailureOf(client, server.BaseUrl() + "/").toStdString();
}

// A firm's linked page goes over a connection an earlier page of its host left: the client that
// takes the connections keeps its own settings but not the cookies they carried; the client they
// came from opens a new one.
TEST(HttpClient, AClientGoesOnOverTheConnectionsOfAnother) {
    TTestServer server({.Tls = true});
    server.Raw().Get("/port", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Set-Cookie", "visit=home; Path=/");
        res.set_content(std::to_string(req.remote_port) + " " + req.get_header_value("Cookie"), "text/plain");
    });
    server.Start();
    const auto share = std::make_shared<THttpShare>();
    THttpClient home, worker;
    for (THttpClient* c : {&home, &worker}) {
        c->SetShare(share);
        c->SetTls(TrustTestCa(server));
        c->SetCookieEngine(true);
    }
    const QByteArray homePort = home.Get(server.BaseUrl() + "/port").Body.trimmed();
    EXPECT_EQ(home.Get(server.BaseUrl() + "/port").Body, homePort + " visit=home"); // its own cookie
    worker.UseConnections(home.TakeConnections());
    EXPECT_EQ(worker.Get(server.BaseUrl() + "/port").Body, homePort + " ");
    EXPECT_NE(home.Get(server.BaseUrl() + "/port").Body.split(' ').value(0), homePort);
}
