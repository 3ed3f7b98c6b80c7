#pragma once
// The list views of a console without a user interface: the city and rubric lists are lists of
// entries with an enabled flag, the log is a list of lines (also handed to OnLine when set), the
// busy cursor a flag. It lives on the thread that runs the Qt event loop; the loaders'
// notifications reach it there.

#include "lists/uListViews.h"

#include <QObject>
#include <QStringList>
#include <functional>

class THeadlessListView : public IListView {
public:
    void ReplaceEntries(const QList<TListEntry>& entries) override { entries_ = entries; }
    void SetListEnabled(bool enabled) override { enabled_ = enabled; }

    const QList<TListEntry>& Entries() const { return entries_; }
    QStringList Texts() const;
    bool IsEnabled() const { return enabled_; }

private:
    QList<TListEntry> entries_;
    bool enabled_ = true;
};

class THeadlessLists : public QObject, public ILogView, public IBusyCursor {
    Q_OBJECT
public:
    explicit THeadlessLists(QObject* parent = nullptr) : QObject(parent) {}

    THeadlessListView CitiesListBox;
    THeadlessListView CatsListBox;

    // What a loader of either list is given.
    TListLoaderConsole CitiesConsole() { return {this, &CitiesListBox, this, this}; }
    TListLoaderConsole CatsConsole() { return {this, &CatsListBox, this, this}; }

    QStringList Lines() const { return lines_; }
    bool IsBusy() const { return busy_; }

    // Each appended line is also passed here (e.g. to print it).
    std::function<void(const QString&)> OnLine;

    void AppendLog(const QString& line) override;
    void SetBusy(bool busy) override { busy_ = busy; }

private:
    QStringList lines_;
    bool busy_ = false;
};
