#include "service/uSettings.h"

#include "common/uLib.h"
#include "common/uTime.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <climits>
#include <cmath>
#include <limits>

namespace {

enum class TRead { Taken, NotRead, OutOfRange };

template <class... F> struct TOverloaded : F... { using F::operator()...; };
// Spelled out for compilers without C++20's deduction of aggregates (clang 14, the fuzz build's).
template <class... F> TOverloaded(F...) -> TOverloaded<F...>;

// The value as written: QSettings splits an unquoted comma into a list.
QString RawText(const QVariant& value) {
    return value.typeId() == QMetaType::QStringList ? value.toStringList().join(QStringLiteral(", "))
                                                    : value.toString();
}

// The spelling of `text` among `allowed`, whatever its letter case; empty when it is none.
QString AllowedSpelling(const QString& text, const QStringList& allowed) {
    for (const QString& a : allowed)
        if (a.compare(text, Qt::CaseInsensitive) == 0)
            return a;
    return {};
}

template <class T> TRead ReadNumber(const QVariant& value, const TNumberKey<T>& key, TAppSettings& s) {
    const QString text = RawText(value);
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    // Digits past what a number here can hold are still a number out of range.
    static const QRegularExpression digits(QStringLiteral("^[+-]?\\d+$"));
    const bool past = !ok && digits.match(text).hasMatch();
    if (!ok && !past)
        return TRead::NotRead;
    const bool low = past ? text.startsWith(QLatin1Char('-')) : v < qlonglong(key.Low);
    if (past || low || v > qlonglong(key.High)) {
        s.*key.Field = low ? key.Low : key.High;
        return TRead::OutOfRange;
    }
    s.*key.Field = T(v);
    return TRead::Taken;
}

TRead ReadDecimal(const QVariant& value, const TDecimalKey& key, TAppSettings& s) {
    bool ok = false;
    const double v = RawText(value).trimmed().toDouble(&ok);
    if (!ok || std::isnan(v))
        return TRead::NotRead;
    if (v < key.Low || v > key.High) {
        s.*key.Field = v < key.Low ? key.Low : key.High;
        return TRead::OutOfRange;
    }
    s.*key.Field = v;
    return TRead::Taken;
}

TRead ReadSeconds(const QVariant& value, const TSecondsKey& key, TAppSettings& s) {
    bool ok = false;
    const double seconds = RawText(value).toDouble(&ok);
    if (!ok || std::isnan(seconds))
        return TRead::NotRead;
    const double ms = seconds * 1000;
    if (ms < key.LowMs || ms > key.HighMs) {
        s.*key.FieldMs = ms < key.LowMs ? key.LowMs : key.HighMs;
        return TRead::OutOfRange;
    }
    s.*key.FieldMs = int(ms);
    return TRead::Taken;
}

TRead ReadBool(const QVariant& value, const TBoolKey& key, TAppSettings& s) {
    static const QStringList yes = {"true", "yes", "on", "1"}, no = {"false", "no", "off", "0"};
    const QString text = RawText(value);
    const bool isYes = !AllowedSpelling(text, yes).isEmpty();
    if (!isYes && AllowedSpelling(text, no).isEmpty())
        return TRead::NotRead;
    s.*key.Field = isYes;
    return TRead::Taken;
}

TRead ReadText(const QVariant& value, const TTextKey& key, TAppSettings& s) {
    // A comma left unquoted cut the text in parts: what was meant cannot be told.
    if (value.typeId() == QMetaType::QStringList)
        return TRead::NotRead;
    const QString text = value.toString();
    if (key.Allowed.isEmpty()) {
        s.*key.Field = text;
        return TRead::Taken;
    }
    const QString spelling = AllowedSpelling(text, key.Allowed);
    if (spelling.isEmpty())
        return TRead::NotRead;
    s.*key.Field = spelling;
    return TRead::Taken;
}

TRead ReadList(const QVariant& value, const TListKey& key, TAppSettings& s) {
    QStringList items;
    for (const QString& item : value.toStringList()) {
        const QString trimmed = item.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QString spelling = key.Allowed.isEmpty() ? trimmed : AllowedSpelling(trimmed, key.Allowed);
        if (spelling.isEmpty())
            return TRead::NotRead;
        items << spelling;
    }
    s.*key.Field = items;
    return TRead::Taken;
}

bool IsSecret(const TSettingKey& key) {
    const auto* text = std::get_if<TTextKey>(&key.Kind);
    return text && text->Secret;
}

} // namespace

const QStringList& LeadKindNames() {
    static const QStringList names = {QStringLiteral("phone"), QStringLiteral("mobile"),
                                      QStringLiteral("email"), QStringLiteral("site"),
                                      QStringLiteral("messenger")};
    return names;
}

const std::vector<TSettingKey>& SettingKeys() {
    using S = TAppSettings;
    static const std::vector<TSettingKey> keys = {
        {"service", "HomeUrl", TTextKey{&S::HomeUrl}},
        {"service", "CatalogApiHost", TTextKey{&S::CatalogApiHost}},
        {"service", "RotateProxies", TBoolKey{&S::RotateProxies}},
        {"service", "SplitCappedLists", TBoolKey{&S::SplitCappedLists}},
        {"service", "OutageWaitMinutes", TIntKey{&S::OutageWaitMinutes, 0, INT_MAX}},
        {"service", "GiveUpAfterMinutes", TIntKey{&S::GiveUpAfterMinutes, 0, INT_MAX}},
        {"service", "CardsPerRequest", TIntKey{&S::CardsPerRequest, 1, 100}},
        {"service", "ListPageSize", TIntKey{&S::ListPageSize, 1, 50}},
        {"service", "ClassicRequests", TBoolKey{&S::ClassicRequests}},
        {"service", "CatalogApi", TTextKey{&S::CatalogApi, {"auto", "2.0", "3.0"}}},
        {"service", "ApiKey", TTextKey{.Field = &S::ApiKey, .Secret = true}},
        {"service", "MaxRequests", TIntKey{&S::MaxRequests, 0, INT_MAX}},
        {"tls", "KeyPassphrase", TTextKey{.Field = &S::KeyPassphrase, .Secret = true}},
        {"tls", "ExtraCaFile", TTextKey{&S::ExtraCaFile}},
        {"advice", "HelpUrl1", TTextKey{&S::HelpUrl1}},
        {"advice", "HelpUrl2", TTextKey{&S::HelpUrl2}},
        {"extraction", "ExcludedEmail", TTextKey{&S::ExcludedEmail}},
        {"sitecrawl", "NeverFetch", TListKey{&S::NeverFetch}},
        {"sitecrawl", "PageTimeLimit", TSecondsKey{&S::PageTimeLimitMs, 1, 86400 * 1000}},
        {"sitecrawl", "AllowPrivateAddresses", TBoolKey{&S::AllowPrivateAddresses}},
        {"sitecrawl", "VerifyCertificates", TBoolKey{&S::VerifySiteCertificates}},
        {"sitecrawl", "FailureWindDownMs", TIntKey{&S::SiteFailureWindDownMs, 0, INT_MAX}},
        {"sitecrawl", "MaxPageBytes", TInt64Key{&S::MaxPageBytes, 1, std::numeric_limits<qint64>::max()}},
        {"sitecrawl", "FirmsAtOnce", TIntKey{&S::FirmsAtOnce, 1, 64}},
        {"sitecrawl", "ConnectionsPerHost", TIntKey{&S::SiteConnectionsPerHost, 0, 50}},
        {"http", "MaxBodyBytes", TInt64Key{&S::MaxBodyBytes, 1, std::numeric_limits<qint64>::max()}},
        {"text", "CodePage", TTextKey{&S::CodePage}},
        {"text", "ShortDateFormat", TTextKey{&S::ShortDateFormat}},
        {"text", "LongTimeFormat", TTextKey{&S::LongTimeFormat}},
        {"output", "Workbook", TBoolKey{&S::Workbook}},
        {"output", "ExtraColumns", TBoolKey{&S::ExtraColumns}},
        {"output", "OnlyWith", TListKey{&S::OnlyWith, LeadKindNames()}},
        {"output", "MinRating", TDecimalKey{&S::MinRating, 0, 5}},
    };
    return keys;
}

QString SettingValueText(const TSettingKey& key, const TAppSettings& s) {
    return std::visit(
        TOverloaded{
            [&](const TIntKey& k) { return QString::number(s.*k.Field); },
            [&](const TInt64Key& k) { return QString::number(s.*k.Field); },
            [&](const TDecimalKey& k) {
                const double v = s.*k.Field;
                return std::isnan(v) ? QString() : QString::number(v, 'g', 15);
            },
            [&](const TSecondsKey& k) { return QString::number(s.*k.FieldMs / 1000.0, 'g', 15); },
            [&](const TBoolKey& k) { return s.*k.Field ? QStringLiteral("true") : QStringLiteral("false"); },
            [&](const TTextKey& k) { return s.*k.Field; },
            [&](const TListKey& k) { return (s.*k.Field).join(QStringLiteral(", ")); },
        },
        key.Kind);
}

void ReadSettingKeys(const QSettings& ini, const std::vector<TSettingKey>& keys, TAppSettings& s,
                     QStringList& notes) {
    for (const TSettingKey& key : keys) {
        const QVariant value =
            ini.value(QLatin1String(key.Section) + QLatin1Char('/') + QLatin1String(key.Name));
        if (!value.isValid())
            continue;
        const TRead read = std::visit(TOverloaded{
                                          [&](const TIntKey& k) { return ReadNumber(value, k, s); },
                                          [&](const TInt64Key& k) { return ReadNumber(value, k, s); },
                                          [&](const TDecimalKey& k) { return ReadDecimal(value, k, s); },
                                          [&](const TSecondsKey& k) { return ReadSeconds(value, k, s); },
                                          [&](const TBoolKey& k) { return ReadBool(value, k, s); },
                                          [&](const TTextKey& k) { return ReadText(value, k, s); },
                                          [&](const TListKey& k) { return ReadList(value, k, s); },
                                      },
                                      key.Kind);
        if (read == TRead::Taken)
            continue;
        const bool secret = IsSecret(key);
        notes << QStringLiteral("Настройка [%1] %2=%3 %4, берём %5")
                     .arg(QLatin1String(key.Section), QLatin1String(key.Name),
                          secret ? QStringLiteral("***") : RawText(value),
                          read == TRead::NotRead ? QStringLiteral("не прочитана")
                                                 : QStringLiteral("вне пределов"),
                          secret ? QStringLiteral("***") : SettingValueText(key, s));
    }
}

TAppSettings TAppSettings::Load(const QString& dataDir) {
    TAppSettings s;
    s.DataDir = QDir(dataDir).absolutePath();
    const QString ini = s.DataFile(QStringLiteral("kestrune.ini"));
    if (QFileInfo::exists(ini))
        ReadSettingKeys(QSettings(ini, QSettings::IniFormat), SettingKeys(), s, s.SettingNotes);
    // A scheduler passes secrets through the environment: it wins over the file.
    const QString envKey = qEnvironmentVariable("KESTRUNE_API_KEY").trimmed();
    s.ApiKey = envKey.isEmpty() ? s.ApiKey.trimmed() : envKey;
    if (!s.ExtraCaFile.isEmpty() && QFileInfo(s.ExtraCaFile).isRelative())
        s.ExtraCaFile = s.DataFile(s.ExtraCaFile);
    return s;
}

void TAppSettings::ApplyProcessWide() const {
    SetLegacyCodePage(CodePage);
    SetTimeStampFormats(ShortDateFormat, LongTimeFormat);
}

QString TAppSettings::DataFile(const QString& name) const {
    // An absolute name comes back unchanged; whether the file exists is not checked.
    return QDir(DataDir).filePath(name);
}
