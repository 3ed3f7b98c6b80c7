#include "harvest/uRubricSelection.h"

#include <QSet>

namespace {

const TRubricatorGroup* GroupNamed(const QList<TRubricatorGroup>& groups, const QString& name,
                                   Qt::CaseSensitivity cs) {
    for (const TRubricatorGroup& g : groups)
        if (g.Name.compare(name, cs) == 0)
            return &g;
    return nullptr;
}

} // namespace

QStringList RubricIdsOfLines(const QList<TRubricatorGroup>& groups, const QStringList& lines, bool all) {
    QStringList ids;
    QSet<QString> seen;
    auto add = [&](const QString& id) {
        if (!id.isEmpty() && !seen.contains(id.toCaseFolded())) {
            seen.insert(id.toCaseFolded());
            ids << id;
        }
    };
    auto addGroup = [&](const TRubricatorGroup* g) {
        if (g)
            for (const QString& id : g->RubricIds)
                add(id);
    };
    if (all) {
        for (const TRubricatorGroup& g : groups)
            addGroup(&g);
        return ids;
    }
    for (const QString& line : lines) {
        if (!line.startsWith(QLatin1String("     "))) {
            addGroup(GroupNamed(groups, line, Qt::CaseSensitive));
            continue;
        }
        const QString name = line.mid(5);
        bool found = false;
        for (const TRubricatorGroup& g : groups) {
            for (qsizetype i = 0; i < g.RubricNames.size() && !found; ++i) {
                if (g.RubricNames[i].compare(name, Qt::CaseInsensitive) == 0) {
                    add(g.RubricIds[i]);
                    found = true;
                }
            }
            if (found)
                break;
        }
        if (!found)
            addGroup(GroupNamed(groups, name, Qt::CaseInsensitive));
    }
    return ids;
}
