// The window as an operator sees it: on a real X server with a window manager, which frames,
// maximises and stacks the windows. scripts/smoke-gui.sh runs these under Xvfb and openbox with
// QT_QPA_PLATFORM=xcb; elsewhere (offscreen) they are skipped.

#include "common/uTextFile.h"
#include "console/gui/uCatsForm.h"
#include "console/gui/uMain.h"
#include "uFakeDialogs.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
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
    // Framed by the window manager: a title bar above the client area.
    EXPECT_LT(atStart.top(), bank->geometry().top());
    EXPECT_EQ(CoveredControls(form, *bank), QStringList());
    SaveScreen("restored.png");

    form.showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.isMaximized(); }, 10000));
    ASSERT_TRUE(Settle(form, *bank));
    const QRect work = form.screen()->availableGeometry();
    EXPECT_GT(form.frameGeometry().width(), work.width() - 20);
    EXPECT_LE(bank->frameGeometry().right(), work.right());
    EXPECT_EQ(CoveredControls(form, *bank), QStringList());
    SaveScreen("maximised.png");

    form.showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.isMaximized(); }, 10000));
    ASSERT_TRUE(Settle(form, *bank));
    EXPECT_EQ(bank->frameGeometry(), atStart);
    EXPECT_EQ(CoveredControls(form, *bank), QStringList());
}
