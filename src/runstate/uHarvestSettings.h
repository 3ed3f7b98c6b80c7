#pragma once
// What the operator chose for a run: the cities, and in each the rubrics or the queries; or a list
// of firm ids. run.ini stores it for a resume.

#include <QList>
#include <QString>
#include <QStringList>

struct TCityChoice {
    QString Name;  // display name
    QString Value; // region id, optionally "|" and the hint
};

// What a run goes through in each city: rubric lines or free queries; or, without cities, a list
// of firm ids loaded by their cards. run.ini stores the number.
enum class THarvestMode { Rubrics = 0, Queries = 1, FirmIds = 2 };

struct HarvestSettings {
    THarvestMode Mode = THarvestMode::Rubrics;
    QList<TCityChoice> Cities;
    QStringList RubricLines;
    bool FromRubricBank = false;
    bool AllRubricsSelected = false;
    QStringList Queries;
    QStringList FirmIds; // short or branch ids (firm-id mode)
    bool RetrieveZIP = false;
    bool RetrieveEmailFromSite = false;
    bool RetrieveINNFromSite = false;
    int PageLimit = 10; // the starting value; the live value is the job's PageLimit()
    // Continue the interrupted run of the data directory: its records come back from current.csv.
    bool Resume = false;

    int StageCount() const;
};
