#include "lists/uListLoader.h"

#include "common/uErrors.h"
#include "common/uSync.h"
#include "common/uTextFile.h"
#include "common/uTime.h"
#include "service/uCatalog.h"
#include "service/uThrottle.h"

#include <chrono>
#include <thread>

TListLoader::TListLoader(const TAppSettings& app, const TTimings& timings, TTexts texts)
    : app_(app), timings_(timings), texts_(std::move(texts)) {
    connect(this, &QThread::finished, this, [this] {
        if (freeOnTerminate_)
            deleteLater();
    });
}

TListLoader::~TListLoader() = default;

void TListLoader::SetConsole(const TListLoaderConsole& console) {
    target_ = console.NotificationTarget;
    listView_ = console.ListBox;
    logView_ = console.LogsMemo;
    cursor_ = console.Cursor;
}

void TListLoader::Notify(const std::function<void()>& show) {
    Synchronize(target_, show);
}

void TListLoader::ShowBusyState(bool busy) {
    logView_->AppendLog(StampedLine(busy ? texts_.StartLine : texts_.EndLine));
    if (cursor_)
        cursor_->SetBusy(busy);
    listView_->SetListEnabled(!busy);
}

void TListLoader::ShowResult(const TOutcome& outcome) {
    if (outcome.Failed) {
        logView_->AppendLog(
            StampedLine(QStringLiteral(": Ошибка: ") + WithKeysMasked(outcome.LogText(), app_.ApiKey)));
        if (NeedsNetworkAdvice(outcome))
            for (const QString& line : NetworkAdviceLines(app_))
                logView_->AppendLog(line);
        return;
    }
    // The file first: when it cannot be written the view keeps matching the file on disk.
    // Written through a temporary file, so a failed write never leaves half a list behind.
    WriteTextFile(app_.DataFile(texts_.FileName), NewLines());
    listView_->ReplaceEntries(NewEntries());
    logView_->AppendLog(StampedLine(texts_.DoneLine));
}

void TListLoader::ShowLogLine(const QString& text) {
    logView_->AppendLog(StampedLine(QStringLiteral(": ") + text));
}

THttpResponse TListLoader::Fetch(const QString& url) {
    TThrottle throttle;
    while (true) {
        try {
            return http_->Get(url);
        } catch (const THttpError& e) {
            if (!IsThrottle(e) || throttle.InARow() >= kThrottleWaits)
                throw;
            const int seconds = throttle.NextWaitSeconds(e.RetryAfter());
            Notify([this, text = ThrottleLogText(seconds)] { ShowLogLine(text); });
            std::unique_lock lock(stopMutex_);
            if (stopCv_.wait_for(lock, std::chrono::milliseconds(qint64(seconds) * timings_.ThrottleSecondMs),
                                 [this] { return stop_.load(); }))
                throw;
        }
    }
}

void TListLoader::BuildClient() {
    // A missing or locked client certificate only matters to the service; the harvest job
    // reports it, the loaders keep their three-line log.
    ssl_ = std::make_unique<TSslContext>(
        TSslContext::ForService(app_.DataDir, app_.KeyPassphrase, app_.ExtraCaFile, nullptr));
    http_ = std::make_unique<THttpClient>();
    ApplyServiceProfile(*http_, TClientRole::ListLoader, app_, *ssl_, timings_.RequestIdleTimeoutMs);
    http_->SetAbortCheck([this] { return stop_.load(); });
}

void TListLoader::Stop() {
    {
        std::lock_guard lock(stopMutex_);
        stop_.store(true);
    }
    stopCv_.notify_all();
}

void TListLoader::Execute() {
    auto fail = [this](const TOutcome& failure) {
        outcome_ = failure;
        try {
            Notify([this, failure] { ShowResult(failure); });
        } catch (...) {
            // The error line itself could not be shown; nothing is left to tell it with.
        }
    };
    try {
        Notify([this] { ShowBusyState(true); });
        BuildClient();
        Load();
        outcome_ = TOutcome::Success();
        Notify([this] { ShowResult(TOutcome::Success()); });
    } catch (const std::exception& e) {
        // A load ended by the stop is not reported as a failure of the service.
        if (stop_.load())
            outcome_ = TOutcome::Failure(ErrorText(e), FailureKindOf(e));
        else
            fail(TOutcome::Failure(ErrorText(e), FailureKindOf(e)));
    } catch (...) {
        fail(TOutcome::Failure(QStringLiteral("неизвестная ошибка")));
    }
    http_.reset();
    ssl_.reset();
    try {
        Notify([this] { ShowBusyState(false); });
    } catch (...) {
        // Nothing may leave the thread.
    }
}
