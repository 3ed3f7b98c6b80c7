#pragma once
// What a console says about a run: its status line (where it is, its figures, the time left once
// it can be reckoned), its bars' texts and the lines of its end. The window's status line and
// kestrune-cli's progress line are the same text. Pure functions of their arguments.

#include "harvest/uRunLosses.h"
#include "harvest/uScraper.h"
#include "runstate/uHarvestSettings.h"
#include "runstate/uInterruptedRun.h"

#include <QString>
#include <QStringList>

// A run as a console sees it at one moment.
struct TRunStatus {
    bool Running = false;
    THarvestMode Mode = THarvestMode::Rubrics;
    TLiveFigures Figures;
    qint64 ElapsedMs = 0;
    int Stage = 0, Stages = 0; // the stage bar
    int Work = 0, Works = 0;   // the work bar
    bool Paused = false;       // the operator's pause
    // The pause after a failure: ms to its automatic resume; -1 when there is none.
    qint64 FailureRetryMs = -1;

    bool operator==(const TRunStatus&) const;
};

// The status of `job` (null or ended: not running) with the console's bars, the run's clock and,
// for the pause after a failure, the resume timer's time left. The job's figures are read live.
TRunStatus RunStatusOf(const TScraper* job, qint64 elapsedMs, int stage, int stages, int work, int works,
                       qint64 resumeTimerLeftMs);

// "0:12:34": hours, minutes and seconds of a span of `ms`.
QString ClockText(qint64 ms);

// The share of the run done, 0..1: the lists read (a group line counts its rubrics) and the
// current list's part; the bars where no list count is known (a list of ids). -1 when it cannot
// be told: nothing started, or the current list's size is unknown or already overrun.
double RunProgress(const TRunStatus& status);
// The time left in ms, or -1 while no estimate can be made: paused, waiting out a failure or
// an outage, too early, or the share done unknown.
qint64 RunEstimateMs(const TRunStatus& status);

// "Новосибирск, рубрика «Кафе», окно 12 из 40"; empty before the first list.
QString RunPlaceText(const TRunStatus& status);
// The status line: the state when it is not plain running ("Пауза", the retry of a failure, the
// outage), the place, "Собрано: N · не загружено: M · запросов: R · прошло 0:12:34" and
// " · осталось ≈ 0:05:00" once RunEstimateMs allows.
QString RunStatusLine(const TRunStatus& status);
// The bars' own texts: "рубрика 2 из 5" (or "запрос"), "страница 3 из 10"; empty before.
QString StageBarText(const TRunStatus& status);
QString WorkBarText(const TRunStatus& status);
// The bars' texts and the status line in one line, for a terminal.
QString ProgressLineText(const TRunStatus& status);

// A run's end, for the end panel and the log.
struct TRunEndReport {
    TRunEnd End = TRunEnd::NotEnded;
    TRunSummary Summary;
    QStringList Lines; // the headline first
    bool Lossy = false;
    bool Clean() const { return End == TRunEnd::Complete && !Lossy; }
};
// A run that gave something up: its figures say so, or its end does.
bool RunEndIsLossy(const TRunSummary& summary, TRunEnd end);
// What the end panel says. A run that did not complete states the rows current.csv holds.
QStringList RunEndLines(const TRunSummary& summary, TRunEnd end);
TRunEndReport MakeRunEndReport(const TRunSummary& summary, TRunEnd end);

// The interrupted run for its command's hint: "Города: Омск, Томск. В current.csv: 2 организации.",
// or why run.ini or current.csv cannot be read.
QString InterruptedRunText(const TInterruptedRunSummary& summary);
// The question at start-up: "Продолжить прерванный сбор (Омск, Томск, 2 организации)?"
QString InterruptedRunOffer(const TInterruptedRunSummary& summary);
