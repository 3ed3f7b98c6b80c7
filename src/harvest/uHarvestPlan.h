#pragma once
// A city's harvest as a list of typed work items, and the queue the job walks them in. A list's
// next page joins the queue as an item of its list's kind, in front of the items still waiting,
// once the page before it was asked: pages are made as they are asked, never all at once.
//
// Pure functions: any thread.

#include "harvest/uRubricSelection.h"
#include "runstate/uHarvestSettings.h"

#include <QList>
#include <QString>

enum class TWorkKind {
    RubricList,    // the firms of a rubric in the city
    FirmSearch,    // a free query; taken as a street address when the service finds no firms
    AddressSearch, // a street address of a query: its building's firms follow
    BuildingList,  // the firms of a building an address search found
};

struct TWorkItem {
    TWorkKind Kind = TWorkKind::RubricList;
    QString Key;        // the rubric id, the query, or the building id
    QString Name;       // the rubric's name or the query: the log's and the losses' name of the list
    QString MainRubric; // the cell its firms' main rubric gets: a rubric's group, or the query
    int Page = 1;
    int Total = 0;    // a later page's: the total its list's first page gave
    int PageSize = 0; // a later page's: the size its list is paged in

    bool IsLaterPage() const { return Page > 1; }
};

// The items of one city: its rubrics (group lines stand for their rubrics; a line the city's
// rubricator does not name adds nothing) or its queries, in the operator's order.
QList<TWorkItem> CityPlan(const HarvestSettings& settings, const QList<TRubricatorGroup>& rubricator);
// The name of a rubric in the rubricator, and the name of the first group that holds it; empty
// when it names none.
QString RubricName(const QList<TRubricatorGroup>& rubricator, const QString& id);
QString GroupOfRubric(const QList<TRubricatorGroup>& rubricator, const QString& id);

class TWorkQueue {
public:
    void Assign(const QList<TWorkItem>& items) { items_ = items; }
    void Clear() { items_.clear(); }
    bool IsEmpty() const { return items_.isEmpty(); }
    int Count() const { return int(items_.size()); }
    TWorkItem TakeFirst() { return items_.takeFirst(); }
    // The next page of the list just fetched goes first.
    void PutFirst(const TWorkItem& page) { items_.prepend(page); }

private:
    QList<TWorkItem> items_;
};
