#pragma once
// The city list loader: the directory's regions of ru, ua, kz and kg, taken from the region
// data embedded in the service home page, written to cities.txt and shown in the city list.
// Line format: display name "=" region id "|" hint text. Threads and ownership: uListLoader.h.

#include "lists/uListLoader.h"
#include "service/uJson.h"

#include <QStringList>

// The region data of a home page: the text after the first ", data = " up to the first
// ", time = " that follows it. Throws TFailure when either marker is missing.
QString CutRegionData(const QString& pageText);

// The city lines for parsed region data (its initedRegions member when it has one): per
// country in the order ru, ua, kz, kg, each country sorted without regard to case under the
// Russian collation, keeping the first of lines that compare equal.
QStringList CityLinesFromRegionData(const TJson& data);

// The city lines of a whole home page text. Throws TFailure when the page has no region data,
// the data is no JSON object, or no region of the four countries is found: an empty city list
// would leave the operator nothing to harvest.
QStringList CityLinesFromHomePage(const QString& pageText);

// A city line as a list entry: the display name before the first "=", the value after it.
TListEntry CityEntryFromLine(const QString& line);

class TCitiesListLoader : public TListLoader {
    Q_OBJECT
public:
    explicit TCitiesListLoader(const TAppSettings& app, const TTimings& timings = {});

    QStringList CitiesList; // the new city list

protected:
    void Load() override;
    const QStringList& NewLines() const override { return CitiesList; }
    QList<TListEntry> NewEntries() const override;
};
