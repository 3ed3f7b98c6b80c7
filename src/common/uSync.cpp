#include "common/uSync.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {
struct TCall {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr failure;
};

// Travels with the queued notification. Qt drops a queued call unrun when its console is
// destroyed first; dropping this then releases the waiting worker with a failure.
struct TReleaseIfDropped {
    std::shared_ptr<TCall> call;
    ~TReleaseIfDropped() {
        if (!call)
            return;
        {
            std::lock_guard lock(call->m);
            if (call->done)
                return;
            call->failure = std::make_exception_ptr(
                std::runtime_error("The console went away before the notification ran"));
            call->done = true;
        }
        call->cv.notify_all();
    }
};
} // namespace

void Synchronize(QObject* console, const std::function<void()>& fn) {
    if (!console || console->thread() == QThread::currentThread()) {
        fn();
        return;
    }
    // The hand-over is ordered by a mutex of our own: the worker holds it until it waits, and the
    // notification starts by taking it, so everything either side wrote before is visible to the
    // other (a race detector sees the order too, which it cannot through Qt's internal queue).
    auto call = std::make_shared<TCall>();
    auto release = std::make_shared<TReleaseIfDropped>();
    release->call = call; // set in place: a temporary's destructor would release the call at once
    std::unique_lock lock(call->m);
    const bool posted = QMetaObject::invokeMethod(
        console,
        [call, release = std::move(release), &fn] { // only the queued call may hold `release`
            std::unique_lock inner(call->m);
            try {
                fn();
            } catch (...) {
                call->failure = std::current_exception();
            }
            call->done = true;
            inner.unlock();
            call->cv.notify_all();
        },
        Qt::QueuedConnection);
    if (!posted)
        throw std::runtime_error("The console did not accept a notification");
    call->cv.wait(lock, [&] { return call->done; });
    if (call->failure)
        std::rethrow_exception(call->failure);
}

struct TNotificationQueue::TState : std::enable_shared_from_this<TState> {
    std::mutex m;
    std::vector<std::function<void()>> pending;
    // A hand-over is queued on the console or a batch is due there: posts then wait for it.
    bool drainPosted = false;
    std::exception_ptr failure;

    // Console's thread: runs what was posted so far, in order.
    void Drain() {
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard lock(m);
            batch.swap(pending);
        }
        for (const auto& fn : batch) {
            try {
                fn();
            } catch (...) {
                std::lock_guard lock(m);
                if (!failure)
                    failure = std::current_exception();
            }
        }
    }

    // Console's thread: the hand-over. While the worker keeps posting, what it posts is taken in
    // batches a short while apart rather than one wake of the console for each line; the first
    // post after a quiet spell is handed over at once.
    void Tick(QObject* console) {
        {
            std::lock_guard lock(m);
            if (pending.empty()) {
                drainPosted = false;
                return;
            }
        }
        Drain();
        QTimer::singleShot(kBatchMs, console, [self = shared_from_this(), console] { self->Tick(console); });
    }

private:
    static constexpr int kBatchMs = 40;
};

TNotificationQueue::TNotificationQueue() : state_(std::make_shared<TState>()) {}

void TNotificationQueue::Post(QObject* console, std::function<void()> fn) {
    // A console that falls far behind makes the worker wait rather than let the queue grow.
    constexpr size_t kMaxPending = 4096;
    bool post = false, full = false;
    {
        std::lock_guard lock(state_->m);
        state_->pending.push_back(std::move(fn));
        full = state_->pending.size() >= kMaxPending;
        post = !state_->drainPosted && !full;
        state_->drainPosted = state_->drainPosted || post;
    }
    if (full) {
        Call(console, [] {});
        return;
    }
    if (!post)
        return;
    if (!console || console->thread() == QThread::currentThread()) {
        state_->Drain();
        std::lock_guard lock(state_->m);
        state_->drainPosted = false;
        return;
    }
    const std::shared_ptr<TState> state = state_;
    if (!QMetaObject::invokeMethod(
            console, [state, console] { state->Tick(console); }, Qt::QueuedConnection))
        throw std::runtime_error("The console did not accept a notification");
}

void TNotificationQueue::Call(QObject* console, const std::function<void()>& fn) {
    const std::shared_ptr<TState> state = state_;
    Synchronize(console, [&state, &fn] {
        state->Drain();
        std::exception_ptr failure;
        {
            std::lock_guard lock(state->m);
            std::swap(failure, state->failure);
        }
        if (failure)
            std::rethrow_exception(failure);
        fn();
    });
}

void TNotificationQueue::Deliver() {
    state_->Drain();
}
