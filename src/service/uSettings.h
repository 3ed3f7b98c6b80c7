#pragma once
// The settings of the system, read from "kestrune.ini" in the data directory.
// Every key is optional; the defaults are the production values.

#include <QString>
#include <QStringList>

struct TAppSettings {
    QString DataDir;                                                // where every file of the program lives
    QString HomeUrl = QStringLiteral("https://2gis.ru/");           // [service] HomeUrl
    QString CatalogApiHost = QStringLiteral("catalog.api.2gis.ru"); // [service] CatalogApiHost
    bool RotateProxies = false; // [service] RotateProxies: every HOST:PORT line of proxy.txt, in turn
    int OutageWaitMinutes = 30; // [service] OutageWaitMinutes: how long an unreachable service is waited for
    bool SplitCappedLists = true; // [service] SplitCappedLists: read a capped list in map windows
    int CardsPerRequest = 50;     // [service] CardsPerRequest: firm ids in one card request, 1..100
    int ListPageSize = 50;        // [service] ListPageSize: firms on a list, search or building page, 1..50
    bool ClassicRequests = false; // [service] ClassicRequests: one card a request, pages of 20 and 23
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
    int SiteConnectionsPerHost =
        6; // [sitecrawl] ConnectionsPerHost: a site's pages under way at once; 0: all
    QString CodePage = QStringLiteral("Windows-1251");      // [text] CodePage
    QString ShortDateFormat = QStringLiteral("dd.MM.yyyy"); // [text] ShortDateFormat
    QString LongTimeFormat = QStringLiteral("H:mm:ss");     // [text] LongTimeFormat
    bool Workbook = true; // [output] Workbook: dataN.xlsx beside every dataN.csv

    // Reads DataDir/kestrune.ini when present; missing keys keep their defaults.
    static TAppSettings Load(const QString& dataDir);
    // Applies the process-wide parts (code page, time stamp formats).
    void ApplyProcessWide() const;
    // An absolute path of a file in the data directory.
    QString DataFile(const QString& name) const;
};
