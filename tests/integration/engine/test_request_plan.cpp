// What a harvest asks the service: the exact requests of the older plan on demand, cards in
// batches and larger pages by default, the operator's key and the request budget.

#include "console/cli/uCliHarvest.h"
#include "uDirSim.h"
#include "uQtPrinters.h"
#include "uTestFiles.h"
#include "uTestServer.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// One harvest of the recorded request log: its settings and the requests it made.
struct TRecordedHarvest {
    // The whole bracketed line, brackets included; the classic test cuts firm ids out of the third
    // one.
    QString Heading;
    QStringList Requests;
};

// Splits the log into sections: a line starting with '[' opens a harvest, and lines starting with
// '/' are its requests, in file order. Other lines are skipped, as are requests before the first
// heading. A file that does not open only records a failure here and gives an empty list, so the
// caller has to check the size before indexing.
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

class RequestPlan : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.Start();
        sim_.WriteIni(data_.path());
        timings_.KeyRetryWaitMs = timings_.FailureWaitMs = timings_.ListRetryWaitMs = 20;
        timings_.FirmRetryWaitMs = 5;
        timings_.ResumeTimerMs = 100;
    }

    void SetIni(const QString& key, const QVariant& value) {
        QSettings ini(data_.filePath(QStringLiteral("kestrune.ini")), QSettings::IniFormat);
        ini.setValue(key, value);
    }

    static HarvestSettings InMoscow(THarvestMode mode) {
        HarvestSettings s;
        s.Mode = mode;
        if (mode != THarvestMode::FirmIds)
            s.Cities = {
                {QStringLiteral("Москва"), QStringLiteral("32|Москва, Зеленоград, Троицк, Щербинка")}};
        return s;
    }

    // Runs a harvest; returns the catalog requests it made, the port left out and the key as KEY.
    QStringList Run(const HarvestSettings& settings) {
        const size_t before = sim_.CatalogRequests().size();
        console_.OnRunEnded = [this](TScraper* job) { store_ = job->Records(); };
        end_ = RunHarvestJob(settings, TAppSettings::Load(data_.path()), console_, timings_);
        console_.OnRunEnded = {};
        const std::vector<TRecordedRequest> all = sim_.CatalogRequests();
        QStringList out;
        for (size_t i = before; i < all.size(); ++i)
            out << QString::fromStdString(all[i].Target)
                       .replace(QString::fromStdString(sim_.ApiKey()), QStringLiteral("KEY"));
        return out;
    }

    TDirSim sim_{TDirSimOptions{.Seed = 21, .Firms = 1500, .SiteSlowRate = 0, .SiteHangRate = 0}};
    QTemporaryDir data_;
    TTimings timings_;
    THeadlessConsole console_;
    TColumnStore store_;
    TRunEnd end_ = TRunEnd::NotEnded;
};

} // namespace

TEST_F(RequestPlan, ClassicRequestsAreTheRecordedOnesExactly) {
    SetIni(QStringLiteral("service/ClassicRequests"), true);
    const QList<TRecordedHarvest> log =
        ReadRequestLog(QStringLiteral(KESTRUNE_TEST_FIXTURES "/classic-requests.txt"));
    ASSERT_EQ(log.size(), 3);
    HarvestSettings rubrics = InMoscow(THarvestMode::Rubrics);
    rubrics.RubricLines = {QStringLiteral("     Кафе"), QStringLiteral("     Аптеки")};
    HarvestSettings queries = InMoscow(THarvestMode::Queries);
    queries.Queries = {QStringLiteral("кафе"), QStringLiteral("Кирова, 9")};
    HarvestSettings ids = InMoscow(THarvestMode::FirmIds);
    ids.FirmIds = log[2].Heading.mid(6).split(' ', Qt::SkipEmptyParts);
    const HarvestSettings runs[] = {rubrics, queries, ids};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(log[i].Heading.toStdString());
        EXPECT_EQ(Run(runs[i]), log[i].Requests);
        EXPECT_EQ(end_, TRunEnd::Complete);
    }
}
