#pragma once
// The command line of kestrune-cli: parsed into plain options, so that parsing is tested
// without running anything. Options are "--name", "--name VALUE" or "--name=VALUE".

#include <QString>
#include <QStringList>

struct TCliOptions {
    bool Help = false;
    bool Version = false;
    QString DataDir; // empty: chosen by ChooseDataDir
    bool RefreshCities = false;
    bool RefreshRubrics = false;

    // A harvest: what the window's lists, tabs and options would hold.
    bool HarvestAsked = false; // any of the options below was given
    QStringList Cities;        // display names, as given
    QStringList Rubrics;       // rubric list lines, or rubric and group names without the five spaces
    bool AllRubrics = false;
    QStringList Queries; // query mode when not empty
    QString IdsFile;     // firm-id mode: a file of ids (a lost-firms table, or one id a line)
    bool RetrieveZIP = false;
    bool RetrieveEmailFromSite = false;
    bool RetrieveINNFromSite = false; // implies RetrieveEmailFromSite, as the window's check boxes do
    int PageLimit = 10;
    // Lead filters for this run, in place of [output] OnlyWith and MinRating when given.
    QStringList OnlyWith;
    bool OnlyWithGiven = false;
    double MinRating = 0;
    bool MinRatingGiven = false;
    bool OpenTable = false;      // hand the final table to the desktop
    bool SelectionGiven = false; // a flag of the selection or its options (not --open) was given

    // Continue the interrupted harvest of the data directory with its saved selection.
    bool Resume = false;
    // Start a new harvest even though an interrupted one is left (it can no longer be resumed).
    bool DiscardInterrupted = false;

    bool Workbook = false; // --xlsx: a workbook beside the table even when the settings say no

    // A merge: OUT.csv from the tables that follow it on the command line.
    QString MergeOutput;
    QStringList MergeInputs;
    bool MergeAsked() const { return !MergeOutput.isEmpty(); }

    bool HasCommand() const {
        return RefreshCities || RefreshRubrics || HarvestAsked || Resume || MergeAsked();
    }
};

// Parses the arguments that follow the program name. On a mistake returns false and says
// what is wrong in `error`; `options` then holds what was read up to it.
bool ParseCliArguments(const QStringList& args, TCliOptions& options, QString& error);

// The text printed for --help and after a mistake.
QString CliUsage();
