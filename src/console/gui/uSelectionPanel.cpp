#include "console/gui/uSelectionPanel.h"

#include "common/uLib.h"
#include "console/gui/uCatsForm.h"
#include "console/gui/uKeywordsForm.h"
#include "console/shared/uSelectionLists.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTabWidget>
#include <QToolTip>

namespace {

// An empty list says how to fill it (the first start has no list files).
const char* const kPlaceholder = "placeholderText";
// Out-of-sight entries named in the question before "и ещё N".
constexpr int kNamesShown = 5;

QList<bool> SelectedFlags(const QListWidget* list) {
    QList<bool> flags;
    flags.reserve(list->count());
    for (int i = 0; i < list->count(); ++i)
        flags.append(list->item(i)->isSelected());
    return flags;
}

void Select(QListWidget* list, const QList<bool>& flags, bool only) {
    for (int i = 0; i < list->count(); ++i)
        if (flags[i] || only)
            list->item(i)->setSelected(flags[i]);
}

void ScrollOneLineDown(QListWidget* list) {
    list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

// The selected entries of `list` scrolled out of its view.
QStringList OffView(const QListWidget* list) {
    QStringList names;
    const QRect view = list->viewport()->rect();
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->isSelected() && !view.intersects(list->visualItemRect(list->item(i))))
            names << list->item(i)->text().trimmed();
    return names;
}

QString Named(const QString& what, const QStringList& names) {
    QStringList shown = names.mid(0, kNamesShown);
    QString text = what + QStringLiteral(": «") + shown.join(QStringLiteral("», «")) + QStringLiteral("»");
    if (names.size() > kNamesShown)
        text += QStringLiteral(" и ещё %1").arg(names.size() - kNamesShown);
    return text;
}

} // namespace

TSelectionPanel::TSelectionPanel(const TSelectionViews& views, const QString& dataDir, QObject* parent)
    : QObject(parent), v_(views), dataDir_(dataDir) {
    v_.Cities->setProperty(kPlaceholder, QStringLiteral("Нажмите «Обновить список», чтобы загрузить города"));
    v_.Rubrics->setProperty(kPlaceholder,
                            QStringLiteral("Нажмите «Обновить список», чтобы загрузить рубрики"));
    v_.Bank->SetSource(v_.Rubrics);
    for (QListWidget* list : {v_.Cities, v_.Rubrics, v_.Queries}) {
        list->viewport()->installEventFilter(this);
        connect(list, &QListWidget::itemSelectionChanged, this, &TSelectionPanel::ShowCounts);
        connect(list->model(), &QAbstractItemModel::modelReset, this, &TSelectionPanel::ShowCounts);
    }
    v_.Rubrics->installEventFilter(this);
    connect(v_.ClearFilter, &QPushButton::clicked, this, [this] { ApplyRubricFilter(QString()); });
    ShowFilterState();
    ShowCounts();
}

QStringList TSelectionPanel::Texts(const QListWidget* list) {
    QStringList texts;
    texts.reserve(list->count());
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

QStringList TSelectionPanel::SelectedTexts(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->isSelected())
            texts.append(list->item(i)->text());
    return texts;
}

// ---- the files --------------------------------------------------------------------------

void TSelectionPanel::LoadLists() {
    rememberedCats_.clear();
    rememberedKeywords_.clear();
    const QString cities = QDir(dataDir_).filePath(QStringLiteral("cities.txt"));
    QStringList lines;
    // A first start has no list: the list's own text says how to load it.
    if (QFileInfo::exists(cities))
        ReadTextFile(cities, lines);
    ReplaceEntries(TListKind::Cities, CityEntriesFromLines(lines));
    LoadCatsList();
    LoadKeywordsList();
}

void TSelectionPanel::ReplaceLines(QListWidget* list, const QStringList& lines, QStringList& memory) {
    ::RememberSelection(Texts(list), SelectedFlags(list), memory);
    list->clear();
    list->addItems(lines);
    Select(list, ::RestoreSelection(lines, memory), true);
}

void TSelectionPanel::LoadCatsList() {
    const QString path = QDir(dataDir_).filePath(QStringLiteral("categories.txt"));
    if (!QFileInfo::exists(path)) {
        allCats_ = Texts(v_.Rubrics);
        return;
    }
    ReadTextFile(path, allCats_);
    ReplaceLines(v_.Rubrics, allCats_, rememberedCats_);
}

void TSelectionPanel::LoadKeywordsList() {
    const TKeywordsFile file = ReadKeywordsFile(QDir(dataDir_).filePath(QStringLiteral("keywords.txt")));
    keywordsEncoding_ = file.Encoding;
    if (file.Existed)
        ReplaceLines(v_.Queries, file.Lines, rememberedKeywords_);
}

void TSelectionPanel::RestoreSavedSelections() {
    const TSavedSelections saved = ReadSavedSelections(dataDir_);
    Select(v_.Rubrics, ::RestoreSelection(Texts(v_.Rubrics), saved.Rubrics), false);
    if (!saved.Rubrics.isEmpty())
        ScrollOneLineDown(v_.Rubrics);
    Select(v_.Queries, ::RestoreSelection(Texts(v_.Queries), saved.Queries), false);
    Select(v_.Cities, ::RestoreSelection(Texts(v_.Cities), saved.Cities), false);
    if (!saved.Cities.isEmpty())
        ScrollOneLineDown(v_.Cities);
}

void TSelectionPanel::SaveSelections() const {
    WriteSavedSelections(dataDir_, SelectedTexts(v_.Cities), v_.Bank->Lines(), SelectedTexts(v_.Rubrics),
                         SelectedTexts(v_.Queries));
}

void TSelectionPanel::ReplaceEntries(TListKind kind, const QList<TListEntry>& entries) {
    QListWidget* list = ListOf(kind);
    list->clear();
    for (const TListEntry& e : entries) {
        auto* item = new QListWidgetItem(e.Text, list);
        if (!e.Value.isEmpty())
            item->setData(Qt::UserRole, e.Value);
    }
    if (kind == TListKind::Rubrics) {
        // A refreshed rubric list is the whole list again: no filter, no memory.
        allCats_ = EntryTexts(entries);
        catsFilter_.clear();
        rememberedCats_.clear();
        ShowFilterState();
    }
    ShowCounts();
}

void TSelectionPanel::SetListEnabled(TListKind kind, bool enabled) {
    ListOf(kind)->setEnabled(enabled && !locked_);
}

QListWidget* TSelectionPanel::ListOf(TListKind kind) const {
    return kind == TListKind::Cities ? v_.Cities : v_.Rubrics;
}

void TSelectionPanel::SetLocked(bool locked) {
    locked_ = locked;
    for (QWidget* w : {static_cast<QWidget*>(v_.Cities), static_cast<QWidget*>(v_.Rubrics),
                       static_cast<QWidget*>(v_.Queries), static_cast<QWidget*>(v_.ClearFilter),
                       static_cast<QWidget*>(v_.Modes)})
        w->setEnabled(!locked);
    v_.Bank->SetLocked(locked);
}

// ---- what a run takes -------------------------------------------------------------------

THarvestMode TSelectionPanel::Mode() const {
    return v_.Modes->currentWidget() == v_.QueriesPage ? THarvestMode::Queries : THarvestMode::Rubrics;
}

QStringList TSelectionPanel::SelectedRubricLines() const {
    if (catsFilter_.isEmpty())
        return SelectedTexts(v_.Rubrics);
    // The view's own selection, and what earlier views selected among the lines it hides.
    const QStringList shown = Texts(v_.Rubrics);
    QStringList chosen = SelectedTexts(v_.Rubrics);
    for (const QString& line : rememberedCats_)
        if (!shown.contains(line, Qt::CaseInsensitive))
            chosen << line;
    QStringList lines;
    const QList<bool> pick = ::RestoreSelection(allCats_, chosen);
    for (qsizetype i = 0; i < allCats_.size(); ++i)
        if (pick[i])
            lines << allCats_[i];
    return lines;
}

HarvestSettings TSelectionPanel::Selection() const {
    HarvestSettings s;
    s.Mode = Mode();
    for (int i = 0; i < v_.Cities->count(); ++i) {
        const QListWidgetItem* item = v_.Cities->item(i);
        if (item->isSelected())
            s.Cities.append({item->text(), item->data(Qt::UserRole).toString()});
    }
    if (v_.Bank->Count() > 0) {
        s.RubricLines = v_.Bank->Lines();
        s.FromRubricBank = true;
    } else {
        s.RubricLines = SelectedRubricLines();
        s.AllRubricsSelected = !allCats_.isEmpty() && s.RubricLines.size() == allCats_.size();
    }
    s.Queries = SelectedTexts(v_.Queries);
    return s;
}

int TSelectionPanel::HiddenRubrics(const HarvestSettings& settings) const {
    if (settings.FromRubricBank || catsFilter_.isEmpty())
        return 0;
    const QStringList shown = Texts(v_.Rubrics);
    int hidden = 0;
    for (const QString& line : settings.RubricLines)
        hidden += shown.contains(line) ? 0 : 1;
    return hidden;
}

QString TSelectionPanel::OutOfSight() const {
    QStringList parts;
    if (const QStringList cities = OffView(v_.Cities); !cities.isEmpty())
        parts << Named(QStringLiteral("города за краем списка"), cities);
    if (Mode() == THarvestMode::Queries) {
        if (const QStringList queries = OffView(v_.Queries); !queries.isEmpty())
            parts << Named(QStringLiteral("запросы за краем списка"), queries);
    } else if (v_.Bank->Count() == 0) {
        QStringList hidden;
        const QStringList shown = Texts(v_.Rubrics);
        for (const QString& line : SelectedRubricLines())
            if (!shown.contains(line))
                hidden << line.trimmed();
        if (!hidden.isEmpty())
            parts << Named(QStringLiteral("рубрики, скрытые фильтром"), hidden);
        if (const QStringList rubrics = OffView(v_.Rubrics); !rubrics.isEmpty())
            parts << Named(QStringLiteral("рубрики за краем списка"), rubrics);
    }
    return parts.join(QStringLiteral("\r\n"));
}

void TSelectionPanel::ShowCounts() {
    v_.CitiesCount->setText(QStringLiteral("Выбрано городов: %1").arg(v_.Cities->selectedItems().size()));
    v_.QueriesCount->setText(QStringLiteral("Выбрано запросов: %1").arg(v_.Queries->selectedItems().size()));
    const int all = int(SelectedRubricLines().size());
    const int hidden = all - int(v_.Rubrics->selectedItems().size());
    QString rubrics = QStringLiteral("Выбрано рубрик: %1").arg(all);
    if (hidden > 0)
        rubrics += QStringLiteral(" (скрыто фильтром: %1)").arg(hidden);
    v_.RubricsCount->setText(rubrics);
}

// ---- the filter, the search, the bank ---------------------------------------------------

void TSelectionPanel::ApplyRubricFilter(const QString& filter) {
    catsFilter_ = filter;
    const auto shown = qScopeGuard([this] {
        ShowFilterState();
        ShowCounts();
    });
    // One redraw at the end instead of one per removed entry.
    v_.Rubrics->setUpdatesEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restore = qScopeGuard([this] {
        v_.Rubrics->setUpdatesEnabled(true);
        QApplication::restoreOverrideCursor();
    });
    const QSignalBlocker quiet(v_.Rubrics);
    LoadCatsList();
    if (filter.isEmpty()) {
        rememberedCats_.clear();
        return;
    }
    const QList<qsizetype> keep = RubricFilterKeep(Texts(v_.Rubrics), filter);
    qsizetype k = keep.size() - 1;
    for (int i = v_.Rubrics->count() - 1; i >= 0; --i) {
        if (k >= 0 && keep[k] == i)
            --k;
        else
            delete v_.Rubrics->takeItem(i);
    }
}

void TSelectionPanel::ShowFilterState() {
    v_.Filter->setText(QStringLiteral("фильтр: «%1»").arg(catsFilter_));
    v_.Filter->setVisible(!catsFilter_.isEmpty());
    v_.ClearFilter->setVisible(!catsFilter_.isEmpty());
    // The filter's own line stands where the hint how to set one was.
    v_.RubricsNote->setVisible(catsFilter_.isEmpty());
}

void TSelectionPanel::SearchRubric(const QString& what) {
    const qsizetype found = SearchAfter(Texts(v_.Rubrics), v_.Rubrics->currentRow(), what);
    if (found < 0)
        return;
    QListWidgetItem* item = v_.Rubrics->item(int(found));
    item->setSelected(true);
    // Added where the operator sees it; the current entry stays where it was.
    v_.Rubrics->scrollToItem(item);
}

void TSelectionPanel::AddCurrentRubricToBank() {
    if (const QListWidgetItem* current = v_.Rubrics->currentItem())
        v_.Bank->AddRubric(current->text());
}

std::optional<QStringList> TSelectionPanel::AskKeywords(QWidget* owner,
                                                        const std::function<int(QDialog&)>& exec) const {
    TEditKeywordsForm editor(owner);
    editor.SetLines(Texts(v_.Queries));
    if (exec(editor) != QDialog::Accepted)
        return std::nullopt;
    return editor.Lines();
}

QString TSelectionPanel::TakeKeywords(const QStringList& lines) {
    ReplaceLines(v_.Queries, lines, rememberedKeywords_);
    try {
        WriteKeywordsFile(QDir(dataDir_).filePath(QStringLiteral("keywords.txt")), lines, keywordsEncoding_);
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    }
    return {};
}

void TSelectionPanel::ShowRunSelection(const HarvestSettings& settings) {
    QStringList cities;
    for (const TCityChoice& c : settings.Cities)
        cities << c.Name;
    Select(v_.Cities, ::RestoreSelection(Texts(v_.Cities), cities), true);
    if (settings.Mode == THarvestMode::Queries) {
        v_.Modes->setCurrentWidget(v_.QueriesPage);
        Select(v_.Queries, ::RestoreSelection(Texts(v_.Queries), settings.Queries), true);
        return;
    }
    v_.Modes->setCurrentWidget(v_.RubricsPage);
    if (settings.FromRubricBank) {
        v_.Bank->SetLines(settings.RubricLines);
        return;
    }
    if (!catsFilter_.isEmpty())
        ApplyRubricFilter(QString());
    Select(v_.Rubrics, ::RestoreSelection(Texts(v_.Rubrics), settings.RubricLines), true);
}

// ---- the views' own events --------------------------------------------------------------

void TSelectionPanel::CityHint(const QPoint& pos) {
    const QListWidgetItem* item = v_.Cities->itemAt(pos);
    const int index = item ? v_.Cities->row(item) : -1;
    if (index != lastHintIndex_) {
        // Withdrawn so that the next entry's hint comes up afresh.
        QToolTip::hideText();
        lastHintIndex_ = index;
    }
    v_.Cities->setToolTip(item ? ::CityHint(item->data(Qt::UserRole).toString()) : QString());
}

bool TSelectionPanel::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == v_.Rubrics && type == QEvent::KeyPress &&
        static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Insert) {
        AddCurrentRubricToBank();
        return true;
    }
    if (watched == v_.Rubrics->viewport()) {
        if (type == QEvent::MouseButtonDblClick) {
            AddCurrentRubricToBank();
        } else if (type == QEvent::MouseButtonPress) {
            // A plain click selects only what is clicked: nothing hidden stays selected behind it.
            const auto* press = static_cast<const QMouseEvent*>(event);
            if (!(press->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) &&
                v_.Rubrics->itemAt(press->position().toPoint())) {
                rememberedCats_.clear();
                ShowCounts();
            }
        }
    }
    if (type == QEvent::Paint && (watched == v_.Cities->viewport() || watched == v_.Rubrics->viewport())) {
        auto* list = static_cast<QListWidget*>(static_cast<QWidget*>(watched)->parentWidget());
        if (list->count() == 0) {
            QPainter p(list->viewport());
            p.setPen(list->palette().color(QPalette::PlaceholderText));
            p.drawText(list->viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                       list->property(kPlaceholder).toString());
            return true;
        }
    }
    if (watched == v_.Cities->viewport()) {
        if (type == QEvent::MouseMove) {
            CityHint(static_cast<QMouseEvent*>(event)->position().toPoint());
        } else if (type == QEvent::ToolTip) {
            // The list's own hint, set on every pointer move, not a per-entry one.
            const auto* help = static_cast<QHelpEvent*>(event);
            if (v_.Cities->toolTip().isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), v_.Cities->toolTip(), v_.Cities->viewport());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
