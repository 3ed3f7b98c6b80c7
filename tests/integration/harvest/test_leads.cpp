// The lead columns and the lead filters on whole runs against the directory simulator.

#include "console/cli/uCliHarvest.h"
#include "records/uResultTables.h"
#include "runstate/uInterruptedRun.h"
#include "uDirSim.h"
#include "uQtPrinters.h"
#include "uSimRegions.h"
#include "uTestServer.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <set>

namespace {

constexpr double kNoRating = std::numeric_limits<double>::quiet_NaN();

// What the card of a firm gives each lead column, by the simulator's ground truth.
std::map<Column, QString> LeadCellsOf(const dirsim::TFirmInfo& f) {
    std::map<Column, QString> cells;
    cells[Column::Rating] = f.ReviewCount > 0 ? QString::number(f.Rating) : QString();
    cells[Column::ReviewCount] = QString::number(f.ReviewCount);
    const std::pair<Column, const char*> messengers[] = {
        {Column::Telegram, "telegram"}, {Column::WhatsApp, "whatsapp"}, {Column::Viber, "viber"}};
    for (const auto& [column, type] : messengers) {
        QStringList values;
        for (const auto& group : f.ContactGroups)
            for (const dirsim::TContact& c : group)
                if (c.Type == type)
                    values << QString::fromStdString(c.Alias.empty() ? c.Value : c.Alias);
        cells[column] = values.join(QStringLiteral(" | "));
    }
    QString district;
    for (const dirsim::TAdmDiv& d : f.AdmDiv)
        if (f.HasAdmDiv && d.Type == "district")
            district = d.NullName ? QString() : QString::fromStdString(d.Name);
    cells[Column::District] = district;
    QString status;
    if (!f.DeletedAt.empty())
        status = QStringLiteral("закрыта");
    else if (f.TemporaryClosed)
        status = f.ClosedReason == "opening_soon" ? QStringLiteral("временно не работает (скоро открытие)")
                                                  : QStringLiteral("временно не работает");
    cells[Column::Status] = status;
    int photos = 0;
    for (const int n : f.PhotoAlbums)
        photos += n;
    cells[Column::Photos] = f.PhotoAlbums.empty() ? QString() : QString::number(photos);
    return cells;
}

class Leads : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.Start();
        sim_.WriteIni(data_.path());
        timings_.KeyRetryWaitMs = timings_.FailureWaitMs = timings_.ListRetryWaitMs = 20;
        timings_.FirmRetryWaitMs = 5;
        timings_.ResumeTimerMs = 100;
        const dirsim::TDirectory& d = sim_.Directory();
        const int region = RegionWithMostListings(d);
        ASSERT_GE(region, 0);
        city_ = {QStringLiteral("Город"), QString::fromStdString(d.Regions()[size_t(region)].Id)};
        // The group with the most firms there: a run of a few pages.
        int most = 0;
        for (const dirsim::TGroupInfo& g : d.Groups()) {
            int firms = 0;
            for (const int r : g.Rubrics)
                firms += d.RubricFirmCount(region, r);
            if (firms > most) {
                most = firms;
                group_ = QString::fromStdString(g.Name);
            }
        }
        ASSERT_GT(most, 60);
    }

    void SetIni(const QString& key, const QVariant& value) {
        QSettings ini(data_.filePath(QStringLiteral("kestrune.ini")), QSettings::IniFormat);
        ini.setValue(key, value);
    }

    HarvestSettings Settings(const TLeadFilter& filter = {}) const {
        HarvestSettings s;
        s.Mode = THarvestMode::Rubrics;
        s.Cities = {city_};
        s.RubricLines = {group_};
        s.RetrieveEmailFromSite = true;
        s.PageLimit = 1;
        s.ExtraColumns = true;
        s.LeadFilter = filter;
        return s;
    }

    TRunEnd Run(const HarvestSettings& settings) {
        console_ = std::make_unique<THeadlessConsole>();
        console_->OnRunEnded = [this](TScraper* job) {
            store_ = job->Records();
            summary_ = job->Summary();
        };
        console_->OnLine = onLine_;
        return RunHarvestJob(settings, TAppSettings::Load(data_.path()), *console_, timings_);
    }

    // The short ids of the store and the table cells of each.
    std::map<QString, QStringList> Rows() const {
        std::map<QString, QStringList> rows;
        const TTableOptions options = TableOptionsOf(Settings());
        for (qsizetype i = 0; i < store_.RecordCount(); ++i)
            if (!IsBlankName(store_[Column::OrgName][i]))
                rows[store_[Column::ID][i]] = TableCells(store_, i, options, TTableKind::Final);
        return rows;
    }

    QString TotalsLine() const {
        const QStringList lines = console_->Lines().filter(QStringLiteral(": Итог: "));
        return lines.isEmpty() ? QString() : lines.last();
    }

    // Site host labels and how often they were asked for (the site servers keep their own orders).
    std::map<std::string, int> SiteHostsAsked() const {
        std::map<std::string, int> hosts;
        for (const TRecordedRequest& r : sim_.SiteRequests())
            ++hosts[r.Host.substr(0, r.Host.find('.'))];
        return hosts;
    }

    std::vector<std::string> CardIdsRequestedSince(size_t from) const {
        std::vector<std::string> ids;
        const std::vector<TRecordedRequest> all = sim_.CatalogRequests();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].Path == "/2.0/catalog/branch/get")
                for (const QString& id : QString::fromStdString(all[i].Param("id")).split(','))
                    ids.push_back(id.section('_', 0, 0).toStdString());
        return ids;
    }

    TDirSim sim_{TDirSimOptions{.Seed = 21, .Firms = 1500, .SiteSlowRate = 0, .SiteHangRate = 0}};
    QTemporaryDir data_;
    TTimings timings_;
    TCityChoice city_;
    QString group_;
    std::unique_ptr<THeadlessConsole> console_;
    std::function<void(const QString&)> onLine_;
    TColumnStore store_;
    TRunSummary summary_;
};

} // namespace

TEST_F(Leads, EveryLeadColumnHoldsWhatTheFirmsCardHas) {
    ASSERT_EQ(Run(Settings()), TRunEnd::Complete);
    ASSERT_GT(store_.RecordCount(), 60);
    std::map<Column, int> filled;
    for (qsizetype i = 0; i < store_.RecordCount(); ++i) {
        if (IsBlankName(store_[Column::OrgName][i]))
            continue;
        const dirsim::TFirmInfo firm = sim_.Firm(store_[Column::ID][i].toStdString());
        SCOPED_TRACE(firm.Id);
        for (const auto& [column, expected] : LeadCellsOf(firm)) {
            EXPECT_EQ(store_[column][i], expected) << "column " << int(column);
            filled[column] += !expected.isEmpty();
        }
    }
    // Every firm has a count of reviews, "0" included; each other column only some.
    EXPECT_EQ(filled[Column::ReviewCount], int(Rows().size()));
    for (const Column c : {Column::Rating, Column::Telegram, Column::WhatsApp, Column::Viber,
                           Column::District, Column::Status, Column::Photos}) {
        EXPECT_GT(filled[c], 0) << "column " << int(c) << ": the simulator gives some firms its data";
        EXPECT_LT(filled[c], int(Rows().size())) << "column " << int(c) << ": and some none";
    }
    EXPECT_EQ(summary_.Filtered, -1);
    EXPECT_FALSE(TotalsLine().contains(QStringLiteral("отсеяно"))) << TotalsLine().toStdString();
}

// Each kind, a combination and a threshold: the table holds exactly the firms with what was asked,
// the closing line counts the rest apart, and the run is as complete as without a filter.
TEST_F(Leads, FiltersWriteOnlyTheFirmsWithWhatWasAsked) {
    ASSERT_EQ(Run(Settings()), TRunEnd::Complete);
    const std::map<QString, QStringList> all = Rows();
    const QStringList header = TableHeader(TableOptionsOf(Settings()));
    auto has = [&](const QStringList& row, const char* column) {
        return !IsBlankName(row[header.indexOf(QString::fromUtf8(column))]);
    };
    const struct {
        const char* name;
        QStringList kinds;
        double minRating;
        std::function<bool(const QStringList&)> kept;
    } rows[] = {
        {"phone",
         {"phone"},
         kNoRating,
         [&](const QStringList& r) { return has(r, "Мобильные") || has(r, "Немобильные"); }},
        {"e-mail, from the card or the sites",
         {"email"},
         kNoRating,
         [&](const QStringList& r) { return has(r, "Email") || has(r, "Email с сайта компании"); }},
        {"site", {"site"}, kNoRating, [&](const QStringList& r) { return has(r, "Сайт"); }},
        {"messenger",
         {"messenger"},
         kNoRating,
         [&](const QStringList& r) { return has(r, "Telegram") || has(r, "WhatsApp") || has(r, "Viber"); }},
        {"site and messenger",
         {"site", "messenger"},
         kNoRating,
         [&](const QStringList& r) {
             return has(r, "Сайт") && (has(r, "Telegram") || has(r, "WhatsApp") || has(r, "Viber"));
         }},
        {"a rating of 4.5 and more",
         {},
         4.5,
         [&](const QStringList& r) {
             const QString rating = r[header.indexOf("Рейтинг")];
             return !rating.isEmpty() && rating.toDouble() >= 4.5;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TLeadFilter filter;
        filter.OnlyWith = row.kinds;
        filter.MinRating = row.minRating;
        std::map<std::string, int> sitesBefore = SiteHostsAsked();
        ASSERT_EQ(Run(Settings(filter)), TRunEnd::Complete);
        std::map<QString, QStringList> expected;
        for (const auto& [id, cells] : all)
            if (row.kept(cells))
                expected.emplace(id, cells);
        ASSERT_GT(expected.size(), 0u);
        EXPECT_EQ(Rows(), expected);
        EXPECT_TRUE(
            TotalsLine().endsWith(QStringLiteral(", отсеяно фильтром: %1").arg(all.size() - expected.size())))
            << TotalsLine().toStdString();
        EXPECT_EQ(summary_.Filtered, int(all.size() - expected.size()));
        EXPECT_EQ(console_->Lines().filter(QStringLiteral(": Фильтр строк: ")).size(), 1);
        if (row.kinds == QStringList{"messenger"}) {
            // A firm without one is dropped before its sites are loaded.
            const std::map<std::string, int> after = SiteHostsAsked();
            for (const auto& [host, times] : after) {
                const auto site = sim_.Directory().SiteByLabel(host);
                if (site && times > sitesBefore[host]) {
                    EXPECT_TRUE(
                        expected.count(QString::fromStdString(sim_.Directory().Firm(site->Firm).ShortId)))
                        << host;
                }
            }
        }
    }
}

// A stopped run with a filter continues without loading its filtered firms again, and ends with
// the table and the count of a run that was never stopped.
TEST_F(Leads, AResumeDoesNotLoadTheFilteredFirmsAgain) {
    SetIni(QStringLiteral("service/ListPageSize"), 10);
    SetIni(QStringLiteral("service/CardsPerRequest"), 10);
    TLeadFilter filter;
    filter.OnlyWith = {"messenger"};
    ASSERT_EQ(Run(Settings(filter)), TRunEnd::Complete);
    const std::map<QString, QStringList> whole = Rows();
    const int filteredWhole = summary_.Filtered;
    ASSERT_GT(filteredWhole, 20);

    int saves = 0;
    onLine_ = [&](const QString& line) {
        if (line.endsWith(QStringLiteral(": Сохраняем в current.csv")) && ++saves == 4)
            console_->StopCommand();
    };
    ASSERT_EQ(Run(Settings(filter)), TRunEnd::Stopped);
    onLine_ = {};
    TRunState state;
    QString error;
    ASSERT_TRUE(ReadRunState(data_.path(), state, error)) << error.toStdString();
    EXPECT_EQ(state.Settings.LeadFilter, filter);
    const QStringList dropped = ReadFilteredFirms(data_.path(), state.RunId);
    ASSERT_FALSE(dropped.isEmpty());

    const size_t before = sim_.CatalogRequests().size();
    state.Settings.Resume = true;
    ASSERT_EQ(Run(state.Settings), TRunEnd::Complete);
    const std::vector<std::string> again = CardIdsRequestedSince(before);
    for (const QString& id : dropped)
        EXPECT_EQ(std::count(again.begin(), again.end(), id.toStdString()), 0) << id.toStdString();
    EXPECT_EQ(Rows(), whole);
    EXPECT_EQ(summary_.Filtered, filteredWhole);
    EXPECT_FALSE(InterruptedRunExists(data_.path()));
    EXPECT_FALSE(QFile::exists(data_.filePath(FilteredFirmsFileName())));
}
