#include "sitecrawl/uSitePipeline.h"

#include "common/uErrors.h"

#include <algorithm>

namespace {
// Thrown into a stage whose pipeline is going away without a stop of the run.
struct TStageAbandoned {};
} // namespace

struct TSitePipeline::TSlot {
    QString SiteField;
    TClientFactory NewClient;
    TDone Done;
    std::thread Thread;
    // Under the pipeline's lock:
    QStringList Lines;
    qsizetype Shown = 0;
    bool Ended = false;
    bool Completed = false; // ended with its findings (not stopped)
    TSiteFindings Findings;
};

TSitePipeline::TSitePipeline(TSitePipelineContext ctx) : ctx_(std::move(ctx)) {
    if (ctx_.FirmsAtOnce < 1)
        ctx_.FirmsAtOnce = 1;
}

TSitePipeline::~TSitePipeline() {
    abandon_.store(true);
    changed_.notify_all();
    for (auto& slot : slots_)
        if (slot->Thread.joinable())
            slot->Thread.join();
}

bool TSitePipeline::Stopping() const {
    return abandon_.load() || ctx_.StopRequested();
}

int TSitePipeline::PeakRunning() const {
    std::lock_guard lock(lock_);
    return peakRunning_;
}

void TSitePipeline::Submit(const QString& siteField, TClientFactory newClient, TDone done) {
    auto slot = std::make_unique<TSlot>();
    slot->SiteField = siteField;
    slot->NewClient = std::move(newClient);
    slot->Done = std::move(done);
    TSlot& s = *slot;
    if (siteField.isEmpty()) {
        s.Ended = s.Completed = true;
    } else {
        std::lock_guard lock(lock_);
        peakRunning_ = std::max(peakRunning_, ++running_);
    }
    slots_.push_back(std::move(slot));
    if (!s.Ended)
        s.Thread = std::thread([this, &s] { RunStage(s); });
    // One at a time, a firm is done before the job goes on, as it always was; a firm without a site
    // is handed back at once when its turn has come.
    if (ctx_.FirmsAtOnce == 1)
        Drain();
    else
        HandBack();
}

void TSitePipeline::RunStage(TSlot& slot) {
    TSiteStageContext ctx;
    ctx.App = ctx_.App;
    ctx.Timings = ctx_.Timings;
    ctx.Run = ctx_.Run;
    ctx.SearchInn = ctx_.SearchInn;
    ctx.NewHomeClient = [this, &slot] {
        std::unique_ptr<THttpClient> client =
            slot.NewClient ? slot.NewClient() : std::make_unique<THttpClient>();
        client->SetAbortCheck([this] { return Stopping(); });
        return client;
    };
    ctx.Log = [this, &slot](const QString& line) {
        {
            std::lock_guard lock(lock_);
            slot.Lines << line;
        }
        changed_.notify_all();
    };
    ctx.StopRequested = [this] { return Stopping(); };
    ctx.CheckPoint = [this] {
        if (abandon_.load())
            throw TStageAbandoned{};
        ctx_.CheckPoint();
    };
    ctx.Wait = ctx_.Wait;
    ctx.PageLimit = ctx_.PageLimit;
    ctx.Paused = ctx_.Paused;

    TSiteFindings findings;
    bool completed = false;
    try {
        RunSiteStage(slot.SiteField, ctx, findings.Emails, findings.Inns);
        completed = !Stopping();
    } catch (const TStageAbandoned&) {
    } catch (const std::exception& e) {
        // A stop unwinds with the run's own exception; anything else is the stage's failure.
        if (!Stopping()) {
            findings = {};
            findings.Error = ErrorText(e);
            completed = true;
        }
    } catch (...) {
    }
    {
        std::lock_guard lock(lock_);
        slot.Findings = std::move(findings);
        slot.Completed = completed;
        slot.Ended = true;
        --running_;
    }
    changed_.notify_all();
}

void TSitePipeline::HandBack() {
    while (!slots_.empty()) {
        TSlot& front = *slots_.front();
        QStringList lines;
        bool ended = false;
        {
            std::lock_guard lock(lock_);
            lines = front.Lines.mid(front.Shown);
            front.Shown = front.Lines.size();
            ended = front.Ended;
        }
        for (const QString& line : lines)
            ctx_.Log(line);
        // A stage stopped before its end has no findings: its firm is left for a resume.
        if (!ended || !front.Completed)
            return;
        if (front.Thread.joinable())
            front.Thread.join();
        std::unique_ptr<TSlot> slot = std::move(slots_.front());
        slots_.pop_front();
        slot->Done(slot->Findings);
    }
}

void TSitePipeline::WaitForRoom() {
    HandBack();
    while (qsizetype(slots_.size()) >= ctx_.FirmsAtOnce && !Stopping()) {
        {
            std::unique_lock lock(lock_);
            TSlot& front = *slots_.front();
            // A stop is seen at the latest after the time-out: the run's stop signals its own condition.
            changed_.wait_for(lock, std::chrono::milliseconds(100),
                              [&front] { return front.Ended || front.Lines.size() > front.Shown; });
        }
        HandBack();
    }
}

void TSitePipeline::Drain() {
    HandBack();
    while (!slots_.empty() && !Stopping()) {
        {
            std::unique_lock lock(lock_);
            TSlot& front = *slots_.front();
            changed_.wait_for(lock, std::chrono::milliseconds(100),
                              [&front] { return front.Ended || front.Lines.size() > front.Shown; });
        }
        HandBack();
    }
}
