#include "uSync.h"

#include <QMetaObject>
#include <QThread>
#include <exception>

void Synchronize(QObject* console, const std::function<void()>& fn) {
    if (!console || console->thread() == QThread::currentThread()) {
        fn();
        return;
    }
    std::exception_ptr failure;
    const bool posted = QMetaObject::invokeMethod(
        console,
        [&] {
            try {
                fn();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (!posted)
        throw std::runtime_error("The console did not accept a notification");
    if (failure)
        std::rethrow_exception(failure);
}
