#include "engine/uListWalker.h"

#include "common/uErrors.h"
#include "engine/uRetryRule.h"
#include "engine/uServiceLink.h"
#include "service/uCatalog.h"
#include "service/uCatalogPages.h"
#include "service/uJson.h"

namespace {

TRetryHooks HooksOf(IJobHost& host) {
    TRetryHooks hooks;
    hooks.CheckPoint = [&host] { host.CheckPoint(); };
    hooks.Wait = [&host](int ms) { host.Wait(ms); };
    hooks.Report = [&host](const std::exception& e, int attempt, int attempts) {
        host.ReportFailure(e, attempt, attempts);
    };
    return hooks;
}

// A later page of `list` at `address`.
TWorkItem PageOf(const TWorkItem& list, const QString& address) {
    TWorkItem page = list;
    page.Address = address;
    page.Page = ListPageNumber(address);
    return page;
}

QList<TWorkItem> PagesOf(const TWorkItem& list, const QStringList& addresses) {
    QList<TWorkItem> pages;
    for (const QString& a : addresses)
        pages << PageOf(list, a);
    return pages;
}

} // namespace

TListWalker::TListWalker(IJobHost& host, ICatalogSource& catalog, const TAppSettings& app,
                         const TTimings& timings, TRunLosses& losses)
    : host_(host), catalog_(catalog), app_(app), timings_(timings), losses_(losses) {}

void TListWalker::StartCity(const QString& regionId, const QString& cityName) {
    regionId_ = regionId;
    cityName_ = cityName;
    queue_.Clear();
}

void TListWalker::Clear() {
    queue_.Clear();
    rubricator_.clear();
    firmIds_.clear();
    buildingQueue_.clear();
}

void TListWalker::LoadRubricator() {
    host_.Log(QStringLiteral("Подключаемся к базе города ") + cityName_ + QStringLiteral("..."));
    const TCatalogAddresses addr{app_.CatalogApiHost};
    TRetryHooks hooks = HooksOf(host_);
    hooks.GiveUp = [&](const QString& failure) {
        rubricator_.clear();
        LosePage(current_, addr.RubricatorOfCity(regionId_, catalog_.ApiKey()), failure);
    };
    RunAttempts({kPageAttempts, timings_.FailureWaitMs}, hooks, [&] {
        const QString text =
            QString::fromUtf8(catalog_.Get(addr.RubricatorOfCity(regionId_, catalog_.ApiKey()), true, false));
        rubricator_.clear();
        TJson j;
        ParseJsonLenient(text, j);
        const TJson& items = JsonMember(JsonMember(j, "result"), "items");
        if (!items.is_array()) {
            host_.Log(QStringLiteral("Рубрикатор не загружен, вероятно на сайте 2гис идут работы, проверьте в "
                                     "браузере ссылку ") +
                      app_.HomeUrl + QStringLiteral("moscow/rubrics"));
            return true;
        }
        host_.Log(QStringLiteral("Рубрикатор загружен."));
        for (const TJson& group : items) {
            const QString groupName = JsonText(group, "name");
            const TJson& rubrics = JsonMember(group, "rubrics");
            if (!rubrics.is_array())
                throw TFailure(QStringLiteral("В рубрикаторе нет списка рубрик группы ") + groupName);
            TRubricatorGroup g;
            g.Name = groupName;
            for (const TJson& rubric : rubrics) {
                g.RubricIds << JsonText(rubric, "id");
                g.RubricNames << JsonText(rubric, "name");
            }
            rubricator_ << g;
        }
        return true;
    });
}

QStringList TListWalker::NextPage() {
    const TWorkItem item = queue_.TakeFirst();
    TRetryHooks hooks = HooksOf(host_);
    hooks.GiveUp = [&](const QString& failure) { LosePage(item, item.Address, failure); };
    RunAttempts({kPageAttempts, timings_.ListRetryWaitMs}, hooks, [&] {
        FetchItem(item);
        return true;
    });
    return firmIds_;
}

void TListWalker::FetchItem(const TWorkItem& item) {
    fromBuilding_ = false;
    // A dropped item must not leave the previous item's ids for the firm loop.
    firmIds_.clear();
    const TCatalogAddresses addr{app_.CatalogApiHost};
    const QString key = catalog_.ApiKey();
    const bool rubric = item.Kind == TWorkKind::RubricList;
    QString address = item.Address;
    if (!item.IsLaterPage()) {
        current_ = item;
        if (rubric) {
            host_.Log(QStringLiteral("Запускаем сбор рубрики ") + item.Name + QStringLiteral(", ID=") + item.Key);
            address = addr.RubricFirmsFirstPage(item.Key, regionId_, key);
        } else {
            host_.Log(QStringLiteral("Запускаем сбор запроса \"") + item.Key + QLatin1Char('"'));
            address = addr.FirmSearchFirstPage(item.Key, regionId_, key);
        }
        host_.StageStep();
    }

    QString text = QString::fromUtf8(catalog_.Get(address, true, true));
    const int page = ListPageNumber(address);
    host_.ListPage(page);
    if (page <= 1)
        host_.ListPages(0);
    host_.WorkStep();

    int firstPageTotal = 0;
    if (rubric) {
        QString total;
        if (address.contains(QLatin1String("?page=1&")) &&
            FindListTotal(text, QStringLiteral("\"result\":{\"total\":"), total)) {
            firstPageTotal = TotalNumber(total);
            host_.WorkRestart(firstPageTotal);
            host_.Log(QStringLiteral("В рубрике: ") + total);
            const QStringList pages = LaterPages(address, total, kRubricPageSize, RubricFirmsPage);
            host_.ListPages(1 + int(pages.size()));
            queue_.PutFirst(PagesOf(item, pages));
        }
    } else if (text.contains(QLatin1String("\"dym\":{\"api_category\":\"branch\""))) {
        QString total;
        if (FindTotal(text, QStringLiteral("\"total\":"), total))
            host_.Log(QStringLiteral("По запросу найдено: ") + total);
        const bool firstPage = address.contains(QLatin1String("&page=1&"));
        if (firstPage) {
            if (const std::optional<QStringList> names = ContextRubricNames(text)) {
                host_.Log(QStringLiteral("Похожие рубрики для режима сбора с рубрикатора: "));
                for (const QString& name : *names)
                    host_.Log(name);
            }
        }
        if (firstPage && FindTotal(text, QStringLiteral("\"total\":"), total)) {
            firstPageTotal = TotalNumber(total);
            host_.WorkRestart(firstPageTotal);
            const QStringList pages = LaterPages(address, total, kSearchPageSize, SearchOrBuildingPage);
            host_.ListPages(1 + int(pages.size()));
            queue_.PutFirst(PagesOf(item, pages));
        }
    } else {
        // Not taken as a firm search: the query is a street address.
        const QString geo = QString::fromUtf8(catalog_.Get(addr.AddressSearch(item.Key, regionId_, key), true, true));
        const TAddressAnswer found = ReadAddressAnswer(geo);
        if (found.HasItems) {
            if (found.Found) {
                firmIds_.clear();
                TWorkItem building{TWorkKind::BuildingList, found.BuildingId, item.Name, item.MainRubric, {}, 1};
                building.Address = addr.BuildingFirmsFirstPage(found.BuildingId, key);
                buildingQueue_ = {building};
                FetchBuildingPages();
            }
            text.clear();
        } else {
            text = geo;
        }
    }

    if (!fromBuilding_) {
        firmIds_ = PageFirmIds(text);
        if (NotePage(itemPaging_, current_.Name, address, firmIds_, firstPageTotal)) {
            // Every later page would repeat page 1 as well.
            firmIds_.clear();
            queue_.DropLaterPages();
        }
    }
}

void TListWalker::FetchBuildingPages() {
    while (!buildingQueue_.isEmpty()) {
        host_.CheckPoint();
        const TWorkItem page = buildingQueue_.takeFirst();
        const QString& address = page.Address;
        TRetryHooks hooks = HooksOf(host_);
        hooks.GiveUp = [&](const QString& failure) { LosePage(page, address, failure); };
        RunAttempts({kPageAttempts, timings_.FailureWaitMs}, hooks, [&] {
            const QString text = QString::fromUtf8(catalog_.Get(address, true, true));
            QString total;
            int firstPageTotal = 0;
            if (address.contains(QLatin1String("&page=1&")) &&
                FindListTotal(text, QStringLiteral(":{\"total\":"), total)) {
                firstPageTotal = TotalNumber(total);
                host_.WorkRestart(firstPageTotal);
                host_.Log(QStringLiteral("В здании: ") + total);
                buildingQueue_ =
                    PagesOf(page, LaterPages(address, total, kSearchPageSize, SearchOrBuildingPage)) + buildingQueue_;
            }
            const qsizetype before = firmIds_.size();
            const QStringList ids = BuildingPageFirmIds(text);
            firmIds_ += ids;
            if (NotePage(buildingPaging_, current_.Name, address, ids, firstPageTotal)) {
                firmIds_.resize(before);
                buildingQueue_.clear();
            }
            fromBuilding_ = true;
            return true;
        });
    }
}

void TListWalker::LosePage(const TWorkItem& item, const QString& address, const QString& reason) {
    ++losses_.Pages;
    TLostEntry entry;
    // A list's first page is lost before its address means anything to the operator.
    entry.Page = address.isEmpty() ? QString() : WithoutApiKey(address);
    entry.City = cityName_;
    entry.Source = address.isEmpty() ? item.Name : current_.Name;
    entry.Firms = 0;
    entry.Reason = reason;
    losses_.PageEntries << entry;
    host_.FiguresChanged();
}

bool TListWalker::NotePage(TListPaging& paging, const QString& name, const QString& address,
                           const QStringList& ids, int total) {
    const int page = ListPageNumber(address);
    if (page <= 1) {
        paging = {name, ids, total, int(ids.size())};
        return false;
    }
    if (ids.isEmpty() || ids != paging.FirstIds) {
        paging.Yielded += int(ids.size());
        return false;
    }
    const int missed = qMax(0, paging.Total - paging.Yielded);
    host_.Log(QStringLiteral("Сервис отдаёт не больше %1 страниц: пропущено примерно %2 организаций (%3)")
                  .arg(page - 1)
                  .arg(missed)
                  .arg(paging.Name));
    losses_.CappedFirms += missed;
    TLostEntry entry;
    entry.Page = WithoutApiKey(address);
    entry.City = cityName_;
    entry.Source = paging.Name;
    entry.Firms = missed;
    entry.Reason = QStringLiteral("ограничение страниц сервиса");
    losses_.PageEntries << entry;
    return true;
}
