#pragma once
// Signals to the programs the tests start.

#include <QProcess>
#include <csignal>
#include <sys/types.h>

// Sends `signal` to the child only while it has a process: an ended QProcess's id is 0, and
// kill(0, ...) would signal this test's whole process group (the test program, and the test
// runner with it).
inline bool SignalChild(const QProcess& p, int signal) {
    const qint64 pid = p.processId();
    return pid > 0 && ::kill(pid_t(pid), signal) == 0;
}
