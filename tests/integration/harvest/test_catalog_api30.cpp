// The service's 3.0 firm methods as a second catalog source: the same harvests give the same tables
// through either, list pages carry the cards, "auto" moves to 3.0 on a refused 2.0 method and on
// nothing else, and a key that gives no contacts is said.

#include "uQtPrinters.h"
#include "uSimHarvestTest.h"
#include "uTestFiles.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <set>

using dirsim::TEndpoint;
using dirsim::TSimFault;

namespace {

class CatalogApi30 : public TSimHarvestTest {
protected:
    void SetUp() override {
        TSimHarvestTest::SetUp();
        timings_.ResumeTimerMs = 50;
        timings_.ThrottleSecondMs = 5;
    }

    static HarvestSettings Queries() {
        HarvestSettings s = InMoscow(THarvestMode::Queries);
        s.Queries = {QStringLiteral("кафе"), QStringLiteral("Кирова, 9")};
        return s;
    }
    HarvestSettings PharmacyIds() const {
        HarvestSettings s = InMoscow(THarvestMode::FirmIds);
        for (const std::string& id : sim_->RubricFirmIds("32", "207"))
            s.FirmIds << QString::fromStdString(id);
        return s;
    }

    // Runs a harvest; the catalog request paths it made (not the home page), in order.
    QStringList Run(const HarvestSettings& settings) {
        QStringList paths;
        for (const TRecordedRequest& r : RunHarvest(settings))
            if (r.Path != "/")
                paths << QString::fromStdString(r.Path);
        return paths;
    }
    // The run's table with the simulator's ports left out (another simulator serves the same sites
    // elsewhere), and the firms of its records.
    QByteArray Table() const {
        if (summary_.TablePath.isEmpty())
            return {};
        QByteArray table = ReadAll(summary_.TablePath);
        for (const int port : {sim_->HttpPort(), sim_->HttpsPort()})
            table.replace(":" + QByteArray::number(port) + "/", ":PORT/");
        return table;
    }
    static QList<QByteArray> SortedRows(const QByteArray& table) {
        QList<QByteArray> rows = table.split('\n');
        std::sort(rows.begin() + 1, rows.end());
        return rows;
    }
    static qsizetype Count(const QStringList& paths, const char* prefix) {
        return std::count_if(paths.begin(), paths.end(),
                             [&](const QString& p) { return p.startsWith(QLatin1String(prefix)); });
    }

    const QString moved_ =
        QStringLiteral("Сервис больше не отвечает на запросы API 2.0, переходим на API 3.0");
    const QString noContacts_ =
        QStringLiteral("Ключ не даёт контакты организаций: телефоны, почта и сайты останутся пустыми");
};

} // namespace

TEST_F(CatalogApi30, TheSameHarvestsThrough20And30GiveTheSameTablesAndListsCarryTheCards) {
    const struct {
        const char* name;
        HarvestSettings settings;
    } rows[] = {
        {"rubrics", CafesAndPharmacies()}, {"a query and an address", Queries()}, {"ids", PharmacyIds()}};
    QByteArray tableOf20;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetIni(QStringLiteral("service/CatalogApi"), QStringLiteral("2.0"));
        const QStringList v2 = Run(row.settings);
        ASSERT_EQ(end_, TRunEnd::Complete);
        const QByteArray table = Table();
        ASSERT_FALSE(table.isEmpty());
        EXPECT_EQ(Count(v2, "/3.0/"), 0);
        if (row.settings.Mode == THarvestMode::Rubrics)
            tableOf20 = table;

        SetIni(QStringLiteral("service/CatalogApi"), QStringLiteral("3.0"));
        const QStringList v3 = Run(row.settings);
        ASSERT_EQ(end_, TRunEnd::Complete);
        EXPECT_EQ(Table(), table) << "the same cells, the same order";
        // The rubricator stays on 2.0; every firm method is a 3.0 one.
        EXPECT_EQ(Count(v3, "/2.0/"), Count(v3, "/2.0/catalog/rubric/list"));
        EXPECT_EQ(LinesWith(noContacts_), 0);
        if (row.settings.Mode == THarvestMode::FirmIds) {
            EXPECT_EQ(Count(v3, "/3.0/items/byid"), Count(v2, "/2.0/catalog/branch/get")) << "batched alike";
        } else {
            EXPECT_EQ(Count(v3, "/3.0/items/byid"), 0) << "every card came with its list";
            EXPECT_LT(v3.size(), v2.size());
        }
    }
    // Under "auto" a service whose 2.0 is gone gives the same table, moving once.
    StartSim({.Api2Gone = 410});
    Run(CafesAndPharmacies());
    EXPECT_EQ(end_, TRunEnd::Complete);
    EXPECT_EQ(LinesWith(moved_), 1);
    EXPECT_EQ(Table(), tableOf20);
}

TEST_F(CatalogApi30, CardsThatListsLackOrThatByIdTakesOneAtATimeAreAskedForWithoutLosingAny) {
    // Every fifth firm listed bare: only those are asked for by id, in batches across pages.
    StartSim({.ThinItemShare = 0.2});
    SetIni(QStringLiteral("service/CatalogApi"), QStringLiteral("2.0"));
    Run(CafesAndPharmacies());
    const QByteArray table = Table();
    sim_->ClearServed();
    SetIni(QStringLiteral("service/CatalogApi"), QStringLiteral("3.0"));
    const QStringList paths = Run(CafesAndPharmacies());
    EXPECT_EQ(Table(), table);
    std::set<std::string> bare;
    for (const TServedList& list : sim_->ServedLists())
        for (const std::string& id : list.Ids)
            if (std::find(list.Cards.begin(), list.Cards.end(), id) == list.Cards.end())
                bare.insert(id.substr(0, id.find('_')));
    std::set<std::string> byId;
    for (const auto& [id, times] : sim_->ServedCards()) {
        EXPECT_EQ(times, 1) << id;
        byId.insert(id.substr(0, id.find('_')));
    }
    EXPECT_EQ(byId, bare);
    EXPECT_EQ(Count(paths, "/3.0/items/byid"), qsizetype(bare.size() + 49) / 50);

    // A byid that answers its first id only: found out from the first batch, then one by one.
    StartSim({.ByidSingle = true});
    SetIni(QStringLiteral("service/CatalogApi"), QStringLiteral("3.0"));
    const HarvestSettings ids = PharmacyIds();
    const QStringList single = Run(ids);
    EXPECT_EQ(end_, TRunEnd::Complete);
    EXPECT_EQ(LinesWith(QStringLiteral("Сервис отдаёт по одной карточке на запрос, запрашиваем по одной")),
              1);
    EXPECT_EQ(Count(single, "/3.0/items/byid"), qsizetype(StoreIds().size()));
    SetIni(QStringLiteral("service/CatalogApi"), QStringLiteral("2.0"));
    Run(ids);
    const QByteArray v2 = Table();
    SetIni(QStringLiteral("service/CatalogApi"), QStringLiteral("3.0"));
    Run(ids);
    EXPECT_EQ(Table(), v2);
}

TEST_F(CatalogApi30, AutoMovesOnARefusedMethodAndOnNoOtherFailure) {
    const struct {
        const char* name;
        TSimFault fault; // on the run's first list page, once
        bool moves;
    } rows[] = {
        {"HTTP 404 with a server's page", TSimFault::Status(404), true},
        {"HTTP 410", TSimFault::Status(410), true},
        {"the error form with meta.code 404 of another type",
         TSimFault::ServiceError(404, 200, "methodNotFound"), true},
        {"the error form with meta.code 410", TSimFault::ServiceError(410, 200, "methodNotFound"), true},
        {"HTTP 404 with the error form of another type", TSimFault::ServiceError(404, 404, "methodNotFound"),
         true},
        {"a server error", TSimFault::Status(500), false},
        {"HTTP 503", TSimFault::Status(503), false},
        {"nothing found", TSimFault::ServiceError(404), false},
        {"nothing found under HTTP 404", TSimFault::ServiceError(404, 404), false},
        {"a parameter error", TSimFault::ServiceError(400), false},
        {"a refused key", TSimFault::ServiceError(403), false},
        {"no answer at all", TSimFault::Drop(), false},
        {"a broken answer", TSimFault::NoApiVersion(), false},
        {"a cut answer", TSimFault::Cut(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StartSim({});
        dirsim::TFaultRule rule;
        rule.Endpoint = TEndpoint::RubricFirms;
        rule.Fault = row.fault;
        rule.Nth = 1;
        sim_->Faults().Add(rule);
        const QStringList paths = Run(CafesAndPharmacies());
        EXPECT_EQ(LinesWith(moved_), row.moves ? 1 : 0);
        EXPECT_EQ(Count(paths, "/3.0/") > 0, row.moves);
        if (row.moves) {
            EXPECT_EQ(Count(paths, "/2.0/catalog/branch/"), 1) << "only the refused one";
        }
        if (row.fault.MetaCode == 404 && row.fault.ErrorType.empty() &&
            row.fault.Kind == TSimFault::TKind::ServiceError)
            continue; // an answer: the cafés are found to be none
        EXPECT_EQ(end_, TRunEnd::Complete);
        EXPECT_EQ(store_.RecordCount() > 0, true);
    }
}

TEST_F(CatalogApi30, ACappedListSplitsIntoWindowsAndAStoppedMovedRunResumesOn30) {
    // The pharmacies run to several pages, capped at two: windows on 3.0 reach the same firms.
    const TDirSimOptions big{
        .PageCap = 2, .BigRubric = "207", .BigRubricRegion = "32", .BigRubricFirms = 300};
    StartSim(big);
    SetIni(QStringLiteral("service/CatalogApi"), QStringLiteral("2.0"));
    Run(CafesAndPharmacies());
    const QByteArray v2 = Table();
    const std::set<QString> v2Ids = StoreIds();
    SetIni(QStringLiteral("service/CatalogApi"), QStringLiteral("3.0"));
    const TRunEnd endOf20 = end_;
    const QStringList split = Run(CafesAndPharmacies());
    EXPECT_EQ(end_, endOf20) << "the same firms past the windows' reach";
    EXPECT_GT(LinesWith(QStringLiteral("делим карту на окна")), 0);
    EXPECT_EQ(StoreIds(), v2Ids);
    EXPECT_GT(Count(split, "/3.0/items"), 6) << "the windows' pages";

    // Moved under "auto", stopped at its budget, resumed: on 3.0 from its first request.
    TDirSimOptions gone = big;
    gone.Api2Gone = 404;
    StartSim(gone);
    SetIni(QStringLiteral("service/MaxRequests"), 8);
    Run(CafesAndPharmacies());
    ASSERT_EQ(end_, TRunEnd::Stopped);
    EXPECT_EQ(LinesWith(moved_), 1);
    EXPECT_TRUE(ReadAll(data_->filePath(QStringLiteral("run.ini"))).contains("CatalogApi=3.0"));
    SetIni(QStringLiteral("service/MaxRequests"), 0);
    HarvestSettings resume = CafesAndPharmacies();
    resume.Resume = true;
    const QStringList resumed = Run(resume);
    EXPECT_EQ(end_, endOf20);
    EXPECT_EQ(Count(resumed, "/2.0/catalog/branch/"), 0);
    EXPECT_EQ(LinesWith(moved_), 0);
    EXPECT_EQ(LinesWith(QStringLiteral("Прерванный сбор перешёл на API 3.0, продолжаем на нём")), 1);
    EXPECT_EQ(StoreIds(), v2Ids);
    EXPECT_EQ(SortedRows(Table()), SortedRows(v2)) << "a resume keeps the rows, not their order";
}

TEST_F(CatalogApi30, AKeyWithoutContactsIsSaidRepeatedAtTheEndAndExitsThreeWithTheRowsWritten) {
    StartSim({.NoContacts = true});
    SetIni(QStringLiteral("service/CatalogApi"), QStringLiteral("3.0"));
    Run(CafesAndPharmacies());
    EXPECT_EQ(end_, TRunEnd::Complete);
    EXPECT_TRUE(summary_.NoContacts);
    EXPECT_FALSE(summary_.Lossy());
    EXPECT_EQ(LinesWith(noContacts_), 2) << "once as it shows, once among the closing lines";
    EXPECT_EQ(HarvestExitStatus(end_, 0, summary_.BudgetSpent, summary_.NoContacts), 3);
    ASSERT_GT(store_.RecordCount(), 20);
    for (const Column c : {Column::Telephone, Column::Email, Column::Url})
        for (const QString& cell : store_[c])
            EXPECT_TRUE(cell.isEmpty()) << cell.toStdString();
    // The closing lines end with it; the totals line comes before.
    const QStringList lines = console_->Lines();
    qsizetype last = -1;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].contains(noContacts_))
            last = i;
    ASSERT_GT(last, 0);
    EXPECT_TRUE(lines[last - 1].contains(QStringLiteral("Запросов к сервису: ")))
        << lines[last - 1].toStdString();

    // The same key on a firm list of one card: said at the end alone, as one card shows it.
    HarvestSettings one = InMoscow(THarvestMode::FirmIds);
    one.FirmIds = {QString::fromStdString(sim_->RubricFirmIds("32", "207").front())};
    Run(one);
    EXPECT_EQ(LinesWith(noContacts_), 2);
    EXPECT_TRUE(summary_.NoContacts);
}
