#include "harvest/uCardReader.h"

#include "common/uErrors.h"
#include "common/uTextFile.h"
#include "harvest/uRetryRule.h"
#include "records/uFirmCard.h"
#include "service/uCardBatch.h"
#include "service/uCatalog.h"
#include "service/uCatalogPages.h"
#include "service/uItems30.h"
#include "sitecrawl/uExtraction.h"
#include "sitecrawl/uScrapingThread.h"
#include "sitecrawl/uSitePipeline.h"

#include <QSet>

#include <algorithm>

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
    byIdOneByOne_ = false;
    cards30_ = withContacts_ = 0;
    noContactsSaid_ = false;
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
    if (KeyWithoutContacts() && !noContactsSaid_) {
        noContactsSaid_ = true;
        host_.Log(NoContactsNotice());
    }
}

void TCardReader::End() {
    sites_.reset();   // joins the stages, which a stop has ended
    waiting_.clear(); // a resume lists them again
    skipList_.Clear();
    loadedIds_.Clear();
    siteRun_.reset();
}

void TCardReader::ReadFirms(const QStringList& branchIds, const TFirmSource& from, const TListCards& cards) {
    if (shape_.CardsPerRequest > 1) {
        for (const QString& id : branchIds) {
            const auto card = cards.constFind(id);
            waiting_.push_back({id, from, card == cards.constEnd() ? std::nullopt : std::optional(*card)});
        }
        ReadBatched(CardsPerRequest(), false);
        return;
    }
    for (const QString& branchId : branchIds) {
        host_.CheckPoint();
        if (const auto card = cards.constFind(branchId); card != cards.constEnd())
            ReadListed(branchId, from, *card);
        else
            ReadFirm(branchId, from);
    }
}

void TCardReader::ReadWaiting() {
    if (shape_.CardsPerRequest > 1)
        ReadBatched(CardsPerRequest(), true);
}

void TCardReader::ReadBatched(int perRequest, bool all) {
    while (!waiting_.empty()) {
        host_.CheckPoint();
        // The next ids up to a batch's worth of cards to ask for; those passed over, given up
        // or met twice are only walked past below.
        QStringList asked;
        QSet<QString> askedShort;
        size_t end = 0, held = 0;
        for (; end < waiting_.size() && asked.size() < perRequest; ++end) {
            const QString& id = waiting_[end].BranchId;
            const QString shortId = ShortFirmId(id);
            held += waiting_[end].Card.has_value();
            if (waiting_[end].Card || askedShort.contains(shortId) || loadedIds_.Contains(shortId) ||
                InSkipList(shortId) || !IsRequestSafeId(id))
                continue;
            asked << id;
            askedShort.insert(shortId);
        }
        // Cards in hand wait only behind a firm whose batch fills, and only so long: the records
        // keep the lists' order, and a stop drops what waits (a resume asks for it again).
        constexpr size_t kMostHeld = size_t(4) * kMaxCardsPerRequest;
        const bool onlyHeld = asked.isEmpty() && held > 0;
        if (asked.size() < perRequest && !all && held < kMostHeld && !onlyHeld)
            return; // the next page's firms fill the batch
        std::vector<std::optional<TJson>> cards =
            asked.size() > 1 ? LoadBatch(asked) : std::vector<std::optional<TJson>>(size_t(asked.size()));
        const bool batch30 = catalog_.Api() == TCatalogApi::V30;
        for (; end > 0; --end) {
            host_.CheckPoint();
            const TWaitingFirm firm = std::move(waiting_.front());
            waiting_.pop_front();
            const QString& branchId = firm.BranchId;
            const TFirmSource& from = firm.From;
            if (firm.Card) {
                ReadListed(branchId, from, *firm.Card);
                continue;
            }
            const qsizetype slot = asked.indexOf(branchId);
            if (slot < 0 || !cards[size_t(slot)] || loadedIds_.Contains(ShortFirmId(branchId))) {
                // Not in the batch's answer (or no batch, or a list's card came first): the firm's
                // own request, as ever, unless it is loaded.
                ReadFirm(branchId, from);
                continue;
            }
            // Taken once: the same id met again on the page is passed over as loaded.
            const TJson answer = std::move(*cards[size_t(slot)]);
            cards[size_t(slot)].reset();
            ReadGiven(answer, branchId, from, batch30);
        }
    }
}

void TCardReader::ReadGiven(const TJson& answer, const QString& branchId, const TFirmSource& from,
                            bool from30) {
    const QString shortId = ShortFirmId(branchId);
    try {
        // A queued firm moves the bar when its record is in.
        BeginCard(shortId);
        if (!ReadCard(answer, shortId, from, from30))
            host_.WorkStep();
        losses_.FirmLoaded(shortId);
    } catch (const std::exception&) {
        ReadAlone(branchId, shortId, from);
    }
    host_.FiguresChanged();
}

void TCardReader::ReadListed(const QString& branchId, const TFirmSource& from, const TJson& card) {
    const QString shortId = ShortFirmId(branchId);
    if (PassOver(branchId, shortId) || RefuseUnsafe(branchId, shortId, from)) {
        host_.WorkStep();
        return;
    }
    ReadGiven(SingleCardAnswer(card), branchId, from, true);
}

void TCardReader::ByIdOneByOne() {
    if (byIdOneByOne_)
        return;
    byIdOneByOne_ = true;
    host_.Log(QStringLiteral("Сервис отдаёт по одной карточке на запрос, запрашиваем по одной"));
}

std::vector<std::optional<TJson>> TCardReader::LoadBatch(const QStringList& branchIds) {
    std::vector<std::optional<TJson>> cards(size_t(branchIds.size()));
    TRetryHooks hooks = JobRetryHooks(host_);
    // Given up, the batch costs nothing: its firms are asked for one by one.
    hooks.GiveUp = [this](const QString&) {
        host_.Log(QStringLiteral("Карточки не получены пачкой, запрашиваем по одной"));
    };
    RunAttempts({kFirmAttempts, timings_.FirmRetryWaitMs, false, true}, hooks, [&] {
        TJson answer;
        try {
            answer = catalog_.GetParsed(TCatalogRequest::Cards(branchIds, settings_.AsksLeadFields()), false);
        } catch (const TFailure& e) {
            // 3.0 does not say whether byid takes several ids: a parameter error says it does not.
            const bool idRefused =
                e.Kind() == TFailureKind::ServiceError &&
                (e.Parameter() == QLatin1String("id") ||
                 (e.Parameter().isEmpty() && e.ErrorType().startsWith(QLatin1String("param"))));
            if (catalog_.Api() != TCatalogApi::V30 || !idRefused)
                throw;
            ByIdOneByOne();
            return true;
        }
        if (catalog_.Api() != TCatalogApi::V30) {
            cards = SplitCardBatch(std::move(answer), branchIds);
            return true;
        }
        cards = SplitCardBatch(CardAnswerOf30(std::move(answer)), branchIds);
        // The first id's card alone: a byid that takes one id (as a 2.0 card request that ignores
        // the others); asking several would only repeat it.
        if (cards.front() &&
            std::none_of(cards.begin() + 1, cards.end(), [](const auto& c) { return c.has_value(); }))
            ByIdOneByOne();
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

void TCardReader::NoteContacts(const TJson& answer) {
    const TJson& items = JsonMember(JsonMember(answer, "result"), "items");
    if (!items.is_array() || items.empty())
        return; // no card, nothing said of contacts
    ++cards30_;
    withContacts_ += !JsonMember(items.front(), "contact_groups").is_null();
    // Twenty cards without a single contact group say it: a key with the right gives most firms one.
    constexpr int kCardsThatShow = 20;
    if (cards30_ >= kCardsThatShow && withContacts_ == 0 && !noContactsSaid_) {
        noContactsSaid_ = true;
        host_.Log(NoContactsNotice());
    }
}

bool TCardReader::ReadCard(const TJson& answer, const QString& shortId, const TFirmSource& from,
                           bool from30) {
    loadedIds_.Append(shortId);
    if (from30)
        NoteContacts(answer);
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
    TJson answer = catalog_.GetParsed(TCatalogRequest::Cards({branchId}, settings_.AsksLeadFields()), false);
    if (catalog_.Api() != TCatalogApi::V30)
        return ReadCard(answer, shortId, from, false);
    return ReadCard(CardAnswerOf30(std::move(answer)), shortId, from, true);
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
