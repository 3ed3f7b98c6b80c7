#include "console/cli/uTerminal.h"

#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

// POSIX only: another platform puts its console calls and control handler here.

namespace {

int gPipe[2] = {-1, -1};
std::atomic<int> gCount{0};

extern "C" void OnStopSignal(int sig) {
    if (gCount.fetch_add(1) > 0)
        _exit(128 + sig);
    const int saved = errno;
    const char byte = char(sig);
    [[maybe_unused]] const ssize_t n = write(gPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

bool StderrIsTerminal(int* columns) {
    if (isatty(STDERR_FILENO) != 1)
        return false;
    if (columns) {
        winsize ws{};
        *columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
    }
    return true;
}

TInterruptWatch::TInterruptWatch(std::function<void(int)> onInterrupt, QObject* parent)
    : QObject(parent), onInterrupt_(std::move(onInterrupt)) {
    if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("pipe2 failed");
    gCount.store(0);
    notifier_ = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TInterruptWatch::Drain);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

TInterruptWatch::~TInterruptWatch() {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    notifier_.reset();
    close(gPipe[0]);
    close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void TInterruptWatch::Drain() {
    char buffer[16];
    int first = 0;
    for (ssize_t n; (n = read(gPipe[0], buffer, sizeof buffer)) > 0;)
        if (first == 0)
            first = static_cast<unsigned char>(buffer[0]);
    if (signal_ != 0 || first == 0)
        return;
    signal_ = first;
    if (onInterrupt_)
        onInterrupt_(signal_);
}
