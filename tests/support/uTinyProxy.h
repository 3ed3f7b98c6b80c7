#pragma once
// A real HTTP proxy for tests: tinyproxy started on a free loopback port, stopped on destruction.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class TTinyProxy {
public:
    TTinyProxy();
    ~TTinyProxy();
    bool Start(); // false when tinyproxy is not installed or does not come up
    void Stop();  // the proxy goes away, its connections with it
    int Port() const { return port_; }
    QString Log() const; // the proxy's own log

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
};

// A loopback port that nothing listens on at the moment.
int FreeLoopbackPort();
