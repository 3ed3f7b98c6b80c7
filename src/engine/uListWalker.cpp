#include "engine/uListWalker.h"

#include "common/uErrors.h"
#include "engine/uCardReader.h"
#include "engine/uInterruptedRun.h"
#include "engine/uRetryRule.h"
#include "engine/uServiceLink.h"
#include "service/uCatalog.h"
#include "service/uCatalogPages.h"
#include "service/uJson.h"

namespace {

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

void TListWalker::StartCity(const QString& regionId, const QString& cityValue, const QString& cityName) {
    regionId_ = regionId;
    cityValue_ = cityValue;
    cityName_ = cityName;
    queue_.Clear();
    map_.reset();
    splitDue_ = false;
    cityBoundary_ = {};
    regionRefused_ = false;
    if (!shapeKnown_) {
        shape_ = TRequestShape::Of(app_);
        shapeKnown_ = true;
    }
}

QByteArray TListWalker::GetListPage(QString& address) {
    try {
        return catalog_.Get(address, true, true);
    } catch (const std::exception& e) {
        const int size = PageSizeOf(address, 0);
        if (steppedDown_ || app_.ClassicRequests || ListPageNumber(address) > 1 ||
            size <= TRequestShape::kFallbackPageSize || !IsPageSizeRefusal(e))
            throw;
        steppedDown_ = true;
        shape_.RubricPageSize = qMin(shape_.RubricPageSize, TRequestShape::kFallbackPageSize);
        shape_.SearchPageSize = qMin(shape_.SearchPageSize, TRequestShape::kFallbackPageSize);
        host_.Log(QStringLiteral("Сервис не принимает страницы по %1, берём по %2")
                      .arg(size)
                      .arg(TRequestShape::kFallbackPageSize));
        address = WithPageSize(address, TRequestShape::kFallbackPageSize);
        ++listRequests_;
        return catalog_.Get(address, true, true);
    }
}

void TListWalker::Clear() {
    map_.reset();
    queue_.Clear();
    rubricator_.clear();
    firmIds_.clear();
    buildingQueue_.clear();
}

void TListWalker::LoadRubricator() {
    host_.Log(QStringLiteral("Подключаемся к базе города ") + cityName_ + QStringLiteral("..."));
    const TCatalogAddresses addr{app_.CatalogApiHost};
    TRetryHooks hooks = JobRetryHooks(host_);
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
            host_.Log(
                QStringLiteral("Рубрикатор не загружен, вероятно на сайте 2гис идут работы, проверьте в "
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
    if (map_)
        return NextWindowPage();
    const TWorkItem item = queue_.TakeFirst();
    if (!item.IsLaterPage() && ResumeSplit(item)) {
        // The firms the windows gave before the stop; those already in current.csv are passed over.
        QStringList reached(map_->Split().ReachedIds().begin(), map_->Split().ReachedIds().end());
        reached.sort();
        return reached;
    }
    TRetryHooks hooks = JobRetryHooks(host_);
    hooks.GiveUp = [&](const QString& failure) { LosePage(item, item.Address, failure); };
    RunAttempts({kPageAttempts, timings_.ListRetryWaitMs}, hooks, [&] {
        FetchItem(item);
        return true;
    });
    if (splitDue_) {
        splitDue_ = false;
        StartSplit();
    }
    return firmIds_;
}

int TListWalker::ListPageSize() const {
    // The windows' pages are the first page's address moved: they keep its size.
    return PageSizeOf(firstPage_, current_.Kind == TWorkKind::RubricList ? kRubricPageSize : kSearchPageSize);
}

QString TListWalker::SplitKey() const {
    return MapSplitKey(
        cityValue_, (current_.Kind == TWorkKind::RubricList ? QStringLiteral("r:") : QStringLiteral("q:")) +
                        current_.Key);
}

std::unique_ptr<TMapReader> TListWalker::NewMapReader(int total, int capPages, int requestsBefore) {
    const TCatalogAddresses addr{app_.CatalogApiHost};
    TMapListInfo info;
    info.Name = current_.Name;
    info.City = cityName_;
    info.FirstPage = firstPage_;
    info.RegionUrl = addr.RegionBounds(regionId_, catalog_.ApiKey());
    info.Query = current_.Kind != TWorkKind::RubricList;
    info.Total = total;
    info.CapPages = capPages;
    info.PageSize = ListPageSize();
    info.RequestsBefore = requestsBefore;
    TMapReaderHooks hooks;
    hooks.Fetch = [this](const QString& url, bool asIs) -> std::optional<QByteArray> {
        std::optional<QByteArray> body;
        TRetryHooks retry = JobRetryHooks(host_);
        retry.GiveUp = [&](const QString& failure) { LosePage(current_, url, failure); };
        RunAttempts({kPageAttempts, timings_.ListRetryWaitMs}, retry, [&] {
            QByteArray b = catalog_.Get(url, false, true);
            // A refused parameter or key and "nothing found" are answers the reader weighs itself.
            const int code = AnswerMetaCode(b);
            if (!asIs || (code != 400 && code != 403 && code != 404))
                CheckCatalogResponse(b);
            body = std::move(b);
            return true;
        });
        return body;
    };
    hooks.Log = [this](const QString& line) { host_.Log(line); };
    hooks.KnownPoints = [this](const QStringList& ids) {
        return mapHooks_.KnownPoints ? mapHooks_.KnownPoints(ids) : QList<QPointF>{};
    };
    return std::make_unique<TMapReader>(info, hooks);
}

void TListWalker::StartSplit() {
    map_ = NewMapReader(itemPaging_.Total, capPages_, listRequests_);
    if (!map_->Start(listIds_, &cityBoundary_, &regionRefused_)) {
        map_.reset();
        ReportCap(itemPaging_, firstPage_, capPages_);
        return;
    }
    if (mapHooks_.Save)
        mapHooks_.Save(SplitKey(), map_->State());
}

bool TListWalker::ResumeSplit(const TWorkItem& item) {
    if (!app_.SplitCappedLists || !mapHooks_.Resumed)
        return false;
    current_ = item;
    const QString state = mapHooks_.Resumed(SplitKey());
    if (state.isEmpty())
        return false;
    const TCatalogAddresses addr{app_.CatalogApiHost};
    const QString key = catalog_.ApiKey();
    if (item.Kind == TWorkKind::RubricList) {
        host_.Log(QStringLiteral("Запускаем сбор рубрики ") + item.Name + QStringLiteral(", ID=") + item.Key);
        firstPage_ = addr.RubricFirmsFirstPage(item.Key, regionId_, key);
    } else {
        host_.Log(QStringLiteral("Запускаем сбор запроса \"") + item.Key + QLatin1Char('"'));
        firstPage_ = addr.FirmSearchFirstPage(item.Key, regionId_, key);
    }
    host_.StageStep();
    map_ = NewMapReader(0, 0, 0);
    if (!map_->Resume(state)) {
        map_.reset();
        return false;
    }
    host_.Log(QStringLiteral("Рубрика %1 (%2): продолжаем окна карты, их осталось %3")
                  .arg(current_.Name, cityName_)
                  .arg(map_->Split().Queue().size()));
    host_.WorkRestart(map_->Split().Total());
    return true;
}

QStringList TListWalker::NextWindowPage() {
    if (map_->Done()) {
        EndSplit();
        return {};
    }
    host_.CheckPoint();
    const QStringList ids = map_->NextPage();
    host_.WorkStep();
    ReportWindow();
    // Kept at once: a stop from here on loads this page's firms by their cards, never asks it again.
    if (mapHooks_.Save)
        mapHooks_.Save(SplitKey(), map_->State());
    return ids;
}

void TListWalker::EndSplit() {
    map_->Finish();
    const int unreachable = map_->Split().Unreachable();
    if (unreachable > 0) {
        losses_.AddCapped(WithoutApiKey(firstPage_), cityName_, current_.Name, unreachable,
                          QStringLiteral("не найдены в окнах карты"));
        host_.FiguresChanged();
    }
    map_.reset();
    host_.MapWindow(0, 0);
}

void TListWalker::ReportWindow() {
    // The windows asked so far, and those queued that no page has been asked of yet.
    const TMapSplit& split = map_->Split();
    int fresh = 0;
    for (const TMapWindow& w : split.Queue())
        fresh += w.Page == 1 ? 1 : 0;
    host_.MapWindow(qMax(1, split.Windows()), split.Windows() + fresh);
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
            host_.Log(QStringLiteral("Запускаем сбор рубрики ") + item.Name + QStringLiteral(", ID=") +
                      item.Key);
            address = addr.RubricFirmsFirstPage(item.Key, regionId_, key, shape_.RubricPageSize);
        } else {
            host_.Log(QStringLiteral("Запускаем сбор запроса \"") + item.Key + QLatin1Char('"'));
            address = addr.FirmSearchFirstPage(item.Key, regionId_, key, shape_.SearchPageSize);
        }
        host_.StageStep();
    }

    if (!item.IsLaterPage()) {
        listIds_.clear();
        listRequests_ = 0;
        splitDue_ = false;
    }
    ++listRequests_;
    QString text = QString::fromUtf8(GetListPage(address));
    if (!item.IsLaterPage())
        firstPage_ = address; // as asked in the end, its page size stepped down or not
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
            const QStringList pages =
                LaterPages(address, total, PageSizeOf(address, kRubricPageSize), RubricFirmsPage);
            host_.ListPages(1 + int(pages.size()));
            // The cap known from an earlier list: its pages would end in a repeat, so the map follows at
            // once.
            splitDue_ = SplitsAtOnce(firstPageTotal, PageSizeOf(address, kRubricPageSize));
            if (!splitDue_)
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
            const QStringList pages =
                LaterPages(address, total, PageSizeOf(address, kSearchPageSize), SearchOrBuildingPage);
            host_.ListPages(1 + int(pages.size()));
            splitDue_ = SplitsAtOnce(firstPageTotal, PageSizeOf(address, kSearchPageSize));
            if (!splitDue_)
                queue_.PutFirst(PagesOf(item, pages));
        }
    } else {
        // Not taken as a firm search: the query is a street address.
        const QString geo =
            QString::fromUtf8(catalog_.Get(addr.AddressSearch(item.Key, regionId_, key), true, true));
        const TAddressAnswer found = ReadAddressAnswer(geo);
        if (found.HasItems) {
            if (found.Found) {
                firmIds_.clear();
                TWorkItem building{
                    TWorkKind::BuildingList, found.BuildingId, item.Name, item.MainRubric, {}, 1};
                building.Address = addr.BuildingFirmsFirstPage(found.BuildingId, key, shape_.SearchPageSize);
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
        QString address = page.Address;
        TRetryHooks hooks = JobRetryHooks(host_);
        hooks.GiveUp = [&](const QString& failure) { LosePage(page, address, failure); };
        RunAttempts({kPageAttempts, timings_.FailureWaitMs}, hooks, [&] {
            const QString text = QString::fromUtf8(GetListPage(address));
            QString total;
            int firstPageTotal = 0;
            if (address.contains(QLatin1String("&page=1&")) &&
                FindListTotal(text, QStringLiteral(":{\"total\":"), total)) {
                firstPageTotal = TotalNumber(total);
                host_.WorkRestart(firstPageTotal);
                host_.Log(QStringLiteral("В здании: ") + total);
                buildingQueue_ =
                    PagesOf(page, LaterPages(address, total, PageSizeOf(address, kSearchPageSize),
                                             SearchOrBuildingPage)) +
                    buildingQueue_;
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
    const bool list = &paging == &itemPaging_;
    if (page <= 1) {
        paging = {name, ids, total, int(ids.size())};
        if (list)
            listIds_.clear();
    }
    if (list)
        for (const QString& id : ids)
            listIds_ << ShortFirmId(id);
    if (page <= 1)
        return false;
    if (ids.isEmpty() || ids != paging.FirstIds) {
        paging.Yielded += int(ids.size());
        return false;
    }
    if (list && app_.SplitCappedLists) {
        capPages_ = page - 1;
        splitDue_ = true;
        return true;
    }
    ReportCap(paging, address, page - 1);
    return true;
}

bool TListWalker::SplitsAtOnce(int total, int pageSize) const {
    return app_.SplitCappedLists && capPages_ > 0 && total > capPages_ * pageSize;
}

void TListWalker::ReportCap(const TListPaging& paging, const QString& address, int capPages) {
    const int missed = qMax(0, paging.Total - paging.Yielded);
    host_.Log(QStringLiteral("Сервис отдаёт не больше %1 страниц: пропущено примерно %2 организаций (%3)")
                  .arg(capPages)
                  .arg(missed)
                  .arg(paging.Name));
    losses_.AddCapped(WithoutApiKey(address), cityName_, paging.Name, missed,
                      QStringLiteral("ограничение страниц сервиса"));
}
