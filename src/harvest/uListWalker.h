#pragma once
// Walks a city's lists: its rubricator, then the plan's items page by page (a list's later pages
// join the queue once its first page tells the total), a street address's building, and the
// service's page cap. Hands each page's firm ids on; counts what it gives up in the run's losses.
// Runs on the job's thread.

#include "common/uTiming.h"
#include "harvest/map/uMapReader.h"
#include "harvest/uCardReader.h"
#include "harvest/uHarvestPlan.h"
#include "harvest/uJobHost.h"
#include "harvest/uRunLosses.h"
#include "service/uCatalog.h"
#include "service/uSettings.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

class TListWalker {
public:
    // `shape`: the run's, which the job keeps; a page size the service refuses steps it down.
    TListWalker(IJobHost& host, ICatalogSource& catalog, const TAppSettings& app, const TTimings& timings,
                TRunLosses& losses, TRequestShape& shape);

    // What a capped list's map windows need of the job: the coordinates of loaded firms, and
    // run.ini's place for the windows (those a resumed run left, and the current ones).
    struct TMapHooks {
        std::function<QList<QPointF>(const QStringList& shortIds)> KnownPoints;
        std::function<QString(const QString& key)> Resumed;
        std::function<void(const QString& key, const QString& state)> Save;
    };
    void SetMapHooks(TMapHooks hooks) { mapHooks_ = std::move(hooks); }

    void StartCity(const QString& regionId, const QString& cityValue, const QString& cityName);
    // The city's rubricator, with its attempts; empty when given up (a lost page) or when the
    // service has none (said in the log).
    void LoadRubricator();
    const QList<TRubricatorGroup>& Rubricator() const { return rubricator_; }
    void Plan(const QList<TWorkItem>& items) { queue_.Assign(items); }
    int QueuedCount() const { return queue_.Count(); }
    bool AtEnd() const { return queue_.IsEmpty() && !map_; }
    // The next page of the queue with its attempts: the firm ids it lists, none when given up. A
    // capped list goes on in map windows (when the settings say so): their pages come next.
    QStringList NextPage();
    // The whole cards the last page gave (a 3.0 list's items asked for every card field).
    const TListCards& PageCards() const { return pageCards_; }
    // The list the last page belonged to (its first page's item).
    const TWorkItem& Current() const { return current_; }
    const QString& CityName() const { return cityName_; }
    // At the run's end, with SplitCappedLists off: the firms the page cap hid in a city's rubrics,
    // each once. A hidden firm that another list gave is not missing: the rubrics cell of the firm
    // (`rubricsOf`: short id -> its cell, for the firms met) tells which rubrics hold it, and for
    // several capped rubrics one request asks how many firms they hold together.
    void ReckonCappedRubrics(const QHash<QString, QString>& rubricsOf);
    void Clear();

private:
    // The request of a list's page: its list's own page size for a later page, the run's for a first.
    TCatalogRequest RequestOf(const TWorkItem& item) const;
    void FetchItem(const TWorkItem& item); // one attempt on asked_; the ids go to firmIds_
    // A list page's firm ids as the API that answered lists them (of a building: its branches);
    // the whole cards its items hold go to pageCards_.
    QStringList ReadPageIds(const QString& text, bool building);
    void FetchBuildingPages();
    // A list page. A page whose size the service refuses is asked again, once a run, at the
    // fallback size, which the later lists of the run keep: `request` then names the page of the
    // smaller size that holds the refused page's first firm.
    QByteArray GetListPage(TCatalogRequest& request);
    // A page given up; `request` null for a list's first page (its address means nothing to the
    // operator yet). `firms`: what it held by its list's total, 0 when unknown; -1 for a window page,
    // whose firms its list counts at the end of its windows.
    void LosePage(const TWorkItem& item, const TCatalogRequest* request, const QString& reason, int firms);
    struct TListPaging {
        QString Name;         // the rubric name or the query, for the log
        QStringList FirstIds; // the ids of page 1
        int Total = 0;        // the total page 1 announced
        int Yielded = 0;      // ids of the pages fetched so far
        int FirstSize = 0;    // the size page 1 was asked at
    };
    // Notes a fetched list page; true when it repeats page 1 (the service's cap): logged and counted,
    // or with map windows, the split to come.
    bool NotePage(TListPaging& paging, const QString& name, const TCatalogRequest& page,
                  const QStringList& ids, int total);
    // The capped list's map windows: begun, or taken up from run.ini; their next page; their end.
    void StartSplit();
    bool ResumeSplit(const TWorkItem& item);
    void SaveSplit();
    QStringList NextWindowPage();
    void EndSplit();
    void ReportWindow(); // the window being read, for the console's status line
    std::unique_ptr<TMapReader> NewMapReader(const TCatalogRequest& list, int total, int capPages,
                                             int requestsBefore);
    QString SplitKey() const;
    // Logged and counted as a loss; gives the firms it counts.
    int ReportCap(const TListPaging& paging, const TCatalogRequest& page, int capPages);
    // The firms the rubrics of `ids` hold together in the region, from one page of their joint list.
    std::optional<int> JointTotal(const QString& regionId, const QStringList& ids);
    bool SplitsAtOnce(int total, int pageSize) const;

    IJobHost& host_;
    ICatalogSource& catalog_;
    const TAppSettings& app_;
    const TTimings& timings_;
    TRunLosses& losses_;
    QString regionId_, cityName_;
    QList<TRubricatorGroup> rubricator_;
    TWorkQueue queue_;
    TWorkItem current_;
    QStringList firmIds_;            // of the current page
    TListCards pageCards_;           // the cards the current page gave
    QList<TWorkItem> buildingQueue_; // pages of the building an address query found
    bool fromBuilding_ = false;      // the current item's firms came from a building's pages
    TListPaging itemPaging_, buildingPaging_;

    TMapHooks mapHooks_;
    QString cityValue_;
    int capPages_ = 0;                // the service's page cap once a list showed it (the whole run)
    TCatalogRequest asked_;           // the page of the item under way, as it is being asked
    TCatalogRequest firstPage_;       // the current list's first page, as it was asked
    QStringList listIds_;             // short ids of the current list's pages so far
    int listRequests_ = 0;            // pages asked for the current list
    bool splitDue_ = false;           // the current list is capped: map windows follow its pages
    std::unique_ptr<TMapReader> map_; // the current list's windows while they are read
    TGeoBoundary cityBoundary_;       // the city's, once asked
    bool regionRefused_ = false;      // the regions API refused the key in this city
    TRequestShape& shape_;            // the run's page sizes

    // A city's capped rubrics that were only reported (SplitCappedLists off), for the run's end.
    struct TCappedRubric {
        QString Id, Name;
        int Total = 0;
        QSet<QString> Reached; // short ids its own pages gave
        qsizetype Entry = -1;  // its entry among the losses' pages
        int Counted = 0;       // the firms the losses count for it
    };
    struct TCappedCity {
        QString RegionId, Name;
        QSet<QString> Listed; // short ids every list of the city gave
        QList<TCappedRubric> Rubrics;
    };
    QList<TCappedCity> cappedCities_; // the last is the current city
};
