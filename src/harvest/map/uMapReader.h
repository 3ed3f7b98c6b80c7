#pragma once
// Reads a list the service caps in map windows: the log lines that say so, the region's area (its
// boundary, or a box around the firms found when the regions API refuses the key), the windows'
// pages and the firms they give, and what could not be reached. The job supplies the requests,
// the firm loading and the saves through hooks, so that the same reader serves every list kind.
//
// Runs on the job's thread; the hooks are called on it, and may throw to stop the run (the state
// then holds every window not yet read, for run.ini).

#include "harvest/map/uMapSplit.h"

#include <QByteArray>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct TMapReaderHooks {
    // One catalog request with the job's attempts. The body as it came when the service answered
    // with its parameter error and `paramErrorIsAnswer` is set; nullopt when the request was given
    // up (the hook has counted the page as lost). A list's answer whose total no list can have is
    // a broken answer the hook tries again (AnswerTotal).
    std::function<std::optional<QByteArray>(const TCatalogRequest& request, bool paramErrorIsAnswer)> Fetch;
    std::function<void(const QString& line)> Log;
    // Loads the firms of a window's page (branch ids as listed; firms loaded before are passed over).
    std::function<void(const QStringList& branchIds)> LoadFirms;
    // Called by Run before each window's page: a save point, where the caller keeps State().
    std::function<void()> SavePoint;
    // A window page's firm ids as the answer lists them; null: the 2.0 reading of a list page.
    std::function<QStringList(const QByteArray& answer)> PageIds;
    // Coordinates (lon, lat) of the loaded firms of these short ids that have them.
    std::function<QList<QPointF>(const QStringList& shortIds)> KnownPoints;
};

struct TMapListInfo {
    QString Name;           // the rubric's name or the query
    QString City;           // display name
    TCatalogRequest List;   // the list's first page as it was asked
    TCatalogRequest Region; // the region's bounds
    bool Query = false;     // a text search: corner rectangles of any size
    int Total = 0;
    int CapPages = 0;
    int PageSize = 20;
    int RequestsBefore = 0; // the list's own pages asked before the split
};

// The list's request limited to the window, asking for its page `page` of `pageSize` firms.
TCatalogRequest WindowRequest(const TCatalogRequest& list, const TMapWindow& window, int page, int pageSize);
// The region's boundary from a region/get answer; false when refused or without one.
bool ReadRegionBounds(const QByteArray& answer, TGeoBoundary& boundary);
// An answer's meta.code (200 when it has none).
int AnswerMetaCode(const QByteArray& answer);

class TMapReader {
public:
    TMapReader(const TMapListInfo& list, TMapReaderHooks hooks);

    // `boundary` is the city's (looked up once per city by the caller; empty: not yet, see Run).
    // `reached`: short ids of the firms the list's capped pages gave.
    // Returns false when the list could not be split (no area at all): the caller reports the cap.
    bool Start(const QStringList& reached, TGeoBoundary* cityBoundary, bool* regionRefused);
    // Goes on with a split a stopped run left (RestoreText of the state); loads its firms first.
    // False, with `problem` saying why, for a state that cannot be.
    bool Resume(const QString& state, QString* problem = nullptr);
    bool Done() const { return split_.Done(); }
    // Asks the next page of the windows (a refused polygon turns them into corner rectangles on
    // the way) and gives its firms' branch ids; none when the page was given up or split its window.
    QStringList NextPage();
    // The closing line: what the windows reached of the total, and what it cost.
    void Finish();
    // Every window, a save point before each page and the firms loaded after it, then Finish.
    // Throws what the hooks throw.
    void Run();

    const TMapSplit& Split() const { return split_; }
    QString State() const { return split_.SaveText(); }
    // The list's first page at the size its windows are counted in.
    TCatalogRequest List() const;

private:
    std::optional<QByteArray> Ask(const TMapWindow& w, int page, bool* refused);
    int TotalOf(const QByteArray& answer) const;
    TGeoBox WidenedBox(TGeoBox box, int known);
    void PolygonRefused(); // said once; the windows become corner rectangles
    void SayCutShort();    // once, when the split reached its limit of windows

    TMapListInfo list_;
    TMapReaderHooks hooks_;
    TMapSplit split_;
    bool corners_ = false;
    bool cutShortSaid_ = false;
    // The last probe of the widening asked the first window's page 1 already.
    std::optional<QByteArray> primed_;
};
