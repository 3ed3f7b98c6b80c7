/*
 * Takes the regions out of the home page's embedded data and turns them into sorted city lines.
 * CityLinesFromHomePage cuts the data out, parses it and passes it to CityLinesFromRegionData,
 * which collects, sorts and thins the lines of one country at a time. Load assigns CitiesList only
 * when all of that succeeded. The base class then writes the lines to the file and shows the
 * entries that CityEntryFromLine splits from them.
 */
#include "lists/uCitiesListLoader.h"

#include "common/uErrors.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>

namespace {

// The order here is the order of the blocks in the list. The codes are compared exactly, so a
// region with "RU" is left out.
const char* const kCountries[] = {"ru", "ua", "kz", "kg"};

// An element that is not a string is shown as its JSON text, so the number 12 gives "12".
QString SettlementText(const TJson& element) {
    if (element.is_string())
        return QString::fromStdString(element.get_ref<const std::string&>());
    return QString::fromStdString(element.dump());
}

// A kz region "Алматы" with id 67 and settlements "A" and "B" gives "Алматы (kz)=67|Алматы (kz),
// A, B"; for ru the country is not added.
QString CityLine(const TJson& region, const QString& country) {
    QString name = JsonText(region, "name");
    if (country != QLatin1String("ru"))
        name += QStringLiteral(" (") + country + QLatin1Char(')');
    QString hint = name;
    const TJson& settlements = JsonMember(region, "settlements");
    if (settlements.is_array())
        for (const TJson& s : settlements)
            hint += QStringLiteral(", ") + SettlementText(s);
    // The file holds one city per line, so a line feed within the hint would split its entry in
    // two.
    hint.remove(QLatin1Char('\n'));
    return name + QLatin1Char('=') + JsonText(region, "id") + QLatin1Char('|') + hint;
}

// Sorted as the operator's lists are compared: whole lines, letter case ignored. Of lines
// that compare equal the first one found stays, as a sorted list that ignores duplicates keeps it.
void SortDroppingEqual(QStringList& lines, const QCollator& collator) {
    // std::unique compares neighbours only and keeps the first of each run, so the sort has to
    // come first and has to be stable. Regions of one name with different ids differ as whole
    // lines, and both stay.
    std::stable_sort(lines.begin(), lines.end(),
                     [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    const auto end = std::unique(lines.begin(), lines.end(), [&](const QString& a, const QString& b) {
        return collator.compare(a, b) == 0;
    });
    lines.erase(end, lines.end());
}

} // namespace

QString CutRegionData(const QString& pageText) {
    static const QString dataMarker = QStringLiteral(", data = ");
    static const QString timeMarker = QStringLiteral(", time = ");
    const qsizetype data = pageText.indexOf(dataMarker);
    if (data < 0)
        throw TFailure(QStringLiteral("на главной странице 2гис нет данных о регионах (\", data = \")"));
    const qsizetype start = data + dataMarker.size();
    // The search begins after the data marker, so an earlier time marker does not count and the
    // length below cannot be negative: ", data = {}, time = 5" gives "{}".
    const qsizetype time = pageText.indexOf(timeMarker, start);
    if (time < 0)
        throw TFailure(
            QStringLiteral("на главной странице 2гис не найден конец данных о регионах (\", time = \")"));
    return pageText.mid(start, time - start);
}

QStringList CityLinesFromRegionData(const TJson& data) {
    const TJson& inited = JsonMember(data, "initedRegions");
    // Data without the member is taken as the region object itself. If the result is no object,
    // the list stays empty, which CityLinesFromHomePage turns into a failure.
    const TJson& regions = data.is_object() && data.contains("initedRegions") ? inited : data;

    QCollator collator{QLocale(QLocale::Russian, QLocale::Russia)};
    collator.setCaseSensitivity(Qt::CaseInsensitive);

    QStringList lines;
    if (!regions.is_object())
        return lines;
    for (const char* code : kCountries) {
        const QString country = QString::fromLatin1(code);
        QStringList countryLines;
        for (const TJson& region : regions) {
            const TJson& cc = JsonMember(region, "country_code");
            // The type is checked before get_ref, which throws on a value of another type; an
            // entry without a usable country code is skipped instead of ending the load.
            if (!region.is_object() || !cc.is_string() || cc.get_ref<const std::string&>() != code)
                continue;
            countryLines << CityLine(region, country);
        }
        // Each country is sorted on its own, which keeps the blocks in order and drops equal lines
        // only within one country.
        SortDroppingEqual(countryLines, collator);
        lines << countryLines;
    }
    return lines;
}

QStringList CityLinesFromHomePage(const QString& pageText) {
    TJson data;
    if (!ParseJsonLenient(CutRegionData(pageText), data) || !data.is_object())
        throw TFailure(
            QStringLiteral("данные о регионах на главной странице 2гис не разбираются как объект JSON"));
    QStringList lines = CityLinesFromRegionData(data);
    if (lines.isEmpty())
        throw TFailure(QStringLiteral("в данных главной страницы 2гис нет ни одного региона"));
    return lines;
}

// "Омск=5|Омск, A" gives the name "Омск" and the value "5|Омск, A". A line without "=" becomes the
// name, with an empty value.
TListEntry CityEntryFromLine(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return {line, QString()};
    return {line.left(eq), line.mid(eq + 1)};
}

TCitiesListLoader::TCitiesListLoader(const TAppSettings& app, const TTimings& timings)
    : TListLoader(app, timings,
                  {QStringLiteral(": Начинаем загрузку списка городов"),
                   QStringLiteral(": Загрузка списка городов завершена"),
                   QStringLiteral(": Список городов обновлен"), QStringLiteral("cities.txt")}) {}

void TCitiesListLoader::Load() {
    const THttpResponse page = Fetch(App().HomeUrl);
    // The page is read as UTF-8 whatever its content type says.
    CitiesList = CityLinesFromHomePage(QString::fromUtf8(page.Body));
}

QList<TListEntry> TCitiesListLoader::NewEntries() const {
    QList<TListEntry> entries;
    entries.reserve(CitiesList.size());
    for (const QString& line : CitiesList)
        entries << CityEntryFromLine(line);
    return entries;
}
