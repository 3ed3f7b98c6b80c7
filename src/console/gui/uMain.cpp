#include "console/gui/uMain.h"

#include "common/uLib.h"
#include "common/uPlatform.h"
#include "common/uTextFile.h"
#include "common/uTime.h"
#include "common/uVersion.h"
#include "console/gui/uCatsForm.h"
#include "console/gui/uKeywordsForm.h"
#include "console/shared/uRunCommands.h"
#include "console/shared/uSelectionLists.h"
#include "engine/uInterruptedRun.h"
#include "lists/uCatsListLoader.h"
#include "lists/uCitiesListLoader.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>
#include <curl/curl.h>

namespace {

const QString kTitle = QStringLiteral("Kestrune ") + ProgramVersion();
const QString kPausedMark = QStringLiteral(" — пауза");
// The job's own hint of a progress bar, kept apart from the paused mark shown after it.
const char* const kJobHint = "jobHint";

// Room left between the rubric bank and the controls it stands beside.
constexpr int kBankGap = 4;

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

const QString kUnpackedPartly = QStringLiteral("Архив распакован не полностью");
const QString kNoCitiesFile = QStringLiteral("Программа не нашла файл с городами, Вам необходимо распаковать "
                                             "архив программы полностью, со всеми файлами");
const QString kNoCatsFile = QStringLiteral("Программа не нашла файл с рубриками, Вам необходимо распаковать "
                                           "архив программы полностью, со всеми файлами");

const QString kConfirmStopCaption = QStringLiteral("Подтвердите отмену");
const QString kConfirmStop = QStringLiteral(
    "Вы уверены, что хотите остановить сбор данных и отменить создание выгрузки?\r\nЕсли Вы хотите "
    "посмотреть "
    "собранные на данный момент данные, откройте файл CURRENT в папке программы.\r\nНажмите <Да> для отмены "
    "сбора или <Нет> для продолжения сбора.");

const QString kNoCity =
    QStringLiteral("Ни один город не выбран, старт невозможен. Кликните по нужному городу для его выбора.");
const QString kNoRubric =
    QStringLiteral("Ни одна рубрика не выбрана, старт невозможен. Кликните по нужной рубрике для её выбора.");
const QString kNoQuery =
    QStringLiteral("Ни один запрос не выбран, старт невозможен. Кликните по нужному запросу для его выбора.");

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

const QString kSiteLoadHint = QStringLiteral(
    "Внимание! Включение опции снизит скорость сбора за счет дополнительных запросов к сайтам.");

QLabel* NewLabel(QWidget* parent, const char* name, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

QLabel* NewOliveLabel(QWidget* parent, const char* name, const QString& text) {
    QLabel* l = NewLabel(parent, name, text);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x00));
    l->setPalette(p);
    return l;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

QListWidget* NewList(QWidget* parent, const char* name) {
    auto* l = new QListWidget(parent);
    l->setObjectName(QLatin1String(name));
    l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    return l;
}

QCheckBox* NewOption(QWidget* parent, const char* name, const QString& text, const QString& hint) {
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(QLatin1String(name));
    c->setToolTip(hint);
    // The arrow with an hourglass warns that these options slow the run down.
    c->setCursor(Qt::BusyCursor);
    return c;
}

QProgressBar* NewGradientBar(QWidget* parent, const char* name, const QString& from, const QString& to) {
    auto* b = new QProgressBar(parent);
    b->setObjectName(QLatin1String(name));
    b->setTextVisible(false);
    b->setFixedHeight(14);
    b->setRange(0, 1);
    b->setValue(0);
    b->setStyleSheet(
        QStringLiteral("QProgressBar { border: 1px solid #808080; background: #f0f0f0; }"
                       "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
                       " stop:0 %1, stop:1 %2); }")
            .arg(from, to));
    return b;
}

QList<bool> SelectedFlags(const QListWidget* list) {
    QList<bool> flags;
    flags.reserve(list->count());
    for (int i = 0; i < list->count(); ++i)
        flags.append(list->item(i)->isSelected());
    return flags;
}

// Adds every entry whose text is one of `texts` (letter case ignored) to the selection.
void SelectMatching(QListWidget* list, const QStringList& texts) {
    const QList<bool> match = ::RestoreSelection(TMainForm::ListTexts(list), texts);
    for (int i = 0; i < list->count(); ++i)
        if (match[i])
            list->item(i)->setSelected(true);
}

void ScrollOneLineDown(QListWidget* list) {
    list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

bool IsCtrlA(const QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    return key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier);
}

const QString kInterruptedCaption = QStringLiteral("Прерванный сбор");

QString InterruptedRunText(const TInterruptedRunSummary& summary) {
    if (summary.Cities.isEmpty())
        return summary.Error;
    return QStringLiteral("Города: %1. В current.csv собрано организаций: %2.")
        .arg(summary.Cities)
        .arg(summary.Records);
}

QString InterruptedRunHint(const QString& dataDir) {
    const TInterruptedRunSummary summary = SummariseInterruptedRun(dataDir);
    QString hint = InterruptedRunText(summary);
    if (!summary.Cities.isEmpty() && !summary.Error.isEmpty())
        hint += QLatin1Char('\n') + summary.Error;
    return hint;
}

QString InterruptedRunQuestion(const QString& dataDir) {
    return QStringLiteral("В папке программы остался прерванный сбор. ") +
           InterruptedRunText(SummariseInterruptedRun(dataDir)) +
           QStringLiteral(
               "\r\nНовый сбор перезапишет файл current.csv, и прерванный сбор продолжить будет нельзя."
               "\r\nНажмите <Да>, чтобы начать новый сбор, или <Нет>, чтобы вернуться и продолжить "
               "прерванный командой \"Продолжить прерванный сбор\".");
}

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

void TListBoxView::ReplaceEntries(const QList<TListEntry>& entries) {
    list_->clear();
    for (const TListEntry& e : entries) {
        auto* item = new QListWidgetItem(e.Text, list_);
        if (!e.Value.isEmpty())
            item->setData(Qt::UserRole, e.Value);
    }
}

void TListBoxView::SetListEnabled(bool enabled) {
    list_->setEnabled(enabled);
}

// ---- construction ---------------------------------------------------------------------

TMainForm::TMainForm(const TAppSettings& app, IDialogs& dialogs, TMainFormEnvironment env)
    : app_(app), dialogs_(dialogs), env_(std::move(env)) {
    if (env_.ExecutableDir.isEmpty())
        env_.ExecutableDir = ExecutableDir();
    if (!env_.TlsAvailable)
        env_.TlsAvailable = LibcurlHasTls;
    BuildViews();
    ConnectCommands();
    FormCreate();
}

TMainForm::~TMainForm() = default;

void TMainForm::BuildViews() {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(kTitle);
    BuildListViews();
    BuildOptionViews();
    BuildRunViews();
    LayOutViews();

    resize(771, 532);
    if (const QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        move(area.x() + (area.width() - 771) / 2, area.y() + (area.height() - 532) / 2);
    }

    citiesView_ = TListBoxView(CitiesListBox);
    catsView_ = TListBoxView(CatsListBox);
    ApplyTabOrder();
}

void TMainForm::BuildListViews() {
    // Cities.
    CitiesLabel = NewLabel(this, "Label1", QStringLiteral("Города"));
    SyncCitiesButton = NewButton(this, "SyncCitiesButton", QStringLiteral("Обновить список"));
    CitiesListBox = NewList(this, "CitiesListBox");
    CitiesListBox->setMouseTracking(true);
    // City names are short; the width goes to the tabs, whose captions are long.
    CitiesListBox->setFixedWidth(190);
    SelectAllCitiesButton = NewButton(this, "SelectAllCitiesButton", QStringLiteral("все"));

    // The two modes.
    ModePageControl = new QTabWidget(this);
    ModePageControl->setObjectName(QStringLiteral("ModePageControl"));
    RubricsPage = new QWidget;
    RubricsPage->setObjectName(QStringLiteral("TabSheet1"));
    QueriesPage = new QWidget;
    QueriesPage->setObjectName(QStringLiteral("TabSheet2"));
    ModePageControl->addTab(RubricsPage, QStringLiteral("Сбор с рубрикатора компаний"));
    ModePageControl->addTab(QueriesPage, QStringLiteral("Сбор по произвольному списку запросов/адресов"));

    RubricsLabel = NewLabel(RubricsPage, "Label6", QStringLiteral("Рубрики"));
    RubricsNoteLabel =
        NewOliveLabel(RubricsPage, "Label3", QStringLiteral("нажмите Ctrl+F для фильтрации рубрик!"));
    SyncCatsButton = NewButton(RubricsPage, "SyncCatsButton", QStringLiteral("Обновить список"));
    CatsListBox = NewList(RubricsPage, "CatsListBox");
    SelectAllCatsButton = NewButton(RubricsPage, "SelectAllCatsButton", QStringLiteral("все"));

    QueriesLabel = NewLabel(QueriesPage, "Label5", QStringLiteral("Запросы"));
    QueriesNoteLabel =
        NewOliveLabel(QueriesPage, "Label7", QStringLiteral("Примеры: \"ремонт авто\", \"Ленина, 10\""));
    EditKeywordsButton = NewButton(QueriesPage, "EditKeywordsButton", QStringLiteral("Редактировать список"));
    KeywordsListBox = NewList(QueriesPage, "KeywordsListBox");
    SelectAllKeysButton = NewButton(QueriesPage, "SelectAllKeysButton", QStringLiteral("все"));
}

void TMainForm::BuildOptionViews() {
    RetrieveZIPCheckBox = NewOption(
        this, "RetrieveZIPCheckBox", QStringLiteral("Извлекать почтовые индексы"),
        QStringLiteral(
            "Внимание! Включение опции снизит скорость сбора за счет дополнительных запросов к сайту."));
    RetrieveEmailFromSiteCheckBox =
        NewOption(this, "RetrieveEmailFromSiteCheckBox",
                  QStringLiteral("Извлекать электронную почту с сайтов компаний, на каждом сканировать"),
                  kSiteLoadHint);
    ScanPagesLimitEdit = new QSpinBox(this);
    ScanPagesLimitEdit->setObjectName(QStringLiteral("ScanPagesLimitEdit"));
    ScanPagesLimitEdit->setRange(1, 100);
    ScanPagesLimitEdit->setValue(10);
    PagesLabel = NewLabel(this, "Label4", QStringLiteral("страниц"));
    RetrieveINNFromSiteCheckBox =
        NewOption(this, "RetrieveINNFromSiteCheckBox", QStringLiteral("+ Извлекать ИНН с сайтов компаний"),
                  kSiteLoadHint);
}

void TMainForm::BuildRunViews() {
    // Run commands.
    StartButton = NewButton(this, "StartButton", QStringLiteral("СТАРТ"));
    QFont big = StartButton->font();
    big.setPointSize(big.pointSize() + 8);
    big.setBold(true);
    StartButton->setFont(big);
    StartButton->setMinimumSize(150, 56);
    PauseButton = NewButton(this, "PauseButton", QStringLiteral("пауза"));
    // Pressed while the job is paused; SyncPausedLook keeps it so, whatever the click did.
    PauseButton->setCheckable(true);
    StopButton = NewButton(this, "StopButton", QStringLiteral("стоп"));
    ContinueInterruptedButton =
        NewButton(this, "ContinueInterruptedButton", QStringLiteral("Продолжить прерванный сбор"));
    ContinueInterruptedButton->setEnabled(false);
    OpenDataDirButton = NewButton(this, "OpenDataDirButton", QStringLiteral("Открыть папку с данными"));

    // Log and progress.
    LogsLabel = NewLabel(this, "Label2", QStringLiteral("Логи"));
    LogsMemo = new QPlainTextEdit(this);
    LogsMemo->setObjectName(QStringLiteral("LogsMemo"));
    LogsMemo->setReadOnly(true);
    LogsMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LogsMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ProgressBar = NewGradientBar(this, "ProgressBar", QStringLiteral("#006400"), QStringLiteral("#5fdc5f"));
    StagesProgressBar =
        NewGradientBar(this, "StagesProgressBar", QStringLiteral("#000080"), QStringLiteral("#87ceeb"));

    ResumeTimer = new QTimer(this);
    ResumeTimer->setObjectName(QStringLiteral("ResumeTimer"));
    ResumeTimer->setSingleShot(true);
    CatsFormShowTimer = new QTimer(this);
    CatsFormShowTimer->setObjectName(QStringLiteral("CatsFormShowTimer"));
    CatsFormShowTimer->setSingleShot(true);
    CatsFormShowTimer->setInterval(2000);
    // The job also pauses and resumes itself (after a failure, and through ResumeTimer), and
    // its pause state sends no signal; a short poll while a run lasts shows it all the same.
    PauseLookTimer = new QTimer(this);
    PauseLookTimer->setObjectName(QStringLiteral("PauseLookTimer"));
    PauseLookTimer->setInterval(200);
}

// The lists side by side on top, options and commands below them, then the log.
void TMainForm::LayOutViews() {
    auto* cities = new QVBoxLayout;
    auto* citiesHead = new QHBoxLayout;
    citiesHead->addWidget(CitiesLabel);
    citiesHead->addStretch();
    citiesHead->addWidget(SyncCitiesButton);
    cities->addLayout(citiesHead);
    cities->addWidget(CitiesListBox, 1);
    cities->addWidget(SelectAllCitiesButton, 0, Qt::AlignLeft);

    auto listPage = [](QWidget* page, QLabel* title, QLabel* note, QPushButton* command, QListWidget* list,
                       QPushButton* all) {
        auto* row = new QHBoxLayout(page);
        row->setContentsMargins(6, 6, 6, 6);
        auto* v = new QVBoxLayout;
        row->addLayout(v, 1);
        auto* head = new QHBoxLayout;
        head->addWidget(title);
        head->addSpacing(8);
        head->addWidget(note);
        head->addStretch();
        head->addWidget(command);
        v->addLayout(head);
        v->addWidget(list, 1);
        v->addWidget(all, 0, Qt::AlignLeft);
    };
    listPage(RubricsPage, RubricsLabel, RubricsNoteLabel, SyncCatsButton, CatsListBox, SelectAllCatsButton);
    // Room for the rubric bank where it stands over the page; it gives way before it would
    // make the window wider.
    catsBankRoom_ = new QSpacerItem(0, 0, QSizePolicy::Preferred, QSizePolicy::Minimum);
    static_cast<QBoxLayout*>(RubricsPage->layout())->addItem(catsBankRoom_);
    listPage(QueriesPage, QueriesLabel, QueriesNoteLabel, EditKeywordsButton, KeywordsListBox,
             SelectAllKeysButton);

    auto* lists = new QHBoxLayout;
    lists->addLayout(cities);
    lists->addWidget(ModePageControl, 1);

    auto* emailRow = new QHBoxLayout;
    emailRow->setSpacing(4);
    emailRow->addWidget(RetrieveEmailFromSiteCheckBox);
    emailRow->addWidget(ScanPagesLimitEdit);
    emailRow->addWidget(PagesLabel);
    emailRow->addStretch();
    auto* options = new QVBoxLayout;
    // Left-aligned, so that a check box ends with its text rather than under the rubric bank.
    options->addWidget(RetrieveZIPCheckBox, 0, Qt::AlignLeft);
    options->addLayout(emailRow);
    options->addWidget(RetrieveINNFromSiteCheckBox, 0, Qt::AlignLeft);

    // The run commands stand beside the log, where the run reports.
    auto* commands = new QVBoxLayout;
    commands->addWidget(StartButton);
    commands->addWidget(PauseButton);
    commands->addWidget(StopButton);
    commands->addStretch();
    commands->addWidget(ContinueInterruptedButton);
    commands->addWidget(OpenDataDirButton);
    auto* logRow = new QHBoxLayout;
    logRow->addWidget(LogsMemo, 1);
    logRow->addLayout(commands);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(6);
    root->addLayout(lists, 5);
    root->addLayout(options);
    root->addWidget(LogsLabel);
    root->addLayout(logRow, 3);
    root->addWidget(ProgressBar);
    root->addWidget(StagesProgressBar);
}

QList<QWidget*> TMainForm::TabOrder() const {
    // Top to bottom, left to right within a row; both pages' views are listed, and the hidden
    // page's are skipped. A new command goes in where it stands on the screen.
    return {SyncCitiesButton,
            CitiesListBox,
            SelectAllCitiesButton,
            ModePageControl,
            SyncCatsButton,
            CatsListBox,
            SelectAllCatsButton,
            EditKeywordsButton,
            KeywordsListBox,
            SelectAllKeysButton,
            RetrieveZIPCheckBox,
            RetrieveEmailFromSiteCheckBox,
            ScanPagesLimitEdit,
            RetrieveINNFromSiteCheckBox,
            LogsMemo,
            StartButton,
            PauseButton,
            StopButton,
            ContinueInterruptedButton,
            OpenDataDirButton};
}

void TMainForm::ApplyTabOrder() {
    const QList<QWidget*> order = TabOrder();
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void TMainForm::SetCatsForm(TCatsForm* form) {
    catsForm_ = form;
    // The main window makes room for the bank while it is shown.
    if (catsForm_)
        catsForm_->installEventFilter(this);
}

void TMainForm::ConnectCommands() {
    connect(StartButton, &QPushButton::clicked, this, &TMainForm::StartButtonClick);
    connect(PauseButton, &QPushButton::clicked, this, &TMainForm::PauseButtonClick);
    connect(StopButton, &QPushButton::clicked, this, &TMainForm::StopButtonClick);
    connect(ContinueInterruptedButton, &QPushButton::clicked, this,
            &TMainForm::ContinueInterruptedButtonClick);
    connect(OpenDataDirButton, &QPushButton::clicked, this, [this] { dialogs_.OpenDocument(app_.DataDir); });
    connect(ResumeTimer, &QTimer::timeout, this, &TMainForm::ResumeTimerTimer);
    connect(CatsFormShowTimer, &QTimer::timeout, this, &TMainForm::CatsFormShowTimerTimer);
    connect(PauseLookTimer, &QTimer::timeout, this, &TMainForm::SyncPausedLook);
    connect(SyncCitiesButton, &QPushButton::clicked, this, &TMainForm::SyncCitiesButtonClick);
    connect(SyncCatsButton, &QPushButton::clicked, this, &TMainForm::SyncCatsButtonClick);
    connect(RetrieveEmailFromSiteCheckBox, &QCheckBox::clicked, this,
            &TMainForm::RetrieveEmailFromSiteCheckBoxClick);
    connect(RetrieveINNFromSiteCheckBox, &QCheckBox::clicked, this,
            &TMainForm::RetrieveINNFromSiteCheckBoxClick);
    connect(SelectAllCitiesButton, &QPushButton::clicked, this, &TMainForm::SelectAllCitiesButtonClick);
    connect(SelectAllCatsButton, &QPushButton::clicked, this, &TMainForm::SelectAllCatsButtonClick);
    connect(SelectAllKeysButton, &QPushButton::clicked, this, &TMainForm::SelectAllKeysButtonClick);
    connect(EditKeywordsButton, &QPushButton::clicked, this, &TMainForm::EditKeywordsButtonClick);
    connect(ScanPagesLimitEdit, &QSpinBox::valueChanged, this, [this](int pages) {
        // The only setting a running job reads again.
        if (IsLiveJob(currentScraper_))
            currentScraper_->SetPageLimit(pages);
    });

    // The two shortcuts work whichever view has the focus.
    auto* filter = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    filter->setAutoRepeat(false);
    connect(filter, &QShortcut::activated, this, &TMainForm::RubricFilter);
    auto* search = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), this);
    search->setAutoRepeat(false);
    connect(search, &QShortcut::activated, this, &TMainForm::RubricSearch);

    LogsMemo->installEventFilter(this);
    CitiesListBox->viewport()->installEventFilter(this);
    CatsListBox->viewport()->installEventFilter(this);
    RubricsPage->installEventFilter(this);
    QueriesPage->installEventFilter(this);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == LogsMemo && IsCtrlA(event)) {
        LogsMemo->selectAll();
        return true;
    }
    if (watched == CitiesListBox->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            CitiesListBoxMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
        } else if (event->type() == QEvent::ToolTip) {
            // The list's own hint, set on every pointer move, not a per-entry one.
            const auto* help = static_cast<QHelpEvent*>(event);
            if (CitiesListBox->toolTip().isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), CitiesListBox->toolTip(), CitiesListBox->viewport());
            return true;
        }
    }
    if (watched == CatsListBox->viewport() && event->type() == QEvent::MouseButtonDblClick)
        CatsListBoxDblClick();
    if (watched == RubricsPage && event->type() == QEvent::Show)
        RubricsPageShow();
    if (watched == QueriesPage && event->type() == QEvent::Show)
        QueriesPageShow();
    if (catsForm_ && watched == catsForm_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        MakeRoomForCatsForm();
    if (watched == windowHandle() && event->type() == QEvent::Expose && !formShown_ &&
        windowHandle()->isExposed()) {
        windowHandle()->removeEventFilter(this);
        // After this expose has drawn the window.
        QTimer::singleShot(0, this, &TMainForm::FormShow);
    }
    return QWidget::eventFilter(watched, event);
}

// ---- start-up -------------------------------------------------------------------------

void TMainForm::FormCreate() {
    if (!env_.TlsAvailable()) {
        dialogs_.ShowMessage(nullptr, kAttention, kNoServiceFiles, TMessageIcon::None);
        startupPassed_ = false;
        return;
    }
    catsFormShowDelay_ = 1000;
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shownOnce_ && !event->spontaneous()) {
        shownOnce_ = true;
        // FormShow waits until the window is on the screen: its warnings are message boxes over
        // a drawn window, and the bank's placement needs the window manager's frame.
        windowHandle()->installEventFilter(this);
    }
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

    PlaceCatsForm(true);
    CatsFormShowTimer->start();
    catsFormShowDelay_ = 100;

    rememberedCats_.clear();
    rememberedKeywords_.clear();
    LoadCitiesList();
    LoadCatsList();
    LoadKeywordsList();

    for (const QString& line : kGreeting)
        AppendLog(line);
    // An installed program keeps its files in the user's folder, not beside itself: say where.
    AppendLog(QString());
    AppendLog(QStringLiteral("Папка с данными: ") + QDir::toNativeSeparators(app_.DataDir));

    RestoreSavedSelections();
    UpdateInterruptedRunCommand();
    formShown_ = true;
}

// ---- selection lists ------------------------------------------------------------------

QStringList TMainForm::ListTexts(const QListWidget* list) {
    QStringList texts;
    texts.reserve(list->count());
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

QStringList TMainForm::SelectedTexts(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->isSelected())
            texts.append(list->item(i)->text());
    return texts;
}

void TMainForm::RememberSelection(const QListWidget* list, QStringList& memory) {
    ::RememberSelection(ListTexts(list), SelectedFlags(list), memory);
}

void TMainForm::RestoreSelection(QListWidget* list, const QStringList& memory) {
    const QList<bool> selected = ::RestoreSelection(ListTexts(list), memory);
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setSelected(selected[i]);
}

void TMainForm::LoadCitiesList() {
    const QString path = app_.DataFile(QStringLiteral("cities.txt"));
    if (!QFileInfo::exists(path)) {
        dialogs_.ShowMessage(this, kUnpackedPartly, kNoCitiesFile, TMessageIcon::Warning);
        CitiesListBox->clear();
        return;
    }
    QStringList lines;
    ReadTextFile(path, lines);
    citiesView_.ReplaceEntries(CityEntriesFromLines(lines));
}

void TMainForm::ReplaceCatsEntries(const QStringList& lines) {
    CatsListBox->clear();
    CatsListBox->addItems(lines);
}

void TMainForm::LoadCatsList() {
    const QString path = app_.DataFile(QStringLiteral("categories.txt"));
    if (!QFileInfo::exists(path)) {
        dialogs_.ShowMessage(this, kUnpackedPartly, kNoCatsFile, TMessageIcon::Warning);
        return;
    }
    RememberSelection(CatsListBox, rememberedCats_);
    QStringList lines;
    ReadTextFile(path, lines);
    ReplaceCatsEntries(lines);
    RestoreSelection(CatsListBox, rememberedCats_);
}

void TMainForm::LoadKeywordsList() {
    const TKeywordsFile file = ReadKeywordsFile(app_.DataFile(QStringLiteral("keywords.txt")));
    keywordsEncoding_ = file.Encoding;
    if (!file.Existed)
        return;
    RememberSelection(KeywordsListBox, rememberedKeywords_);
    KeywordsListBox->clear();
    KeywordsListBox->addItems(file.Lines);
    RestoreSelection(KeywordsListBox, rememberedKeywords_);
}

void TMainForm::RestoreSavedSelections() {
    const TSavedSelections saved = ReadSavedSelections(app_.DataDir);
    SelectMatching(CatsListBox, saved.Rubrics);
    if (!saved.Rubrics.isEmpty())
        ScrollOneLineDown(CatsListBox);
    SelectMatching(KeywordsListBox, saved.Queries);
    SelectMatching(CitiesListBox, saved.Cities);
    if (!saved.Cities.isEmpty())
        ScrollOneLineDown(CitiesListBox);
}

void TMainForm::SelectAllCitiesButtonClick() {
    CitiesListBox->selectAll();
}
void TMainForm::SelectAllCatsButtonClick() {
    CatsListBox->selectAll();
}
void TMainForm::SelectAllKeysButtonClick() {
    KeywordsListBox->selectAll();
}

void TMainForm::RubricFilter() {
    const QString filter =
        dialogs_.AskText(this, QStringLiteral("Фильтрация списка"), QStringLiteral("Задайте фильтр"));
    // One redraw at the end instead of one per removed entry.
    CatsListBox->setUpdatesEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restore = qScopeGuard([this] {
        CatsListBox->setUpdatesEnabled(true);
        QApplication::restoreOverrideCursor();
    });
    LoadCatsList();
    if (filter.isEmpty()) {
        rememberedCats_.clear();
        return;
    }
    const QList<qsizetype> keep = RubricFilterKeep(ListTexts(CatsListBox), filter);
    qsizetype k = keep.size() - 1;
    for (int i = CatsListBox->count() - 1; i >= 0; --i) {
        if (k >= 0 && keep[k] == i)
            --k;
        else
            delete CatsListBox->takeItem(i);
    }
}

void TMainForm::RubricSearch() {
    const QString what =
        dialogs_.AskText(this, QStringLiteral("Поиск по списку"), QStringLiteral("Что найти?"));
    const qsizetype found = SearchAfter(ListTexts(CatsListBox), CatsListBox->currentRow(), what);
    if (found >= 0)
        CatsListBox->item(int(found))->setSelected(true);
}

void TMainForm::CitiesListBoxMouseMove(const QPoint& pos) {
    const QListWidgetItem* item = CitiesListBox->itemAt(pos);
    const int index = item ? CitiesListBox->row(item) : -1;
    if (index != lastHintIndex_) {
        // Withdrawn so that the next entry's hint comes up afresh.
        QToolTip::hideText();
        lastHintIndex_ = index;
    }
    CitiesListBox->setToolTip(item ? CityHint(item->data(Qt::UserRole).toString()) : QString());
}

void TMainForm::EditKeywordsButtonClick() {
    TEditKeywordsForm editor(this);
    editor.SetLines(ListTexts(KeywordsListBox));
    if (dialogs_.ExecModal(editor) != QDialog::Accepted)
        return;
    const QStringList lines = editor.Lines();
    RememberSelection(KeywordsListBox, rememberedKeywords_);
    KeywordsListBox->clear();
    KeywordsListBox->addItems(lines);
    const QString path = app_.DataFile(QStringLiteral("keywords.txt"));
    try {
        WriteKeywordsFile(path, lines, keywordsEncoding_);
    } catch (const std::exception& e) {
        AppendLog(StampedLine(QStringLiteral(": Ошибка записи ") + path + QStringLiteral(": ") +
                              QString::fromLocal8Bit(e.what())));
    }
    RestoreSelection(KeywordsListBox, rememberedKeywords_);
}

// ---- rubric bank ----------------------------------------------------------------------

QRect TMainForm::CatsFormFrame() const {
    QRect frame = catsForm_->frameGeometry();
    // Not framed yet (never shown): it will get the same decorations as this window.
    if (frame.size() == catsForm_->size())
        frame.setSize(catsForm_->size() + frameGeometry().size() - size());
    return frame;
}

void TMainForm::PlaceCatsForm(bool firstPlacement) {
    if (!catsForm_)
        return;
    const QRect main = frameGeometry();
    const int bankWidth = CatsFormFrame().width();
    int left = main.x() + main.width() - 14;
    if (!firstPlacement && screen()) {
        const int workWidth = screen()->availableGeometry().width();
        if (main.x() + main.width() + bankWidth >= workWidth)
            left = workWidth - bankWidth;
    }
    // The tab page's corner in its tab control's coordinates, read as a point of this window.
    const QPoint corner = RubricsPage->mapTo(ModePageControl, QPoint(0, 0));
    const int top = mapToGlobal(corner).y() + 9;
    catsForm_->move(left, top);
    // Until the window manager has framed this window, its client area is where its frame
    // will be, and the bank would land a title bar's height too high.
    if (firstPlacement)
        framedPlacementDone_ = main != geometry();
    MakeRoomForCatsForm();
}

void TMainForm::MakeRoomForCatsForm() {
    int reserve = 0;
    int tabsHeight = 0;
    if (catsForm_ && catsForm_->isVisible()) {
        const QRect frame = CatsFormFrame();
        const QRect bank(mapFromGlobal(frame.topLeft()), frame.size());
        const QRect page(RubricsPage->mapTo(this, QPoint(0, 0)), RubricsPage->size());
        // Where the page's views end without a reserve (the page keeps its own margin).
        const int viewsRight = page.right() - 6;
        if (bank.intersects(rect()) && bank.left() - kBankGap <= viewsRight) {
            reserve = viewsRight - (bank.left() - kBankGap) + 1;
            // Options reaching under the bank go below it, with everything beneath them.
            const QList<QWidget*> below = {RetrieveZIPCheckBox, RetrieveEmailFromSiteCheckBox,
                                           ScanPagesLimitEdit, PagesLabel, RetrieveINNFromSiteCheckBox};
            for (const QWidget* w : below)
                if (w->geometry().right() >= bank.left() - kBankGap)
                    tabsHeight =
                        bank.bottom() + kBankGap - ModePageControl->mapTo(this, QPoint(0, 0)).y() + 1;
        }
    }
    if (catsBankRoom_->sizeHint().width() != reserve) {
        catsBankRoom_->changeSize(reserve, 0, QSizePolicy::Preferred, QSizePolicy::Minimum);
        RubricsPage->layout()->invalidate();
    }
    ModePageControl->setMinimumHeight(tabsHeight);
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!formShown_)
        return;
    FormConstrainedResize();
    // A maximise or restore reports the new size before the new position: the move that
    // follows it places the bank again.
    placeOnMove_ = true;
    QTimer::singleShot(250, this, [this] { placeOnMove_ = false; });
}

void TMainForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (!formShown_)
        return;
    if (!framedPlacementDone_ && frameGeometry() != geometry())
        PlaceCatsForm(true);
    else if (placeOnMove_)
        FormConstrainedResize();
}

void TMainForm::FormConstrainedResize() {
    PlaceCatsForm(false);
}

void TMainForm::CatsListBoxDblClick() {
    if (!catsForm_)
        return;
    if (catsForm_->isHidden())
        catsForm_->show();
    if (const QListWidgetItem* current = CatsListBox->currentItem())
        catsForm_->AddRubric(current->text());
}

void TMainForm::RubricsPageShow() {
    CatsFormShowTimer->setInterval(catsFormShowDelay_);
    if (isActiveWindow())
        CatsFormShowTimer->start();
}

void TMainForm::QueriesPageShow() {
    if (catsForm_)
        catsForm_->hide();
}

void TMainForm::CatsFormShowTimerTimer() {
    CatsFormShowTimer->stop();
    if (!catsForm_)
        return;
    catsForm_->show();
    activateWindow();
    // A window manager that raises the active window must not bury the bank under it.
    catsForm_->raise();
}

// ---- run control ----------------------------------------------------------------------

THarvestMode TMainForm::SelectedMode() const {
    return ModePageControl->currentWidget() == QueriesPage ? THarvestMode::Queries : THarvestMode::Rubrics;
}

HarvestSettings TMainForm::CollectSettings() {
    HarvestSettings s;
    s.Mode = SelectedMode();
    for (int i = 0; i < CitiesListBox->count(); ++i) {
        const QListWidgetItem* item = CitiesListBox->item(i);
        if (item->isSelected())
            s.Cities.append({item->text(), item->data(Qt::UserRole).toString()});
    }
    runUsesBank_ = catsForm_ && catsForm_->Count() > 0;
    if (runUsesBank_) {
        catsForm_->BankList()->selectAll();
        s.RubricLines = SelectedTexts(catsForm_->BankList());
        s.FromRubricBank = true;
    } else {
        s.RubricLines = SelectedTexts(CatsListBox);
        s.AllRubricsSelected = s.RubricLines.size() == CatsListBox->count();
    }
    s.Queries = SelectedTexts(KeywordsListBox);
    s.RetrieveZIP = RetrieveZIPCheckBox->isChecked();
    s.RetrieveEmailFromSite = RetrieveEmailFromSiteCheckBox->isChecked();
    s.RetrieveINNFromSite = RetrieveINNFromSiteCheckBox->isChecked();
    s.PageLimit = ScanPagesLimitEdit->value();
    return s;
}

void TMainForm::StartButtonClick() {
    if (CitiesListBox->selectedItems().isEmpty()) {
        AppendLog(kNoCity);
        return;
    }
    const THarvestMode mode = SelectedMode();
    // The rubric list itself must have a selection, even when the bank would be harvested.
    if (mode == THarvestMode::Rubrics && CatsListBox->selectedItems().isEmpty()) {
        AppendLog(kNoRubric);
        return;
    }
    if (mode == THarvestMode::Queries && KeywordsListBox->selectedItems().isEmpty()) {
        AppendLog(kNoQuery);
        return;
    }
    if (!LockDataDirForRun())
        return;
    if (InterruptedRunExists(app_.DataDir)) {
        // A new run overwrites current.csv, the only copy of what the interrupted one collected.
        if (!dialogs_.AskYesNo(this, kInterruptedCaption, InterruptedRunQuestion(app_.DataDir))) {
            dataDirLock_.Release();
            return;
        }
        if (!RemoveRunState(app_.DataDir)) {
            dialogs_.ShowMessage(this, kAttention,
                                 QStringLiteral("Не удалось удалить ") + RunStatePath(app_.DataDir),
                                 TMessageIcon::Warning);
            dataDirLock_.Release();
            return;
        }
    }
    StartRun(CollectSettings());
}

bool TMainForm::LockDataDirForRun() {
    // A folder where no lock file can be made is left to the start's own check of it.
    if (dataDirLock_.Acquire(app_.DataDir) || !dataDirLock_.Busy())
        return true;
    dialogs_.ShowMessage(this, kAttention, dataDirLock_.RefusalText(), TMessageIcon::Warning);
    return false;
}

void TMainForm::StartRun(const HarvestSettings& settings) {
    if (const QString problem = DataDirProblem(app_.DataDir); !problem.isEmpty()) {
        dialogs_.ShowMessage(this, kAttention, problem, TMessageIcon::Warning);
        dataDirLock_.Release();
        return;
    }
    auto* job = new TScraper(app_, env_.Timings);
    currentScraper_ = job;
    job->SetConsole(this);
    job->SetSettings(settings);
    job->start();
    PauseLookTimer->start();
}

void TMainForm::ContinueInterruptedButtonClick() {
    if (IsLiveJob(currentScraper_))
        return;
    if (!LockDataDirForRun())
        return;
    TRunState state;
    TColumnStore records;
    QString error;
    // Checked before the start, so that a refusal is a message rather than a run that ends at once.
    if (!ReadRunState(app_.DataDir, state, error) || !ReadRecordsOfRun(app_.DataDir, state, records, error)) {
        dataDirLock_.Release();
        dialogs_.ShowMessage(this, kAttention,
                             QStringLiteral("Прерванный сбор продолжить нельзя:\r\n") + error,
                             TMessageIcon::Warning);
        UpdateInterruptedRunCommand();
        return;
    }
    // The options and the page field show what the run works with; the page field stays live.
    RetrieveZIPCheckBox->setChecked(state.Settings.RetrieveZIP);
    RetrieveEmailFromSiteCheckBox->setChecked(state.Settings.RetrieveEmailFromSite);
    RetrieveINNFromSiteCheckBox->setChecked(state.Settings.RetrieveINNFromSite);
    ScanPagesLimitEdit->setValue(state.Settings.PageLimit);
    runUsesBank_ = false;
    state.Settings.Resume = true;
    StartRun(state.Settings);
}

void TMainForm::UpdateInterruptedRunCommand() {
    const bool present = InterruptedRunExists(app_.DataDir);
    ContinueInterruptedButton->setEnabled(present && !IsLiveJob(currentScraper_));
    ContinueInterruptedButton->setToolTip(present ? InterruptedRunHint(app_.DataDir) : QString());
}

void TMainForm::PauseButtonClick() {
    PauseOrResumeJob(currentScraper_, *this, *ResumeTimer);
    SyncPausedLook();
}

void TMainForm::ResumeTimerTimer() {
    ResumeJobOnTimer(currentScraper_, *this, *ResumeTimer);
    SyncPausedLook();
}

void TMainForm::SyncPausedLook() {
    const bool paused = IsLiveJob(currentScraper_) && currentScraper_->IsPaused();
    PauseButton->setChecked(paused);
    if (paused == pausedLook_)
        return;
    pausedLook_ = paused;
    setWindowTitle(paused ? kTitle + kPausedMark : kTitle);
    ShowBarHint(ProgressBar);
    ShowBarHint(StagesProgressBar);
}

void TMainForm::StopButtonClick() {
    if (!IsLiveJob(currentScraper_))
        return;
    if (!dialogs_.AskYesNo(this, kConfirmStopCaption, kConfirmStop))
        return;
    // The question ran an event loop: the job may have ended meanwhile.
    if (StopJob(currentScraper_, *this)) {
        ProgressBar->setValue(0);
        StagesProgressBar->setValue(0);
    }
    SyncPausedLook();
}

void TMainForm::RetrieveEmailFromSiteCheckBoxClick() {
    if (!RetrieveEmailFromSiteCheckBox->isChecked())
        RetrieveINNFromSiteCheckBox->setChecked(false);
}

void TMainForm::RetrieveINNFromSiteCheckBoxClick() {
    if (RetrieveINNFromSiteCheckBox->isChecked())
        RetrieveEmailFromSiteCheckBox->setChecked(true);
}

void TMainForm::StartLoader(TListLoader* loader, IListView* view) {
    TListLoaderConsole console;
    console.NotificationTarget = this;
    console.ListBox = view;
    console.LogsMemo = this;
    console.Cursor = this;
    loader->SetConsole(console);
    loaders_.removeAll(nullptr);
    loaders_.append(QPointer<QThread>(loader));
    loader->start();
}

void TMainForm::SyncCitiesButtonClick() {
    StartLoader(new TCitiesListLoader(app_, env_.Timings), &citiesView_);
}

void TMainForm::SyncCatsButtonClick() {
    StartLoader(new TCatsListLoader(app_, env_.Timings), &catsView_);
}

// ---- closing --------------------------------------------------------------------------

void TMainForm::closeEvent(QCloseEvent* event) {
    FormClose();
    QWidget::closeEvent(event);
}

void TMainForm::FormClose() {
    // Closed before start-up had loaded the lists (never on the screen): the lists are empty and
    // would wipe the saved selections.
    if (formShown_) {
        try {
            WriteSavedSelections(app_.DataDir, SelectedTexts(CitiesListBox),
                                 catsForm_ ? catsForm_->Lines() : QStringList(), SelectedTexts(CatsListBox),
                                 SelectedTexts(KeywordsListBox));
        } catch (const std::exception& e) {
            qWarning("%s", e.what());
        }
    }
    if (catsForm_)
        catsForm_->hide();
    // A job left running would die in the middle of writing the current table and never write
    // its log file; it is asked to stop and given time for its end steps instead.
    StopJob(currentScraper_, *this);
    WaitForWorkers();
}

void TMainForm::WaitForWorkers() {
    QPointer<TScraper> job(currentScraper_);
    auto busy = [this] {
        if (currentScraper_)
            return true;
        for (const QPointer<QThread>& l : loaders_)
            if (l && !l->isFinished())
                return true;
        return false;
    };
    if (!busy() && !job)
        return;
    SetBusy(true);
    const auto normal = qScopeGuard([this] { SetBusy(false); });
    QElapsedTimer clock;
    clock.start();
    while (busy() && clock.elapsed() < env_.CloseWaitMs) {
        // The workers' notifications need this thread's event loop while we wait.
        QEventLoop loop;
        QTimer::singleShot(int(qMax<qint64>(1, env_.CloseWaitMs - clock.elapsed())), &loop,
                           &QEventLoop::quit);
        connect(this, &TMainForm::runEnded, &loop, &QEventLoop::quit);
        for (const QPointer<QThread>& l : loaders_)
            if (l)
                connect(l, &QThread::finished, &loop, &QEventLoop::quit);
        if (busy())
            loop.exec();
    }
    // After its end notification the job only returns from its thread body.
    if (job && !currentScraper_)
        job->wait(int(qMax<qint64>(1, env_.CloseWaitMs - clock.elapsed())));
}

// ---- console operations ---------------------------------------------------------------

void TMainForm::ClearLog() {
    LogsMemo->clear();
    logEmpty_ = true;
}

void TMainForm::AppendLog(const QString& line) {
    // An empty document already has one (empty) block; the first line goes into it, so that an
    // empty first line still counts as a line.
    QTextCursor cursor(LogsMemo->document());
    cursor.movePosition(QTextCursor::End);
    if (!logEmpty_)
        cursor.insertBlock();
    cursor.insertText(line);
    logEmpty_ = false;
    QScrollBar* bar = LogsMemo->verticalScrollBar();
    bar->setValue(bar->maximum());
}

int TMainForm::LogLineCount() const {
    return logEmpty_ ? 0 : LogsMemo->document()->blockCount();
}

QStringList TMainForm::LogLines() const {
    QStringList lines;
    if (logEmpty_)
        return lines;
    lines.reserve(LogsMemo->document()->blockCount());
    for (QTextBlock b = LogsMemo->document()->begin(); b.isValid(); b = b.next())
        lines.append(b.text());
    return lines;
}

void TMainForm::SaveLog(const QString& path, const QStringList& extraLines) {
    // Block by block: a copy of a long log as strings would cost several times its text.
    QTextBlock block = logEmpty_ ? QTextBlock() : LogsMemo->document()->begin();
    qsizetype extra = 0;
    WriteLegacyLines(path, [&](QByteArray& out) {
        if (block.isValid()) {
            out += ToLegacy(block.text());
            block = block.next();
        } else if (extra < extraLines.size()) {
            out += ToLegacy(extraLines[extra++]);
        } else {
            return false;
        }
        return true;
    });
}

void TMainForm::SetBar(QProgressBar* bar, int position, int maximum, const QString& hint) {
    // A range of 0..0 would turn the bar into a busy indicator; an empty bar shows the same.
    bar->setRange(0, qMax(1, maximum));
    bar->setValue(qBound(0, position, qMax(0, maximum)));
    bar->setProperty(kJobHint, hint);
    ShowBarHint(bar);
}

void TMainForm::ShowBarHint(QProgressBar* bar) {
    const QString hint = bar->property(kJobHint).toString();
    if (!pausedLook_)
        bar->setToolTip(hint);
    else
        bar->setToolTip(hint.isEmpty() ? QStringLiteral("пауза") : hint + kPausedMark);
}

void TMainForm::SetWorkBar(int position, int maximum, const QString& hint) {
    SetBar(ProgressBar, position, maximum, hint);
}

void TMainForm::SetStageBar(int position, int maximum, const QString& hint) {
    SetBar(StagesProgressBar, position, maximum, hint);
}

void TMainForm::EnableRunControls(bool enabled) {
    const QList<QWidget*> controls = {CitiesListBox,
                                      CatsListBox,
                                      KeywordsListBox,
                                      ModePageControl,
                                      StartButton,
                                      SelectAllCitiesButton,
                                      SelectAllCatsButton,
                                      RetrieveZIPCheckBox,
                                      RetrieveEmailFromSiteCheckBox,
                                      RetrieveINNFromSiteCheckBox};
    for (QWidget* w : controls)
        w->setEnabled(enabled);
    // A run harvesting the bank holds the bank's list too.
    if (catsForm_ && (runUsesBank_ || enabled))
        catsForm_->BankList()->setEnabled(enabled);
    // Back on in RunEnded, once the job is dropped.
    if (!enabled)
        ContinueInterruptedButton->setEnabled(false);
}

void TMainForm::ArmResumeTimer(int ms) {
    ResumeTimer->setInterval(ms);
    ResumeTimer->start();
}

void TMainForm::OpenResultTable(const QString& path) {
    dialogs_.OpenDocument(path);
}

void TMainForm::ReportCrash(const QString& report) {
    dialogs_.ShowMessage(this, QStringLiteral("Kestrune"), report, TMessageIcon::Error);
}

void TMainForm::RunEnded(TScraper* job) {
    if (currentScraper_ == job)
        currentScraper_ = nullptr;
    dataDirLock_.Release();
    runUsesBank_ = false;
    PauseLookTimer->stop();
    SyncPausedLook();
    // run.ini is gone when the run completed, and left when it was stopped.
    UpdateInterruptedRunCommand();
    emit runEnded();
}

void TMainForm::SetBusy(bool busy) {
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}
