#pragma once
// A loopback HTTP or HTTPS server for tests: an ephemeral port on 127.0.0.1, its own listener thread
// and a pool of worker threads, a record of every request it received, and answers that can misbehave
// on purpose (delay, a reset or a stall in the middle of the body, a connection dropped unanswered).
//
// Threads: the owner constructs it, registers handlers (On, or Raw() for full control), calls Start()
// and later Stop() (or lets the destructor do it). Handlers run on the pool threads, several at a time,
// so they must be thread-safe. Requests(), RequestCount(), WaitForRequests() and ClearRequests() may be
// called from any thread at any time.
//
// Raw() hands out the underlying cpp-httplib server; include <httplib.h> only in the files that use it.
// Its pre-routing handler is taken by the recorder.

#include "uTestCa.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// How one answer misbehaves once its status line and headers are out.
struct TFault {
    enum class TKind { None, Reset, Stall, Drop, Trickle };
    static constexpr size_t kHalf = size_t(-1);

    TKind Kind = TKind::None;
    size_t AfterBytes = kHalf; // Reset, Stall: body bytes sent before (kHalf: half the body)
    int StallMs = -1;          // Stall: -1 lasts until the server stops or the client hangs up;
                               // otherwise the rest of the body follows after the pause.
                               // Trickle: the pause before each byte of the rest

    static TFault None() { return {}; }
    // The connection is reset (TCP RST) after `afterBytes` of the body.
    static TFault Reset(size_t afterBytes = kHalf) { return {TKind::Reset, afterBytes, -1}; }
    // The body stops after `afterBytes` for `ms` milliseconds (-1: never resumes).
    static TFault Stall(size_t afterBytes = kHalf, int ms = -1) { return {TKind::Stall, afterBytes, ms}; }
    // The connection is reset before any byte of the answer.
    static TFault Drop() { return {TKind::Drop, 0, -1}; }
    // After `afterBytes`, the rest of the body comes one byte every `msPerByte`.
    static TFault Trickle(size_t afterBytes, int msPerByte) {
        return {TKind::Trickle, afterBytes, msPerByte};
    }
};

// One answer. The body is sent with a Content-Length, exactly as given (never re-encoded by the server).
struct TReply {
    int Status = 200; // the reason phrase is the standard one ("Internal Server Error" for 500)
    std::string ContentType = "text/html; charset=utf-8";
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string ContentEncoding; // "gzip" or "deflate": the body is compressed so and the header set
    int DelayMs = 0;             // waited before anything is sent (cut short by Stop)
    TFault Fault;

    static TReply Text(std::string body, int status = 200,
                       std::string contentType = "text/html; charset=utf-8");
    static TReply Redirect(const std::string& location, int status = 302);
};

struct TRecordedRequest {
    int Sequence = 0;                               // arrival number on its server, from 1
    std::string Method;                             // "GET"
    std::string Target;                             // path and query exactly as sent (still percent-encoded)
    std::string Path;                               // decoded path without the query
    std::string Host;                               // the Host header
    std::multimap<std::string, std::string> Params; // decoded query parameters
    std::vector<std::pair<std::string, std::string>> Headers; // by name; the server keeps no arrival order
    bool Tls = false;
    std::string ClientCertSubject; // CN of the certificate the client presented; empty when none
    int RemotePort = 0;            // the client's end of the connection: one port, one connection

    std::string Header(const std::string& name) const; // first value, name compared without case
    bool HasHeader(const std::string& name) const;
    std::string Param(const std::string& name) const; // first value; empty when absent
};

struct TTestServerOptions {
    enum class TClientCert { Ignore, Request, Require };

    bool Tls = false;
    TClientCert ClientCert = TClientCert::Ignore; // Require: the handshake fails without a cert of the CA
    const TTestCa* Ca = nullptr;                  // TLS; null: DefaultTestCa()
    int Port = 0;                                 // 0: an ephemeral port
    std::string Address = "127.0.0.1";            // any loopback address (127.0.0.2 ...)
    int Threads = 64;            // each open connection holds one, also while it idles between requests
    int KeepAliveSeconds = 5;    // how long an idle connection may hold its thread
    size_t MaxRecorded = 100000; // older requests are forgotten beyond this
};

class TTestServer {
public:
    using THandler = std::function<TReply(const TRecordedRequest&)>;

    explicit TTestServer(TTestServerOptions options = {});
    ~TTestServer();
    TTestServer(const TTestServer&) = delete;
    TTestServer& operator=(const TTestServer&) = delete;

    // GET requests whose path matches the regular expression (whole path) are answered by `handler`.
    void On(const std::string& pathPattern, THandler handler);
    httplib::Server& Raw();

    // Binds and starts serving; returns once the server accepts connections. Throws when it cannot bind.
    void Start();
    // Ends delays and stalls, closes the listener and joins every thread. Idempotent.
    void Stop();

    int Port() const;
    // "https://localhost:PORT" or "http://127.0.0.1:PORT" (no trailing slash).
    QString BaseUrl() const;
    const TTestCa& Ca() const;
    bool IsTls() const;

    // Writes `reply` into an httplib response from inside a Raw() handler, faults included.
    void Send(const httplib::Request& req, httplib::Response& res, const TReply& reply) const;
    // Sleeps up to `ms`; false when the server began to stop meanwhile. For handlers.
    bool Sleep(int ms) const;
    bool Stopping() const;

    std::vector<TRecordedRequest> Requests() const;
    size_t RequestCount() const; // all received since the last ClearRequests, forgotten ones included
    void ClearRequests();
    // Waits until RequestCount() >= count; false after timeoutMs.
    bool WaitForRequests(size_t count, int timeoutMs) const;

    // The recorded form of a request (what handlers registered with On receive).
    static TRecordedRequest Describe(const httplib::Request& req);

private:
    struct TImpl;
    std::unique_ptr<TImpl> d;
};

// gzip (RFC 1952) or deflate (zlib, RFC 1950) of `data`; other names return the data unchanged.
std::string CompressBody(const std::string& data, const std::string& encoding);
