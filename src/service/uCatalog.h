#pragma once
// The directory service's catalog: the run's request shape, key discovery, the response check,
// the client profiles and the network advice. Pure functions except the Build* helpers,
// which configure a client.

#include "common/uErrors.h"
#include "service/uCatalogPages.h"
#include "service/uCatalogRequest.h"
#include "service/uHttpClient.h"
#include "service/uJson.h"
#include "service/uSettings.h"

#include <QString>
#include <QStringList>

// The shape of a run's requests, kept by the job for the whole run: how many cards one request
// asks for and the page size of its lists (the settings', or the classic plan's: one card a
// request, rubric pages of 20, search and building pages of 23), and the step down to smaller
// pages once the service refused a size.
struct TRequestShape {
    static constexpr int kClassicRubricPageSize = 20;
    static constexpr int kClassicSearchPageSize = 23; // firm search and building pages
    static constexpr int kAddressSearchPageSize = 10; // never paged
    // The page size a run falls back to when the service refuses its own.
    static constexpr int kFallbackPageSize = 20;

    int CardsPerRequest = 1;
    int RubricPageSize = kClassicRubricPageSize;
    int SearchPageSize = kClassicSearchPageSize;
    bool Classic = true;      // the older plan's requests exactly: never stepped down
    bool SteppedDown = false; // the service refused a page size in this run

    static TRequestShape Of(const TAppSettings& settings);
    // The page size of a list of this kind.
    int PageSize(TRequestKind kind) const;
    // Smaller pages for the rest of the run after a refusal of `refusedSize`: false when they would
    // change nothing (the classic plan, a step down taken already, pages no larger than the fallback).
    bool StepDown(int refusedSize);
};

// True for the service's refusal of a page size, by the error type and parameter its answer gives.
bool IsPageSizeRefusal(const std::exception& e);

// `text` with the value of every "key=" parameter, and `key` itself wherever it stands, as "***":
// for log lines, crash reports and files.
QString WithKeysMasked(const QString& text, const QString& key = {});

// The key after the first "\"webApiKey\":\"" up to the next quote; empty when absent.
QString FindApiKey(const QString& homePageText);

// The catalog answer check: throws TFailure("broken response from 2gis server") when the
// text lacks "\"api_version\"", and a failure carrying meta.error.message (or "meta.code N")
// when the answer reports an error of its own with meta.code 400 or above (with its error type and
// the parameter the message names in the service's "Param 'NAME'" form). The service's "nothing
// found" (meta.code 404, type itemNotFound) is an answer with no items, not a failure.
enum class TCatalogAnswer { Items, NothingFound };
TCatalogAnswer CheckCatalogResponse(const QByteArray& body); // UTF-8, as it came
TCatalogAnswer CheckCatalogResponse(const QString& text);
// The same check, leaving the parsed answer in `parsed` for the reader: an answer is parsed once.
TCatalogAnswer CheckCatalogResponse(const QByteArray& body, TJson& parsed);

// The service's "nothing found": meta.code 404 with the error type itemNotFound.
bool IsNothingFoundAnswer(const QByteArray& body);
// The service's refusal of a method as such (a retired one): an HTTP 404 or 410 whose body is not
// the "nothing found" form, or an answer whose meta.code is 404 or 410 with another error type or
// none. `httpStatus` is the answer's status (200 for one that came without an error status).
bool IsRetiredMethodAnswer(int httpStatus, const QByteArray& body);

// The proxy named by the first line of proxy.txt: host before the first ':', port after it.
struct TProxySetting {
    QString Host, Port;
    bool IsSet() const { return !Host.isEmpty() || !Port.isEmpty(); }
};
TProxySetting ParseProxyLines(const QStringList& lines);
// Reads proxy.txt from `path`; a missing or empty file, or a first line without ':' is no proxy.
TProxySetting ReadProxyFile(const QString& path);
// With proxy rotation on: every line that reads as HOST:PORT (surrounding blanks dropped, a port
// of 1 to 65535), in file order; other lines are passed over.
QList<TProxySetting> ParseProxyList(const QStringList& lines);
QList<TProxySetting> ReadProxyList(const QString& path);

// Empty when the proxy can be used: a host name or IPv4 address and a port of 1 to 65535.
// Otherwise what is wrong, for the line "proxy.txt: ..." (the file's text shown escaped).
QString ProxyProblem(const TProxySetting& proxy);
// Text from outside shown in a log line: printable ASCII stays, anything else becomes \xNN or
// \uNNNN, and more than `maxChars` characters are cut with "...".
QString EscapedForLog(const QString& text, int maxChars = 80);

// True for a failure that asks for the network advice: the service could not be reached at all.
bool NeedsNetworkAdvice(const TOutcome& outcome);
// The policy of a failure as it was raised: its kind and, for an HTTP error, its status.
TFailurePolicy FailurePolicyOf(const std::exception& e);
// The advice lines (four lines and an empty line), without time stamps.
QStringList NetworkAdviceLines(const TAppSettings& settings);

// The two client profiles. The job's client gets its cookie and no Referer; the loaders'
// client gets the home page address with the http scheme as Referer.
enum class TClientRole { HarvestJob, ListLoader };
void ApplyServiceProfile(THttpClient& client, TClientRole role, const TAppSettings& settings,
                         const TSslContext& tls, int idleTimeoutMs = 120000);
// The service home page address with "https" replaced by "http".
QString HttpReferer(const TAppSettings& settings);

extern const char* const kJobUserAgent;
extern const char* const kLoaderUserAgent;
extern const char* const kJobCookie;
