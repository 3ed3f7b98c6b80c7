#pragma once
// The operator's console window: the three selection lists, the run options, the log view, the
// progress bars and the run commands, over the same engine as the command-line console.
//
// Threads: everything here runs on the UI thread. The harvest job and the list loaders are
// worker threads that reach the widgets only through their notifications, which run here
// (IScraperConsole, IListView, ILogView, IBusyCursor) while the worker waits.
// Ownership: the window owns its widgets and the rubric bank (as Qt children); the job and the
// loaders free themselves; currentScraper_ is a handle, dropped in RunEnded.

#include "common/uDataDirLock.h"
#include "common/uTextFile.h"
#include "common/uTiming.h"
#include "console/gui/uDialogs.h"
#include "harvest/uScraper.h"
#include "lists/uListViews.h"
#include "service/uSettings.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class QCheckBox;
class QFrame;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpacerItem;
class QSpinBox;
class QTabWidget;
class QTimer;
class TCatsForm;

// What the window takes from outside, with production defaults; tests replace them.
struct TMainFormEnvironment {
    QString ExecutableDir;              // for the archive checks; default: the executable's own
    std::function<bool()> TlsAvailable; // start-up check 1; default: libcurl reports TLS support
    TTimings Timings;                   // handed to the job and the loaders
    int CloseWaitMs = 30000;            // how long closing waits for a running job's end steps
};

// True when the linked libcurl was built with TLS.
bool LibcurlHasTls();

// "0:12:34": hours, minutes and seconds of a span of `ms`.
QString ClockText(qint64 ms);
// The status line under the progress bars: "Собрано: N · не загружено: M · запросов: R · прошло
// 0:12:34", then " · осталось ≈ 0:05:00" once `progress` (the share of the work done, 0..1) allows
// an estimate.
QString RunStatusLine(const TLiveFigures& figures, qint64 elapsedMs, double progress);
// The share of a run's work done, from the stage bar (the work item started, of all) and the
// work bar (within that item); 0 before the first item has started.
double RunProgress(int stage, int stages, int work, int works);
// What the end-of-run panel says, its first line the headline; the same lines go into the log.
QStringList RunEndLines(const TRunSummary& summary, TRunEnd end, const TLiveFigures& figures);
// A run that gave something up: its figures say so, or its end does.
bool RunEndIsLossy(const TRunSummary& summary, TRunEnd end);

// Which archive warning a start from `exeDir` deserves: 2 for a path containing "Rar$",
// 3 for a directory named Temp (letter case ignored), 0 for none. Check 2 wins.
int ArchiveWarning(const QString& exeDir);

// A list widget seen by a list loader: entries carry their value in Qt::UserRole.
// `locked` (when given) keeps the list disabled while a run holds it, whatever a loader says.
class TListBoxView : public IListView {
public:
    explicit TListBoxView(QListWidget* list = nullptr, const bool* locked = nullptr)
        : list_(list), locked_(locked) {}
    void ReplaceEntries(const QList<TListEntry>& entries) override;
    void SetListEnabled(bool enabled) override;

private:
    QListWidget* list_;
    const bool* locked_;
};

class TMainForm : public QWidget, public IScraperConsole, public ILogView, public IBusyCursor {
    Q_OBJECT
public:
    TMainForm(const TAppSettings& app, IDialogs& dialogs, TMainFormEnvironment env = {});
    ~TMainForm() override;

    // False when start-up check 1 failed: the program must end without showing anything.
    bool StartupPassed() const { return startupPassed_; }
    // True once FormShow has run: it waits until the window is on the screen, so that its
    // message boxes stand over a drawn window.
    bool FormShown() const { return formShown_; }
    // The rubric list, which the rubric bank adds from.
    QListWidget* RubricList() const { return CatsListBox; }
    // The rubric bank, created by the program right after this window.
    void SetCatsForm(TCatsForm* form);

    // The running job, null between runs.
    TScraper* CurrentScraper() const { return currentScraper_; }
    // The rubrics selected in earlier views of the filter, selected again whenever the list is
    // reloaded; an empty filter forgets them.
    const QStringList& RememberedCats() const { return rememberedCats_; }
    // The city entry under the pointer whose hint is shown, -1 for none.
    int LastHintIndex() const { return lastHintIndex_; }

    void RubricFilter(); // Ctrl+F (in the log view: FindInLog)
    void RubricSearch(); // Ctrl+Shift+F
    // Shows the rubric list narrowed to `filter`; an empty one shows it whole.
    void ApplyRubricFilter(const QString& filter);
    const QString& CatsFilter() const { return catsFilter_; }
    // The rubric lines a run would harvest: the selection, those hidden by the filter included.
    QStringList SelectedRubricLines() const;
    void FindInLog();     // Ctrl+F in the log view
    void FindNextInLog(); // F3
    void ShowCatsForm();  // Ctrl+K

    // The status line's text as last shown.
    QString StatusText() const;
    // The end-of-run panel's lines, empty while it is hidden.
    QStringList RunEndPanelLines() const;

    static QStringList ListTexts(const QListWidget* list);
    static QStringList SelectedTexts(const QListWidget* list);

    // The lines of the log view.
    QStringList LogLines() const;

    // IScraperConsole (and ILogView's AppendLog).
    QObject* NotificationTarget() override { return this; }
    void ClearLog() override;
    void AppendLog(const QString& line) override;
    void SetWorkBar(int position, int maximum, const QString& hint) override;
    void SetStageBar(int position, int maximum, const QString& hint) override;
    void EnableRunControls(bool enabled) override;
    void ArmResumeTimer(int ms) override;
    bool OpensResultTable() const override { return true; }
    void OpenResultTable(const QString& path) override;
    void ReportCrash(const QString& report) override;
    void RunEnded(TScraper* job) override;

    // IBusyCursor
    void SetBusy(bool busy) override;

signals:
    void runEnded();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Views and commands. Each view's object name is its member name, except the labels and the
    // two pages, which keep the names given in the comments (saved layouts and tests know them).
    QLabel* CitiesLabel = nullptr; // Label1
    QPushButton* SyncCitiesButton = nullptr;
    QListWidget* CitiesListBox = nullptr;
    QPushButton* SelectAllCitiesButton = nullptr;
    QTabWidget* ModePageControl = nullptr;
    QWidget* RubricsPage = nullptr;     // TabSheet1
    QLabel* RubricsLabel = nullptr;     // Label6
    QLabel* RubricsNoteLabel = nullptr; // Label3
    QPushButton* SyncCatsButton = nullptr;
    QListWidget* CatsListBox = nullptr;
    QPushButton* SelectAllCatsButton = nullptr;
    QWidget* QueriesPage = nullptr;     // TabSheet2
    QLabel* QueriesLabel = nullptr;     // Label5
    QLabel* QueriesNoteLabel = nullptr; // Label7
    QPushButton* EditKeywordsButton = nullptr;
    QListWidget* KeywordsListBox = nullptr;
    QPushButton* SelectAllKeysButton = nullptr;
    QCheckBox* RetrieveZIPCheckBox = nullptr;
    QCheckBox* RetrieveEmailFromSiteCheckBox = nullptr;
    QSpinBox* ScanPagesLimitEdit = nullptr;
    QLabel* PagesLabel = nullptr; // Label4
    QCheckBox* RetrieveINNFromSiteCheckBox = nullptr;
    QPushButton* StartButton = nullptr;
    QPushButton* PauseButton = nullptr;
    QPushButton* StopButton = nullptr;
    // Enabled while run.ini of an interrupted run is in the data directory and no run is going.
    QPushButton* ContinueInterruptedButton = nullptr;
    // Shows the data directory in the desktop's file manager.
    QPushButton* OpenDataDirButton = nullptr;
    QLabel* LogsLabel = nullptr; // Label2
    QPlainTextEdit* LogsMemo = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QProgressBar* StagesProgressBar = nullptr;
    QLabel* StatusLabel = nullptr;
    // The end-of-run panel, hidden until a run ends and again at the next start.
    QFrame* RunEndPanel = nullptr;
    QLabel* RunEndIcon = nullptr;
    QLabel* RunEndText = nullptr;
    QPushButton* OpenTableButton = nullptr;
    QPushButton* OpenFolderButton = nullptr;
    QPushButton* OpenLostButton = nullptr;
    QPushButton* CloseRunEndButton = nullptr;
    // The active rubric filter, beside the rubric list.
    QLabel* FilterLabel = nullptr;
    QPushButton* ClearFilterButton = nullptr;
    QTimer* ResumeTimer = nullptr;
    QTimer* CatsFormShowTimer = nullptr;
    // Keeps the paused look in step with the job while a run lasts (see SyncPausedLook).
    QTimer* PauseLookTimer = nullptr;

    // Handlers.
    void FormCreate();
    void FormShow();
    void FormClose();
    void StartButtonClick();
    // Takes the data directory's lock for a run; false, with the operator told why, when it is taken.
    bool LockDataDirForRun();
    void PauseButtonClick();
    void ResumeTimerTimer();
    void StopButtonClick();
    void ContinueInterruptedButtonClick();
    // Enables the command and says in its hint which run it continues.
    void UpdateInterruptedRunCommand();
    void SyncCitiesButtonClick();
    void SyncCatsButtonClick();
    void RetrieveEmailFromSiteCheckBoxClick();
    void RetrieveINNFromSiteCheckBoxClick();
    void SelectAllCitiesButtonClick();
    void SelectAllCatsButtonClick();
    void SelectAllKeysButtonClick();
    void EditKeywordsButtonClick();
    void CitiesListBoxMouseMove(const QPoint& pos);
    void CatsListBoxDblClick();
    void RubricsPageShow();
    void QueriesPageShow();
    void CatsFormShowTimerTimer();
    void FormConstrainedResize();
    void OfferInterruptedRun();
    // Shows the selection of the run being continued in the lists.
    void ShowRunSelection(const HarvestSettings& settings);
    void UpdateStatusLine();
    void FollowLog();
    void FitWindowToViews();
    QSize ViewsNeed() const;
    void UpdateBarTexts();
    void ShowRunEndPanel(TScraper* job);
    void OpenFromPanel(const QString& path);
    // Disables whatever changes what is harvested while a run lasts; pause and stop only then.
    void LockRunControls(bool locked);
    void ShowFilterState();
    // The window's remembered state (window.ini in the data directory).
    void RestoreWindowState();
    void SaveWindowState();
    void RestoreBankLines();

    // The selection lists.
    void LoadCitiesList();
    void LoadCatsList();
    void LoadKeywordsList();
    static void RememberSelection(const QListWidget* list, QStringList& memory);
    static void RestoreSelection(QListWidget* list, const QStringList& memory);

    // The keyboard focus order, in the order the views are seen; pages' views are skipped
    // while their tab is not shown.
    QList<QWidget*> TabOrder() const;

    // Shows the job's real pause state: "пауза" pressed, " — пауза" after the window title and
    // the progress bars' hints.
    void SyncPausedLook();

    // The views, made in the order they are seen.
    void BuildViews();
    void BuildListViews();
    void BuildOptionViews();
    void BuildRunViews();
    void LayOutViews();
    void ConnectCommands();
    void PlaceCatsForm(bool firstPlacement);
    void MakeRoomForCatsForm();
    QRect CatsFormFrame() const;
    void ApplyTabOrder();
    void RestoreSavedSelections();
    void ReplaceCatsEntries(const QStringList& lines);
    // The mode of the page shown.
    THarvestMode SelectedMode() const;
    HarvestSettings CollectSettings();
    void StartRun(const HarvestSettings& settings);
    void WaitForWorkers();
    void StartLoader(class TListLoader* loader, IListView* view);
    void SetBar(QProgressBar* bar, int position, int maximum, const QString& hint);
    void ShowBarHint(QProgressBar* bar);

    // Console state.
    TScraper* currentScraper_ = nullptr;
    // Held from a start command until its run ends: one run in a data directory at a time.
    TDataDirLock dataDirLock_;
    TCatsForm* catsForm_ = nullptr;
    int catsFormShowDelay_ = 0;
    QStringList rememberedCats_;
    QStringList rememberedKeywords_;
    int lastHintIndex_ = -1;

    TAppSettings app_;
    IDialogs& dialogs_;
    TMainFormEnvironment env_;
    bool startupPassed_ = true;
    bool shownOnce_ = false;
    bool formShown_ = false;
    bool framedPlacementDone_ = false;
    bool pausedLook_ = false;
    QSpacerItem* catsBankRoom_ = nullptr;
    bool runUsesBank_ = false;
    bool logEmpty_ = true;
    bool runLocked_ = false;
    bool followLog_ = true;
    bool geometryRestored_ = false;
    bool movingLog_ = false; // FollowLog's own scroll
    bool stopQuestionOpen_ = false;
    QString catsFilter_;
    QStringList allCats_; // the rubric list as read, before any filter
    QString logFind_;
    QElapsedTimer runClock_;
    qint64 runElapsedMs_ = 0;
    int runHiddenRubrics_ = 0;
    TLiveFigures lastFigures_; // the last run's, kept for the status line after its end
    QStringList runEndLines_;
    TRunSummary runEndSummary_;
    TTextEncoding keywordsEncoding_ = TTextEncoding::Legacy;
    TListBoxView citiesView_;
    TListBoxView catsView_;
    QList<QPointer<QThread>> loaders_;
};
