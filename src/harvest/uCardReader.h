#pragma once
// Firm ids -> records: a firm's card with its attempts, skip.txt and the firms loaded before,
// and the site stage for the e-mail and INN cells. A record enters the store whole or not at all,
// in list order, once its firm's site stage has ended; the sites of several firms load at once
// meanwhile (their stages on threads of the site pipeline). Runs on the job's thread.

#include "common/uCaselessLines.h"
#include "common/uTiming.h"
#include "harvest/uJobHost.h"
#include "harvest/uRunLosses.h"
#include "records/uColumnStore.h"
#include "records/uFirmCard.h"
#include "runstate/uHarvestSettings.h"
#include "service/uCatalog.h"
#include "service/uJson.h"
#include "service/uSettings.h"

#include <QHash>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class THttpClient;
class TSitePipeline;
struct TSiteRunState;

// The whole cards a list page gave for some of its firms, by the branch id it listed them under.
using TListCards = QHash<QString, TJson>;

// Where a firm's id came from: its list's main-rubric cell, and the names a loss is filed under.
struct TFirmSource {
    QString MainRubric;
    QString Source; // the rubric's name or the query; empty for a list of ids
    QString City;
};

class TCardReader {
public:
    // `shape`: the run's, which the job keeps (how many cards one request asks for).
    // `filtered` gets the firms the run's lead filter keeps out of `records`.
    TCardReader(IJobHost& host, ICatalogSource& catalog, const TAppSettings& app, const TTimings& timings,
                TColumnStore& records, TRunLosses& losses, TFilteredFirms& filtered,
                const TRequestShape& shape);
    ~TCardReader();

    // A run's start: skip.txt read (and said), nothing loaded yet. `siteClient` is the client the
    // site stage shares.
    void Start(const HarvestSettings& settings, THttpClient* siteClient);
    // The firms an interrupted run loaded already (or its filter dropped).
    void SetLoaded(const QStringList& shortIds) { loadedIds_.Assign(shortIds); }
    // The firms of a page, in its order: each moves the work bar once its record is in (or it is
    // passed over or lost). Their cards come in batches of [service] CardsPerRequest; a card a
    // batch lacks is asked for alone, and the records keep the pages' order. A batch not yet full
    // waits for the next page's firms: a short page costs no request of its own. A firm whose whole
    // card the page gave (`cards`) is made from it: no card request.
    void ReadFirms(const QStringList& branchIds, const TFirmSource& from, const TListCards& cards = {});
    // The firms still waiting for a full batch are read now.
    void ReadWaiting();
    // One firm, unless passed over; given up after its attempts, it counts as a lost firm.
    void ReadFirm(const QString& branchId, const TFirmSource& from);
    // Every firm given so far has its record in; throws TStopRequested when a stop came first.
    void Finish();
    // The run has ended: site stages still running end without their firms (a resume loads them
    // again), and the site stage's state goes (workers may hold it a little longer).
    void End();
    // The 3.0 cards of the run came without contacts although asked for them: the key has no right
    // to them (said once, as soon as enough cards show it).
    bool KeyWithoutContacts() const { return cards30_ > 0 && withContacts_ == 0; }
    // Cards of the directory's own branches passed over in this run (they are no firms to harvest).
    int ServiceCards() const { return serviceCards_; }
    // The rubrics cells of the directory's own branches passed over, by short id: which lists
    // held them, though they have no record.
    const QHash<QString, QString>& PassedOverRubrics() const { return passedOverRubrics_; }

private:
    // True when the firm was loaded in this run already or skip.txt names it (said in the log).
    bool PassOver(const QString& branchId, const QString& shortId);
    // skip.txt names the firm, with or without the apostrophe a spreadsheet keeps.
    bool InSkipList(const QString& shortId) const;
    // An id that would change the request it went into: logged and given up.
    bool RefuseUnsafe(const QString& branchId, const QString& shortId, const TFirmSource& from);
    // The firm's own card request, with the firm's attempts; a loss when they run out.
    void ReadAlone(const QString& branchId, const QString& shortId, const TFirmSource& from);
    // False when no record comes of the card (the directory's own branch, or a card that gives
    // none, counted as lost); true when its record is queued for its site stage, in list order.
    bool LoadCard(const QString& branchId, const QString& shortId, const TFirmSource& from);
    // One batch request for `branchIds` with the firm's attempts: the single-card answer of
    // each, or none for those the answer lacks or when every attempt failed.
    std::vector<std::optional<TJson>> LoadBatch(const QStringList& branchIds);
    // Before a card: room among the firms whose sites load, the check point, the log line.
    void BeginCard(const QString& shortId);
    // The firm counts as loaded; its card's record goes to the site stage, then the store. `from30`:
    // a 3.0 answer's card, whose contacts say what the key gives.
    bool ReadCard(const TJson& answer, const QString& shortId, const TFirmSource& from, bool from30);
    // A card in hand (a batch's or a list's); its own request when reading it fails.
    void ReadGiven(const TJson& answer, const QString& branchId, const TFirmSource& from, bool from30);
    // A firm whose list gave its card, unless passed over.
    void ReadListed(const QString& branchId, const TFirmSource& from, const TJson& card);
    void NoteContacts(const TJson& answer);
    // Card ids in one request now: the settings', or one once 3.0 showed it takes one.
    int CardsPerRequest() const { return byIdOneByOne_ ? 1 : shape_.CardsPerRequest; }
    void ByIdOneByOne(); // said once
    bool TakeRecord(TFirmCard& card, const QString& shortId, const TFirmSource& from);
    // The card's cells already fail the filter, whatever the site stage would find.
    bool FailsBeforeSites(const TFirmCard& card, bool sitesRun) const;
    // The waiting firms in batches of `perRequest`; the last, short batch only when `all`.
    void ReadBatched(int perRequest, bool all);

    IJobHost& host_;
    ICatalogSource& catalog_;
    const TAppSettings& app_;
    const TTimings& timings_;
    TColumnStore& records_;
    TRunLosses& losses_;
    TFilteredFirms& filtered_;
    const TRequestShape& shape_;
    HarvestSettings settings_;
    THttpClient* siteClient_ = nullptr;
    // The two pool locks and the address caches of the site stage, for one run.
    std::shared_ptr<TSiteRunState> siteRun_;
    std::unique_ptr<TSitePipeline> sites_;
    TCaselessLines skipList_, loadedIds_;
    struct TWaitingFirm {
        QString BranchId;
        TFirmSource From;
        std::optional<TJson> Card; // the list's whole card
    };
    std::deque<TWaitingFirm> waiting_; // firms given, in list order, whose batch is not yet full
    bool byIdOneByOne_ = false;        // 3.0 took one id of several: cards one by one from then on
    int cards30_ = 0, withContacts_ = 0;
    bool noContactsSaid_ = false;
    int serviceCards_ = 0;
    QHash<QString, QString> passedOverRubrics_;
};
