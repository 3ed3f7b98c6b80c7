#include "common/uLib.h"
#include "common/uSafeFile.h"
#include "common/uTextFile.h"
#include "common/uVersion.h"
#include "console/gui/uCatsForm.h"
#include "console/gui/uKeywordsForm.h"
#include "console/gui/uMain.h"
#include "console/gui/uSelectionPanel.h"
#include "runstate/uInterruptedRun.h"
#include "uDirSim.h"
#include "uFakeDialogs.h"
#include "uFindChild.h"
#include "uInterruptedRunFiles.h"
#include "uQtPrinters.h"
#include "uSampleLists.h"
#include "uTestFiles.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The window's title carries the version, so that a screenshot says which build it shows.
const QString kTitle = QStringLiteral("Kestrune ") + ProgramVersion();

// Each line is a city's name, "=", and a value that the list keeps with the entry. The part of the
// value after "|" is the hint shown under the pointer; Омск has none, which the hint test relies
// on.
const QStringList kCities = {
    "Москва=32|Москва, Зеленоград",
    "Новосибирск=1|Новосибирск, Бердск",
    "Омск=11",
    "Томск=16|Томск, Северск",
};

const QStringList& kRubrics = kSampleRubricLines;

// Both texts are compared with the ends of log lines, so whatever the log puts before the colon
// doesn't matter.
const QString kRubricStart = ": Начинаем работу по выделенным городам и выделенным рубрикам.";
const QString kBankLine = ": Копилка рубрик не пустая, значит запускаем сбор по рубрикам из копилки.";

// A missing file gives "<missing>" and an empty one gives empty bytes, so a test can tell "nothing
// was selected" from "nothing was written".
QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class MainForm : public ::testing::Test {
protected:
    void SetUp() override {
        // A path that raises no archive warning, so a test that expects no messages isn't
        // disturbed by start-up.
        env.ExecutableDir = "/opt/kestrune";
        env.TlsAvailable = [] { return true; };
        // A run started here fails to reach the service and then waits quietly until stopped: the
        // outage's first wait is ten minutes long.
        env.Timings.FailureWaitMs = 600000;
        env.Timings.ThrottleSecondMs = 120000;
        env.Timings.ResumeTimerMs = 600000;
        Write("cities.txt", kCities);
        Write("categories.txt", kRubrics);
        Write("keywords.txt", {"ремонт авто", "Ленина, 10", "шиномонтаж"});
    }

    // A job that still runs is stopped and waited for before the window goes, so that its end
    // steps find the window and the data directory in place.
    void TearDown() override {
        if (form && IsRunning()) {
            // The spy is made before Stop(), otherwise an end that comes quickly could be missed
            // and the wait would run out.
            QSignalSpy ended(form.get(), &TMainForm::runEnded);
            form->CurrentScraper()->Stop();
            EXPECT_TRUE(ended.wait(30000));
        }
        form.reset();
    }

    void Write(const QString& name, const QStringList& lines) { WriteTextFile(data.filePath(name), lines); }

    TAppSettings App() const {
        TAppSettings app = TAppSettings::Load(data.path());
        // Without an ini the addresses are replaced by a local port, which keeps these tests off
        // the real service. When a simulator has written its ini, the loaded addresses stay as
        // they are.
        if (!QFile::exists(data.filePath("kestrune.ini"))) {
            app.HomeUrl = "https://127.0.0.1:1/"; // nothing listens there
            app.CatalogApiHost = "127.0.0.1:1";
        }
        return app;
    }

    void Open() {
        form = std::make_unique<TMainForm>(App(), dialogs, env);
        ASSERT_TRUE(form->StartupPassed());
        bank = form->Bank();
        form->show();
        // Start-up goes on once the window is on the screen.
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->FormShown(); }, 10000));
    }

    // Closes the window before destroying it, because closing is what writes the selections. The
    // next window then reads the same data directory, as a second start of the program would.
    void Reopen() {
        form->close();
        form.reset();
        Open();
    }

    // CurrentScraper() is null when there is no run, and it can still be set for a job that has
    // already ended, so both are checked.
    bool IsRunning() const { return form->CurrentScraper() && !form->CurrentScraper()->HasEnded(); }

    // Starts a run with the current choices and waits for its end; the end's report is the
    // controller's LastEnd().
    bool RunToItsEnd() {
        QSignalSpy ended(form.get(), &TMainForm::runEnded);
        Button("StartButton")->click();
        return form->CurrentScraper() && ended.wait(120000);
    }

    // Starts a run with the current choices and waits until it has failed to reach the service
    // and sits in its wait for the service to come back.
    void StartQuietRun() {
        // So that the wait below sees this run's failure, not an earlier one's.
        Controller()->ClearLog();
        Button("StartButton")->click();
        ASSERT_TRUE(form->CurrentScraper());
        ASSERT_TRUE(QTest::qWaitFor([&] { return LogHas(": Нет связи с сервисом ("); }, 30000))
            << Log().join('\n').toStdString();
    }

    // Looks for a part of a line, so a caller can leave out the start of the line and any figures
    // in it.
    bool LogHas(const QString& part) const {
        for (const QString& l : form->LogLines())
            if (l.contains(part))
                return true;
        return false;
    }

    QStringList Log() const { return form->LogLines(); }
    TRunController* Controller() const { return form->Controller(); }

    // The window's views, by their object names.
    template <class W> W* Find(const char* name) const { return Widget<W>(form.get(), name); }
    QListWidget* List(const char* name) const { return Find<QListWidget>(name); }
    QPushButton* Button(const char* name) const { return Find<QPushButton>(name); }
    QCheckBox* Option(const char* name) const { return Find<QCheckBox>(name); }

    static void Select(QListWidget* list, const QStringList& texts) {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setSelected(texts.contains(list->item(i)->text()));
    }
    static QStringList Selected(const QListWidget* list) { return TSelectionPanel::SelectedTexts(list); }
    static QStringList Texts(const QListWidget* list) { return TSelectionPanel::Texts(list); }
    static int Row(const QListWidget* list, const QString& text) { return Texts(list).indexOf(text); }

    // Members are destroyed in reverse order, so the window goes first while the directory, the
    // dialogs and the environment it was given still exist.
    QTemporaryDir data;
    TFakeDialogs dialogs;
    TMainFormEnvironment env;
    std::unique_ptr<TMainForm> form;
    TCatsForm* bank = nullptr;
};

} // namespace

// The result is 0 for no warning, 2 for a directory unpacked by an archiver and 3 for one under
// Temp. The second row's path fits both and gives 2, so the archive mark goes before Temp.
TEST(StartupChecks, ArchiveWarningForTheExecutableDirectory) {
    struct Row {
        const char* name;
        QString dir;
        int warning;
    };
    // Temp has to be a whole path element, with either kind of slash and in any letter case:
    // Temporary doesn't count, and neither does /tmp. The Rar$ mark is compared exactly, so rar$ex
    // gives 0.
    const Row rows[] = {
        {"plain directory", "/opt/kestrune", 0},
        {"inside an archive", "C:\\Users\\ann\\AppData\\Local\\Temp\\Rar$EXa0.123", 2},
        {"Rar$ is matched in its letter case only", "/tmp/x/rar$ex/app", 0},
        {"a directory named Temp, any letter case", "/home/ann/TEMP/kestrune", 3},
        {"the directory itself is Temp", "C:\\Temp", 3},
        {"a name merely starting with Temp", "/home/ann/Temporary/kestrune", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ArchiveWarning(row.dir), row.warning);
    }
    // Asks the libcurl that this test program is linked with, where the fixture's environment puts
    // a fixed answer in its place.
    EXPECT_TRUE(LibcurlHasTls());
}

// Builds the window directly, because Open asserts that the start-up checks passed. The
// constructor shows the message itself, and StartupPassed() tells the caller to go no further.
TEST_F(MainForm, WithoutTlsTheProgramEndsAfterOneMessage) {
    env.TlsAvailable = [] { return false; };
    TMainForm f(App(), dialogs, env);
    EXPECT_FALSE(f.StartupPassed());
    ASSERT_EQ(dialogs.Messages.size(), 1);
    EXPECT_EQ(dialogs.Messages[0].Caption, "Внимание!");
    EXPECT_TRUE(dialogs.Messages[0].Text.startsWith("Программа не нашла свои служебные файлы!\r\n"));
}

TEST_F(MainForm, AStartInsideAnArchiveInTempShowsOnlyTheArchiveMessage) {
    // This path lies inside an archive and under Temp as well; one message must come of it, not
    // two.
    env.ExecutableDir = "C:\\Users\\ann\\AppData\\Local\\Temp\\Rar$EXa0.123";
    Open();
    ASSERT_EQ(dialogs.Messages.size(), 1);
    EXPECT_TRUE(dialogs.Messages[0].Text.startsWith("Вы запустили программу изнутри архива!\r\n"));
    EXPECT_EQ(List("CitiesListBox")->count(), kCities.size()); // start-up goes on
}

TEST_F(MainForm, FirstShowingLoadsTheListsGreetsAndSelectsTheDefaults) {
    Open();
    EXPECT_TRUE(dialogs.Messages.isEmpty());
    EXPECT_EQ(form->windowTitle(), kTitle);
    // Its first size uses the screen: most of its free area, never less than the views need.
    const QRect area = form->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(form->geometry())) << form->width() << "x" << form->height();
    EXPECT_GE(form->width(), area.width() * 9 / 10 - 8);
    EXPECT_GE(form->height(), qMin(area.height() * 9 / 10, area.height() - 32));
    EXPECT_EQ(form->size().expandedTo(form->minimumSizeHint()), form->size());
    EXPECT_EQ(Texts(List("CatsListBox")), kRubrics);
    EXPECT_EQ(List("KeywordsListBox")->count(), 3);
    EXPECT_EQ(List("CitiesListBox")->item(1)->data(Qt::UserRole).toString(), "1|Новосибирск, Бердск");

    EXPECT_EQ(Selected(List("CitiesListBox")), QStringList{"Новосибирск"});
    EXPECT_EQ(Selected(List("CatsListBox")), QStringList{"     Банкетные залы"});
    EXPECT_TRUE(Selected(List("KeywordsListBox")).isEmpty());

    const QStringList log = Log();
    ASSERT_EQ(log.size(), 8);
    EXPECT_EQ(log[0], "Спасибо, что пользуетесь парсером от сервиса Tarnvale!");
    EXPECT_EQ(log[1], "");
    EXPECT_TRUE(log[2].startsWith("Зажмите Shift"));
    EXPECT_EQ(log[4], "");
    EXPECT_TRUE(log[5].endsWith("рубрики, выделенные в рубрикаторе - игнорируются."));
    EXPECT_EQ(log[6], "");
    EXPECT_EQ(log[7], "Папка с данными: " + QDir(data.path()).absolutePath());

    Button("OpenDataDirButton")->click();
    EXPECT_EQ(dialogs.Opened, QStringList{QDir(data.path()).absolutePath()});
}

TEST_F(MainForm, AFirstStartWithoutListFilesSaysHowToLoadThemInTheLists) {
    // The fixture has already written the lists, so they are removed before the window looks for
    // them.
    QFile::remove(data.filePath("cities.txt"));
    QFile::remove(data.filePath("categories.txt"));
    QFile::remove(data.filePath("keywords.txt"));
    Open();
    EXPECT_TRUE(dialogs.Messages.isEmpty());
    EXPECT_EQ(List("CitiesListBox")->count(), 0);
    EXPECT_EQ(List("CatsListBox")->count(), 0);
    EXPECT_EQ(List("CitiesListBox")->property("placeholderText").toString(),
              "Нажмите «Обновить список», чтобы загрузить города");
    EXPECT_EQ(List("CatsListBox")->property("placeholderText").toString(),
              "Нажмите «Обновить список», чтобы загрузить рубрики");
    // The placeholder is drawn where the entries would be.
    const QImage empty = List("CatsListBox")->grab().toImage();
    // The picture is taken once with the hint and once without. The list is empty both times, so a
    // difference between the two can only be the drawn hint, which proves more than the property
    // does.
    List("CatsListBox")->setProperty("placeholderText", QString());
    EXPECT_NE(List("CatsListBox")->grab().toImage(), empty);
}

TEST_F(MainForm, SelectionsAreWrittenOnCloseAndRestoredAtTheNextStart) {
    Open();
    Select(List("CitiesListBox"), {"Омск", "Москва"});
    Select(List("CatsListBox"), {"     Кафе", "Автосервис"});
    Select(List("KeywordsListBox"), {"шиномонтаж"});
    Reopen();
    // The file has one line per entry, ends each with CR LF and uses the legacy code page. The
    // names stand in list order, Москва first, although the test named Омск first.
    EXPECT_EQ(FileBytes(data.filePath("selection1.txt")), ToLegacy("Москва\r\nОмск\r\n"));
    EXPECT_EQ(FileBytes(data.filePath("selection2.txt")), ToLegacy("     Кафе\r\nАвтосервис\r\n"));
    EXPECT_EQ(Selected(List("CitiesListBox")), (QStringList{"Москва", "Омск"}));
    EXPECT_EQ(Selected(List("CatsListBox")), (QStringList{"     Кафе", "Автосервис"}));
    EXPECT_EQ(Selected(List("KeywordsListBox")), QStringList{"шиномонтаж"});

    // The bank is saved in place of the rubric selection and comes back as a selection, and
    // the bank itself comes back with its lines.
    bank->AddRubric("     Пивные");
    bank->AddRubric("     Автомойки");
    Reopen();
    // The bank keeps the order in which rubrics were added, and the file follows it. The selection
    // read from that file comes out in list order, so the same two lines appear the other way
    // round below.
    EXPECT_EQ(FileBytes(data.filePath("selection2.txt")), ToLegacy("     Пивные\r\n     Автомойки\r\n"));
    EXPECT_EQ(bank->Lines(), (QStringList{"     Пивные", "     Автомойки"}));
    EXPECT_EQ(Selected(List("CatsListBox")), (QStringList{"     Автомойки", "     Пивные"}));
    // While the bank holds rubrics they are saved in place of the list's selection, so it has to
    // be emptied before the next part can save an empty selection.
    bank->EmptyBankButtonClick();

    // Nothing selected is remembered as nothing, not as the defaults.
    List("CitiesListBox")->clearSelection();
    List("CatsListBox")->clearSelection();
    Reopen();
    // The file exists and is empty. That is how the next start knows a cleared selection from a
    // first start, where the file is missing and the defaults apply.
    EXPECT_EQ(FileBytes(data.filePath("selection1.txt")), QByteArray());
    EXPECT_TRUE(Selected(List("CitiesListBox")).isEmpty());
    EXPECT_TRUE(Selected(List("CatsListBox")).isEmpty());

    // A window closed before it was ever on the screen has loaded nothing and saves nothing.
    Select(List("CitiesListBox"), {"Омск"});
    form->close();
    const QByteArray saved = FileBytes(data.filePath("selection1.txt"));
    // This window is closed without having been shown. Saving its empty lists here would wipe the
    // remembered selection.
    TMainForm(App(), dialogs, env).close();
    EXPECT_EQ(FileBytes(data.filePath("selection1.txt")), saved);
    EXPECT_EQ(saved, ToLegacy("Омск\r\n"));
}

// Each row spoils one condition and expects one exact log line and no job. All rows share one
// window, so every choice, the bank included, is set again for each of them.
TEST_F(MainForm, StartValidationLogsOneLineAndStartsNothing) {
    struct Row {
        const char* name;
        QStringList cities, rubrics, queries, bank;
        int tab;
        QString line;
    };
    const QString noCity =
        "Ни один город не выбран, старт невозможен. Кликните по нужному городу для его выбора.";
    const QString noRubric =
        "Ни одна рубрика не выбрана, старт невозможен. Кликните по нужной рубрике для её выбора.";
    const QString noQuery =
        "Ни один запрос не выбран, старт невозможен. Кликните по нужному запросу для его выбора.";
    // The city is checked first: the first row lacks a rubric as well, but just the city is
    // reported. On the query tab a selected rubric doesn't count, as the last row shows.
    const Row rows[] = {
        {"no city on the rubric tab", {}, {}, {}, {}, 0, noCity},
        {"no city on the query tab", {}, {"     Кафе"}, {"шиномонтаж"}, {}, 1, noCity},
        {"no rubric selected and an empty bank", {"Омск"}, {}, {}, {}, 0, noRubric},
        {"no query", {"Омск"}, {"     Кафе"}, {}, {}, 1, noQuery},
    };
    Open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Select(List("CitiesListBox"), row.cities);
        Select(List("CatsListBox"), row.rubrics);
        Select(List("KeywordsListBox"), row.queries);
        // A rubric left in the bank would satisfy the rubric check, so the bank is emptied before
        // the row's own lines go in.
        bank->EmptyBankButtonClick();
        for (const QString& r : row.bank)
            bank->AddRubric(r);
        Find<QTabWidget>("ModePageControl")->setCurrentIndex(row.tab);
        const QStringList before = Log();
        Button("StartButton")->click();
        EXPECT_EQ(Log(), before + QStringList{row.line});
        EXPECT_EQ(form->CurrentScraper(), nullptr);
    }
}

TEST_F(MainForm, AnUnwritableDataDirectoryIsShownBeforeAnythingStarts) {
    Open();
    Select(List("CitiesListBox"), {"Омск"});
    Select(List("CatsListBox"), {"     Кафе"});
    const QStringList before = Log();
    {
        // The fault lasts as long as this object. The click is inside the block, so that the
        // checks after it run with normal writing again.
        TScopedWriteFaults full({.PathPart = data.path(), .FailWrite = 1});
        Button("StartButton")->click();
    }
    EXPECT_EQ(form->CurrentScraper(), nullptr);
    // The failure goes to a message box, not to the log, and the start command stays enabled so
    // that the operator can try again once there is room.
    EXPECT_EQ(Log(), before);
    ASSERT_EQ(dialogs.Messages.size(), 1);
    EXPECT_EQ(dialogs.Messages[0].Icon, TMessageIcon::Warning);
    EXPECT_EQ(dialogs.Messages[0].Text,
              "В папку данных " + QDir::toNativeSeparators(data.path()) +
                  " нельзя записать файлы (No space left on device), сбор не запущен.");
    EXPECT_TRUE(Button("StartButton")->isEnabled());
}

TEST_F(MainForm, FilterKeepsMatchesAndCarriesTheSelectionUntilAnEmptyFilter) {
    Open();
    List("CatsListBox")->clearSelection();

    dialogs.TextAnswers = {"кафе"};
    form->RubricFilter();
    EXPECT_EQ(dialogs.TextPrompts.last(), "Фильтрация списка|Задайте фильтр");
    EXPECT_EQ(Texts(List("CatsListBox")),
              (QStringList{"Досуг / Общественное питание", "     Кафе", "Кафе и бары"}));

    // Selected in one view, hidden by the next, back with the full list.
    Select(List("CatsListBox"), {"     Кафе"});
    dialogs.TextAnswers = {"авто"};
    form->RubricFilter();
    EXPECT_EQ(Texts(List("CatsListBox")), (QStringList{"Автосервис", "     Автомойки"}));
    EXPECT_TRUE(Selected(List("CatsListBox")).isEmpty());
    form->RubricFilter(); // cancelled: the empty filter
    EXPECT_EQ(Texts(List("CatsListBox")), kRubrics);
    EXPECT_EQ(Selected(List("CatsListBox")), QStringList{"     Кафе"});
    EXPECT_TRUE(form->RememberedCats().isEmpty());

    // A remembered rubric comes back after being deselected, until an empty filter.
    dialogs.TextAnswers = {"е"};
    form->RubricFilter();
    Select(List("CatsListBox"), {});
    dialogs.TextAnswers = {"е"};
    form->RubricFilter();
    EXPECT_EQ(Selected(List("CatsListBox")), QStringList{"     Кафе"});
    form->RubricFilter(); // the empty filter selects it one last time and forgets it
    EXPECT_TRUE(form->RememberedCats().isEmpty());
    Select(List("CatsListBox"), {});
    dialogs.TextAnswers = {"е"};
    form->RubricFilter();
    EXPECT_TRUE(Selected(List("CatsListBox")).isEmpty());
}

TEST_F(MainForm, SearchAddsTheFirstMatchAfterTheFocusedEntry) {
    Open();
    List("CatsListBox")->clearSelection();
    // NoUpdate moves the current row without touching the selection. The search starts after the
    // current row and adds to what is selected, so the two have to be set apart from each other.
    List("CatsListBox")->setCurrentRow(Row(List("CatsListBox"), "     Кафе"), QItemSelectionModel::NoUpdate);
    Select(List("CatsListBox"), {"Автосервис"});

    // The first two answers differ in letter case alone and must find the same entry. "     Кафе"
    // would match as well but is the starting row, so the first match after it is "Кафе и бары".
    dialogs.TextAnswers = {"КАФЕ", "кафе", "пивные"};
    form->RubricSearch();
    EXPECT_EQ(dialogs.TextPrompts.last(), "Поиск по списку|Что найти?");
    EXPECT_EQ(Selected(List("CatsListBox")), (QStringList{"Автосервис", "Кафе и бары"}));
    form->RubricSearch(); // the focus has not moved: the same entry again
    EXPECT_EQ(Selected(List("CatsListBox")), (QStringList{"Автосервис", "Кафе и бары"}));
    // The search selects its match but leaves the current row where it was, which is why asking
    // twice gives the same entry and not the next one.
    EXPECT_EQ(List("CatsListBox")->currentRow(), Row(List("CatsListBox"), "     Кафе"));

    List("CatsListBox")
        ->setCurrentRow(Row(List("CatsListBox"), "     Пивные"), QItemSelectionModel::NoUpdate);
    // The search doesn't wrap round to the top: from the last match it adds nothing.
    form->RubricSearch(); // nothing after the last match
    EXPECT_EQ(Selected(List("CatsListBox")), (QStringList{"Автосервис", "Кафе и бары"}));
}

TEST_F(MainForm, ShortcutsWorkFromAnyViewOncePerPress) {
    Open();
    form->activateWindow();
    // Qt delivers shortcuts to the active window, so the keys below would do nothing before it is
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    Find<QTabWidget>("ModePageControl")->setCurrentIndex(1); // also on the query tab
    List("CitiesListBox")->setFocus();
    QTest::keyClick(List("CitiesListBox"), Qt::Key_F, Qt::ControlModifier);
    QTest::keyClick(List("KeywordsListBox"), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    // Two presses from two different lists give exactly two prompts. A shortcut handled by both
    // the list and the window would ask twice.
    EXPECT_EQ(dialogs.TextPrompts,
              (QStringList{"Фильтрация списка|Задайте фильтр", "Поиск по списку|Что найти?"}));

    // Ctrl+A in the log view selects all of it.
    QTest::keyClick(Find<QPlainTextEdit>("LogsMemo"), Qt::Key_A, Qt::ControlModifier);
    // Compares lengths, not texts, because selectedText() puts a paragraph separator where
    // toPlainText() has a line break.
    EXPECT_EQ(Find<QPlainTextEdit>("LogsMemo")->textCursor().selectedText().size(),
              Find<QPlainTextEdit>("LogsMemo")->toPlainText().size());
}

TEST_F(MainForm, CityHintFollowsThePointer) {
    Open();
    QWidget* viewport = List("CitiesListBox")->viewport();
    // Sends the move straight to the list's viewport, where list views receive mouse events, so
    // the real pointer stays out of it.
    auto moveTo = [&](const QPoint& pos) {
        QMouseEvent move(QEvent::MouseMove, pos, viewport->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    };
    auto over = [&](const QString& city) {
        return List("CitiesListBox")
            ->visualItemRect(List("CitiesListBox")->item(Row(List("CitiesListBox"), city)))
            .center();
    };
    moveTo(over("Москва"));
    EXPECT_EQ(List("CitiesListBox")->toolTip(), "Москва, Зеленоград");
    // The index is the row of the entry under the pointer. It becomes -1 over empty space, so an
    // old hint doesn't stay after the pointer leaves the entries.
    EXPECT_EQ(form->LastHintIndex(), 0);
    moveTo(over("Омск")); // a value without "|"
    EXPECT_EQ(List("CitiesListBox")->toolTip(), "");
    moveTo(QPoint(5, viewport->height() - 2)); // below the last city
    EXPECT_EQ(List("CitiesListBox")->toolTip(), "");
    EXPECT_EQ(form->LastHintIndex(), -1);
}

// The INN option needs the e-mail option: switching INN on brings e-mail with it, and switching
// e-mail off takes INN away. The other two directions change nothing else, and the last two rows
// guard that.
TEST_F(MainForm, OptionDependencies) {
    Open();
    struct Case {
        const char* name;
        bool email, inn; // before
        bool clickInn;   // else the e-mail option is clicked
        bool emailAfter, innAfter;
    };
    const Case cases[] = {
        {"INN on switches e-mail on", false, false, true, true, true},
        {"e-mail off switches INN off", true, true, false, false, false},
        {"e-mail on changes nothing else", false, false, false, true, false},
        {"INN off changes nothing else", true, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The state before is set directly, and then a real click toggles one box. The click is
        // the step under test.
        Option("RetrieveEmailFromSiteCheckBox")->setChecked(c.email);
        Option("RetrieveINNFromSiteCheckBox")->setChecked(c.inn);
        (c.clickInn ? Option("RetrieveINNFromSiteCheckBox") : Option("RetrieveEmailFromSiteCheckBox"))
            ->click();
        EXPECT_EQ(Option("RetrieveEmailFromSiteCheckBox")->isChecked(), c.emailAfter);
        EXPECT_EQ(Option("RetrieveINNFromSiteCheckBox")->isChecked(), c.innAfter);
        EXPECT_FALSE(Option("RetrieveZIPCheckBox")->isChecked());
    }
}

TEST_F(MainForm, BankDoubleClickAddsOnceAndAddSelectedAddsEveryTime) {
    Open();
    QWidget* viewport = List("CatsListBox")->viewport();
    // The press of a real double-click has made the entry current before the double-click arrives.
    auto doubleClick = [&](const QString& line) {
        QListWidgetItem* item = List("CatsListBox")->item(Row(List("CatsListBox"), line));
        List("CatsListBox")->setCurrentItem(item);
        const QPoint at = List("CatsListBox")->visualItemRect(item).center();
        QMouseEvent dbl(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &dbl);
    };
    doubleClick("     Кафе");
    doubleClick("     Кафе");
    doubleClick("Автосервис"); // a group line goes in as it stands
    EXPECT_EQ(bank->Lines(), (QStringList{"     Кафе", "Автосервис"}));

    Select(List("CatsListBox"), {"     Пивные", "     Банкетные залы"});
    Widget<QToolButton>(bank, "BitBtn3")->click();
    Widget<QToolButton>(bank, "BitBtn3")->click();
    EXPECT_EQ(bank->Lines(), (QStringList{"     Кафе", "Автосервис", "     Банкетные залы", "     Пивные",
                                          "     Банкетные залы", "     Пивные"}));
    EXPECT_EQ(Widget<QLabel>(bank, "CatsFormTitle")->text(), "Копилка рубрик: 6");

    Widget<QListWidget>(bank, "CatsBankListBox")->item(0)->setSelected(true);
    Widget<QListWidget>(bank, "CatsBankListBox")->item(2)->setSelected(true);
    Widget<QToolButton>(bank, "BitBtn1")->click();
    EXPECT_EQ(bank->Lines(),
              (QStringList{"Автосервис", "     Пивные", "     Банкетные залы", "     Пивные"}));
    Widget<QToolButton>(bank, "BitBtn2")->click();
    EXPECT_EQ(bank->Count(), 0);
    EXPECT_EQ(Widget<QLabel>(bank, "CatsFormTitle")->text(), "Копилка рубрик");

    EXPECT_EQ(Widget<QToolButton>(bank, "BitBtn3")->toolTip(), "Добавить выделенные");
    EXPECT_EQ(Widget<QToolButton>(bank, "BitBtn1")->toolTip(), "Удалить выбранную");
    EXPECT_EQ(Widget<QToolButton>(bank, "BitBtn2")->toolTip(), "Очистить копилку");
}

TEST_F(MainForm, TheBankStandsBesideTheRubricListOnItsPageOnly) {
    Open();
    bank->AddRubric("     Кафе");
    // Docked on the rubric page, beside the list: it covers nothing of the window.
    EXPECT_TRUE(bank->isVisible());
    EXPECT_EQ(bank->window(), form.get());
    const QRect list(List("CatsListBox")->mapTo(form.get(), QPoint()), List("CatsListBox")->size());
    const QRect pane(bank->mapTo(form.get(), QPoint()), bank->size());
    EXPECT_FALSE(pane.intersects(list));
    EXPECT_GT(pane.left(), list.right());

    Find<QTabWidget>("ModePageControl")->setCurrentIndex(1);
    EXPECT_FALSE(bank->isVisible());
    // Restarted on the query tab, it is not shown over it.
    Reopen();
    EXPECT_EQ(Find<QTabWidget>("ModePageControl")->currentIndex(), 1);
    EXPECT_FALSE(bank->isVisible());
    Find<QTabWidget>("ModePageControl")->setCurrentIndex(0);
    EXPECT_TRUE(bank->isVisible());
    EXPECT_EQ(bank->Lines(), QStringList{"     Кафе"});
}

TEST_F(MainForm, ARunHarvestsTheBankWhileItHoldsRubrics) {
    Open();
    // The bank needs no selection in the list.
    Select(List("CatsListBox"), {});
    // A lone group line is as good as a rubric here; both must reach the job unchanged and in the
    // order in which they were added.
    bank->AddRubric("     Пивные");
    bank->AddRubric("Автосервис");
    StartQuietRun();
    // The job works from its own settings, so these are checked and not the widgets.
    // FromRubricBank records where the lines came from.
    EXPECT_EQ(form->CurrentScraper()->Settings().RubricLines, (QStringList{"     Пивные", "Автосервис"}));
    EXPECT_TRUE(form->CurrentScraper()->Settings().FromRubricBank);
    EXPECT_TRUE(Log()[0].endsWith(kRubricStart));
    EXPECT_TRUE(Log()[1].endsWith(kBankLine));
    EXPECT_TRUE(Log()[2].endsWith(": Городов: 1, строк рубрик из копилки: 2")) << Log()[2].toStdString();

    QSignalSpy ended(form.get(), &TMainForm::runEnded);
    form->CurrentScraper()->Stop();
    ASSERT_TRUE(ended.wait(30000));
    // Once the end has been reported, the start command and the bank must be usable again without
    // a new window.
    EXPECT_TRUE(Button("StartButton")->isEnabled());
    EXPECT_TRUE(Widget<QListWidget>(bank, "CatsBankListBox")->isEnabled());

    // An emptied bank hands the run back to the rubric list's selection. The stopped run left
    // run.ini, so the new start asks first.
    Select(List("CatsListBox"), {"     Кафе"});
    Widget<QToolButton>(bank, "BitBtn2")->click();
    // The one Yes answers the question about the interrupted run and lets the new one start in its
    // place.
    dialogs.YesNoAnswers = {true};
    StartQuietRun();
    EXPECT_EQ(dialogs.Questions, QStringList{"Прерванный сбор"});
    EXPECT_EQ(form->CurrentScraper()->Settings().RubricLines, QStringList{"     Кафе"});
    EXPECT_FALSE(form->CurrentScraper()->Settings().FromRubricBank);
    EXPECT_TRUE(Log()[0].endsWith(kRubricStart));
    EXPECT_FALSE(LogHas(kBankLine));
}

TEST_F(MainForm, SettingsNotTakenAsWrittenAreNamedOnceInTheRunsLog) {
    ASSERT_TRUE(WriteAll(data.filePath("kestrune.ini"),
                         "[service]\nHomeUrl=https://127.0.0.1:1/\nCatalogApiHost=127.0.0.1:1\n"
                         "OutageWaitMinutes=abc\n[sitecrawl]\nFirmsAtOnce=0\n"));
    Open();
    EXPECT_FALSE(LogHas(": Настройка [")) << "a run says it, not the start-up";
    StartQuietRun();
    const QStringList log = Log();
    ASSERT_GE(log.size(), 3);
    EXPECT_TRUE(log[0].endsWith(kRubricStart));
    EXPECT_TRUE(log[1].endsWith(": Настройка [service] OutageWaitMinutes=abc не прочитана, берём 30"));
    EXPECT_TRUE(log[2].endsWith(": Настройка [sitecrawl] FirmsAtOnce=0 вне пределов, берём 1"));
    EXPECT_EQ(log.filter(": Настройка [").size(), 2);
}

TEST_F(MainForm, PauseAndStopCommands) {
    Open();
    // No run: both commands are off.
    EXPECT_FALSE(Button("PauseButton")->isEnabled());
    EXPECT_FALSE(Button("StopButton")->isEnabled());
    Button("PauseButton")->click();
    Button("StopButton")->click();
    EXPECT_TRUE(dialogs.Questions.isEmpty());
    const int greeting = int(Log().size());
    EXPECT_EQ(greeting, 8);

    StartQuietRun();
    TScraper* job = form->CurrentScraper();

    QStringList before = Log();
    dialogs.YesNoAnswers = {false};
    Button("StopButton")->click();
    EXPECT_EQ(dialogs.Questions, QStringList{"Остановка сбора"});
    EXPECT_EQ(dialogs.QuestionTexts.last(),
              "Остановить сбор? Собранное останется в current.csv, сбор можно будет продолжить.");
    EXPECT_EQ(Log(), before);
    EXPECT_TRUE(IsRunning());

    Button("PauseButton")->click();
    EXPECT_EQ(Button("PauseButton")->text(), "продолжить");
    EXPECT_TRUE(form->StatusText().startsWith("Пауза · Собрано: 0 · ")) << form->StatusText().toStdString();
    Button("PauseButton")->click();
    EXPECT_EQ(Button("PauseButton")->text(), "пауза");
    // Back in the outage's wait, which the line counts down.
    EXPECT_TRUE(form->StatusText().startsWith("Нет связи с сервисом, повтор через "))
        << form->StatusText().toStdString();
    ASSERT_EQ(Log().size(), before.size() + 2);
    EXPECT_TRUE(Log()[before.size()].endsWith(": Включаем паузу"));
    EXPECT_TRUE(Log()[before.size() + 1].endsWith(": Отключаем паузу, продолжаем работу"));
    EXPECT_FALSE(job->IsPaused());

    // Pausing disarms an automatic resume the job had armed.
    Controller()->ArmResumeTimer(600000);
    Button("PauseButton")->click();
    EXPECT_TRUE(job->IsPaused());
    EXPECT_FALSE(Find<QTimer>("ResumeTimer")->isActive());

    // Stopping a paused job resumes it first, so the run ends and writes its log file.
    QSignalSpy ended(form.get(), &TMainForm::runEnded);
    dialogs.YesNoAnswers = {true};
    Button("StopButton")->click();
    EXPECT_TRUE(LogHas(": Останавливаем работу, собранное остаётся в current.csv"));
    EXPECT_EQ(Find<QProgressBar>("ProgressBar")->value(), 0);
    ASSERT_TRUE(ended.wait(30000));
    EXPECT_EQ(form->CurrentScraper(), nullptr);
    EXPECT_TRUE(LogHas(": Работа завершена, лог записан в "));
    EXPECT_FALSE(Button("PauseButton")->isEnabled());
    EXPECT_FALSE(Button("StopButton")->isEnabled());
    const QStringList logs = QDir(data.path()).entryList({"log-*.txt"});
    EXPECT_EQ(logs.size(), 1);
    EXPECT_TRUE(Button("StartButton")->isEnabled());
    // The log file holds the log view line by line, in the code page, up to the end panel's
    // lines that follow it.
    QStringList saved, shown;
    ASSERT_TRUE(ReadTextFile(data.filePath(logs.value(0)), saved));
    for (const QString& line : Log().mid(0, Log().size() - form->RunEndPanelLines().size()))
        shown << ThroughLegacy(line);
    EXPECT_EQ(saved, shown);
    EXPECT_EQ(form->RunEndPanelLines().value(0),
              "Сбор остановлен. Собранное осталось в current.csv, сбор можно продолжить.");
}

TEST_F(MainForm, APausedRunLooksPausedUntilItResumes) {
    Open();
    auto looksPaused = [&] {
        const bool title = form->windowTitle() == kTitle + " — пауза";
        const bool hints = Find<QProgressBar>("ProgressBar")->toolTip().endsWith(" — пауза") &&
                           Find<QProgressBar>("StagesProgressBar")->toolTip().endsWith(" — пауза");
        EXPECT_EQ(title, Button("PauseButton")->isChecked());
        EXPECT_EQ(hints, Button("PauseButton")->isChecked());
        return Button("PauseButton")->isChecked();
    };
    Button("PauseButton")->click(); // no run: the command stays up
    EXPECT_FALSE(looksPaused());

    StartQuietRun();
    Controller()->SetWorkBar(3, 10, "3 из 10, осталось 7");
    Controller()->SetStageBar(1, 4, "1 из 4, осталось 3");
    Button("PauseButton")->click();
    EXPECT_TRUE(looksPaused());
    EXPECT_EQ(Find<QProgressBar>("ProgressBar")->toolTip(), "3 из 10, осталось 7 — пауза");
    // The job's progress while paused keeps the mark.
    Controller()->SetWorkBar(4, 10, "4 из 10, осталось 6");
    EXPECT_EQ(Find<QProgressBar>("ProgressBar")->toolTip(), "4 из 10, осталось 6 — пауза");

    Button("PauseButton")->click();
    EXPECT_FALSE(looksPaused());
    EXPECT_EQ(form->windowTitle(), kTitle);
    EXPECT_EQ(Find<QProgressBar>("ProgressBar")->toolTip(), "4 из 10, осталось 6");
    EXPECT_EQ(Find<QProgressBar>("StagesProgressBar")->toolTip(), "1 из 4, осталось 3");

    // A run stopped while paused ends with the paused look gone.
    Button("PauseButton")->click();
    EXPECT_TRUE(looksPaused());
    QSignalSpy ended(form.get(), &TMainForm::runEnded);
    dialogs.YesNoAnswers = {true};
    Button("StopButton")->click();
    ASSERT_TRUE(ended.wait(30000));
    EXPECT_FALSE(looksPaused());
}

TEST_F(MainForm, TheStopQuestionClosesItselfWhenTheRunEndsUnderIt) {
    Open();
    StartQuietRun();
    QSignalSpy ended(form.get(), &TMainForm::runEnded);
    // The fake runs this while the question is still open. The job therefore ends before the
    // answer is given, as it can when an operator thinks for long.
    dialogs.WhileAsking = [&] {
        form->CurrentScraper()->Stop();
        ASSERT_TRUE(ended.wait(30000));
    };
    dialogs.YesNoAnswers = {true}; // what the operator would have said, too late
    Button("StopButton")->click();
    // The question was closed by the window, and the Yes prepared for it has no effect: no stop
    // line is logged for a run that is already over.
    EXPECT_EQ(dialogs.ClosedQuestions, 1);
    EXPECT_FALSE(LogHas(": Останавливаем работу"));
}

TEST_F(MainForm, TheJobsOwnPauseAfterAFailureLooksPausedUntilTheAutomaticResume) {
    TDirSim sim({.Seed = 5, .Firms = 50});
    // One failing answer is queued for the home page and later requests get normal ones, so the
    // run fails once and can succeed on the retry.
    sim.Faults().Sequence(dirsim::TEndpoint::Home, {dirsim::TSimFault::Status(500)});
    sim.Start();
    sim.WriteIni(data.path());
    // The fixture's long waits are meant for runs without a service, so they are replaced by the
    // defaults. The resume delay alone is made long again, to keep the pause in place while it is
    // checked.
    env.Timings = {};
    env.Timings.ResumeTimerMs = 600000; // fired by hand below
    Open();

    Button("StartButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->windowTitle() == kTitle + " — пауза"; }, 30000))
        << Log().join('\n').toStdString();
    // This pause belongs to the job and not to the operator. The title shows it, but the button
    // stays up, so pressing the button still means "pause".
    EXPECT_TRUE(form->CurrentScraper()->IsFailurePause());
    ASSERT_TRUE(Find<QTimer>("ResumeTimer")->isActive());
    // The job's own pause: the command is not pressed, and the status line counts down the
    // retry of the key's home page (the first of its attempts failed).
    EXPECT_FALSE(Button("PauseButton")->isChecked());
    EXPECT_EQ(Button("PauseButton")->text(), "пауза");
    // 600000 ms are shown as 600 s. The first attempt has failed, so the one being waited for is
    // number 2.
    EXPECT_TRUE(form->StatusText().startsWith("Повтор через 600 с (попытка 2 из 20) · Собрано: 0 · "))
        << form->StatusText().toStdString();

    // Restarting with 0 makes the timer fire as soon as the event loop runs again, which spares
    // the test the ten minutes.
    Find<QTimer>("ResumeTimer")->start(0); // as if its five seconds were over
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->windowTitle() == kTitle; }, 30000));
    EXPECT_TRUE(LogHas(": Отключаем паузу, продолжаем работу"));
    EXPECT_TRUE(form->StatusText().startsWith("Собрано: ")) << form->StatusText().toStdString();
}

// The operator's pause replaces the job's own one. The resume timer is stopped and the failure
// mark cleared, so the run waits for the button and not for a delay.
TEST_F(MainForm, PauseDuringTheFailurePauseKeepsTheRunPaused) {
    TDirSim sim({.Seed = 5, .Firms = 50});
    sim.Faults().Sequence(dirsim::TEndpoint::Home, {dirsim::TSimFault::Status(500)});
    sim.Start();
    sim.WriteIni(data.path());
    env.Timings = {};
    env.Timings.ResumeTimerMs = 600000;
    Open();

    Button("StartButton")->click();
    // IsRunning() is asked first, because there may be no scraper yet when the condition is first
    // tried.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return IsRunning() && form->CurrentScraper()->IsFailurePause(); }, 30000))
        << Log().join('\n').toStdString();
    Button("PauseButton")->click();
    TScraper* job = form->CurrentScraper();
    EXPECT_TRUE(job->IsPaused());
    EXPECT_FALSE(job->IsFailurePause());
    EXPECT_FALSE(Find<QTimer>("ResumeTimer")->isActive());
    // The press is logged as an ordinary pause although the job was standing still already.
    EXPECT_TRUE(Log().last().endsWith(": Включаем паузу"));
    EXPECT_TRUE(Button("PauseButton")->isChecked());
    EXPECT_EQ(Button("PauseButton")->text(), "продолжить");
    EXPECT_TRUE(form->StatusText().startsWith("Пауза · ")) << form->StatusText().toStdString();
}

TEST_F(MainForm, TabFollowsTheVisualOrderFromAVisibleStart) {
    Open();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // The keyboard's place shows from the start, not only after the first Tab.
    EXPECT_EQ(QApplication::focusWidget(), List("CitiesListBox"));
    EXPECT_TRUE(form->testAttribute(Qt::WA_KeyboardFocusChange));
    // The view that holds the focus, named as the window names it (a spin box's editor, a tab
    // control's tab bar).
    auto focused = [] {
        for (QObject* o = QApplication::focusWidget(); o; o = o->parent())
            if (!o->objectName().isEmpty() && !o->objectName().startsWith("qt_"))
                return o->objectName();
        return QString();
    };
    auto walk = [&] {
        Button("SyncCitiesButton")->setFocus(Qt::TabFocusReason);
        QStringList seen{focused()};
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (focused() == seen.first())
                break;
            seen << focused();
        }
        return seen;
    };
    const QStringList head = {"SyncCitiesButton", "CitiesListBox", "SelectAllCitiesButton",
                              "ModePageControl"};
    const QStringList rubrics = {"SyncCatsButton", "CatsListBox", "SelectAllCatsButton", "BitBtn3",
                                 "BitBtn1",        "BitBtn2",     "CatsBankListBox"};
    const QStringList tail = {"RetrieveZIPCheckBox",  "RetrieveEmailFromSiteCheckBox",
                              "ScanPagesLimitEdit",   "RetrieveINNFromSiteCheckBox",
                              "OnlyWithButton",       "MinRatingSpinBox",
                              "OutputTabs",           "LogsMemo",
                              "StartButton",          "OpenDataDirButton",
                              "DontOpenTableCheckBox"};
    EXPECT_EQ(walk(), head + rubrics + tail);
    // The filter's clear command is where it stands, before the list's own commands.
    dialogs.TextAnswers = {"кафе"};
    form->RubricFilter();
    EXPECT_EQ(walk(), head + QStringList{"ClearFilterButton"} + rubrics + tail);
    Find<QTabWidget>("ModePageControl")->setCurrentIndex(1);
    EXPECT_EQ(walk(),
              head + QStringList({"EditKeywordsButton", "KeywordsListBox", "SelectAllKeysButton"}) + tail);
}

TEST_F(MainForm, ClosingDuringARunAsksThenStopsItAndWaitsForItsEndSteps) {
    Open();
    StartQuietRun();
    dialogs.YesNoAnswers = {false};
    form->close();
    EXPECT_EQ(dialogs.QuestionTexts.value(0),
              "Сбор идёт. Остановить и закрыть? Собранное останется в current.csv");
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(IsRunning());

    dialogs.YesNoAnswers = {true};
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->CurrentScraper(), nullptr);
    EXPECT_EQ(QDir(data.path()).entryList({"log-*.txt"}).size(), 1);
    EXPECT_TRUE(QFile::exists(data.filePath("selection1.txt")));
}

TEST_F(MainForm, QueryEditorCommitRewritesKeywordsInTheirEncodingAndKeepsTheSelection) {
    QFile f(data.filePath("keywords.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xEF\xBB\xBF" + QString("ремонт авто\r\nЛенина, 10\r\n").toUtf8());
    f.close();
    Open();
    Select(List("KeywordsListBox"), {"Ленина, 10"});

    // Escape leaves the list and the file alone.
    const QByteArray original = FileBytes(data.filePath("keywords.txt"));
    dialogs.Modal = [](QDialog& d) {
        d.show();
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    };
    Button("EditKeywordsButton")->click();
    EXPECT_EQ(FileBytes(data.filePath("keywords.txt")), original);
    EXPECT_EQ(List("KeywordsListBox")->count(), 2);

    // OK with a blank line added in the middle and a new query at the end.
    dialogs.Modal = [](QDialog& d) {
        auto& editor = dynamic_cast<TEditKeywordsForm&>(d);
        EXPECT_EQ(editor.Lines(), (QStringList{"ремонт авто", "Ленина, 10"}));
        Widget<QPlainTextEdit>(&editor, "KeywordsMemo")->setPlainText("ремонт авто\n\nЛенина, 10\nпекарня\n");
        return int(QDialog::Accepted);
    };
    Button("EditKeywordsButton")->click();
    EXPECT_EQ(Texts(List("KeywordsListBox")), (QStringList{"ремонт авто", "", "Ленина, 10", "пекарня"}));
    EXPECT_EQ(Selected(List("KeywordsListBox")), QStringList{"Ленина, 10"});
    EXPECT_EQ(FileBytes(data.filePath("keywords.txt")),
              "\xEF\xBB\xBF" + QString("ремонт авто\r\n\r\nЛенина, 10\r\nпекарня\r\n").toUtf8());
}

TEST(QueryEditor, ShowsTheEndOfALongListAndTheStartOfAShortOne) {
    QWidget owner;
    QStringList many;
    for (int i = 0; i < 200; ++i)
        many << QString("запрос %1").arg(i);
    struct Row {
        const char* name;
        QStringList lines;
        bool atEnd;
    };
    // The long list has 200 lines, far more than an editor 300 pixels high can show, so it has to
    // scroll; a single line has nothing to scroll.
    const Row rows[] = {{"one line", {"ремонт авто"}, false}, {"a long list", many, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TEditKeywordsForm editor(&owner);
        editor.SetLines(row.lines);
        editor.show();
        const QScrollBar* bar = Widget<QPlainTextEdit>(&editor, "KeywordsMemo")->verticalScrollBar();
        if (row.atEnd) {
            // Without this check the next comparison would also pass for a list that fits, where
            // the value and the maximum are both 0.
            EXPECT_GT(bar->maximum(), 0);
            EXPECT_EQ(bar->value(), bar->maximum());
        } else {
            EXPECT_EQ(bar->value(), 0);
        }
        EXPECT_EQ(editor.Lines(), row.lines);

        // Enter starts a new line rather than pressing the default OK.
        Widget<QPlainTextEdit>(&editor, "KeywordsMemo")->moveCursor(QTextCursor::End);
        QTest::keyClick(Widget<QPlainTextEdit>(&editor, "KeywordsMemo"), Qt::Key_Return);
        EXPECT_TRUE(editor.isVisible());
        // The added line comes back as an empty last query, which shows that the key reached the
        // text and that the dialog stayed open.
        EXPECT_EQ(editor.Lines(), row.lines + QStringList{""});

        QTest::keyClick(Widget<QPlainTextEdit>(&editor, "KeywordsMemo"), Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(Widget<QPlainTextEdit>(&editor, "KeywordsMemo")->textCursor().selectedText().size(),
                  Widget<QPlainTextEdit>(&editor, "KeywordsMemo")->toPlainText().size());
        EXPECT_EQ(editor.windowTitle(), "Редактирование списка запросов");
        EXPECT_EQ(editor.size(), QSize(496, 300));
    }
}

TEST_F(MainForm, RefreshCommandsRunTheirLoadersAndGiveTheListsBack) {
    Open();
    Button("SyncCitiesButton")->click();
    Button("SyncCatsButton")->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return LogHas(": Загрузка списка городов завершена") &&
                   LogHas(": Загрузка списка рубрик завершена");
        },
        30000));
    EXPECT_TRUE(LogHas(": Начинаем загрузку списка городов"));
    EXPECT_TRUE(LogHas(": Начинаем загрузку списка рубрик"));
    // The service was out of reach: both lists stay as they were, usable again.
    EXPECT_EQ(List("CitiesListBox")->count(), kCities.size());
    EXPECT_EQ(Texts(List("CatsListBox")), kRubrics);
    EXPECT_TRUE(List("CitiesListBox")->isEnabled());
    EXPECT_TRUE(List("CatsListBox")->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainForm, ARunStartedFromTheWindowCompletesAgainstTheSimulator) {
    TDirSim sim({.Seed = 5, .Firms = 400});
    sim.Start();
    sim.WriteIni(data.path());
    env.Timings = {};
    Open();

    // The reference lists come from the simulated service through the window's own commands.
    Button("SyncCitiesButton")->click();
    Button("SyncCatsButton")->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return LogHas(": Загрузка списка городов завершена") &&
                   LogHas(": Загрузка списка рубрик завершена");
        },
        60000));

    // A city and a rubric with a handful of firms.
    const dirsim::TDirectory& dir = sim.Directory();
    QString city, rubric;
    int firms = 0;
    for (int r = 0; r < int(dir.Regions().size()) && city.isEmpty(); ++r) {
        if (!dir.Regions()[r].HasFirms || dir.Regions()[r].CountryCode != "ru")
            continue;
        for (int k = 0; k < int(dir.Rubrics().size()); ++k) {
            const int n = dir.RubricFirmCount(r, k);
            const QString line = "     " + QString::fromStdString(dir.Rubrics()[k].Name);
            if (n >= 2 && n <= 20 && Row(List("CatsListBox"), line) >= 0) {
                city = QString::fromStdString(dir.Regions()[r].Name);
                rubric = line;
                firms = n;
                break;
            }
        }
    }
    ASSERT_FALSE(city.isEmpty());
    ASSERT_GE(Row(List("CitiesListBox"), city), 0) << city.toStdString();
    Select(List("CitiesListBox"), {city});
    Select(List("CatsListBox"), {rubric});

    sim.Faults().ResetCounts();
    ASSERT_TRUE(RunToItsEnd()) << Log().join('\n').toStdString();
    EXPECT_TRUE(LogHas(": Сбор данных завершен")) << Log().join('\n').toStdString();
    ASSERT_EQ(dialogs.Opened.size(), 1);
    // The workbook is what is opened; the table beside it has the same rows.
    ASSERT_TRUE(dialogs.Opened[0].endsWith(".xlsx")) << dialogs.Opened[0].toStdString();
    QStringList table;
    ASSERT_TRUE(ReadTextFile(dialogs.Opened[0].chopped(5) + ".csv", table));
    EXPECT_GE(table.size(), 2); // the header and at least one firm
    EXPECT_LE(table.size(), firms + 1);
    EXPECT_EQ(QDir(data.path()).entryList({"log-*.txt"}).size(), 1);
    EXPECT_TRUE(Button("StartButton")->isEnabled());

    // The status line keeps the run's last figures: every firm of the table, nothing lost, and
    // each catalog request the service saw.
    int requests = 0;
    for (auto e : {dirsim::TEndpoint::Rubricator, dirsim::TEndpoint::RubricFirms, dirsim::TEndpoint::Card})
        requests += sim.Faults().Count(e);
    EXPECT_TRUE(
        form->StatusText().startsWith(QString("Собрано: %1 · не загружено: 0 · запросов: %2 · прошло ")
                                          .arg(table.size() - 1)
                                          .arg(requests)))
        << form->StatusText().toStdString();
    EXPECT_FALSE(form->StatusText().contains("осталось")) << "nothing is left";

    // The end panel: the summary's figures and files, the same lines at the end of the log.
    const TRunSummary& summary = Controller()->LastEnd().Summary;
    EXPECT_EQ(summary.TablePath, dialogs.Opened[0].chopped(5) + ".csv");
    EXPECT_EQ(summary.RowsInTable, table.size() - 1);
    EXPECT_EQ(summary.Requests, requests);
    const QStringList panel = form->RunEndPanelLines();
    ASSERT_GE(panel.size(), 3);
    EXPECT_EQ(panel[0], "Сбор завершён без потерь.");
    EXPECT_EQ(panel[1], QString("Строк в таблице: %1, из них новых в этом сборе: %2")
                            .arg(summary.RowsInTable)
                            .arg(summary.NewInRun));
    EXPECT_TRUE(panel.contains("Таблица: " + QFileInfo(summary.TablePath).fileName()));
    EXPECT_TRUE(panel.contains("Книга: " + QFileInfo(summary.WorkbookPath).fileName()));
    EXPECT_EQ(Log().mid(Log().size() - panel.size()), panel);
    EXPECT_FALSE(Button("OpenLostButton")->isVisible());
    EXPECT_EQ(Find<QTabWidget>("OutputTabs")->currentWidget(), Find<QFrame>("RunEndPanel"));
    // The rows came to the results tab as they were saved, the table's rows and columns.
    auto* results = Find<QTableView>("ResultsView");
    ASSERT_EQ(results->model()->rowCount(), table.size() - 1);
    EXPECT_EQ(results->model()->columnCount(), table[0].count(';') + 1);
    EXPECT_EQ(Find<QTabWidget>("OutputTabs")->tabText(1), QString("Собранное: %1").arg(table.size() - 1));
    results->sortByColumn(1, Qt::DescendingOrder);
    const QString first = results->model()->index(0, 1).data().toString();
    const QString last = results->model()->index(results->model()->rowCount() - 1, 1).data().toString();
    EXPECT_GE(first.localeAwareCompare(last), 0);

    // Its commands: the workbook, the folder; a failed opener says so once.
    Button("OpenTableButton")->click();
    Button("OpenFolderButton")->click();
    EXPECT_EQ(dialogs.Opened.mid(1),
              (QStringList{summary.WorkbookPath, QFileInfo(summary.TablePath).absolutePath()}));
    dialogs.OpenFailure = "нет программы";
    Button("OpenTableButton")->click();
    ASSERT_EQ(dialogs.Messages.size(), 1);
    EXPECT_EQ(dialogs.Messages[0].Text,
              "Не удалось открыть " + QDir::toNativeSeparators(summary.WorkbookPath) + ": нет программы");
    Button("CloseRunEndButton")->click();
    EXPECT_TRUE(form->RunEndPanelLines().isEmpty());
}

TEST_F(MainForm, ALossyRunIsMarkedOnItsEndPanel) {
    TDirSim sim({.Seed = 5, .Firms = 400});
    // Two small rubrics of one city; the second one's list never comes and is given up.
    const dirsim::TDirectory& dir = sim.Directory();
    QString city;
    QStringList rubrics, ids;
    for (int r = 0; r < int(dir.Regions().size()) && city.isEmpty(); ++r) {
        if (!dir.Regions()[r].HasFirms || dir.Regions()[r].CountryCode != "ru")
            continue;
        rubrics.clear();
        ids.clear();
        for (int k = 0; k < int(dir.Rubrics().size()) && rubrics.size() < 2; ++k) {
            if (const int n = dir.RubricFirmCount(r, k); n >= 2 && n <= 20) {
                rubrics << "     " + QString::fromStdString(dir.Rubrics()[k].Name);
                ids << QString::fromStdString(dir.Rubrics()[k].Id);
            }
        }
        if (rubrics.size() == 2) {
            city = QString::fromStdString(dir.Regions()[r].Name);
            Write("cities.txt", {city + "=" + QString::fromStdString(dir.Regions()[r].Id)});
            Write("categories.txt", rubrics);
        }
    }
    ASSERT_FALSE(city.isEmpty());
    dirsim::TFaultRule fail;
    fail.Endpoint = dirsim::TEndpoint::RubricFirms;
    fail.Fault = dirsim::TSimFault::Status(500);
    fail.Match = "rubric_id=" + ids[1].toStdString() + "&";
    sim.Faults().Add(fail);
    sim.Start();
    sim.WriteIni(data.path());
    env.Timings = {};
    env.Timings.ResumeTimerMs = 1;
    env.Timings.ListRetryWaitMs = 1;
    Open();
    Select(List("CitiesListBox"), {city});
    Select(List("CatsListBox"), rubrics);

    // Not opened at the end: "не открывать таблицу".
    Option("DontOpenTableCheckBox")->setChecked(true);
    ASSERT_TRUE(RunToItsEnd()) << Log().join('\n').toStdString();
    ASSERT_EQ(Controller()->LastEnd().End, TRunEnd::GaveUpSome) << Log().join('\n').toStdString();
    EXPECT_TRUE(dialogs.Opened.isEmpty());
    EXPECT_TRUE(form->StatusText().contains(" · не загружено: 1 · ")) << form->StatusText().toStdString();
    const TRunSummary& summary = Controller()->LastEnd().Summary;
    const QStringList panel = form->RunEndPanelLines();
    ASSERT_GE(panel.size(), 3);
    EXPECT_EQ(panel[0], "Сбор завершён с потерями.");
    EXPECT_TRUE(panel.contains(QString("Не загружено после повторов: страниц %1, организаций %2")
                                   .arg(summary.LostPages)
                                   .arg(summary.LostFirms)));
    // Not by colour alone: the warning icon stands beside it.
    const QLabel* icon = Find<QLabel>("RunEndIcon");
    ASSERT_FALSE(icon->pixmap().isNull());
    const int side = form->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, form.get());
    EXPECT_EQ(icon->pixmap().toImage(), form->style()
                                            ->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, form.get())
                                            .pixmap(side, side)
                                            .toImage());
    EXPECT_EQ(Button("OpenLostButton")->isVisible(), !summary.LostPath.isEmpty());
    // A lost page names no firm to load by its id.
    EXPECT_FALSE(Button("LoadLostButton")->isVisible());
}

TEST_F(MainForm, AnInterruptedRunIsOfferedAskedAboutAndContinued) {
    Open();
    EXPECT_FALSE(Button("ContinueInterruptedButton")->isEnabled()) << "no run.ini";

    // What a stopped run leaves.
    TRunState interrupted;
    interrupted.Settings.Cities = {{"Омск", "11"}, {"Томск", "16|Томск, Северск"}};
    interrupted.Settings.RubricLines = {"     Пивные"};
    interrupted.Settings.RetrieveZIP = true;
    interrupted.Settings.PageLimit = 4;
    WriteInterruptedRun(data.path(), interrupted.Settings);
    // The start offers it once its current.csv is read (off the window's thread); No leaves it to
    // the command.
    Reopen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.Questions.isEmpty(); }, 30000));
    EXPECT_EQ(dialogs.Questions, QStringList{"Прерванный сбор"});
    EXPECT_EQ(dialogs.QuestionTexts.value(0), "Продолжить прерванный сбор (Омск, Томск, 2 организации)?");
    EXPECT_EQ(form->CurrentScraper(), nullptr);
    dialogs.Questions.clear();
    ASSERT_TRUE(Button("ContinueInterruptedButton")->isEnabled());
    EXPECT_EQ(Button("ContinueInterruptedButton")->text(), "Продолжить прерванный сбор");
    EXPECT_TRUE(Button("ContinueInterruptedButton")->toolTip().contains("Омск, Томск"))
        << Button("ContinueInterruptedButton")->toolTip().toStdString();
    EXPECT_TRUE(Button("ContinueInterruptedButton")->toolTip().contains(": 2"))
        << Button("ContinueInterruptedButton")->toolTip().toStdString();

    // An ordinary start asks; No starts nothing and keeps the interrupted run.
    Select(List("CatsListBox"), {"     Кафе"});
    dialogs.YesNoAnswers = {false};
    Button("StartButton")->click();
    EXPECT_EQ(dialogs.Questions, QStringList{"Прерванный сбор"});
    EXPECT_EQ(form->CurrentScraper(), nullptr);
    EXPECT_TRUE(InterruptedRunExists(data.path()));

    // The command continues it with its own selection and options, and the lists show them.
    Controller()->ClearLog();
    Button("ContinueInterruptedButton")->click();
    EXPECT_FALSE(Button("StartButton")->isEnabled()) << "locked while its files are checked";
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->CurrentScraper() != nullptr; }, 30000));
    EXPECT_TRUE(form->CurrentScraper()->Settings().Resume);
    EXPECT_EQ(form->CurrentScraper()->Settings().RubricLines, interrupted.Settings.RubricLines);
    EXPECT_EQ(Selected(List("CitiesListBox")), (QStringList{"Омск", "Томск"}));
    EXPECT_EQ(Selected(List("CatsListBox")), QStringList{"     Пивные"});
    EXPECT_TRUE(Option("RetrieveZIPCheckBox")->isChecked());
    EXPECT_EQ(Find<QSpinBox>("ScanPagesLimitEdit")->value(), 4);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return LogHas(": Продолжаем прерванный сбор: загружено ранее 2 организаций"); }, 30000))
        << Log().join('\n').toStdString();
    EXPECT_FALSE(Button("ContinueInterruptedButton")->isEnabled()) << "not while a run goes";
    QSignalSpy ended(form.get(), &TMainForm::runEnded);
    form->CurrentScraper()->Stop();
    ASSERT_TRUE(ended.wait(30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Button("ContinueInterruptedButton")->isEnabled(); }, 30000))
        << "stopped again, still to be continued";

    // Yes at the start continues it at once.
    dialogs.YesNoAnswers = {true};
    Reopen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->CurrentScraper() != nullptr; }, 30000));
    EXPECT_TRUE(form->CurrentScraper()->Settings().Resume);
    form->CurrentScraper()->Stop();
    ASSERT_TRUE(QSignalSpy(form.get(), &TMainForm::runEnded).wait(30000));
    dialogs.Questions.clear();

    // A current.csv of other columns is refused with a message, and nothing starts.
    const TTableOptions otherColumns;
    WriteInterruptedRun(data.path(), interrupted.Settings, &otherColumns);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Button("ContinueInterruptedButton")->isEnabled(); }, 30000));
    Button("ContinueInterruptedButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.Messages.isEmpty(); }, 30000));
    EXPECT_EQ(form->CurrentScraper(), nullptr);
    ASSERT_EQ(dialogs.Messages.size(), 1);
    EXPECT_TRUE(dialogs.Messages[0].Text.contains("current.csv")) << dialogs.Messages[0].Text.toStdString();

    // Yes gives it up: the new run is an ordinary one.
    dialogs.YesNoAnswers = {true};
    StartQuietRun();
    EXPECT_FALSE(form->CurrentScraper()->Settings().Resume);
    EXPECT_EQ(dialogs.Questions.size(), 1);
}

TEST_F(MainForm, EverythingThatChangesTheHarvestIsLockedDuringARun) {
    Open();
    const QStringList harvest = {"SyncCitiesButton",
                                 "CitiesListBox",
                                 "SelectAllCitiesButton",
                                 "SyncCatsButton",
                                 "CatsListBox",
                                 "SelectAllCatsButton",
                                 "EditKeywordsButton",
                                 "KeywordsListBox",
                                 "SelectAllKeysButton",
                                 "RetrieveZIPCheckBox",
                                 "RetrieveEmailFromSiteCheckBox",
                                 "RetrieveINNFromSiteCheckBox",
                                 "OnlyWithButton",
                                 "MinRatingSpinBox",
                                 "StartButton",
                                 "ClearFilterButton"};
    const QStringList bankViews = {"BitBtn1", "BitBtn2", "BitBtn3", "CatsBankListBox"};
    auto enabled = [&](const QStringList& names, QWidget* in) {
        QStringList on;
        for (const QString& n : names)
            if (Widget<QWidget>(in, n.toUtf8().constData())->isEnabled())
                on << n;
        return on;
    };
    EXPECT_EQ(enabled(harvest, form.get()), harvest);
    EXPECT_EQ(enabled(bankViews, bank), bankViews);

    StartQuietRun();
    EXPECT_EQ(enabled(harvest, form.get()), QStringList());
    EXPECT_EQ(enabled(bankViews, bank), QStringList());
    EXPECT_TRUE(Button("PauseButton")->isEnabled());
    EXPECT_TRUE(Button("StopButton")->isEnabled());
    // The page limit is the one setting a running job reads again.
    EXPECT_TRUE(Find<QSpinBox>("ScanPagesLimitEdit")->isEnabled());
    form->RubricFilter();
    EXPECT_TRUE(dialogs.TextPrompts.isEmpty()) << "no filter while the list is the run's";

    QSignalSpy ended(form.get(), &TMainForm::runEnded);
    form->CurrentScraper()->Stop();
    ASSERT_TRUE(ended.wait(30000));
    EXPECT_EQ(enabled(harvest, form.get()), harvest);
    EXPECT_EQ(enabled(bankViews, bank), bankViews);
    EXPECT_FALSE(Button("PauseButton")->isEnabled());
    EXPECT_FALSE(Button("StopButton")->isEnabled());
}

TEST_F(MainForm, ARunHarvestsRubricsHiddenByTheFilterAndSaysSo) {
    Open();
    List("CatsListBox")->clearSelection();
    Select(List("CitiesListBox"), {"Омск"});
    dialogs.TextAnswers = {"кафе"};
    form->RubricFilter();
    EXPECT_TRUE(Find<QLabel>("FilterLabel")->isVisibleTo(form.get()));
    EXPECT_EQ(Find<QLabel>("FilterLabel")->text(), "фильтр: «кафе»");
    EXPECT_TRUE(Button("ClearFilterButton")->isVisibleTo(form.get()));
    Select(List("CatsListBox"), {"     Кафе"});
    dialogs.TextAnswers = {"авто"};
    form->RubricFilter();
    Select(List("CatsListBox"), {"     Автомойки"});
    EXPECT_EQ(Find<QLabel>("FilterLabel")->text(), "фильтр: «авто»");
    // The selection of the list as a whole, in its order, hidden lines included, and said beside it.
    EXPECT_EQ(form->SelectedRubricLines(), (QStringList{"     Кафе", "     Автомойки"}));
    EXPECT_EQ(Find<QLabel>("CatsSelectionLabel")->text(), "Выбрано рубрик: 2 (скрыто фильтром: 1)");

    // СТАРТ names what runs out of sight, once; No starts nothing.
    dialogs.YesNoAnswers = {false};
    Button("StartButton")->click();
    EXPECT_EQ(form->CurrentScraper(), nullptr);
    ASSERT_EQ(dialogs.Questions, QStringList{"Проверьте выбор"});
    EXPECT_EQ(dialogs.QuestionTexts[0], "Будут собраны и выбранные, которых не видно:\r\nрубрики, скрытые "
                                        "фильтром: «Кафе»\r\nНачать сбор?");
    dialogs.YesNoAnswers = {true};
    StartQuietRun();
    EXPECT_EQ(dialogs.Questions.size(), 2);
    EXPECT_EQ(form->CurrentScraper()->Settings().RubricLines, (QStringList{"     Кафе", "     Автомойки"}));
    EXPECT_FALSE(form->CurrentScraper()->Settings().AllRubricsSelected);
    EXPECT_TRUE(Log()[1].endsWith(": Городов: 1, строк рубрик: 2 (из них скрыты фильтром: 1)"))
        << Log()[1].toStdString();
    QSignalSpy ended(form.get(), &TMainForm::runEnded);
    form->CurrentScraper()->Stop();
    ASSERT_TRUE(ended.wait(30000));

    // The clear command shows the whole list with both still selected.
    Button("ClearFilterButton")->click();
    EXPECT_FALSE(Find<QLabel>("FilterLabel")->isVisibleTo(form.get()));
    EXPECT_FALSE(Button("ClearFilterButton")->isVisibleTo(form.get()));
    EXPECT_EQ(Texts(List("CatsListBox")), kRubrics);
    EXPECT_EQ(Selected(List("CatsListBox")), (QStringList{"     Кафе", "     Автомойки"}));
}

TEST_F(MainForm, APlainClickSelectsOnlyWhatIsClickedAndCtrlKeepsTheHiddenSelection) {
    Open();
    List("CatsListBox")->clearSelection();
    dialogs.TextAnswers = {"кафе"};
    form->RubricFilter();
    Select(List("CatsListBox"), {"     Кафе"});
    dialogs.TextAnswers = {"авто"};
    form->RubricFilter(); // "Кафе" is remembered, out of view
    QWidget* viewport = List("CatsListBox")->viewport();
    auto click = [&](const QString& line, Qt::KeyboardModifiers modifiers) {
        const QPoint at = List("CatsListBox")
                              ->visualItemRect(List("CatsListBox")->item(Row(List("CatsListBox"), line)))
                              .center();
        QTest::mouseClick(viewport, Qt::LeftButton, modifiers, at);
    };
    click("     Автомойки", Qt::ControlModifier);
    EXPECT_EQ(form->SelectedRubricLines(), (QStringList{"     Кафе", "     Автомойки"}));
    click("     Автомойки", Qt::NoModifier);
    EXPECT_EQ(form->SelectedRubricLines(), QStringList{"     Автомойки"});
    EXPECT_EQ(Find<QLabel>("CatsSelectionLabel")->text(), "Выбрано рубрик: 1");
    form->ApplyRubricFilter(QString());
    EXPECT_EQ(Selected(List("CatsListBox")), QStringList{"     Автомойки"});
}

TEST_F(MainForm, SelectionsScrolledOutOfViewAreNamedBeforeTheRunAndSearchScrollsToItsFind) {
    QStringList many;
    for (int i = 0; i < 60; ++i)
        many << QString("Город%1=%1").arg(i, 2, 10, QLatin1Char('0'));
    Write("cities.txt", many);
    Write("selection1.txt", {"Город00", "Город59"});
    Open();
    List("CitiesListBox")->scrollToTop();
    // The rubric found by the search is shown where it is, the current entry stays.
    List("CatsListBox")->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    List("CatsListBox")->setFixedHeight(RowsHeight(List("CatsListBox"), 3));
    dialogs.TextAnswers = {"пивные"};
    form->RubricSearch();
    QListWidgetItem* found = List("CatsListBox")->item(Row(List("CatsListBox"), "     Пивные"));
    EXPECT_TRUE(found->isSelected());
    EXPECT_TRUE(
        List("CatsListBox")->viewport()->rect().intersects(List("CatsListBox")->visualItemRect(found)));
    EXPECT_EQ(List("CatsListBox")->currentRow(), 0);

    List("CatsListBox")->scrollToTop();
    dialogs.YesNoAnswers = {false};
    Button("StartButton")->click();
    EXPECT_EQ(form->CurrentScraper(), nullptr);
    ASSERT_EQ(dialogs.QuestionTexts.size(), 1);
    EXPECT_EQ(dialogs.QuestionTexts[0],
              "Будут собраны и выбранные, которых не видно:\r\nгорода за краем "
              "списка: «Город59»\r\nрубрики за краем списка: «Пивные»\r\nНачать сбор?");
}

TEST_F(MainForm, TheLogFollowsOnlyFromTheBottomFindsTextAndCopies) {
    Open();
    for (int i = 0; i < 300; ++i)
        Controller()->AppendLog(QString("строка %1").arg(i));
    QScrollBar* bar = Find<QPlainTextEdit>("LogsMemo")->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(10); // read back
    Controller()->AppendLog("новая");
    EXPECT_EQ(bar->value(), 10);
    bar->setValue(bar->maximum());
    Controller()->AppendLog("ещё");
    EXPECT_EQ(bar->value(), bar->maximum());

    // Ctrl+F in the log finds there (the rubric filter is not asked), F3 finds the next one.
    auto* memo = Find<QPlainTextEdit>("LogsMemo");
    memo->setFocus();
    memo->moveCursor(QTextCursor::Start);
    dialogs.TextAnswers = {"строка 12"};
    QTest::keyClick(memo, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(dialogs.TextPrompts, QStringList{"Поиск в логе|Что найти?"});
    EXPECT_EQ(memo->textCursor().selectedText(), "строка 12");
    const int first = memo->textCursor().blockNumber();
    QTest::keyClick(memo, Qt::Key_F3);
    EXPECT_GT(memo->textCursor().blockNumber(), first); // "строка 120"
    EXPECT_TRUE(memo->textCursor().block().text().startsWith("строка 12"));

    // A line can be copied.
    QTextCursor line = memo->textCursor();
    line.select(QTextCursor::LineUnderCursor);
    memo->setTextCursor(line);
    QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), memo->textCursor().block().text());
}

TEST_F(MainForm, TheBankAnswersTheKeyboard) {
    Open();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    Find<QTabWidget>("ModePageControl")->setCurrentIndex(1);
    form->ShowCatsForm(); // Ctrl+K
    EXPECT_TRUE(bank->isVisible());
    EXPECT_EQ(Find<QTabWidget>("ModePageControl")->currentIndex(), 0);
    EXPECT_EQ(QApplication::focusWidget(), bank->BankList());

    List("CatsListBox")->setCurrentRow(Row(List("CatsListBox"), "     Кафе"));
    QTest::keyClick(List("CatsListBox"), Qt::Key_Insert);
    EXPECT_EQ(bank->Lines(), QStringList{"     Кафе"});
    auto* bankList = Widget<QListWidget>(bank, "CatsBankListBox");
    bankList->item(0)->setSelected(true);
    QTest::keyClick(bankList, Qt::Key_Delete);
    EXPECT_EQ(bank->Count(), 0);
}

TEST_F(MainForm, OptionsTabAndGeometryAreRemembered) {
    Open();
    Option("RetrieveZIPCheckBox")->setChecked(true);
    Option("RetrieveEmailFromSiteCheckBox")->setChecked(true);
    Option("RetrieveINNFromSiteCheckBox")->setChecked(true);
    Find<QSpinBox>("ScanPagesLimitEdit")->setValue(7);
    Find<QTabWidget>("ModePageControl")->setCurrentIndex(1);
    Option("DontOpenTableCheckBox")->setChecked(true);
    form->setGeometry(QRect(form->geometry().topLeft() + QPoint(-5, -7), form->size()));
    const QRect placed = form->geometry();
    Reopen();
    EXPECT_TRUE(Option("RetrieveZIPCheckBox")->isChecked());
    EXPECT_TRUE(Option("RetrieveEmailFromSiteCheckBox")->isChecked());
    EXPECT_TRUE(Option("RetrieveINNFromSiteCheckBox")->isChecked());
    EXPECT_EQ(Find<QSpinBox>("ScanPagesLimitEdit")->value(), 7);
    EXPECT_EQ(Find<QTabWidget>("ModePageControl")->currentIndex(), 1);
    EXPECT_TRUE(Option("DontOpenTableCheckBox")->isChecked());
    EXPECT_FALSE(Controller()->OpensTable());
    EXPECT_EQ(form->geometry(), placed);
}

// The two lead filters start from kestrune.ini, go into the run, and the window keeps its own choice.
TEST_F(MainForm, TheLeadFiltersGoIntoTheRunAndAreRemembered) {
    Write("kestrune.ini", {"[service]", "HomeUrl=https://127.0.0.1:1/", "CatalogApiHost=127.0.0.1:1",
                           "[output]", "OnlyWith=site", "MinRating=4"});
    Open();
    auto* kinds = Find<QToolButton>("OnlyWithButton");
    auto* rating = Find<QDoubleSpinBox>("MinRatingSpinBox");
    EXPECT_EQ(kinds->text(), "сайт");
    EXPECT_DOUBLE_EQ(rating->value(), 4);
    for (QAction* kind : kinds->menu()->actions())
        kind->setChecked(kind->data() == "phone" || kind->data() == "messenger");
    EXPECT_EQ(kinds->text(), "телефон, мессенджер");
    rating->setValue(4.5);

    Select(List("CitiesListBox"), {"Омск"});
    Select(List("CatsListBox"), {"     Кафе"});
    StartQuietRun();
    const HarvestSettings& run = form->CurrentScraper()->Settings();
    EXPECT_EQ(run.LeadFilter.OnlyWith, (QStringList{"phone", "messenger"}));
    EXPECT_DOUBLE_EQ(run.LeadFilter.MinRating, 4.5);
    EXPECT_TRUE(run.ExtraColumns) << "[output] ExtraColumns, true by default";
    QSignalSpy ended(form.get(), &TMainForm::runEnded);
    form->CurrentScraper()->Stop();
    ASSERT_TRUE(ended.wait(30000));

    // The window's choice wins over kestrune.ini's; its lowest threshold shows "любой" and is none.
    Reopen();
    EXPECT_EQ(Find<QToolButton>("OnlyWithButton")->text(), "телефон, мессенджер");
    EXPECT_DOUBLE_EQ(Find<QDoubleSpinBox>("MinRatingSpinBox")->value(), 4.5);
    for (QAction* kind : Find<QToolButton>("OnlyWithButton")->menu()->actions())
        kind->setChecked(false);
    Find<QDoubleSpinBox>("MinRatingSpinBox")->setValue(0);
    EXPECT_EQ(Find<QDoubleSpinBox>("MinRatingSpinBox")->text(), "любой");
    EXPECT_EQ(Find<QToolButton>("OnlyWithButton")->text(), "чем угодно");
    Reopen();
    EXPECT_DOUBLE_EQ(Find<QDoubleSpinBox>("MinRatingSpinBox")->value(), 0);
    EXPECT_EQ(Find<QToolButton>("OnlyWithButton")->text(), "чем угодно");
}

TEST(QueryEditor, TabLeavesTheEditorCtrlEnterIsOkAndTheEmptyEditorSaysWhatGoesIn) {
    QWidget owner;
    TEditKeywordsForm editor(&owner);
    auto* memo = Widget<QPlainTextEdit>(&editor, "KeywordsMemo");
    EXPECT_EQ(memo->placeholderText(), "один запрос в строке");
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    editor.activateWindow();
    memo->setFocus();
    // In a plain text editor Tab would normally insert a character. Here it has to leave the text
    // empty and move the focus to the button, so the dialog can be used by keyboard.
    QTest::keyClick(memo, Qt::Key_Tab);
    EXPECT_EQ(memo->toPlainText(), "");
    EXPECT_EQ(QApplication::focusWidget(), Widget<QPushButton>(&editor, "JvBitBtn1"));

    memo->setFocus();
    memo->insertPlainText("шиномонтаж");
    // Enter alone starts a new line, so accepting from inside the text needs Ctrl as well.
    QTest::keyClick(memo, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(editor.result(), int(QDialog::Accepted));
    EXPECT_FALSE(editor.isVisible());
    // The lines can still be read after the dialog has closed, which is when its caller asks for
    // them.
    EXPECT_EQ(editor.Lines(), QStringList{"шиномонтаж"});
}
