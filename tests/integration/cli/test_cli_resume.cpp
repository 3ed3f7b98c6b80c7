// A capped rubric read in map windows, interrupted by the request budget, by a stop and by SIGKILL
// and resumed, under each request plan: the final table holds the rows of the same harvest run
// without a stop, each firm once.

#include "records/uTableReader.h"
#include "runstate/uInterruptedRun.h"
#include "uDirSim.h"
#include "uSignalChild.h"
#include "uTestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace {

QString CliPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/kestrune-cli");
}

struct TPlan {
    const char* Name;
    std::map<QString, QVariant> Ini; // [service] values on top of the defaults
};

const TPlan kPlans[] = {
    {"DefaultPlan", {}},
    {"ListPageSize20", {{"service/ListPageSize", 20}}},
    {"CardsPerRequest10", {{"service/CardsPerRequest", 10}}},
    {"ClassicRequests", {{"service/ClassicRequests", true}}},
};

void PrintTo(const TPlan& plan, std::ostream* os) {
    *os << plan.Name;
}

struct TEnded {
    int Status = -1; // -1: killed
    QString Out;
};

class ResumeTable : public ::testing::TestWithParam<TPlan> {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(CliPath())) << CliPath().toStdString();
        sim_.Start();
        sim_.WriteIni(lists_.path());
        const TEnded refresh = Start(lists_.path(), {"--refresh-cities", "--refresh-rubrics"}, {}, 0);
        ASSERT_EQ(refresh.Status, 0) << refresh.Out.toStdString();
    }

    // A data directory of its own: the simulator's settings, the lists, the plan.
    QString NewDir() {
        dirs_.push_back(std::make_unique<QTemporaryDir>());
        const QString dir = dirs_.back()->path();
        for (const char* name : {"kestrune.ini", "cities.txt", "categories.txt"})
            EXPECT_TRUE(QFile::copy(QDir(lists_.path()).filePath(name), QDir(dir).filePath(name)));
        QSettings ini(QDir(dir).filePath("kestrune.ini"), QSettings::IniFormat);
        for (const auto& [key, value] : GetParam().Ini)
            ini.setValue(key, value);
        return dir;
    }

    // Runs kestrune-cli in `dir`; once its output satisfies `enough`, sends `signal` to it (0: none).
    TEnded Start(const QString& dir, const QStringList& args,
                 const std::function<bool(const QString&)>& enough, int signal) {
        QProcess p;
        p.start(CliPath(), args + QStringList{"--data-dir", dir});
        TEnded ended;
        QElapsedTimer t;
        t.start();
        bool sent = false;
        while (p.state() != QProcess::NotRunning && t.elapsed() < 180000) {
            p.waitForReadyRead(100);
            ended.Out += QString::fromUtf8(p.readAllStandardOutput());
            if (signal && !sent && enough(ended.Out)) {
                sent = SignalChild(p, signal);
            }
        }
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            ADD_FAILURE() << "kestrune-cli did not end: " << args.join(' ').toStdString();
        }
        p.waitForFinished(30000);
        ended.Out += QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_TRUE(!signal || sent) << ended.Out.toStdString();
        ended.Status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return ended;
    }

    // The final table's rows, in order, and the firm ids among them.
    static QList<QStringList> FinalRows(const QString& dir) {
        const QStringList finals = QDir(dir).entryList({"data*.csv"}, QDir::Files);
        EXPECT_EQ(finals.size(), 1) << dir.toStdString();
        TTableText table;
        QString error;
        EXPECT_TRUE(ReadTableFile(QDir(dir).filePath(finals.value(0)), table, error)) << error.toStdString();
        return table.Rows;
    }

    static int Requests(const QString& out) {
        static const QRegularExpression line(QStringLiteral(": Запросов к сервису: (\\d+),"));
        return line.match(out).captured(1).toInt();
    }

    const QStringList harvest_ = {"--city", QStringLiteral("Новосибирск"), "--rubric",
                                  QStringLiteral("Кафе")};
    TDirSim sim_{{.Seed = 17,
                  .Firms = 0, // the big rubric alone
                  .PageCap = 5,
                  .SiteSlowRate = 0,
                  .SiteHangRate = 0,
                  .BigRubric = "Кафе",
                  .BigRubricFirms = 1500}};
    QTemporaryDir lists_;
    std::vector<std::unique_ptr<QTemporaryDir>> dirs_;
};

} // namespace

TEST_P(ResumeTable, EveryInterruptionOfASplitListResumesToTheTableOfTheRunWithoutIt) {
    const QString whole = NewDir();
    const TEnded uninterrupted = Start(whole, harvest_, {}, 0);
    ASSERT_EQ(uninterrupted.Status, 0) << uninterrupted.Out.toStdString();
    ASSERT_TRUE(uninterrupted.Out.contains("делим карту на окна")) << uninterrupted.Out.toStdString();
    QList<QStringList> expected = FinalRows(whole);
    ASSERT_GT(expected.size(), 1000);
    std::sort(expected.begin(), expected.end());
    const int requests = Requests(uninterrupted.Out);
    ASSERT_GT(requests, 0);

    // Some window pages in: the split is under way and kept in run.ini.
    auto amidTheWindows = [](const QString& out) {
        const qsizetype split = out.indexOf("делим карту на окна");
        return split >= 0 && out.mid(split).count(": Всего собрано: ") >= 3;
    };
    const struct {
        const char* name;
        int signal; // 0: the request budget
        int status; // of the interrupted run; -1: killed
    } ways[] = {{"the request budget", 0, 3}, {"a stop", SIGTERM, 143}, {"SIGKILL", SIGKILL, -1}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const QString dir = NewDir();
        QSettings(QDir(dir).filePath("kestrune.ini"), QSettings::IniFormat)
            .setValue("service/MaxRequests", way.signal ? 0 : requests / 2);
        const TEnded interrupted = Start(dir, harvest_, amidTheWindows, way.signal);
        ASSERT_EQ(interrupted.Status, way.status) << interrupted.Out.toStdString();
        TRunState state;
        QString error;
        ASSERT_TRUE(ReadRunState(dir, state, error)) << error.toStdString();
        EXPECT_EQ(state.MapWindows.size(), 1) << interrupted.Out.toStdString();

        QSettings(QDir(dir).filePath("kestrune.ini"), QSettings::IniFormat)
            .setValue("service/MaxRequests", 0);
        const TEnded resumed = Start(dir, {"--resume"}, {}, 0);
        ASSERT_EQ(resumed.Status, 0) << resumed.Out.toStdString();
        EXPECT_TRUE(resumed.Out.contains("продолжаем окна карты")) << resumed.Out.toStdString();
        QList<QStringList> rows = FinalRows(dir);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows.size(), expected.size());
        EXPECT_TRUE(rows == expected) << "the same firms, each once";
    }
}

INSTANTIATE_TEST_SUITE_P(Plans, ResumeTable, ::testing::ValuesIn(kPlans),
                         [](const ::testing::TestParamInfo<TPlan>& info) {
                             return std::string(info.param.Name);
                         });
