#pragma once
// A city's harvest as a list of typed work items, and the queue the job walks them in. A list's
// later pages join the queue as items of their list's kind, in front of the items still waiting.
//
// Pure functions: any thread.

#include "engine/uHarvestSettings.h"
#include "engine/uRubricSelection.h"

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
    QString Key;     // the rubric id, the query, or the building id
    QString Name;    // the rubric's name or the query: the log's and the losses' name of the list
    QString MainRubric; // the cell its firms' main rubric gets: a rubric's group, or the query
    QString Address;    // a later page's address; empty for the list's first page
    int Page = 1;

    bool IsLaterPage() const { return !Address.isEmpty(); }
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
    // The later pages of the list just fetched go first, in their order.
    void PutFirst(const QList<TWorkItem>& pages);
    // A capped list: its later pages would repeat page 1.
    void DropLaterPages();

private:
    QList<TWorkItem> items_;
};
