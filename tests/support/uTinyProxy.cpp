/*
 * Runs a real tinyproxy process on a loopback port, with its configuration and log in one
 * directory. Start() picks a port, writes the configuration, launches the program and returns true
 * only once the port accepts a connection; Stop(), also called on destruction, kills the process.
 */
#include "uTinyProxy.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

int FreeLoopbackPort() {
    QTcpServer s;
    // Port 0 lets the system choose; the listener closes on return, which frees the port for the
    // proxy.
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

TTinyProxy::TTinyProxy() {
    QFile::setPermissions(dir_.path(), QFile::Permissions(0x7777));
}

TTinyProxy::~TTinyProxy() {
    Stop();
}

void TTinyProxy::Stop() {
    // Killed rather than asked: a proxy asked to end waits for its open tunnels, which keeps them up.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool TTinyProxy::Start() {
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"));
    if (exe.isEmpty())
        return false;
    port_ = FreeLoopbackPort();
    const QString conf = dir_.filePath(QStringLiteral("tinyproxy.conf"));
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nLogFile \"%2\"\nLogLevel "
                           "Connect\nMaxClients 50\n")
                .arg(port_)
                .arg(dir_.filePath(QStringLiteral("tinyproxy.log")))
                .toUtf8());
    f.close();
    // The -d option keeps tinyproxy in the foreground, so process_ stays the proxy itself and
    // kill() reaches it.
    process_.start(exe, {QStringLiteral("-d"), QStringLiteral("-c"), conf});
    if (!process_.waitForStarted(5000))
        return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port_));
        if (probe.waitForConnected(200))
            return true;
        // A proxy that exits early, for example because it cannot bind the port, ends the wait at
        // once instead of after 10 seconds.
        if (process_.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(50);
    }
    return false;
}

QString TTinyProxy::Log() const {
    QFile f(dir_.filePath(QStringLiteral("tinyproxy.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
