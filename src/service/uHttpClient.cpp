#include "service/uHttpClient.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <utility>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

bool IsPrivateV4(const uint8_t* a) {
    return a[0] == 127 || a[0] == 10 || a[0] == 0 || (a[0] == 172 && (a[1] & 0xF0) == 16) ||
           (a[0] == 192 && a[1] == 168) || (a[0] == 169 && a[1] == 254);
}

bool IsPrivateV6(const uint8_t* a) {
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(a, kMapped, 12) == 0)
        return IsPrivateV4(a + 12);
    bool zeroPrefix = true;
    for (int i = 0; i < 15; ++i)
        zeroPrefix = zeroPrefix && a[i] == 0;
    return (zeroPrefix && a[15] <= 1) ||            // :: and ::1
           (a[0] & 0xFE) == 0xFC ||                 // fc00::/7
           (a[0] == 0xFE && (a[1] & 0xC0) == 0x80); // fe80::/10
}

QString SockaddrText(const sockaddr* sa) {
    char text[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

// The host of an address, without the brackets of an IPv6 literal.
QString UrlHost(const char* url) {
    QString host;
    CURLU* u = curl_url();
    char* part = nullptr;
    if (url && curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        host = QString::fromUtf8(part);
        curl_free(part);
    }
    curl_url_cleanup(u);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    return host;
}

THttpError BlockedAddressError(const QString& address) {
    return THttpError(
        QStringLiteral("Site address not allowed: %1 is a loopback, private or local network address")
            .arg(address));
}

// A private address that `host` stands for here, or "". A name that does not resolve here is
// the proxy's to resolve, in the proxy's network.
QString PrivateAddressOfHost(const QString& hostAsWritten) {
    // "localhost." is localhost: a trailing dot only says the name is fully qualified.
    QString host = hostAsWritten;
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
        return host; // resolved to loopback whatever the resolver says
    if (IsPrivateAddress(host))
        return host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0)
        return {};
    QString blocked;
    for (const addrinfo* a = found; a && blocked.isEmpty(); a = a->ai_next) {
        const QString ip = SockaddrText(a->ai_addr);
        if (IsPrivateAddress(ip))
            blocked = ip;
    }
    freeaddrinfo(found);
    return blocked;
}

// The system's authorities and those of an extra CA file, read once per process for each version
// of the file: loading them for every new connection cost more than the rest of a fast handshake.
// The stores are shared by every TLS context (OpenSSL counts their references) and never freed.
X509_STORE* TrustStore(const QString& extraCaFile) {
    static std::mutex lock;
    static std::map<std::tuple<QString, qint64, qint64>, X509_STORE*> stores;
    const QFileInfo info(extraCaFile);
    const auto key = std::make_tuple(extraCaFile, extraCaFile.isEmpty() ? 0 : info.size(),
                                     extraCaFile.isEmpty() ? 0 : info.lastModified().toMSecsSinceEpoch());
    std::lock_guard guard(lock);
    if (const auto it = stores.find(key); it != stores.end())
        return it->second;
    X509_STORE* store = X509_STORE_new();
    X509_STORE_set_default_paths(store);
    if (!extraCaFile.isEmpty()) {
        QFile f(extraCaFile);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray pem = f.readAll();
            BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
            while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
                X509_STORE_add_cert(store, cert);
                X509_free(cert);
            }
            BIO_free(bio);
        }
    }
    // The end of the PEM text and a missing default file leave errors libcurl must not read as its own.
    ERR_clear_error();
    stores.emplace(key, store);
    return store;
}

QString LoadKeyProblem(const QString& keyFile, const QString& passphrase) {
    QFile f(keyFile);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("файл %1 не найден").arg(QFileInfo(keyFile).fileName());
    const QByteArray pem = f.readAll();
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    QByteArray pass = passphrase.toUtf8();
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, pass.data());
    BIO_free(bio);
    if (!key)
        return QStringLiteral("ключ %1 не открывается с заданной фразой").arg(QFileInfo(keyFile).fileName());
    EVP_PKEY_free(key);
    return {};
}

} // namespace

TSslContext TSslContext::ForService(const QString& dataDir, const QString& passphrase, const QString& extraCa,
                                    QString* notice) {
    TSslContext c;
    c.ExtraCaFile = extraCa;
    const QString cert = dataDir + QStringLiteral("/01cert.pem");
    const QString key = dataDir + QStringLiteral("/01key.pem");
    QString problem;
    if (!QFileInfo::exists(cert))
        problem = QStringLiteral("файл 01cert.pem не найден");
    else
        problem = LoadKeyProblem(key, passphrase);
    if (problem.isEmpty()) {
        c.CertFile = cert;
        c.KeyFile = key;
        c.KeyPassphrase = passphrase;
    } else if (notice) {
        *notice = QStringLiteral("Клиентский сертификат не используется: ") + problem;
    }
    return c;
}

struct THttpClient::Impl {
    CURL* h = nullptr;
    QMap<QString, QPair<QString, QString>> headers; // folded name -> (name, value)
    QString proxyHost, proxyPort;
    int idleMs = 120000;
    int connectMs = 0;
    int maxRedirects = 5;
    QString acceptEncoding;
    bool cookies = false;
    TSslContext tls;
    qint64 maxBody = 64ll * 1024 * 1024;
    bool throwOnError = true;
    std::function<bool()> abortCheck;
    std::function<bool(qint64)> growthCheck;
    bool aborted = false;
    int totalMs = 0;
    bool blockPrivate = false;
    std::shared_ptr<THttpShare> share;

    // Per request.
    QByteArray body;
    QString statusLine;
    QString contentType;
    QString retryAfter;
    bool bodyTooBig = false;
    bool idleTimedOut = false;
    curl_off_t lastMoved = -1;
    Clock::time_point started, lastActivity;
    QString blockedAddress;
    char errbuf[CURL_ERROR_SIZE]{};

    static size_t OnWrite(char* p, size_t size, size_t n, void* self) {
        auto* d = static_cast<Impl*>(self);
        const size_t len = size * n;
        // Decoded bytes: a small gzip bomb is cut here, not after it filled memory.
        if (d->body.size() + qint64(len) > d->maxBody) {
            d->bodyTooBig = true;
            return 0;
        }
        if (d->growthCheck && !d->growthCheck(d->body.size() + qint64(len))) {
            d->aborted = true;
            return 0;
        }
        d->body.append(p, qsizetype(len));
        return len;
    }

    static size_t OnHeader(char* p, size_t size, size_t n, void* self) {
        auto* d = static_cast<Impl*>(self);
        const size_t len = size * n;
        const QString line = QString::fromLatin1(p, qsizetype(len)).trimmed();
        if (line.startsWith(QLatin1String("HTTP/"))) {
            d->statusLine = line; // a new response (after a redirect or a 100) starts
            d->contentType.clear();
            d->retryAfter.clear();
        } else if (line.startsWith(QLatin1String("content-type:"), Qt::CaseInsensitive)) {
            d->contentType = line.mid(13).trimmed();
        } else if (line.startsWith(QLatin1String("retry-after:"), Qt::CaseInsensitive)) {
            d->retryAfter = line.mid(12).trimmed();
        }
        return len;
    }

    static int OnProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
        auto* d = static_cast<Impl*>(self);
        if (d->abortCheck && d->abortCheck()) {
            d->aborted = true;
            return 1;
        }
        const auto now = Clock::now();
        const curl_off_t moved = dlnow + ulnow;
        if (moved != d->lastMoved) {
            d->lastMoved = moved;
            d->lastActivity = now;
            return 0;
        }
        // Until the request is on its way (connected, TLS done) the connect time-out decides;
        // a reused connection reports a connect time of 0, so the pre-transfer time is asked.
        curl_off_t sentUs = 0;
        curl_easy_getinfo(d->h, CURLINFO_PRETRANSFER_TIME_T, &sentUs);
        if (sentUs == 0)
            return 0;
        if (now - d->lastActivity > std::chrono::milliseconds(d->idleMs)) {
            d->idleTimedOut = true;
            return 1;
        }
        return 0;
    }

    // Direct connections: the address is refused before anything is sent to it.
    static curl_socket_t OnOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address) {
        auto* d = static_cast<Impl*>(self);
        if (purpose == CURLSOCKTYPE_IPCXN && d->blockPrivate && d->proxyHost.isEmpty()) {
            const QString ip = SockaddrText(&address->addr);
            if (IsPrivateAddress(ip)) {
                d->blockedAddress = ip;
                return CURL_SOCKET_BAD;
            }
        }
        return socket(address->family, address->socktype, address->protocol);
    }

    // Before every request, redirects included: a reused connection opens no socket, and
    // through a proxy the socket is the proxy's.
    static int OnPrereq(void* self, char* primaryIp, char*, int, int) {
        auto* d = static_cast<Impl*>(self);
        if (!d->blockPrivate)
            return CURL_PREREQFUNC_OK;
        if (d->proxyHost.isEmpty()) {
            const QString ip = QString::fromLatin1(primaryIp);
            if (IsPrivateAddress(ip))
                d->blockedAddress = ip;
        } else {
            char* url = nullptr;
            curl_easy_getinfo(d->h, CURLINFO_EFFECTIVE_URL, &url);
            d->blockedAddress = PrivateAddressOfHost(UrlHost(url));
        }
        return d->blockedAddress.isEmpty() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
    }

    static CURLcode OnSslCtx(CURL*, void* sslctx, void* self) {
        auto* d = static_cast<Impl*>(self);
        if (d->tls.VerifyPeer)
            SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslctx), TrustStore(d->tls.ExtraCaFile));
        return CURLE_OK;
    }

    QString ReasonPhrase(int status) const {
        // "HTTP/1.1 500 Internal Server Error" -> "Internal Server Error"
        const QStringList parts = statusLine.split(QLatin1Char(' '));
        if (parts.size() >= 3) {
            const QString reason = statusLine.section(QLatin1Char(' '), 2).trimmed();
            if (!reason.isEmpty())
                return reason;
        }
        return ReasonPhraseFor(status);
    }

    THttpError Failure(CURLcode rc, const QString& url) const {
        const QString detail =
            errbuf[0] ? QString::fromUtf8(errbuf) : QString::fromUtf8(curl_easy_strerror(rc));
        long osErrno = 0;
        curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
        if (!blockedAddress.isEmpty())
            return BlockedAddressError(blockedAddress);
        switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return THttpError(QStringLiteral("Cannot resolve hostname to IP address (%1)").arg(detail),
                              TFailureKind::NoConnection);
        case CURLE_OPERATION_TIMEDOUT: {
            if (totalMs > 0 && Clock::now() - started >= std::chrono::milliseconds(totalMs))
                return THttpError(QStringLiteral("Request aborted on timeout"), TFailureKind::TimedOut);
            curl_off_t sentUs = 0;
            curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &sentUs);
            if (sentUs == 0)
                return THttpError(QStringLiteral("Connection timed out (#10060): %1").arg(detail),
                                  TFailureKind::NoConnection);
            return THttpError(QStringLiteral("Request aborted on timeout"), TFailureKind::TimedOut);
        }
        case CURLE_ABORTED_BY_CALLBACK:
            if (idleTimedOut)
                return THttpError(QStringLiteral("Request aborted on timeout"), TFailureKind::TimedOut);
            if (aborted)
                return THttpError(QStringLiteral("Request aborted"));
            break;
        case CURLE_COULDNT_CONNECT:
            if (osErrno == ECONNREFUSED)
                return THttpError(QStringLiteral("Connection refused (#10061): %1").arg(detail),
                                  TFailureKind::NoConnection);
            if (osErrno == ETIMEDOUT)
                return THttpError(QStringLiteral("Connection timed out (#10060): %1").arg(detail),
                                  TFailureKind::NoConnection);
            return THttpError(QStringLiteral("Cannot connect: %1").arg(detail));
        case CURLE_FILESIZE_EXCEEDED: // announced by Content-Length
        case CURLE_WRITE_ERROR:       // found while receiving
            if (aborted)
                return THttpError(QStringLiteral("Request aborted"));
            if (rc == CURLE_FILESIZE_EXCEEDED || bodyTooBig)
                return THttpError(
                    QStringLiteral("Response body exceeds the limit of %1 bytes: %2").arg(maxBody).arg(url));
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return THttpError(QStringLiteral("Only http and https addresses are fetched (%1)").arg(detail));
        case CURLE_TOO_MANY_REDIRECTS:
            return THttpError(QStringLiteral("Too many redirects (%1)").arg(detail));
        // Where libcurl's own words mislead:
        case CURLE_OUT_OF_MEMORY: // also a header line longer than libcurl takes
            if (body.isEmpty())
                return THttpError(QStringLiteral("Response header too large (%1)").arg(detail));
            break;
        case CURLE_PARTIAL_FILE:
            return THttpError(
                QStringLiteral("Connection closed before the whole response arrived (%1)").arg(detail));
        case CURLE_WEIRD_SERVER_REPLY:
            return THttpError(QStringLiteral("Malformed response from the server (%1)").arg(detail));
        default:
            break;
        }
        return THttpError(detail);
    }
};

struct THttpShare::Impl {
    CURLSH* sh = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];

    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Impl*>(self)->locks[data].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Impl*>(self)->locks[data].unlock();
    }
};

THttpShare::THttpShare() : d(std::make_unique<Impl>()) {
    GlobalInit();
    d->sh = curl_share_init();
    if (!d->sh)
        throw THttpError(QStringLiteral("Cannot create the HTTP share"));
    curl_share_setopt(d->sh, CURLSHOPT_LOCKFUNC, &Impl::Lock);
    curl_share_setopt(d->sh, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
    curl_share_setopt(d->sh, CURLSHOPT_USERDATA, d.get());
    // Not the connections: libcurl does not support sharing those between threads that run at once.
    // Not the TLS sessions either: measured, they saved nothing once the authorities are read once,
    // and OpenSSL's handling of a session resumed on several threads is more than we need to trust.
    curl_share_setopt(d->sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

THttpShare::~THttpShare() {
    curl_share_cleanup(d->sh);
}

void* THttpShare::Handle() const {
    return d->sh;
}

THttpClient::THttpClient() : d(std::make_unique<Impl>()) {
    GlobalInit();
    d->h = curl_easy_init();
    if (!d->h)
        throw THttpError(QStringLiteral("Cannot create the HTTP client"));
}

THttpClient::~THttpClient() {
    if (d->h)
        curl_easy_cleanup(d->h);
}

void THttpClient::SetHeader(const QString& name, const QString& value) {
    const QString key = name.toLower();
    if (value.isEmpty())
        d->headers.remove(key);
    else
        d->headers.insert(key, {name, value});
}

QString THttpClient::Header(const QString& name) const {
    return d->headers.value(name.toLower()).second;
}

void THttpClient::SetProxy(const QString& host, const QString& port) {
    d->proxyHost = host;
    d->proxyPort = port;
}

QString THttpClient::ProxyHost() const {
    return d->proxyHost;
}
QString THttpClient::ProxyPort() const {
    return d->proxyPort;
}

void THttpClient::SetIdleTimeoutMs(int ms) {
    d->idleMs = ms;
}
int THttpClient::IdleTimeoutMs() const {
    return d->idleMs;
}
void THttpClient::SetConnectTimeoutMs(int ms) {
    d->connectMs = ms;
}
void THttpClient::SetMaxRedirects(int n) {
    d->maxRedirects = n;
}
void THttpClient::SetAcceptEncoding(const QString& encodings) {
    d->acceptEncoding = encodings;
}
void THttpClient::SetCookieEngine(bool on) {
    d->cookies = on;
}
void THttpClient::SetTls(const TSslContext& tls) {
    d->tls = tls;
}
const TSslContext& THttpClient::Tls() const {
    return d->tls;
}
void THttpClient::SetMaxBodyBytes(qint64 bytes) {
    d->maxBody = bytes;
}
qint64 THttpClient::MaxBodyBytes() const {
    return d->maxBody;
}
void THttpClient::SetBodyGrowthCheck(std::function<bool(qint64)> check) {
    d->growthCheck = std::move(check);
}
void THttpClient::SetAbortCheck(std::function<bool()> check) {
    d->abortCheck = std::move(check);
}
void THttpClient::SetThrowOnErrorStatus(bool on) {
    d->throwOnError = on;
}
void THttpClient::SetTotalTimeLimitMs(int ms) {
    d->totalMs = ms;
}
void THttpClient::SetPrivateAddressesBlocked(bool on) {
    d->blockPrivate = on;
}

void THttpClient::SetShare(std::shared_ptr<THttpShare> share) {
    d->share = std::move(share);
}

THttpConnections::~THttpConnections() {
    if (handle_)
        curl_easy_cleanup(static_cast<CURL*>(handle_));
}

THttpConnections::THttpConnections(THttpConnections&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
}

THttpConnections& THttpConnections::operator=(THttpConnections&& other) noexcept {
    if (this != &other) {
        if (handle_)
            curl_easy_cleanup(static_cast<CURL*>(handle_));
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

THttpConnections THttpClient::TakeConnections() {
    CURL* fresh = curl_easy_init();
    if (!fresh)
        throw THttpError(QStringLiteral("Cannot create the HTTP client"));
    THttpConnections taken(d->h);
    d->h = fresh;
    return taken;
}

void THttpClient::UseConnections(THttpConnections connections) {
    if (!connections)
        return;
    curl_easy_cleanup(d->h);
    d->h = static_cast<CURL*>(connections.handle_);
    connections.handle_ = nullptr;
    curl_easy_setopt(d->h, CURLOPT_COOKIELIST, "ALL");
}

void THttpClient::CloseConnection() {
    // A fresh handle drops the connection cache; settings are applied again on each request.
    curl_easy_cleanup(d->h);
    d->h = curl_easy_init();
}

THttpResponse THttpClient::Get(const QString& url) {
    // Threads are reused: what an earlier request left in this thread's TLS error queue is not ours.
    ERR_clear_error();
    CURL* h = d->h;
    curl_easy_reset(h);
    d->body.clear();
    d->statusLine.clear();
    d->contentType.clear();
    d->retryAfter.clear();
    d->bodyTooBig = false;
    d->idleTimedOut = false;
    d->aborted = false;
    d->lastMoved = -1;
    d->started = d->lastActivity = Clock::now();
    d->blockedAddress.clear();
    d->errbuf[0] = 0;

    const QByteArray u = url.toUtf8();
    // Through a proxy a tunnel to the site is asked for before any callback could refuse it.
    if (d->blockPrivate && !d->proxyHost.isEmpty())
        if (const QString blocked = PrivateAddressOfHost(UrlHost(u.constData())); !blocked.isEmpty())
            throw BlockedAddressError(blocked);
    curl_easy_setopt(h, CURLOPT_URL, u.constData());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SHARE, d->share ? d->share->Handle() : nullptr);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, d->maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, long(d->maxRedirects));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, d->errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::OnWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, d.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, d.get());
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, d.get());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(d->connectMs > 0 ? d->connectMs : d->idleMs));
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(d->maxBody));
    if (!d->acceptEncoding.isEmpty())
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, d->acceptEncoding.toLatin1().constData());
    if (d->cookies)
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    if (d->totalMs > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(d->totalMs));
    if (d->blockPrivate) {
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Impl::OnOpenSocket);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, d.get());
        curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Impl::OnPrereq);
        curl_easy_setopt(h, CURLOPT_PREREQDATA, d.get());
    }

    QByteArray proxy;
    if (!d->proxyHost.isEmpty()) {
        proxy = (d->proxyHost + QLatin1Char(':') + d->proxyPort).toUtf8();
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.constData());
    } else {
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    }

    QByteArray cert = d->tls.CertFile.toUtf8(), key = d->tls.KeyFile.toUtf8(),
               pass = d->tls.KeyPassphrase.toUtf8();
    if (!cert.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_SSLCERT, cert.constData());
        curl_easy_setopt(h, CURLOPT_SSLKEY, key.constData());
        curl_easy_setopt(h, CURLOPT_KEYPASSWD, pass.constData());
    }
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, d->tls.VerifyPeer ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, d->tls.VerifyPeer ? 2L : 0L);
    // The authorities come from the process-wide store the callback installs, not from a
    // bundle libcurl would read again for every connection.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &Impl::OnSslCtx);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, d.get());

    curl_slist* list = nullptr;
    for (const auto& [name, value] : std::as_const(d->headers))
        list = curl_slist_append(list, (name + QStringLiteral(": ") + value).toUtf8().constData());
    if (!d->headers.contains(QStringLiteral("accept")))
        list = curl_slist_append(list, "Accept:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

    const CURLcode rc = curl_easy_perform(h);
    curl_slist_free_all(list);
    if (rc != CURLE_OK)
        throw d->Failure(rc, url);

    THttpResponse r;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    r.Status = int(status);
    char* eff = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff);
    r.EffectiveUrl = eff ? QString::fromUtf8(eff) : url;
    r.ContentType = d->contentType;
    if (d->throwOnError && status >= 400 && status != 401 && status != 407)
        throw THttpError(d->ReasonPhrase(int(status)), int(status), d->retryAfter,
                         std::exchange(d->body, {}));
    r.Body = std::move(d->body);
    d->body = QByteArray();
    return r;
}

QString ReasonPhraseFor(int status) {
    switch (status) {
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 405:
        return QStringLiteral("Method Not Allowed");
    case 407:
        return QStringLiteral("Proxy Authentication Required");
    case 408:
        return QStringLiteral("Request Timeout");
    case 410:
        return QStringLiteral("Gone");
    case 429:
        return QStringLiteral("Too Many Requests");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 501:
        return QStringLiteral("Not Implemented");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    default:
        return QStringLiteral("HTTP status %1").arg(status);
    }
}

bool IsPrivateAddress(const QString& address) {
    QByteArray text = address.toLatin1();
    const qsizetype zone = text.indexOf('%'); // fe80::1%eth0
    if (zone >= 0)
        text.truncate(zone);
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1)
        return IsPrivateV4(reinterpret_cast<const uint8_t*>(&v4));
    if (inet_pton(AF_INET6, text.constData(), &v6) == 1)
        return IsPrivateV6(v6.s6_addr);
    return false;
}
