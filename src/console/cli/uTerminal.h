#pragma once
// What kestrune-cli needs of its terminal: whether stderr is one and how wide, and Ctrl+C.
//
// Ctrl+C and SIGTERM: a signal handler may do almost nothing safely, so the first of them only
// writes the signal's number to a pipe that the Qt event loop watches, and the watch's callback
// then runs on the thread that created it; a second one ends the process at once with 128 + its
// number (130, 143). One watch at a time; it puts the default handling back when destroyed.

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

// True when stderr is a terminal; `columns` then gets its width (0 when unknown).
bool StderrIsTerminal(int* columns = nullptr);

class TInterruptWatch : public QObject {
public:
    // `onInterrupt` gets the signal (SIGINT or SIGTERM).
    explicit TInterruptWatch(std::function<void(int)> onInterrupt, QObject* parent = nullptr);
    ~TInterruptWatch() override;

    // The first signal that came, 0 when none did.
    int Signal() const { return signal_; }

private:
    void Drain();

    std::function<void(int)> onInterrupt_;
    std::unique_ptr<QSocketNotifier> notifier_;
    int signal_ = 0;
};
