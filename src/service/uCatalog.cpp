/*
 * Builds the catalog's request addresses, checks its answers, and reads the settings that clients
 * and proxies are prepared from. A first-page address comes from TCatalogAddresses, with page
 * sizes that TRequestShape can supply; later pages and other page sizes are made by rewriting that
 * text, so the spelling of the page parameters in the builders and the rewriters must stay in
 * step. CheckCatalogResponse sorts an answer into items, nothing found or a thrown TFailure, and
 * the kind of that failure is what IsPageSizeRefusal and FailurePolicyOf go by.
 */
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

// Works on UTF-8 bytes, not characters, so one Cyrillic letter becomes two escapes, while "a b"
// becomes "a%20b". Three output characters per byte is the worst case, hence the reserve.
QString EncodeQuery(const QString& query) {
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    const QByteArray utf8 = query.toUtf8();
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        // Plain char may be signed; without the cast a byte of 0x80 or more would shift to a
        // negative index into hex.
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) {
            out += QLatin1Char(char(b));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 15]);
        }
    }
    return out;
}

// The values go into the address unescaped here and in the other builders; only the free-text
// queries pass through EncodeQuery.
QString TCatalogAddresses::RubricatorOfCity(const QString& region, const QString& key) const {
    return QStringLiteral("https://%1/2.0/catalog/rubric/"
                          "list?parent_id=0&region_id=%2&sort=name&fields=items.rubrics&key=%3")
        .arg(Host, region, key);
}

QString TCatalogAddresses::RubricatorForList(const QString& key) const {
    return QStringLiteral("https://%1/2.0/catalog/rubric/"
                          "list?parent_id=0&region_id=32&locale=ru_RU&sort=name&fields=items.rubrics&key=%2")
        .arg(Host, key);
}

QString TCatalogAddresses::RubricFirmsFirstPage(const QString& rubric, const QString& region,
                                                const QString& key, int pageSize) const {
    // The address must keep "?page=1&" exactly so, because RubricFirmsPage searches for that text
    // to make the later pages.
    return QStringLiteral(
               "https://%1/2.0/catalog/branch/"
               "list?page=1&page_size=%5&rubric_id=%2&region_id=%3&fields=items.region_id,items.org&key=%4")
        .arg(Host, rubric, region, key, QString::number(pageSize));
}

QString TCatalogAddresses::FirmSearchFirstPage(const QString& query, const QString& region,
                                               const QString& key, int pageSize) const {
    // All values go into one arg call on purpose. It fills the placeholders in a single pass,
    // whereas chained calls would take a "%20" inside the encoded query for a placeholder. Here
    // the page number follows another parameter, so its text is "&page=1&", the form
    // SearchOrBuildingPage looks for.
    return QStringLiteral("https://%1/2.0/catalog/branch/search?q=%2&page_size=%5&page=1&region_id=%3"
                          "&fields=dym,request_type,items.adm_div,items.contact_groups,items.flags,items."
                          "address,items.rubrics,items.name_ex,"
                          "items.point,items.external_content,items.org,context_rubrics,markers,widgets,"
                          "filters,items.reviews&key=%4&format=json")
        .arg(Host, EncodeQuery(query), region, key, QString::number(pageSize));
}

// The page size is fixed, so this request does not follow TRequestShape.
QString TCatalogAddresses::AddressSearch(const QString& query, const QString& region,
                                         const QString& key) const {
    return QStringLiteral("https://%1/2.0/geo/search?q=%2&page_size=%5&page=1&region_id=%3"
                          "&fields=items.address,items.adm_div,items.geometry.hover,items.geometry.centroid,"
                          "items.geometry.selection,items.geometry.style,items.floors&key=%4&format=json")
        .arg(Host, EncodeQuery(query), region, key, QString::number(kAddressSearchPageSize));
}

QString TCatalogAddresses::BuildingFirmsFirstPage(const QString& building, const QString& key,
                                                  int pageSize) const {
    return QStringLiteral("https://%1/2.0/catalog/branch/"
                          "list?building_id=%2&page_size=%4&page=1&fields=items.org&key=%3&format=json")
        .arg(Host, building, key, QString::number(pageSize));
}

QString TCatalogAddresses::FirmCard(const QString& firm, const QString& key) const {
    return QStringLiteral("https://%1/2.0/catalog/branch/"
                          "get?id=%2&fields=items.adm_div,items.region_id,items.point,items.links,"
                          "items.name_ex,items.org,items.dates,items.external_content,items.flags,items."
                          "email_for_sending.allowed&key=%3")
        .arg(Host, firm, key);
}

QString TCatalogAddresses::RegionBounds(const QString& region, const QString& key) const {
    return QStringLiteral("https://%1/2.0/region/get?id=%2&fields=items.bounds&key=%3")
        .arg(Host, region, key);
}

// The ids are joined by bare commas and not escaped, so each must already satisfy IsRequestSafeId.
// A list longer than kMaxCardsPerRequest is not cut here; the caller divides it.
QString TCatalogAddresses::FirmCards(const QStringList& firms, const QString& key) const {
    return FirmCard(JoinCardIds(firms), key);
}

// Classic requests take the defaults of the struct and ignore the two size settings. Otherwise the
// settings are clamped: 250 cards become 100, 0 becomes 1, and a list page size of 80 becomes 50
// for both rubric and search pages.
TRequestShape TRequestShape::Of(const TAppSettings& settings) {
    if (settings.ClassicRequests)
        return {};
    return {qBound(1, settings.CardsPerRequest, kMaxCardsPerRequest), qBound(1, settings.ListPageSize, 50),
            qBound(1, settings.ListPageSize, 50)};
}

// The text alone is not enough, since a failure of another kind could quote an address that
// contains page_size; the kind must be the service's own error as well.
bool IsPageSizeRefusal(const std::exception& e) {
    return FailureKindOf(e) == TFailureKind::ServiceError &&
           ErrorText(e).contains(QLatin1String("page_size"));
}

namespace {
const QRegularExpression& PageSizeParameter() {
    // Group 1 keeps the separator and the name for WithPageSize to put back, and group 2 is the
    // number that PageSizeOf reads.
    static const QRegularExpression p(QStringLiteral("([?&]page_size=)(\\d+)"));
    return p;
}
} // namespace

// A size of 0, or one too large for an int, also yields `otherwise`, so the result is positive
// whenever `otherwise` is. That matters to LaterPages, which divides by a page size.
int PageSizeOf(const QString& address, int otherwise) {
    const QRegularExpressionMatch m = PageSizeParameter().match(address);
    bool ok = false;
    const int size = m.hasMatch() ? m.captured(2).toInt(&ok) : 0;
    return ok && size > 0 ? size : otherwise;
}

QString WithPageSize(const QString& address, int size) {
    QString out = address;
    // The replacement for size 50 reads "\150", yet Qt takes it as group 1 followed by "50",
    // because it accepts a second digit only when the pattern has that many groups. The pattern
    // must therefore stay below ten groups.
    return out.replace(PageSizeParameter(), QStringLiteral("\\1") + QString::number(size));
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

// Needs the first page's address: once the number has been changed to 2 the searched text is gone,
// and the address would come back unchanged. The "&" at the end keeps page=1 from matching the
// start of page=10.
QString RubricFirmsPage(const QString& firstPage, int page) {
    QString s = firstPage;
    return s.replace(QLatin1String("?page=1&"), QStringLiteral("?page=%1&").arg(page));
}

// The page_size parameter is not touched, because the searched text needs "=" right after "page".
QString SearchOrBuildingPage(const QString& firstPage, int page) {
    QString s = firstPage;
    return s.replace(QLatin1String("&page=1&"), QStringLiteral("&page=%1&").arg(page));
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

// The shared body of the three public overloads. With `parsed` the answer is parsed into the
// caller's object; with null it is only checked for being JSON. The digits after the first "code"
// are then read straight from the bytes, so an ordinary answer with code 200 returns without a
// second parse.
TCatalogAnswer CheckCatalogAnswer(const QByteArray& text, TJson* parsed) {
    // A cut-off answer still names api_version, but every later step would read it as empty.
    if (!text.contains("\"api_version\"") || !(parsed ? ParseJsonAnswer(text, *parsed) : IsJsonAnswer(text)))
        throw TFailure(QStringLiteral("broken response from 2gis server"), TFailureKind::BrokenResponse);
    // An error of the service's own (a wrong key, a bad parameter) still carries api_version.
    // The first "code" member is meta's; the answer is read in full only when it says 400 or more.
    static const QByteArray codeMarker("\"code\":");
    const qsizetype at = text.indexOf(codeMarker);
    if (at < 0)
        return TCatalogAnswer::Items;
    qsizetype p = at + codeMarker.size();
    // Accepts the number with blanks or a quote before it, so both 404 and "404" are read.
    while (p < text.size() && (text[p] == ' ' || text[p] == '"'))
        ++p;
    qsizetype e = p;
    while (e < text.size() && text[e] >= '0' && text[e] <= '9')
        ++e;
    if (e == p || text.mid(p, e - p).toLongLong() < 400)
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
    // The scan only raised a suspicion. The code is now read from meta itself, as a number or as a
    // string; any other type leaves 0, which counts as no error.
    long long code = 0;
    const auto& c = meta["code"];
    if (c.is_number_integer())
        code = c.get<long long>();
    else if (c.is_string())
        code = QString::fromStdString(c.get<std::string>()).toLongLong();
    if (code < 400)
        return TCatalogAnswer::Items;
    const TJson noError;
    // The lookups below go through const objects, where operator[] must not be given a missing
    // name. That is why contains comes first each time, and why a missing error object is replaced
    // by a null value that contains nothing.
    const auto& error = meta.contains("error") && meta["error"].is_object() ? meta["error"] : noError;
    auto member = [&error](const char* name) {
        return error.contains(name) && error[name].is_string()
                   ? QString::fromStdString(error[name].get<std::string>())
                   : QString();
    };
    // Must stand before the throw: this 404 is a normal empty result, while a 404 of another type
    // is raised as a ServiceError.
    if (code == 404 && member("type") == QLatin1String("itemNotFound"))
        return TCatalogAnswer::NothingFound;
    QString message = member("message");
    if (message.isEmpty())
        message = QStringLiteral("meta.code %1").arg(code);
    // A 403 gets its own kind so that callers can tell a refused key from other service errors.
    throw TFailure(message, code == 403 ? TFailureKind::KeyRefused : TFailureKind::ServiceError);
}

} // namespace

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

// The status is passed along because the kind alone does not carry it; 0 stands for a failure that
// is not an HTTP error.
TFailurePolicy FailurePolicyOf(const std::exception& e) {
    const auto* http = dynamic_cast<const THttpError*>(&e);
    return FailurePolicy(FailureKindOf(e), http ? http->Status() : 0);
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
