#pragma once
// Every wait and time-out of the program in one place. The defaults are the production
// values; tests shorten them so that nothing under test sleeps for real seconds.

struct TTimings {
    int KeyRetryWaitMs = 1000;         // a home page without the key
    int FailureWaitMs = 3000;          // key discovery, rubricator and building page failures
    int ListRetryWaitMs = 1000;        // a failed list request of a work item
    int FirmRetryWaitMs = 100;         // a failed firm card
    int ResumeTimerMs = 5000;          // the automatic pause after a failure
    int RequestIdleTimeoutMs = 120000; // the service client's inactivity time-out
    int SiteHomeIdleTimeoutMs = 10000; // while a firm's home page is fetched
    int PoolPauseMs = 30;              // the pool loop's pauses
    int SweepIntervalMs = 20000;       // hung-worker sweep period
    int HungLimitMs = 50000;           // a worker without progress this long is abandoned
    int WorkerConnectTimeoutMs = 10000;
    int WorkerReadTimeoutMs = 10000;
    int ThrottleSecondMs = 1000; // one second of a wait the service imposes (429, an outage)
    int GiveUpMinuteMs = 60000;  // one minute of [service] GiveUpAfterMinutes
};
