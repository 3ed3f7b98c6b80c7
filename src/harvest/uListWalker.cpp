#include "harvest/uListWalker.h"

#include "common/uErrors.h"
#include "harvest/uCardReader.h"
#include "harvest/uRetryRule.h"
#include "runstate/uInterruptedRun.h"
#include "service/uCatalog.h"
#include "service/uCatalogPages.h"
#include "service/uItems30.h"
#include "service/uJson.h"
#include "sitecrawl/uExtraction.h"

#include <algorithm>

namespace {

TRequestKind RequestKindOf(TWorkKind kind) {
    switch (kind) {
    case TWorkKind::RubricList:
        return TRequestKind::RubricList;
    case TWorkKind::FirmSearch:
        return TRequestKind::FirmSearch;
    case TWorkKind::AddressSearch:
        return TRequestKind::AddressSearch;
    case TWorkKind::BuildingList:
        return TRequestKind::BuildingList;
    }
    return TRequestKind::RubricList;
}

// The page after `asked` of the list `item` belongs to, when the list's total has one.
std::optional<TWorkItem> NextPageOf(const TWorkItem& item, const TCatalogRequest& asked, int total) {
    if (asked.Page >= ListPageCount(total, asked.PageSize))
        return std::nullopt;
    TWorkItem next = item;
    next.Page = asked.Page + 1;
    next.Total = total;
    next.PageSize = asked.PageSize;
    return next;
}

// The firms a page of the request's number and size holds of a list of `total`.
int FirmsOfPage(const TCatalogRequest& page, int total) {
    const qint64 before = qint64(page.Page - 1) * page.PageSize;
    return int(std::clamp<qint64>(total - before, 0, page.PageSize));
}

} // namespace

TListWalker::TListWalker(IJobHost& host, ICatalogSource& catalog, const TAppSettings& app,
                         const TTimings& timings, TRunLosses& losses, TRequestShape& shape)
    : host_(host), catalog_(catalog), app_(app), timings_(timings), losses_(losses), shape_(shape) {}

void TListWalker::StartCity(const QString& regionId, const QString& cityValue, const QString& cityName) {
    regionId_ = regionId;
    cityValue_ = cityValue;
    cityName_ = cityName;
    queue_.Clear();
    map_.reset();
    splitDue_ = false;
    cityBoundary_ = {};
    regionRefused_ = false;
    if (!app_.SplitCappedLists) {
        if (!cappedCities_.isEmpty() && cappedCities_.last().Rubrics.isEmpty())
            cappedCities_.removeLast(); // nothing capped there: its firms are not needed
        cappedCities_.append({regionId, cityName, {}, {}});
    }
}

TCatalogRequest TListWalker::RequestOf(const TWorkItem& item) const {
    const TRequestKind kind = RequestKindOf(item.Kind);
    const int size = item.PageSize > 0 ? item.PageSize : shape_.PageSize(kind);
    switch (item.Kind) {
    case TWorkKind::RubricList:
        return TCatalogRequest::RubricFirms(item.Key, regionId_, size, item.Page);
    case TWorkKind::FirmSearch:
        return TCatalogRequest::FirmSearch(item.Key, regionId_, size, item.Page);
    case TWorkKind::AddressSearch:
        return TCatalogRequest::AddressSearch(item.Key, regionId_, size);
    case TWorkKind::BuildingList:
        return TCatalogRequest::BuildingFirms(item.Key, size, item.Page);
    }
    return {};
}

QByteArray TListWalker::GetListPage(TCatalogRequest& request) {
    try {
        return catalog_.Get(request, true, true);
    } catch (const std::exception& e) {
        const int size = request.PageSize;
        if (!IsPageSizeRefusal(e) || !shape_.StepDown(size))
            throw;
        host_.Log(QStringLiteral("Сервис не принимает страницы по %1, берём по %2")
                      .arg(size)
                      .arg(TRequestShape::kFallbackPageSize));
        // From the refused page's first firm on: the firms before it on the smaller page come
        // again and are passed over as loaded.
        request.PageSize = shape_.PageSize(request.Kind);
        request.Page = int(qint64(request.Page - 1) * size / request.PageSize) + 1;
        ++listRequests_;
        return catalog_.Get(request, true, true);
    }
}

void TListWalker::Clear() {
    cappedCities_.clear();
    map_.reset();
    queue_.Clear();
    rubricator_.clear();
    firmIds_.clear();
    buildingQueue_.clear();
}

void TListWalker::LoadRubricator() {
    host_.Log(QStringLiteral("Подключаемся к базе города ") + cityName_ + QStringLiteral("..."));
    const TCatalogRequest request = TCatalogRequest::Rubricator(regionId_);
    TRetryHooks hooks = JobRetryHooks(host_);
    hooks.GiveUp = [&](const QString& failure) {
        rubricator_.clear();
        LosePage(current_, &request, failure, 0);
    };
    RunAttempts({kPageAttempts, timings_.FailureWaitMs}, hooks, [&] {
        const QString text = QString::fromUtf8(catalog_.Get(request, true, false));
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

QStringList TListWalker::ReadPageIds(const QString& text, bool building) {
    if (catalog_.Api() != TCatalogApi::V30)
        return building ? BuildingPageFirmIds(text) : PageFirmIds(text);
    TJson answer;
    ParseJsonLenient(text, answer);
    TItems30 items = ReadItems30(answer);
    if (items.OtherObjects > 0)
        host_.Log(QStringLiteral("В ответе сервиса объектов, которые не организации: %1, пропущены")
                      .arg(items.OtherObjects));
    for (qsizetype i = 0; i < items.Ids.size(); ++i)
        if (items.Cards[size_t(i)])
            pageCards_.emplace(items.Ids[i], std::move(*items.Cards[size_t(i)]));
    return items.Ids;
}

QStringList TListWalker::NextPage() {
    pageCards_.clear();
    if (map_)
        return NextWindowPage();
    const TWorkItem item = queue_.TakeFirst();
    if (!item.IsLaterPage() && ResumeSplit(item)) {
        // The firms the windows gave before the stop; those already in current.csv are passed over.
        QStringList reached(map_->Split().ReachedIds().begin(), map_->Split().ReachedIds().end());
        reached.sort();
        return reached;
    }
    asked_ = RequestOf(item);
    TRetryHooks hooks = JobRetryHooks(host_);
    hooks.GiveUp = [&](const QString& failure) {
        if (!item.IsLaterPage()) {
            LosePage(item, nullptr, failure, 0);
            return;
        }
        LosePage(item, &asked_, failure, FirmsOfPage(asked_, item.Total));
        // The list goes on after the page given up.
        if (const std::optional<TWorkItem> next = NextPageOf(item, asked_, item.Total))
            queue_.PutFirst(*next);
    };
    RunAttempts({kPageAttempts, timings_.ListRetryWaitMs}, hooks, [&] {
        FetchItem(item);
        return true;
    });
    if (splitDue_) {
        splitDue_ = false;
        StartSplit();
    }
    if (!app_.SplitCappedLists && !cappedCities_.isEmpty())
        for (const QString& id : firmIds_)
            cappedCities_.last().Listed.insert(ShortFirmId(id));
    return firmIds_;
}

QString TListWalker::SplitKey() const {
    return MapSplitKey(
        cityValue_, (current_.Kind == TWorkKind::RubricList ? QStringLiteral("r:") : QStringLiteral("q:")) +
                        current_.Key);
}

std::unique_ptr<TMapReader> TListWalker::NewMapReader(const TCatalogRequest& list, int total, int capPages,
                                                      int requestsBefore) {
    TMapListInfo info;
    info.Name = current_.Name;
    info.City = cityName_;
    info.List = list;
    info.Region = TCatalogRequest::RegionBounds(regionId_);
    info.Query = current_.Kind != TWorkKind::RubricList;
    info.Total = total;
    info.CapPages = capPages;
    info.PageSize = list.PageSize;
    info.RequestsBefore = requestsBefore;
    TMapReaderHooks hooks;
    hooks.Fetch = [this](const TCatalogRequest& request, bool asIs) -> std::optional<QByteArray> {
        std::optional<QByteArray> body;
        TRetryHooks retry = JobRetryHooks(host_);
        retry.GiveUp = [&](const QString& failure) { LosePage(current_, &request, failure, -1); };
        RunAttempts({kPageAttempts, timings_.ListRetryWaitMs}, retry, [&] {
            QByteArray b = catalog_.Get(request, false, true);
            // A refused parameter or key and "nothing found" are answers the reader weighs itself.
            const int code = AnswerMetaCode(b);
            if (!asIs || (code != 400 && code != 403 && code != 404))
                CheckCatalogResponse(b);
            if (request.IsList())
                AnswerTotal(b); // a window's total no list can have is a broken answer, tried again
            body = std::move(b);
            return true;
        });
        return body;
    };
    hooks.Log = [this](const QString& line) { host_.Log(line); };
    hooks.PageIds = [this](const QByteArray& answer) {
        return ReadPageIds(QString::fromUtf8(answer), false);
    };
    hooks.KnownPoints = [this](const QStringList& ids) {
        return mapHooks_.KnownPoints ? mapHooks_.KnownPoints(ids) : QList<QPointF>{};
    };
    return std::make_unique<TMapReader>(info, hooks);
}

void TListWalker::StartSplit() {
    map_ = NewMapReader(firstPage_, itemPaging_.Total, capPages_, listRequests_);
    if (!map_->Start(listIds_, &cityBoundary_, &regionRefused_)) {
        map_.reset();
        ReportCap(itemPaging_, firstPage_, capPages_);
        return;
    }
    SaveSplit();
}

void TListWalker::SaveSplit() {
    if (mapHooks_.Save)
        mapHooks_.Save(SplitKey(), MapSplitEntry(map_->List(), map_->State()));
}

bool TListWalker::ResumeSplit(const TWorkItem& item) {
    if (!app_.SplitCappedLists || !mapHooks_.Resumed)
        return false;
    current_ = item;
    const QString entry = mapHooks_.Resumed(SplitKey());
    if (entry.isEmpty())
        return false;
    // The list as this run would ask it, at the size its windows are counted in: the one the entry
    // keeps (an entry of the version before keeps only the windows' state, with that size in it).
    TCatalogRequest list = RequestOf(item);
    std::optional<TCatalogRequest> saved;
    QString state, problem;
    bool usable = ParseMapSplitEntry(entry, saved, state, problem);
    if (usable && saved) {
        TCatalogRequest asThisRun = *saved;
        asThisRun.PageSize = list.PageSize;
        usable = asThisRun == list;
        if (!usable)
            problem = QStringLiteral("запрос в run.ini не этого списка");
        list = *saved;
    }
    if (usable) {
        map_ = NewMapReader(list, 0, 0, 0);
        usable = map_->Resume(state, &problem);
        if (usable && saved && saved->PageSize != map_->Split().PageSize()) {
            usable = false;
            problem = QStringLiteral("размер страницы запроса не тот, что у окон");
        }
    }
    if (!usable) {
        map_.reset();
        host_.Log(QStringLiteral("Рубрика %1 (%2): окна карты из run.ini не годятся (%3), собираем её заново")
                      .arg(item.Name, cityName_, problem));
        return false;
    }
    firstPage_ = map_->List();
    if (item.Kind == TWorkKind::RubricList)
        host_.Log(QStringLiteral("Запускаем сбор рубрики ") + item.Name + QStringLiteral(", ID=") + item.Key);
    else
        host_.Log(QStringLiteral("Запускаем сбор запроса \"") + item.Key + QLatin1Char('"'));
    host_.StageStep();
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
    SaveSplit();
    return ids;
}

void TListWalker::EndSplit() {
    map_->Finish();
    const int unreachable = map_->Split().Unreachable();
    if (unreachable > 0) {
        losses_.AddCapped(catalog_.ShownAddress(firstPage_), cityName_, current_.Name, unreachable,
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
    pageCards_.clear();
    const bool rubric = item.Kind == TWorkKind::RubricList;
    if (!item.IsLaterPage()) {
        current_ = item;
        if (rubric)
            host_.Log(QStringLiteral("Запускаем сбор рубрики ") + item.Name + QStringLiteral(", ID=") +
                      item.Key);
        else
            host_.Log(QStringLiteral("Запускаем сбор запроса \"") + item.Key + QLatin1Char('"'));
        host_.StageStep();
        listIds_.clear();
        listRequests_ = 0;
        splitDue_ = false;
    }
    ++listRequests_;
    QString text = QString::fromUtf8(GetListPage(asked_));
    if (!item.IsLaterPage())
        firstPage_ = asked_; // as asked in the end, its page size stepped down or not
    host_.ListPage(asked_.Page);
    if (!item.IsLaterPage())
        host_.ListPages(0);
    else if (asked_.PageSize != item.PageSize)
        host_.ListPages(ListPageCount(item.Total, asked_.PageSize)); // paged anew at the smaller size
    host_.WorkStep();

    int firstPageTotal = 0;
    int listTotal = item.Total;
    if (rubric) {
        QString total;
        if (!item.IsLaterPage() && FindListTotal(text, QStringLiteral("\"result\":{\"total\":"), total)) {
            firstPageTotal = listTotal = TotalNumber(total);
            host_.WorkRestart(firstPageTotal);
            host_.Log(QStringLiteral("В рубрике: ") + total);
            host_.ListPages(ListPageCount(firstPageTotal, asked_.PageSize));
            // The cap known from an earlier list: its pages would end in a repeat, so the map follows at
            // once.
            splitDue_ = SplitsAtOnce(firstPageTotal, asked_.PageSize);
        }
    } else if (const bool v30 = catalog_.Api() == TCatalogApi::V30;
               v30 ? HasListItems(text) : TakenAsFirmSearch(text)) {
        // 3.0 answers a query it finds no firm by with "nothing found": it may be an address.
        QString total;
        const auto findTotal = [&] {
            return v30 ? FindListTotal(text, QStringLiteral("\"result\":{\"total\":"), total)
                       : FindTotal(text, QStringLiteral("\"total\":"), total);
        };
        if (findTotal())
            host_.Log(QStringLiteral("По запросу найдено: ") + total);
        if (!item.IsLaterPage()) {
            if (const std::optional<QStringList> names = ContextRubricNames(text)) {
                host_.Log(QStringLiteral("Похожие рубрики для режима сбора с рубрикатора: "));
                for (const QString& name : *names)
                    host_.Log(name);
            }
        }
        if (!item.IsLaterPage() && findTotal()) {
            firstPageTotal = listTotal = TotalNumber(total);
            host_.WorkRestart(firstPageTotal);
            host_.ListPages(ListPageCount(firstPageTotal, asked_.PageSize));
            splitDue_ = SplitsAtOnce(firstPageTotal, asked_.PageSize);
        }
    } else {
        // Not taken as a firm search: the query is a street address.
        const TCatalogRequest search =
            TCatalogRequest::AddressSearch(item.Key, regionId_, shape_.PageSize(TRequestKind::AddressSearch));
        const QString geo = QString::fromUtf8(catalog_.Get(search, true, true));
        const TAddressAnswer found = ReadAddressAnswer(geo, catalog_.Api() == TCatalogApi::V30);
        if (found.HasItems) {
            if (found.Found) {
                firmIds_.clear();
                buildingQueue_ = {{TWorkKind::BuildingList, found.BuildingId, item.Name, item.MainRubric}};
                FetchBuildingPages();
            }
            text.clear();
        } else {
            text = geo;
        }
    }

    if (!fromBuilding_) {
        firmIds_ = ReadPageIds(text, false);
        if (NotePage(itemPaging_, current_.Name, asked_, firmIds_, firstPageTotal)) {
            // Every later page would repeat page 1 as well.
            firmIds_.clear();
            return;
        }
    }
    if (splitDue_)
        return;
    if (const std::optional<TWorkItem> next = NextPageOf(item, asked_, listTotal))
        queue_.PutFirst(*next);
}

void TListWalker::FetchBuildingPages() {
    while (!buildingQueue_.isEmpty()) {
        host_.CheckPoint();
        const TWorkItem page = buildingQueue_.takeFirst();
        TCatalogRequest request = RequestOf(page);
        TRetryHooks hooks = JobRetryHooks(host_);
        hooks.GiveUp = [&](const QString& failure) {
            LosePage(page, &request, failure, page.IsLaterPage() ? FirmsOfPage(request, page.Total) : 0);
            if (const std::optional<TWorkItem> next = NextPageOf(page, request, page.Total))
                buildingQueue_.prepend(*next);
        };
        RunAttempts({kPageAttempts, timings_.FailureWaitMs}, hooks, [&] {
            const QString text = QString::fromUtf8(GetListPage(request));
            QString total;
            int firstPageTotal = 0, buildingTotal = page.Total;
            if (!page.IsLaterPage() && FindListTotal(text, QStringLiteral(":{\"total\":"), total)) {
                firstPageTotal = buildingTotal = TotalNumber(total);
                host_.WorkRestart(firstPageTotal);
                host_.Log(QStringLiteral("В здании: ") + total);
            }
            const qsizetype before = firmIds_.size();
            const QStringList ids = ReadPageIds(text, true);
            firmIds_ += ids;
            if (NotePage(buildingPaging_, current_.Name, request, ids, firstPageTotal)) {
                firmIds_.resize(before);
                buildingQueue_.clear();
            } else if (const std::optional<TWorkItem> next = NextPageOf(page, request, buildingTotal)) {
                buildingQueue_.prepend(*next);
            }
            fromBuilding_ = true;
            return true;
        });
    }
}

void TListWalker::LosePage(const TWorkItem& item, const TCatalogRequest* request, const QString& reason,
                           int firms) {
    TLostEntry entry;
    entry.Page = request ? catalog_.ShownAddress(*request) : QString();
    entry.City = cityName_;
    entry.Source = request ? current_.Name : item.Name;
    entry.Firms = qMax(0, firms);
    entry.Reason = reason;
    losses_.AddPage(entry, firms < 0);
    host_.FiguresChanged();
}

bool TListWalker::NotePage(TListPaging& paging, const QString& name, const TCatalogRequest& request,
                           const QStringList& ids, int total) {
    const int page = request.Page;
    const bool list = &paging == &itemPaging_;
    if (page <= 1) {
        paging = {name, ids, total, int(ids.size()), request.PageSize};
        if (list)
            listIds_.clear();
    }
    if (list)
        for (const QString& id : ids)
            listIds_ << ShortFirmId(id);
    if (page <= 1)
        return false;
    // Page 1 again; since a step down, its first firms on a page of the smaller size.
    const bool repeat =
        !ids.isEmpty() &&
        (ids == paging.FirstIds || (request.PageSize < paging.FirstSize && ids.size() == request.PageSize &&
                                    ids == paging.FirstIds.mid(0, ids.size())));
    if (!repeat) {
        paging.Yielded += int(ids.size());
        return false;
    }
    if (list && app_.SplitCappedLists) {
        capPages_ = page - 1;
        splitDue_ = true;
        return true;
    }
    const int counted = ReportCap(paging, request, page - 1);
    if (list && current_.Kind == TWorkKind::RubricList && !cappedCities_.isEmpty())
        cappedCities_.last().Rubrics.append({current_.Key, paging.Name, paging.Total,
                                             QSet<QString>(listIds_.begin(), listIds_.end()),
                                             losses_.PageEntries.size() - 1, counted});
    return true;
}

bool TListWalker::SplitsAtOnce(int total, int pageSize) const {
    return app_.SplitCappedLists && capPages_ > 0 && total > capPages_ * pageSize;
}

int TListWalker::ReportCap(const TListPaging& paging, const TCatalogRequest& page, int capPages) {
    const int missed = qMax(0, paging.Total - paging.Yielded);
    host_.Log(QStringLiteral("Сервис отдаёт не больше %1 страниц: пропущено примерно %2 организаций (%3)")
                  .arg(capPages)
                  .arg(missed)
                  .arg(paging.Name));
    losses_.AddCapped(catalog_.ShownAddress(page), cityName_, paging.Name, missed,
                      QStringLiteral("ограничение страниц сервиса"));
    return missed;
}

std::optional<int> TListWalker::JointTotal(const QString& regionId, const QStringList& ids) {
    TCatalogRequest request = TCatalogRequest::RubricFirms({}, regionId, 1);
    request.Rubrics = ids;
    std::optional<int> total;
    TRetryHooks hooks = JobRetryHooks(host_);
    hooks.GiveUp = [](const QString&) {}; // no firm is lost with it: the sum of the lists stands
    try {
        RunAttempts({kPageAttempts, timings_.ListRetryWaitMs}, hooks, [&] {
            QString text;
            if (FindListTotal(QString::fromUtf8(catalog_.Get(request, true, true)),
                              QStringLiteral("\"result\":{\"total\":"), text))
                total = TotalNumber(text);
            return true;
        });
    } catch (const TRequestBudgetSpent&) {
        // The run's budget is spent on its lists: the sum of the lists stands.
    }
    return total;
}

void TListWalker::ReckonCappedRubrics(const QHash<QString, QString>& rubricsOf) {
    for (const TCappedCity& city : cappedCities_) {
        if (city.Rubrics.isEmpty())
            continue;
        // Which of the city's firms each rubric name holds, by the firms' own rubrics cells.
        QHash<QString, QList<QString>> byRubric;
        for (const QString& id : city.Listed) {
            const auto cell = rubricsOf.constFind(id);
            if (cell == rubricsOf.constEnd())
                continue;
            for (const QString& name : cell->split(QStringLiteral(" | "), Qt::SkipEmptyParts))
                byRubric[name] << id;
        }
        QSet<QString> reached;
        QStringList ids;
        int hidden = 0, counted = 0;
        for (const TCappedRubric& rubric : city.Rubrics) {
            QSet<QString> members = rubric.Reached;
            for (const QString& id : byRubric.value(CleanCellText(rubric.Name)))
                members.insert(id);
            const int missed = qMax(0, rubric.Total - int(members.size()));
            losses_.PageEntries[rubric.Entry].Firms = missed;
            hidden += missed;
            counted += rubric.Counted;
            reached.unite(members);
            ids << rubric.Id;
        }
        // A firm in two capped rubrics is hidden by both: only their joint total counts it once.
        if (ids.size() > 1)
            if (const std::optional<int> joint = JointTotal(city.RegionId, ids))
                hidden = qMin(hidden, qMax(0, *joint - int(reached.size())));
        losses_.CappedFirms += hidden - counted;
        if (hidden != counted)
            host_.Log(QStringLiteral("Рубрики, которые сервис отдаёт не целиком (%1): не найдено %2 "
                                     "организаций, каждая один раз, найденные в других списках не в счёт")
                          .arg(city.Name)
                          .arg(hidden));
    }
    host_.FiguresChanged();
}
