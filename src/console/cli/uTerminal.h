#pragma once
// What kestrune-cli needs of its terminal: whether stderr is one and how wide, and Ctrl+C.
//
// Ctrl+C: a signal handler may do almost nothing safely, so the first interrupt only writes a byte
// to a pipe that the Qt event loop watches, and the watch's callback then runs on the thread that
// created it; the second interrupt ends the process at once with 130. One watch at a time; it puts
// the default handling back when destroyed.

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

// True when stderr is a terminal; `columns` then gets its width (0 when unknown).
bool StderrIsTerminal(int* columns = nullptr);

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
