#pragma once
// The operator's run commands on the current job, shared by both consoles. Each acts only on
// a job that exists and has not ended, and says what it did in the run's log. All of them
// run on the console's thread.

#include "harvest/uScraper.h"

class QTimer;

// A job that the run commands may act on.
bool IsLiveJob(const TScraper* job);

// "пауза": resumes a job the operator paused, otherwise pauses it (also one in the pause after a
// failure) and disarms the resume timer so that an automatic resume armed by the job no longer
// happens. Returns false when there is no live job.
bool PauseOrResumeJob(TScraper* job, QTimer& resumeTimer);

// The resume timer fired: switches it off and resumes the job when it is still in the pause that
// a failure started (a pause the operator asked for stays).
void ResumeJobOnTimer(TScraper* job, QTimer& resumeTimer);

// A confirmed "стоп": asks the job to stop, then resumes it if paused, and logs it. The caller then
// zeroes its progress bars. Returns false when there is no live job.
bool StopJob(TScraper* job);

// Empty when files can be written in the data directory; otherwise the sentence that says why
// not. Checked before a run starts, since a run that cannot save anything is work thrown away.
QString DataDirProblem(const QString& dataDir);
