#pragma once
// One capped list read in map windows: which window and page to ask next, what a window's first
// page decides (read it, or split it), and which firms the windows reached. A value type without
// I/O, so that the job drives it one answer at a time and run.ini keeps it between runs.
//
// Owned and used by one thread (the job's).

#include "harvest/map/uMapWindows.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

struct TMapWindow {
    TGeoBox Box;
    bool Corners = false; // asked as point1/point2 rather than as a polygon
    int Page = 1;         // the next page to ask
    int Pages = 0;        // the pages it is read to, known from its first page
    bool operator==(const TMapWindow&) const = default;
};

class TMapSplit {
public:
    TMapSplit() = default;
    // `total`: the whole list's total; a window gives at most `capPages` pages of `pageSize`.
    // `anySize`: corner rectangles are not limited in size (the list is a text search).
    TMapSplit(int total, int capPages, int pageSize, bool anySize);

    // The windows start as one, the area's box; as corner tiles when `corners`. Parts that do not
    // meet `boundary` (when it is given) are left out, now and at every split.
    void Start(const TGeoBox& area, const TGeoBoundary& boundary, bool corners);
    // Polygons were refused: every window not yet read is asked as corner rectangles instead.
    // A window too large for them waits in the queue whole and is cut into its tiles a row at a
    // time as the windows reach it.
    void UseCorners();

    bool Done() const { return queue_.isEmpty(); }
    // The next window to ask: always one that may be asked as it is.
    const TMapWindow& Current() const { return queue_.first(); }

    enum class TVerdict {
        Read,   // the window fits: its later pages follow (if any)
        Split,  // too full: its parts are queued in its place
        Capped, // too full at the smallest size: read as far as the cap allows
    };
    // The current window's page came with `total` and these firms (short ids). A later page's
    // verdict is Read.
    TVerdict OnPage(int total, const QStringList& shortIds);
    // The current window's page was given up: a first page drops the window (its firms count as
    // unreachable), a later one is passed over.
    void GiveUpPage();
    // Firms the list gave before it was split (its capped pages): they count as reached.
    void NoteReached(const QStringList& shortIds);
    // Requests made for the list outside the windows' pages (its own pages, the region's bounds).
    void AddRequests(int n) { requests_ += n; }

    int Total() const { return total_; }
    int Reached() const { return int(reached_.size()); }
    int Unreachable() const { return total_ > Reached() ? total_ - Reached() : 0; }
    int Windows() const { return windows_; }   // windows asked for their first page
    int Requests() const { return requests_; } // every request of the list
    int Capacity() const { return capPages_ * pageSize_; }
    // The windows a list may ask for their first page: what its total could need (16 x total /
    // capacity + 256), and with corner rectangles the tiles of its area. Totals that never fall
    // (each part of a window as full as the window) would otherwise split down to the smallest
    // windows everywhere.
    qint64 WindowLimit() const;
    // The limit was reached: the windows left were dropped, their firms count as unreachable.
    bool CutShort() const { return cutShort_; }
    int PageSize() const { return pageSize_; } // the windows' pages are counted in it
    const QSet<QString>& ReachedIds() const { return reached_; }
    const QList<TMapWindow>& Queue() const { return queue_; }

    // One line of text and back (run.ini); false for a line that is not one, or whose values lie
    // outside what answers could have made of them (`problem` says which).
    QString SaveText() const;
    bool RestoreText(const QString& text, QString* problem = nullptr);

private:
    // Returns the place after the last window queued.
    qsizetype Queue(QList<TGeoBox> boxes, bool corners, qsizetype at);
    // After every change: the first window made one that may be asked (the next row of tiles of a
    // window too large for corners), or none left once the limit is reached.
    void Settle();

    int total_ = 0, capPages_ = 1, pageSize_ = 20;
    bool anySize_ = false;
    bool corners_ = false; // windows are asked by their corners
    bool cutShort_ = false;
    TGeoBox area_; // the box the windows began as (run.ini keeps it for the limit)
    TGeoBoundary boundary_;
    QList<TMapWindow> queue_; // depth first: a split's parts take its place at the front
    QSet<QString> reached_;
    int windows_ = 0, requests_ = 0;
};
