#pragma once
// The worker-to-console hand-over. A worker thread runs a notification on the console's
// thread and waits until it has run; an exception raised by the notification is rethrown
// on the worker. The console's thread must run a Qt event loop.
//
// Lifetimes: the console object must outlive every worker that notifies it, or at least their
// last notification; whatever a notification touches (the job, the loader, the views) must
// outlive the notifications queued for it. A console destroyed with a waiting notification
// still queued releases that worker: its Synchronize throws instead of waiting for ever.

#include <QObject>
#include <functional>
#include <memory>

// Runs `fn` on the thread that owns `console` and waits for it. Called from the console's
// own thread it simply runs `fn`.
void Synchronize(QObject* console, const std::function<void()>& fn);

// The notifications of one worker that need no answer (log lines, progress) go without waiting;
// those that do still wait. Every notification runs on the console's thread in the order the
// worker made it: a waiting call first runs everything posted before it, so, for instance, the
// job's end notification follows all of its log lines. Post and Call are for one worker thread;
// an exception raised by a posted notification is rethrown by the worker's next Call.
class TNotificationQueue {
public:
    TNotificationQueue();
    void Post(QObject* console, std::function<void()> fn);
    void Call(QObject* console, const std::function<void()>& fn);
    // Console's thread: runs what was posted so far, so that a line the console adds itself
    // comes after the worker's earlier ones.
    void Deliver();

private:
    struct TState;
    std::shared_ptr<TState> state_; // shared with the hand-overs still queued on the console
};
