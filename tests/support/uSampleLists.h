#pragma once
// Reference lists the console tests share, in the files' own line format.

#include <QStringList>

// Rubric lines: groups, and their rubrics indented by five spaces. "Кафе" stands both as a
// rubric and inside a group's name.
inline const QStringList kSampleRubricLines = {
    "Досуг / Общественное питание",
    "     Банкетные залы",
    "     Кафе",
    "     Рестораны",
    "Автосервис",
    "     Автомойки",
    "     Шиномонтаж",
    "Кафе и бары",
    "     Пивные",
};
