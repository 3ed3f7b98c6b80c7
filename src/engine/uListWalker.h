#pragma once
// Walks a city's lists: its rubricator, then the plan's items page by page (a list's later pages
// join the queue once its first page tells the total), a street address's building, and the
// service's page cap. Hands each page's firm ids on; counts what it gives up in the run's losses.
// Runs on the job's thread.

#include "common/uTiming.h"
#include "engine/uHarvestPlan.h"
#include "engine/uJobHost.h"
#include "engine/uMapReader.h"
#include "engine/uRunLosses.h"
#include "service/uCatalog.h"
#include "service/uSettings.h"

#include <functional>
#include <memory>

class TListWalker {
public:
    TListWalker(IJobHost& host, ICatalogSource& catalog, const TAppSettings& app, const TTimings& timings,
                TRunLosses& losses);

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
    // The list the last page belonged to (its first page's item).
    const TWorkItem& Current() const { return current_; }
    const QString& CityName() const { return cityName_; }
    void Clear();

private:
    void FetchItem(const TWorkItem& item); // one attempt; the ids go to firmIds_
    void FetchBuildingPages();
    // A list page; a first page whose size the service refuses is asked again, once a run, at the
    // fallback size, which the later lists of the run keep (`address` then names it).
    QByteArray GetListPage(QString& address);
    void LosePage(const TWorkItem& item, const QString& address, const QString& reason);
    struct TListPaging {
        QString Name;         // the rubric name or the query, for the log
        QStringList FirstIds; // the ids of page 1
        int Total = 0;        // the total page 1 announced
        int Yielded = 0;      // ids of the pages fetched so far
    };
    // Notes a fetched list page; true when it repeats page 1 (the service's cap): logged and counted,
    // or with map windows, the split to come.
    bool NotePage(TListPaging& paging, const QString& name, const QString& address, const QStringList& ids,
                  int total);
    // The capped list's map windows: begun, or taken up from run.ini; their next page; their end.
    void StartSplit();
    bool ResumeSplit(const TWorkItem& item);
    QStringList NextWindowPage();
    void EndSplit();
    void ReportWindow(); // the window being read, for the console's status line
    std::unique_ptr<TMapReader> NewMapReader(int total, int capPages, int requestsBefore);
    QString SplitKey() const;
    int ListPageSize() const; // the current list's page size
    void ReportCap(const TListPaging& paging, const QString& address, int capPages);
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
    QList<TWorkItem> buildingQueue_; // pages of the building an address query found
    bool fromBuilding_ = false;      // the current item's firms came from a building's pages
    TListPaging itemPaging_, buildingPaging_;

    TMapHooks mapHooks_;
    QString cityValue_;
    int capPages_ = 0;                // the service's page cap once a list showed it (the whole run)
    QString firstPage_;               // the current list's first page address
    QStringList listIds_;             // short ids of the current list's pages so far
    int listRequests_ = 0;            // pages asked for the current list
    bool splitDue_ = false;           // the current list is capped: map windows follow its pages
    std::unique_ptr<TMapReader> map_; // the current list's windows while they are read
    TGeoBoundary cityBoundary_;       // the city's, once asked
    bool regionRefused_ = false;      // the regions API refused the key in this city
    TRequestShape shape_;             // the page sizes, from the settings at the run's first city
    bool shapeKnown_ = false;
    bool steppedDown_ = false; // the service refused a page size: the fallback is in use
};
