#pragma once
// What the list loaders need of a console: the list view they refill, the log view and the
// busy cursor. Every method is called on the console's thread (NotificationTarget's thread).

#include <QObject>
#include <QString>
#include <QStringList>

struct TListEntry {
    QString Text;  // the shown text (a city's display name, a rubric line)
    QString Value; // a city's value (region id "|" hint); empty for rubrics

    bool operator==(const TListEntry&) const = default;
};

class IListView {
public:
    virtual ~IListView() = default;
    // Replaces every entry; nothing is selected afterwards.
    virtual void ReplaceEntries(const QList<TListEntry>& entries) = 0;
    virtual void SetListEnabled(bool enabled) = 0;
};

class ILogView {
public:
    virtual ~ILogView() = default;
    virtual void AppendLog(const QString& line) = 0;
};

class IBusyCursor {
public:
    virtual ~IBusyCursor() = default;
    virtual void SetBusy(bool busy) = 0;
};

struct TListLoaderConsole {
    QObject* NotificationTarget = nullptr;
    IListView* ListBox = nullptr;
    ILogView* LogsMemo = nullptr;
    IBusyCursor* Cursor = nullptr; // may be null
};
