#include "console/gui/uMain.h"

#include "common/uPlatform.h"
#include "common/uTime.h"
#include "common/uVersion.h"
#include "console/gui/uCatsForm.h"
#include "console/gui/uLogPanel.h"
#include "console/gui/uRunEndPanel.h"
#include "console/gui/uSelectionPanel.h"
#include "console/gui/uStatusPanel.h"
#include "console/gui/uWindowState.h"
#include "ui_uMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QHeaderView>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QWindow>
#include <curl/curl.h>

namespace {

const QString kTitle = QStringLiteral("Kestrune ") + ProgramVersion();
const QString kAttention = QStringLiteral("Внимание!");

const QString kNoServiceFiles = QStringLiteral(
    "Программа не нашла свои служебные файлы!\r\nСкорее всего, Вы запустили программу изнутри архива.\r\n"
    "Для корректной работы программы извлеките ВСЕ файлы программы из архива в отдельную папку, и затем "
    "запускайте программу. Это можно сделать, кликнув правой кнопкой мыши на архиве и выбрав пункт меню "
    "\"Извлечь все\"");
const QString kInsideArchive = QStringLiteral(
    "Вы запустили программу изнутри архива!\r\nДля корректной работы программы извлеките файлы программы из "
    "архива в отдельную папку. Это можно сделать, кликнув правой кнопкой мыши на архиве и выбрав пункт меню "
    "\"Извлечь все\"");
const QString kInsideTemp = QStringLiteral(
    "Программа запущена из временной папки!\r\nСкорее всего, Вы запустили программу изнутри архива.\r\n"
    "Для корректной работы программы извлеките файлы программы из архива в отдельную папку. Это можно "
    "сделать, кликнув правой кнопкой мыши на архиве и выбрав пункт меню \"Извлечь все\"");

const QString kNoCity =
    QStringLiteral("Ни один город не выбран, старт невозможен. Кликните по нужному городу для его выбора.");
const QString kNoRubric =
    QStringLiteral("Ни одна рубрика не выбрана, старт невозможен. Кликните по нужной рубрике для её выбора.");
const QString kNoQuery =
    QStringLiteral("Ни один запрос не выбран, старт невозможен. Кликните по нужному запросу для его выбора.");
const QString kOutOfSightCaption = QStringLiteral("Проверьте выбор");

const QStringList kGreeting = {
    QStringLiteral("Спасибо, что пользуетесь парсером от сервиса Tarnvale!"),
    QString(),
    QStringLiteral("Зажмите Shift для выделения нескольких последовательных городов/рубрик - так же, как Вы "
                   "выделяете несколько файлов в Windows"),
    QStringLiteral("Зажмите Ctrl для выделения нескольких НЕпоследовательных городов/рубрик - так же, как с "
                   "файлами в Windows"),
    QString(),
    QStringLiteral(
        "Для удобства сбора по нескольким рубрикам, используйте копилку рубрик. Скидывайте туда "
        "рубрики двойным щелчком. Если в копилке есть рубрики, то сбор идёт по рубрикам из копилки, а "
        "рубрики, выделенные в рубрикаторе - игнорируются."),
};

// Rows the lists and lines the log keep in view, whatever the screen.
constexpr int kListRows = 8;
constexpr int kLogLines = 8;

} // namespace

bool LibcurlHasTls() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && (info->features & CURL_VERSION_SSL);
}

int ArchiveWarning(const QString& exeDir) {
    if (exeDir.contains(QStringLiteral("Rar$")))
        return 2;
    const QStringList parts = exeDir.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
    for (const QString& part : parts)
        if (part.compare(QStringLiteral("Temp"), Qt::CaseInsensitive) == 0)
            return 3;
    return 0;
}

int RowsHeight(const QWidget* view, int rows) {
    if (const auto* list = qobject_cast<const QListWidget*>(view)) {
        // An item's height as the list's style draws it; a probe while the list is empty.
        QListWidget probe;
        probe.setFont(list->font());
        probe.setStyle(list->style());
        probe.addItem(QStringLiteral("Ag"));
        return rows * probe.sizeHintForRow(0) + 2 * list->frameWidth();
    }
    const auto* text = qobject_cast<const QPlainTextEdit*>(view);
    const int margin = text ? int(2 * text->document()->documentMargin()) + 2 * text->frameWidth() : 0;
    return rows * view->fontMetrics().lineSpacing() + margin;
}

// ---- construction ---------------------------------------------------------------------

TMainForm::TMainForm(const TAppSettings& app, IDialogs& dialogs, TMainFormEnvironment env)
    : ui_(std::make_unique<Ui::TMainForm>()), app_(app), dialogs_(dialogs), env_(std::move(env)),
      operator_(dialogs, this) {
    if (env_.ExecutableDir.isEmpty())
        env_.ExecutableDir = ExecutableDir();
    if (!env_.TlsAvailable)
        env_.TlsAvailable = LibcurlHasTls;
    ui_->setupUi(this);
    Ui::TMainForm& ui = *ui_;
    controller_ = new TRunController(app_, env_.Timings, operator_, this);
    selection_ = new TSelectionPanel({ui.CitiesListBox, ui.CitiesSelectionLabel, ui.ModePageControl,
                                      ui.TabSheet1, ui.TabSheet2, ui.CatsListBox, ui.CatsSelectionLabel,
                                      ui.Label3, ui.FilterLabel, ui.ClearFilterButton, ui.KeywordsListBox,
                                      ui.KeywordsSelectionLabel, ui.CatsForm},
                                     app_.DataDir, this);
    log_ = new TLogPanel(
        ui.LogsMemo,
        [this] {
            return dialogs_.AskText(this, QStringLiteral("Поиск в логе"), QStringLiteral("Что найти?"));
        },
        this);
    status_ = new TStatusPanel({this, ui.ProgressBar, ui.StagesProgressBar, ui.StatusLabel, ui.PauseButton},
                               kTitle, this);
    end_ = new TRunEndPanel({ui.OutputTabs, ui.RunEndPanel, ui.RunEndIcon, ui.RunEndText, ui.OpenTableButton,
                             ui.OpenFolderButton, ui.OpenLostButton, ui.LoadLostButton, ui.CloseRunEndButton},
                            app_.DataDir, this);

    QFont big = ui.StartButton->font();
    big.setPointSize(big.pointSize() + 8);
    big.setBold(true);
    ui.StartButton->setFont(big);
    ui.StartButton->setMinimumHeight(QFontMetrics(big).height() + 12);
    // The two reminders (the filter's key, the kinds of query) stand in olive.
    for (QLabel* note : {ui.Label3, ui.Label7}) {
        QPalette olive = note->palette();
        olive.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x00));
        note->setPalette(olive);
    }
    // The arrow with an hourglass warns that these options slow the run down.
    for (QWidget* w :
         {ui.RetrieveZIPCheckBox, ui.RetrieveEmailFromSiteCheckBox, ui.RetrieveINNFromSiteCheckBox})
        w->setCursor(Qt::BusyCursor);
    // Both modes' captions whole: a tab behind a scroll arrow is a command out of sight.
    for (QTabWidget* tabs : {ui.ModePageControl, ui.OutputTabs}) {
        tabs->setUsesScrollButtons(false);
        tabs->setElideMode(Qt::ElideNone);
    }
    BuildLeadKindsMenu();
    // The lead filters share the INN option's row without making it taller: the window's height
    // at 1366x768 and 150% has no pixel to spare.
    for (QWidget* w : {static_cast<QWidget*>(ui.OnlyWithButton), static_cast<QWidget*>(ui.MinRatingSpinBox)})
        w->setMaximumHeight(ui.RetrieveINNFromSiteCheckBox->sizeHint().height());
    ui.CatsListBox->setMinimumHeight(RowsHeight(ui.CatsListBox, kListRows));
    ui.CitiesListBox->setMinimumHeight(RowsHeight(ui.CitiesListBox, kListRows));
    ui.KeywordsListBox->setMinimumHeight(RowsHeight(ui.KeywordsListBox, kListRows));
    ui.LogsMemo->setMinimumHeight(RowsHeight(ui.LogsMemo, kLogLines));

    auto* sorted = new QSortFilterProxyModel(this);
    sorted->setSourceModel(controller_->Results());
    sorted->setSortLocaleAware(true);
    ui.ResultsView->setModel(sorted);
    // In the order the rows came until a column's header is clicked.
    ui.ResultsView->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    sorted->sort(-1);
    ui.ResultsView->horizontalHeader()->setDefaultSectionSize(140);
    ui.ResultsView->verticalHeader()->setDefaultSectionSize(ui.ResultsView->fontMetrics().height() + 4);
    // The tab says how many rows came, so that they can be seen arriving from the log's tab.
    auto countRows = [this] {
        const int n = controller_->Results()->rowCount();
        ui_->OutputTabs->setTabText(ui_->OutputTabs->indexOf(ui_->ResultsPage),
                                    n > 0 ? QStringLiteral("Собранное: %1").arg(n)
                                          : QStringLiteral("Собранное"));
    };
    connect(controller_->Results(), &QAbstractItemModel::rowsInserted, this, countRows);
    connect(controller_->Results(), &QAbstractItemModel::modelReset, this, countRows);

    ConnectCommands();
    ApplyTabOrder();
    FormCreate();
}

TMainForm::~TMainForm() {
    // The panels go before the views they work: a list emptied by its destruction would tell them.
    delete selection_;
    delete end_;
    delete status_;
    delete log_;
}

TCatsForm* TMainForm::Bank() const {
    return ui_->CatsForm;
}

void TMainForm::ConnectCommands() {
    Ui::TMainForm& ui = *ui_;
    connect(ui.StartButton, &QPushButton::clicked, this, &TMainForm::StartButtonClick);
    connect(ui.PauseButton, &QPushButton::clicked, this, &TMainForm::PauseButtonClick);
    connect(ui.StopButton, &QPushButton::clicked, this, &TMainForm::StopButtonClick);
    connect(ui.ContinueInterruptedButton, &QPushButton::clicked, this,
            &TMainForm::ContinueInterruptedButtonClick);
    connect(ui.OpenDataDirButton, &QPushButton::clicked, this, [this] { operator_.Open(app_.DataDir); });
    connect(ui.SyncCitiesButton, &QPushButton::clicked, this, &TMainForm::SyncCitiesButtonClick);
    connect(ui.SyncCatsButton, &QPushButton::clicked, this, &TMainForm::SyncCatsButtonClick);
    connect(ui.RetrieveEmailFromSiteCheckBox, &QCheckBox::clicked, this,
            &TMainForm::RetrieveEmailFromSiteCheckBoxClick);
    connect(ui.RetrieveINNFromSiteCheckBox, &QCheckBox::clicked, this,
            &TMainForm::RetrieveINNFromSiteCheckBoxClick);
    connect(ui.DontOpenTableCheckBox, &QCheckBox::toggled, controller_,
            [this](bool off) { controller_->SetOpensTable(!off); });
    connect(ui.SelectAllCitiesButton, &QPushButton::clicked, ui.CitiesListBox, &QListWidget::selectAll);
    connect(ui.SelectAllCatsButton, &QPushButton::clicked, ui.CatsListBox, &QListWidget::selectAll);
    connect(ui.SelectAllKeysButton, &QPushButton::clicked, ui.KeywordsListBox, &QListWidget::selectAll);
    connect(ui.EditKeywordsButton, &QPushButton::clicked, this, &TMainForm::EditKeywordsButtonClick);
    connect(ui.ScanPagesLimitEdit, &QSpinBox::valueChanged, controller_, &TRunController::SetPageLimit);
    connect(end_, &TRunEndPanel::open, this, [this](const QString& path) { operator_.Open(path); });
    connect(end_, &TRunEndPanel::loadLost, this, &TMainForm::LoadLostButtonClick);

    // The two shortcuts work whichever view has the focus (the log view keeps Ctrl+F for itself).
    const QList<QPair<QKeySequence, void (TMainForm::*)()>> keys = {
        {QKeySequence(Qt::CTRL | Qt::Key_F), &TMainForm::RubricFilter},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), &TMainForm::RubricSearch},
        {QKeySequence(Qt::CTRL | Qt::Key_K), &TMainForm::ShowCatsForm}};
    for (const auto& [sequence, handler] : keys) {
        auto* shortcut = new QShortcut(sequence, this);
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, handler);
    }

    TRunController* c = controller_;
    connect(c, &TRunController::logLine, log_, &TLogPanel::Append);
    connect(c, &TRunController::logCleared, log_, &TLogPanel::Clear);
    connect(c, &TRunController::statusChanged, this, [this](const TRunStatus& s) {
        status_->Show(s, controller_->WorkHint(), controller_->StageHint());
    });
    connect(c, &TRunController::runLocked, this, &TMainForm::RunLocked);
    connect(c, &TRunController::runStarted, end_, &TRunEndPanel::Hide);
    connect(c, &TRunController::runEnded, this, &TMainForm::RunEnded);
    connect(c, &TRunController::resuming, this, &TMainForm::Resuming);
    connect(c, &TRunController::interruptedRunChanged, this, &TMainForm::InterruptedRunChanged);
    connect(c, &TRunController::listReplaced, selection_, &TSelectionPanel::ReplaceEntries);
    connect(c, &TRunController::listEnabled, selection_, &TSelectionPanel::SetListEnabled);
    connect(c, &TRunController::busyChanged, this, [](bool busy) {
        busy ? QApplication::setOverrideCursor(Qt::WaitCursor) : QApplication::restoreOverrideCursor();
    });
}

void TMainForm::ApplyTabOrder() {
    // The layout's order (uMain.ui), with the bank's views after the rubric list's.
    QList<QWidget*> bank = Bank()->TabOrder();
    bank.prepend(ui_->SelectAllCatsButton);
    bank.append(ui_->EditKeywordsButton);
    for (qsizetype i = 1; i < bank.size(); ++i)
        QWidget::setTabOrder(bank[i - 1], bank[i]);
}

// ---- start-up -------------------------------------------------------------------------

void TMainForm::FormCreate() {
    if (!env_.TlsAvailable()) {
        dialogs_.ShowMessage(nullptr, kAttention, kNoServiceFiles, TMessageIcon::None);
        startupPassed_ = false;
        return;
    }
    RestoreWindowState();
    PlaceOnScreen();
}

void TMainForm::PlaceOnScreen() {
    const QScreen* s = screen();
    if (!s)
        return;
    const QRect area = s->availableGeometry();
    // The screen's room, less what the window manager's frame will take.
    const QSize room = area.size() - QSize(8, 32);
    if (geometryRestored_) {
        // Saved on a larger screen, or at a smaller scale: brought within this one.
        if (size().width() > room.width() || size().height() > room.height())
            resize(size().boundedTo(room).expandedTo(minimumSizeHint()));
        if (!area.intersects(frameGeometry()))
            move(area.topLeft());
        return;
    }
    // The first size uses the screen: most of it, and never less than the views need.
    resize(
        QSize(area.width() * 9 / 10, area.height() * 9 / 10).expandedTo(minimumSizeHint()).boundedTo(room));
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height() - 24) / 2);
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shownOnce_ && !event->spontaneous()) {
        shownOnce_ = true;
        // FormShow waits until the window is on the screen: its warnings are message boxes over
        // a drawn window.
        windowHandle()->installEventFilter(this);
    }
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose && !formShown_ &&
        windowHandle()->isExposed()) {
        windowHandle()->removeEventFilter(this);
        // After this expose has drawn the window.
        QTimer::singleShot(0, this, &TMainForm::FormShow);
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::FormShow() {
    switch (ArchiveWarning(env_.ExecutableDir)) {
    case 2:
        dialogs_.ShowMessage(this, kAttention, kInsideArchive, TMessageIcon::None);
        break;
    case 3:
        dialogs_.ShowMessage(this, kAttention, kInsideTemp, TMessageIcon::None);
        break;
    default:
        break;
    }
    selection_->LoadLists();
    for (const QString& line : kGreeting)
        controller_->AppendLog(line);
    // An installed program keeps its files in the user's folder, not beside itself: say where.
    controller_->AppendLog(QString());
    controller_->AppendLog(QStringLiteral("Папка с данными: ") + QDir::toNativeSeparators(app_.DataDir));
    selection_->RestoreSavedSelections();
    Bank()->SetLines(restoredBank_);
    // The keyboard's place is seen from the start, not only after the first Tab.
    ui_->CitiesListBox->setFocus(Qt::TabFocusReason);
    setAttribute(Qt::WA_KeyboardFocusChange);
    formShown_ = true;
    offerDue_ = true;
    controller_->InspectInterruptedRun();
}

void TMainForm::InterruptedRunChanged(const TInterruptedRunInfo& info) {
    // Not while a run (or the check before a resume) holds the controls. One that cannot be read
    // is for the command, whose message says why.
    ui_->ContinueInterruptedButton->setEnabled(info.Present && info.Busy.isEmpty() &&
                                               ui_->StartButton->isEnabled());
    ui_->ContinueInterruptedButton->setToolTip(!info.Busy.isEmpty() ? info.Busy
                                               : info.Present       ? InterruptedRunText(info.Summary)
                                                                    : QString());
    if (!offerDue_ || !info.Known)
        return;
    offerDue_ = false;
    if (info.Resumable() && !controller_->Running() &&
        dialogs_.AskYesNo(this, QStringLiteral("Прерванный сбор"), InterruptedRunOffer(info.Summary)))
        ContinueInterruptedButtonClick();
}

// ---- the selection lists --------------------------------------------------------------

const QStringList& TMainForm::RememberedCats() const {
    return selection_->RememberedCats();
}

int TMainForm::LastHintIndex() const {
    return selection_->LastHintIndex();
}

const QString& TMainForm::CatsFilter() const {
    return selection_->CatsFilter();
}

QStringList TMainForm::SelectedRubricLines() const {
    return selection_->SelectedRubricLines();
}

void TMainForm::RubricFilter() {
    if (controller_->Running())
        return; // the list is the run's while it lasts
    ApplyRubricFilter(
        dialogs_.AskText(this, QStringLiteral("Фильтрация списка"), QStringLiteral("Задайте фильтр")));
}

void TMainForm::ApplyRubricFilter(const QString& filter) {
    selection_->ApplyRubricFilter(filter);
}

void TMainForm::RubricSearch() {
    selection_->SearchRubric(
        dialogs_.AskText(this, QStringLiteral("Поиск по списку"), QStringLiteral("Что найти?")));
}

void TMainForm::ShowCatsForm() {
    ui_->ModePageControl->setCurrentWidget(ui_->TabSheet1);
    Bank()->BankList()->setFocus(Qt::ShortcutFocusReason);
}

void TMainForm::EditKeywordsButtonClick() {
    const std::optional<QStringList> lines =
        selection_->AskKeywords(this, [this](QDialog& d) { return dialogs_.ExecModal(d); });
    QString failure;
    // keywords.txt is the folder's: not while another program works there.
    if (lines && controller_->WithFolder([&] { failure = selection_->TakeKeywords(*lines); }) &&
        !failure.isEmpty())
        controller_->AppendLog(StampedLine(QStringLiteral(": Ошибка записи ") +
                                           QDir(app_.DataDir).filePath(QStringLiteral("keywords.txt")) +
                                           QStringLiteral(": ") + failure));
}

// ---- run control ----------------------------------------------------------------------

HarvestSettings TMainForm::WithOptions(HarvestSettings s) const {
    s.RetrieveZIP = ui_->RetrieveZIPCheckBox->isChecked();
    s.RetrieveEmailFromSite = ui_->RetrieveEmailFromSiteCheckBox->isChecked();
    s.RetrieveINNFromSite = ui_->RetrieveINNFromSiteCheckBox->isChecked();
    s.PageLimit = ui_->ScanPagesLimitEdit->value();
    TakeOutputSettings(app_, s);
    s.LeadFilter = ChosenLeadFilter();
    return s;
}

void TMainForm::BuildLeadKindsMenu() {
    const QStringList labels = {QStringLiteral("телефон"), QStringLiteral("мобильный"),
                                QStringLiteral("e-mail"), QStringLiteral("сайт"),
                                QStringLiteral("мессенджер")};
    auto* kinds = new QMenu(ui_->OnlyWithButton);
    for (qsizetype i = 0; i < LeadKindNames().size(); ++i) {
        QAction* kind = kinds->addAction(labels.value(i, LeadKindNames()[i]));
        kind->setCheckable(true);
        kind->setData(LeadKindNames()[i]);
        connect(kind, &QAction::toggled, this, [this] { ShowLeadFilter(ChosenLeadFilter()); });
    }
    ui_->OnlyWithButton->setMenu(kinds);
    ShowLeadFilter({app_.OnlyWith, app_.MinRating});
}

TLeadFilter TMainForm::ChosenLeadFilter() const {
    TLeadFilter filter;
    for (const QAction* kind : ui_->OnlyWithButton->menu()->actions())
        if (kind->isChecked())
            filter.OnlyWith << kind->data().toString();
    // Ratings are 1 to 5 stars: the lowest value, "любой", is no threshold.
    if (ui_->MinRatingSpinBox->value() > 0)
        filter.MinRating = ui_->MinRatingSpinBox->value();
    return filter;
}

void TMainForm::ShowLeadFilter(const TLeadFilter& filter) {
    QStringList shown;
    for (QAction* kind : ui_->OnlyWithButton->menu()->actions()) {
        const QSignalBlocker quiet(kind);
        kind->setChecked(filter.OnlyWith.contains(kind->data().toString()));
        if (kind->isChecked())
            shown << kind->text();
    }
    ui_->OnlyWithButton->setText(shown.isEmpty() ? QStringLiteral("чем угодно")
                                                 : shown.join(QStringLiteral(", ")));
    ui_->MinRatingSpinBox->setValue(filter.HasMinRating() ? filter.MinRating : 0);
}

void TMainForm::StartButtonClick() {
    const HarvestSettings s = WithOptions(selection_->Selection());
    if (s.Cities.isEmpty()) {
        controller_->AppendLog(kNoCity);
        return;
    }
    // A bank with rubrics is harvested in place of the list's selection, which it does not need.
    if (s.Mode == THarvestMode::Rubrics && s.RubricLines.isEmpty()) {
        controller_->AppendLog(kNoRubric);
        return;
    }
    if (s.Mode == THarvestMode::Queries && s.Queries.isEmpty()) {
        controller_->AppendLog(kNoQuery);
        return;
    }
    // What is harvested but not seen is named once, before anything starts.
    if (const QString unseen = selection_->OutOfSight();
        !unseen.isEmpty() && !dialogs_.AskYesNo(this, kOutOfSightCaption,
                                                QStringLiteral("Будут собраны и выбранные, "
                                                               "которых не видно:\r\n") +
                                                    unseen + QStringLiteral("\r\nНачать сбор?")))
        return;
    controller_->StartRun(s, selection_->HiddenRubrics(s));
}

void TMainForm::PauseButtonClick() {
    controller_->PauseCommand();
}

void TMainForm::StopButtonClick() {
    controller_->StopCommand();
}

void TMainForm::ContinueInterruptedButtonClick() {
    controller_->ContinueInterrupted();
}

void TMainForm::Resuming(const HarvestSettings& settings) {
    // The options and the page field show what the run works with; the page field stays live.
    ui_->RetrieveZIPCheckBox->setChecked(settings.RetrieveZIP);
    ui_->RetrieveEmailFromSiteCheckBox->setChecked(settings.RetrieveEmailFromSite);
    ui_->RetrieveINNFromSiteCheckBox->setChecked(settings.RetrieveINNFromSite);
    ui_->ScanPagesLimitEdit->setValue(settings.PageLimit);
    ShowLeadFilter(settings.LeadFilter);
    selection_->ShowRunSelection(settings);
}

void TMainForm::LoadLostButtonClick() {
    controller_->LoadLost(WithOptions({}));
}

void TMainForm::SyncCitiesButtonClick() {
    controller_->RefreshList(TListKind::Cities);
}

void TMainForm::SyncCatsButtonClick() {
    controller_->RefreshList(TListKind::Rubrics);
}

void TMainForm::RetrieveEmailFromSiteCheckBoxClick() {
    if (!ui_->RetrieveEmailFromSiteCheckBox->isChecked())
        ui_->RetrieveINNFromSiteCheckBox->setChecked(false);
}

void TMainForm::RetrieveINNFromSiteCheckBoxClick() {
    if (ui_->RetrieveINNFromSiteCheckBox->isChecked())
        ui_->RetrieveEmailFromSiteCheckBox->setChecked(true);
}

void TMainForm::RunLocked(bool locked) {
    Ui::TMainForm& ui = *ui_;
    // Whatever changes what is harvested waits for the run's end; pause and stop only then.
    for (QWidget* w :
         {static_cast<QWidget*>(ui.SyncCitiesButton), static_cast<QWidget*>(ui.SelectAllCitiesButton),
          static_cast<QWidget*>(ui.SyncCatsButton), static_cast<QWidget*>(ui.SelectAllCatsButton),
          static_cast<QWidget*>(ui.EditKeywordsButton), static_cast<QWidget*>(ui.SelectAllKeysButton),
          static_cast<QWidget*>(ui.RetrieveZIPCheckBox),
          static_cast<QWidget*>(ui.RetrieveEmailFromSiteCheckBox),
          static_cast<QWidget*>(ui.RetrieveINNFromSiteCheckBox), static_cast<QWidget*>(ui.OnlyWithButton),
          static_cast<QWidget*>(ui.MinRatingSpinBox), static_cast<QWidget*>(ui.StartButton),
          static_cast<QWidget*>(ui.LoadLostButton)})
        w->setEnabled(!locked);
    selection_->SetLocked(locked);
    ui.PauseButton->setEnabled(locked && controller_->Running());
    ui.StopButton->setEnabled(locked && controller_->Running());
    if (locked)
        ui.ContinueInterruptedButton->setEnabled(false);
}

void TMainForm::RunEnded(const TRunEndReport& report) {
    end_->Show(report);
    emit runEnded();
}

QString TMainForm::StatusText() const {
    return status_->Text();
}

QStringList TMainForm::RunEndPanelLines() const {
    return end_->Lines();
}

QStringList TMainForm::LogLines() const {
    return log_->Lines();
}

// ---- closing --------------------------------------------------------------------------

void TMainForm::closeEvent(QCloseEvent* event) {
    // A run going on is the operator's to stop: closing asks.
    if (!controller_->ConfirmClose()) {
        event->ignore();
        return;
    }
    FormClose();
    QWidget::closeEvent(event);
}

void TMainForm::FormClose() {
    // Closed before start-up had loaded the lists (never on the screen): the lists are empty and
    // would wipe the saved selections.
    if (formShown_) {
        SaveWindowState();
        try {
            selection_->SaveSelections();
        } catch (const std::exception& e) {
            qWarning("%s", e.what());
        }
    }
    // A job left running would die in the middle of writing the current table and never write
    // its log file; it is asked to stop and given time for its end steps instead.
    controller_->Shutdown(env_.CloseWaitMs);
}

// ---- remembered window state ----------------------------------------------------------

void TMainForm::RestoreWindowState() {
    const TWindowState s = ReadWindowState(app_.DataDir);
    ui_->RetrieveZIPCheckBox->setChecked(s.RetrieveZIP);
    ui_->RetrieveEmailFromSiteCheckBox->setChecked(s.RetrieveEmailFromSite);
    ui_->RetrieveINNFromSiteCheckBox->setChecked(s.RetrieveINNFromSite);
    ui_->ScanPagesLimitEdit->setValue(s.PageLimit);
    if (s.LeadFilter)
        ShowLeadFilter(*s.LeadFilter);
    ui_->DontOpenTableCheckBox->setChecked(s.DontOpenTable);
    ui_->ModePageControl->setCurrentIndex(s.Tab);
    restoredBank_ = s.Bank;
    if (!s.Geometry.isEmpty())
        geometryRestored_ = restoreGeometry(s.Geometry);
}

void TMainForm::SaveWindowState() {
    TWindowState s;
    s.RetrieveZIP = ui_->RetrieveZIPCheckBox->isChecked();
    s.RetrieveEmailFromSite = ui_->RetrieveEmailFromSiteCheckBox->isChecked();
    s.RetrieveINNFromSite = ui_->RetrieveINNFromSiteCheckBox->isChecked();
    s.PageLimit = ui_->ScanPagesLimitEdit->value();
    s.LeadFilter = ChosenLeadFilter();
    s.DontOpenTable = ui_->DontOpenTableCheckBox->isChecked();
    s.Tab = ui_->ModePageControl->currentIndex();
    s.Geometry = saveGeometry();
    s.Bank = Bank()->Lines();
    if (!WriteWindowState(app_.DataDir, s))
        qWarning("window.ini was not written");
}
