// bench_harvest: whole harvests against the in-process directory simulator, and the memory of a
// full column store. Each measurement runs in a child process of its own, so that every peak
// resident size belongs to one measurement only.
//
//   bench_harvest [--firms N] [--latencies MS,MS...] [--store-records N] [--no-store] [--rows-feed]
//   bench_harvest --child harvest LATENCY_MS [--firms N] [--rows-feed]   (one measurement; used by the above)
//   bench_harvest --child store [--store-records N]
//   bench_harvest --child resume [--firms N]
//
// A harvest takes one city and every rubric line of the rubricator (not the groups), with the
// options off, from a simulated directory sized so that the city lists about N distinct firms.

#include "console/cli/uCliHarvest.h"
#include "console/cli/uHeadlessConsole.h"
#include "harvest/uScraper.h"
#include "records/uFirmCard.h"
#include "records/uResultTables.h"
#include "runstate/uInterruptedRun.h"
#include "service/uSettings.h"
#include "uBenchSim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

namespace {

constexpr uint64_t kSeed = 5;

using bench::PeakRssMiB;

// A directory of `size` firms whose sites neither stall nor hang, with no request log kept.
TDirSimOptions SimOptions(int size) {
    TDirSimOptions o;
    o.Seed = kSeed;
    o.Firms = size;
    o.SiteSlowRate = 0;
    o.SiteHangRate = 0;
    o.MaxRecorded = 0;
    return o;
}

int ChildHarvest(int latencyMs, size_t target, bool classic, bool rowsFeed) {
    const int size = bench::DirectorySizeFor(kSeed, target);
    TDirSim sim(SimOptions(size));
    const auto [region, listed] = bench::BusiestRegion(sim.Directory());
    sim.Start();
    sim.Faults().SetLatency(dirsim::TEndpoint::Any, latencyMs);

    QTemporaryDir data;
    TAppSettings app;
    app.DataDir = data.path();
    app.HomeUrl = sim.HomeUrl();
    app.CatalogApiHost = sim.CatalogHost();
    app.ExtraCaFile = sim.CaFile();
    app.AllowPrivateAddresses = true; // the simulator's sites are on loopback
    app.ClassicRequests = classic;
    app.ApplyProcessWide();

    HarvestSettings settings;
    const dirsim::TRegionInfo& city = sim.Directory().Regions()[size_t(region)];
    settings.Cities.append({QString::fromStdString(city.Name), QString::fromStdString(city.Id)});
    std::set<std::string> names;
    for (const auto& r : sim.Directory().Rubrics())
        if (names.insert(r.Name).second)
            settings.RubricLines << QStringLiteral("     ") + QString::fromStdString(r.Name);

    THeadlessConsole console;
    qsizetype records = 0;
    qint64 saveNs = 0, feedNs = 0;
    bool completed = false;
    console.OnRunEnded = [&](TScraper* job) {
        records = job->Records().RecordCount();
        saveNs = job->CurrentTableSaveNs();
        feedNs = job->RowsFeedNs();
        completed = job->RunEnd() != TRunEnd::Failed && job->RunEnd() != TRunEnd::Stopped;
    };
    const double rssBefore = PeakRssMiB();
    const int requestsBefore = sim.Faults().Count(dirsim::TEndpoint::Any);
    QElapsedTimer wall;
    wall.start();
    // The window's results view: the job makes the rows' cells as it saves them.
    qsizetype rowsFed = 0;
    console.OnRows = [&](const QList<QStringList>& rows) { rowsFed += rows.size(); };
    RunHarvestJob(settings, app, console, {}, [rowsFeed](TScraper& job) { job.SetRowsFeed(rowsFeed); });
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const int requests = sim.Faults().Count(dirsim::TEndpoint::Any) - requestsBefore;
    const int catalogRequests = requests - sim.Faults().Count(dirsim::TEndpoint::Home);
    const int cards = sim.Faults().Count(dirsim::TEndpoint::Card);
    sim.Stop();

    // The ratios need a latency; "-" without one.
    const double latencyTotal = double(requests) * latencyMs / 1000.0;
    const double saveSeconds = double(saveNs) / 1e9;
    const QString ratio =
        latencyMs > 0 ? QString::number(seconds / latencyTotal, 'f', 3) : QStringLiteral("-");
    const QString ratioOutside =
        latencyMs > 0 ? QString::number((seconds - saveSeconds) / latencyTotal, 'f', 3) : QStringLiteral("-");
    std::printf("RESULT latency_ms=%d completed=%d directory=%d listed=%zu records=%lld requests=%d cards=%d "
                "wall_s=%.2f firms_per_s=%.1f ratio=%s ratio_outside_save=%s save_share=%.3f save_s=%.2f "
                "ms_per_request_outside_save=%.2f rss_before_mib=%.1f peak_rss_mib=%.1f log_lines=%lld "
                "requests_per_firm=%.3f rows_fed=%lld feed_share=%.4f\n",
                latencyMs, int(completed), size, listed, (long long)records, requests, cards, seconds,
                double(records) / seconds, qPrintable(ratio), qPrintable(ratioOutside), saveSeconds / seconds,
                saveSeconds, (seconds - saveSeconds) * 1000.0 / requests, rssBefore, PeakRssMiB(),
                (long long)console.LogLineCount(),
                double(catalogRequests) / double(std::max<qsizetype>(records, 1)), (long long)rowsFed,
                double(feedNs) / 1e9 / seconds);
    return completed ? 0 : 1;
}

int ChildStore(int count) {
    // Records as a harvest makes them: extracted from the simulator's card answers, each its own.
    TDirSimOptions simOptions;
    simOptions.Seed = kSeed;
    simOptions.Firms = count + count / 10;
    TDirSim sim(simOptions);
    const dirsim::TDirectory& d = sim.Directory();
    TColumnStore store;
    std::vector<TRecord> page; // the records of one more work item, for the append below
    const double rssBefore = PeakRssMiB();
    qint64 extractNs = 0;
    int extracted = 0;
    for (int f = 0; f < d.FirmCount() && store.RecordCount() + qsizetype(page.size()) < count + 20; ++f) {
        const dirsim::TFirmInfo info = d.Firm(f);
        TFirmCardContext ctx;
        ctx.ShortFirmId = QString::fromStdString(info.ShortId);
        ctx.MainRubricText = QStringLiteral("Досуг / Развлечения / Общественное питание");
        ctx.CityName = QString::fromStdString(d.Regions()[size_t(info.Region)].Name);
        ctx.RetrievePostalCodes = true;
        const QByteArray body = QByteArray::fromStdString(sim.CardBody(info.Id, true));
        QElapsedTimer extract;
        extract.start();
        TFirmCard card = ExtractFirmCard(body, ctx);
        extractNs += extract.nsecsElapsed();
        ++extracted;
        if (card.PassedOver)
            continue;
        if (store.RecordCount() < count)
            store.AppendRecord(card.Record);
        else
            page.push_back(card.Record);
    }
    qint64 chars = 0;
    for (const TTextColumn& column : store.Columns())
        chars += column.totalBytes(); // one byte a character
    const double peak = PeakRssMiB();
    // One whole write of the current table at this size (a run's first save after a resume), then
    // the save of one more work item, which appends: what every work item costs late in such a run.
    QTemporaryDir dir;
    TCurrentTableState state;
    QElapsedTimer save;
    save.start();
    SaveCurrentTable(
        store, {}, dir.path(), [](const QString&) {}, &state);
    const double saveSeconds = double(save.nsecsElapsed()) / 1e9;
    for (const TRecord& r : page)
        store.AppendRecord(r);
    save.restart();
    SaveCurrentTable(
        store, {}, dir.path(), [](const QString&) {}, &state);
    const double appendSeconds = double(save.nsecsElapsed()) / 1e9;
    std::printf(
        "RESULT records=%lld text_mib=%.1f rss_before_mib=%.1f peak_rss_mib=%.1f bytes_per_record=%.0f "
        "one_save_s=%.2f one_append_ms=%.2f extract_us_per_card=%.1f\n",
        (long long)store.RecordCount(), double(chars) * 2 / 1048576.0, rssBefore, peak,
        (peak - rssBefore) * 1048576.0 / double(store.RecordCount()), saveSeconds, appendSeconds * 1000,
        double(extractNs) / 1000.0 / std::max(extracted, 1));
    return 0;
}

// What a resume saves: the requests of a fresh run, of a run stopped once half its cards were
// loaded (its data directory then holds what a kill leaves: run.ini and the current table of
// the last finished work item), and of the resume of that run, all at 0 ms against one simulator.
int ChildResume(size_t target) {
    const int size = bench::DirectorySizeFor(kSeed, target);
    TDirSim sim(SimOptions(size));
    const auto [region, listed] = bench::BusiestRegion(sim.Directory());
    sim.Start();

    HarvestSettings settings;
    const dirsim::TRegionInfo& city = sim.Directory().Regions()[size_t(region)];
    settings.Cities.append({QString::fromStdString(city.Name), QString::fromStdString(city.Id)});
    std::set<std::string> names;
    for (const auto& r : sim.Directory().Rubrics())
        if (names.insert(r.Name).second)
            settings.RubricLines << QStringLiteral("     ") + QString::fromStdString(r.Name);

    struct TRun {
        int Requests = 0, Cards = 0;
        qsizetype Records = 0;
        bool Completed = false;
    };
    // One run in `dir`; with `stopAtCards` > 0 it is stopped once that many cards went out.
    auto run = [&](const QString& dir, const HarvestSettings& s, int stopAtCards) {
        TAppSettings app;
        app.DataDir = dir;
        app.HomeUrl = sim.HomeUrl();
        app.CatalogApiHost = sim.CatalogHost();
        app.ExtraCaFile = sim.CaFile();
        app.ApplyProcessWide();
        THeadlessConsole console;
        TRun r;
        const int requestsBefore = sim.Faults().Count(dirsim::TEndpoint::Any);
        const int cardsBefore = sim.Faults().Count(dirsim::TEndpoint::Card);
        bool stopped = false;
        console.OnLine = [&](const QString&) {
            if (stopAtCards > 0 && !stopped &&
                sim.Faults().Count(dirsim::TEndpoint::Card) - cardsBefore >= stopAtCards) {
                stopped = true;
                console.StopCommand();
            }
        };
        console.OnRunEnded = [&](TScraper* job) {
            r.Records = job->Records().RecordCount();
            r.Completed = job->RunEnd() != TRunEnd::Failed && job->RunEnd() != TRunEnd::Stopped;
        };
        RunHarvestJob(s, app, console);
        r.Requests = sim.Faults().Count(dirsim::TEndpoint::Any) - requestsBefore;
        r.Cards = sim.Faults().Count(dirsim::TEndpoint::Card) - cardsBefore;
        return r;
    };

    QTemporaryDir freshDir, interruptedDir;
    const TRun fresh = run(freshDir.path(), settings, 0);
    const TRun half = run(interruptedDir.path(), settings, fresh.Cards / 2);
    TColumnStore kept;
    QString error;
    ReadInterruptedRecords(interruptedDir.path(), TableOptionsOf(settings), kept, error);
    HarvestSettings resume = settings;
    resume.Resume = true;
    const TRun resumed = run(interruptedDir.path(), resume, 0);
    sim.Stop();

    std::printf("RESULT directory=%d listed=%zu fresh_requests=%d fresh_cards=%d fresh_records=%lld "
                "stopped_cards=%d kept_records=%lld resume_requests=%d resume_cards=%d resume_records=%lld "
                "resume_completed=%d resume_over_fresh=%.3f requests_saved=%d\n",
                size, listed, fresh.Requests, fresh.Cards, (long long)fresh.Records, half.Cards,
                (long long)kept.RecordCount(), resumed.Requests, resumed.Cards, (long long)resumed.Records,
                int(resumed.Completed), double(resumed.Requests) / double(fresh.Requests),
                fresh.Requests - resumed.Requests);
    return fresh.Completed && resumed.Completed ? 0 : 1;
}

std::map<QString, QString> RunChild(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), args);
    p.waitForFinished(-1);
    std::map<QString, QString> values;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        if (!line.startsWith(QLatin1String("RESULT ")))
            continue;
        std::printf("  %s\n", qPrintable(line.mid(7)));
        for (const QString& pair : line.mid(7).split(' ', Qt::SkipEmptyParts))
            values[pair.section('=', 0, 0)] = pair.section('=', 1);
    }
    std::fflush(stdout);
    return values;
}

} // namespace

const char* const kUsage =
    "usage: bench_harvest [--firms N] [--latencies MS,MS...] [--store-records N] [--no-store] [--classic]\n"
    "                     [--rows-feed]\n"
    "  Whole harvests of one simulated city (every rubric line, options off) in child processes,\n"
    "  then the memory of a full column store.\n"
    "  --firms N          about N distinct firms in the city (default 20000)\n"
    "  --latencies LIST   injected latency per request, one harvest each (default 0,5)\n"
    "  --store-records N  records of the column store measurement (default 100000)\n"
    "  --no-store         skip the column store measurement\n"
    "  --classic          the older request plan: one card a request, pages of 20 and 23\n"
    "  --rows-feed        each harvest also with the rows handed to the console as the window's\n"
    "                     results view takes them, and the two wall times' ratio\n";

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype child = args.indexOf(QLatin1String("--child"));
    QStringList flagArgs = args;
    if (child >= 0) // "--child harvest MS" or "--child store"
        flagArgs.remove(child, std::min<qsizetype>(args.value(child + 1) == QLatin1String("harvest") ? 3 : 2,
                                                   args.size() - child));
    bench::TFlags flags(
        flagArgs, {"--firms", "--store-records", "--latencies", "--no-store", "--classic", "--rows-feed"});
    const int firms = flags.Number("--firms", 20000);
    const int storeRecords = flags.Number("--store-records", 100000);
    QList<int> latencies;
    for (const QString& part :
         flags.Text("--latencies", QStringLiteral("0,5")).split(',', Qt::SkipEmptyParts)) {
        bool ok = false;
        latencies << part.toInt(&ok);
        if (!ok || latencies.last() < 0)
            flags.Error = QStringLiteral("--latencies needs whole numbers >= 0, comma-separated");
    }
    if (flags.Help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!flags.Error.isEmpty()) {
        std::fprintf(stderr, "bench_harvest: %s\n%s", qPrintable(flags.Error), kUsage);
        return 2;
    }
    if (child >= 0 && args.value(child + 1) == QLatin1String("harvest"))
        return ChildHarvest(args.value(child + 2).toInt(), size_t(firms), flags.Has("--classic"),
                            flags.Has("--rows-feed"));
    if (child >= 0 && args.value(child + 1) == QLatin1String("store"))
        return ChildStore(storeRecords);
    if (child >= 0 && args.value(child + 1) == QLatin1String("resume"))
        return ChildResume(size_t(firms));

    std::printf("harvest of about %d firms, one city, every rubric line, options off\n", firms);
    std::map<int, std::map<QString, QString>> runs;
    for (const int latency : latencies) {
        std::printf("latency %d ms per request:\n", latency);
        std::fflush(stdout);
        QStringList childArgs = {"--child", "harvest", QString::number(latency), "--firms",
                                 QString::number(firms)};
        if (flags.Has("--classic"))
            childArgs << "--classic";
        runs[latency] = RunChild(childArgs);
        if (flags.Has("--rows-feed")) {
            // Right after the run without it, on the same machine in the same minute.
            auto fed = RunChild(childArgs << "--rows-feed");
            const double plain = runs[latency]["wall_s"].toDouble(), with = fed["wall_s"].toDouble();
            runs[latency]["fed_wall_s"] = fed["wall_s"];
            runs[latency]["rows_fed"] = fed["rows_fed"];
            runs[latency]["feed_share"] = fed["feed_share"];
            runs[latency]["fed_ratio"] =
                plain > 0 ? QString::number(with / plain, 'f', 3) : QStringLiteral("-");
        }
    }

    std::printf("\n%-34s", "");
    for (const int latency : latencies)
        std::printf(" %12s", qPrintable(QStringLiteral("%1 ms").arg(latency)));
    std::printf("\n");
    auto row = [&](const char* label, const char* key) {
        std::printf("%-34s", label);
        for (const int latency : latencies)
            std::printf(" %12s", qPrintable(runs[latency][key]));
        std::printf("\n");
    };
    row("firms collected", "records");
    row("requests", "requests");
    row("catalog requests per firm", "requests_per_firm");
    row("wall time, s", "wall_s");
    row("firms per second", "firms_per_s");
    row("wall / (requests x latency)", "ratio");
    row("  the same without the saves", "ratio_outside_save");
    row("ms a request outside the saves", "ms_per_request_outside_save");
    row("share of wall in SaveCurrentTable", "save_share");
    if (flags.Has("--rows-feed")) {
        row("rows fed to the console", "rows_fed");
        row("wall time with the rows fed, s", "fed_wall_s");
        row("  over the wall time without", "fed_ratio");
        row("  share of it making the rows", "feed_share");
    }
    row("peak RSS, MiB", "peak_rss_mib");
    row("  of which before the run, MiB", "rss_before_mib");
    if (flags.Has("--no-store"))
        return 0;

    std::printf("\ncolumn store of %d records:\n", storeRecords);
    std::fflush(stdout);
    const auto store = RunChild({"--child", "store", "--store-records", QString::number(storeRecords)});
    auto value = [&](const char* key) { return store.count(key) ? store.at(key) : QString(); };
    std::printf("column store of %s records: peak RSS %s MiB (%s MiB before filling, %s bytes a record);\n"
                "current.csv at that size: written whole in %s s, the next work item's save %s ms;\n"
                "a card's answer read into its record: %s us\n",
                qPrintable(value("records")), qPrintable(value("peak_rss_mib")),
                qPrintable(value("rss_before_mib")), qPrintable(value("bytes_per_record")),
                qPrintable(value("one_save_s")), qPrintable(value("one_append_ms")),
                qPrintable(value("extract_us_per_card")));

    // After a fresh run's cost, what continuing an interrupted one costs instead of starting again.
    std::printf("\nresume of a run stopped at half its cards (0 ms):\n");
    std::fflush(stdout);
    const auto resume = RunChild({"--child", "resume", "--firms", QString::number(firms)});
    auto resumeValue = [&](const char* key) { return resume.count(key) ? resume.at(key) : QString(); };
    std::printf("requests of the resume / requests of a fresh run: %s (%s requests saved of %s)\n",
                qPrintable(resumeValue("resume_over_fresh")), qPrintable(resumeValue("requests_saved")),
                qPrintable(resumeValue("fresh_requests")));
    return 0;
}
