#include "sitecrawl/uSitePipeline.h"

#include "common/uErrors.h"

#include <algorithm>

namespace {
// Thrown into a stage whose pipeline is going away without a stop of the run.
struct TStageAbandoned {};

qint64 TextBytes(const QString& text) {
    return qint64(sizeof(QString)) + 2 * qint64(text.size());
}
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
    qint64 Bytes = 0; // counted in the pipeline's held bytes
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

int TSitePipeline::Running() const {
    std::lock_guard lock(lock_);
    return running_;
}

int TSitePipeline::PeakRunning() const {
    std::lock_guard lock(lock_);
    return peakRunning_;
}

qint64 TSitePipeline::PeakHeldBytes() const {
    std::lock_guard lock(lock_);
    return peakHeld_;
}

bool TSitePipeline::Full() const {
    return running_ >= ctx_.FirmsAtOnce || held_ >= ctx_.HeldBytesLimit;
}

void TSitePipeline::Submit(const QString& siteField, TClientFactory newClient, TDone done, qint64 heldBytes) {
    auto slot = std::make_unique<TSlot>();
    slot->SiteField = siteField;
    slot->NewClient = std::move(newClient);
    slot->Done = std::move(done);
    slot->Bytes = qint64(sizeof(TSlot)) + TextBytes(siteField) + std::max<qint64>(heldBytes, 0);
    TSlot& s = *slot;
    {
        std::lock_guard lock(lock_);
        if (siteField.isEmpty())
            s.Ended = s.Completed = true;
        else
            peakRunning_ = std::max(peakRunning_, ++running_);
        held_ += s.Bytes;
        peakHeld_ = std::max(peakHeld_, held_);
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
            slot.Bytes += TextBytes(line);
            held_ += TextBytes(line);
            peakHeld_ = std::max(peakHeld_, held_);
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
        const qint64 cells =
            TextBytes(findings.Emails) + TextBytes(findings.Inns) + TextBytes(findings.Error);
        slot.Bytes += cells;
        held_ += cells;
        peakHeld_ = std::max(peakHeld_, held_);
        slot.Findings = std::move(findings);
        slot.Completed = completed;
        slot.Ended = true;
        --running_;
        ended_.push_back(&slot);
    }
    changed_.notify_all();
}

void TSitePipeline::HandBack() {
    std::vector<TSlot*> ended;
    {
        std::lock_guard lock(lock_);
        ended.swap(ended_);
    }
    // A stage's thread goes as soon as the stage ends, not when its firm's turn comes.
    for (TSlot* slot : ended)
        slot->Thread.join();
    while (!slots_.empty()) {
        TSlot& front = *slots_.front();
        QStringList lines;
        bool ended = false;
        {
            std::lock_guard lock(lock_);
            lines = front.Lines.mid(front.Shown);
            front.Shown = front.Lines.size();
            ended = front.Ended;
            // Joined below: the stage's thread must not be joined again from ended_.
            if (ended)
                ended_.erase(std::remove(ended_.begin(), ended_.end(), &front), ended_.end());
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
        {
            std::lock_guard lock(lock_);
            held_ -= slot->Bytes;
        }
        slot->Done(slot->Findings);
    }
}

void TSitePipeline::WaitForChange() {
    std::unique_lock lock(lock_);
    TSlot& front = *slots_.front();
    // A stop is seen at the latest after the time-out: the run's stop signals its own condition.
    changed_.wait_for(lock, std::chrono::milliseconds(100), [this, &front] {
        return front.Ended || front.Lines.size() > front.Shown || !ended_.empty();
    });
}

void TSitePipeline::WaitForRoom() {
    HandBack();
    while (!slots_.empty() && !Stopping()) {
        {
            std::lock_guard lock(lock_);
            if (!Full())
                return;
        }
        WaitForChange();
        HandBack();
    }
}

void TSitePipeline::Drain() {
    HandBack();
    while (!slots_.empty() && !Stopping()) {
        WaitForChange();
        HandBack();
    }
}
