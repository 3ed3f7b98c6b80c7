#pragma once
// A test that runs whole harvests against the directory simulator: one city of its directory, a
// fresh data directory for each simulator, the settings written into its kestrune.ini, and what a
// run left (its records, its summary, its log lines and the catalog requests it made).

#include "console/cli/uCliHarvest.h"
#include "runstate/uHarvestSettings.h"
#include "uDirSim.h"
#include "uTestServer.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <vector>

class TSimHarvestTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartSim({});
        timings_.KeyRetryWaitMs = timings_.FailureWaitMs = timings_.ListRetryWaitMs = 20;
        timings_.FirmRetryWaitMs = 5;
        timings_.ResumeTimerMs = 100;
    }

    // A simulator of the same directory behaving as `o` says, and a fresh data directory for it.
    void StartSim(TDirSimOptions o) {
        o.Seed = 21;
        o.Firms = 1500;
        o.SiteSlowRate = o.SiteHangRate = 0;
        sim_.reset();
        sim_ = std::make_unique<TDirSim>(o);
        sim_->Start();
        data_ = std::make_unique<QTemporaryDir>();
        sim_->WriteIni(data_->path());
    }

    void SetIni(const QString& key, const QVariant& value) {
        QSettings ini(data_->filePath(QStringLiteral("kestrune.ini")), QSettings::IniFormat);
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
    static HarvestSettings CafesAndPharmacies() {
        HarvestSettings s = InMoscow(THarvestMode::Rubrics);
        s.RubricLines = {QStringLiteral("     Кафе"), QStringLiteral("     Аптеки")};
        return s;
    }

    std::set<QString> StoreIds() const {
        std::set<QString> out;
        for (const QString& id : store_[Column::ID])
            out.insert(id.startsWith('\'') ? id.mid(1) : id);
        return out;
    }

    // Runs a harvest with the output settings of kestrune.ini, as the consoles start one; returns
    // the catalog requests it made.
    std::vector<TRecordedRequest> RunHarvest(HarvestSettings settings) {
        const size_t before = sim_->CatalogRequests().size();
        console_ = std::make_unique<THeadlessConsole>();
        console_->OnRunEnded = [this](TScraper* job) {
            store_ = job->Records();
            summary_ = job->Summary();
        };
        const TAppSettings app = TAppSettings::Load(data_->path());
        TakeOutputSettings(app, settings);
        end_ = RunHarvestJob(settings, app, *console_, timings_);
        std::vector<TRecordedRequest> all = sim_->CatalogRequests();
        all.erase(all.begin(), all.begin() + qsizetype(before));
        return all;
    }
    QStringList Log() const { return console_->Lines(); }
    int LinesWith(const QString& text) const {
        int n = 0;
        for (const QString& line : Log())
            n += line.contains(text);
        return n;
    }

    std::unique_ptr<TDirSim> sim_;
    std::unique_ptr<QTemporaryDir> data_;
    TTimings timings_;
    std::unique_ptr<THeadlessConsole> console_;
    TColumnStore store_;
    TRunSummary summary_;
    TRunEnd end_ = TRunEnd::NotEnded;
};
