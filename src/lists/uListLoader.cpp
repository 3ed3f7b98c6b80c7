#include "uListLoader.h"

#include "uCatalog.h"
#include "uErrors.h"
#include "uSync.h"
#include "uTextFile.h"
#include "uThrottle.h"
#include "uTime.h"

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
    ListBox = console.ListBox;
    LogsMemo = console.LogsMemo;
    cursor_ = console.Cursor;
}

void TListLoader::Notify(void (TListLoader::*notification)()) {
    Synchronize(target_, [this, notification] { (this->*notification)(); });
}

void TListLoader::ShowBusyState() {
    LogsMemo->AppendLog(StampedLine(CursorHourGlass ? texts_.StartLine : texts_.EndLine));
    if (cursor_)
        cursor_->SetBusy(CursorHourGlass);
    ListBox->SetListEnabled(!CursorHourGlass);
}

void TListLoader::ShowResult() {
    if (outcome.Failed) {
        LogsMemo->AppendLog(StampedLine(QStringLiteral(": Ошибка: ") + outcome.LogText()));
        if (NeedsNetworkAdvice(outcome))
            for (const QString& line : NetworkAdviceLines(app_))
                LogsMemo->AppendLog(line);
        return;
    }
    // The file first: when it cannot be written the view keeps matching the file on disk.
    // Written through a temporary file, so a failed write never leaves half a list behind.
    WriteTextFile(app_.DataFile(texts_.FileName), NewLines());
    ListBox->ReplaceEntries(NewEntries());
    LogsMemo->AppendLog(StampedLine(texts_.DoneLine));
}

void TListLoader::ShowLogMessage() {
    LogsMemo->AppendLog(StampedLine(QStringLiteral(": ") + LogMessageText));
}

THttpResponse TListLoader::Fetch(const QString& url) {
    TThrottle throttle;
    while (true) {
        try {
            return localhttp->Get(url);
        } catch (const THttpError& e) {
            if (!IsThrottle(e) || throttle.InARow() >= kThrottleWaits)
                throw;
            const int seconds = throttle.NextWaitSeconds(e.RetryAfter());
            LogMessageText = ThrottleLogText(seconds);
            Notify(&TListLoader::ShowLogMessage);
            std::this_thread::sleep_for(
                std::chrono::milliseconds(qint64(seconds) * timings_.ThrottleSecondMs));
        }
    }
}

void TListLoader::BuildClient() {
    // A missing or locked client certificate only matters to the service; the harvest job
    // reports it, the loaders keep their three-line log.
    sslcontext = std::make_unique<TSslContext>(
        TSslContext::ForService(app_.DataDir, app_.KeyPassphrase, app_.ExtraCaFile, nullptr));
    localhttp = std::make_unique<THttpClient>();
    ApplyServiceProfile(*localhttp, TClientRole::ListLoader, app_, *sslcontext,
                        timings_.RequestIdleTimeoutMs);
}

void TListLoader::Execute() {
    auto fail = [this](const TOutcome& failure) {
        outcome = failure;
        try {
            Notify(&TListLoader::ShowResult);
        } catch (...) {
            // The error line itself could not be shown; nothing is left to tell it with.
        }
    };
    try {
        CursorHourGlass = true;
        Notify(&TListLoader::ShowBusyState);
        BuildClient();
        Load();
        outcome = TOutcome::Success();
        Notify(&TListLoader::ShowResult);
    } catch (const std::exception& e) {
        fail(TOutcome::Failure(ErrorText(e), FailureKindOf(e)));
    } catch (...) {
        fail(TOutcome::Failure(QStringLiteral("неизвестная ошибка")));
    }
    localhttp.reset();
    sslcontext.reset();
    CursorHourGlass = false;
    try {
        Notify(&TListLoader::ShowBusyState);
    } catch (...) {
        // Nothing may leave the thread.
    }
}
