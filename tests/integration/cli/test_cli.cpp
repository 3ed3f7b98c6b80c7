// kestrune-cli as an operator runs it: a separate process against the directory simulator.

#include "common/uDataDirLock.h"
#include "common/uTextFile.h"
#include "harvest/uScraper.h"
#include "records/uTableReader.h"
#include "service/uSettings.h"
#include "uDirSim.h"
#include "uQtPrinters.h"
#include "uRecords.h"
#include "uSignalChild.h"
#include "uTestFiles.h"
#include "uTestServer.h"
#include "uXlsxRead.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sys/resource.h>

namespace {

// Every program of the build lands in one directory.
QString CliPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/kestrune-cli");
}

struct TCliRun {
    int Status = -1;
    QString Out, Err;
};

QString Utf8(const QByteArray& bytes) {
    return QString::fromUtf8(bytes);
}

// A semicolon-separated table as a spreadsheet reads it: cells in double quotes, a doubled
// quote inside a cell stands for one quote, lines end with LF or CR LF.
QList<QStringList> ReadCsv(const QString& text, QString* problem) {
    QList<QStringList> rows;
    QStringList row;
    QString cell;
    qsizetype i = 0;
    auto fail = [&](const QString& what) {
        *problem = what + QStringLiteral(" at ") + QString::number(i);
        return rows;
    };
    while (i < text.size()) {
        if (text[i] != QLatin1Char('"'))
            return fail(QStringLiteral("a cell without its opening quote"));
        ++i;
        cell.clear();
        while (true) {
            if (i >= text.size())
                return fail(QStringLiteral("an unclosed cell"));
            if (text[i] == QLatin1Char('"')) {
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    cell += QLatin1Char('"');
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            cell += text[i++];
        }
        row << cell;
        if (i < text.size() && text[i] == QLatin1Char(';')) {
            ++i;
            continue;
        }
        if (text.mid(i, 2) == QLatin1String("\r\n"))
            i += 2;
        else if (i < text.size() && text[i] == QLatin1Char('\n'))
            ++i;
        else
            return fail(QStringLiteral("no line end after a cell"));
        rows << row;
        row.clear();
    }
    return rows;
}

// The table in `path`: decoded from the legacy code page and read; fails the test when unreadable.
QList<QStringList> ReadTable(const QString& path) {
    const QByteArray bytes = ReadAll(path);
    EXPECT_FALSE(bytes.isEmpty()) << path.toStdString();
    QString problem;
    const QList<QStringList> rows = ReadCsv(DecodeTextBytes(bytes), &problem);
    EXPECT_TRUE(problem.isEmpty()) << path.toStdString() << ": " << problem.toStdString();
    return rows;
}

// The whole rows of a current.csv left by a killed run. The kernel may end a buffered write
// early at a page boundary when SIGKILL arrives inside it: only then may part of a row follow
// the whole rows (the resume reader leaves it out). A cut anywhere else would be a save that is
// not one write. `torn` tells whether there was such a part.
// Each expected firm exactly once among `rows` (a table's rows without its header), by the short id
// after the first cell's apostrophe.
void ExpectEachFirmOnce(const QList<QStringList>& rows, const std::set<QString>& expected) {
    std::multiset<QString> seen;
    for (const QStringList& row : rows)
        seen.insert(row[0].mid(1));
    EXPECT_EQ(std::set<QString>(seen.begin(), seen.end()), expected);
    EXPECT_EQ(seen.size(), expected.size()) << "no firm twice";
}

QByteArray WholeRowsOfKilledTable(const QByteArray& bytes, bool* torn = nullptr) {
    const qsizetype whole = WholeLinesLength(bytes);
    if (torn)
        *torn = whole != bytes.size();
    if (whole != bytes.size()) {
        EXPECT_EQ(bytes.size() % 4096, 0)
            << "part of a row after the whole ones, " << bytes.size() << " bytes";
    }
    return bytes.left(whole);
}

// The workbook beside a table holds the table's cells: text as text (the id without its
// apostrophe), coordinates as numbers, the dates as dates.
void ExpectWorkbookHoldsTable(const QString& csvPath) {
    TTableText csv;
    QString error;
    ASSERT_TRUE(ReadTableFile(csvPath, csv, error)) << csvPath.toStdString() << ": " << error.toStdString();
    const QString xlsx = csvPath.chopped(4) + ".xlsx";
    TXlsxBook book;
    ASSERT_TRUE(ReadXlsx(xlsx, book, error)) << error.toStdString();
    ASSERT_EQ(book.Sheets.size(), 1);
    const TXlsxSheet& sheet = book.Sheets[0];
    ASSERT_EQ(sheet.Rows.size(), csv.Rows.size() + 1);
    for (qsizetype c = 0; c < csv.Header.size(); ++c)
        EXPECT_EQ(sheet.Rows[0].value(c).Text, csv.Header[c]);
    const qsizetype lat = csv.Header.indexOf("Широта");
    for (qsizetype r = 0; r < csv.Rows.size(); ++r) {
        const QStringList& want = csv.Rows[r];
        for (qsizetype c = 0; c < want.size(); ++c) {
            const TXlsxCell cell = sheet.Rows[r + 1].value(c);
            SCOPED_TRACE(want[0].toStdString() + " " + csv.Header[c].toStdString());
            if (c == 0) {
                EXPECT_EQ(cell.Text, want[0].mid(1));
                EXPECT_NE(cell.Type, "n");
            } else if ((c == lat || c == lat + 1) && !want[c].isEmpty()) {
                EXPECT_EQ(cell.Type, "n");
                EXPECT_DOUBLE_EQ(cell.Text.toDouble(), want[c].toDouble());
            } else {
                EXPECT_EQ(CellAsText(book, cell), want[c]);
            }
        }
    }
}

QStringList FilesIn(const QString& dir, const QString& pattern) {
    QStringList out;
    for (const QString& name : QDir(dir).entryList({pattern}, QDir::Files))
        out << QDir(dir).filePath(name);
    return out;
}

class Cli : public ::testing::Test {
protected:
    static TDirSimOptions SimOptions() {
        TDirSimOptions o;
        o.Seed = 11;
        o.Firms = 1500;
        o.SiteSlowRate = 0; // no site waits for its time-out: the run's length is the catalog's
        o.SiteHangRate = 0;
        return o;
    }

    void SetUp() override {
        TAppSettings().ApplyProcessWide();
        ASSERT_TRUE(QFile::exists(CliPath())) << CliPath().toStdString();
        sim_.Start();
        sim_.WriteIni(Dir());
    }

    QString Dir() const { return data_.path(); }

    TCliRun Run(QStringList args, const QString& dir = {}, int timeoutMs = 120000) {
        args << QStringLiteral("--data-dir") << (dir.isEmpty() ? Dir() : dir);
        QProcess p;
        p.start(CliPath(), args);
        TCliRun r;
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "kestrune-cli did not end: " << args.join(' ').toStdString();
        }
        r.Status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.Out = Utf8(p.readAllStandardOutput());
        r.Err = Utf8(p.readAllStandardError());
        return r;
    }

    void RefreshLists() {
        const TCliRun r = Run({"--refresh-cities", "--refresh-rubrics"});
        ASSERT_EQ(r.Status, 0) << r.Out.toStdString() << r.Err.toStdString();
        QStringList cities;
        ASSERT_TRUE(ReadTextFile(QDir(Dir()).filePath("cities.txt"), cities));
        ASSERT_TRUE(QFile::exists(QDir(Dir()).filePath("categories.txt")));
        ChooseCity(cities);
    }

    // The listed city whose region holds the most firms of the chosen rubrics.
    void ChooseCity(const QStringList& cityLines) {
        const dirsim::TDirectory& d = sim_.Directory();
        int bestCount = -1;
        for (const QString& line : cityLines) {
            const std::string region = line.section('=', 1).section('|', 0, 0).toStdString();
            const int index = d.RegionIndex(region);
            if (index < 0)
                continue;
            int count = 0;
            for (int r = 0; r < int(d.Rubrics().size()); ++r)
                count = std::max(count, d.RubricFirmCount(index, r));
            if (count > bestCount) {
                bestCount = count;
                city_ = line.section('=', 0, 0);
                region_ = region;
            }
        }
        ASSERT_GT(bestCount, 20) << "a rubric with a second page";
    }

    // The rubric of the city with the most firms, by a name that no group has; and a group whose name occurs
    // in no other name, so that finding its line in the rubricator cannot land elsewhere.
    void ChooseRubrics(std::string& rubricName, std::vector<std::string>& rubricIds, std::string& groupName,
                       bool smallGroup = true) {
        const dirsim::TDirectory& d = sim_.Directory();
        const int region = d.RegionIndex(region_);
        auto isGroupName = [&](const std::string& name) {
            return std::any_of(d.Groups().begin(), d.Groups().end(),
                               [&](const auto& g) { return g.Name == name; });
        };
        int best = -1;
        for (int r = 0; r < int(d.Rubrics().size()); ++r)
            if (!isGroupName(d.Rubrics()[size_t(r)].Name) &&
                (best < 0 || d.RubricFirmCount(region, r) > d.RubricFirmCount(region, best)))
                best = r;
        rubricName = d.Rubrics()[size_t(best)].Name;
        rubricIds = {d.Rubrics()[size_t(best)].Id};
        std::vector<std::string> names;
        for (const auto& g : d.Groups())
            names.push_back(g.Name);
        for (const auto& r : d.Rubrics())
            names.push_back(r.Name);
        // Of those, the one with the fewest firms in the city (every failing site costs the site
        // stage's wind-down, so a run with sites is kept short), or the one with the most.
        const dirsim::TGroupInfo* chosen = nullptr;
        int chosenFirms = 0;
        for (const auto& g : d.Groups()) {
            const bool unique = std::count_if(names.begin(), names.end(), [&](const std::string& n) {
                                    return n.find(g.Name) != std::string::npos;
                                }) == 1;
            const bool inBestGroup = std::find(g.Rubrics.begin(), g.Rubrics.end(), best) != g.Rubrics.end();
            int firms = 0;
            for (int r : g.Rubrics)
                firms += d.RubricFirmCount(region, r);
            if (unique && !inBestGroup && firms > 0 &&
                (!chosen || (smallGroup ? firms < chosenFirms : firms > chosenFirms))) {
                chosen = &g;
                chosenFirms = firms;
            }
        }
        if (chosen) {
            groupName = chosen->Name;
            for (int r : chosen->Rubrics)
                rubricIds.push_back(d.Rubrics()[size_t(r)].Id);
            return;
        }
        FAIL() << "no group with a name of its own";
    }

    // Short ids of the firms that the rubrics list in the city and that get a row.
    std::set<QString> ListedFirms(const std::vector<std::string>& rubricIds) const {
        return ListedFirms(rubricIds, region_);
    }
    std::set<QString> ListedFirms(const std::vector<std::string>& rubricIds,
                                  const std::string& region) const {
        std::set<QString> ids;
        for (const std::string& rubric : rubricIds) {
            for (const std::string& id : sim_.RubricFirmIds(region, rubric)) {
                if (sim_.Firm(id).OwnBranch) // the directory's own branches are passed over
                    continue;
                ids.insert(QString::fromStdString(id.substr(0, id.find('_'))));
            }
        }
        return ids;
    }

    // A run to be killed: lists refreshed, a rubric and a group chosen, cards slowed to `cardMs`;
    // gives the firms the run must end with.
    std::set<QString> PrepareKilledRun(std::string& rubric, std::string& group, int cardMs) {
        RefreshLists();
        std::vector<std::string> rubricIds;
        ChooseRubrics(rubric, rubricIds, group, false);
        sim_.Faults().SetLatency(dirsim::TEndpoint::Card, cardMs);
        return ListedFirms(rubricIds);
    }

    QTemporaryDir data_;
    TDirSim sim_{SimOptions()};
    QString city_;
    std::string region_;
};

} // namespace

TEST_F(Cli, HarvestWritesEveryListedFirmOnceIntoTheFinalTable) {
    RefreshLists();
    std::string rubric, group;
    std::vector<std::string> rubricIds;
    ChooseRubrics(rubric, rubricIds, group);
    const std::set<QString> expected = ListedFirms(rubricIds);
    ASSERT_GT(expected.size(), 20u);

    const TCliRun r = Run({"--city", city_, "--rubric", QString::fromStdString(rubric), "--rubric",
                           QString::fromStdString(group), "--zip", "--emails", "--pages", "2"});
    ASSERT_EQ(r.Status, 0) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains(": Сбор данных завершен")) << r.Out.toStdString();

    const QStringList finals = FilesIn(Dir(), "data*.csv");
    ASSERT_EQ(finals.size(), 1);
    const QByteArray bytes = ReadAll(finals[0]);
    EXPECT_EQ(bytes.count("\n"), bytes.count("\r\n")) << "final table lines end with CR LF";
    const QList<QStringList> rows = ReadTable(finals[0]);
    ASSERT_FALSE(rows.isEmpty());
    const QStringList& header = rows[0];
    EXPECT_EQ(header.size(), 38) << "28 columns, the site e-mails, the lead columns and the postal code";
    EXPECT_EQ(header.value(21), "Email с сайта компании");
    EXPECT_EQ(header.last(), "Индекс");

    std::multiset<QString> seen;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].join(';').toStdString());
        ASSERT_EQ(rows[i].size(), header.size());
        ASSERT_TRUE(rows[i][0].startsWith('\''));
        seen.insert(rows[i][0].mid(1));
    }
    const std::set<QString> distinct(seen.begin(), seen.end());
    EXPECT_EQ(distinct.size(), seen.size()) << "no firm twice";
    EXPECT_EQ(distinct, expected) << "every listed firm, and nothing else";

    // The site stage ran: some firm's e-mails came from its web site.
    EXPECT_TRUE(
        std::any_of(rows.begin() + 1, rows.end(), [](const QStringList& row) { return !row[21].isEmpty(); }));
    EXPECT_EQ(FilesIn(Dir(), "log-*.txt").size(), 1);

    // The workbook beside the table, with cells of every kind among them.
    auto some = [&](const std::function<bool(const QStringList&)>& has) {
        return std::any_of(rows.begin() + 1, rows.end(), has);
    };
    static const QRegularExpression cyrillicSite("://[^ ]*[а-я]");
    EXPECT_TRUE(some([](const QStringList& row) { return row[0].size() == 18; })) << "a 17-digit id";
    EXPECT_TRUE(some([](const QStringList& row) { return row[12].contains(cyrillicSite); }))
        << "a Cyrillic site";
    EXPECT_TRUE(some([](const QStringList& row) { return row.join("").contains('"'); })) << "a quote";
    EXPECT_TRUE(some([](const QStringList& row) { return !row[29].isEmpty() && !row[27].isEmpty(); }))
        << "a postal code and a date";
    ExpectWorkbookHoldsTable(finals[0]);
}

// Ctrl+C, and SIGTERM from a scheduler or `timeout`, stop the run the same way.
struct TStopSignal {
    int Signal;
    int Status;
    const char* Name;
};

class CliStop : public Cli, public ::testing::WithParamInterface<TStopSignal> {};

INSTANTIATE_TEST_SUITE_P(Signals, CliStop,
                         ::testing::Values(TStopSignal{SIGINT, 130, "SIGINT"},
                                           TStopSignal{SIGTERM, 143, "SIGTERM"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_P(CliStop, StopsTheRunAndLeavesTheLastGoodCurrentTableAndTheLog) {
    RefreshLists();
    std::string rubric, group;
    std::vector<std::string> rubricIds;
    ChooseRubrics(rubric, rubricIds, group, false);
    // Every card takes a while, so that the run is still busy when it is interrupted: the
    // interrupt follows the first save, after 20 firms, and leaves seconds of work.
    ASSERT_GE(ListedFirms(rubricIds).size(), 80u);
    sim_.Faults().SetLatency(dirsim::TEndpoint::Card, 50);

    QProcess p;
    p.start(CliPath(), {"--city", city_, "--rubric", QString::fromStdString(rubric), "--rubric",
                        QString::fromStdString(group), "--data-dir", Dir()});
    QString out;
    QElapsedTimer t;
    t.start();
    while (!out.contains("Сохраняем в current.csv") && t.elapsed() < 60000 &&
           p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(200);
        out += Utf8(p.readAllStandardOutput());
    }
    ASSERT_TRUE(out.contains("Сохраняем в current.csv")) << out.toStdString();
    SignalChild(p, GetParam().Signal);
    ASSERT_TRUE(p.waitForFinished(60000));
    out += Utf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), GetParam().Status);
    EXPECT_TRUE(Utf8(p.readAllStandardError()).contains("останавливаем сбор"));

    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    EXPECT_FALSE(lines.filter(": Останавливаем работу, собранное остаётся в current.csv").isEmpty());
    EXPECT_TRUE(lines.filter("Сбор данных завершен").isEmpty());
    EXPECT_TRUE(FilesIn(Dir(), "data*.csv").isEmpty()) << "no final table after a stop";

    // current.csv as written before the last work item: every record counted then, whole rows.
    const QStringList counts = lines.filter(": Всего собрано: ");
    ASSERT_FALSE(counts.isEmpty());
    const int lastCount = counts.last().section(": Всего собрано: ", 1).toInt();
    const QString current = QDir(Dir()).filePath("current.csv");
    EXPECT_FALSE(ReadAll(current).contains('\r')) << "current table lines end with LF";
    const QList<QStringList> rows = ReadTable(current);
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.size() - 1, lastCount);
    for (const QStringList& row : rows)
        EXPECT_EQ(row.size(), 36); // 28 and the lead columns

    // The log file holds the whole log that was printed.
    const QStringList logs = FilesIn(Dir(), "log-*.txt");
    ASSERT_EQ(logs.size(), 1);
    QStringList logLines;
    ASSERT_TRUE(ReadTextFile(logs[0], logLines));
    EXPECT_EQ(logLines.filter(QRegularExpression("\\S")), lines);
    EXPECT_TRUE(logLines.last().contains(": Работа завершена, лог записан в " + logs[0]));
}

TEST_F(Cli, ASecondInterruptEndsTheProgramAtOnce) {
    RefreshLists();
    std::string rubric, group;
    std::vector<std::string> rubricIds;
    ChooseRubrics(rubric, rubricIds, group);
    // The second card never finishes; whether the first interrupt's stop or the second one ends
    // the program, it is out at once.
    sim_.Faults().Sequence(dirsim::TEndpoint::Card, {dirsim::TSimFault::None(), dirsim::TSimFault::Stall()});

    QProcess p;
    p.start(CliPath(), {"--city", city_, "--rubric", QString::fromStdString(rubric), "--data-dir", Dir()});
    QString out, err;
    QElapsedTimer t;
    t.start();
    auto readUntil = [&](const std::function<bool()>& done) {
        while (!done() && t.elapsed() < 60000 && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(200);
            out += Utf8(p.readAllStandardOutput());
            err += Utf8(p.readAllStandardError());
        }
        return done();
    };
    ASSERT_TRUE(readUntil([&] { return out.count("Загружаем организацию") >= 2; })) << out.toStdString();
    SignalChild(p, SIGINT);
    ASSERT_TRUE(readUntil([&] { return err.contains("останавливаем сбор"); })) << err.toStdString();
    SignalChild(p, SIGINT); // unless the first one already ended it
    // Far less than the request's idle time-out, which is what the first interrupt would wait for.
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 130);
}

TEST_F(Cli, AStopEndsTheRequestUnderWayAndTheRunEndsAsAStopDoes) {
    RefreshLists();
    std::string rubric, group;
    std::vector<std::string> rubricIds;
    ChooseRubrics(rubric, rubricIds, group);
    const struct {
        const char* name;
        dirsim::TEndpoint stalled;
        QStringList args;
        const char* busyWith; // printed once the stalled request is under way
        int status;
    } rows[] = {
        {"a card answer that stalls",
         dirsim::TEndpoint::Card,
         {"--city", city_, "--rubric", QString::fromStdString(rubric)},
         "Загружаем организацию",
         143},
        {"a firm site that stalls",
         dirsim::TEndpoint::Site,
         {"--city", city_, "--rubric", QString::fromStdString(rubric), "--emails"},
         "Загружаем сайт",
         143},
        {"a list refresh that stalls",
         dirsim::TEndpoint::Home,
         {"--refresh-cities"},
         "Начинаем загрузку списка",
         143},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        for (const char* name : {"kestrune.ini", "cities.txt", "categories.txt"})
            QFile::copy(QDir(Dir()).filePath(name), QDir(dir.path()).filePath(name));
        // A card a request: its log line comes before its request, which the stall then holds.
        QSettings(QDir(dir.path()).filePath("kestrune.ini"), QSettings::IniFormat)
            .setValue("service/ClassicRequests", true);
        sim_.Faults().Clear();
        sim_.Faults().Add({.Endpoint = row.stalled, .Fault = dirsim::TSimFault::Stall(), .Match = ""});
        QProcess p;
        p.start(CliPath(), QStringList(row.args) << "--data-dir" << dir.path());
        QString out;
        QElapsedTimer t;
        t.start();
        while (!out.contains(QString::fromUtf8(row.busyWith)) && t.elapsed() < 60000 &&
               p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(200);
            out += Utf8(p.readAllStandardOutput());
        }
        ASSERT_TRUE(out.contains(QString::fromUtf8(row.busyWith))) << out.toStdString();
        ASSERT_GT(p.processId(), 0) << out.toStdString();
        SignalChild(p, SIGTERM);
        QElapsedTimer stopping;
        stopping.start();
        // The stalled request would hold the run for its whole time-out (60 s and more).
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_LT(stopping.elapsed(), 15000);
        out += Utf8(p.readAllStandardOutput());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), row.status) << out.toStdString();
        EXPECT_FALSE(out.contains("Ошибка: ")) << "a request ended by the stop is no failure\n"
                                               << out.toStdString();
        if (row.stalled != dirsim::TEndpoint::Home) {
            EXPECT_TRUE(out.contains(": Останавливаем работу, собранное остаётся в current.csv"))
                << out.toStdString();
            EXPECT_EQ(FilesIn(dir.path(), "log-*.txt").size(), 1) << "the log is written";
        }
    }
    sim_.Faults().Clear();
}

TEST_F(Cli, UsageErrorsAreNamedBeforeAnythingIsFetched) {
    RefreshLists();
    QTemporaryDir bare, citiesOnly;
    sim_.WriteIni(bare.path());
    sim_.WriteIni(citiesOnly.path());
    QFile::copy(QDir(Dir()).filePath("cities.txt"), QDir(citiesOnly.path()).filePath("cities.txt"));
    struct Row {
        const char* name;
        QStringList args;
        QString dir;
        const char* inError;
    };
    const Row rows[] = {
        {"unknown flag", {"--city", city_, "--all-rubrics", "--citys", "x"}, {}, "--citys"},
        {"city not in the list", {"--city", "Атлантида", "--all-rubrics"}, {}, "\"Атлантида\""},
        {"rubric not in the list",
         {"--city", city_, "--rubric", "Ремонт машины времени"},
         {},
         "\"Ремонт машины времени\""},
        {"no city list", {"--city", city_, "--all-rubrics"}, bare.path(), "cities.txt"},
        {"no rubric list", {"--city", city_, "--all-rubrics"}, citiesOnly.path(), "categories.txt"},
        {"queries with rubrics", {"--city", city_, "--all-rubrics", "--query", "кафе"}, {}, "--query"},
        {"pages out of range", {"--city", city_, "--all-rubrics", "--pages", "0"}, {}, "--pages"},
        {"a kind of lead that is none",
         {"--city", city_, "--all-rubrics", "--only-with", "phone,fax"},
         {},
         "\"fax\""},
        {"a rating past 5", {"--city", city_, "--all-rubrics", "--min-rating", "7"}, {}, "--min-rating"},
        {"nothing to do", {}, {}, "команда"},
        {"missing data directory",
         {"--city", city_, "--all-rubrics"},
         QDir(Dir()).filePath("missing"),
         "нельзя записать файлы (No such file or directory), сбор не запущен"},
        {"data directory that is a file",
         {"--city", city_, "--all-rubrics"},
         QDir(Dir()).filePath("cities.txt"),
         "нельзя записать файлы (Not a directory)"},
    };
    const size_t before = sim_.CatalogRequests().size();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TCliRun r = Run(row.args, row.dir);
        EXPECT_EQ(r.Status, 2);
        EXPECT_TRUE(r.Err.contains(QString::fromUtf8(row.inError))) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.isEmpty()) << r.Out.toStdString();
    }
    EXPECT_EQ(sim_.CatalogRequests().size(), before);
}

TEST_F(Cli, ARunThatGaveSomethingUpWritesItsTableAndExitsWithThree) {
    RefreshLists();
    std::string rubric, group;
    std::vector<std::string> rubricIds;
    ChooseRubrics(rubric, rubricIds, group);
    const std::vector<std::string> listed = sim_.RubricFirmIds(region_, rubricIds[0]);
    const auto lost = std::find_if(listed.begin(), listed.end(),
                                   [&](const std::string& id) { return !sim_.Firm(id).OwnBranch; });
    ASSERT_NE(lost, listed.end());
    // Broken answers: no pause, so the three attempts cost little.
    sim_.Faults().Add({.Endpoint = dirsim::TEndpoint::Card,
                       .Fault = dirsim::TSimFault::NoApiVersion(),
                       .Match = "id=" + *lost});

    const TCliRun r = Run({"--city", city_, "--rubric", QString::fromStdString(rubric)});
    EXPECT_EQ(r.Status, 3) << r.Out.toStdString();
    const QStringList lines = r.Out.split('\n');
    const qsizetype end = lines.indexOf(QRegularExpression(".*: Сбор данных завершен$"));
    ASSERT_GE(end, 1) << r.Out.toStdString();
    EXPECT_TRUE(lines[end - 1].endsWith(": Не загружено после повторов: страниц 0, организаций 1"));
    const QStringList finals = FilesIn(Dir(), "data*.csv");
    ASSERT_EQ(finals.size(), 1);
    const qsizetype rows = ReadTable(finals[0]).size() - 1;
    EXPECT_EQ(lines.filter(": Итог: ").value(0).section(": Итог: ", 1),
              QStringLiteral("в таблице %1 (новых в этом сборе: %2), не загружено 1")
                  .arg(FirmsCountText(rows))
                  .arg(rows));

    // What was given up is named beside the table, and a later run loads it by its id.
    const QString tick = QFileInfo(finals[0]).completeBaseName().mid(4);
    const QString lostFile = QDir(Dir()).filePath("lost-" + tick + ".csv");
    const QList<QStringList> lostRows = ReadTable(lostFile);
    ASSERT_EQ(lostRows.size(), 2) << "the header and the firm";
    const QString lostId = QString::fromStdString(lost->substr(0, lost->find('_')));
    EXPECT_EQ(lostRows[1].value(0), "'" + lostId);
    EXPECT_EQ(lostRows[1].value(1), city_);
    EXPECT_EQ(lostRows[1].value(2), QString::fromStdString(rubric));
    EXPECT_EQ(lostRows[1].value(5), "broken response from 2gis server");
    sim_.Faults().Clear();
    const TCliRun again = Run({"--ids", lostFile});
    EXPECT_EQ(again.Status, 0) << again.Out.toStdString();
    const QStringList after = FilesIn(Dir(), "data*.csv");
    ASSERT_EQ(after.size(), 2);
    const QString newest = after[0] == finals[0] ? after[1] : after[0];
    const QList<QStringList> loaded = ReadTable(newest);
    ASSERT_EQ(loaded.size(), 2) << again.Out.toStdString();
    EXPECT_EQ(loaded[1][0], "'" + lostId);
    EXPECT_TRUE(
        again.Out.contains(": Итог: в таблице 1 организация (новых в этом сборе: 1), не загружено 0"));
}

TEST_F(Cli, AKeyWithoutContactsOn30WritesItsRowsAndExitsWithThree) {
    TDirSimOptions o = SimOptions();
    o.NoContacts = true;
    TDirSim sim(o);
    sim.Start();
    QTemporaryDir dir;
    sim.WriteIni(dir.path());
    QSettings(QDir(dir.path()).filePath("kestrune.ini"), QSettings::IniFormat)
        .setValue("service/CatalogApi", "3.0");
    QStringList ids;
    for (int i = 0; i < sim.Directory().FirmCount() && ids.size() < 25; ++i)
        if (const dirsim::TFirmInfo firm = sim.Directory().Firm(i); !firm.OwnBranch)
            ids << QString::fromStdString(firm.Id);
    const QString idsFile = QDir(dir.path()).filePath("ids.txt");
    WriteTextFile(idsFile, ids);
    const TCliRun r = Run({"--ids", idsFile}, dir.path());
    EXPECT_EQ(r.Status, 3) << r.Out.toStdString();
    const QString notice = "Ключ не даёт контакты организаций: телефоны, почта и сайты останутся пустыми";
    EXPECT_EQ(r.Out.count(notice), 2) << r.Out.toStdString();
    const QStringList finals = FilesIn(dir.path(), "data*.csv");
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(ReadTable(finals[0]).size(), 1 + ids.size());
    EXPECT_TRUE(r.Out.contains("не загружено 0")) << r.Out.toStdString();
}

// A card answer that passes its check and still gives no record: each firm is a loss of its own
// kind, named with its reason, and the run that loaded nothing else still completed (exit 3).
TEST_F(Cli, ACardThatGivesNoRecordIsCountedListedAndTheRunExitsWithThree) {
    RefreshLists();
    std::string rubric, group;
    std::vector<std::string> rubricIds;
    ChooseRubrics(rubric, rubricIds, group);
    std::set<QString> listed; // own branches too: their cards lose their names as well
    for (const std::string& id : sim_.RubricFirmIds(region_, rubricIds[0]))
        listed.insert(QString::fromStdString(id.substr(0, id.find('_'))));
    ASSERT_GT(listed.size(), 1u);
    const struct {
        const char* name;
        dirsim::TSimFault fault;
        const char* reason;
    } rows[] = {
        {"the service's nothing found", dirsim::TSimFault::ServiceError(404), "карточка не найдена"},
        {"no items", dirsim::TSimFault::Items(dirsim::TSimFault::TKind::NoItems), "карточка не найдена"},
        {"an item with its id alone", dirsim::TSimFault::Items(dirsim::TSimFault::TKind::IdOnly),
         "карточка без названия"},
        {"items without name_ex", dirsim::TSimFault::Items(dirsim::TSimFault::TKind::NoName),
         "карточка без названия"},
    };
    QStringList lostBefore = FilesIn(Dir(), "lost-*.csv");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim_.Faults().Clear();
        sim_.Faults().Add({.Endpoint = dirsim::TEndpoint::Card, .Fault = row.fault, .Match = ""});
        const TCliRun r = Run({"--city", city_, "--rubric", QString::fromStdString(rubric)});
        EXPECT_EQ(r.Status, 3) << r.Out.toStdString();
        const QString n = QString::number(listed.size());
        EXPECT_TRUE(
            r.Out.contains(": Не загружено после повторов: страниц 0, организаций 0; нет карточки: " + n))
            << r.Out.toStdString();
        EXPECT_TRUE(
            r.Out.contains(": Итог: в таблице 0 организаций (новых в этом сборе: 0), не загружено " + n));
        EXPECT_FALSE(r.Out.contains("ничего не найдено"));
        EXPECT_TRUE(FilesIn(Dir(), "data*.csv").isEmpty()) << "no table of no rows";
        EXPECT_FALSE(QFile::exists(QDir(Dir()).filePath("run.ini"))) << "the run completed";
        const QStringList lostNow = FilesIn(Dir(), "lost-*.csv");
        QStringList added;
        for (const QString& f : lostNow)
            if (!lostBefore.contains(f))
                added << f;
        lostBefore = lostNow;
        ASSERT_EQ(added.size(), 1);
        const QList<QStringList> lost = ReadTable(added[0]);
        std::set<QString> named;
        for (qsizetype i = 1; i < lost.size(); ++i) {
            EXPECT_EQ(lost[i].value(5), QString::fromUtf8(row.reason));
            EXPECT_EQ(lost[i].value(2), QString::fromStdString(rubric));
            named.insert(lost[i].value(0).mid(1));
        }
        EXPECT_EQ(named, listed);
        EXPECT_EQ(lost.size(), qsizetype(listed.size()) + 1) << "each firm once";
    }

    // Ids the directory does not know count the same way beside the ones it does.
    sim_.Faults().Clear();
    const QString known = *ListedFirms(rubricIds).begin();
    const QString ids = QDir(Dir()).filePath("ids.txt");
    WriteTextFile(ids, {"'" + known, "99999999999991", "99999999999992"});
    const TCliRun r = Run({"--ids", ids});
    EXPECT_EQ(r.Status, 3) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains(": Организация 99999999999991 не загружена: карточка не найдена"));
    EXPECT_TRUE(r.Out.contains(": Итог: в таблице 1 организация (новых в этом сборе: 1), не загружено 2"))
        << r.Out.toStdString();
    const QStringList tables = FilesIn(Dir(), "data*.csv");
    ASSERT_EQ(tables.size(), 1);
    EXPECT_EQ(ReadTable(tables[0]).value(1).value(0), "'" + known);
}

TEST_F(Cli, AnIdsFileThatIsNoListOfIdsIsAUsageError) {
    RefreshLists();
    const QString empty = QDir(Dir()).filePath("empty.txt"), names = QDir(Dir()).filePath("names.txt");
    WriteTextFile(empty, {});
    WriteTextFile(names, {"141265769336625", "Кафе у дома"});
    const QString huge = QDir(Dir()).filePath("huge.txt");
    WriteTextFile(huge, {"141265769336625", QString(100000, '7')});
    const int homeRequests = sim_.Faults().Count(dirsim::TEndpoint::Home);
    const std::pair<QStringList, const char*> rows[] = {
        {{"--ids", empty}, "нет ни одного ID"},
        {{"--ids", QDir(Dir()).filePath("missing.txt")}, "не удалось прочитать"},
        {{"--ids", names}, "строка 2"},
        {{"--ids", huge}, "строка 2 - не ID организации: 7777"},
        {{"--ids", names, "--city", city_}, "--ids не совмещается"},
    };
    for (const auto& [args, inError] : rows) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const TCliRun r = Run(args);
        EXPECT_EQ(r.Status, 2);
        EXPECT_TRUE(r.Err.contains(QString::fromUtf8(inError))) << r.Err.toStdString();
    }
    EXPECT_EQ(sim_.Faults().Count(dirsim::TEndpoint::Home), homeRequests) << "nothing fetched";
}

// The flags' filters for one run: only the firms with what was asked, the rest counted apart in the
// totals line, and the exit status of a run without them.
TEST_F(Cli, TheLeadFlagsWriteOnlyTheFirmsWithWhatWasAsked) {
    RefreshLists();
    std::string rubric, group;
    std::vector<std::string> rubricIds;
    ChooseRubrics(rubric, rubricIds, group);
    const TCliRun r = Run({"--city", city_, "--rubric", QString::fromStdString(group), "--only-with", "site",
                           "--min-rating", "3,5"});
    ASSERT_EQ(r.Status, 0) << r.Out.toStdString() << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains(": Фильтр строк: только с: site; рейтинг от 3.5")) << r.Out.toStdString();
    const QStringList finals = FilesIn(Dir(), "data*.csv");
    ASSERT_EQ(finals.size(), 1);
    const QList<QStringList> rows = ReadTable(finals[0]);
    ASSERT_GT(rows.size(), 1);
    const qsizetype site = rows[0].indexOf("Сайт"), rating = rows[0].indexOf("Рейтинг");
    ASSERT_GE(rating, 0);
    for (qsizetype i = 1; i < rows.size(); ++i) {
        EXPECT_FALSE(rows[i][site].isEmpty()) << rows[i].join(';').toStdString();
        EXPECT_GE(rows[i][rating].toDouble(), 3.5) << rows[i].join(';').toStdString();
    }
    const QString totals = r.Out.split('\n').filter(": Итог: ").value(0);
    const qsizetype kept = rows.size() - 1;
    EXPECT_TRUE(
        totals.contains(QStringLiteral("в таблице %1 (новых в этом сборе: %2), не загружено 0, отсеяно "
                                       "фильтром: ")
                            .arg(FirmsCountText(kept))
                            .arg(kept)))
        << totals.toStdString();
    EXPECT_GT(totals.section(QStringLiteral("отсеяно фильтром: "), 1).toInt(), 0) << totals.toStdString();
}

// A table of an earlier harvest, with or without the lead columns, gives --ids the firms of its
// ID column: the firms loaded again, in the columns of today's settings.
TEST_F(Cli, AnIdsFileMayBeATableWithOrWithoutTheLeadColumns) {
    RefreshLists();
    std::string rubric, group;
    std::vector<std::string> rubricIds;
    ChooseRubrics(rubric, rubricIds, group);
    auto setExtraColumns = [&](bool on) {
        QSettings(QDir(Dir()).filePath("kestrune.ini"), QSettings::IniFormat)
            .setValue("output/ExtraColumns", on);
    };
    auto ids = [](const QList<QStringList>& rows) {
        std::set<QString> out;
        for (qsizetype i = 1; i < rows.size(); ++i)
            out.insert(rows[i].value(0));
        return out;
    };
    setExtraColumns(false);
    ASSERT_EQ(Run({"--city", city_, "--rubric", QString::fromStdString(rubric)}).Status, 0);
    QStringList tables = FilesIn(Dir(), "data*.csv");
    ASSERT_EQ(tables.size(), 1);
    const QList<QStringList> old = ReadTable(tables[0]);
    ASSERT_EQ(old.value(0), TableHeader({}));
    ASSERT_GT(old.size(), 3);

    setExtraColumns(true);
    QString from = tables[0];
    for (const bool fromLeadTable : {false, true}) {
        SCOPED_TRACE(fromLeadTable);
        const QStringList before = FilesIn(Dir(), "data*.csv");
        const TCliRun r = Run({"--ids", from});
        ASSERT_EQ(r.Status, 0) << r.Out.toStdString() << r.Err.toStdString();
        QStringList added = FilesIn(Dir(), "data*.csv");
        for (const QString& f : before)
            added.removeAll(f);
        ASSERT_EQ(added.size(), 1);
        const QList<QStringList> again = ReadTable(added[0]);
        EXPECT_EQ(again.value(0), TableHeader({.ExtraColumns = true}));
        EXPECT_EQ(ids(again), ids(old));
        from = added[0];
    }
}

TEST_F(Cli, AResumeAfterAKillBeforeTheFirstSaveTakesNoRowsOfTheRunBefore) {
    RefreshLists();
    std::string rubric, group;
    std::vector<std::string> rubricIds;
    ChooseRubrics(rubric, rubricIds, group);
    // A completed run leaves its rows in current.csv: batches of ten cards fill before the group's
    // next page, so there are rows to save.
    QSettings(QDir(Dir()).filePath("kestrune.ini"), QSettings::IniFormat)
        .setValue("service/CardsPerRequest", 10);
    ASSERT_EQ(Run({"--city", city_, "--rubric", QString::fromStdString(group)}).Status, 0);
    ASSERT_TRUE(QFile::exists(QDir(Dir()).filePath("current.csv")));
    // The next is killed at its first cards, before its first save.
    sim_.Faults().SetLatency(dirsim::TEndpoint::Card, 30);
    QProcess p;
    p.start(CliPath(), {"--city", city_, "--rubric", QString::fromStdString(rubric), "--data-dir", Dir()});
    QString out;
    QElapsedTimer t;
    t.start();
    while (out.count("Загружаем организацию") < 2 && t.elapsed() < 60000 &&
           p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(100);
        out += Utf8(p.readAllStandardOutput());
    }
    ASSERT_FALSE(out.contains("Сохраняем в current.csv")) << out.toStdString();
    SignalChild(p, SIGKILL);
    p.waitForFinished(30000);
    sim_.Faults().SetLatency(dirsim::TEndpoint::Card, 0);

    const QStringList before = FilesIn(Dir(), "data*.csv");
    const TCliRun r = Run({"--resume"});
    ASSERT_EQ(r.Status, 0) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains(": Продолжаем прерванный сбор: загружено ранее 0 организаций"))
        << r.Out.toStdString();
    QStringList finals = FilesIn(Dir(), "data*.csv");
    for (const QString& f : before)
        finals.removeAll(f);
    ASSERT_EQ(finals.size(), 1);
    std::set<QString> ids;
    const QList<QStringList> rows = ReadTable(finals[0]);
    for (qsizetype i = 1; i < rows.size(); ++i)
        ids.insert(rows[i][0].mid(1));
    EXPECT_EQ(ids, ListedFirms({rubricIds[0]})) << "the rubric's firms, none of the group's run";
}

TEST_F(Cli, ARunThatNeverHeardTheServiceOutExitsWithOne) {
    RefreshLists();
    sim_.Faults().Add(
        {.Endpoint = dirsim::TEndpoint::Search, .Fault = dirsim::TSimFault::NoApiVersion(), .Match = ""});
    const TCliRun r = Run({"--city", city_, "--query", "кафе"});
    EXPECT_EQ(r.Status, 1) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains(": Не загружено после повторов: страниц 1, организаций 0"))
        << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains(": Ошибка: ERROR_broken response from 2gis server")) << r.Out.toStdString();
    EXPECT_FALSE(r.Out.contains("ничего не найдено"));
    EXPECT_TRUE(FilesIn(Dir(), "data*.csv").isEmpty());
}

TEST_F(Cli, ARunThatFindsNothingCompletes) {
    RefreshLists();
    const TCliRun r = Run({"--city", city_, "--query", "zzzz qqqq"});
    EXPECT_EQ(r.Status, 0) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains(
        ": Для заданного города и заданного запроса в справочнике организаций ничего не найдено"))
        << r.Out.toStdString();
    EXPECT_TRUE(FilesIn(Dir(), "data*.csv").isEmpty());
}

TEST_F(Cli, SettingsNotTakenAsWrittenAreNamedOnceAndNoTableIsOpenedWithoutOpen) {
    RefreshLists();
    std::string rubric, group;
    std::vector<std::string> rubricIds;
    ChooseRubrics(rubric, rubricIds, group);
    {
        // Values that end as the defaults, so that the run is the usual one.
        QSettings ini(QDir(Dir()).filePath("kestrune.ini"), QSettings::IniFormat);
        ini.setValue("service/OutageWaitMinutes", "abc");
        ini.setValue("service/MaxRequests", "-1");
        ini.setValue("output/Workbook", "maybe");
    }
    const TCliRun r = Run({"--city", city_, "--rubric", QString::fromStdString(rubric)});
    ASSERT_EQ(r.Status, 0) << r.Out.toStdString() << r.Err.toStdString();
    const QStringList out = r.Out.split('\n');
    const QStringList notes = {": Настройка [service] OutageWaitMinutes=abc не прочитана, берём 30",
                               ": Настройка [service] MaxRequests=-1 вне пределов, берём 0",
                               ": Настройка [output] Workbook=maybe не прочитана, берём true"};
    for (qsizetype i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(out.filter(notes[i]).size(), 1) << notes[i].toStdString();
        EXPECT_TRUE(out.value(i + 1).endsWith(notes[i])) << "right after the start line";
    }
    EXPECT_EQ(FilesIn(Dir(), "data*.csv").size(), 1);
    EXPECT_EQ(FilesIn(Dir(), "data*.xlsx").size(), 1);
    EXPECT_FALSE(r.Out.contains("Открываем файл с результатами")) << "nothing is opened without --open";
}

TEST_F(Cli, AKilledRunResumesToTheGroundTruthWithoutLoadingAFirmTwice) {
    std::string rubric, group;
    // Cards take a while, so that every kill lands in the middle of the run.
    const std::set<QString> expected = PrepareKilledRun(rubric, group, 30);
    ASSERT_GE(expected.size(), 80u);
    // A card a request, so that a kill lands between two firms of a page.
    QSettings(QDir(Dir()).filePath("kestrune.ini"), QSettings::IniFormat)
        .setValue("service/ClassicRequests", true);
    const QString current = QDir(Dir()).filePath("current.csv");

    // Starts kestrune-cli and kills it (SIGKILL: no end steps at all) once its output satisfies
    // `enough`; returns that output.
    auto runAndKill = [&](const QStringList& args, const std::function<bool(const QString&)>& enough) {
        QProcess p;
        p.start(CliPath(), args + QStringList{"--data-dir", Dir()});
        QString out;
        QElapsedTimer t;
        t.start();
        while (!enough(out) && t.elapsed() < 60000 && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(100);
            out += Utf8(p.readAllStandardOutput());
        }
        EXPECT_TRUE(enough(out)) << out.toStdString();
        SignalChild(p, SIGKILL);
        p.waitForFinished(30000);
        return out;
    };
    // A save of more than `records` records has finished: a later save has begun since.
    auto savedMoreThan = [](size_t records) {
        return [records](const QString& out) {
            const QStringList counts = out.split('\n').filter(": Всего собрано: ");
            for (qsizetype i = 0; i + 1 < counts.size(); ++i)
                if (counts[i].section(": Всего собрано: ", 1).toULongLong() > records)
                    return true;
            return false;
        };
    };
    // The short ids of current.csv, checked to be whole rows of distinct firms.
    auto currentIds = [&] {
        std::set<QString> ids;
        if (!QFile::exists(current))
            return ids;
        QString problem;
        const QList<QStringList> rows =
            ReadCsv(DecodeTextBytes(WholeRowsOfKilledTable(ReadAll(current))), &problem);
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        for (qsizetype i = 1; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].size(), rows[0].size());
            EXPECT_TRUE(ids.insert(rows[i][0].mid(1)).second)
                << "twice in current.csv: " << rows[i][0].toStdString();
        }
        return ids;
    };
    auto cardsServed = [&] {
        std::set<QString> ids;
        for (const auto& [id, times] : sim_.ServedCards()) {
            EXPECT_EQ(times, 1) << id;
            ids.insert(QString::fromStdString(id.substr(0, id.find('_'))));
        }
        return ids;
    };
    auto expectNoneOf = [](const std::set<QString>& served, const std::set<QString>& kept) {
        for (const QString& id : kept)
            EXPECT_FALSE(served.count(id)) << "card of " << id.toStdString() << " requested again";
    };

    // Killed before its first save: run.ini and no table.
    runAndKill({"--city", city_, "--rubric", QString::fromStdString(rubric), "--rubric",
                QString::fromStdString(group)},
               [](const QString& out) { return out.count("Загружаем организацию") >= 3; });
    ASSERT_TRUE(QFile::exists(QDir(Dir()).filePath("run.ini")));
    EXPECT_FALSE(QFile::exists(current));

    // An ordinary start does not overwrite it, nor fetch anything (a run begins at the home page).
    const int homeRequests = sim_.Faults().Count(dirsim::TEndpoint::Home);
    const TCliRun refused = Run({"--city", city_, "--rubric", QString::fromStdString(rubric)});
    EXPECT_EQ(refused.Status, 2);
    EXPECT_TRUE(refused.Err.contains("--resume") && refused.Err.contains("--discard-interrupted"))
        << refused.Err.toStdString();
    EXPECT_EQ(sim_.Faults().Count(dirsim::TEndpoint::Home), homeRequests);

    // Resumed and killed twice more, each time once it has saved more than it found.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const std::set<QString> kept = currentIds();
        sim_.ClearServed();
        const QString out = runAndKill({"--resume"}, savedMoreThan(kept.size()));
        EXPECT_TRUE(out.contains(
            QStringLiteral(": Продолжаем прерванный сбор: загружено ранее %1 организаций").arg(kept.size())))
            << out.toStdString();
        expectNoneOf(cardsServed(), kept);
        EXPECT_GT(currentIds().size(), kept.size());
    }

    // The last resume completes: every listed firm once, in the final table.
    const std::set<QString> kept = currentIds();
    sim_.ClearServed();
    const TCliRun done = Run({"--resume"});
    ASSERT_EQ(done.Status, 0) << done.Out.toStdString() << done.Err.toStdString();
    expectNoneOf(cardsServed(), kept);
    const QStringList finals = FilesIn(Dir(), "data*.csv");
    ASSERT_EQ(finals.size(), 1);
    const QList<QStringList> rows = ReadTable(finals[0]);
    ExpectEachFirmOnce(rows.mid(1), expected);
    EXPECT_FALSE(QFile::exists(QDir(Dir()).filePath("run.ini")));
}

// Killed while several firms' sites load: those firms are in no table, and the resume loads them,
// so that every listed firm ends in the final table once.
TEST_F(Cli, AKilledRunWhoseSitesWereLoadingResumesWithEveryFirmOnce) {
    std::string rubric, group;
    const std::set<QString> expected = PrepareKilledRun(rubric, group, 5);
    ASSERT_GE(expected.size(), 80u);
    sim_.Faults().SetLatency(dirsim::TEndpoint::Site, 40); // sites are what the run waits for
    QProcess p;
    p.start(CliPath(), {"--city", city_, "--rubric", QString::fromStdString(rubric), "--rubric",
                        QString::fromStdString(group), "--emails", "--data-dir", Dir()});
    QString out;
    QElapsedTimer t;
    t.start();
    // after a save, with sites under way
    auto enough = [&] {
        return out.contains("Сохраняем в current.csv") &&
               out.section("Сохраняем в current.csv", -1).count("Загружаем сайт: ") >= 3;
    };
    while (!enough() && t.elapsed() < 60000 && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(100);
        out += Utf8(p.readAllStandardOutput());
    }
    ASSERT_TRUE(enough()) << out.toStdString();
    SignalChild(p, SIGKILL);
    p.waitForFinished(30000);
    sim_.Faults().SetLatency(dirsim::TEndpoint::Site, 0);

    const TCliRun done = Run({"--resume"});
    ASSERT_EQ(done.Status, 0) << done.Out.toStdString() << done.Err.toStdString();
    EXPECT_FALSE(done.Out.contains(": Продолжаем прерванный сбор: загружено ранее 0 организаций"));
    const QStringList finals = FilesIn(Dir(), "data*.csv");
    ASSERT_EQ(finals.size(), 1);
    const QList<QStringList> rows = ReadTable(finals[0]);
    ExpectEachFirmOnce(rows.mid(1), expected);
    EXPECT_TRUE(std::any_of(rows.begin() + 1, rows.end(), [](const QStringList& row) {
        return !row[21].isEmpty();
    })) << "the sites were read";
}

TEST_F(Cli, KilledAtRandomMomentsItAlwaysLeavesAWholeCurrentTable) {
    std::string rubric, group;
    // Short cards: many saves, so that kills land before, inside and between them.
    const std::set<QString> expected = PrepareKilledRun(rubric, group, 5);
    ASSERT_GE(expected.size(), 80u);
    const QString current = QDir(Dir()).filePath("current.csv");
    const QStringList start = {"--city",   city_,
                               "--rubric", QString::fromStdString(rubric),
                               "--rubric", QString::fromStdString(group)};
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> moment(0, 1500);

    int tables = 0, tornWrites = 0;
    for (int kill = 1; kill <= 30; ++kill) {
        // An interrupted run is continued; a completed one is followed by a new run.
        const bool resume = QFile::exists(QDir(Dir()).filePath("run.ini"));
        const int ms = moment(random);
        SCOPED_TRACE(testing::Message() << "kill " << kill << (resume ? ", resumed" : ", new run") << ", "
                                        << ms << " ms after its first card");
        QProcess p;
        p.start(CliPath(), (resume ? QStringList{"--resume"} : start) + QStringList{"--data-dir", Dir()});
        QString out;
        QElapsedTimer t;
        t.start();
        while (!out.contains("Загружаем организацию") && t.elapsed() < 60000 &&
               p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(50);
            out += Utf8(p.readAllStandardOutput());
        }
        if (!out.contains("Загружаем организацию")) {
            // The kill before may have landed once the final table's name was noted: the resume then
            // only completes the table it finds, or writes it with no card left to load.
            ASSERT_TRUE(p.state() == QProcess::NotRunning || p.waitForFinished(30000));
            out += Utf8(p.readAllStandardOutput());
            ASSERT_TRUE(resume && (out.contains("прерванный сбор завершён") ||
                                   out.contains("продолжаем сбор, она будет записана")))
                << out.toStdString();
            EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
            continue;
        }
        if (!p.waitForFinished(ms)) {
            SignalChild(p, SIGKILL);
            ASSERT_TRUE(p.waitForFinished(30000));
        } else {
            // Ended by itself: only a completed run may.
            out += Utf8(p.readAllStandardOutput());
            EXPECT_EQ(p.exitCode(), 0) << out.toStdString() << Utf8(p.readAllStandardError()).toStdString();
        }

        if (!QFile::exists(current))
            continue;
        ++tables;
        bool torn = false;
        const QByteArray whole = WholeRowsOfKilledTable(ReadAll(current), &torn);
        tornWrites += torn ? 1 : 0;
        TTableText table;
        QString error;
        ASSERT_TRUE(ReadTableBytes(whole, table, error)) << error.toStdString();
        EXPECT_EQ(table.Kind, TTableKind::Current);
        EXPECT_EQ(table.Header, TableHeader({.ExtraColumns = true}));
        std::set<QString> ids;
        for (const QStringList& row : table.Rows)
            EXPECT_TRUE(ids.insert(row[0]).second) << "twice in current.csv: " << row[0].toStdString();
    }
    EXPECT_GT(tables, 0);
    if (tornWrites > 0)
        std::printf("kills inside an append that cut it at a page boundary: %d\n", tornWrites);

    // Whatever the kills cut, the run still ends with every listed firm once.
    if (QFile::exists(QDir(Dir()).filePath("run.ini"))) {
        const TCliRun done = Run({"--resume"});
        ASSERT_EQ(done.Status, 0) << done.Out.toStdString() << done.Err.toStdString();
    }
    QStringList finals = FilesIn(Dir(), "data*.csv");
    ASSERT_FALSE(finals.isEmpty());
    std::sort(finals.begin(), finals.end(), [](const QString& a, const QString& b) {
        return QFileInfo(a).lastModified() < QFileInfo(b).lastModified();
    });
    TTableText final;
    QString error;
    ASSERT_TRUE(ReadTableFile(finals.last(), final, error)) << error.toStdString();
    ExpectEachFirmOnce(final.Rows, expected);
}

namespace {

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

} // namespace

TEST_F(Cli, MergeWritesEachFirmOnceInTheWidestColumnsAndRefusesOtherFiles) {
    TColumnStore current, final;
    current.AppendRecord(Firm("1", "Альфа"));
    current.AppendRecord(Firm("2", "Бета"));
    TRecord beta = Firm("2", "Бета, другой прогон");
    beta[Column::EmailFromSite] = "b@beta.ru";
    final.AppendRecord(beta);
    final.AppendRecord(Firm("3", "Гамма \"Г\""));
    const QString a = QDir(Dir()).filePath("a.csv"), b = QDir(Dir()).filePath("b.csv");
    WriteBytes(a, TableBytes(current, {}, TTableKind::Current));
    WriteBytes(b, TableBytes(final, {true, false, true}, TTableKind::Final));

    const QString out = QDir(Dir()).filePath("all.csv");
    TCliRun r = Run({"--merge", out, a, b});
    ASSERT_EQ(r.Status, 0) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains("фирм: 3 (повторов: 1, дополнено ячеек: 1)")) << r.Out.toStdString();
    TTableText merged;
    QString error;
    ASSERT_TRUE(ReadTableFile(out, merged, error)) << error.toStdString();
    EXPECT_EQ(merged.Kind, TTableKind::Final);
    EXPECT_EQ(merged.Header, TableHeader({true, false, true}));
    ASSERT_EQ(merged.Rows.size(), 3);
    EXPECT_EQ(merged.Rows[1][3], "Бета");
    EXPECT_EQ(merged.Rows[1][21], "b@beta.ru");
    EXPECT_EQ(merged.Rows[2][3], "Гамма \"Г\"");
    ExpectWorkbookHoldsTable(out);

    // A file that is not such a table: named with its reason, exit 2, nothing written.
    const QString notTable = QDir(Dir()).filePath("notes.csv");
    WriteBytes(notTable, "ID,Name\r\n1,A\r\n");
    const QString out2 = QDir(Dir()).filePath("all2.csv");
    r = Run({"--merge", out2, a, notTable, QDir(Dir()).filePath("missing.csv")});
    EXPECT_EQ(r.Status, 2);
    EXPECT_TRUE(r.Err.contains("notes.csv: не таблица программы: строка 1: ячейка не начинается с кавычки"))
        << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains("missing.csv: не таблица программы: не удалось открыть"))
        << r.Err.toStdString();
    EXPECT_FALSE(QFile::exists(out2));

    // With the workbook switched off in the settings only --xlsx makes one.
    QFile ini(QDir(Dir()).filePath("kestrune.ini"));
    ASSERT_TRUE(ini.open(QIODevice::Append));
    ini.write("\n[output]\nWorkbook=false\n");
    ini.close();
    r = Run({"--merge", out2, a});
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    EXPECT_FALSE(QFile::exists(QDir(Dir()).filePath("all2.xlsx")));
    r = Run({"--merge", out2, a, "--xlsx"});
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    EXPECT_TRUE(QFile::exists(QDir(Dir()).filePath("all2.xlsx")));
}

// A merge holds its distinct firms, not its input rows: the same firms in ten times the rows take
// no more memory. (Measured in one run, one merge against the other: the machine does not matter.)
TEST_F(Cli, AMergeTakesTheMemoryOfItsFirmsNotOfItsRows) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own memory hides the merge's";
#endif
    TColumnStore firms;
    for (int i = 0; i < 1000; ++i) {
        TRecord r = Firm(QString::number(700000 + i), "Фирма " + QString::number(i));
        r[Column::Services] = QString(500, QChar(u'у'));
        firms.AppendRecord(r);
    }
    const QByteArray table = TableBytes(firms, {}, TTableKind::Final);
    const qsizetype headerEnd = table.indexOf('\n') + 1;
    // The largest child so far: each merge's peak, the larger one's once both ran.
    auto peakKiB = [] {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        return usage.ru_maxrss;
    };
    QFile ini(QDir(Dir()).filePath("kestrune.ini"));
    ASSERT_TRUE(ini.open(QIODevice::Append));
    ini.write("\n[output]\nWorkbook=false\n");
    ini.close();
    long peaks[2] = {};
    for (const int repeats : {10, 100}) {
        const QString in = QDir(Dir()).filePath("in.csv"), out = QDir(Dir()).filePath("out.csv");
        {
            // Written a piece at a time: a child starts with its parent's memory counted in its peak.
            QFile f(in);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(table.left(headerEnd));
            for (int r = 0; r < repeats; ++r)
                f.write(table.mid(headerEnd));
        }
        const TCliRun r = Run({"--merge", out, in});
        ASSERT_EQ(r.Status, 0) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.contains(QStringLiteral("строк: %1;").arg(repeats * 1000))) << r.Out.toStdString();
        EXPECT_TRUE(r.Out.contains("фирм: 1000 ")) << r.Out.toStdString();
        peaks[repeats == 10 ? 0 : 1] = peakKiB();
    }
    ASSERT_GT(peaks[0], 0);
    EXPECT_LT(double(peaks[1]), 1.5 * double(peaks[0]))
        << "peak KiB of 10 000 rows " << peaks[0] << ", of 100 000 rows " << peaks[1];
}

TEST_F(Cli, HarvestSplitByCityOverTwoSimulatorsMergesIntoTheirUnion) {
    RefreshLists();
    // The second simulator serves the same directory, as the service does to a second address.
    TDirSim second(SimOptions());
    second.Start();
    std::string rubric, group;
    std::vector<std::string> rubricIds;
    ChooseRubrics(rubric, rubricIds, group);
    rubricIds.resize(1);

    // A second city with firms of that rubric.
    QStringList cityLines;
    ASSERT_TRUE(ReadTextFile(QDir(Dir()).filePath("cities.txt"), cityLines));
    const dirsim::TDirectory& d = sim_.Directory();
    const int rubricIndex = d.RubricIndex(rubricIds[0]);
    QString city2;
    std::string region2;
    int most = 0;
    for (const QString& line : cityLines) {
        const std::string region = line.section('=', 1).section('|', 0, 0).toStdString();
        const int count =
            d.RegionIndex(region) < 0 ? 0 : d.RubricFirmCount(d.RegionIndex(region), rubricIndex);
        if (region != region_ && count > most) {
            most = count;
            city2 = line.section('=', 0, 0);
            region2 = region;
        }
    }
    ASSERT_GT(most, 0);
    std::set<QString> expected = ListedFirms(rubricIds);
    const std::set<QString> listed2 = ListedFirms(rubricIds, region2);
    expected.insert(listed2.begin(), listed2.end());

    // The template data directory: the lists for every process, a kestrune.ini per slot.
    QTemporaryDir work;
    const QString tmpl = QDir(work.path()).filePath("template");
    ASSERT_TRUE(QDir().mkpath(tmpl + "/slot1") && QDir().mkpath(tmpl + "/slot2"));
    for (const char* list : {"cities.txt", "categories.txt"})
        ASSERT_TRUE(QFile::copy(QDir(Dir()).filePath(list), QDir(tmpl).filePath(list)));
    sim_.WriteIni(tmpl + "/slot1");
    second.WriteIni(tmpl + "/slot2");
    const QString cities = QDir(work.path()).filePath("cities.lst"),
                  rubrics = QDir(work.path()).filePath("rubrics.lst");
    WriteBytes(cities, (city_ + "\n\n" + city2 + "\r\n").toUtf8());
    WriteBytes(rubrics, QString::fromStdString(rubric + "\n").toUtf8());
    sim_.ClearServed();

    const QString out = QDir(work.path()).filePath("all.csv");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTRUNE_CLI", CliPath());
    env.insert("KESTRUNE_TEMPLATE", tmpl);
    p.setProcessEnvironment(env);
    p.start("bash", {QStringLiteral(KESTRUNE_TEST_FIXTURES "/../../scripts/harvest-parallel.sh"), cities,
                     rubrics, "2", out});
    ASSERT_TRUE(p.waitForFinished(240000));
    const QString output = Utf8(p.readAllStandardOutput()) + Utf8(p.readAllStandardError());
    ASSERT_EQ(p.exitCode(), 0) << output.toStdString();

    TTableText merged;
    QString error;
    ASSERT_TRUE(ReadTableFile(out, merged, error)) << error.toStdString();
    ExpectEachFirmOnce(merged.Rows, expected);
    EXPECT_TRUE(QFile::exists(QDir(work.path()).filePath("all.xlsx")));

    // Each process went to the simulator of its slot: one city each.
    auto regionsServed = [](const TDirSim& sim) {
        std::set<std::string> regions;
        for (const TServedList& list : sim.ServedLists())
            regions.insert(list.Region);
        return regions;
    };
    EXPECT_EQ(regionsServed(sim_), std::set<std::string>{region_});
    EXPECT_EQ(regionsServed(second), std::set<std::string>{region2});
}

TEST_F(Cli, ADataDirectoryInUseIsRefusedAndALockLeftByADeadProcessIsTakenOver) {
    RefreshLists();
    // What an interrupted run would leave: a live run's state looks just the same.
    const QString runIni = QDir(Dir()).filePath("run.ini");
    WriteAll(runIni, "[run]\nlive=1\n");
    WriteAll(QDir(Dir()).filePath("current.csv"), "\"ID\"\n");
    {
        TDataDirLock live; // this test process stands for the live run
        ASSERT_TRUE(live.Acquire(Dir()));
        const QString refusal = QStringLiteral("Папка данных %1 занята другим сбором (процесс %2)")
                                    .arg(QDir::toNativeSeparators(QDir(Dir()).absolutePath()))
                                    .arg(QCoreApplication::applicationPid());
        const QString merged = QDir(Dir()).filePath("all.csv");
        const struct {
            const char* name;
            QStringList args;
        } rows[] = {
            {"a new run", {"--city", city_, "--all-rubrics"}},
            {"a new run giving up the interrupted one",
             {"--city", city_, "--all-rubrics", "--discard-interrupted"}},
            {"a resume", {"--resume"}},
            {"a list refresh", {"--refresh-cities"}},
            {"a merge into the folder", {"--merge", merged, QDir(Dir()).filePath("current.csv")}},
        };
        const size_t before = sim_.CatalogRequests().size();
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            const TCliRun r = Run(row.args);
            EXPECT_EQ(r.Status, 2) << r.Out.toStdString() << r.Err.toStdString();
            EXPECT_EQ(r.Err, QStringLiteral("kestrune-cli: ") + refusal + QLatin1Char('\n'));
        }
        EXPECT_EQ(sim_.CatalogRequests().size(), before);
        EXPECT_EQ(ReadAll(runIni), QByteArray("[run]\nlive=1\n"));
        EXPECT_FALSE(QFile::exists(merged));
    }
    // A process that is gone left its lock behind: the next command takes it over.
    QProcess gone;
    qint64 deadPid = 0;
    QObject::connect(&gone, &QProcess::started, [&] { deadPid = gone.processId(); });
    gone.start(QStringLiteral("true"));
    ASSERT_TRUE(gone.waitForFinished());
    ASSERT_GT(deadPid, 0);
    WriteAll(QDir(Dir()).filePath(TDataDirLock::LockFileName()),
             QByteArray::number(deadPid) + "\nkestrune-cli\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    const TCliRun r = Run({"--refresh-cities"});
    EXPECT_EQ(r.Status, 0) << r.Err.toStdString();
    EXPECT_FALSE(QFile::exists(QDir(Dir()).filePath(TDataDirLock::LockFileName()))) << "released at the end";
}
