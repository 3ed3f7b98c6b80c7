#pragma once
// What the operator chose for a run: the cities, and in each the rubrics or the queries; or a list
// of firm ids. run.ini stores it for a resume.

#include "records/uLeadFilter.h"
#include "service/uSettings.h"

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
    // The tables' lead columns ([output] ExtraColumns when the run starts): a resume keeps the
    // columns its current.csv was written in.
    bool ExtraColumns = false;
    // The rows written: a firm the filter drops is loaded, counted and never written.
    TLeadFilter LeadFilter;
    // Continue the interrupted run of the data directory: its records come back from current.csv.
    bool Resume = false;

    int StageCount() const;
    // The cards carry what the lead columns and a rating threshold read.
    bool AsksLeadFields() const { return ExtraColumns || LeadFilter.HasMinRating(); }
};

// A new run's lead columns and filters, as the settings say ([output] ExtraColumns, OnlyWith,
// MinRating); a resume keeps those of its run.ini.
inline void TakeOutputSettings(const TAppSettings& app, HarvestSettings& settings) {
    settings.ExtraColumns = app.ExtraColumns;
    settings.LeadFilter.OnlyWith = app.OnlyWith;
    settings.LeadFilter.MinRating = app.MinRating;
}
