// The window as an operator sees it: on a real X server with a window manager, which frames,
// maximises and stacks the windows. scripts/smoke-gui.sh runs these under Xvfb and openbox with
// QT_QPA_PLATFORM=xcb; elsewhere (offscreen) they are skipped.

#include "common/uTextFile.h"
#include "console/gui/uCatsForm.h"
#include "console/gui/uMain.h"
#include "uDirSim.h"
#include "uFakeDialogs.h"
#include "uFindChild.h"

#include <QAbstractButton>
#include <QAbstractItemView>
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

// Every visible control of the main window that the bank's frame covers.
QStringList CoveredControls(const TMainForm& form, const TCatsForm& bank) {
    const QRect frame = bank.frameGeometry();
    QStringList covered;
    for (const QWidget* w : form.findChildren<QWidget*>()) {
        if (!IsControl(w) || !w->isVisible() || w->window() != &form)
            continue;
        const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
        if (frame.intersects(r))
            covered << (w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName());
    }
    return covered;
}

// Waits until the window manager has stopped moving things about.
bool Settle(const TMainForm& form, const TCatsForm& bank) {
    QRect last;
    int still = 0;
    return QTest::qWaitFor(
        [&] {
            const QRect now = form.frameGeometry().united(bank.frameGeometry());
            still = now == last ? still + 1 : 0;
            last = now;
            return still >= 20;
        },
        10000);
}

std::string Str(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

void SaveScreen(const QString& name) {
    const QString dir = qEnvironmentVariable("KESTRUNE_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(dir).filePath(name));
}

} // namespace

TEST(WindowManager, RubricBankCoversNoControlMaximisedOrRestored) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server with a window manager (scripts/smoke-gui.sh)";
    QTemporaryDir data;
    WriteTextFile(data.filePath("cities.txt"), {"Москва=32|Москва, Зеленоград", "Новосибирск=1|Новосибирск"});
    WriteTextFile(data.filePath("categories.txt"), {"Досуг / Общественное питание", "     Банкетные залы",
                                                    "     Кафе", "Автосервис", "     Автомойки"});
    TFakeDialogs dialogs;
    TMainFormEnvironment env;
    env.ExecutableDir = "/opt/kestrune";
    env.TlsAvailable = [] { return true; };
    TMainForm form(TAppSettings::Load(data.path()), dialogs, env);
    auto* bank = new TCatsForm(&form, form.RubricList());
    form.SetCatsForm(bank);
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bank->isVisible(); }, 10000));
    ASSERT_TRUE(Settle(form, *bank));
    const QRect atStart = bank->frameGeometry();
    // Both wholly on the screen, whatever its size and scale.
    const QRect area = form.screen()->availableGeometry();
    EXPECT_TRUE(area.contains(form.frameGeometry())) << Str(form.frameGeometry()) << " in " << Str(area);
    EXPECT_TRUE(area.contains(atStart)) << Str(atStart) << " in " << Str(area);
    // Where the screen is too narrow for the two side by side (a laptop at 1.5x), the bank
    // stands inside the main window, over the rubric list's right part.
    const bool room = form.frameGeometry().width() + atStart.width() - 14 <= area.width();
    auto covered = [&] { return room ? CoveredControls(form, *bank) : QStringList(); };
    // Framed by the window manager: a title bar above the client area.
    EXPECT_LT(atStart.top(), bank->geometry().top());
    EXPECT_EQ(covered(), QStringList());
    SaveScreen("restored.png");

    form.showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.isMaximized(); }, 10000));
    ASSERT_TRUE(Settle(form, *bank));
    const QRect work = form.screen()->availableGeometry();
    EXPECT_GT(form.frameGeometry().width(), work.width() - 20);
    EXPECT_LE(bank->frameGeometry().right(), work.right());
    EXPECT_EQ(covered(), QStringList());
    SaveScreen("maximised.png");

    form.showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.isMaximized(); }, 10000));
    ASSERT_TRUE(Settle(form, *bank));
    EXPECT_EQ(bank->frameGeometry(), atStart);
    EXPECT_EQ(covered(), QStringList());

    // It follows the main window.
    const QPoint shift(-40, 20);
    const QRect before = bank->frameGeometry();
    form.move(form.pos() + shift);
    ASSERT_TRUE(Settle(form, *bank));
    EXPECT_TRUE(area.contains(bank->frameGeometry())) << Str(bank->frameGeometry());
    EXPECT_NE(bank->frameGeometry(), before);
    EXPECT_EQ(covered(), QStringList());

    // Minimising the bank (the window manager offers it) closes the bank alone.
    bank->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bank->isHidden(); }, 10000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !form.isMinimized() && form.windowHandle()->isExposed(); }, 10000));
}

// A run with a filter, a failure, a pause and a lost firm, to its end panel; the screenshots
// show each state (mid-run.png is the one the README shows).
TEST(WindowManager, ARunAsTheOperatorSeesIt) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server with a window manager (scripts/smoke-gui.sh)";
    TDirSim sim({.Seed = 7, .Firms = 3000});
    // Slow enough to be seen going; the fifth firm's card fails once (the failure pause).
    sim.Faults().SetLatency(dirsim::TEndpoint::Card, 60);
    const auto ok = dirsim::TSimFault::None();
    sim.Faults().Sequence(dirsim::TEndpoint::Card, {ok, ok, ok, ok, dirsim::TSimFault::Status(500)});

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
    TMainFormEnvironment env;
    env.ExecutableDir = "/opt/kestrune";
    env.TlsAvailable = [] { return true; };
    env.Timings.ResumeTimerMs = 600000; // the failure pause ends by hand below
    env.Timings.ListRetryWaitMs = 20;
    TMainForm form(TAppSettings::Load(data.path()), dialogs, env);
    auto* bank = new TCatsForm(&form, form.RubricList());
    form.SetCatsForm(bank);
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bank->isVisible(); }, 10000));
    ASSERT_TRUE(Settle(form, *bank));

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
    // The first rubric goes out of view under a filter and is harvested all the same.
    dialogs.TextAnswers = {rubrics[1].trimmed().left(4)};
    form.RubricFilter();

    auto* start = Widget<QPushButton>(&form, "StartButton");
    auto* pause = Widget<QPushButton>(&form, "PauseButton");
    auto* resumeTimer = Widget<QTimer>(&form, "ResumeTimer");
    start->click();
    ASSERT_TRUE(form.CurrentScraper());

    // The failure pause, ended by hand.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.StatusText().startsWith("Повтор через"); }, 60000))
        << form.LogLines().join('\n').toStdString();
    QTest::qWait(300);
    SaveScreen("failure-pause.png");
    resumeTimer->start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.StatusText().startsWith("Повтор через"); }, 10000));

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form.StatusText().contains("осталось") && form.StatusText().startsWith("Собрано: 2"); },
        60000))
        << form.StatusText().toStdString();
    QTest::qWait(300);
    SaveScreen("mid-run.png");

    pause->click();
    EXPECT_EQ(pause->text(), "продолжить");
    QTest::qWait(300);
    SaveScreen("paused.png");
    pause->click();

    QSignalSpy ended(&form, &TMainForm::runEnded);
    ASSERT_TRUE(ended.wait(180000)) << form.LogLines().join('\n').toStdString();
    const QStringList panel = form.RunEndPanelLines();
    ASSERT_FALSE(panel.isEmpty());
    EXPECT_EQ(panel[0], "Сбор завершён с потерями.");
    QTest::qWait(300);
    SaveScreen("end-panel.png");
}
