#pragma once
// The worker-to-console hand-over. A worker thread runs a notification on the console's
// thread and waits until it has run; an exception raised by the notification is rethrown
// on the worker. The console's thread must run a Qt event loop.

#include <QObject>
#include <functional>

// Runs `fn` on the thread that owns `console` and waits for it. Called from the console's
// own thread it simply runs `fn`.
void Synchronize(QObject* console, const std::function<void()>& fn);
