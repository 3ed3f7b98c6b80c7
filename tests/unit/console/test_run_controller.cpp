// The window's run control without a window: the job and its commands, the data folder's lock for
// every command that writes there, the interrupted run read off the console's thread, closing,
// and the rows of a run.

#include "common/uDataDirLock.h"
#include "common/uTextFile.h"
#include "console/shared/uRunController.h"
#include "records/uResultTables.h"
#include "runstate/uInterruptedRun.h"
#include "uDirSim.h"
#include "uInterruptedRunFiles.h"
#include "uJobHarness.h"
#include "uQtPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <utility>

namespace {

struct TScriptedOperator : IRunOperator {
    QList<bool> Answers; // taken from the front; No when none is left
    QStringList Questions, Warnings, Opened, Crashes;
    int Withdrawn = 0;
    bool Confirm(const QString& caption, const QString& text) override {
        Questions << caption + "|" + text;
        return !Answers.isEmpty() && Answers.takeFirst();
    }
    void WithdrawQuestion() override { ++Withdrawn; }
    void Warn(const QString& text) override { Warnings << text; }
    void ShowCrash(const QString& report) override { Crashes << report; }
    void Open(const QString& path) override { Opened << path; }
};

class RunController : public ::testing::Test {
protected:
    void SetUp() override {
        app.DataDir = data.path();
        // Nothing listens there: a run waits out the outage, a refresh fails.
        app.HomeUrl = "https://127.0.0.1:1/";
        app.CatalogApiHost = "127.0.0.1:1";
        timings.ThrottleSecondMs = 120000; // the outage's first wait lasts ten minutes
        timings.FailureWaitMs = 600000;
        Make();
    }
    void Make() {
        controller.reset();
        controller = std::make_unique<TRunController>(app, timings, op);
        QObject::connect(controller.get(), &TRunController::runEnded,
                         [this](const TRunEndReport& r) { ended.append(r); });
        QObject::connect(controller.get(), &TRunController::runLocked,
                         [this](bool on) { locked.append(on); });
    }
    void TearDown() override {
        if (controller && controller->Running()) {
            op.Answers = {true};
            controller->StopCommand();
            EXPECT_TRUE(WaitUntil([&] { return !controller->Running() && !controller->HoldsFolder(); }));
        }
        controller.reset();
    }

    static HarvestSettings Rubric(const QString& line = "     Кафе") {
        HarvestSettings s;
        s.Cities = {{"Омск", "11"}};
        s.RubricLines = {line};
        return s;
    }
    bool LogHas(const QString& part) const { return !controller->LogLines().filter(part).isEmpty(); }
    bool FolderFree() const {
        TDataDirLock other;
        return other.Acquire(data.path());
    }
    void WriteInterruptedRun(const TTableOptions* tableOptions = nullptr) {
        HarvestSettings s = Rubric("     Пивные");
        s.Cities << TCityChoice{"Томск", "16"};
        s.RetrieveZIP = true;
        ::WriteInterruptedRun(data.path(), s, tableOptions);
    }

    QTemporaryDir data;
    TAppSettings app;
    TTimings timings;
    TScriptedOperator op;
    std::unique_ptr<TRunController> controller;
    QList<TRunEndReport> ended;
    QList<bool> locked;
};

} // namespace

TEST_F(RunController, ARunHoldsTheFolderShowsItsOutageAndStopsOnlyWhenConfirmed) {
    ASSERT_TRUE(controller->StartRun(Rubric(), 1));
    EXPECT_TRUE(controller->Running());
    EXPECT_EQ(locked.value(0), true);
    EXPECT_FALSE(FolderFree()) << "the run's folder is locked against other programs";
    ASSERT_TRUE(WaitUntil([&] {
        return RunStatusLine(controller->Status()).startsWith("Нет связи с сервисом, повтор через ");
    })) << RunStatusLine(controller->Status()).toStdString();
    EXPECT_TRUE(LogHas(": Городов: 1, строк рубрик: 1 (из них скрыты фильтром: 1)"));

    controller->PauseCommand();
    EXPECT_TRUE(RunStatusLine(controller->Status()).startsWith("Пауза · "));
    controller->PauseCommand();
    EXPECT_FALSE(controller->Status().Paused);

    op.Answers = {false};
    controller->StopCommand();
    EXPECT_EQ(
        op.Questions.value(0),
        "Остановка сбора|Остановить сбор? Собранное останется в current.csv, сбор можно будет продолжить.");
    EXPECT_TRUE(controller->Running());

    op.Answers = {true};
    controller->StopCommand();
    ASSERT_TRUE(WaitUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended[0].End, TRunEnd::Stopped);
    EXPECT_EQ(ended[0].Lines.value(1), "Строк в current.csv: 0, из них новых в этом сборе: 0");
    EXPECT_EQ(controller->LogLines().mid(controller->LogLineCount() - ended[0].Lines.size()), ended[0].Lines);
    EXPECT_EQ(locked.last(), false);
    EXPECT_FALSE(controller->HoldsFolder());
    EXPECT_TRUE(FolderFree());
    EXPECT_EQ(QDir(data.path()).entryList({"log-*.txt"}).size(), 1);
    EXPECT_FALSE(controller->Status().Running);
}

TEST_F(RunController, EveryCommandThatWritesTheFolderIsRefusedWhileAnotherProgramHoldsIt) {
    WriteInterruptedRun();
    TDataDirLock other;
    ASSERT_TRUE(other.Acquire(data.path()));
    const QString refusal = QStringLiteral("Папка данных %1 занята другим сбором (процесс %2)")
                                .arg(QDir::toNativeSeparators(QDir(data.path()).absolutePath()))
                                .arg(QCoreApplication::applicationPid());
    EXPECT_FALSE(controller->StartRun(Rubric()));
    EXPECT_FALSE(controller->RefreshList(TListKind::Cities));
    EXPECT_FALSE(controller->RefreshList(TListKind::Rubrics));
    controller->ContinueInterrupted();
    bool written = false; // the query list's file, say
    EXPECT_FALSE(controller->WithFolder([&] { written = true; }));
    EXPECT_FALSE(written);
    EXPECT_EQ(op.Warnings, QStringList(5, refusal));
    EXPECT_FALSE(controller->Running());
    EXPECT_TRUE(op.Questions.isEmpty()) << "nothing asked about a run.ini that is another program's";

    // Its run.ini is a live run's: nothing to offer.
    controller->InspectInterruptedRun();
    EXPECT_TRUE(controller->Interrupted().Known);
    EXPECT_EQ(controller->Interrupted().Busy, refusal);
    EXPECT_FALSE(controller->Interrupted().Resumable());

    other.Release();
    EXPECT_TRUE(controller->WithFolder([&] { written = !FolderFree(); }));
    EXPECT_TRUE(written) << "held while it writes";
    EXPECT_TRUE(FolderFree());
    controller->InspectInterruptedRun();
    ASSERT_TRUE(WaitUntil([&] { return controller->Interrupted().Known; }));
    EXPECT_TRUE(controller->Interrupted().Resumable());
}

TEST_F(RunController, AListRefreshHoldsTheFolderUntilItsLoaderEnds) {
    QList<bool> enabled;
    QObject::connect(controller.get(), &TRunController::listEnabled, [&](TListKind kind, bool on) {
        EXPECT_EQ(kind, TListKind::Rubrics);
        enabled << on;
    });
    ASSERT_TRUE(controller->RefreshList(TListKind::Rubrics));
    EXPECT_TRUE(controller->HoldsFolder());
    EXPECT_FALSE(FolderFree());
    ASSERT_TRUE(WaitUntil([&] { return !controller->HoldsFolder(); }));
    EXPECT_TRUE(FolderFree());
    EXPECT_TRUE(LogHas(": Загрузка списка рубрик завершена"));
    EXPECT_EQ(enabled, (QList<bool>{false, true}));
}

TEST_F(RunController, AnInterruptedRunIsReadOffTheConsolesThreadAskedAboutAndContinued) {
    WriteInterruptedRun();
    QList<TInterruptedRunInfo> seen;
    QObject::connect(controller.get(), &TRunController::interruptedRunChanged,
                     [&](const TInterruptedRunInfo& info) { seen << info; });
    controller->InspectInterruptedRun();
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(seen[0].Present);
    EXPECT_FALSE(seen[0].Known) << "current.csv is read on another thread";
    ASSERT_TRUE(WaitUntil([&] { return controller->Interrupted().Known; }));
    EXPECT_EQ(controller->Interrupted().Summary.Cities, "Омск, Томск");
    EXPECT_EQ(controller->Interrupted().Summary.Records, 2);
    EXPECT_TRUE(controller->Interrupted().Resumable());

    // An ordinary start asks; No keeps the interrupted run.
    EXPECT_FALSE(controller->StartRun(Rubric()));
    ASSERT_EQ(op.Questions.size(), 1);
    EXPECT_TRUE(
        op.Questions[0].startsWith("Прерванный сбор|В папке данных остался прерванный сбор. Города: Омск, "
                                   "Томск. В current.csv: 2 организации. \r\nНовый сбор перезапишет"))
        << op.Questions[0].toStdString();
    EXPECT_TRUE(InterruptedRunExists(data.path()));
    EXPECT_TRUE(FolderFree());

    // Continued: the check comes back, the selection is shown, then the run starts with it.
    HarvestSettings shown;
    QObject::connect(controller.get(), &TRunController::resuming,
                     [&](const HarvestSettings& s) { shown = s; });
    controller->ContinueInterrupted();
    EXPECT_FALSE(controller->Running());
    EXPECT_EQ(locked.value(0), true) << "nothing changes the harvest meanwhile";
    ASSERT_TRUE(WaitUntil([&] { return controller->Running(); }));
    EXPECT_TRUE(shown.Resume);
    EXPECT_EQ(shown.RubricLines, QStringList{"     Пивные"});
    EXPECT_TRUE(controller->Job()->Settings().Resume);
    ASSERT_TRUE(
        WaitUntil([&] { return LogHas(": Продолжаем прерванный сбор: загружено ранее 2 организаций"); }));
    op.Answers = {true};
    controller->StopCommand();
    ASSERT_TRUE(WaitUntil([&] { return !ended.isEmpty() && controller->Interrupted().Known; }));
    EXPECT_TRUE(controller->Interrupted().Resumable()) << "stopped again, still to be continued";

    // A current.csv of other columns is refused with the reason, and nothing starts.
    const TTableOptions otherColumns;
    WriteInterruptedRun(&otherColumns);
    locked.clear();
    controller->ContinueInterrupted();
    ASSERT_TRUE(WaitUntil([&] { return !op.Warnings.isEmpty(); }));
    EXPECT_TRUE(op.Warnings[0].startsWith("Прерванный сбор продолжить нельзя:\r\n"));
    EXPECT_TRUE(op.Warnings[0].contains("current.csv")) << op.Warnings[0].toStdString();
    EXPECT_FALSE(controller->Running());
    EXPECT_EQ(locked, (QList<bool>{true, false}));
    EXPECT_TRUE(FolderFree());
}

TEST_F(RunController, ClosingDuringARunAsksAndTheRunsLogIsAlwaysWritten) {
    EXPECT_TRUE(controller->ConfirmClose()) << "nothing runs: nothing to ask";
    EXPECT_TRUE(op.Questions.isEmpty());

    struct Row {
        const char* name;
        int waitMs;
        int logFiles;
        const char* closingLine;
    };
    const Row rows[] = {
        {"the run's end steps in time: its own log", 30000, 1, ": Работа завершена, лог записан в "},
        {"too late for them: written by the console", 0, 1,
         ": Программа закрыта до конца сбора, лог записан в "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const QString& f : QDir(data.path()).entryList({"log-*.txt"}))
            QFile::remove(data.filePath(f));
        RemoveRunState(data.path()); // the last row's stopped run
        ASSERT_TRUE(controller->StartRun(Rubric()));
        ASSERT_TRUE(WaitUntil([&] { return LogHas(": Нет связи с сервисом ("); }));
        op.Answers = {false};
        EXPECT_FALSE(controller->ConfirmClose());
        EXPECT_EQ(op.Questions.last(),
                  "Закрытие программы|Сбор идёт. Остановить и закрыть? Собранное останется в current.csv");
        controller->Shutdown(row.waitMs);
        const QStringList logs = QDir(data.path()).entryList({"log-*.txt"});
        ASSERT_EQ(logs.size(), row.logFiles);
        QStringList lines;
        ASSERT_TRUE(ReadTextFile(data.filePath(logs[0]), lines));
        EXPECT_FALSE(lines.filter(row.closingLine).isEmpty()) << lines.join('\n').toStdString();
        EXPECT_FALSE(lines.filter(": Городов: 1, строк рубрик: 1").isEmpty());
        ASSERT_TRUE(WaitUntil([&] { return !controller->Running() && !controller->HoldsFolder(); }));
    }
}

TEST_F(RunController, ARunsRowsFillTheResultsAndItsLostFirmsLoadAgainByTheirIds) {
    TDirSim sim({.Seed = 5, .Firms = 300, .SiteSlowRate = 0, .SiteHangRate = 0});
    const dirsim::TDirectory& dir = sim.Directory();
    QString city, rubric, rubricId;
    for (int r = 0; r < int(dir.Regions().size()) && city.isEmpty(); ++r)
        for (int k = 0; k < int(dir.Rubrics().size()) && dir.Regions()[r].HasFirms && city.isEmpty(); ++k)
            if (const int n = dir.RubricFirmCount(r, k); n >= 4 && n <= 20) {
                city = QString::fromStdString(dir.Regions()[r].Id);
                rubric = "     " + QString::fromStdString(dir.Rubrics()[k].Name);
                rubricId = QString::fromStdString(dir.Rubrics()[k].Id);
            }
    ASSERT_FALSE(city.isEmpty());
    std::string lost;
    for (const std::string& id : sim.RubricFirmIds(city.toStdString(), rubricId.toStdString()))
        if (!sim.Firm(id).OwnBranch)
            lost = id;
    // One firm's card never comes in the first run.
    sim.Faults().Add(
        {.Endpoint = dirsim::TEndpoint::Card, .Fault = dirsim::TSimFault::Status(404), .Match = lost});
    sim.Start();
    sim.WriteIni(data.path());
    app = TAppSettings::Load(data.path());
    timings = {};
    timings.FirmRetryWaitMs = 0;
    timings.ResumeTimerMs = 1;
    Make();
    controller->SetOpensTable(false);

    HarvestSettings s;
    s.Cities = {{"Город", city}};
    s.RubricLines = {rubric};
    ASSERT_TRUE(controller->StartRun(s));
    ASSERT_TRUE(WaitUntil([&] { return ended.size() == 1; }, 60000));
    ASSERT_EQ(ended[0].End, TRunEnd::GaveUpSome) << controller->LogLines().join('\n').toStdString();
    EXPECT_TRUE(op.Opened.isEmpty()) << "не открывать таблицу";
    const TRunSummary& summary = ended[0].Summary;
    EXPECT_EQ(controller->Results()->rowCount(), summary.RowsInTable);
    EXPECT_EQ(controller->Results()->Header(), TableHeader({}));
    QStringList table;
    ASSERT_TRUE(ReadTextFile(summary.TablePath, table));
    ASSERT_EQ(table.size(), summary.RowsInTable + 1);
    EXPECT_EQ("\"" + controller->Results()->Row(0).value(1) + "\"", table[1].section(';', 1, 1));

    // "Загрузить пропущенные": the lost firm by its id, with the options given.
    sim.Faults().Clear();
    controller->SetOpensTable(true);
    HarvestSettings options;
    options.RetrieveZIP = true;
    controller->LoadLost(options);
    ASSERT_TRUE(WaitUntil([&] { return ended.size() == 2; }, 60000));
    EXPECT_EQ(ended[1].End, TRunEnd::Complete) << controller->LogLines().join('\n').toStdString();
    EXPECT_EQ(controller->Results()->rowCount(), 1);
    EXPECT_EQ(controller->Results()->Header(), TableHeader({.PostalCodes = true}));
    EXPECT_EQ(controller->Results()->Row(0).value(0),
              "'" + QString::fromStdString(lost.substr(0, lost.find('_'))));
    EXPECT_EQ(op.Opened.size(), 1);
}
