#include "service/uSettings.h"

#include "common/uLib.h"
#include "common/uTime.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <climits>

namespace {

// An integer setting: out of range is taken as the nearest bound, what is no number keeps the default.
void ReadBounded(const QSettings& q, const char* key, int& field, int low, int high) {
    bool ok = false;
    const qlonglong v = q.value(QLatin1String(key)).toLongLong(&ok);
    if (ok)
        field = int(std::clamp<qlonglong>(v, low, high));
}

} // namespace

TAppSettings TAppSettings::Load(const QString& dataDir) {
    TAppSettings s;
    s.DataDir = QDir(dataDir).absolutePath();
    const QString ini = s.DataFile(QStringLiteral("kestrune.ini"));
    // A scheduler passes secrets through the environment: it wins over the file.
    const QString envKey = qEnvironmentVariable("KESTRUNE_API_KEY").trimmed();
    if (!QFileInfo::exists(ini)) {
        s.ApiKey = envKey;
        return s;
    }
    QSettings q(ini, QSettings::IniFormat);
    auto str = [&](const char* key, QString& field) {
        const QVariant v = q.value(QLatin1String(key));
        if (v.isValid())
            field = v.toString();
    };
    str("service/HomeUrl", s.HomeUrl);
    str("service/CatalogApiHost", s.CatalogApiHost);
    str("tls/KeyPassphrase", s.KeyPassphrase);
    str("tls/ExtraCaFile", s.ExtraCaFile);
    str("advice/HelpUrl1", s.HelpUrl1);
    str("advice/HelpUrl2", s.HelpUrl2);
    str("extraction/ExcludedEmail", s.ExcludedEmail);
    str("text/CodePage", s.CodePage);
    str("text/ShortDateFormat", s.ShortDateFormat);
    str("text/LongTimeFormat", s.LongTimeFormat);
    str("service/ApiKey", s.ApiKey);
    s.ApiKey = envKey.isEmpty() ? s.ApiKey.trimmed() : envKey;
    ReadBounded(q, "service/CardsPerRequest", s.CardsPerRequest, 1, 100);
    ReadBounded(q, "service/ListPageSize", s.ListPageSize, 1, 50);
    ReadBounded(q, "service/MaxRequests", s.MaxRequests, 0, INT_MAX);
    s.ClassicRequests = q.value(QStringLiteral("service/ClassicRequests"), s.ClassicRequests).toBool();
    const QVariant never = q.value(QStringLiteral("sitecrawl/NeverFetch"));
    if (never.isValid()) {
        // QSettings reads "a, b" as a list and "a" as a string.
        s.NeverFetch.clear();
        for (const QString& v : never.toStringList())
            if (!v.trimmed().isEmpty())
                s.NeverFetch << v.trimmed();
    }
    const QVariant workbook = q.value(QStringLiteral("output/Workbook"));
    if (workbook.isValid())
        s.Workbook = workbook.toBool();
    const QVariant verify = q.value(QStringLiteral("sitecrawl/VerifyCertificates"));
    if (verify.isValid())
        s.VerifySiteCertificates = verify.toBool();
    s.RotateProxies = q.value(QStringLiteral("service/RotateProxies"), s.RotateProxies).toBool();
    s.SplitCappedLists = q.value(QStringLiteral("service/SplitCappedLists"), s.SplitCappedLists).toBool();
    s.OutageWaitMinutes =
        qMax(0, q.value(QStringLiteral("service/OutageWaitMinutes"), s.OutageWaitMinutes).toInt());
    bool ok = false;
    const double pageSeconds = q.value(QStringLiteral("sitecrawl/PageTimeLimit")).toDouble(&ok);
    if (ok && pageSeconds > 0)
        s.PageTimeLimitMs = qMax(1, int(qMin(pageSeconds, 86400.0) * 1000));
    const QVariant allowPrivate = q.value(QStringLiteral("sitecrawl/AllowPrivateAddresses"));
    if (allowPrivate.isValid())
        s.AllowPrivateAddresses = allowPrivate.toBool();
    const qint64 cap = q.value(QStringLiteral("http/MaxBodyBytes")).toLongLong(&ok);
    if (ok && cap > 0)
        s.MaxBodyBytes = cap;
    const qint64 pageCap = q.value(QStringLiteral("sitecrawl/MaxPageBytes")).toLongLong(&ok);
    if (ok && pageCap > 0)
        s.MaxPageBytes = pageCap;
    const int windDown = q.value(QStringLiteral("sitecrawl/FailureWindDownMs")).toInt(&ok);
    if (ok && windDown >= 0)
        s.SiteFailureWindDownMs = windDown;
    const int atOnce = q.value(QStringLiteral("sitecrawl/FirmsAtOnce")).toInt(&ok);
    if (ok && atOnce >= 1)
        s.FirmsAtOnce = qMin(atOnce, 64);
    ReadBounded(q, "sitecrawl/ConnectionsPerHost", s.SiteConnectionsPerHost, 0, 50);
    if (!s.ExtraCaFile.isEmpty() && QFileInfo(s.ExtraCaFile).isRelative())
        s.ExtraCaFile = s.DataFile(s.ExtraCaFile);
    return s;
}

void TAppSettings::ApplyProcessWide() const {
    SetLegacyCodePage(CodePage);
    SetTimeStampFormats(ShortDateFormat, LongTimeFormat);
}

QString TAppSettings::DataFile(const QString& name) const {
    return QDir(DataDir).filePath(name);
}
