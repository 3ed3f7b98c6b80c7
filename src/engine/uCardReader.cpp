#include "engine/uCardReader.h"

#include "common/uErrors.h"
#include "common/uTextFile.h"
#include "engine/uFirmCard.h"
#include "engine/uRetryRule.h"
#include "service/uCatalog.h"
#include "service/uCatalogPages.h"
#include "sitecrawl/uExtraction.h"
#include "sitecrawl/uScrapingThread.h"
#include "sitecrawl/uSitePipeline.h"

QString ShortFirmId(const QString& branchId) {
    const qsizetype us = branchId.indexOf(QLatin1Char('_'));
    return us < 0 ? branchId : branchId.left(us);
}

TCardReader::TCardReader(IJobHost& host, ICatalogSource& catalog, const TAppSettings& app,
                         const TTimings& timings, TColumnStore& records, TRunLosses& losses)
    : host_(host), catalog_(catalog), app_(app), timings_(timings), records_(records), losses_(losses) {}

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
    if (!skipList_.IsEmpty())
        host_.Log(QStringLiteral(
                      "В файле skip.txt найдено %1 записей с ID организаций, которые не будут загружаться.")
                      .arg(skipList_.Count()));
}

void TCardReader::Finish() {
    if (sites_)
        sites_->Drain();
    host_.CheckPoint();
}

void TCardReader::End() {
    sites_.reset(); // joins the stages, which a stop has ended
    skipList_.Clear();
    loadedIds_.Clear();
    siteRun_.reset();
}

void TCardReader::ReadFirms(const QStringList& branchIds, const TFirmSource& from) {
    for (const QString& branchId : branchIds) {
        host_.CheckPoint();
        ReadFirm(branchId, from);
    }
}

void TCardReader::ReadFirm(const QString& branchId, const TFirmSource& from) {
    const QString shortId = ShortFirmId(branchId);
    if (PassOver(branchId, shortId)) {
        host_.WorkStep();
        return;
    }
    TRetryHooks hooks;
    hooks.CheckPoint = [this] { host_.CheckPoint(); };
    hooks.Wait = [this](int ms) { host_.Wait(ms); };
    hooks.Report = [this](const std::exception& e, int attempt, int attempts) {
        host_.ReportFailure(e, attempt, attempts);
    };
    hooks.Crash = [this](const std::exception& e) {
        host_.Log(QStringLiteral("Ошибка: ") + ErrorText(e));
        host_.ReportCrash(ErrorText(e));
    };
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

bool TCardReader::PassOver(const QString& branchId, const QString& shortId) {
    if (loadedIds_.Contains(shortId))
        return true;
    if (skipList_.Contains(shortId) || skipList_.Contains(QLatin1Char('\'') + shortId)) {
        host_.Log(QStringLiteral("ID организации ") + branchId +
                  QStringLiteral(" найден в файле skip.txt, не загружаем"));
        return true;
    }
    return false;
}

bool TCardReader::LoadCard(const QString& branchId, const QString& shortId, const TFirmSource& from) {
    // The card waits for room among the firms whose sites load: no more than FirmsAtOnce queued.
    sites_->WaitForRoom();
    host_.CheckPoint();
    host_.Log(QStringLiteral("Загружаем организацию: ") + shortId);
    const TCatalogAddresses addr{app_.CatalogApiHost};
    const QByteArray body = catalog_.Get(addr.FirmCard(branchId, catalog_.ApiKey()), true, false);
    loadedIds_.Append(shortId);

    TFirmCardContext context;
    context.ShortFirmId = shortId;
    context.MainRubricText = from.MainRubric;
    context.CityName = from.City;
    context.RetrievePostalCodes = settings_.RetrieveZIP;
    TFirmCard card = ExtractFirmCard(body, context);
    if (card.PassedOver)
        return false;

    const QString siteField = settings_.RetrieveEmailFromSite ? card.SiteField : QString();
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
    sites_->Submit(siteField, std::move(newClient),
                   [this, record = std::move(card.Record), loss](const TSiteFindings& found) mutable {
                       if (!found.Error.isEmpty()) {
                           host_.Log(QStringLiteral("Ошибка: ") + found.Error);
                           loss.Reason = found.Error;
                           losses_.AddFirm(loss);
                       } else {
                           SetSiteCells(record, found.Emails, found.Inns);
                           // The record goes in whole: a stop before its site stage ended leaves it out.
                           records_.AppendRecord(record);
                       }
                       host_.WorkStep();
                       host_.FiguresChanged();
                   });
    return true;
}
