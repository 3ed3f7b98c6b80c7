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
#include "lists/uCatsListLoader.h"
#include "lists/uCitiesListLoader.h"
#include "runstate/uInterruptedRun.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSpinBox>
#include <QStyle>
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

// An empty list says how to fill it (the first start has no list files).
const char* const kPlaceholder = "placeholderText";
const QString kNoCitiesYet = QStringLiteral("Нажмите «Обновить список», чтобы загрузить города");
const QString kNoCatsYet = QStringLiteral("Нажмите «Обновить список», чтобы загрузить рубрики");

const QString kConfirmStopCaption = QStringLiteral("Остановка сбора");
const QString kConfirmStop =
    QStringLiteral("Остановить сбор? Собранное останется в current.csv, сбор можно будет продолжить.");

const QString kPauseCaption = QStringLiteral("пауза");
const QString kResumeCaption = QStringLiteral("продолжить");
const QString kFailurePauseHint =
    QStringLiteral("Программа сама приостановила сбор после ошибки и продолжит его по таймеру. "
                   "Нажмите, чтобы не продолжать до команды «продолжить».");
const QString kStatusSeparator = QStringLiteral(" · ");

// The remembered window state, beside the selection files.
const QString kWindowStateFile = QStringLiteral("window.ini");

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
    // Light colours, so that the bar's text reads over the filled part as well.
    b->setTextVisible(true);
    b->setFormat(QString());
    b->setAlignment(Qt::AlignCenter);
    b->setFixedHeight(b->fontMetrics().height() + 4);
    b->setRange(0, 1);
    b->setValue(0);
    b->setStyleSheet(
        QStringLiteral("QProgressBar { border: 1px solid #808080; background: #f0f0f0; color: black; }"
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

QString ClockText(qint64 ms) {
    const qint64 s = qMax<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString RunStatusLine(const TLiveFigures& figures, qint64 elapsedMs, double progress) {
    QString line = QStringLiteral("Собрано: %1 · не загружено: %2 · запросов: %3 · прошло %4")
                       .arg(figures.Collected)
                       .arg(figures.NotLoaded)
                       .arg(figures.Requests)
                       .arg(ClockText(elapsedMs));
    // Nothing done yet gives no rate to go by.
    if (progress > 0 && progress < 1 && elapsedMs > 0)
        line += QStringLiteral(" · осталось ≈ ") +
                ClockText(qint64(double(elapsedMs) * (1 - progress) / progress));
    return line;
}

double RunProgress(int stage, int stages, int work, int works) {
    if (stages <= 0 || stage <= 0)
        return 0;
    double done = qMin(stage, stages) - 1;
    if (works > 0)
        done += double(qBound(0, work, works)) / works;
    return done / stages;
}

bool RunEndIsLossy(const TRunSummary& summary, TRunEnd end) {
    return summary.Lossy() || end == TRunEnd::GaveUpSome || end == TRunEnd::NothingLoaded;
}

QStringList RunEndLines(const TRunSummary& summary, TRunEnd end, const TLiveFigures& figures) {
    QStringList lines;
    const bool lossy = RunEndIsLossy(summary, end);
    switch (end) {
    case TRunEnd::Stopped:
        lines << QStringLiteral("Сбор остановлен. Собранное осталось в current.csv, сбор можно продолжить.");
        break;
    case TRunEnd::Failed:
        lines << QStringLiteral("Сбор прерван ошибкой. Собранное осталось в current.csv.");
        break;
    case TRunEnd::NothingLoaded:
        lines << QStringLiteral("Сбор завершён с потерями: не загружено ничего.");
        break;
    default:
        lines << (lossy ? QStringLiteral("Сбор завершён с потерями.")
                        : QStringLiteral("Сбор завершён без потерь."));
        break;
    }
    if (!summary.TablePath.isEmpty())
        lines << QStringLiteral("Строк в таблице: %1, из них новых в этом сборе: %2")
                     .arg(summary.RowsInTable)
                     .arg(summary.NewInRun);
    else
        lines << QStringLiteral("Таблица не записана; собрано организаций: %1").arg(figures.Collected);
    if (lossy) {
        lines << QStringLiteral("Не загружено после повторов: страниц %1, организаций %2")
                     .arg(summary.LostPages)
                     .arg(summary.LostFirms);
        if (summary.CappedFirms > 0)
            lines << QStringLiteral(
                         "Сервис отдаёт не все страницы списков: пропущено примерно %1 организаций")
                         .arg(summary.CappedFirms);
    }
    if (summary.NoContacts)
        lines << NoContactsNotice();
    if (!summary.TablePath.isEmpty())
        lines << QStringLiteral("Таблица: ") + QFileInfo(summary.TablePath).fileName();
    if (!summary.WorkbookPath.isEmpty())
        lines << QStringLiteral("Книга: ") + QFileInfo(summary.WorkbookPath).fileName();
    if (!summary.LostPath.isEmpty())
        lines << QStringLiteral("Список пропущенных: ") + QFileInfo(summary.LostPath).fileName();
    return lines;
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
    list_->setEnabled(enabled && !(locked_ && *locked_));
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

    // What the views need, at most 90% of the screen's free area whatever the scale (they scroll
    // beyond it); the remembered geometry, when there is one, replaces it later.
    QSize first = QSize(771, 532).expandedTo(ViewsNeed());
    if (const QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        first = first.boundedTo(QSize(area.width() * 9 / 10, area.height() * 9 / 10));
        resize(first);
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    } else {
        resize(first);
    }

    citiesView_ = TListBoxView(CitiesListBox, &runLocked_);
    catsView_ = TListBoxView(CatsListBox, &runLocked_);
    ApplyTabOrder();
}

void TMainForm::BuildListViews() {
    // Cities.
    CitiesLabel = NewLabel(this, "Label1", QStringLiteral("Города"));
    SyncCitiesButton = NewButton(this, "SyncCitiesButton", QStringLiteral("Обновить список"));
    CitiesListBox = NewList(this, "CitiesListBox");
    CitiesListBox->setMouseTracking(true);
    CitiesListBox->setProperty(kPlaceholder, kNoCitiesYet);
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
    CatsListBox->setProperty(kPlaceholder, kNoCatsYet);
    FilterLabel = NewLabel(RubricsPage, "FilterLabel", QString());
    FilterLabel->hide();
    ClearFilterButton = NewButton(RubricsPage, "ClearFilterButton", QStringLiteral("×"));
    ClearFilterButton->setToolTip(QStringLiteral("Сбросить фильтр: показать все рубрики"));
    ClearFilterButton->hide();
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
    PauseButton->setEnabled(false);
    StopButton = NewButton(this, "StopButton", QStringLiteral("стоп"));
    StopButton->setEnabled(false);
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
    LogsMemo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    ProgressBar = NewGradientBar(this, "ProgressBar", QStringLiteral("#5fbf5f"), QStringLiteral("#c2efc2"));
    StagesProgressBar =
        NewGradientBar(this, "StagesProgressBar", QStringLiteral("#6f8fd8"), QStringLiteral("#c6e6f7"));
    StatusLabel = NewLabel(this, "StatusLabel", QString());
    StatusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    RunEndPanel = new QFrame(this);
    RunEndPanel->setObjectName(QStringLiteral("RunEndPanel"));
    RunEndPanel->setFrameShape(QFrame::StyledPanel);
    RunEndPanel->setAutoFillBackground(true);
    RunEndIcon = NewLabel(RunEndPanel, "RunEndIcon", QString());
    RunEndText = NewLabel(RunEndPanel, "RunEndText", QString());
    RunEndText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // No word wrap: a height that depends on the width would make the views scroll.
    OpenTableButton = NewButton(RunEndPanel, "OpenTableButton", QStringLiteral("Открыть таблицу"));
    OpenFolderButton = NewButton(RunEndPanel, "OpenFolderButton", QStringLiteral("Открыть папку"));
    OpenLostButton = NewButton(RunEndPanel, "OpenLostButton", QStringLiteral("Список пропущенных"));
    CloseRunEndButton = NewButton(RunEndPanel, "CloseRunEndButton", QStringLiteral("Скрыть"));
    RunEndPanel->hide();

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
    {
        // The active filter stands in the head row, before the refresh command.
        auto* v = static_cast<QBoxLayout*>(RubricsPage->layout()->itemAt(0)->layout());
        auto* head = static_cast<QBoxLayout*>(v->itemAt(0)->layout());
        const int at = head->indexOf(SyncCatsButton) - 1; // before the stretch
        head->insertWidget(at, ClearFilterButton);
        head->insertWidget(at, FilterLabel);
    }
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
    // The end panel takes its room from the log, not from the screen.
    auto* logColumn = new QVBoxLayout;
    logColumn->addWidget(LogsMemo, 1);
    logColumn->addWidget(RunEndPanel);
    auto* logRow = new QHBoxLayout;
    logRow->addLayout(logColumn, 1);
    logRow->addLayout(commands);

    // On a small screen or at a large scale the views scroll inside the window rather than
    // make it taller than the screen.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("ViewsScrollArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* views = new QWidget;
    views->setObjectName(QStringLiteral("Views"));
    scroll->setWidget(views);
    views->installEventFilter(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(scroll, 1);

    auto* root = new QVBoxLayout(views);
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(6);
    root->addLayout(lists, 5);
    root->addLayout(options);
    root->addWidget(LogsLabel);
    root->addLayout(logRow, 3);

    auto* panel = new QHBoxLayout(RunEndPanel);
    panel->setContentsMargins(8, 6, 8, 6);
    panel->addWidget(RunEndIcon, 0, Qt::AlignTop);
    panel->addWidget(RunEndText, 1);
    auto* panelCommands = new QGridLayout;
    panelCommands->addWidget(OpenTableButton, 0, 0);
    panelCommands->addWidget(OpenFolderButton, 0, 1);
    panelCommands->addWidget(OpenLostButton, 1, 0);
    panelCommands->addWidget(CloseRunEndButton, 1, 1);
    panel->addLayout(panelCommands);

    // The run's state stays in view below the views, whatever they scroll.
    auto* state = new QVBoxLayout;
    state->setContentsMargins(8, 0, 8, 8);
    state->setSpacing(6);
    state->addWidget(ProgressBar);
    state->addWidget(StagesProgressBar);
    state->addWidget(StatusLabel);
    outer->addLayout(state);
}

QList<QWidget*> TMainForm::TabOrder() const {
    // Top to bottom, left to right within a row; both pages' views are listed, and the hidden
    // page's are skipped. A new command goes in where it stands on the screen.
    return {SyncCitiesButton,
            CitiesListBox,
            SelectAllCitiesButton,
            ModePageControl,
            ClearFilterButton,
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
            OpenDataDirButton,
            OpenTableButton,
            OpenFolderButton,
            OpenLostButton,
            CloseRunEndButton};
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
    // A first start centres the two windows side by side where the screen is wide enough, so
    // that the bank stands beside the main window rather than over it.
    if (catsForm_ && !geometryRestored_ && screen()) {
        const QRect area = screen()->availableGeometry();
        const int frame = 10; // the window manager's borders, not known before the first showing
        const int both = width() + frame + CatsFormFrame().width() + frame - 14;
        if (both <= area.width())
            move(area.x() + (area.width() - both) / 2, y());
    }
}

void TMainForm::ConnectCommands() {
    connect(StartButton, &QPushButton::clicked, this, &TMainForm::StartButtonClick);
    connect(PauseButton, &QPushButton::clicked, this, &TMainForm::PauseButtonClick);
    connect(StopButton, &QPushButton::clicked, this, &TMainForm::StopButtonClick);
    connect(ContinueInterruptedButton, &QPushButton::clicked, this,
            &TMainForm::ContinueInterruptedButtonClick);
    connect(OpenDataDirButton, &QPushButton::clicked, this, [this] { OpenFromPanel(app_.DataDir); });
    connect(ResumeTimer, &QTimer::timeout, this, &TMainForm::ResumeTimerTimer);
    connect(CatsFormShowTimer, &QTimer::timeout, this, &TMainForm::CatsFormShowTimerTimer);
    connect(PauseLookTimer, &QTimer::timeout, this, &TMainForm::SyncPausedLook);
    connect(ClearFilterButton, &QPushButton::clicked, this, [this] { ApplyRubricFilter(QString()); });
    connect(OpenTableButton, &QPushButton::clicked, this, [this] {
        OpenFromPanel(runEndSummary_.WorkbookPath.isEmpty() ? runEndSummary_.TablePath
                                                            : runEndSummary_.WorkbookPath);
    });
    connect(OpenFolderButton, &QPushButton::clicked, this, [this] {
        const QString table = runEndSummary_.TablePath;
        OpenFromPanel(table.isEmpty() ? app_.DataDir : QFileInfo(table).absolutePath());
    });
    connect(OpenLostButton, &QPushButton::clicked, this, [this] { OpenFromPanel(runEndSummary_.LostPath); });
    connect(CloseRunEndButton, &QPushButton::clicked, this, [this] {
        RunEndPanel->hide();
        runEndLines_.clear();
    });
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
    auto* bankKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this);
    bankKey->setAutoRepeat(false);
    connect(bankKey, &QShortcut::activated, this, &TMainForm::ShowCatsForm);
    CatsListBox->installEventFilter(this);

    LogsMemo->installEventFilter(this);
    // The log follows new lines only while the operator has it at the bottom, so that it can be
    // read back during a run. Lines laid out late (wrapped) lengthen it without a scroll.
    QScrollBar* logBar = LogsMemo->verticalScrollBar();
    connect(logBar, &QScrollBar::valueChanged, this, [this, logBar](int value) {
        if (!movingLog_)
            followLog_ = value >= logBar->maximum();
    });
    connect(logBar, &QScrollBar::rangeChanged, this, [this] { FollowLog(); });
    connect(logBar, &QScrollBar::sliderReleased, this, [this] { FollowLog(); });
    CitiesListBox->viewport()->installEventFilter(this);
    CatsListBox->viewport()->installEventFilter(this);
    RubricsPage->installEventFilter(this);
    QueriesPage->installEventFilter(this);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && watched->objectName() == QLatin1String("Views"))
        QTimer::singleShot(0, this, &TMainForm::FitWindowToViews);
    if (watched == LogsMemo && IsCtrlA(event)) {
        LogsMemo->selectAll();
        return true;
    }
    if (watched == LogsMemo &&
        (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        // In the log, Ctrl+F finds text in it rather than filter the rubrics.
        const auto* key = static_cast<const QKeyEvent*>(event);
        const bool find = key->key() == Qt::Key_F && key->modifiers() == Qt::ControlModifier;
        const bool next = key->key() == Qt::Key_F3 && key->modifiers() == Qt::NoModifier;
        if (find || next) {
            event->accept();
            if (event->type() == QEvent::KeyPress)
                find ? FindInLog() : FindNextInLog();
            return true;
        }
    }
    if (watched == CatsListBox && event->type() == QEvent::KeyPress &&
        static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Insert) {
        CatsListBoxDblClick();
        return true;
    }
    if (event->type() == QEvent::Paint &&
        (watched == CitiesListBox->viewport() || watched == CatsListBox->viewport())) {
        auto* list = static_cast<QListWidget*>(static_cast<QWidget*>(watched)->parentWidget());
        if (list->count() == 0) {
            QPainter p(list->viewport());
            p.setPen(list->palette().color(QPalette::PlaceholderText));
            p.drawText(list->viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                       list->property(kPlaceholder).toString());
            return true;
        }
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
    RestoreWindowState();
    UpdateStatusLine();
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
    RestoreBankLines();
    UpdateInterruptedRunCommand();
    formShown_ = true;
    OfferInterruptedRun();
}

void TMainForm::OfferInterruptedRun() {
    if (!InterruptedRunExists(app_.DataDir))
        return;
    const TInterruptedRunSummary summary = SummariseInterruptedRun(app_.DataDir);
    // One that cannot be read is for the command, whose message says why.
    if (summary.Cities.isEmpty() || !summary.Error.isEmpty())
        return;
    const QString question = QStringLiteral("Продолжить прерванный сбор (%1, %2 организаций)?")
                                 .arg(summary.Cities)
                                 .arg(summary.Records);
    if (dialogs_.AskYesNo(this, kInterruptedCaption, question))
        ContinueInterruptedButtonClick();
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
    // A first start has no list: the list's own text says how to load it.
    if (!QFileInfo::exists(path)) {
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
        allCats_ = ListTexts(CatsListBox);
        return;
    }
    RememberSelection(CatsListBox, rememberedCats_);
    QStringList lines;
    ReadTextFile(path, lines);
    allCats_ = lines;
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
    if (runLocked_)
        return; // the list is the run's while it lasts
    ApplyRubricFilter(
        dialogs_.AskText(this, QStringLiteral("Фильтрация списка"), QStringLiteral("Задайте фильтр")));
}

void TMainForm::ApplyRubricFilter(const QString& filter) {
    catsFilter_ = filter;
    const auto shown = qScopeGuard([this] { ShowFilterState(); });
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

void TMainForm::ShowFilterState() {
    FilterLabel->setText(QStringLiteral("фильтр: «%1»").arg(catsFilter_));
    FilterLabel->setVisible(!catsFilter_.isEmpty());
    ClearFilterButton->setVisible(!catsFilter_.isEmpty());
    // The filter's own line stands where the hint how to set one was.
    RubricsNoteLabel->setVisible(catsFilter_.isEmpty());
}

QSize TMainForm::ViewsNeed() const {
    const auto* scroll = findChild<QScrollArea*>(QStringLiteral("ViewsScrollArea"));
    // The views' own need, and the run's state below them.
    const int below = layout()->minimumSize().height() - scroll->minimumSizeHint().height();
    return scroll->widget()->minimumSizeHint() + QSize(0, below);
}

void TMainForm::FitWindowToViews() {
    if (isMaximized() || isFullScreen() || !screen())
        return;
    const QSize need = ViewsNeed();
    if (need.width() <= width() && need.height() <= height())
        return;
    // Grows to what the views need, within 90% of the screen's free area; past that they scroll.
    const QRect area = screen()->availableGeometry();
    const QSize size =
        need.expandedTo(this->size()).boundedTo(QSize(area.width() * 9 / 10, area.height() * 9 / 10));
    if (size == this->size())
        return;
    resize(size);
    // Wholly on the screen.
    QRect frame = frameGeometry();
    frame.moveRight(qMin(frame.right(), area.right()));
    frame.moveBottom(qMin(frame.bottom(), area.bottom()));
    frame.moveLeft(qMax(frame.left(), area.left()));
    frame.moveTop(qMax(frame.top(), area.top()));
    if (frame.topLeft() != frameGeometry().topLeft())
        move(frame.topLeft());
}

QStringList TMainForm::SelectedRubricLines() const {
    if (catsFilter_.isEmpty())
        return SelectedTexts(CatsListBox);
    // The view's own selection, and what earlier views selected among the lines it hides.
    const QStringList shown = ListTexts(CatsListBox);
    QStringList chosen = SelectedTexts(CatsListBox);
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

void TMainForm::FindInLog() {
    const QString what = dialogs_.AskText(this, QStringLiteral("Поиск в логе"), QStringLiteral("Что найти?"));
    if (what.isEmpty())
        return;
    logFind_ = what;
    FindNextInLog();
}

void TMainForm::FindNextInLog() {
    if (logFind_.isEmpty())
        return;
    if (LogsMemo->find(logFind_))
        return;
    // From the top once more.
    QTextCursor top = LogsMemo->textCursor();
    top.movePosition(QTextCursor::Start);
    LogsMemo->setTextCursor(top);
    LogsMemo->find(logFind_);
}

void TMainForm::ShowCatsForm() {
    if (!catsForm_)
        return;
    ModePageControl->setCurrentWidget(RubricsPage);
    catsForm_->show();
    catsForm_->raise();
    catsForm_->activateWindow();
    catsForm_->BankList()->setFocus(Qt::ShortcutFocusReason);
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
    // The tab page's corner in its tab control's coordinates, read as a point of this window.
    const QPoint corner = RubricsPage->mapTo(ModePageControl, QPoint(0, 0));
    // Beside the main window's right edge (over its last few pixels) when the screen has room,
    // else inside it; always wholly on the screen that holds the main window. The same rule at
    // every placement, so that a restore puts the bank back where it was.
    QRect bank(QPoint(main.x() + main.width() - 14, mapToGlobal(corner).y() + 9), CatsFormFrame().size());
    if (const QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        if (bank.right() > area.right())
            bank.moveRight(qMin(main.right(), area.right()));
        bank.moveRight(qMin(bank.right(), area.right()));
        bank.moveLeft(qMax(bank.left(), area.left()));
        bank.moveBottom(qMin(bank.bottom(), area.bottom()));
        bank.moveTop(qMax(bank.top(), area.top()));
    }
    catsForm_->move(bank.topLeft());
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
    // A maximise or restore reports the new size before the new position: the move that
    // follows it places the bank again.
    FormConstrainedResize();
}

void TMainForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (!formShown_)
        return;
    if (!framedPlacementDone_ && frameGeometry() != geometry())
        PlaceCatsForm(true);
    else
        FormConstrainedResize(); // the bank follows the main window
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
        s.RubricLines = SelectedRubricLines();
        s.AllRubricsSelected = s.RubricLines.size() == allCats_.size();
    }
    runHiddenRubrics_ = 0;
    if (!runUsesBank_ && !catsFilter_.isEmpty()) {
        const QStringList shown = ListTexts(CatsListBox);
        for (const QString& line : s.RubricLines)
            if (!shown.contains(line))
                ++runHiddenRubrics_;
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
    // A bank with rubrics is harvested in place of the list's selection, which it does not need.
    const bool bank = catsForm_ && catsForm_->Count() > 0;
    if (mode == THarvestMode::Rubrics && !bank && SelectedRubricLines().isEmpty()) {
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
    RunEndPanel->hide();
    runEndLines_.clear();
    lastFigures_ = {};
    runElapsedMs_ = 0;
    runClock_.start();
    LockRunControls(true);
    job->start();
    PauseLookTimer->start();
    UpdateStatusLine();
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
    runHiddenRubrics_ = 0;
    ShowRunSelection(state.Settings);
    state.Settings.Resume = true;
    StartRun(state.Settings);
}

void TMainForm::ShowRunSelection(const HarvestSettings& settings) {
    CitiesListBox->clearSelection();
    QStringList cities;
    for (const TCityChoice& c : settings.Cities)
        cities << c.Name;
    SelectMatching(CitiesListBox, cities);
    if (settings.Mode == THarvestMode::Queries) {
        ModePageControl->setCurrentWidget(QueriesPage);
        KeywordsListBox->clearSelection();
        SelectMatching(KeywordsListBox, settings.Queries);
        return;
    }
    ModePageControl->setCurrentWidget(RubricsPage);
    if (settings.FromRubricBank && catsForm_) {
        catsForm_->SetLines(settings.RubricLines);
        return;
    }
    if (!catsFilter_.isEmpty())
        ApplyRubricFilter(QString());
    CatsListBox->clearSelection();
    SelectMatching(CatsListBox, settings.RubricLines);
}

void TMainForm::UpdateInterruptedRunCommand() {
    const bool present = InterruptedRunExists(app_.DataDir);
    ContinueInterruptedButton->setEnabled(present && !IsLiveJob(currentScraper_));
    ContinueInterruptedButton->setToolTip(present ? InterruptedRunHint(app_.DataDir) : QString());
}

void TMainForm::PauseButtonClick() {
    PauseOrResumeJob(currentScraper_, *ResumeTimer);
    SyncPausedLook();
}

void TMainForm::ResumeTimerTimer() {
    ResumeJobOnTimer(currentScraper_, *ResumeTimer);
    SyncPausedLook();
}

void TMainForm::SyncPausedLook() {
    const bool paused = IsLiveJob(currentScraper_) && currentScraper_->IsPaused();
    // The pause after a failure is the job's own and ends by itself: the command stays up,
    // ready to turn it into the operator's.
    const bool failurePause = paused && currentScraper_->IsFailurePause();
    PauseButton->setChecked(paused && !failurePause);
    PauseButton->setText(paused && !failurePause ? kResumeCaption : kPauseCaption);
    PauseButton->setToolTip(failurePause ? kFailurePauseHint : QString());
    UpdateStatusLine();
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
    stopQuestionOpen_ = true;
    const bool yes = dialogs_.AskYesNo(this, kConfirmStopCaption, kConfirmStop);
    stopQuestionOpen_ = false;
    if (!yes)
        return;
    // The question ran an event loop: the job may have ended meanwhile.
    if (StopJob(currentScraper_)) {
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
        SaveWindowState();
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
    StopJob(currentScraper_);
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
    FollowLog();
}

void TMainForm::FollowLog() {
    QScrollBar* bar = LogsMemo->verticalScrollBar();
    if (!followLog_ || bar->isSliderDown())
        return;
    movingLog_ = true;
    bar->setValue(bar->maximum());
    movingLog_ = false;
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

void TMainForm::SetBar(QProgressBar* bar, int position, int maximum, const QString& hint) {
    // A range of 0..0 would turn the bar into a busy indicator; an empty bar shows the same.
    bar->setRange(0, qMax(1, maximum));
    bar->setValue(qBound(0, position, qMax(0, maximum)));
    bar->setProperty(kJobHint, hint);
    ShowBarHint(bar);
    UpdateBarTexts();
}

void TMainForm::UpdateBarTexts() {
    const int stage = StagesProgressBar->value();
    QString stageText;
    if (stage > 0)
        stageText = (IsLiveJob(currentScraper_) && currentScraper_->Settings().Mode == THarvestMode::Queries
                         ? QStringLiteral("запрос %1 из %2")
                         : QStringLiteral("рубрика %1 из %2"))
                        .arg(stage)
                        .arg(StagesProgressBar->maximum());
    StagesProgressBar->setFormat(stageText);
    QString workText;
    if (IsLiveJob(currentScraper_) && ProgressBar->value() > 0) {
        const TLiveFigures f = currentScraper_->LiveFigures();
        if (f.Page > 0 && f.Pages > 0)
            workText = QStringLiteral("страница %1 из %2").arg(qMin(f.Page, f.Pages)).arg(f.Pages);
        else if (f.Page > 0)
            workText = QStringLiteral("страница %1").arg(f.Page);
    }
    ProgressBar->setFormat(workText);
}

void TMainForm::UpdateStatusLine() {
    if (IsLiveJob(currentScraper_)) {
        lastFigures_ = currentScraper_->LiveFigures();
        runElapsedMs_ = runClock_.elapsed();
    }
    QString line = RunStatusLine(lastFigures_, runElapsedMs_,
                                 RunProgress(StagesProgressBar->value(), StagesProgressBar->maximum(),
                                             ProgressBar->value(), ProgressBar->maximum()));
    if (IsLiveJob(currentScraper_) && currentScraper_->IsPaused()) {
        if (currentScraper_->IsFailurePause()) {
            // The timer's remaining time may round past its interval.
            const int left =
                ResumeTimer->isActive() ? qMin(ResumeTimer->remainingTime(), ResumeTimer->interval()) : 0;
            const int seconds = (qMax(0, left) + 999) / 1000;
            QString retry = QStringLiteral("Повтор через %1 с").arg(seconds);
            if (lastFigures_.NextAttempt > 0 && lastFigures_.NextAttempt <= lastFigures_.Attempts)
                retry += QStringLiteral(" (попытка %1 из %2)")
                             .arg(lastFigures_.NextAttempt)
                             .arg(lastFigures_.Attempts);
            line = retry + kStatusSeparator + line;
        } else {
            line = QStringLiteral("Пауза") + kStatusSeparator + line;
        }
    }
    if (StatusLabel->text() != line)
        StatusLabel->setText(line);
}

QString TMainForm::StatusText() const {
    return StatusLabel->text();
}

QStringList TMainForm::RunEndPanelLines() const {
    return RunEndPanel->isHidden() ? QStringList() : runEndLines_;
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
    LockRunControls(!enabled);
    // Right after the run's start line: what it harvests, so that a filter hides nothing.
    if (!enabled && IsLiveJob(currentScraper_)) {
        const HarvestSettings& s = currentScraper_->Settings();
        QString line = QStringLiteral(": Городов: %1").arg(s.Cities.size());
        if (s.Mode == THarvestMode::Queries)
            line += QStringLiteral(", запросов: %1").arg(s.Queries.size());
        else if (s.FromRubricBank)
            line += QStringLiteral(", строк рубрик из копилки: %1").arg(s.RubricLines.size());
        else
            line += QStringLiteral(", строк рубрик: %1").arg(s.RubricLines.size());
        if (runHiddenRubrics_ > 0)
            line += QStringLiteral(" (из них скрыты фильтром: %1)").arg(runHiddenRubrics_);
        // Through the job: the run's log file holds it too.
        currentScraper_->AppendRunLog(StampedLine(line));
    }
}

void TMainForm::LockRunControls(bool locked) {
    runLocked_ = locked;
    const QList<QWidget*> controls = {SyncCitiesButton,
                                      CitiesListBox,
                                      SelectAllCitiesButton,
                                      ModePageControl,
                                      SyncCatsButton,
                                      CatsListBox,
                                      SelectAllCatsButton,
                                      ClearFilterButton,
                                      EditKeywordsButton,
                                      KeywordsListBox,
                                      SelectAllKeysButton,
                                      RetrieveZIPCheckBox,
                                      RetrieveEmailFromSiteCheckBox,
                                      RetrieveINNFromSiteCheckBox,
                                      StartButton};
    for (QWidget* w : controls)
        w->setEnabled(!locked);
    PauseButton->setEnabled(locked);
    StopButton->setEnabled(locked);
    if (catsForm_)
        catsForm_->SetLocked(locked);
    // Back on in RunEnded, once the job is dropped.
    if (locked)
        ContinueInterruptedButton->setEnabled(false);
}

void TMainForm::ArmResumeTimer(int ms) {
    ResumeTimer->setInterval(ms);
    ResumeTimer->start();
}

void TMainForm::OpenResultTable(const QString& path) {
    OpenFromPanel(path);
}

void TMainForm::OpenFromPanel(const QString& path) {
    if (path.isEmpty())
        return;
    QPointer<TMainForm> self(this);
    dialogs_.OpenDocument(path, [self, path](const QString& reason) {
        if (self)
            self->dialogs_.ShowMessage(
                self, kAttention,
                QStringLiteral("Не удалось открыть %1: %2").arg(QDir::toNativeSeparators(path), reason),
                TMessageIcon::Warning);
    });
}

void TMainForm::ReportCrash(const QString& report) {
    dialogs_.ShowMessage(this, QStringLiteral("Kestrune"), report, TMessageIcon::Error);
}

void TMainForm::RunEnded(TScraper* job) {
    // The last figures stay on the status line.
    if (job) {
        lastFigures_ = job->LiveFigures();
        runElapsedMs_ = runClock_.elapsed();
    }
    if (currentScraper_ == job)
        currentScraper_ = nullptr;
    dataDirLock_.Release();
    runUsesBank_ = false;
    PauseLookTimer->stop();
    SyncPausedLook();
    LockRunControls(false);
    // A stop question left open has nothing left to stop.
    if (stopQuestionOpen_)
        dialogs_.CloseQuestion();
    if (job)
        ShowRunEndPanel(job);
    // run.ini is gone when the run completed, and left when it was stopped.
    UpdateInterruptedRunCommand();
    emit runEnded();
}

void TMainForm::ShowRunEndPanel(TScraper* job) {
    runEndSummary_ = job->Summary();
    const TRunEnd end = job->RunEnd();
    runEndLines_ = RunEndLines(runEndSummary_, end, lastFigures_);
    for (const QString& line : runEndLines_)
        AppendLog(line);

    const bool lossy = RunEndIsLossy(runEndSummary_, end);
    const bool clean = end == TRunEnd::Complete && !lossy;
    // An icon and a headline say it; the colour only repeats them.
    const QStyle::StandardPixmap icon = clean                    ? QStyle::SP_MessageBoxInformation
                                        : end == TRunEnd::Failed ? QStyle::SP_MessageBoxCritical
                                                                 : QStyle::SP_MessageBoxWarning;
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    RunEndIcon->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(side, side));
    QPalette p = RunEndPanel->palette();
    p.setColor(QPalette::Window, clean ? QColor(0xe4, 0xf4, 0xe4) : QColor(0xff, 0xeb, 0xc8));
    RunEndPanel->setPalette(p);
    QStringList shown = runEndLines_;
    shown[0] = QStringLiteral("<b>%1</b>").arg(shown[0].toHtmlEscaped());
    for (qsizetype i = 1; i < shown.size(); ++i)
        shown[i] = shown[i].toHtmlEscaped();
    RunEndText->setText(shown.join(QStringLiteral("<br>")));
    RunEndText->setToolTip(
        QStringList({runEndSummary_.TablePath, runEndSummary_.WorkbookPath, runEndSummary_.LostPath})
            .filter(QRegularExpression(QStringLiteral(".")))
            .join(QLatin1Char('\n')));
    OpenTableButton->setEnabled(!runEndSummary_.TablePath.isEmpty() ||
                                !runEndSummary_.WorkbookPath.isEmpty());
    OpenLostButton->setVisible(!runEndSummary_.LostPath.isEmpty());
    RunEndPanel->show();
}

void TMainForm::SetBusy(bool busy) {
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// ---- remembered window state ----------------------------------------------------------

void TMainForm::RestoreWindowState() {
    const QSettings ini(QDir(app_.DataDir).filePath(kWindowStateFile), QSettings::IniFormat);
    RetrieveZIPCheckBox->setChecked(ini.value(QStringLiteral("Options/RetrieveZIP"), false).toBool());
    RetrieveEmailFromSiteCheckBox->setChecked(
        ini.value(QStringLiteral("Options/RetrieveEmailFromSite"), false).toBool());
    RetrieveINNFromSiteCheckBox->setChecked(
        ini.value(QStringLiteral("Options/RetrieveINNFromSite"), false).toBool());
    ScanPagesLimitEdit->setValue(ini.value(QStringLiteral("Options/PageLimit"), 10).toInt());
    ModePageControl->setCurrentIndex(qBound(0, ini.value(QStringLiteral("Window/Tab"), 0).toInt(), 1));
    const QByteArray geometry = ini.value(QStringLiteral("Window/Geometry")).toByteArray();
    if (!geometry.isEmpty())
        geometryRestored_ = restoreGeometry(geometry);
}

void TMainForm::RestoreBankLines() {
    const QSettings ini(QDir(app_.DataDir).filePath(kWindowStateFile), QSettings::IniFormat);
    if (catsForm_)
        catsForm_->SetLines(ini.value(QStringLiteral("Bank/Lines")).toStringList());
}

void TMainForm::SaveWindowState() {
    QSettings ini(QDir(app_.DataDir).filePath(kWindowStateFile), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Options/RetrieveZIP"), RetrieveZIPCheckBox->isChecked());
    ini.setValue(QStringLiteral("Options/RetrieveEmailFromSite"), RetrieveEmailFromSiteCheckBox->isChecked());
    ini.setValue(QStringLiteral("Options/RetrieveINNFromSite"), RetrieveINNFromSiteCheckBox->isChecked());
    ini.setValue(QStringLiteral("Options/PageLimit"), ScanPagesLimitEdit->value());
    ini.setValue(QStringLiteral("Window/Tab"), ModePageControl->currentIndex());
    ini.setValue(QStringLiteral("Window/Geometry"), saveGeometry());
    ini.setValue(QStringLiteral("Bank/Lines"), catsForm_ ? catsForm_->Lines() : QStringList());
    ini.sync();
    if (ini.status() != QSettings::NoError)
        qWarning("window.ini was not written");
}
