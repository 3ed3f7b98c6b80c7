#pragma once
// Which rubrics a selection of rubric list lines stands for in one city's rubricator. A group is
// never harvested by its own list: it holds its rubrics' firms, who would then be met first
// without their rubric, and every firm would be listed twice.
//
// Pure functions: any thread.

#include <QList>
#include <QString>
#include <QStringList>

struct TRubricatorGroup {
    QString Name;
    QStringList RubricIds;   // in the rubricator's order
    QStringList RubricNames; // parallel to RubricIds
};

// The rubric ids of `lines` (group lines, and rubric lines that begin with five spaces), in order,
// each once: a group line gives its group's rubrics, a rubric line its rubric (matched without
// regard to letter case; a rubric line naming a group gives that group's rubrics). Every rubric
// of every group when `all`. A line the rubricator does not name adds nothing.
QStringList RubricIdsOfLines(const QList<TRubricatorGroup>& groups, const QStringList& lines, bool all);
