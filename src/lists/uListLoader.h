#pragma once
// What the two reference-list loaders share: a one-shot worker thread that fetches a list from
// the service, then hands it to the console in two notifications (busy state, result).
//
// Threads: the console creates a loader on its thread, gives it the console (SetConsole) and
// starts it. Execute runs on the loader's thread; its notifications run on the console's thread
// (through Synchronize) while the loader waits, each with a copy of what it shows. ShowResult
// also reads the new list, which the loader no longer changes by then. Nothing ever asks a
// loader to stop.
// Ownership: the loader owns its client, TLS settings and new list; the views are borrowed.
// It frees itself (deleteLater on the console's thread) once Execute has returned, unless
// FreeOnTerminate was switched off, in which case the creator deletes it after wait().

#include "common/uTiming.h"
#include "lists/uListViews.h"
#include "service/uHttpClient.h"
#include "service/uSettings.h"

#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class TListLoader : public QThread {
    Q_OBJECT
public:
    ~TListLoader() override;

    void SetConsole(const TListLoaderConsole& console);
    void SetFreeOnTerminate(bool on) { freeOnTerminate_ = on; }
    // How many 429 answers in a row a loader waits out before it reports the last one.
    static constexpr int kThrottleWaits = 3;

    // Any thread: the request under way and a throttle wait end at once, and the load fails.
    void Stop();
    bool StopRequested() const { return stop_.load(); }

    // How the load ended; read once the thread has finished.
    const TOutcome& Outcome() const { return outcome_; }

    // The notifications (console's thread).
    void ShowBusyState(bool busy);
    void ShowResult(const TOutcome& outcome);
    void ShowLogLine(const QString& text);

protected:
    // The log texts and the file of one kind of list.
    struct TTexts {
        QString StartLine; // ": Начинаем загрузку списка ..."
        QString EndLine;   // ": Загрузка списка ... завершена"
        QString DoneLine;  // ": Список ... обновлен"
        QString FileName;  // in the data directory
    };

    TListLoader(const TAppSettings& app, const TTimings& timings, TTexts texts);

    void run() override { Execute(); }

    // Fetches and builds the new list on the loader's thread; throws on any failure.
    virtual void Load() = 0;
    // The new list: the lines of the file and the entries of the view.
    virtual const QStringList& NewLines() const = 0;
    virtual QList<TListEntry> NewEntries() const = 0;

    const TAppSettings& App() const { return app_; }
    // A GET through the loader's client that answers the service's throttle (429) by waiting and asking
    // again, at most kThrottleWaits times in a row: nothing can stop a loader, so it does not
    // wait for ever. Other failures, and the last 429, are thrown.
    THttpResponse Fetch(const QString& url);

private:
    void Execute();
    void BuildClient();
    // Runs `show` on the console's thread and waits for it.
    void Notify(const std::function<void()>& show);

    TAppSettings app_;
    TTimings timings_;
    TTexts texts_;
    QObject* target_ = nullptr;
    IBusyCursor* cursor_ = nullptr;
    bool freeOnTerminate_ = true;
    IListView* listView_ = nullptr;
    ILogView* logView_ = nullptr;
    std::unique_ptr<THttpClient> http_;
    std::unique_ptr<TSslContext> ssl_;
    TOutcome outcome_;
    std::atomic<bool> stop_{false};
    std::mutex stopMutex_;
    std::condition_variable stopCv_;
};
