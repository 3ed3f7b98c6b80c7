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
    void UseCorners();

    bool Done() const { return queue_.isEmpty(); }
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
    int PageSize() const { return pageSize_; } // the windows' pages are counted in it
    const QSet<QString>& ReachedIds() const { return reached_; }
    const QList<TMapWindow>& Queue() const { return queue_; }

    // One line of text and back (run.ini); false for a line that is not one, or whose values lie
    // outside what answers could have made of them (`problem` says which).
    QString SaveText() const;
    bool RestoreText(const QString& text, QString* problem = nullptr);

private:
    void Queue(QList<TGeoBox> boxes, bool corners, qsizetype at);

    int total_ = 0, capPages_ = 1, pageSize_ = 20;
    bool anySize_ = false;
    TGeoBoundary boundary_;
    QList<TMapWindow> queue_; // depth first: a split's parts take its place at the front
    QSet<QString> reached_;
    int windows_ = 0, requests_ = 0;
};
