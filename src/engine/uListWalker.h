#pragma once
// Walks a city's lists: its rubricator, then the plan's items page by page (a list's later pages
// join the queue once its first page tells the total), a street address's building, and the
// service's page cap. Hands each page's firm ids on; counts what it gives up in the run's losses.
// Runs on the job's thread.

#include "common/uTiming.h"
#include "engine/uHarvestPlan.h"
#include "engine/uJobHost.h"
#include "engine/uRunLosses.h"
#include "service/uSettings.h"

class TListWalker {
public:
    TListWalker(IJobHost& host, ICatalogSource& catalog, const TAppSettings& app, const TTimings& timings,
                TRunLosses& losses);

    void StartCity(const QString& regionId, const QString& cityName);
    // The city's rubricator, with its attempts; empty when given up (a lost page) or when the
    // service has none (said in the log).
    void LoadRubricator();
    const QList<TRubricatorGroup>& Rubricator() const { return rubricator_; }
    void Plan(const QList<TWorkItem>& items) { queue_.Assign(items); }
    int QueuedCount() const { return queue_.Count(); }
    bool AtEnd() const { return queue_.IsEmpty(); }
    // The next page of the queue with its attempts: the firm ids it lists, none when given up.
    QStringList NextPage();
    // The list the last page belonged to (its first page's item).
    const TWorkItem& Current() const { return current_; }
    const QString& CityName() const { return cityName_; }
    void Clear();

private:
    void FetchItem(const TWorkItem& item); // one attempt; the ids go to firmIds_
    void FetchBuildingPages();
    void LosePage(const TWorkItem& item, const QString& address, const QString& reason);
    struct TListPaging {
        QString Name;         // the rubric name or the query, for the log
        QStringList FirstIds; // the ids of page 1
        int Total = 0;        // the total page 1 announced
        int Yielded = 0;      // ids of the pages fetched so far
    };
    // Notes a fetched list page; true when it repeats page 1 (the service's cap): logged and counted.
    bool NotePage(TListPaging& paging, const QString& name, const QString& address, const QStringList& ids,
                  int total);

    IJobHost& host_;
    ICatalogSource& catalog_;
    const TAppSettings& app_;
    const TTimings& timings_;
    TRunLosses& losses_;
    QString regionId_, cityName_;
    QList<TRubricatorGroup> rubricator_;
    TWorkQueue queue_;
    TWorkItem current_;
    QStringList firmIds_;          // of the current page
    QList<TWorkItem> buildingQueue_; // pages of the building an address query found
    bool fromBuilding_ = false;      // the current item's firms came from a building's pages
    TListPaging itemPaging_, buildingPaging_;
};
