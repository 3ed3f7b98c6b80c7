#pragma once
// The window's three selection lists and the rubric bank beside them: their files, the remembered
// selections, the rubric filter and search, the city hint, the counts under the lists, and what a
// run would harvest, with what of it is out of sight. UI thread only; the window owns the views,
// the panel works them.

#include "common/uTextFile.h"
#include "console/shared/uRunController.h"
#include "runstate/uHarvestSettings.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

class QDialog;
class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;
class TCatsForm;

struct TSelectionViews {
    QListWidget* Cities = nullptr;
    QLabel* CitiesCount = nullptr;
    QTabWidget* Modes = nullptr;
    QWidget* RubricsPage = nullptr;
    QWidget* QueriesPage = nullptr;
    QListWidget* Rubrics = nullptr;
    QLabel* RubricsCount = nullptr;
    QLabel* RubricsNote = nullptr; // the shortcut's reminder, where the active filter stands
    QLabel* Filter = nullptr;
    QPushButton* ClearFilter = nullptr;
    QListWidget* Queries = nullptr;
    QLabel* QueriesCount = nullptr;
    TCatsForm* Bank = nullptr;
};

class TSelectionPanel : public QObject {
    Q_OBJECT
public:
    TSelectionPanel(const TSelectionViews& views, const QString& dataDir, QObject* parent = nullptr);

    // The three lists from their files, in this order: cities, rubrics, queries.
    void LoadLists();
    // The selections saved at the last close, or the defaults without their files.
    void RestoreSavedSelections();
    // selection1.txt to selection3.txt; throws std::runtime_error on the first that fails.
    void SaveSelections() const;

    THarvestMode Mode() const;
    // The selection a run takes: the cities, and the bank's lines when it holds any, else the rubric
    // lines (those the filter hides included), or the queries. The options are the caller's.
    HarvestSettings Selection() const;
    // The rubric lines a run would harvest: the selection, those hidden by the filter included.
    QStringList SelectedRubricLines() const;
    // Of `settings`' rubric lines, those the filter hides.
    int HiddenRubrics(const HarvestSettings& settings) const;
    // The selected entries a run with this selection takes that the operator cannot see: hidden by
    // the filter or scrolled out of their list's view. Empty when all are in sight.
    QString OutOfSight() const;

    const QStringList& RememberedCats() const { return rememberedCats_; }
    int LastHintIndex() const { return lastHintIndex_; }
    const QString& CatsFilter() const { return catsFilter_; }

    // The rubric list narrowed to `filter`; an empty one shows it whole and forgets the memory.
    void ApplyRubricFilter(const QString& filter);
    // The first rubric after the current one containing `what` joins the selection, scrolled to.
    void SearchRubric(const QString& what);
    // The current rubric into the bank (double-click, Insert).
    void AddCurrentRubricToBank();
    // The query editor: `exec` runs it; its lines on OK, nothing when cancelled.
    std::optional<QStringList> AskKeywords(QWidget* owner, const std::function<int(QDialog&)>& exec) const;
    // The query list and keywords.txt take the editor's lines, the selection carried over. Returns
    // the write failure's text, empty when there was none.
    QString TakeKeywords(const QStringList& lines);
    // The selection of a run being continued.
    void ShowRunSelection(const HarvestSettings& settings);
    // A loader's notifications.
    void ReplaceEntries(TListKind kind, const QList<TListEntry>& entries);
    void SetListEnabled(TListKind kind, bool enabled);
    // While a run holds the lists nothing changes what it harvests.
    void SetLocked(bool locked);

    static QStringList Texts(const QListWidget* list);
    static QStringList SelectedTexts(const QListWidget* list);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LoadCatsList();
    void LoadKeywordsList();
    void ReplaceLines(QListWidget* list, const QStringList& lines, QStringList& memory);
    void CityHint(const QPoint& pos);
    void ShowFilterState();
    void ShowCounts();
    QListWidget* ListOf(TListKind kind) const;

    TSelectionViews v_;
    QString dataDir_;
    bool locked_ = false;
    QStringList rememberedCats_;
    QStringList rememberedKeywords_;
    int lastHintIndex_ = -1;
    QString catsFilter_;
    QStringList allCats_; // the rubric list as read, before any filter
    TTextEncoding keywordsEncoding_ = TTextEncoding::Legacy;
};
