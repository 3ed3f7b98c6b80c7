#include "harvest/uHarvestPlan.h"

QString RubricName(const QList<TRubricatorGroup>& rubricator, const QString& id) {
    for (const TRubricatorGroup& g : rubricator)
        for (qsizetype i = 0; i < g.RubricIds.size(); ++i)
            if (g.RubricIds[i] == id)
                return g.RubricNames.value(i);
    return {};
}

QString GroupOfRubric(const QList<TRubricatorGroup>& rubricator, const QString& id) {
    for (const TRubricatorGroup& g : rubricator)
        if (g.RubricIds.contains(id, Qt::CaseInsensitive))
            return g.Name;
    return {};
}

QList<TWorkItem> CityPlan(const HarvestSettings& settings, const QList<TRubricatorGroup>& rubricator) {
    QList<TWorkItem> plan;
    switch (settings.Mode) {
    case THarvestMode::Rubrics: {
        // The bank's lines are never "all": the bank is harvested line by line.
        const bool all = settings.AllRubricsSelected && !settings.FromRubricBank;
        for (const QString& id : RubricIdsOfLines(rubricator, settings.RubricLines, all))
            plan << TWorkItem{TWorkKind::RubricList, id, RubricName(rubricator, id),
                              GroupOfRubric(rubricator, id)};
        break;
    }
    case THarvestMode::Queries:
        // Whether a query is a street address only the service's answer tells.
        for (const QString& q : settings.Queries)
            plan << TWorkItem{TWorkKind::FirmSearch, q, q, q};
        break;
    case THarvestMode::FirmIds:
        break;
    }
    return plan;
}
