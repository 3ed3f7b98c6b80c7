#pragma once
// A program run as a child process of a benchmark, measured alone: its wall time, CPU time and peak
// resident memory (its own rusage, not the benchmark's).

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace bench {

struct TChildRun {
    int Status = -1;
    double WallSeconds = 0;
    double PeakRssMiB = 0;
    double CpuSeconds = 0; // user and system time of the child, all its threads
};

inline double CpuSeconds(const rusage& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs a program with its output discarded.
inline TChildRun RunChild(const QString& program, const QStringList& args) {
    std::vector<QByteArray> bytes{program.toLocal8Bit()};
    for (const QString& a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    TChildRun run;
    QElapsedTimer wall;
    wall.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.WallSeconds = double(wall.nsecsElapsed()) / 1e9;
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.PeakRssMiB = double(usage.ru_maxrss) / 1024.0;
    run.CpuSeconds = CpuSeconds(usage);
    return run;
}

} // namespace bench
