#include "uTestServer.h"

#include <httplib.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Shared with content providers, which may outlive a handler call.
struct TStopSignal {
    std::mutex Mutex;
    std::condition_variable Cv;
    bool Stopped = false;

    // false when stopped before `ms` passed
    bool Wait(std::chrono::milliseconds ms) {
        std::unique_lock lock(Mutex);
        return !Cv.wait_for(lock, ms, [&] { return Stopped; });
    }
    bool IsStopped() {
        std::lock_guard lock(Mutex);
        return Stopped;
    }
};

bool EqualNoCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y)); });
}

int PortOf(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return -1;
}

// cpp-httplib does not hand the socket to handlers. A TLS request knows it; for plain HTTP the one
// descriptor whose two ends carry the request's ports is it. Only faults need this.
int ConnectionSocket(const httplib::Request& req) {
    if (req.ssl)
        return SSL_get_fd(req.ssl);
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    const int maxFd = int(std::min<rlim_t>(lim.rlim_cur, 65536));
    for (int fd = 0; fd < maxFd; ++fd) {
        sockaddr_storage local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || PortOf(local) != req.local_port)
            continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) == 0 && PortOf(peer) == req.remote_port)
            return fd;
    }
    return -1;
}

// Lets what was written reach the client before a reset throws the unsent rest away.
void WaitUntilSent(int fd) {
    for (int i = 0; i < 200; ++i) {
        int pending = 0;
        if (ioctl(fd, TIOCOUTQ, &pending) != 0 || pending == 0)
            return;
        std::this_thread::sleep_for(1ms);
    }
}

// A TCP reset now. Disconnecting with AF_UNSPEC makes Linux send the RST at once while the descriptor
// stays owned (and later closed) by the server.
void ResetConnection(int fd) {
    if (fd < 0)
        return;
    linger lg{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    sockaddr unspec{};
    unspec.sa_family = AF_UNSPEC;
    (void)connect(fd, &unspec, sizeof unspec); // only dissolves the association: nothing to act on
}

bool PeerGone(int fd) {
    if (fd < 0)
        return false;
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

std::string ClientCertCn(const httplib::Request& req) {
    if (!req.ssl)
        return {};
    X509* peer = SSL_get1_peer_certificate(req.ssl);
    if (!peer)
        return {};
    char cn[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn);
    X509_free(peer);
    return cn;
}

} // namespace

std::string TRecordedRequest::Header(const std::string& name) const {
    for (const auto& [k, v] : Headers)
        if (EqualNoCase(k, name))
            return v;
    return {};
}

bool TRecordedRequest::HasHeader(const std::string& name) const {
    return std::any_of(Headers.begin(), Headers.end(),
                       [&](const auto& h) { return EqualNoCase(h.first, name); });
}

std::string TRecordedRequest::Param(const std::string& name) const {
    const auto it = Params.find(name);
    return it == Params.end() ? std::string() : it->second;
}

TReply TReply::Text(std::string body, int status, std::string contentType) {
    TReply r;
    r.Status = status;
    r.Body = std::move(body);
    r.ContentType = std::move(contentType);
    return r;
}

TReply TReply::Redirect(const std::string& location, int status) {
    TReply r;
    r.Status = status;
    r.Headers.emplace_back("Location", location);
    return r;
}

std::string CompressBody(const std::string& data, const std::string& encoding) {
    int windowBits = 0;
    if (encoding == "gzip")
        windowBits = 15 + 16;
    else if (encoding == "deflate")
        windowBits = 15;
    else
        return data;
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, uLong(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

struct TTestServer::TImpl {
    TTestServerOptions Options;
    const TTestCa* Ca = nullptr;
    std::unique_ptr<httplib::Server> Server;
    std::thread Listener;
    int Port = 0;
    bool Started = false;
    std::shared_ptr<TStopSignal> Stop = std::make_shared<TStopSignal>();

    mutable std::mutex RecMutex;
    mutable std::condition_variable RecCv;
    std::deque<TRecordedRequest> Recorded;
    size_t Received = 0;

    // TLS names other than localhost get a certificate of their own (see IssueHostCertPem).
    std::mutex CertMutex;
    std::map<std::string, X509*> HostCerts;
    EVP_PKEY* ServerKey = nullptr;

    ~TImpl() {
        for (auto& [name, cert] : HostCerts)
            X509_free(cert);
        EVP_PKEY_free(ServerKey);
    }

    X509* CertFor(const std::string& host) {
        std::lock_guard lock(CertMutex);
        auto it = HostCerts.find(host);
        if (it != HostCerts.end())
            return it->second;
        const std::string pem = IssueHostCertPem(*Ca, host);
        BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
        X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        HostCerts[host] = cert;
        return cert;
    }

    static int OnServerName(SSL* ssl, int*, void* arg) {
        auto* self = static_cast<TImpl*>(arg);
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        if (!name || EqualNoCase(name, "localhost"))
            return SSL_TLSEXT_ERR_OK;
        try {
            if (X509* cert = self->CertFor(name)) {
                SSL_use_certificate(ssl, cert);
                SSL_use_PrivateKey(ssl, self->ServerKey);
            }
        } catch (const std::exception&) {
            // the default certificate then fails the client's name check, which is the honest outcome
        }
        return SSL_TLSEXT_ERR_OK;
    }

    bool SetupTls(SSL_CTX& ctx) {
        if (SSL_CTX_use_certificate_chain_file(&ctx, Ca->ServerCertFile.toLocal8Bit().constData()) != 1 ||
            SSL_CTX_use_PrivateKey_file(&ctx, Ca->ServerKeyFile.toLocal8Bit().constData(),
                                        SSL_FILETYPE_PEM) != 1)
            return false;
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        const std::string keyPem = ReadPemFile(Ca->ServerKeyFile);
        BIO* bio = BIO_new_mem_buf(keyPem.data(), int(keyPem.size()));
        ServerKey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        SSL_CTX_set_tlsext_servername_callback(&ctx, &TImpl::OnServerName);
        SSL_CTX_set_tlsext_servername_arg(&ctx, this);
        if (Options.ClientCert != TTestServerOptions::TClientCert::Ignore) {
            const QByteArray caFile = Ca->CaCertFile.toLocal8Bit();
            if (SSL_CTX_load_verify_locations(&ctx, caFile.constData(), nullptr) != 1)
                return false;
            SSL_CTX_set_client_CA_list(&ctx, SSL_load_client_CA_file(caFile.constData()));
            int mode = SSL_VERIFY_PEER;
            if (Options.ClientCert == TTestServerOptions::TClientCert::Require)
                mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
            SSL_CTX_set_verify(&ctx, mode, nullptr);
        }
        return true;
    }

    void Record(const httplib::Request& req) {
        TRecordedRequest r = TTestServer::Describe(req);
        {
            std::lock_guard lock(RecMutex);
            r.Sequence = int(++Received);
            Recorded.push_back(std::move(r));
            while (Recorded.size() > Options.MaxRecorded)
                Recorded.pop_front();
        }
        RecCv.notify_all();
    }
};

TTestServer::TTestServer(TTestServerOptions options) : d(std::make_unique<TImpl>()) {
    d->Options = options;
    if (options.Tls) {
        d->Ca = options.Ca ? options.Ca : &DefaultTestCa();
        d->Server = std::make_unique<httplib::SSLServer>([this](SSL_CTX& ctx) { return d->SetupTls(ctx); });
        if (!d->Server->is_valid())
            throw std::runtime_error("test server: TLS set-up failed");
    } else {
        d->Ca = options.Ca;
        d->Server = std::make_unique<httplib::Server>();
    }
    const int threads = std::max(1, options.Threads);
    d->Server->new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    d->Server->set_tcp_nodelay(true);
    d->Server->set_keep_alive_max_count(1000);
    d->Server->set_keep_alive_timeout(std::max(1, options.KeepAliveSeconds));
    d->Server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        d->Record(req);
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

TTestServer::~TTestServer() {
    Stop();
}

void TTestServer::On(const std::string& pathPattern, THandler handler) {
    d->Server->Get(pathPattern,
                   [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
                       Send(req, res, handler(Describe(req)));
                   });
}

httplib::Server& TTestServer::Raw() {
    return *d->Server;
}

namespace {
// The packaged server library listens with a backlog of 5, so a burst of parallel connections
// (a crawl pool starts up to 50) loses SYNs and waits a second for each retry. Listening again
// on the bound socket raises the backlog.
void RaiseListenBacklog(int port) {
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET ||
            ntohs(addr.sin_port) != port)
            continue;
        int accepting = 0;
        socklen_t optlen = sizeof accepting;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &optlen) == 0 && accepting)
            ::listen(fd, 1024);
    }
}
} // namespace

void TTestServer::Start() {
    if (d->Started)
        return;
    // A client that hangs up mid-answer must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
    if (d->Options.Port > 0) {
        if (!d->Server->bind_to_port(d->Options.Address, d->Options.Port))
            throw std::runtime_error("test server: cannot bind port " + std::to_string(d->Options.Port));
        d->Port = d->Options.Port;
    } else {
        d->Port = d->Server->bind_to_any_port(d->Options.Address);
        if (d->Port <= 0)
            throw std::runtime_error("test server: cannot bind");
    }
    RaiseListenBacklog(d->Port);
    d->Listener = std::thread([this] { d->Server->listen_after_bind(); });
    d->Started = true;
    // stop() is only honoured once the accept loop runs
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!d->Server->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
}

void TTestServer::Stop() {
    if (!d->Started)
        return;
    {
        std::lock_guard lock(d->Stop->Mutex);
        d->Stop->Stopped = true;
    }
    d->Stop->Cv.notify_all();
    d->Server->stop();
    if (d->Listener.joinable())
        d->Listener.join();
    d->Started = false;
}

int TTestServer::Port() const {
    return d->Port;
}

QString TTestServer::BaseUrl() const {
    return d->Options.Tls
               ? QStringLiteral("https://localhost:%1").arg(d->Port)
               : QStringLiteral("http://%1:%2").arg(QString::fromStdString(d->Options.Address)).arg(d->Port);
}

const TTestCa& TTestServer::Ca() const {
    return d->Ca ? *d->Ca : DefaultTestCa();
}

bool TTestServer::IsTls() const {
    return d->Options.Tls;
}

bool TTestServer::Sleep(int ms) const {
    return d->Stop->Wait(std::chrono::milliseconds(ms));
}

bool TTestServer::Stopping() const {
    return d->Stop->IsStopped();
}

void TTestServer::Send(const httplib::Request& req, httplib::Response& res, const TReply& reply) const {
    if (reply.DelayMs > 0)
        d->Stop->Wait(std::chrono::milliseconds(reply.DelayMs));
    const TFault fault = reply.Fault;
    if (fault.Kind == TFault::TKind::Drop) {
        ResetConnection(ConnectionSocket(req));
        return;
    }
    res.status = reply.Status;
    for (const auto& [name, value] : reply.Headers)
        res.set_header(name, value);
    auto body = std::make_shared<std::string>(reply.Body);
    if (!reply.ContentEncoding.empty()) {
        *body = CompressBody(*body, reply.ContentEncoding);
        res.set_header("Content-Encoding", reply.ContentEncoding);
    }
    if (body->empty()) {
        res.set_header("Content-Length", "0");
        if (!reply.ContentType.empty())
            res.set_header("Content-Type", reply.ContentType);
        return;
    }
    // A sized provider keeps the server from compressing on its own and lets a fault cut in anywhere.
    size_t cut = body->size();
    if (fault.Kind != TFault::TKind::None)
        cut = std::min(fault.AfterBytes == TFault::kHalf ? body->size() / 2 : fault.AfterBytes,
                       body->size() - 1);
    const int fd = fault.Kind == TFault::TKind::None ? -1 : ConnectionSocket(req);
    auto faultPending = std::make_shared<bool>(fault.Kind != TFault::TKind::None);
    std::shared_ptr<TStopSignal> stop = d->Stop;
    res.set_content_provider(
        body->size(), reply.ContentType,
        [body, cut, fault, fd, faultPending, stop](size_t offset, size_t length, httplib::DataSink& sink) {
            if (*faultPending && offset < cut)
                return sink.write(body->data() + offset, cut - offset);
            if (fault.Kind == TFault::TKind::Trickle) {
                if (!stop->Wait(std::chrono::milliseconds(fault.StallMs)) || PeerGone(fd))
                    return false;
                return sink.write(body->data() + offset, 1);
            }
            if (*faultPending && offset == cut) {
                if (fault.Kind == TFault::TKind::Reset) {
                    WaitUntilSent(fd);
                    ResetConnection(fd);
                    return false;
                }
                const auto until =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(fault.StallMs);
                while (fault.StallMs < 0 || std::chrono::steady_clock::now() < until) {
                    if (!stop->Wait(50ms) || PeerGone(fd))
                        return false;
                }
                *faultPending = false;
            }
            return sink.write(body->data() + offset, length);
        });
}

std::vector<TRecordedRequest> TTestServer::Requests() const {
    std::lock_guard lock(d->RecMutex);
    return {d->Recorded.begin(), d->Recorded.end()};
}

size_t TTestServer::RequestCount() const {
    std::lock_guard lock(d->RecMutex);
    return d->Received;
}

void TTestServer::ClearRequests() {
    std::lock_guard lock(d->RecMutex);
    d->Recorded.clear();
    d->Received = 0;
}

bool TTestServer::WaitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock lock(d->RecMutex);
    return d->RecCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return d->Received >= count; });
}

TRecordedRequest TTestServer::Describe(const httplib::Request& req) {
    TRecordedRequest r;
    r.Method = req.method;
    r.Target = req.target;
    r.Path = req.path;
    r.Host = req.get_header_value("Host");
    for (const auto& [k, v] : req.params)
        r.Params.emplace(k, v);
    for (const auto& [k, v] : req.headers) {
        // cpp-httplib files the connection's addresses among the headers
        if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
            continue;
        r.Headers.emplace_back(k, v);
    }
    r.Tls = req.ssl != nullptr;
    r.ClientCertSubject = ClientCertCn(req);
    r.RemotePort = req.remote_port;
    return r;
}
