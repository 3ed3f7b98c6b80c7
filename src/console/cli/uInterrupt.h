#pragma once
// Ctrl+C for a console program. A signal handler may do almost nothing safely, so the first
// interrupt only writes a byte to a pipe that the Qt event loop watches, and OnInterrupt then runs
// on the thread that created the watch; the second interrupt ends the process at once with 130.
// One watch at a time; it puts the default handling back when destroyed.

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

class TInterruptWatch : public QObject {
public:
    explicit TInterruptWatch(std::function<void()> onInterrupt, QObject* parent = nullptr);
    ~TInterruptWatch() override;

    bool Interrupted() const { return interrupted_; }

private:
    void Drain();

    std::function<void()> onInterrupt_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool interrupted_ = false;
};
