#pragma once
// What a run gave up after its retries, and the closing figures' texts.

#include "records/uResultTables.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// Every kind of loss is counted here, so that the run's end line and a console's exit status see
// all of them.
struct TRunLosses {
    int Pages = 0; // list and search pages, building pages and rubricators dropped
    // Firms the dropped pages held, reckoned from their lists' totals; a page whose firms nobody
    // could count hides one at least. Window pages are left out: their firms count as unreachable.
    int PageFirms = 0;
    QSet<QString> Firms; // short ids of firms given up and not loaded later in the run
    // Short ids of firms whose card answer gave no record (none found, no name): the service
    // answered, so they are counted apart from the firms given up after retries.
    QSet<QString> NoCard;
    // Firms past the service's page cap of a list, reckoned from its total (with the cap only
    // reported, again at the run's end from what the other lists gave).
    int CappedFirms = 0;
    QList<TLostEntry> PageEntries;          // the pages and capped lists, in the order lost
    QHash<QString, TLostEntry> FirmEntries; // short id -> its firm's entry, while it is lost
    QList<TLostEntry> NoCardEntries;        // in the order met

    bool Any() const { return Pages > 0 || !Firms.isEmpty() || CappedFirms > 0 || !NoCard.isEmpty(); }
    // Something was given up after its retries: a run that loaded nothing then failed.
    bool AnyGivenUp() const { return Pages > 0 || !Firms.isEmpty(); }
    // "Не загружено после повторов: страниц N, организаций M", then "; нет карточки: K" when cards
    // gave no record and "; за пределами страниц сервиса: C" when the page cap hid firms
    QString LogLine() const;
    void AddFirm(const TLostEntry& entry);
    // A firm whose card gave no record; counted once however often it is met.
    void AddNoCard(const TLostEntry& entry);
    // A page given up; `entry.Firms` is what it held (0 when unknown). `firmsCountedApart`: a window
    // page, whose firms its list counts when its windows end.
    void AddPage(const TLostEntry& entry, bool firmsCountedApart = false);
    // The firms the run did not load: given up, without a card, past the cap, or on the pages given up.
    qint64 NotLoaded() const { return qint64(Firms.size()) + NoCard.size() + CappedFirms + PageFirms; }
    // Firms of a list that its pages or windows could not reach, counted under the list's page.
    void AddCapped(const QString& page, const QString& city, const QString& source, int firms,
                   const QString& reason);
    void FirmLoaded(const QString& shortId);
    // Every entry: pages and capped lists first, then firms in the order given up, then those
    // without a card.
    QList<TLostEntry> Entries() const;

private:
    QStringList firmOrder_;
};

// Firms a lead filter kept out of the tables. No loss: loaded whole, counted apart, and never
// loaded again by a resume (filtered.txt keeps them beside current.csv).
struct TFilteredFirms {
    QStringList Ids;     // short ids in the order dropped; an interrupted run's first
    qsizetype Saved = 0; // of Ids, the first ones filtered.txt holds
    bool Active = false; // the run has a filter: the closing lines count what it dropped
};

// "1 организация", "3 организации", "5 организаций".
QString FirmsCountText(qint64 n);
// "Итог: в таблице N организаций (новых в этом сборе: K), не загружено M", and with a filter
// (`filtered` not negative) ", отсеяно фильтром: F"
QString RunTotalsLine(qint64 rows, qint64 newRows, qint64 lost, qint64 filtered = -1);
// "пропущены служебные карточки справочника: N"
QString ServiceCardsLine(qint64 cards);
// "Запросов к сервису: N, на организацию: X.XX", the requests over the firms loaded (over 1 when
// none was: what the run cost without a result).
QString RequestsLine(qint64 requests, qint64 firms);

// What a run says of a key that gives no contacts: once when it shows, again in its closing lines
// and its end panel.
QString NoContactsNotice();

// What a run's end leaves for the operator: the files written and the figures behind them. Filled
// on the job's side before its end notification; read by a console once the run has ended.
struct TRunSummary {
    QString TablePath;        // the final table; empty when none was written
    QString WorkbookPath;     // the workbook beside it, when one was written
    QString LostPath;         // the list of what was given up, when one was written
    int RowsInTable = 0;      // rows of the final table
    int NewInRun = 0;         // of those, loaded by this run (the rest came back with a resume)
    int LostPages = 0;        // list pages given up after their retries
    int LostFirms = 0;        // firms given up after their retries, each once
    int NoCardFirms = 0;      // firms whose card answer gave no record
    int CappedFirms = 0;      // firms past the service's page cap
    int Requests = 0;         // catalog requests the run made (the home page is not one)
    int Filtered = -1;        // firms a lead filter kept out of the table; -1: the run had no filter
    int ServiceCards = 0;     // cards of the directory's own branches passed over (no loss)
    QString Failure;          // what ended a run that failed
    bool BudgetSpent = false; // the run stopped at [service] MaxRequests
    bool NoContacts = false;  // the 3.0 items of the run carried no contacts: the key has no right to them
    bool Lossy() const { return LostPages > 0 || LostFirms > 0 || NoCardFirms > 0 || CappedFirms > 0; }
};
