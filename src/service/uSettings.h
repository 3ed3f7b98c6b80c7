#pragma once
// The settings of the system, read from "kestrune.ini" in the data directory.
// Every key is optional; the defaults are the production values. SettingKeys() below is the one
// list of the keys: a key is a member here (its initial value the default) and a row there.

#include <QString>
#include <QStringList>
#include <limits>
#include <variant>
#include <vector>

class QSettings;

struct TAppSettings {
    QString DataDir;                                                // where every file of the program lives
    QString HomeUrl = QStringLiteral("https://2gis.ru/");           // [service] HomeUrl
    QString CatalogApiHost = QStringLiteral("catalog.api.2gis.ru"); // [service] CatalogApiHost
    bool RotateProxies = false; // [service] RotateProxies: every HOST:PORT line of proxy.txt, in turn
    int OutageWaitMinutes = 30; // [service] OutageWaitMinutes: how long an unreachable service is waited for
    // [service] GiveUpAfterMinutes: a run whose every request fails for one reason this long ends
    // as failed with it; 0 never gives up.
    int GiveUpAfterMinutes = 10;
    bool SplitCappedLists = true; // [service] SplitCappedLists: read a capped list in map windows
    int CardsPerRequest = 50;     // [service] CardsPerRequest: firm ids in one card request, 1..100
    int ListPageSize = 50;        // [service] ListPageSize: firms on a list, search or building page, 1..50
    bool ClassicRequests = false; // [service] ClassicRequests: one card a request, pages of 20 and 23
    // [service] CatalogApi: the firm methods a run asks, "2.0", "3.0", or "auto" (2.0 until the
    // service refuses one of them as a method, then 3.0 for the rest of the run and its resume).
    QString CatalogApi = QStringLiteral("auto");
    // [service] ApiKey, or the environment's KESTRUNE_API_KEY, which wins: the operator's own key,
    // used instead of the home page's. A secret: never logged or written anywhere.
    QString ApiKey;
    int MaxRequests = 0; // [service] MaxRequests: catalog requests a run may make; 0 = no limit
    QString KeyPassphrase = QStringLiteral("quillfen");                         // [tls] KeyPassphrase
    QString ExtraCaFile;                                                        // [tls] ExtraCaFile
    QString HelpUrl1 = QStringLiteral("https://support.kaspersky.ru/15560");    // [advice] HelpUrl1
    QString HelpUrl2 = QStringLiteral("https://www.comss.ru/page.php?id=7262"); // [advice] HelpUrl2
    QString ExcludedEmail = QStringLiteral("feedback@liveinternet.ru");         // [extraction] ExcludedEmail
    QStringList NeverFetch;                                                     // [sitecrawl] NeverFetch
    int PageTimeLimitMs = 60000;         // [sitecrawl] PageTimeLimit, in seconds: one firm-site fetch at most
    bool AllowPrivateAddresses = false;  // [sitecrawl] AllowPrivateAddresses: firm sites on local networks
    bool VerifySiteCertificates = false; // [sitecrawl] VerifyCertificates
    qint64 MaxBodyBytes = 64ll * 1024 * 1024; // [http] MaxBodyBytes
    qint64 MaxPageBytes = 4ll * 1024 * 1024;  // [sitecrawl] MaxPageBytes: one firm-site page, decoded
    int SiteFailureWindDownMs = 0;            // [sitecrawl] FailureWindDownMs: pause after a failed home page
    int FirmsAtOnce = 8;                      // [sitecrawl] FirmsAtOnce: firms whose sites load at once
    // [sitecrawl] ConnectionsPerHost: a site's pages under way at once; 0: all. All by default: on
    // loopback 6 made one firm at a time slower (two rounds of linked pages) for too little CPU.
    int SiteConnectionsPerHost = 0;
    QString CodePage = QStringLiteral("Windows-1251");      // [text] CodePage
    QString ShortDateFormat = QStringLiteral("dd.MM.yyyy"); // [text] ShortDateFormat
    QString LongTimeFormat = QStringLiteral("H:mm:ss");     // [text] LongTimeFormat
    bool Workbook = true;     // [output] Workbook: dataN.xlsx beside every dataN.csv
    bool ExtraColumns = true; // [output] ExtraColumns: the lead columns; false writes the tables of old
    QStringList OnlyWith;     // [output] OnlyWith: kinds of contact a written row must have (LeadKindNames)
    // [output] MinRating: the least rating of a written row, 0..5; NaN: none
    double MinRating = std::numeric_limits<double>::quiet_NaN();

    // The values of kestrune.ini that were not taken as written, one log line each for the start
    // of a run ("Настройка [service] OutageWaitMinutes=abc не прочитана, берём 30").
    QStringList SettingNotes;

    // Reads DataDir/kestrune.ini when present; missing keys keep their defaults.
    static TAppSettings Load(const QString& dataDir);
    // Applies the process-wide parts (code page, time stamp formats).
    void ApplyProcessWide() const;
    // An absolute path of a file in the data directory.
    QString DataFile(const QString& name) const;
};

// The kinds of contact [output] OnlyWith names: phone (any number), mobile, email, site, messenger.
const QStringList& LeadKindNames();

// The kinds of key. A whole number out of Low..High takes the nearest bound.
template <class T> struct TNumberKey {
    T TAppSettings::*Field;
    T Low, High;
};
using TIntKey = TNumberKey<int>;
using TInt64Key = TNumberKey<qint64>;
// A decimal number with a dot; NaN in the member is none, which an empty value leaves as it is.
struct TDecimalKey {
    double TAppSettings::*Field;
    double Low, High;
};
// A decimal number of seconds in the file, kept in milliseconds.
struct TSecondsKey {
    int TAppSettings::*FieldMs;
    int LowMs, HighMs;
};
// true/false, yes/no, on/off or 1/0, in any letter case.
struct TBoolKey {
    bool TAppSettings::*Field;
};
// A text; with Allowed, only one of those (in any letter case, kept as Allowed spells it). A
// Secret is never shown in a note.
struct TTextKey {
    QString TAppSettings::*Field;
    QStringList Allowed = {};
    bool Secret = false;
};
// Comma-separated texts, empty ones dropped; with Allowed, each must be one of those.
struct TListKey {
    QStringList TAppSettings::*Field;
    QStringList Allowed = {};
};

struct TSettingKey {
    const char* Section;
    const char* Name;
    std::variant<TIntKey, TInt64Key, TDecimalKey, TSecondsKey, TBoolKey, TTextKey, TListKey> Kind;
};

// Every key of kestrune.ini, in the order of the README's settings table.
const std::vector<TSettingKey>& SettingKeys();

// Reads `keys` from `ini` into `settings`. A value that does not read as its key's kind keeps
// the member's value; a number out of range takes the nearest bound; each is named in `notes`.
void ReadSettingKeys(const QSettings& ini, const std::vector<TSettingKey>& keys, TAppSettings& settings,
                     QStringList& notes);

// The member of `key` in `settings` as kestrune.ini would hold it ("30", "true", "0.001", "a, b").
QString SettingValueText(const TSettingKey& key, const TAppSettings& settings);
