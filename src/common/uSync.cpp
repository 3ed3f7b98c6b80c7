#include "uSync.h"

#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {
struct TCall {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr failure;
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
    std::unique_lock lock(call->m);
    const bool posted = QMetaObject::invokeMethod(
        console,
        [call, &fn] {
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
