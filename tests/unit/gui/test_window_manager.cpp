// The window as an operator sees it: on a real X server with a window manager, which frames,
// maximises and places it, at the screen's own size and scale. scripts/smoke-gui.sh runs these
// under Xvfb and openbox with QT_QPA_PLATFORM=xcb on a 1366x768 screen at scale 1 and 1.5 and on a
// 1920x1080 one; elsewhere (offscreen) they are skipped.

#include "common/uTextFile.h"
#include "console/gui/uCatsForm.h"
#include "console/gui/uMain.h"
#include "uDirSim.h"
#include "uFakeDialogs.h"
#include "uFindChild.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

bool IsControl(const QWidget* w) {
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
           qobject_cast<const QProgressBar*>(w) || qobject_cast<const QLabel*>(w) ||
           qobject_cast<const QTabBar*>(w);
}

QString NameOf(const QWidget* w) {
    return w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
}

QString Text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QRect GlobalRect(const QWidget* w) {
    return {w->mapToGlobal(QPoint(0, 0)), w->size()};
}

int RowsInView(const QListWidget* list) {
    return list->count() == 0 ? 0 : list->viewport()->height() / list->sizeHintForRow(0);
}

int LinesInView(const QPlainTextEdit* log) {
    return int((log->viewport()->height() - 2 * log->document()->documentMargin()) /
               log->fontMetrics().lineSpacing());
}

// What an operator would miss: a control outside the screen, cut off by what holds it or under
// another (the rubric bank included), a rubric list or a log shorter than eight rows.
QStringList FitProblems(const TMainForm& form) {
    QStringList problems;
    const QRect screen = form.screen()->availableGeometry();
    // Maximised, the window manager lays its frame's borders past the screen's edges.
    const QRect outer = form.isMaximized() ? form.geometry() : form.frameGeometry();
    if (!screen.contains(outer))
        problems << "the window " + Text(outer) + " lies outside the screen " + Text(screen);
    QList<const QWidget*> controls;
    for (const QWidget* w : form.findChildren<QWidget*>())
        if (IsControl(w) && w->isVisible() && w->window() == &form)
            controls << w;
    for (const QWidget* w : controls) {
        const QRect r = GlobalRect(w);
        if (!screen.contains(r))
            problems << NameOf(w) + " lies outside the screen";
        for (const QWidget* holder = w->parentWidget(); holder && holder != &form;
             holder = holder->parentWidget()) {
            // What a scroll area holds is meant to scroll (the end panel's long text).
            if (qobject_cast<const QAbstractScrollArea*>(holder->parentWidget()) &&
                holder == static_cast<const QAbstractScrollArea*>(holder->parentWidget())->viewport())
                break;
            if (!GlobalRect(holder).contains(r)) {
                problems << NameOf(w) + " is cut off by " + NameOf(holder);
                break;
            }
        }
    }
    for (qsizetype i = 0; i < controls.size(); ++i)
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            const QWidget *a = controls[i], *b = controls[j];
            if (!a->isAncestorOf(b) && !b->isAncestorOf(a) && GlobalRect(a).intersects(GlobalRect(b)))
                problems << NameOf(a) + " and " + NameOf(b) + " overlap";
        }
    const auto* rubrics = Widget<QListWidget>(&form, "CatsListBox");
    if (rubrics->isVisible() && RowsInView(rubrics) < 8)
        problems << QStringLiteral("the rubric list shows %1 rows").arg(RowsInView(rubrics));
    const auto* log = Widget<QPlainTextEdit>(&form, "LogsMemo");
    if (log->isVisible() && LinesInView(log) < 8)
        problems << QStringLiteral("the log shows %1 lines").arg(LinesInView(log));
    // Docked, the bank is one of the controls' holders: it must cover none of the others.
    const QWidget* bank = form.Bank();
    for (const QWidget* w : controls)
        if (bank->isVisible() && !bank->isAncestorOf(w) && !w->isAncestorOf(bank) &&
            GlobalRect(bank).intersects(GlobalRect(w)))
            problems << "the rubric bank covers " + NameOf(w);
    return problems;
}

// Waits until the window manager has stopped moving things about.
bool Settle(const TMainForm& form) {
    QRect last;
    int still = 0;
    return QTest::qWaitFor(
        [&] {
            const QRect now = form.frameGeometry();
            still = now == last ? still + 1 : 0;
            last = now;
            return still >= 20;
        },
        10000);
}

std::string Str(const QStringList& problems) {
    return problems.join(QStringLiteral("; ")).toStdString();
}

void SaveScreen(const QString& name) {
    const QString dir = qEnvironmentVariable("KESTRUNE_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(dir).filePath(name));
}

TMainFormEnvironment Environment() {
    TMainFormEnvironment env;
    env.ExecutableDir = "/opt/kestrune";
    env.TlsAvailable = [] { return true; };
    return env;
}

} // namespace

TEST(WindowManager, EveryCommandIsOnTheScreenUncoveredAndTheListsAreTallEnough) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server with a window manager (scripts/smoke-gui.sh)";
    QTemporaryDir data;
    QStringList rubrics;
    for (const char* group : {"Досуг / Общественное питание", "Автосервис", "Медицина"}) {
        rubrics << group;
        for (int i = 1; i <= 6; ++i)
            rubrics << QStringLiteral("     %1 %2").arg(QString::fromUtf8(group).section(' ', 0, 0)).arg(i);
    }
    WriteTextFile(data.filePath("cities.txt"), {"Москва=32|Москва, Зеленоград", "Новосибирск=1|Новосибирск"});
    WriteTextFile(data.filePath("categories.txt"), rubrics);
    TFakeDialogs dialogs;
    TMainForm form(TAppSettings::Load(data.path()), dialogs, Environment());
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.FormShown(); }, 10000));
    ASSERT_TRUE(Settle(form));
    // The first size uses the screen.
    const QRect area = form.screen()->availableGeometry();
    EXPECT_GE(form.frameGeometry().width(), area.width() * 9 / 10 - 16);
    EXPECT_EQ(FitProblems(form), QStringList()) << Str(FitProblems(form));
    SaveScreen("first-size.png");

    auto* modes = Widget<QTabWidget>(&form, "ModePageControl");
    modes->setCurrentIndex(1);
    EXPECT_EQ(FitProblems(form), QStringList()) << Str(FitProblems(form));
    QTest::qWait(300); // drawn before it is shot
    SaveScreen("queries.png");
    modes->setCurrentIndex(0);

    const QRect restored = form.frameGeometry();
    form.showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.isMaximized(); }, 10000));
    ASSERT_TRUE(Settle(form));
    EXPECT_GT(form.frameGeometry().width(), area.width() - 20);
    EXPECT_EQ(FitProblems(form), QStringList()) << Str(FitProblems(form));
    SaveScreen("maximised.png");

    form.showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.isMaximized(); }, 10000));
    ASSERT_TRUE(Settle(form));
    EXPECT_EQ(form.frameGeometry(), restored) << "back to the pixel";
    EXPECT_EQ(FitProblems(form), QStringList()) << Str(FitProblems(form));
}

// A run with a filter, a failure, a pause and a lost list, to its end panel; the screenshots show
// each state (mid-run.png is the one the README shows).
TEST(WindowManager, ARunAsTheOperatorSeesIt) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server with a window manager (scripts/smoke-gui.sh)";
    TDirSim sim({.Seed = 7, .Firms = 3000});
    // Slow enough to be seen going, a card a request; the second card fails once (the failure pause).
    sim.Faults().SetLatency(dirsim::TEndpoint::Card, 100);
    sim.Faults().Sequence(dirsim::TEndpoint::Card,
                          {dirsim::TSimFault::None(), dirsim::TSimFault::Status(500)});

    // A city and three rubrics of a few dozen firms each.
    const dirsim::TDirectory& dir = sim.Directory();
    QStringList cities, rubrics, rubricIds;
    QString city;
    for (int r = 0; r < int(dir.Regions().size()) && city.isEmpty(); ++r) {
        if (!dir.Regions()[r].HasFirms || dir.Regions()[r].CountryCode != "ru")
            continue;
        QStringList picked, ids;
        for (int k = 0; k < int(dir.Rubrics().size()) && picked.size() < 3; ++k)
            if (const int n = dir.RubricFirmCount(r, k); n >= 15 && n <= 60) {
                picked << "     " + QString::fromStdString(dir.Rubrics()[k].Name);
                ids << QString::fromStdString(dir.Rubrics()[k].Id);
            }
        if (picked.size() == 3) {
            city = QString::fromStdString(dir.Regions()[r].Name);
            rubrics = picked;
            rubricIds = ids;
        }
    }
    ASSERT_FALSE(city.isEmpty());
    // The last rubric's list never comes whole and is given up.
    dirsim::TFaultRule broken;
    broken.Endpoint = dirsim::TEndpoint::RubricFirms;
    broken.Fault = dirsim::TSimFault::NoApiVersion();
    broken.Match = "rubric_id=" + rubricIds.last().toStdString() + "&";
    sim.Faults().Add(broken);
    sim.Start();
    QTemporaryDir data;
    sim.WriteIni(data.path());
    for (const auto& region : dir.Regions())
        if (region.HasFirms)
            cities << QString::fromStdString(region.Name + "=" + region.Id);
    WriteTextFile(data.filePath("cities.txt"), cities);
    WriteTextFile(data.filePath("categories.txt"), QStringList{"Все рубрики"} + rubrics);

    TFakeDialogs dialogs;
    TMainFormEnvironment env = Environment();
    env.Timings.ResumeTimerMs = 600000; // the failure pause ends by hand below
    env.Timings.ListRetryWaitMs = 20;
    TAppSettings app = TAppSettings::Load(data.path());
    app.CardsPerRequest = 1;
    TMainForm form(app, dialogs, env);
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.FormShown(); }, 10000));
    ASSERT_TRUE(Settle(form));

    auto* citiesList = Widget<QListWidget>(&form, "CitiesListBox");
    auto* catsList = Widget<QListWidget>(&form, "CatsListBox");
    citiesList->clearSelection();
    for (int i = 0; i < citiesList->count(); ++i)
        if (citiesList->item(i)->text() == city) {
            citiesList->item(i)->setSelected(true);
            citiesList->scrollToItem(citiesList->item(i));
        }
    // The rubrics, not the group line above them (which would ask for the whole rubricator).
    for (int i = 1; i < catsList->count(); ++i)
        catsList->item(i)->setSelected(true);
    // The first rubric goes out of view under a filter; the start names it and it is harvested.
    dialogs.TextAnswers = {rubrics[1].trimmed().left(4)};
    form.RubricFilter();
    dialogs.YesNoAnswers = {true};

    auto* start = Widget<QPushButton>(&form, "StartButton");
    auto* pause = Widget<QPushButton>(&form, "PauseButton");
    auto* resumeTimer = Widget<QTimer>(&form, "ResumeTimer");
    start->click();
    ASSERT_TRUE(form.CurrentScraper());
    EXPECT_EQ(dialogs.Questions, QStringList{"Проверьте выбор"});

    // The failure pause; the operator's pause on top of it holds the run until "продолжить".
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.StatusText().startsWith("Повтор через"); }, 60000))
        << form.LogLines().join('\n').toStdString();
    QTest::qWait(300);
    SaveScreen("failure-pause.png");
    pause->click();
    EXPECT_EQ(pause->text(), "продолжить");
    resumeTimer->start(0);
    QTest::qWait(300);
    EXPECT_TRUE(form.StatusText().startsWith("Пауза · ")) << form.StatusText().toStdString();
    SaveScreen("paused.png");
    pause->click();

    // Going: the status line names the city and the rubric being read.
    QSignalSpy ended(&form, &TMainForm::runEnded);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !ended.isEmpty() || (form.StatusText().startsWith(city + ", рубрика «") &&
                                        !form.StatusText().contains("Собрано: 0 "));
        },
        60000))
        << form.StatusText().toStdString();
    EXPECT_TRUE(ended.isEmpty()) << "the run ended before it was seen going";
    QTest::qWait(300);
    SaveScreen("mid-run.png");

    // The rows so far, in the results tab.
    auto* outputs = Widget<QTabWidget>(&form, "OutputTabs");
    outputs->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Widget<QTableView>(&form, "ResultsView")->model()->rowCount() > 0; }, 60000));
    EXPECT_EQ(FitProblems(form), QStringList()) << Str(FitProblems(form));
    QTest::qWait(300);
    SaveScreen("results.png");
    outputs->setCurrentIndex(0);

    ASSERT_TRUE(!ended.isEmpty() || ended.wait(180000)) << form.LogLines().join('\n').toStdString();
    const QStringList panel = form.RunEndPanelLines();
    ASSERT_FALSE(panel.isEmpty());
    EXPECT_EQ(panel[0], "Сбор завершён с потерями.");
    EXPECT_EQ(FitProblems(form), QStringList()) << Str(FitProblems(form));
    QTest::qWait(300);
    SaveScreen("end-panel.png");
}
