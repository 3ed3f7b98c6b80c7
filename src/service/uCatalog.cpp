#include "service/uCatalog.h"

#include "common/uErrors.h"
#include "common/uTextFile.h"
#include "service/uCardBatch.h"
#include "service/uCatalogPages.h"
#include "service/uJson.h"

#include <QRegularExpression>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

// These constants have external linkage only because the header declares them extern first; a
// const pointer at namespace scope would otherwise be private to this file.
const char* const kJobUserAgent =
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/52.0.2743.116 Safari/537.36";
const char* const kLoaderUserAgent =
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/55.0.2883.87 Safari/537.36";
const char* const kJobCookie =
    "split.performance=false; split.pagination=true; split.newMarkers=true; split.dotMarkers2=true";

TRequestShape TRequestShape::Of(const TAppSettings& settings) {
    if (settings.ClassicRequests)
        return {};
    const int pageSize = qBound(1, settings.ListPageSize, kMaxPageSize);
    return {qBound(1, settings.CardsPerRequest, kMaxCardsPerRequest), pageSize, pageSize, false};
}

int TRequestShape::PageSize(TRequestKind kind) const {
    switch (kind) {
    case TRequestKind::RubricList:
        return RubricPageSize;
    case TRequestKind::FirmSearch:
    case TRequestKind::BuildingList:
        return SearchPageSize;
    case TRequestKind::AddressSearch:
        return kAddressSearchPageSize;
    default:
        return 0;
    }
}

bool TRequestShape::StepDown(int refusedSize) {
    if (Classic || SteppedDown || refusedSize <= kFallbackPageSize)
        return false;
    SteppedDown = true;
    RubricPageSize = qMin(RubricPageSize, kFallbackPageSize);
    SearchPageSize = qMin(SearchPageSize, kFallbackPageSize);
    return true;
}

bool IsPageSizeRefusal(const std::exception& e) {
    return FailurePolicyOf(e).PageSizeRefused;
}

// Two passes: the first masks the value of any key parameter, even a key the caller does not know,
// and the second masks the given key where it stands outside an address. A value ends at "&",
// white space or a quote, so the text around it survives.
QString WithKeysMasked(const QString& text, const QString& key) {
    static const QRegularExpression parameter(QStringLiteral("([?&]key=)[^&\\s\"']*"));
    QString out = text;
    if (out.contains(QLatin1String("key=")))
        out.replace(parameter, QStringLiteral("\\1***"));
    // Replacing an empty string would insert the mask between all characters of the text.
    if (!key.isEmpty())
        out.replace(key, QStringLiteral("***"));
    return out;
}

// A marker without a closing quote also gives an empty key, so a page cut off inside the key does
// not yield part of one.
QString FindApiKey(const QString& homePageText) {
    static const QString marker = QStringLiteral("\"webApiKey\":\"");
    const qsizetype at = homePageText.indexOf(marker);
    if (at < 0)
        return {};
    const qsizetype start = at + marker.size();
    const qsizetype end = homePageText.indexOf(QLatin1Char('"'), start);
    if (end < 0)
        return {};
    return homePageText.mid(start, end - start);
}

namespace {

// The number of the text's first "code" member, which is meta's in the service's answers; -1 when
// there is none. Cheap: an answer is read in full only when it says 400 or more.
long long LeadingCode(const QByteArray& text) {
    static const QByteArray codeMarker("\"code\":");
    const qsizetype at = text.indexOf(codeMarker);
    if (at < 0)
        return -1;
    qsizetype p = at + codeMarker.size();
    while (p < text.size() && (text[p] == ' ' || text[p] == '"'))
        ++p;
    qsizetype e = p;
    while (e < text.size() && text[e] >= '0' && text[e] <= '9')
        ++e;
    return e == p ? -1 : text.mid(p, e - p).toLongLong();
}

TCatalogAnswer CheckCatalogAnswer(const QByteArray& text, TJson* parsed) {
    // A cut-off answer still names api_version, but every later step would read it as empty.
    if (!text.contains("\"api_version\"") || !(parsed ? ParseJsonAnswer(text, *parsed) : IsJsonAnswer(text)))
        throw TFailure(QStringLiteral("broken response from 2gis server"), TFailureKind::BrokenResponse);
    // An error of the service's own (a wrong key, a bad parameter) still carries api_version.
    if (LeadingCode(text) < 400)
        return TCatalogAnswer::Items;
    TJson own;
    if (!parsed && !ParseJsonAnswer(text, own))
        return TCatalogAnswer::Items;
    const TJson& j = parsed ? *parsed : own;
    if (!j.is_object() || !j.contains("meta") || !j["meta"].is_object())
        return TCatalogAnswer::Items;
    const auto& meta = j["meta"];
    if (!meta.contains("code"))
        return TCatalogAnswer::Items;
    long long code = 0;
    const auto& c = meta["code"];
    if (c.is_number_integer())
        code = c.get<long long>();
    else if (c.is_string())
        code = QString::fromStdString(c.get<std::string>()).toLongLong();
    if (code < 400)
        return TCatalogAnswer::Items;
    const TJson noError;
    const auto& error = meta.contains("error") && meta["error"].is_object() ? meta["error"] : noError;
    auto member = [&error](const char* name) {
        return error.contains(name) && error[name].is_string()
                   ? QString::fromStdString(error[name].get<std::string>())
                   : QString();
    };
    if (code == 404 && member("type") == QLatin1String("itemNotFound"))
        return TCatalogAnswer::NothingFound;
    QString message = member("message");
    // The service names a parameter it refuses as "Param 'page_size' is invalid...".
    static const QRegularExpression named(QStringLiteral("^Param '([^']+)'"));
    const QString parameter = named.match(message).captured(1);
    if (message.isEmpty())
        message = QStringLiteral("meta.code %1").arg(code);
    throw TFailure(message, code == 403 ? TFailureKind::KeyRefused : TFailureKind::ServiceError,
                   member("type"), parameter);
}

} // namespace

namespace {

// meta.code and meta.error.type of an answer of the service's own form; code 0 for anything else.
struct TMetaError {
    long long Code = 0;
    QString Type;
};

TMetaError MetaErrorOf(const QByteArray& body) {
    TJson j;
    if (!ParseJsonLenient(body, j))
        return {};
    const TJson& meta = JsonMember(j, "meta");
    const TJson& code = JsonMember(meta, "code");
    TMetaError e;
    if (code.is_number_integer())
        e.Code = code.get<long long>();
    else if (code.is_string())
        e.Code = QString::fromStdString(code.get<std::string>()).toLongLong();
    e.Type = JsonText(JsonMember(meta, "error"), "type");
    return e;
}

} // namespace

bool IsNothingFoundAnswer(const QByteArray& body) {
    const TMetaError e = MetaErrorOf(body);
    return e.Code == 404 && e.Type == QLatin1String("itemNotFound");
}

bool IsRetiredMethodAnswer(int httpStatus, const QByteArray& body) {
    if (httpStatus == 404 || httpStatus == 410)
        return !IsNothingFoundAnswer(body);
    const long long leading = LeadingCode(body);
    if (leading != 404 && leading != 410)
        return false;
    const TMetaError e = MetaErrorOf(body);
    return (e.Code == 404 || e.Code == 410) && e.Type != QLatin1String("itemNotFound");
}

TCatalogAnswer CheckCatalogResponse(const QString& text) {
    return CheckCatalogResponse(text.toUtf8());
}

TCatalogAnswer CheckCatalogResponse(const QByteArray& text) {
    return CheckCatalogAnswer(text, nullptr);
}

TCatalogAnswer CheckCatalogResponse(const QByteArray& text, TJson& parsed) {
    return CheckCatalogAnswer(text, &parsed);
}

// Splits at the first colon and checks nothing else: "host:80:90" gives port "80:90", which
// ProxyProblem then reports.
TProxySetting ParseProxyLines(const QStringList& lines) {
    TProxySetting p;
    if (lines.isEmpty())
        return p;
    const QString& first = lines.first();
    const qsizetype colon = first.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return p;
    p.Host = first.left(colon);
    p.Port = first.mid(colon + 1);
    return p;
}

TProxySetting ReadProxyFile(const QString& path) {
    QStringList lines;
    if (!ReadTextFile(path, lines))
        return {};
    return ParseProxyLines(lines);
}

// Letters are limited to ASCII because isLetterOrNumber also accepts other alphabets. The port's
// digits are checked before toInt, which would accept a sign or blanks. "99999" passes the digit
// check and fails the range.
QString ProxyProblem(const TProxySetting& proxy) {
    bool hostOk = !proxy.Host.isEmpty() && proxy.Host.size() <= 253;
    for (const QChar c : proxy.Host)
        hostOk =
            hostOk && c.unicode() < 128 &&
            (c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_'));
    bool portOk = false;
    const bool digits = !proxy.Port.isEmpty() && proxy.Port.size() <= 5 &&
                        std::all_of(proxy.Port.begin(), proxy.Port.end(),
                                    [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    const int port = digits ? proxy.Port.toInt(&portOk) : 0;
    if (hostOk && portOk && port >= 1 && port <= 65535)
        return {};
    return QStringLiteral("первая строка не вида адрес:порт (\"%1\"), работаем без прокси")
        .arg(EscapedForLog(proxy.Host + QLatin1Char(':') + proxy.Port));
}

// The limit counts characters of the input, so the output can be longer: one Cyrillic letter takes
// six. The backslash is escaped too, as \x5c, so an escape in the log cannot be confused with the
// same characters in the text.
QString EscapedForLog(const QString& text, int maxChars) {
    QString out;
    const qsizetype n = std::min<qsizetype>(text.size(), maxChars);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x20 && c < 0x7F && c != u'\\')
            out += QChar(c);
        else if (c < 0x100)
            out += QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
    }
    if (text.size() > maxChars)
        out += QStringLiteral("...");
    return out;
}

QList<TProxySetting> ParseProxyList(const QStringList& lines) {
    QList<TProxySetting> proxies;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        // The last colon, so that a bracketed IPv6 address keeps its own.
        const qsizetype colon = line.lastIndexOf(QLatin1Char(':'));
        // Skips a line with no colon as well as one with nothing before it.
        if (colon <= 0)
            continue;
        const QString host = line.left(colon), port = line.mid(colon + 1);
        bool ok = false;
        const int number = port.toInt(&ok);
        // toInt alone would accept "+80", so the characters are checked as well.
        const bool digitsOnly = !port.isEmpty() && std::all_of(port.begin(), port.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        if (!ok || !digitsOnly || number < 1 || number > 65535)
            continue;
        // A host with a blank inside is more likely a sentence than an address, such as "my
        // proxy:80".
        if (std::any_of(host.begin(), host.end(), [](QChar c) { return c.isSpace(); }))
            continue;
        proxies.append({host, port});
    }
    return proxies;
}

QList<TProxySetting> ReadProxyList(const QString& path) {
    QStringList lines;
    if (!ReadTextFile(path, lines))
        return {};
    return ParseProxyList(lines);
}

bool NeedsNetworkAdvice(const TOutcome& outcome) {
    return outcome.Failed && FailurePolicy(outcome).NetworkAdvice;
}

TFailurePolicy FailurePolicyOf(const std::exception& e) {
    const auto* http = dynamic_cast<const THttpError*>(&e);
    return FailurePolicy(FailureKindOf(e), http ? http->Status() : 0, RefusedParameterOf(e));
}

QStringList NetworkAdviceLines(const TAppSettings& settings) {
    return {QStringLiteral(
                "Программа не может выйти в интернет для сбора данных с сайта 2гис. Разрешите программе "
                "выходить в интернет в настройках Вашего антивируса."),
            QStringLiteral("Иллюстрированные пошаговые процедуры настройки доступа в интернет на примере "
                           "антивируса Касперского:"),
            settings.HelpUrl1, settings.HelpUrl2, QString()};
}

QString HttpReferer(const TAppSettings& settings) {
    QString r = settings.HomeUrl;
    if (r.startsWith(QLatin1String("https"), Qt::CaseInsensitive))
        r = QStringLiteral("http") + r.mid(5);
    return r;
}

// Only the identifying headers depend on the role. The time, redirect, TLS and body size settings
// below the branch apply to both, so a new limit belongs there.
void ApplyServiceProfile(THttpClient& client, TClientRole role, const TAppSettings& settings,
                         const TSslContext& tls, int idleTimeoutMs) {
    client.SetHeader(QStringLiteral("Accept"), QStringLiteral("text/html, */*"));
    if (role == TClientRole::HarvestJob) {
        client.SetHeader(QStringLiteral("User-Agent"), QString::fromLatin1(kJobUserAgent));
        client.SetHeader(QStringLiteral("Cookie"), QString::fromLatin1(kJobCookie));
    } else {
        client.SetHeader(QStringLiteral("User-Agent"), QString::fromLatin1(kLoaderUserAgent));
        client.SetHeader(QStringLiteral("Referer"), HttpReferer(settings));
    }
    client.SetIdleTimeoutMs(idleTimeoutMs);
    client.SetMaxRedirects(5);
    client.SetTls(tls);
    client.SetMaxBodyBytes(settings.MaxBodyBytes);
}
