// The test-server harness against a plain libcurl client: TLS with the run-time CA, client
// certificates, the recorded requests and each scripted fault as the client sees it.
#include "uCurlFetch.h"
#include "uTestCa.h"
#include "uTestServer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <string>

namespace {

// The path must start with a slash, since the base URL ends without one, and must already be
// percent-encoded because nothing here escapes it.
std::string Url(const TTestServer& s, const std::string& pathAndQuery) {
    return s.BaseUrl().toStdString() + pathAndQuery;
}

} // namespace

TEST(TestKit, TlsServerIsTrustedThroughTheTestCaUnderEveryLocalhostName) {
    TTestServer server({.Tls = true});
    server.On("/hello", [](const TRecordedRequest& r) { return TReply::Text("hi " + r.Param("q")); });
    server.Start();
    const std::string ca = server.Ca().CaCertFile.toStdString();
    const std::string port = std::to_string(server.Port());

    // %D0%BA is the UTF-8 encoding of one Cyrillic letter and %20 is a space. The handler sees the
    // decoded parameter, while the recorded Target below keeps the raw escapes.
    const TFetch plain = Fetch(Url(server, "/hello?q=%D0%BA%20a"), {.CaFile = ca});
    EXPECT_EQ(plain.Code, CURLE_OK);
    // The space after \xBA also ends the hex escape; an 'a' directly behind it would be read as
    // another hex digit.
    EXPECT_EQ(plain.Body, "hi \xD0\xBA a");
    // one label under localhost, as the simulated firm sites are named, and a Punycode label
    EXPECT_EQ(Fetch("https://firm-12.localhost:" + port + "/hello", {.CaFile = ca}).Code, CURLE_OK);
    EXPECT_EQ(Fetch("https://xn--80aswg.localhost:" + port + "/hello", {.CaFile = ca}).Code, CURLE_OK);
    // An address in the URL is matched against the certificate's IP entries, not its DNS names, so
    // this covers a separate part of the certificate.
    EXPECT_EQ(Fetch("https://127.0.0.1:" + port + "/hello", {.CaFile = ca}).Code, CURLE_OK);
    // without the CA the certificate is refused
    EXPECT_EQ(Fetch(Url(server, "/hello")).Code, CURLE_PEER_FAILED_VERIFICATION);

    const auto requests = server.Requests();
    // The four accepted fetches must be here. The refused one broke off in the handshake, before
    // any HTTP request was sent. ASSERT stops the test before the indexing below could run past
    // the end.
    ASSERT_GE(requests.size(), 4u);
    // Sequence counts from 1, while the vector index starts at 0.
    EXPECT_EQ(requests[0].Sequence, 1);
    EXPECT_EQ(requests[0].Target, "/hello?q=%D0%BA%20a");
    EXPECT_EQ(requests[0].Path, "/hello");
    EXPECT_EQ(requests[0].Host, "localhost:" + port);
    EXPECT_TRUE(requests[0].Tls);
    EXPECT_EQ(requests[1].Host, "firm-12.localhost:" + port);
}

TEST(TestKit, ClientCertificateIsRequiredAndRecorded) {
    QTemporaryDir dir;
    // The server options take the address of ca, so it is declared before the server and outlives
    // it. The directory comes first of all, so the certificate files stay until both are gone.
    const TTestCa ca = MakeTestCa(dir.path(), QStringLiteral("secret1"));
    TTestServer server({.Tls = true, .ClientCert = TTestServerOptions::TClientCert::Require, .Ca = &ca});
    server.On("/", [](const TRecordedRequest&) { return TReply::Text("ok"); });
    server.Start();
    TFetchOptions o{.CaFile = ca.CaCertFile.toStdString()};
    const TFetch without = Fetch(Url(server, "/"), o);
    // Only failure is asserted, not a code: under TLS 1.3 a client may finish its side of the
    // handshake before it learns of the rejection, so the error can surface at different points.
    EXPECT_NE(without.Code, CURLE_OK);

    o.CertFile = ca.ClientCertFile.toStdString();
    o.KeyFile = ca.ClientKeyFile.toStdString();
    o.KeyPass = "wrong";
    // The key cannot be decrypted with this passphrase, so the client fails while loading it,
    // before it can present the certificate.
    EXPECT_NE(Fetch(Url(server, "/"), o).Code, CURLE_OK);

    o.KeyPass = "secret1";
    const TFetch with = Fetch(Url(server, "/"), o);
    EXPECT_EQ(with.Code, CURLE_OK);
    EXPECT_EQ(with.Body, "ok");
    const auto requests = server.Requests();
    // Exactly one entry: neither of the two failed attempts may leave a recorded request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].ClientCertSubject, "kestrune test client");
}

TEST(TestKit, FaultsReachTheClientAsTheirKind) {
    TTestServer server;
    const std::string body(20000, 'x');
    server.On("/reset", [&](const TRecordedRequest&) {
        TReply r = TReply::Text(body);
        // The argument is the number of body bytes let through before the reset; the client must
        // end up with exactly 1000 of the 20000.
        r.Fault = TFault::Reset(1000);
        return r;
    });
    server.On("/drop", [&](const TRecordedRequest&) {
        TReply r = TReply::Text(body);
        r.Fault = TFault::Drop();
        return r;
    });
    server.On("/pause", [&](const TRecordedRequest&) {
        TReply r = TReply::Text(body);
        // With a second argument the stall ends and the rest of the body follows, so the client
        // still gets all 20000 bytes and CURLE_OK.
        r.Fault = TFault::Stall(TFault::kHalf, 300);
        return r;
    });
    server.On("/hang", [&](const TRecordedRequest&) {
        TReply r = TReply::Text(body);
        // Stalling at 0 sends the status and headers but no body byte, hence Status 200 with an
        // empty Body below.
        r.Fault = TFault::Stall(0);
        return r;
    });
    server.On("/e500", [](const TRecordedRequest&) { return TReply::Text("boom", 500); });
    server.On("/empty", [](const TRecordedRequest&) { return TReply::Text(""); });
    server.Start();

    const TFetch reset = Fetch(Url(server, "/reset"));
    // A reset is told apart from an early orderly close, which libcurl would report as a partial
    // file when the length is known.
    EXPECT_EQ(reset.Code, CURLE_RECV_ERROR);
    EXPECT_EQ(reset.Body.size(), 1000u);
    EXPECT_NE(Fetch(Url(server, "/drop")).Code, CURLE_OK);

    const TFetch pause = Fetch(Url(server, "/pause"));
    EXPECT_EQ(pause.Code, CURLE_OK);
    EXPECT_EQ(pause.Body, body);

    // libcurl averages its speed over seconds, so bytes just before a stall would delay its time-out
    const TFetch hang = Fetch(Url(server, "/hang"), {.LowSpeedSeconds = 1});
    EXPECT_EQ(hang.Code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(hang.Status, 200);
    EXPECT_TRUE(hang.Body.empty());

    const TFetch e500 = Fetch(Url(server, "/e500"));
    // An HTTP error is not a transfer error for Fetch, so the status has to be checked by itself.
    EXPECT_EQ(e500.Status, 500);
    EXPECT_EQ(e500.Body, "boom");
    const TFetch empty = Fetch(Url(server, "/empty"));
    EXPECT_EQ(empty.Code, CURLE_OK);
    EXPECT_EQ(empty.Status, 200);
    EXPECT_TRUE(empty.Body.empty());
}

TEST(TestKit, CompressedBodiesDecodeToTheOriginal) {
    TTestServer server;
    const std::string page = "<html><body>" + std::string(3000, 'a') + "</body></html>";
    server.On("/(gzip|deflate)", [&](const TRecordedRequest& r) {
        TReply reply = TReply::Text(page);
        // Dropping the slash turns the path into the encoding name: "/gzip" gives "gzip".
        reply.ContentEncoding = r.Path.substr(1);
        return reply;
    });
    server.Start();
    for (const char* enc : {"/gzip", "/deflate"}) {
        SCOPED_TRACE(enc);
        const TFetch raw = Fetch(Url(server, enc));
        // Without Decode libcurl hands over the bytes as sent. The page has 12 + 3000 + 14 = 3026
        // bytes, so an uncompressed reply would fail here.
        EXPECT_LT(raw.Body.size(), page.size());
        const TFetch decoded = Fetch(Url(server, enc), {.Decode = true});
        EXPECT_EQ(decoded.Code, CURLE_OK);
        EXPECT_EQ(decoded.Body, page);
    }
}

TEST(TestKit, StopEndsAStallThatNeverResumes) {
    auto server = std::make_unique<TTestServer>();
    server->On("/hang", [](const TRecordedRequest&) {
        TReply r = TReply::Text(std::string(1000, 'y'));
        r.Fault = TFault::Stall(10);
        return r;
    });
    server->Start();
    const std::string url = Url(*server, "/hang");
    // The fetch blocks until the server lets go, so it needs its own thread.
    std::thread client([&] { EXPECT_NE(Fetch(url).Code, CURLE_OK); });
    // Stopping before the request arrived would also make the fetch fail, but without any stall
    // being exercised.
    ASSERT_TRUE(server->WaitForRequests(1, 5000));
    server->Stop(); // returns only when the stalled worker let go
    // The thread uses url by reference, so it must finish before this scope ends.
    client.join();
}
