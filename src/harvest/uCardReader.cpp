#include "harvest/uCardReader.h"

#include "common/uErrors.h"
#include "common/uTextFile.h"
#include "harvest/uRetryRule.h"
#include "records/uFirmCard.h"
#include "service/uCardBatch.h"
#include "service/uCatalog.h"
#include "service/uCatalogPages.h"
#include "sitecrawl/uExtraction.h"
#include "sitecrawl/uScrapingThread.h"
#include "sitecrawl/uSitePipeline.h"

#include <QSet>

namespace {
// What a record waiting for its turn in the site pipeline holds.
qint64 RecordBytes(const TRecord& record) {
    qint64 bytes = qint64(sizeof(TRecord));
    for (const QString& cell : record.Cells)
        bytes += 2 * qint64(cell.size());
    return bytes;
}
} // namespace

TCardReader::TCardReader(IJobHost& host, ICatalogSource& catalog, const TAppSettings& app,
                         const TTimings& timings, TColumnStore& records, TRunLosses& losses,
                         TFilteredFirms& filtered, const TRequestShape& shape)
    : host_(host), catalog_(catalog), app_(app), timings_(timings), records_(records), losses_(losses),
      filtered_(filtered), shape_(shape) {}

TCardReader::~TCardReader() = default;

void TCardReader::Start(const HarvestSettings& settings, THttpClient* siteClient) {
    settings_ = settings;
    siteClient_ = siteClient;
    sites_.reset();
    siteRun_ = std::make_shared<TSiteRunState>();
    TSitePipelineContext ctx;
    ctx.App = &app_;
    ctx.Timings = &timings_;
    ctx.Run = siteRun_;
    ctx.SearchInn = settings_.RetrieveINNFromSite;
    ctx.FirmsAtOnce = app_.FirmsAtOnce;
    ctx.Log = [this](const QString& line) { host_.Log(line); };
    ctx.StopRequested = [this] { return host_.StopRequested(); };
    ctx.Paused = [this] { return host_.Paused(); };
    ctx.CheckPoint = [this] { host_.CheckPoint(); };
    ctx.Wait = [this](int ms) { host_.Wait(ms); };
    ctx.PageLimit = [this] { return host_.PageLimit(); };
    sites_ = std::make_unique<TSitePipeline>(std::move(ctx));
    QStringList skip;
    ReadTextFile(app_.DataFile(QStringLiteral("skip.txt")), skip);
    skipList_.Assign(skip);
    loadedIds_.Clear();
    serviceCards_ = 0;
    passedOverRubrics_.clear();
    if (!skipList_.IsEmpty())
        host_.Log(QStringLiteral(
                      "В файле skip.txt найдено %1 записей с ID организаций, которые не будут загружаться.")
                      .arg(skipList_.Count()));
}

void TCardReader::Finish() {
    ReadWaiting();
    if (sites_)
        sites_->Drain();
    host_.CheckPoint();
}

void TCardReader::End() {
    sites_.reset();   // joins the stages, which a stop has ended
    waiting_.clear(); // a resume lists them again
    skipList_.Clear();
    loadedIds_.Clear();
    siteRun_.reset();
}

void TCardReader::ReadFirms(const QStringList& branchIds, const TFirmSource& from) {
    const int perRequest = shape_.CardsPerRequest;
    if (perRequest > 1) {
        for (const QString& id : branchIds)
            waiting_.push_back({id, from});
        ReadBatched(perRequest, false);
        return;
    }
    for (const QString& branchId : branchIds) {
        host_.CheckPoint();
        ReadFirm(branchId, from);
    }
}

void TCardReader::ReadWaiting() {
    const int perRequest = shape_.CardsPerRequest;
    if (perRequest > 1)
        ReadBatched(perRequest, true);
}

void TCardReader::ReadBatched(int perRequest, bool all) {
    while (!waiting_.empty()) {
        host_.CheckPoint();
        // The next ids up to a batch's worth of cards to ask for; those passed over, given up
        // or met twice are only walked past below.
        QStringList asked;
        QSet<QString> askedShort;
        size_t end = 0;
        for (; end < waiting_.size() && asked.size() < perRequest; ++end) {
            const QString& id = waiting_[end].BranchId;
            const QString shortId = ShortFirmId(id);
            if (askedShort.contains(shortId) || loadedIds_.Contains(shortId) || InSkipList(shortId) ||
                !IsRequestSafeId(id))
                continue;
            asked << id;
            askedShort.insert(shortId);
        }
        if (asked.size() < perRequest && !all)
            return; // the next page's firms fill the batch
        std::vector<std::optional<TJson>> cards =
            asked.size() > 1 ? LoadBatch(asked) : std::vector<std::optional<TJson>>(size_t(asked.size()));
        for (; end > 0; --end) {
            host_.CheckPoint();
            const TWaitingFirm firm = std::move(waiting_.front());
            waiting_.pop_front();
            const QString& branchId = firm.BranchId;
            const TFirmSource& from = firm.From;
            const qsizetype slot = asked.indexOf(branchId);
            if (slot < 0 || !cards[size_t(slot)]) {
                // Not in the batch's answer (or no batch): the firm's own request, as ever.
                ReadFirm(branchId, from);
                continue;
            }
            const QString shortId = ShortFirmId(branchId);
            // Taken once: the same id met again on the page is passed over as loaded.
            const TJson answer = std::move(*cards[size_t(slot)]);
            cards[size_t(slot)].reset();
            try {
                // A queued firm moves the bar when its record is in.
                BeginCard(shortId);
                if (!ReadCard(answer, shortId, from))
                    host_.WorkStep();
                losses_.FirmLoaded(shortId);
            } catch (const std::exception&) {
                ReadAlone(branchId, shortId, from);
            }
            host_.FiguresChanged();
        }
    }
}

std::vector<std::optional<TJson>> TCardReader::LoadBatch(const QStringList& branchIds) {
    std::vector<std::optional<TJson>> cards(size_t(branchIds.size()));
    TRetryHooks hooks = JobRetryHooks(host_);
    // Given up, the batch costs nothing: its firms are asked for one by one.
    hooks.GiveUp = [this](const QString&) {
        host_.Log(QStringLiteral("Карточки не получены пачкой, запрашиваем по одной"));
    };
    RunAttempts({kFirmAttempts, timings_.FirmRetryWaitMs, false, true}, hooks, [&] {
        cards = SplitCardBatch(
            catalog_.GetParsed(TCatalogRequest::Cards(branchIds, settings_.AsksLeadFields()), false),
            branchIds);
        return true;
    });
    return cards;
}

void TCardReader::BeginCard(const QString& shortId) {
    // The card waits for room among the firms whose sites load: no more than FirmsAtOnce queued.
    sites_->WaitForRoom();
    host_.CheckPoint();
    host_.Log(QStringLiteral("Загружаем организацию: ") + shortId);
}

bool TCardReader::ReadCard(const TJson& answer, const QString& shortId, const TFirmSource& from) {
    loadedIds_.Append(shortId);
    TFirmCardContext context;
    context.ShortFirmId = shortId;
    context.MainRubricText = from.MainRubric;
    context.CityName = from.City;
    context.RetrievePostalCodes = settings_.RetrieveZIP;
    TFirmCard card = ExtractFirmCard(answer, context);
    return TakeRecord(card, shortId, from);
}

bool TCardReader::RefuseUnsafe(const QString& branchId, const QString& shortId, const TFirmSource& from) {
    if (IsRequestSafeId(branchId))
        return false;
    host_.Log(QStringLiteral("ID организации не годится для запроса, не загружаем: ") +
              EscapedForLog(branchId));
    TLostEntry entry;
    entry.FirmId = shortId;
    entry.City = from.City;
    entry.Source = from.Source;
    entry.Reason = QStringLiteral("ID не годится для запроса");
    losses_.AddFirm(entry);
    host_.FiguresChanged();
    return true;
}

void TCardReader::ReadFirm(const QString& branchId, const TFirmSource& from) {
    const QString shortId = ShortFirmId(branchId);
    if (PassOver(branchId, shortId) || RefuseUnsafe(branchId, shortId, from)) {
        host_.WorkStep();
        return;
    }
    ReadAlone(branchId, shortId, from);
}

void TCardReader::ReadAlone(const QString& branchId, const QString& shortId, const TFirmSource& from) {
    TRetryHooks hooks = JobRetryHooks(host_);
    hooks.GiveUp = [&](const QString& failure) {
        TLostEntry entry;
        entry.FirmId = shortId;
        entry.City = from.City;
        entry.Source = from.Source;
        entry.Reason = failure;
        losses_.AddFirm(entry);
    };
    const TRetryRule rule{kFirmAttempts, timings_.FirmRetryWaitMs, false, true};
    bool queued = false;
    if (RunAttempts(rule, hooks, [&] {
            queued = LoadCard(branchId, shortId, from);
            return true;
        }))
        losses_.FirmLoaded(shortId);
    if (!queued)
        host_.WorkStep(); // a queued firm moves the bar when its record is in
    host_.FiguresChanged();
}

bool TCardReader::InSkipList(const QString& shortId) const {
    return skipList_.Contains(shortId) || skipList_.Contains(QLatin1Char('\'') + shortId);
}

bool TCardReader::PassOver(const QString& branchId, const QString& shortId) {
    if (loadedIds_.Contains(shortId))
        return true;
    if (InSkipList(shortId)) {
        host_.Log(QStringLiteral("ID организации ") + branchId +
                  QStringLiteral(" найден в файле skip.txt, не загружаем"));
        return true;
    }
    return false;
}

bool TCardReader::LoadCard(const QString& branchId, const QString& shortId, const TFirmSource& from) {
    BeginCard(shortId);
    return ReadCard(catalog_.GetParsed(TCatalogRequest::Cards({branchId}, settings_.AsksLeadFields()), false),
                    shortId, from);
}

bool TCardReader::FailsBeforeSites(const TFirmCard& card, bool sitesRun) const {
    TLeadFilter known = settings_.LeadFilter;
    // E-mails from the sites count: with sites to load, that kind is decided after them.
    if (sitesRun)
        known.OnlyWith.removeAll(QStringLiteral("email"));
    return !PassesLeadFilter(card.Record, known);
}

bool TCardReader::TakeRecord(TFirmCard& card, const QString& shortId, const TFirmSource& from) {
    if (card.PassedOver) {
        ++serviceCards_;
        passedOverRubrics_.insert(shortId, card.RubricsCell);
        return false;
    }
    if (card.Gap != TCardGap::None) {
        // The service answered, so no retry; the firm counts as lost, not as loaded.
        TLostEntry entry;
        entry.FirmId = shortId;
        entry.City = from.City;
        entry.Source = from.Source;
        entry.Reason = CardGapReason(card.Gap);
        host_.Log(QStringLiteral("Организация %1 не загружена: %2").arg(shortId, entry.Reason));
        losses_.AddNoCard(entry);
        return false;
    }

    const QString siteField = settings_.RetrieveEmailFromSite ? card.SiteField : QString();
    const TLeadFilter& filter = settings_.LeadFilter;
    if (filter.IsSet() && FailsBeforeSites(card, !siteField.isEmpty())) {
        // Its sites would not change that: they are not loaded.
        filtered_.Ids << shortId;
        return false;
    }
    // Home pages go out as the job's own client would send them, through its proxy of the moment.
    auto newClient = [app = &app_, tls = siteClient_->Tls(), idleMs = timings_.RequestIdleTimeoutMs,
                      proxyHost = siteClient_->ProxyHost(), proxyPort = siteClient_->ProxyPort()] {
        auto client = std::make_unique<THttpClient>();
        ApplyServiceProfile(*client, TClientRole::HarvestJob, *app, tls, idleMs);
        client->SetProxy(proxyHost, proxyPort);
        return client;
    };
    TLostEntry loss;
    loss.FirmId = shortId;
    loss.City = from.City;
    loss.Source = from.Source;
    const qint64 heldBytes = RecordBytes(card.Record) + qint64(sizeof(loss));
    sites_->Submit(
        siteField, std::move(newClient),
        [this, record = std::move(card.Record), loss](const TSiteFindings& found) mutable {
            if (!found.Error.isEmpty()) {
                host_.Log(QStringLiteral("Ошибка: ") + found.Error);
                loss.Reason = found.Error;
                losses_.AddFirm(loss);
            } else {
                SetSiteCells(record, found.Emails, found.Inns);
                // The record goes in whole: a stop before its site stage ended leaves it out.
                if (PassesLeadFilter(record, settings_.LeadFilter))
                    records_.AppendRecord(record);
                else
                    filtered_.Ids << loss.FirmId;
            }
            host_.WorkStep();
            host_.FiguresChanged();
        },
        heldBytes);
    return true;
}
