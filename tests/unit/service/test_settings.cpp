#include "service/uSettings.h"
#include "uQtPrinters.h"
#include "uTestFiles.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

namespace {

TAppSettings LoadIni(const QTemporaryDir& dir, const QByteArray& ini, const QByteArray& envKey = {}) {
    QFile f(dir.filePath(QStringLiteral("kestrune.ini")));
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that has to return one.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(ini);
    // Writes out the buffered bytes; without it Load could read an empty or partial file.
    f.close();
    // A null array means the variable is absent, an empty one that it is set to nothing. The rows
    // rely on this: {} is null, "" is merely empty.
    if (envKey.isNull())
        qunsetenv("KESTRUNE_API_KEY");
    else
        qputenv("KESTRUNE_API_KEY", envKey);
    TAppSettings s = TAppSettings::Load(dir.path());
    qunsetenv("KESTRUNE_API_KEY");
    return s;
}

const TSettingKey* FindKey(const std::vector<TSettingKey>& keys, const QString& sectionAndName) {
    for (const TSettingKey& key : keys)
        if (QLatin1String(key.Section) + QLatin1Char('/') + QLatin1String(key.Name) == sectionAndName)
            return &key;
    return nullptr;
}

// What the README's "values" column says of a key.
QString ValuesText(const TSettingKey& key) {
    auto quoted = [](const QStringList& values) {
        QStringList q;
        for (const QString& v : values)
            q << QLatin1Char('`') + v + QLatin1Char('`');
        const QString last = q.takeLast();
        return q.isEmpty() ? last : q.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
    };
    auto range = [&](auto low, auto high, bool open) {
        return open ? QStringLiteral("`%1` or more").arg(low)
                    : QStringLiteral("`%1` to `%2`").arg(low).arg(high);
    };
    if (const auto* k = std::get_if<TIntKey>(&key.Kind))
        return range(k->Low, k->High, k->High == std::numeric_limits<int>::max());
    if (const auto* k = std::get_if<TInt64Key>(&key.Kind))
        return range(k->Low, k->High, k->High == std::numeric_limits<qint64>::max());
    if (const auto* k = std::get_if<TDecimalKey>(&key.Kind))
        return range(k->Low, k->High, false);
    if (const auto* k = std::get_if<TSecondsKey>(&key.Kind))
        return range(k->LowMs / 1000.0, k->HighMs / 1000.0, false);
    if (std::holds_alternative<TBoolKey>(key.Kind))
        return QStringLiteral("`true` or `false`");
    if (const auto* k = std::get_if<TTextKey>(&key.Kind))
        return k->Allowed.isEmpty() ? QStringLiteral("text") : quoted(k->Allowed);
    const auto& list = std::get<TListKey>(key.Kind);
    return list.Allowed.isEmpty() ? QStringLiteral("a list")
                                  : QStringLiteral("a list of ") + quoted(list.Allowed);
}

} // namespace

TEST(Settings, EachValueIsTakenBoundedOrKeptAsTheDefaultAndSaysWhich) {
    QTemporaryDir dir;
    // A kind no key of today has: a text of a few allowed values.
    std::vector<TSettingKey> keys = SettingKeys();
    keys.push_back({"test", "Choice", TTextKey{&TAppSettings::CodePage, {"Windows-1251", "KOI8-R"}}});
    struct Row {
        const char* name;
        const char* key;
        QByteArray value; // null: the key is left out
        QString taken, note;
    } rows[] = {
        {"missing", "service/OutageWaitMinutes", {}, "30", ""},
        {"valid", "service/OutageWaitMinutes", "5", "5", ""},
        {"no number", "service/OutageWaitMinutes", "abc", "30",
         "Настройка [service] OutageWaitMinutes=abc не прочитана, берём 30"},
        {"an empty number", "service/ListPageSize", "", "50",
         "Настройка [service] ListPageSize= не прочитана, берём 50"},
        {"a fraction for a whole number", "service/CardsPerRequest", "7.5", "50",
         "Настройка [service] CardsPerRequest=7.5 не прочитана, берём 50"},
        {"below the range", "sitecrawl/FirmsAtOnce", "0", "1",
         "Настройка [sitecrawl] FirmsAtOnce=0 вне пределов, берём 1"},
        {"above the range", "sitecrawl/FirmsAtOnce", "65", "64",
         "Настройка [sitecrawl] FirmsAtOnce=65 вне пределов, берём 64"},
        {"negative", "service/OutageWaitMinutes", "-5", "0",
         "Настройка [service] OutageWaitMinutes=-5 вне пределов, берём 0"},
        {"digits past the type", "sitecrawl/MaxPageBytes", "99999999999999999999", "9223372036854775807",
         "Настройка [sitecrawl] MaxPageBytes=99999999999999999999 вне пределов, берём 9223372036854775807"},
        {"past an int", "service/MaxRequests", "3000000000", "2147483647",
         "Настройка [service] MaxRequests=3000000000 вне пределов, берём 2147483647"},
        {"zero bytes", "http/MaxBodyBytes", "0", "1",
         "Настройка [http] MaxBodyBytes=0 вне пределов, берём 1"},
        {"seconds with a fraction", "sitecrawl/PageTimeLimit", "0.5", "0.5", ""},
        {"no seconds", "sitecrawl/PageTimeLimit", "0", "0.001",
         "Настройка [sitecrawl] PageTimeLimit=0 вне пределов, берём 0.001"},
        {"more than a day", "sitecrawl/PageTimeLimit", "1e9", "86400",
         "Настройка [sitecrawl] PageTimeLimit=1e9 вне пределов, берём 86400"},
        {"seconds that are no number", "sitecrawl/PageTimeLimit", "soon", "60",
         "Настройка [sitecrawl] PageTimeLimit=soon не прочитана, берём 60"},
        {"bool no", "output/Workbook", "no", "false", ""},
        {"bool ON", "output/Workbook", "ON", "true", ""},
        {"bool 0", "output/Workbook", "0", "false", ""},
        {"bool Yes", "service/ClassicRequests", "Yes", "true", ""},
        {"bool that is none", "output/Workbook", "maybe", "true",
         "Настройка [output] Workbook=maybe не прочитана, берём true"},
        {"an empty text", "tls/ExtraCaFile", "", "", ""},
        {"a text cut by a comma", "service/HomeUrl", "https://a/?x=1,2", "https://2gis.ru/",
         "Настройка [service] HomeUrl=https://a/?x=1, 2 не прочитана, берём https://2gis.ru/"},
        {"a quoted comma", "service/HomeUrl", "\"https://a/?x=1,2\"", "https://a/?x=1,2", ""},
        {"a secret is never shown", "tls/KeyPassphrase", "a,b", "quillfen",
         "Настройка [tls] KeyPassphrase=*** не прочитана, берём ***"},
        {"a list", "sitecrawl/NeverFetch", "a.ru, ,b.ru", "a.ru, b.ru", ""},
        {"an allowed text, any letter case", "test/Choice", "koi8-r", "KOI8-R", ""},
        {"a text not allowed", "test/Choice", "latin", "Windows-1251",
         "Настройка [test] Choice=latin не прочитана, берём Windows-1251"},
        {"a list of allowed items", "output/OnlyWith", "Site, phone", "site, phone", ""},
        {"a list with an item not allowed", "output/OnlyWith", "phone, fax", "",
         "Настройка [output] OnlyWith=phone, fax не прочитана, берём "},
        {"a decimal", "output/MinRating", "4.5", "4.5", ""},
        {"a decimal past its range", "output/MinRating", "7", "5",
         "Настройка [output] MinRating=7 вне пределов, берём 5"},
        {"a decimal that is none", "output/MinRating", "4,5", "",
         "Настройка [output] MinRating=4, 5 не прочитана, берём "},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString name = QString::fromLatin1(row.key);
        const TSettingKey* key = FindKey(keys, name);
        ASSERT_TRUE(key);
        // A file of its own: QSettings keeps what it read of a path for as long as its size and
        // time stamp look the same.
        const QString path = dir.filePath(QStringLiteral("%1.ini").arg(++n));
        ASSERT_TRUE(WriteAll(path, row.value.isNull()
                                       ? QByteArray()
                                       : "[" + name.section('/', 0, 0).toLatin1() + "]\n" +
                                             name.section('/', 1).toLatin1() + "=" + row.value + "\n"));
        TAppSettings s;
        QStringList notes;
        ReadSettingKeys(QSettings(path, QSettings::IniFormat), keys, s, notes);
        EXPECT_EQ(SettingValueText(*key, s), row.taken);
        EXPECT_EQ(notes, row.note.isEmpty() ? QStringList() : QStringList{row.note});
    }
}

TEST(Settings, TheRunsNotesComeInTheTablesOrderAndTheMembersHoldWhatWasTaken) {
    QTemporaryDir dir;
    ASSERT_TRUE(WriteAll(dir.filePath("kestrune.ini"), "[sitecrawl]\nFirmsAtOnce=0\nPageTimeLimit=2.5\n"
                                                       "[service]\nOutageWaitMinutes=abc\n"));
    const TAppSettings s = TAppSettings::Load(dir.path());
    EXPECT_EQ(s.SettingNotes, (QStringList{"Настройка [service] OutageWaitMinutes=abc не прочитана, берём 30",
                                           "Настройка [sitecrawl] FirmsAtOnce=0 вне пределов, берём 1"}));
    EXPECT_EQ(s.OutageWaitMinutes, 30);
    EXPECT_EQ(s.FirmsAtOnce, 1);
    EXPECT_EQ(s.PageTimeLimitMs, 2500);
}

TEST(Settings, TheReadmeListsEveryKeyOfTheTableWithItsDefaultAndValues) {
    QStringList readme;
    const QString text = QString::fromUtf8(ReadAll(QStringLiteral(KESTRUNE_README)));
    const qsizetype start = text.indexOf(QStringLiteral("## Settings: kestrune.ini"));
    ASSERT_GE(start, 0);
    static const QRegularExpression row(
        QStringLiteral("^\\| `\\[(\\w+)\\]` \\| `(\\w+)` \\| ([^|]*) \\| ([^|]*) \\|"));
    for (const QString& line : text.mid(start).section(QStringLiteral("\n## "), 0, 0).split('\n')) {
        const QRegularExpressionMatch m = row.match(line);
        if (m.hasMatch())
            readme << m.captured(1) + '/' + m.captured(2) + " | " + m.captured(3) + " | " + m.captured(4);
    }
    const TAppSettings defaults;
    QStringList expected;
    for (const TSettingKey& key : SettingKeys()) {
        const QString name = QLatin1String(key.Section) + QLatin1Char('/') + QLatin1String(key.Name);
        const QString value = SettingValueText(key, defaults);
        QString shown = value.isEmpty() ? QStringLiteral("none") : '`' + value + '`';
        // A text default may be described rather than quoted.
        const QString* described = nullptr;
        for (const QString& r : readme)
            if (r.startsWith(name + " | ") && !r.section(" | ", 1, 1).startsWith('`') &&
                std::holds_alternative<TTextKey>(key.Kind))
                described = &r;
        if (described)
            shown = described->section(" | ", 1, 1);
        expected << name + " | " + shown + " | " + ValuesText(key);
    }
    EXPECT_EQ(readme, expected);
}

TEST(Settings, RequestSettingsKeepToTheirRangesAndTheEnvironmentKeyWins) {
    QTemporaryDir dir;
    // Numbers past a bound go to that bound: 101 cards become 100, a page size of 0 becomes 1, -5
    // requests become 0. Text that is no number gives the default instead: 50, 50 and 0.
    struct Row {
        const char* name;
        QByteArray ini, env;
        int cards, pageSize, maxRequests;
        bool classic;
        QString key;
    } rows[] = {
        {"defaults", "", {}, 50, 50, 0, false, ""},
        {"set",
         "[service]\nCardsPerRequest=7\nListPageSize=30\nMaxRequests=900\nClassicRequests=true\nApiKey=own\n",
         {},
         7,
         30,
         900,
         true,
         "own"},
        {"past the bounds",
         "[service]\nCardsPerRequest=101\nListPageSize=0\nMaxRequests=-5\n",
         {},
         100,
         1,
         0,
         false,
         ""},
        {"no numbers",
         "[service]\nCardsPerRequest=many\nListPageSize=\nMaxRequests=x\n",
         {},
         50,
         50,
         0,
         false,
         ""},
        {"the environment wins", "[service]\nApiKey=fromfile\n", "fromenv", 50, 50, 0, false, "fromenv"},
        {"an empty environment value does not", "[service]\nApiKey=fromfile\n", "", 50, 50, 0, false,
         "fromfile"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TAppSettings s = LoadIni(dir, row.ini, row.env);
        EXPECT_EQ(s.CardsPerRequest, row.cards);
        EXPECT_EQ(s.ListPageSize, row.pageSize);
        EXPECT_EQ(s.MaxRequests, row.maxRequests);
        EXPECT_EQ(s.ClassicRequests, row.classic);
        EXPECT_EQ(s.ApiKey, row.key);
    }
    // A fresh directory, since the first one still holds the file of the last row.
    QTemporaryDir noIni;
    qputenv("KESTRUNE_API_KEY", "fromenv");
    EXPECT_EQ(TAppSettings::Load(noIni.path()).ApiKey, "fromenv") << "without kestrune.ini too";
    qunsetenv("KESTRUNE_API_KEY");
}
