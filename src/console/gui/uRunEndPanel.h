#pragma once
// The end of a run, in a tab beside the log's that comes up when a run ends: an icon and a
// headline that say how it went, the rows the tables hold, the losses, and commands for the
// files. UI thread only; the window owns the views.

#include "console/shared/uRunTexts.h"

#include <QObject>
#include <QStringList>

class QLabel;
class QPushButton;
class QTabWidget;
class QWidget;

struct TRunEndViews {
    QTabWidget* Tabs = nullptr;
    QWidget* Panel = nullptr; // the tab's page
    QLabel* Icon = nullptr;
    QLabel* Text = nullptr;
    QPushButton* OpenTable = nullptr;
    QPushButton* OpenFolder = nullptr;
    QPushButton* OpenLost = nullptr;
    QPushButton* LoadLost = nullptr;
    QPushButton* Close = nullptr;
};

class TRunEndPanel : public QObject {
    Q_OBJECT
public:
    TRunEndPanel(const TRunEndViews& views, const QString& dataDir, QObject* parent = nullptr);

    void Show(const TRunEndReport& report);
    void Hide();
    // The panel's lines, empty while it is hidden.
    QStringList Lines() const;

signals:
    void open(const QString& path);
    void loadLost();

private:
    TRunEndViews v_;
    QString dataDir_;
    TRunEndReport report_;
    bool shown_ = false;
};
