#pragma once
// The harvest of kestrune-cli: the command-line choices turned into the settings the window
// would hand a job, and one job run to its end.
//
// Threads: everything here runs on the thread that owns the Qt application and `console`;
// RunHarvestJob serves the job's notifications with a local event loop until the job has ended.

#include "common/uTiming.h"
#include "console/cli/uCliOptions.h"
#include "console/cli/uHeadlessConsole.h"
#include "harvest/uScraper.h"
#include "service/uSettings.h"

#include <QStringList>
#include <functional>

// Resolves the options against the lines of cities.txt and categories.txt as the window's
// selection would: cities and rubric lines in list order, all rubrics selected when every line
// is. A --rubric text that begins with five spaces is a rubric line; otherwise the rubric line
// of that name is taken, or failing that the group line. Names compare without letter case.
// Returns false with `error` naming the city or rubric that is not in its list.
bool MakeHarvestSettings(const TCliOptions& options, const QStringList& cityLines,
                         const QStringList& rubricLines, HarvestSettings& settings, QString& error);

// The same with the lists read from `dataDir` (categories.txt only in rubric mode); a missing
// list file is an error that names it. Reads in the process-wide code page, so apply it first.
bool LoadHarvestSettings(const TCliOptions& options, const QString& dataDir, HarvestSettings& settings,
                         QString& error);

// The settings of the harvest the options ask for, as the program runs it in `dataDir`: with
// --resume those of the interrupted run in run.ini (its records checked before anything starts);
// otherwise those of LoadHarvestSettings, refused while an interrupted run is left unless
// --discard-interrupted gives it up (run.ini is then removed). False with `error` for the operator.
bool PrepareCliHarvest(const TCliOptions& options, const QString& dataDir, HarvestSettings& settings,
                       QString& error);

// Starts a job with `settings` on `console` and waits for its thread to end; returns how it ended.
// `prepare` sets the job's switches before it starts.
TRunEnd RunHarvestJob(const HarvestSettings& settings, const TAppSettings& app, THeadlessConsole& console,
                      const TTimings& timings = {}, const std::function<void(TScraper&)>& prepare = {});

// The exit status of a harvest: 0 completed with nothing given up, 3 completed but something
// given up, 1 nothing loaded because of failures or ended by a failure, 128 + the signal when
// stopped by SIGINT or SIGTERM (`stopSignal`, 0 when none came); 3 as well when the run stopped
// at its request budget (`budgetSpent`): it can be resumed, like a run that gave something up; 3
// too for a completed run whose key gave no contacts (`noContacts`): its table lacks them.
int HarvestExitStatus(TRunEnd end, int stopSignal, bool budgetSpent = false, bool noContacts = false);

// The window's status line with the bars' texts: "рубрика 2 из 5 · страница 3 из 10 · Новосибирск,
// рубрика «Кафе» · Собрано: ..."; empty while no job runs.
QString ProgressLine(const THeadlessConsole& console);
