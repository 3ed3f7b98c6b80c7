// bench_cli: kestrune-cli end to end. An in-process directory simulator answers every request
// after a fixed latency; kestrune-cli harvests one city and a few rubrics in a child process, and
// its wall time is set against requests x latency (1.0 would be a client that costs nothing).
// The child's peak resident memory is reported too, so a large run (--all-rubrics, --latency 0)
// measures the memory of a whole harvest.

#include "service/uHttpClient.h"
#include "uBenchChild.h"
#include "uBenchSim.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::CpuSeconds;
using bench::RunChild;
using bench::TChildRun;

constexpr uint64_t kSeed = 5;

const char* const kUsage =
    "usage: bench_cli [--firms N] [--latency MS] [--rubrics K | --all-rubrics] [--runs R] [--no-workbook]\n"
    "                 [--classic] [--against PATH]\n"
    "  kestrune-cli harvests one simulated city in a child process; wall time against\n"
    "  requests x latency, the child's CPU time and peak memory. With a latency, each run is\n"
    "  followed by as many bare card requests through the program's client: the ratio's floor.\n"
    "  --firms N       about N distinct firms listed in the city (default 3000)\n"
    "  --latency MS    injected latency of every request (default 5)\n"
    "  --rubrics K     the K rubrics with the most firms in the city (default 12)\n"
    "  --all-rubrics   every rubric instead\n"
    "  --runs R        harvests in a row, each reported, then their median (default 3)\n"
    "  --no-workbook   the final table without the workbook beside it\n"
    "  --classic       the older request plan: one card a request, pages of 20 and 23\n"
    "  --against PATH  after each run, the same harvest by another build of kestrune-cli; the\n"
    "                  medians of both and their ratios, measured in one run\n";

// The floor of the ratio on this machine: as many card requests as the harvest made, one at a
// time over one connection, through the program's own client, with nothing done with the answers.
struct TFloor {
    double Ratio = 0;
    double CpuMsPerRequest = 0; // the requesting thread's own CPU time
};

double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return CpuSeconds(usage);
}

TFloor TransportFloor(TDirSim& sim, int requests, int latencyMs) {
    const dirsim::TDirectory& d = sim.Directory();
    THttpClient client;
    TSslContext tls;
    tls.ExtraCaFile = sim.CaFile();
    client.SetTls(tls);
    const QString prefix = QStringLiteral("https://%1/2.0/catalog/branch/get?key=%2&id=")
                               .arg(sim.CatalogHost(), QString::fromStdString(sim.ApiKey()));
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = ThreadCpuSeconds();
    for (int i = 0; i < requests; ++i)
        client.Get(prefix + QString::fromStdString(d.Firm(i % d.FirmCount()).Id));
    TFloor floor;
    floor.Ratio = double(wall.nsecsElapsed()) / 1e9 / (double(requests) * latencyMs / 1000.0);
    floor.CpuMsPerRequest = (ThreadCpuSeconds() - cpuBefore) * 1000.0 / std::max(requests, 1);
    return floor;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench::TFlags flags(app.arguments(), {"--firms", "--latency", "--rubrics", "--all-rubrics", "--runs",
                                          "--no-workbook", "--classic", "--against"});
    const int firms = flags.Number("--firms", 3000);
    const int latencyMs = flags.Number("--latency", 5, 0);
    const int rubricCount = flags.Number("--rubrics", 12);
    const int runs = flags.Number("--runs", 3);
    if (flags.Help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!flags.Error.isEmpty()) {
        std::fprintf(stderr, "bench_cli: %s\n%s", qPrintable(flags.Error), kUsage);
        return 2;
    }
    const QString cli = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kestrune-cli"));
    if (!QFile::exists(cli)) {
        std::fprintf(stderr, "bench_cli: kestrune-cli is not built beside this program\n");
        return 1;
    }
    const QString against = flags.Text("--against");
    if (!against.isEmpty() && !QFile::exists(against)) {
        std::fprintf(stderr, "bench_cli: %s does not exist\n", qPrintable(against));
        return 2;
    }

    TDirSimOptions simOptions;
    simOptions.Seed = kSeed;
    simOptions.Firms = bench::DirectorySizeFor(kSeed, size_t(firms));
    simOptions.SiteSlowRate = 0;
    simOptions.SiteHangRate = 0;
    simOptions.MaxRecorded = 0;
    TDirSim sim(simOptions);
    const dirsim::TDirectory& d = sim.Directory();
    const int region = bench::BusiestRegion(d).first;
    sim.Start();

    QTemporaryDir data;
    sim.WriteIni(data.path());
    if (flags.Has("--no-workbook") || flags.Has("--classic")) {
        QSettings ini(QDir(data.path()).filePath(QStringLiteral("kestrune.ini")), QSettings::IniFormat);
        if (flags.Has("--no-workbook"))
            ini.setValue(QStringLiteral("output/Workbook"), false);
        if (flags.Has("--classic"))
            ini.setValue(QStringLiteral("service/ClassicRequests"), true);
        ini.sync();
        if (ini.status() != QSettings::NoError) {
            std::fprintf(stderr, "bench_cli: kestrune.ini could not be written\n");
            return 1;
        }
    }
    if (RunChild(cli, {"--data-dir", data.path(), "--refresh-cities", "--refresh-rubrics"}).Status != 0) {
        std::fprintf(stderr, "bench_cli: the city and rubric lists could not be refreshed\n");
        return 1;
    }

    QStringList harvest = {"--data-dir", data.path(), "--city",
                           QString::fromStdString(d.Regions()[size_t(region)].Name)};
    if (flags.Has("--all-rubrics")) {
        harvest << "--all-rubrics";
    } else {
        // The rubrics with the most firms in the city, by name (a name may stand for two ids).
        std::map<std::string, size_t> byName;
        for (int r = 0; r < int(d.Rubrics().size()); ++r)
            byName[d.Rubrics()[size_t(r)].Name] += d.RubricFirms(region, r).size();
        std::vector<std::pair<size_t, std::string>> ranked;
        for (const auto& [name, count] : byName)
            ranked.push_back({count, name});
        std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        for (size_t i = 0; i < ranked.size() && i < size_t(rubricCount); ++i)
            harvest << "--rubric" << QString::fromStdString(ranked[i].second);
    }
    std::printf("kestrune-cli: %s, %s; directory of %d firms, %d ms a request%s\n",
                d.Regions()[size_t(region)].Name.c_str(),
                flags.Has("--all-rubrics") ? "every rubric"
                                           : qPrintable(QStringLiteral("%1 rubrics").arg(rubricCount)),
                simOptions.Firms, latencyMs, flags.Has("--classic") ? ", the older request plan" : "");

    sim.Faults().SetLatency(dirsim::TEndpoint::Any, latencyMs);
    std::vector<double> ratios, walls, peaks, floors;
    // Per firm, for this build and for the one it is set against.
    struct TPerFirm {
        std::vector<double> Requests, WallPerThousand, Cpu;
    } ours, theirs;
    struct THarvest {
        TChildRun Run;
        int Requests = 0;
    };
    auto harvestWith = [&](const QString& program, TPerFirm& into, const char* label, int i) {
        // Each run starts from an empty table; the log files of the runs may stay.
        QFile::remove(QDir(data.path()).filePath(QStringLiteral("current.csv")));
        const int before = sim.Faults().Count(dirsim::TEndpoint::Any);
        const int homeBefore = sim.Faults().Count(dirsim::TEndpoint::Home);
        const int listsBefore = sim.Faults().Count(dirsim::TEndpoint::RubricFirms);
        const int cardsBefore = sim.Faults().Count(dirsim::TEndpoint::Card);
        sim.ClearServed();
        THarvest h{RunChild(program, harvest)};
        const TChildRun& run = h.Run;
        h.Requests = sim.Faults().Count(dirsim::TEndpoint::Any) - before;
        // What the service bills: catalog requests (not the home page) per firm whose card went out.
        const int catalogRequests = h.Requests - (sim.Faults().Count(dirsim::TEndpoint::Home) - homeBefore);
        const int firmsRead = std::max<int>(int(sim.ServedCards().size()), 1);
        into.Requests.push_back(double(catalogRequests) / firmsRead);
        into.WallPerThousand.push_back(run.WallSeconds * 1000.0 / firmsRead);
        into.Cpu.push_back(run.CpuSeconds * 1000.0 / firmsRead);
        std::printf(
            "run %d%s: firms %d, catalog requests %d, requests per firm %.3f, wall per 1000 firms %.2f s, "
            "CPU ms per firm %.3f\n",
            i + 1, label, firmsRead, catalogRequests, into.Requests.back(), into.WallPerThousand.back(),
            into.Cpu.back());
        const int lists = sim.Faults().Count(dirsim::TEndpoint::RubricFirms) - listsBefore;
        const int cards = sim.Faults().Count(dirsim::TEndpoint::Card) - cardsBefore;
        std::printf("run %d%s: of them list pages %d, card requests %d, others %d\n", i + 1, label, lists,
                    cards, catalogRequests - lists - cards);
        return h;
    };
    for (int i = 0; i < runs; ++i) {
        const THarvest h = harvestWith(cli, ours, "", i);
        const TChildRun& run = h.Run;
        const int requests = h.Requests;
        const double ideal = double(requests) * latencyMs / 1000.0;
        std::printf("run %d: exit %d, requests %d, wall %.2f s, ", i + 1, run.Status, requests,
                    run.WallSeconds);
        if (latencyMs > 0) {
            std::printf("wall / (requests x latency) %.3f, ", run.WallSeconds / ideal);
            ratios.push_back(run.WallSeconds / ideal);
        }
        std::printf("ms a request %.3f, client CPU ms a request %.3f, peak RSS %.1f MiB\n",
                    run.WallSeconds * 1000.0 / std::max(requests, 1),
                    run.CpuSeconds * 1000.0 / std::max(requests, 1), run.PeakRssMiB);
        std::fflush(stdout);
        if (run.Status != 0) {
            std::fprintf(stderr, "bench_cli: kestrune-cli failed\n");
            return 1;
        }
        walls.push_back(run.WallSeconds);
        peaks.push_back(run.PeakRssMiB);
        if (latencyMs > 0) {
            const TFloor floor = TransportFloor(sim, requests, latencyMs);
            floors.push_back(floor.Ratio);
            std::printf("  the transport alone, as many requests: wall / (requests x latency) %.3f, CPU ms a "
                        "request %.3f\n",
                        floor.Ratio, floor.CpuMsPerRequest);
            std::fflush(stdout);
        }
        if (!against.isEmpty() && harvestWith(against, theirs, ", against", i).Run.Status != 0) {
            std::fprintf(stderr, "bench_cli: %s failed\n", qPrintable(against));
            return 1;
        }
        std::fflush(stdout);
    }
    std::printf("median of %d: wall %.2f s", runs, bench::Median(walls));
    if (!ratios.empty())
        std::printf(", wall / (requests x latency) %.3f (the transport alone %.3f)", bench::Median(ratios),
                    bench::Median(floors));
    std::printf(", peak RSS %.1f MiB\n", bench::Median(peaks));
    std::printf(
        "median of %d: catalog requests per firm %.3f, wall per 1000 firms %.2f s, CPU ms per firm %.3f\n",
        runs, bench::Median(ours.Requests), bench::Median(ours.WallPerThousand), bench::Median(ours.Cpu));
    if (!against.isEmpty()) {
        std::printf(
            "against, median of %d: catalog requests per firm %.3f, wall per 1000 firms %.2f s, CPU ms per "
            "firm %.3f\n",
            runs, bench::Median(theirs.Requests), bench::Median(theirs.WallPerThousand),
            bench::Median(theirs.Cpu));
        std::printf("this build / against: requests per firm %.3f, wall %.3f, CPU %.3f\n",
                    bench::Median(ours.Requests) / std::max(bench::Median(theirs.Requests), 1e-9),
                    bench::Median(ours.WallPerThousand) /
                        std::max(bench::Median(theirs.WallPerThousand), 1e-9),
                    bench::Median(ours.Cpu) / std::max(bench::Median(theirs.Cpu), 1e-9));
    }
    sim.Stop();
    return 0;
}
