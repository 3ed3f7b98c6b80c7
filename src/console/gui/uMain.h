#pragma once
// The operator's console window: a frame that lays out its views (uMain.ui), routes the commands
// to the run controller and the panels, and keeps its own start-up and closing.
//
// Threads: everything here runs on the UI thread. The harvest job and the list loaders reach the
// run controller only through their notifications, which run here; the panels render what the
// controller says.
// Ownership: the window owns its views, the controller and the panels (as Qt children).

#include "common/uTiming.h"
#include "console/gui/uDialogs.h"
#include "console/shared/uRunController.h"
#include "service/uSettings.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class TMainForm;
}
class QListWidget;
class TCatsForm;
class TLogPanel;
class TRunEndPanel;
class TSelectionPanel;
class TStatusPanel;

// What the window takes from outside, with production defaults; tests replace them.
struct TMainFormEnvironment {
    QString ExecutableDir;              // for the archive checks; default: the executable's own
    std::function<bool()> TlsAvailable; // start-up check 1; default: libcurl reports TLS support
    TTimings Timings;                   // handed to the job and the loaders
    int CloseWaitMs = 30000;            // how long closing waits for a running job's end steps
};

// True when the linked libcurl was built with TLS.
bool LibcurlHasTls();

// Which archive warning a start from `exeDir` deserves: 2 for a path containing "Rar$",
// 3 for a directory named Temp (letter case ignored), 0 for none. Check 2 wins.
int ArchiveWarning(const QString& exeDir);

// The height of `rows` rows of a list or lines of a text view, with its frame.
int RowsHeight(const QWidget* view, int rows);

class TMainForm : public QWidget {
    Q_OBJECT
public:
    TMainForm(const TAppSettings& app, IDialogs& dialogs, TMainFormEnvironment env = {});
    ~TMainForm() override;

    // False when start-up check 1 failed: the program must end without showing anything.
    bool StartupPassed() const { return startupPassed_; }
    // True once FormShow has run: it waits until the window is on the screen, so that its
    // message boxes stand over a drawn window.
    bool FormShown() const { return formShown_; }

    TRunController* Controller() const { return controller_; }
    TScraper* CurrentScraper() const { return controller_->Job(); }
    TCatsForm* Bank() const;
    // The rubrics selected in earlier views of the filter, selected again whenever the list is
    // reloaded; an empty filter forgets them.
    const QStringList& RememberedCats() const;
    int LastHintIndex() const; // the city entry under the pointer whose hint is shown, -1 for none
    const QString& CatsFilter() const;
    QStringList SelectedRubricLines() const;

    void RubricFilter(); // Ctrl+F (in the log view: finds text there)
    void RubricSearch(); // Ctrl+Shift+F
    void ApplyRubricFilter(const QString& filter);
    void ShowCatsForm(); // Ctrl+K: the bank's list takes the focus

    QString StatusText() const;
    QStringList RunEndPanelLines() const;
    QStringList LogLines() const;

signals:
    void runEnded();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Handlers.
    void FormCreate();
    void FormShow();
    void FormClose();
    void StartButtonClick();
    void PauseButtonClick();
    void StopButtonClick();
    void ContinueInterruptedButtonClick();
    void LoadLostButtonClick();
    void SyncCitiesButtonClick();
    void SyncCatsButtonClick();
    void RetrieveEmailFromSiteCheckBoxClick();
    void RetrieveINNFromSiteCheckBoxClick();
    void EditKeywordsButtonClick();

    // What the controller says.
    void RunLocked(bool locked);
    void RunEnded(const TRunEndReport& report);
    void InterruptedRunChanged(const TInterruptedRunInfo& info);
    void Resuming(const HarvestSettings& settings);

    void ConnectCommands();
    void ApplyTabOrder();
    void PlaceOnScreen();
    // The options of a run, as the check boxes, the page field and the lead filters have them.
    HarvestSettings WithOptions(HarvestSettings settings) const;
    // The lead filter the two controls choose, and the controls set to show one. The kinds are a
    // menu of checkable actions, each action's data the kind's name.
    void BuildLeadKindsMenu();
    TLeadFilter ChosenLeadFilter() const;
    void ShowLeadFilter(const TLeadFilter& filter);
    void RestoreWindowState();
    void SaveWindowState();

    std::unique_ptr<Ui::TMainForm> ui_;
    TAppSettings app_;
    IDialogs& dialogs_;
    TMainFormEnvironment env_;
    TDialogsOperator operator_;
    TRunController* controller_ = nullptr;
    TSelectionPanel* selection_ = nullptr;
    TLogPanel* log_ = nullptr;
    TStatusPanel* status_ = nullptr;
    TRunEndPanel* end_ = nullptr;
    bool startupPassed_ = true;
    bool shownOnce_ = false;
    bool formShown_ = false;
    bool offerDue_ = false; // the interrupted run is offered once, at start-up
    bool geometryRestored_ = false;
    QStringList restoredBank_;
};
