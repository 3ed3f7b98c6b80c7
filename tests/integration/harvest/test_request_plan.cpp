// What a harvest asks the service: the exact requests of the older plan on demand, cards in
// batches and larger pages by default, the operator's key and the request budget.

#include "common/uLib.h"
#include "common/uTextFile.h"
#include "console/cli/uCliHarvest.h"
#include "records/uTableReader.h"
#include "uDirSim.h"
#include "uQtPrinters.h"
#include "uSimHarvestTest.h"
#include "uTestFiles.h"
#include "uTestServer.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>

namespace {

// One harvest of the recorded request log: its settings and the requests it made.
struct TRecordedHarvest {
    QString Heading;
    QStringList Requests;
};

QList<TRecordedHarvest> ReadRequestLog(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    QList<TRecordedHarvest> out;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith('['))
            out.append({line, {}});
        else if (line.startsWith('/') && !out.isEmpty())
            out.last().Requests << line;
    }
    return out;
}

class RequestPlan : public TSimHarvestTest {
protected:
    // Short ids of the listed firms that get a record (the directory's own branches are passed over).
    std::set<QString> Recorded(const std::vector<std::string>& ids) const {
        std::set<QString> out;
        for (const std::string& id : ids)
            if (id.find('_') != std::string::npos && !sim_->Firm(id).OwnBranch)
                out.insert(QString::fromStdString(id.substr(0, id.find('_'))));
        return out;
    }
    std::set<QString> CafesAndPharmaciesIds() const {
        std::set<QString> all = Recorded(sim_->RubricFirmIds("32", "164"));
        all.merge(Recorded(sim_->RubricFirmIds("32", "207")));
        return all;
    }

    // Runs a harvest with the output settings of kestrune.ini, as the consoles start one; returns
    // the catalog requests it made, the port left out and the key as KEY.
    QStringList Run(const HarvestSettings& settings) {
        QStringList out;
        for (const TRecordedRequest& r : RunHarvest(settings))
            out << QString::fromStdString(r.Target).replace(QString::fromStdString(sim_->ApiKey()),
                                                            QStringLiteral("KEY"));
        return out;
    }
};

} // namespace

TEST_F(RequestPlan, ClassicRequestsAreTheRecordedOnesExactly) {
    SetIni(QStringLiteral("service/ClassicRequests"), true);
    SetIni(QStringLiteral("output/ExtraColumns"), false);
    const QList<TRecordedHarvest> log =
        ReadRequestLog(QStringLiteral(KESTRUNE_TEST_FIXTURES "/classic-requests.txt"));
    ASSERT_EQ(log.size(), 3);
    const HarvestSettings rubrics = CafesAndPharmacies();
    HarvestSettings queries = InMoscow(THarvestMode::Queries);
    queries.Queries = {QStringLiteral("кафе"), QStringLiteral("Кирова, 9")};
    HarvestSettings ids = InMoscow(THarvestMode::FirmIds);
    ids.FirmIds = log[2].Heading.mid(6).split(' ', Qt::SkipEmptyParts);
    const HarvestSettings runs[] = {rubrics, queries, ids};
    // The 2.0 source, chosen or taken by default, asks what it always asked.
    for (const char* api : {"auto", "2.0"}) {
        SCOPED_TRACE(api);
        SetIni(QStringLiteral("service/CatalogApi"), QString::fromLatin1(api));
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(log[i].Heading.toStdString());
            EXPECT_EQ(Run(runs[i]), log[i].Requests);
            EXPECT_EQ(end_, TRunEnd::Complete);
        }
    }
}

// The lead columns cost no request of their own: the card requests ask for the reviews as well,
// every other request is the recorded one. Switched off, the table is today's: the lead table
// without its lead columns, byte for byte.
TEST_F(RequestPlan, TheLeadColumnsOnlyAddTheReviewsToTheCardRequestsAndTheirCellsToTheTable) {
    SetIni(QStringLiteral("service/ClassicRequests"), true);
    const QList<TRecordedHarvest> log =
        ReadRequestLog(QStringLiteral(KESTRUNE_TEST_FIXTURES "/classic-requests.txt"));
    ASSERT_FALSE(log.isEmpty());
    QStringList expected;
    for (QString request : log[0].Requests) {
        if (request.startsWith(QLatin1String("/2.0/catalog/branch/get")))
            request.replace(QStringLiteral("&key=KEY"), QStringLiteral(",items.reviews&key=KEY"));
        expected << request;
    }
    EXPECT_EQ(Run(CafesAndPharmacies()), expected);
    ASSERT_EQ(end_, TRunEnd::Complete);
    TTableText lead;
    QString error;
    ASSERT_TRUE(ReadTableFile(summary_.TablePath, lead, error)) << error.toStdString();

    SetIni(QStringLiteral("output/ExtraColumns"), false);
    Run(CafesAndPharmacies());
    ASSERT_EQ(end_, TRunEnd::Complete);
    const QStringList today = TableHeader({});
    ASSERT_EQ(lead.FileHeader, TableHeader({.ExtraColumns = true}));
    QString text = HeaderLine(today) + QStringLiteral("\r\n");
    for (const QStringList& row : lead.Rows)
        text += TableLine(row.mid(0, today.size()), FormulaGuards(today)) + QStringLiteral("\r\n");
    EXPECT_EQ(ReadAll(summary_.TablePath), ToLegacy(text));
    EXPECT_GT(lead.Rows.size(), 10);
    EXPECT_TRUE(std::any_of(lead.Rows.begin(), lead.Rows.end(), [&](const QStringList& row) {
        return !row[today.size()].isEmpty();
    })) << "ratings came with the cards";
}

TEST_F(RequestPlan, BatchedCardsGiveTheClassicTablesByteForByteForAFractionOfTheRequests) {
    HarvestSettings queries = InMoscow(THarvestMode::Queries);
    queries.Queries = {QStringLiteral("кафе"), QStringLiteral("Кирова, 9")};
    HarvestSettings ids = InMoscow(THarvestMode::FirmIds);
    for (const std::string& id : sim_->RubricFirmIds("32", "207"))
        ids.FirmIds << QString::fromStdString(id);
    const struct {
        const char* name;
        HarvestSettings settings;
    } rows[] = {{"rubrics", CafesAndPharmacies()}, {"queries", queries}, {"ids", ids}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray tables[2];
        int requests[2] = {};
        qsizetype cardRequests = 0;
        for (const bool classic : {true, false}) {
            SetIni(QStringLiteral("service/ClassicRequests"), classic);
            const QStringList made = Run(row.settings);
            requests[classic] =
                int(made.size() - made.count(QStringLiteral("/"))); // the home page is no catalog request
            if (!classic)
                cardRequests = std::count_if(made.begin(), made.end(), [](const QString& path) {
                    return path.startsWith(QLatin1String("/2.0/catalog/branch/get"));
                });
            ASSERT_EQ(end_, TRunEnd::Complete);
            tables[classic] = ReadAll(summary_.TablePath);
            EXPECT_EQ(
                LinesWith(QStringLiteral("Запросов к сервису: %1, на организацию: %2")
                              .arg(requests[classic])
                              .arg(QString::number(double(requests[classic]) / summary_.NewInRun, 'f', 2))),
                1);
        }
        EXPECT_FALSE(tables[1].isEmpty());
        EXPECT_EQ(tables[0], tables[1]) << "the same cells, the same order";
        EXPECT_LT(requests[0] * 4, requests[1]) << requests[0] << " batched against " << requests[1];
        if (QLatin1String(row.name) == QLatin1String("rubrics")) {
            // The cafés' short page waits for the pharmacies' firms: only full batches but the last.
            std::set<std::string> listed;
            for (const char* rubric : {"164", "207"})
                for (const std::string& id : sim_->RubricFirmIds("32", rubric))
                    listed.insert(id.substr(0, id.find('_')));
            EXPECT_EQ(cardRequests, qsizetype(listed.size() + 49) / 50);
        }
    }
}

TEST_F(RequestPlan, ServicesThatAnswerLessOrRefuseLargePagesLoseNothing) {
    const struct {
        const char* name;
        TDirSimOptions sim;
        const char* fault;   // a rule on top, or none
        int listPageSize;    // 0: the default
        const char* logLine; // a line the run logs exactly once, or none
    } rows[] = {
        {"extra ids ignored", {.SingleCardGet = true}, nullptr, 0, nullptr},
        {"a batch that keeps failing its check",
         {},
         "card:cutx3~,",
         0,
         "Карточки не получены пачкой, запрашиваем по одной"},
        {"pages over 20 refused",
         {.MaxPageSize = 20},
         nullptr,
         0,
         "Сервис не принимает страницы по 50, берём по 20"},
        {"a page cap under small pages",
         {.PageCap = 2},
         nullptr,
         10,
         "Сервис отдаёт не больше 2 страниц: пропущено примерно 15 организаций"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StartSim(row.sim);
        if (row.fault)
            sim_->Faults().Add(*dirsim::ParseFaultFlag(row.fault, nullptr));
        if (row.listPageSize)
            SetIni(QStringLiteral("service/ListPageSize"), row.listPageSize);
        if (row.sim.PageCap) // the cap reported and counted, as without map windows
            SetIni(QStringLiteral("service/SplitCappedLists"), false);
        Run(CafesAndPharmacies());
        if (row.sim.PageCap) {
            EXPECT_EQ(end_, TRunEnd::GaveUpSome);
            // Both rubrics past their second page of 10 (15 and 13 firms), a firm either list gave
            // or both hid counted once: the firms whose card never went out.
            const std::map<std::string, int> served = sim_->ServedCards();
            std::set<std::string> missing;
            for (const char* rubric : {"164", "207"})
                for (const std::string& id : sim_->RubricFirmIds("32", rubric))
                    if (!served.count(id))
                        missing.insert(id);
            EXPECT_LT(missing.size(), 15u + 13u);
            EXPECT_EQ(summary_.CappedFirms, int(missing.size()));
        } else {
            EXPECT_EQ(end_, TRunEnd::Complete);
            EXPECT_EQ(StoreIds(), CafesAndPharmaciesIds());
        }
        if (row.logLine) {
            EXPECT_EQ(LinesWith(QString::fromUtf8(row.logLine)), 1) << Log().join('\n').toStdString();
        }
    }
}

TEST_F(RequestPlan, TheOperatorsKeyIsUsedKeptSecretAndARefusalEndsTheRunAtOnce) {
    const QString key = QStringLiteral("own-key-7f3a9c");
    StartSim({.RequiredKey = key.toStdString()});
    SetIni(QStringLiteral("service/ApiKey"), key);
    const QStringList requests = Run(CafesAndPharmacies());
    EXPECT_EQ(end_, TRunEnd::Complete);
    EXPECT_EQ(StoreIds(), CafesAndPharmaciesIds());
    EXPECT_FALSE(requests.contains(QStringLiteral("/"))) << "no key discovery";
    EXPECT_TRUE(requests.last().contains(QStringLiteral("key=") + key));
    EXPECT_FALSE(Log().join('\n').contains(key));

    // A wrong key in the environment wins over the file's and is refused at its first request; the
    // interrupted run's state keeps no trace of either.
    qputenv("KESTRUNE_API_KEY", "wrong-key-1b2c");
    const QStringList refused = Run(CafesAndPharmacies());
    qunsetenv("KESTRUNE_API_KEY");
    EXPECT_EQ(end_, TRunEnd::Failed);
    EXPECT_EQ(HarvestExitStatus(end_, 0, summary_.BudgetSpent), 1);
    ASSERT_EQ(refused.size(), 1) << refused.join('\n').toStdString();
    EXPECT_EQ(LinesWith(QStringLiteral(
                  "Ключ API не принят сервисом: Access denied: the key is invalid or blocked")),
              1);
    const QByteArray state = ReadAll(data_->filePath(QStringLiteral("run.ini")));
    EXPECT_FALSE(state.isEmpty());
    for (const char* secret : {"wrong-key-1b2c", "own-key-7f3a9c"}) {
        EXPECT_FALSE(Log().join('\n').contains(QLatin1String(secret))) << secret;
        EXPECT_FALSE(state.contains(secret)) << secret;
    }
}

TEST_F(RequestPlan, TheRequestBudgetStopsTheRunForALaterResume) {
    // The rubricator, the cafés' one page, whose firms wait for a full batch, the pharmacies' first
    // page, and one batch of cards: the first 50 firms listed. The next request is one too many.
    std::vector<std::string> listed = sim_->RubricFirmIds("32", "164");
    ASSERT_LT(listed.size(), 50u);
    for (const std::string& id : sim_->RubricFirmIds("32", "207"))
        listed.push_back(id);
    std::vector<std::string> batch;
    std::set<std::string> inBatch;
    for (const std::string& id : listed)
        if (batch.size() < 50 && inBatch.insert(id.substr(0, id.find('_'))).second)
            batch.push_back(id);
    SetIni(QStringLiteral("service/MaxRequests"), 4);
    EXPECT_EQ(Run(CafesAndPharmacies()).size(), 1 + 4) << "with the home page";
    EXPECT_EQ(end_, TRunEnd::Stopped);
    EXPECT_TRUE(summary_.BudgetSpent);
    EXPECT_EQ(HarvestExitStatus(end_, 0, summary_.BudgetSpent), 3);
    EXPECT_EQ(LinesWith(QStringLiteral("Исчерпан лимит запросов: 4")), 1);
    EXPECT_EQ(LinesWith(QStringLiteral("Запросов к сервису: 4, на организацию: ")), 1);
    EXPECT_EQ(StoreIds(), Recorded(batch)) << "the budget's cards were read";

    SetIni(QStringLiteral("service/MaxRequests"), 0);
    HarvestSettings resume = CafesAndPharmacies();
    resume.Resume = true;
    Run(resume);
    EXPECT_EQ(end_, TRunEnd::Complete);
    EXPECT_EQ(StoreIds(), CafesAndPharmaciesIds());
}

TEST_F(RequestPlan, ALaterPagesRefusedSizeStepsDownThereAndAPageGivenUpCountsItsFirms) {
    // The pharmacies run to several pages of 50.
    const TDirSimOptions many{.BigRubric = "207", .BigRubricRegion = "32", .BigRubricFirms = 200};
    const struct {
        const char* name;
        TDirSimOptions sim;
        const char* fault;    // a rule on top, or none
        int lostFrom, lostTo; // the pharmacies' list positions no page gives
        int notLoaded;        // the closing line's figure
        const char* lostPage; // the lost page's address holds this
    } rows[] = {
        {"a later page's size refused: smaller pages from that page's firms on",
         {.MaxPageSize = 20, .MaxPageSizeFrom = 2},
         nullptr,
         0,
         0,
         0,
         nullptr},
        {"a later page given up: its fifty firms",
         {},
         "rubric:500~page=2&page_size=50&rubric_id=207",
         50,
         100,
         50,
         "page=2&page_size=50&rubric_id=207"},
        {"a first page given up: one at least",
         {},
         "rubric:500~page=1&page_size=50&rubric_id=207",
         0,
         1 << 30,
         1,
         nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TDirSimOptions o = row.sim;
        o.BigRubric = many.BigRubric;
        o.BigRubricRegion = many.BigRubricRegion;
        o.BigRubricFirms = many.BigRubricFirms;
        StartSim(o);
        if (row.fault)
            sim_->Faults().Add(*dirsim::ParseFaultFlag(row.fault, nullptr));
        const std::vector<std::string> pharmacies = sim_->RubricFirmIds("32", "207");
        ASSERT_GT(pharmacies.size(), 150u);
        std::vector<std::string> reachable;
        for (int i = 0; i < int(pharmacies.size()); ++i)
            if (i < row.lostFrom || i >= row.lostTo)
                reachable.push_back(pharmacies[size_t(i)]);
        std::set<QString> expected = Recorded(sim_->RubricFirmIds("32", "164"));
        expected.merge(Recorded(reachable));
        Run(CafesAndPharmacies());
        EXPECT_EQ(StoreIds(), expected);
        EXPECT_EQ(LinesWith(QStringLiteral(": Итог: в таблице ")), 1);
        EXPECT_EQ(LinesWith(QStringLiteral("), не загружено %1").arg(row.notLoaded)), 1)
            << Log().join('\n').toStdString();
        if (!row.fault) {
            EXPECT_EQ(end_, TRunEnd::Complete);
            EXPECT_EQ(LinesWith(QStringLiteral("Сервис не принимает страницы по 50, берём по 20")), 1);
            // Page 2 of 50 begins on page 3 of 20; the few firms those share are not asked again.
            QStringList asked, expectedPages = {"1x50", "2x50"};
            for (const TRecordedRequest& r : sim_->CatalogRequests())
                if (r.Path == "/2.0/catalog/branch/list" && r.Param("rubric_id") == "207")
                    asked << QString::fromStdString(r.Param("page") + "x" + r.Param("page_size"));
            for (int page = 3; page <= int(pharmacies.size() + 19) / 20; ++page)
                expectedPages << QStringLiteral("%1x20").arg(page);
            EXPECT_EQ(asked, expectedPages);
            for (const auto& [id, times] : sim_->ServedCards())
                EXPECT_EQ(times, 1) << id;
            continue;
        }
        EXPECT_EQ(end_, TRunEnd::GaveUpSome);
        EXPECT_EQ(HarvestExitStatus(end_, 0, summary_.BudgetSpent), 3);
        EXPECT_EQ(summary_.LostPages, 1);
        // lost-N.csv names a later page and what it held; a first page is named by its list alone.
        QList<QStringList> lost;
        QString error;
        ASSERT_TRUE(SplitTableText(DecodeTextBytes(ReadAll(summary_.LostPath)), lost, error))
            << error.toStdString();
        ASSERT_EQ(lost.size(), 2);
        EXPECT_EQ(lost[1][2], QStringLiteral("Аптеки"));
        if (row.lostPage) {
            EXPECT_TRUE(lost[1][3].contains(QLatin1String(row.lostPage))) << lost[1][3].toStdString();
            EXPECT_EQ(lost[1][4], QString::number(row.notLoaded));
        } else {
            EXPECT_EQ(lost[1][3], QString());
            EXPECT_EQ(lost[1][4], QString()) << "no count of its own";
        }
    }
}

TEST_F(RequestPlan, TheOperatorsKeyGoesIntoEveryAddressEncodedAndOneWithControlCharactersIsRefused) {
    const struct {
        const char* name;
        QString key;
        bool refused;
    } rows[] = {
        {"a key with the address's own characters", QStringLiteral("K&rubric_id=999&page=3#x y%+"), false},
        {"a key of letters the code page lacks", QStringLiteral("ключ-№7"), false},
        {"a key with a line break", QStringLiteral("own\nkey"), true},
        {"a key with a control character", QStringLiteral("own\x01key"), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StartSim({.RequiredKey = row.key.toStdString()});
        SetIni(QStringLiteral("service/ApiKey"), row.key);
        const QStringList requests = Run(CafesAndPharmacies());
        const QString log = Log().join('\n');
        EXPECT_FALSE(log.contains(row.key)) << "the key is never shown";
        if (row.refused) {
            EXPECT_EQ(end_, TRunEnd::Failed);
            EXPECT_EQ(HarvestExitStatus(end_, 0, summary_.BudgetSpent), 1);
            EXPECT_TRUE(requests.isEmpty()) << requests.join('\n').toStdString();
            EXPECT_EQ(LinesWith(QStringLiteral(
                                    ": Ошибка: в ключе API управляющий символ (код %1, знак 4): исправьте "
                                    "[service] ApiKey или KESTRUNE_API_KEY, запросы с таким ключом не "
                                    "отправляются")
                                    .arg(int(row.key[3].unicode()))),
                      1)
                << log.toStdString();
            continue;
        }
        EXPECT_EQ(end_, TRunEnd::Complete) << log.toStdString();
        EXPECT_EQ(StoreIds(), CafesAndPharmaciesIds());
        // The key is one parameter's value: it adds none and cuts none off.
        for (const TRecordedRequest& r : sim_->CatalogRequests()) {
            EXPECT_EQ(QString::fromStdString(r.Param("key")), row.key) << r.Target;
            if (r.Path == "/2.0/catalog/branch/list") {
                EXPECT_NE(r.Param("rubric_id"), "999") << r.Target;
                EXPECT_NE(r.Param("fields"), "") << r.Target;
            }
        }
    }
}
