// An interrupted run left on disk (run.ini, current.csv) and a job that continues it.

#include "common/uSafeFile.h"
#include "common/uTextFile.h"
#include "records/uTableReader.h"
#include "runstate/uInterruptedRun.h"
#include "uJobHarness.h"
#include "uLogText.h"
#include "uQtPrinters.h"
#include "uTestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>
#include <set>

namespace {

// The ID cells of a table written by the program, in file order, without their apostrophe.
QStringList TableIds(const QString& path) {
    QStringList ids;
    const QStringList lines = SplitTextLines(DecodeTextBytes(ReadAll(path)));
    for (qsizetype i = 1; i < lines.size(); ++i)
        ids << lines[i].section(';', 0, 0).mid(2).chopped(1);
    return ids;
}

class Resume : public ::testing::Test {
protected:
    void SetUp() override {
        h.Catalog().groups = {{"10", "Еда", {{"101", "Кафе"}, {"102", "Рестораны"}}}};
        h.Catalog().rubricFirms["101"] = BranchIds(1000, 70, false); // four pages: three saves on the way
        h.Catalog().rubricFirms["102"] = BranchIds(1060, 40, false); // overlaps the first rubric's last firms
        // The job does not wait for the console's log: firms must remain when the stop comes.
        h.Catalog().cardDelayMs = 5;
        h.Start();
        settings = TJobHarness::Rubrics({"     Кафе", "     Рестораны"});
        settings.RetrieveZIP = true;
    }

    QString File(const QString& name) const { return QDir(h.DataDir()).filePath(name); }

    // Runs until the current table has been saved `saves` times, then stops the job.
    void RunAndStopAfterSaves(int saves) {
        int seen = 0;
        bool stopped = false;
        h.Console().OnLine = [&](const QString& line) {
            if (line.endsWith(": Сохраняем в current.csv") && ++seen == saves && !stopped) {
                stopped = true;
                h.Console().StopCommand();
            }
        };
        ASSERT_TRUE(h.Run(settings));
        h.Console().OnLine = {};
        ASSERT_TRUE(stopped);
    }

    std::vector<std::string> CardRequestsSince(size_t from) {
        std::vector<std::string> ids;
        const auto cards = h.RequestsTo("/2.0/catalog/branch/get");
        for (size_t i = from; i < cards.size(); ++i)
            ids.push_back(cards[i].Param("id"));
        return ids;
    }

    TJobHarness h;
    HarvestSettings settings;
};

} // namespace

TEST_F(Resume, TheRowsFedToTheConsoleAreThoseSavedAndAResumeBeginsWithThoseReadBack) {
    QStringList shown; // the ID cells of the rows fed, in order
    h.Prepare = [](TScraper* job) { job->SetRowsFeed(true); };
    h.Console().OnRows = [&](const QList<QStringList>& rows) {
        for (const QStringList& row : rows)
            shown << row.value(0).mid(1); // the ID cell keeps its apostrophe
    };
    RunAndStopAfterSaves(2);
    // A stopped run: what current.csv holds, not what the store held at the stop.
    const QStringList saved = TableIds(File("current.csv"));
    EXPECT_EQ(shown, saved);

    shown.clear();
    TRunState state;
    QString error;
    ASSERT_TRUE(ReadRunState(h.DataDir(), state, error)) << error.toStdString();
    state.Settings.Resume = true;
    ASSERT_TRUE(h.Run(state.Settings));
    const QStringList finals = QDir(h.DataDir()).entryList({"data*.csv"}, QDir::Files);
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(shown.mid(0, saved.size()), saved);
    EXPECT_EQ(shown, TableIds(File(finals[0])));
}

TEST_F(Resume, AStoppedRunContinuesWithoutLoadingAFirmTwice) {
    RunAndStopAfterSaves(2);
    ASSERT_TRUE(InterruptedRunExists(h.DataDir())) << "a stopped run leaves run.ini";
    const QStringList before = TableIds(File("current.csv"));
    // At least the second save is on disk; the stop may land a page later.
    ASSERT_GE(before.size(), 40);
    ASSERT_LT(before.size(), 100);

    TRunState state;
    QString error;
    ASSERT_TRUE(ReadRunState(h.DataDir(), state, error)) << error.toStdString();
    EXPECT_EQ(state.Settings.RubricLines, settings.RubricLines);
    EXPECT_TRUE(state.Settings.RetrieveZIP);
    const size_t cardsBefore = h.RequestsTo("/2.0/catalog/branch/get").size();
    state.Settings.Resume = true;
    ASSERT_TRUE(h.Run(state.Settings));

    const QStringList log = h.Log();
    EXPECT_EQ(log.filter(QStringLiteral(": Продолжаем прерванный сбор: загружено ранее %1 организаций")
                             .arg(before.size()))
                  .size(),
              1)
        << log.join('\n').toStdString();
    const std::vector<std::string> cards = CardRequestsSince(cardsBefore);
    std::set<std::string> again;
    for (const std::string& id : cards)
        again.insert(id.substr(0, id.find('_')));
    for (const QString& id : before)
        EXPECT_FALSE(again.count(id.toStdString())) << id.toStdString() << " loaded twice";
    EXPECT_EQ(again.size(), size_t(100 - before.size())) << "every other firm";
    EXPECT_EQ(cards.size(), again.size()) << "each once";

    // The final table: the earlier records first, then the new ones, every firm once.
    const QStringList finals = QDir(h.DataDir()).entryList({"data*.csv"}, QDir::Files);
    ASSERT_EQ(finals.size(), 1);
    const QStringList ids = TableIds(File(finals[0]));
    QStringList expected;
    for (int i = 1000; i < 1100; ++i)
        expected << QString::number(i);
    EXPECT_EQ(ids, expected);
    EXPECT_FALSE(InterruptedRunExists(h.DataDir())) << "a completed run leaves nothing to resume";
    // The closing figures are the table's.
    EXPECT_EQ(Unstamped(log).filter("@: Итог: ").value(0),
              QStringLiteral("@: Итог: в таблице 100 организаций (новых в этом сборе: %1), не загружено 0")
                  .arg(100 - before.size()));
    EXPECT_EQ(h.Summary().RowsInTable, 100);
    EXPECT_EQ(h.Summary().NewInRun, 100 - before.size());
}

TEST_F(Resume, AResumeNeverTakesTheRowsOfAnEarlierRun) {
    // A completed run leaves its rows in current.csv.
    ASSERT_TRUE(h.Run(TJobHarness::Rubrics({"     Рестораны"})));
    ASSERT_FALSE(InterruptedRunExists(h.DataDir()));
    ASSERT_FALSE(TableIds(File("current.csv")).isEmpty());
    // The next run is stopped at its first card, before its first save.
    bool stopped = false;
    h.Console().OnLine = [&](const QString& line) {
        if (line.contains(": Загружаем организацию: ") && !stopped) {
            stopped = true;
            h.Console().StopCommand();
        }
    };
    HarvestSettings cafes = TJobHarness::Rubrics({"     Кафе"});
    ASSERT_TRUE(h.Run(cafes));
    h.Console().OnLine = {};
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(InterruptedRunExists(h.DataDir()));
    EXPECT_EQ(SummariseInterruptedRun(h.DataDir()).Records, 0) << "the window's hint";

    cafes.Resume = true;
    ASSERT_TRUE(h.Run(cafes));
    EXPECT_EQ(
        Unstamped(h.Log()).filter("@: Продолжаем прерванный сбор: загружено ранее 0 организаций").size(), 1)
        << h.Log().join('\n').toStdString();
    const QStringList finals = QDir(h.DataDir()).entryList({"data*.csv"}, QDir::Files, QDir::Time);
    ASSERT_EQ(finals.size(), 2);
    QStringList expected;
    for (int i = 1000; i < 1070; ++i)
        expected << QString::number(i);
    EXPECT_EQ(TableIds(File(finals[0])), expected) << "the cafés only";
}

TEST_F(Resume, AFailedAppendIsReportedAndTheNextSaveWritesItsRows) {
    // The first save writes the table whole; the flush of the second, an append, fails, while the
    // run has gone on to its next page.
    TScopedWriteFaults faults({.PathPart = File("current.csv"), .FailSync = 2});
    ASSERT_TRUE(h.Run(settings));
    const QStringList log = h.Log();
    const QStringList failures = log.filter(": Ошибка сохранения в current.csv: ");
    ASSERT_EQ(failures.size(), 1) << log.join('\n').toStdString();
    EXPECT_TRUE(failures[0].endsWith("No space left on device"));
    ASSERT_EQ(h.Console().CrashReports().size(), 1);
    EXPECT_TRUE(h.Console().CrashReports()[0].startsWith("Ошибка сохранения в current.csv: "));
    // The last save, before the last page, holds every firm before it once and in order.
    QStringList expected;
    for (int i = 1000; i < 1080; ++i)
        expected << QString::number(i);
    EXPECT_EQ(TableIds(File("current.csv")), expected);
}

TEST_F(Resume, ACurrentTableOfOtherColumnsIsRefusedAndNothingChanges) {
    RunAndStopAfterSaves(1);
    TRunState state;
    QString error;
    ASSERT_TRUE(ReadRunState(h.DataDir(), state, error));
    // The same rows without the postal code column: a table of another run's options.
    QStringList lines = SplitTextLines(DecodeTextBytes(ReadAll(File("current.csv"))));
    for (QString& line : lines)
        line = line.left(line.lastIndexOf(';'));
    WriteTextFile(File("current.csv"), lines, "\n");
    const QByteArray current = ReadAll(File("current.csv"));
    const QByteArray runIni = ReadAll(File("run.ini"));

    TColumnStore store;
    EXPECT_FALSE(ReadInterruptedRecords(h.DataDir(), TableOptionsOf(state.Settings), store, error));
    EXPECT_TRUE(error.contains("current.csv")) << error.toStdString();

    const size_t requestsBefore = h.Server().Requests().size();
    state.Settings.Resume = true;
    ASSERT_TRUE(h.Run(state.Settings));
    EXPECT_FALSE(h.Log().filter(error).isEmpty()) << h.Log().join('\n').toStdString();
    EXPECT_EQ(h.Server().Requests().size(), requestsBefore) << "nothing fetched";
    EXPECT_EQ(ReadAll(File("current.csv")), current);
    EXPECT_EQ(ReadAll(File("run.ini")), runIni);
    EXPECT_TRUE(h.Console().RunControlsEnabled());
}

// The window's resume as well: a city the list no longer holds is refused before anything is fetched.
TEST_F(Resume, AResumeOfACityTheListDoesNotHoldIsRefusedAndNothingChanges) {
    RunAndStopAfterSaves(1);
    WriteTextFile(File("cities.txt"), {"Омск=2|Омск"});
    const QByteArray runIni = ReadAll(File("run.ini"));
    const QByteArray current = ReadAll(File("current.csv"));
    TRunState state;
    QString error;
    ASSERT_TRUE(ReadRunState(h.DataDir(), state, error));
    const size_t requestsBefore = h.Server().Requests().size();
    state.Settings.Resume = true;
    ASSERT_TRUE(h.Run(state.Settings));
    EXPECT_EQ(h.RunEnd(), TRunEnd::Failed);
    EXPECT_EQ(Unstamped(h.Log())
                  .filter("@: Ошибка: прерванный сбор не продолжить: города \"Новосибирск\" из run.ini нет в "
                          "cities.txt")
                  .size(),
              1)
        << h.Log().join('\n').toStdString();
    EXPECT_EQ(h.Server().Requests().size(), requestsBefore) << "nothing fetched";
    EXPECT_EQ(ReadAll(File("run.ini")), runIni);
    EXPECT_EQ(ReadAll(File("current.csv")), current);
}

TEST_F(Resume, ACurrentTableOfAnEarlierVersionIsContinuedAndWrittenAnewInTodaysColumns) {
    RunAndStopAfterSaves(2);
    const QStringList before = TableIds(File("current.csv"));
    ASSERT_GE(before.size(), 40);
    // As an earlier version wrote it: without the column of the cards' update dates.
    QList<QStringList> rows;
    QString error;
    ASSERT_TRUE(SplitTableText(DecodeTextBytes(ReadAll(File("current.csv"))), rows, error));
    const qsizetype updated = rows[0].indexOf("Дата обновления");
    ASSERT_GT(updated, 0);
    QStringList lines;
    for (QStringList& row : rows) {
        row.removeAt(updated);
        lines << QuotedLine(row);
    }
    WriteTextFile(File("current.csv"), lines, "\n");

    TRunState state;
    ASSERT_TRUE(ReadRunState(h.DataDir(), state, error));
    state.Settings.Resume = true;
    ASSERT_TRUE(h.Run(state.Settings));
    EXPECT_EQ(Unstamped(h.Log())
                  .filter(QStringLiteral("@: Продолжаем прерванный сбор: загружено ранее %1 организаций")
                              .arg(before.size()))
                  .size(),
              1)
        << h.Log().join('\n').toStdString();
    // Its first save wrote current.csv whole in today's columns, and the final table has every firm.
    TTableText current;
    ASSERT_TRUE(ReadTableFile(File("current.csv"), current, error)) << error.toStdString();
    EXPECT_TRUE(current.WrittenAsNow());
    const QStringList finals = QDir(h.DataDir()).entryList({"data*.csv"}, QDir::Files);
    ASSERT_EQ(finals.size(), 1);
    QStringList expected;
    for (int i = 1000; i < 1100; ++i)
        expected << QString::number(i);
    EXPECT_EQ(TableIds(File(finals[0])), expected);
}

TEST_F(Resume, ARunKilledBeforeItsFirstSaveResumesFromNothing) {
    // As a kill right after the start leaves it: run.ini and no current.csv.
    TRunState state;
    state.Settings = settings;
    state.RunId = NewRunId();
    WriteRunState(h.DataDir(), state);
    state.Settings.Resume = true;
    ASSERT_TRUE(h.Run(state.Settings));
    EXPECT_EQ(h.Log().filter(": Продолжаем прерванный сбор: загружено ранее 0 организаций").size(), 1);
    EXPECT_EQ(h.Store().RecordCount(), 100);
    EXPECT_FALSE(InterruptedRunExists(h.DataDir()));
}

TEST_F(Resume, ATornLastRowIsLeftOutAndTheSavesGoOnAfterTheWholeRows) {
    RunAndStopAfterSaves(2);
    const QByteArray whole = ReadAll(File("current.csv"));
    const QStringList before = TableIds(File("current.csv"));
    ASSERT_GE(before.size(), 40);
    // The first half of another row, as a process killed inside its append leaves it.
    const QByteArray lastRow = whole.mid(whole.lastIndexOf('\n', whole.size() - 2) + 1);
    QFile f(File("current.csv"));
    ASSERT_TRUE(f.open(QIODevice::Append));
    const QByteArray torn = lastRow.left(lastRow.size() / 2).replace(before.last().toLatin1(), "99999");
    f.write(torn);
    f.close();

    TRunState state;
    QString error;
    ASSERT_TRUE(ReadRunState(h.DataDir(), state, error));
    TColumnStore records;
    TInterruptedTableExtent extent;
    ASSERT_TRUE(ReadInterruptedRecords(h.DataDir(), TableOptionsOf(state.Settings), records, error, &extent))
        << error.toStdString();
    EXPECT_EQ(records.RecordCount(), before.size());
    EXPECT_EQ(extent.WholeBytes, whole.size());
    EXPECT_EQ(extent.TornBytes, torn.size());

    state.Settings.Resume = true;
    ASSERT_TRUE(h.Run(state.Settings));
    const QStringList log = Unstamped(h.Log());
    EXPECT_EQ(log.filter(QStringLiteral("@: Продолжаем прерванный сбор: загружено ранее %1 организаций")
                             .arg(before.size()))
                  .size(),
              1)
        << log.join('\n').toStdString();
    EXPECT_EQ(log.filter("@: Последняя строка current.csv оборвана при прерывании и отброшена").size(), 1);
    // The earlier rows stay as they were, the new ones follow them whole.
    const QByteArray after = ReadAll(File("current.csv"));
    EXPECT_TRUE(after.startsWith(whole));
    EXPECT_GT(after.size(), whole.size());
    TTableText table;
    ASSERT_TRUE(ReadTableBytes(after, table, error)) << error.toStdString();
    EXPECT_FALSE(TableIds(File("current.csv")).contains("99999"));
    ASSERT_EQ(QDir(h.DataDir()).entryList({"data*.csv"}, QDir::Files).size(), 1);
    EXPECT_EQ(h.Store().RecordCount(), 100);
}

// A run noted its final table's name in run.ini and was killed: its resume takes that table when it is
// the run's (and writes only the workbook it lacks), and otherwise goes on and writes the table, under
// that name when no file has it. One run never gets two tables, nor ends without one.
TEST_F(Resume, ANotedFinalTableIsTakenWhenItIsTheRunsAndWrittenOtherwise) {
    enum class TFile { RunsTable, Missing, AnotherTable, NoTable };
    const struct {
        const char* name;
        TFile file;
        bool takenAsItIs;
        const char* line;
    } rows[] = {
        {"the run's table", TFile::RunsTable, true,
         ": Итоговая таблица этого сбора уже записана: data123.csv; прерванный сбор завершён"},
        {"no such file", TFile::Missing, false,
         ": Итоговой таблицы этого сбора data123.csv нет: продолжаем сбор, она будет записана"},
        {"a table without the run's rows", TFile::AnotherTable, false,
         ": Файл data123.csv не итоговая таблица этого сбора (в ней нет организации "},
        {"a file that is no table", TFile::NoTable, false,
         ": Файл data123.csv не итоговая таблица этого сбора ("},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const QString& name : QDir(h.DataDir()).entryList({"data*", "lost-*"}, QDir::Files))
            QFile::remove(File(name));
        RunAndStopAfterSaves(1);
        TRunState state;
        QString error;
        ASSERT_TRUE(ReadRunState(h.DataDir(), state, error)) << error.toStdString();
        NoteFinalTable(h.DataDir(), state.RunId, "data123.csv");
        TColumnStore records;
        ASSERT_TRUE(ReadRecordsOfRun(h.DataDir(), state, records, error)) << error.toStdString();
        ASSERT_GT(records.RecordCount(), 0);
        switch (row.file) {
        case TFile::RunsTable:
            ASSERT_TRUE(SaveFinalTable(records, TableOptionsOf(state.Settings), h.DataDir(), 123, [](auto&&) {
                        }).Written());
            break;
        case TFile::AnotherTable: {
            TRecord firm;
            for (int c = 0; c < kColumnCount; ++c)
                firm[Column(c)] = records[Column(c)].value(0);
            firm[Column::ID] = "999999";
            TColumnStore other;
            other.AppendRecord(firm);
            ASSERT_TRUE(SaveFinalTable(other, TableOptionsOf(state.Settings), h.DataDir(), 123, [](auto&&) {
                        }).Written());
            break;
        }
        case TFile::NoTable:
            ASSERT_TRUE(WriteAll(File("data123.csv"), "notes of the operator"));
            break;
        case TFile::Missing:
            break;
        }
        const QByteArray named = ReadAll(File("data123.csv"));
        // Killed writes left their temporary files beside their targets.
        const QStringList leftovers = {"data123.csv.4242-1.tmp", "data-77.xlsx.4242-2.tmp",
                                       "current.csv.4242-3.tmp", "run.ini.4242-4.tmp"};
        for (const QString& name : leftovers)
            ASSERT_TRUE(WriteAll(File(name), "torn"));
        ASSERT_TRUE(WriteAll(File("notes.txt.1-1.tmp"), "not ours"));

        const size_t cardsBefore = h.RequestsTo("/2.0/catalog/branch/get").size();
        state.Settings.Resume = true;
        ASSERT_TRUE(h.Run(state.Settings));

        EXPECT_EQ(h.RunEnd(), TRunEnd::Complete);
        const QStringList log = h.Log();
        EXPECT_EQ(log.filter(row.line).size(), 1) << log.join('\n').toStdString();
        EXPECT_FALSE(InterruptedRunExists(h.DataDir()));
        for (const QString& name : leftovers) {
            EXPECT_FALSE(QFile::exists(File(name))) << name.toStdString();
            EXPECT_EQ(log.filter(": Удалён временный файл прерванной записи: " + name).size(), 1);
        }
        EXPECT_TRUE(QFile::exists(File("notes.txt.1-1.tmp")));
        const QStringList tables = QDir(h.DataDir()).entryList({"data*.csv"}, QDir::Files);
        QStringList all;
        for (int i = 1000; i < 1100; ++i)
            all << QString::number(i);
        if (row.takenAsItIs) {
            EXPECT_EQ(h.RequestsTo("/2.0/catalog/branch/get").size(), cardsBefore) << "nothing loaded";
            EXPECT_EQ(tables, QStringList{"data123.csv"});
            EXPECT_EQ(ReadAll(File("data123.csv")), named);
            EXPECT_TRUE(QFile::exists(File("data123.xlsx"))) << "the workbook it lacked";
            EXPECT_EQ(h.Summary().RowsInTable, records.RecordCount());
        } else if (row.file == TFile::Missing) {
            EXPECT_EQ(tables, QStringList{"data123.csv"}) << "under the noted name";
            EXPECT_EQ(TableIds(File("data123.csv")), all);
        } else {
            ASSERT_EQ(tables.size(), 2);
            EXPECT_EQ(ReadAll(File("data123.csv")), named) << "another file is left as it is";
            EXPECT_EQ(TableIds(File(tables[0] == "data123.csv" ? tables[1] : tables[0])), all);
        }
    }
}

TEST_F(Resume, TheConsolesThreadKeepsTickingWhileTheJobWritesALargeFinalTable) {
    RunAndStopAfterSaves(1);
    // The interrupted run's table grown to 100 000 rows, each a firm of its own.
    QList<QStringList> rows;
    QString error;
    ASSERT_TRUE(SplitTableText(DecodeTextBytes(ReadAll(File("current.csv"))), rows, error));
    ASSERT_GE(rows.size(), 2);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int kRows = 20000; // the point holds at any size; there every row costs many times more
#else
    constexpr int kRows = 100000;
#endif
    QStringList lines{QuotedLine(rows[0])};
    QStringList row = rows[1];
    for (int i = 0; i < kRows; ++i) {
        row[0] = QLatin1Char('\'') + QString::number(5000000 + i);
        lines << QuotedLine(row);
    }
    WriteTextFile(File("current.csv"), lines, "\n");

    // The timer's ticks between the table's first line and the line after its write: none at all
    // when the write holds the console's thread.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, writeStart = -1, writeEnd = -1, longestGap = 0;
    int ticksInWrite = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (writeStart >= 0 && writeEnd < 0) {
            ++ticksInWrite;
            longestGap = qMax(longestGap, now - qMax(last, writeStart));
        }
        last = now;
    });
    h.Console().OnLine = [&](const QString& line) {
        if (line.contains(QStringLiteral(": Сохраняем данные в файл Excel: ")))
            writeStart = clock.elapsed();
        else if (writeStart >= 0 && writeEnd < 0 &&
                 line.endsWith(QStringLiteral(": Открываем файл с результатами")))
            writeEnd = clock.elapsed();
    };
    ticker.start(5);
    TRunState state;
    ASSERT_TRUE(ReadRunState(h.DataDir(), state, error));
    state.Settings.Resume = true;
    h.App().Workbook = false; // the table alone is enough to show it, at a fraction of the time
    ASSERT_TRUE(h.Run(state.Settings, {}, 600000));
    ticker.stop();
    h.Console().OnLine = {};
    ASSERT_GE(h.Summary().RowsInTable, kRows);
    ASSERT_GT(writeEnd, writeStart);
    EXPECT_GE(ticksInWrite, 2);
    // Relative to the write: a loaded machine slows both alike.
    EXPECT_LT(longestGap, qMax<qint64>(100, (writeEnd - writeStart) / 10));
}
