#pragma once
// A blocking HTTP(S) client over one libcurl easy handle (keep-alive and TLS session reuse
// come with the handle). One owner thread: the worker that created it.
// The trusted authorities (the system's and the extra CA file) are read once per process.
//
// Failures are thrown as THttpError: a kind (no connection, timed out, an error status, other)
// and a message ("... (#10060)", the reason phrase of an error status, "Request aborted on
// timeout", ...) that keeps libcurl's own error text inside.

#include "common/uErrors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

class THttpError : public TFailure {
public:
    THttpError(const QString& message, TFailureKind kind = TFailureKind::Other)
        : TFailure(message, kind), status_(0) {}
    // An error status: its reason phrase and the status.
    THttpError(const QString& message, int status, const QString& retryAfter = {}, QByteArray body = {})
        : TFailure(message, TFailureKind::Status), status_(status), retryAfter_(retryAfter),
          body_(std::move(body)) {}
    int Status() const { return status_; }
    // The Retry-After header of an error status, as sent (empty when there was none).
    const QString& RetryAfter() const { return retryAfter_; }
    // The body that came with an error status (a service's own error form, or a server's page).
    const QByteArray& Body() const { return body_; }

private:
    int status_;
    QString retryAfter_;
    QByteArray body_;
};

// Client TLS settings: the optional client certificate and the trust anchors.
struct TSslContext {
    QString CertFile;       // PEM client certificate; empty for none
    QString KeyFile;        // PEM private key
    QString KeyPassphrase;  // never logged
    QString ExtraCaFile;    // trusted in addition to the system's authorities
    bool VerifyPeer = true; // off only for firm sites, which are fetched for their text alone

    // Builds the service profile's settings: "01cert.pem" and "01key.pem" in `dataDir`.
    // When they are missing or the key does not unlock, the certificate is dropped and
    // `notice` receives one line saying so (without the pass phrase).
    static TSslContext ForService(const QString& dataDir, const QString& passphrase, const QString& extraCa,
                                  QString* notice);
};

struct THttpResponse {
    int Status = 0;
    QByteArray Body;
    QString ContentType;
    QString EffectiveUrl; // the address after redirects
};

// Name lookups shared by the clients of many threads, so that a client going to a host another
// one already visited skips the lookup. Any thread; outlives every client attached to it.
class THttpShare {
public:
    THttpShare();
    ~THttpShare();
    THttpShare(const THttpShare&) = delete;
    THttpShare& operator=(const THttpShare&) = delete;
    void* Handle() const; // the CURLSH

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A client's open connections with the caches that go with them (TLS sessions, name lookups):
// what one client leaves for a later one to the same host. Move-only; dropping them closes them.
class THttpConnections {
public:
    THttpConnections() = default;
    ~THttpConnections();
    THttpConnections(THttpConnections&& other) noexcept;
    THttpConnections& operator=(THttpConnections&& other) noexcept;
    THttpConnections(const THttpConnections&) = delete;
    THttpConnections& operator=(const THttpConnections&) = delete;
    explicit operator bool() const { return handle_ != nullptr; }

private:
    friend class THttpClient;
    explicit THttpConnections(void* handle) : handle_(handle) {}
    void* handle_ = nullptr; // the CURL easy handle
};

class THttpClient {
public:
    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // Request headers sent on every following request until changed; an empty value removes it.
    void SetHeader(const QString& name, const QString& value);
    QString Header(const QString& name) const;
    void SetProxy(const QString& host, const QString& port); // empty host: no proxy
    QString ProxyHost() const;
    QString ProxyPort() const;
    void SetIdleTimeoutMs(int ms); // inactivity limit of a request
    int IdleTimeoutMs() const;
    void SetConnectTimeoutMs(int ms); // 0: the idle time-out bounds the connect too
    void SetMaxRedirects(int n);
    void SetAcceptEncoding(const QString& encodings); // e.g. "gzip, deflate"; empty: none
    void SetCookieEngine(bool on);                    // cookies kept for this client's own requests
    void SetTls(const TSslContext& tls);
    const TSslContext& Tls() const;
    void SetMaxBodyBytes(qint64 bytes); // on the body as received, after gzip or deflate decoding
    qint64 MaxBodyBytes() const;
    // Asked before the body grows to `bytes`; false aborts the request ("Request aborted"). It may
    // block, the transfer waiting meanwhile (a share of a memory budget).
    void SetBodyGrowthCheck(std::function<bool(qint64 bytes)> check);
    // Checked while a request runs; returning true aborts it ("Request aborted").
    void SetAbortCheck(std::function<bool()> check);
    // With this on, error statuses (400+ but 401/407) return normally instead of throwing.
    void SetThrowOnErrorStatus(bool on);
    // A limit on the whole request, redirects included, however steadily data comes; 0: none.
    // Past it the request fails with "Request aborted on timeout".
    void SetTotalTimeLimitMs(int ms);
    // Firm sites are untrusted: with this on, no request reaches a loopback, private, link-local
    // or unspecified address. The address connected to is checked, so no name trick gets round
    // it; through a proxy, the site's name as resolved here is checked before each request.
    // A refused request fails with "Site address not allowed: ...".
    void SetPrivateAddressesBlocked(bool on);

    // Attaches the client to a share (null: none) from its next request on.
    void SetShare(std::shared_ptr<THttpShare> share);
    // The client's open connections move out, its cookies with them (it goes on with none); its
    // settings stay.
    THttpConnections TakeConnections();
    // Goes on over `connections` (another client's, say) instead of its own, which are closed.
    // The cookies they carried are dropped: a client's cookies serve its own requests only.
    // Idle clients only, on the calling thread.
    void UseConnections(THttpConnections connections);

    // Blocking GET of an absolute http or https address. Throws THttpError.
    THttpResponse Get(const QString& url);
    // Drops the connection (the next request opens a new one).
    void CloseConnection();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Whether a numeric IPv4 or IPv6 address is loopback (127/8, ::1), private (10/8, 172.16/12,
// 192.168/16, fc00::/7), link-local (169.254/16, fe80::/10) or unspecified (0.0.0.0/8, ::),
// IPv4-mapped IPv6 addresses judged by their IPv4 part. Text that is no address gives false.
bool IsPrivateAddress(const QString& address);

// The standard reason phrase of a status, for responses that carry none.
QString ReasonPhraseFor(int status);
