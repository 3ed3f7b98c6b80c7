// bench_sitecrawl: the site stage as a harvest runs it, against loopback sites with a fixed latency
// a page. Firms go to the site pipeline one after another, each after room for it, as the card
// reader hands them over. The firms are like a city's: about 30% have no site, some list two or
// three addresses, a few home pages are slow, and a site links 3 to 30 pages (most of them more
// than the page limit lets the crawl follow, as the simulated directory's sites do).
//
// Its ideal: every address costs its home page's delay plus one round of its linked pages (they
// load at once); firms start in list order, each as soon as one of FirmsAtOnce places is free
// (the list schedule of those costs). wall / ideal near 1 is a pipeline that loses nothing to the
// order of the records. The client's CPU time a page is measured too: the sites are served by a
// child process, so the client's process has its own time alone.
//
//   bench_sitecrawl [--firms N] [--latency MS] [--pages N] [--firms-at-once K,K...] [--scheme KIND]
//                   [--uniform] [--per-host N] [--runs R] [--instructions N] [--against PATH]

#include "sitecrawl/uSitePipeline.h"
#include "sitecrawl/uSiteStage.h"
#include "uBenchFlags.h"
#include "uTestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <sys/resource.h>
#include <vector>

namespace {

const char* const kUsage =
    "usage: bench_sitecrawl [--firms N] [--latency MS] [--pages N] [--firms-at-once K,K...]\n"
    "                       [--scheme KIND] [--uniform] [--slow-ms MS] [--per-host N] [--runs R]\n"
    "                       [--instructions N] [--against PATH]\n"
    "  The site stage as a harvest runs it, against sites served by a child process: wall time\n"
    "  against its ideal and the client's CPU time a page, for each number of firms at once.\n"
    "  --firms N            firms handed to the site stage (default 400)\n"
    "  --latency MS         delay of every page (default 50)\n"
    "  --slow-ms MS         delay of the slow home pages, 2% of the addresses (default 1000)\n"
    "  --pages N            the page limit of a site (default 10)\n"
    "  --firms-at-once LIST firms whose sites load at once (default 1,8,16,32,64); 0: the site\n"
    "                       stage called for one firm after another, without the pipeline\n"
    "  --scheme KIND        http, https or both (default; https certificates unchecked, as by default)\n"
    "  --uniform            every firm one address of nine linked pages, none slow\n"
    "  --per-host N         [sitecrawl] ConnectionsPerHost for both builds (a build without it\n"
    "                       ignores it)\n"
    "  --runs R             runs of each, their medians reported (default 1)\n"
    "  --instructions N     also the instructions a page, counted by valgrind over runs of N and 2N\n"
    "                       firms at 8 at once (valgrind's cachegrind must be installed)\n"
    "  --against PATH       each run also by another build of bench_sitecrawl (this source built\n"
    "                       against that build's libraries), and the ratios, in one run\n";

// A firm's sites as the model makes them; a pure function of the firm's number.
struct TAddress {
    QString Label; // the host's first label: "f12a0-l7" or "f12a0-l7-slow"
    int Links = 0;
    bool Slow = false;
};

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

double Unit(uint64_t firm, uint64_t what) {
    return double(Mix(firm * 16 + what) >> 11) / double(1ull << 53);
}

std::vector<TAddress> AddressesOf(int firm, bool uniform) {
    const double u = Unit(uint64_t(firm), 0);
    // The simulated directory's shares: 30% without a site, 55% one, 12% two, 3% three.
    const int count = uniform ? 1 : u < 0.30 ? 0 : u < 0.85 ? 1 : u < 0.97 ? 2 : 3;
    std::vector<TAddress> addresses;
    for (int a = 0; a < count; ++a) {
        TAddress address;
        address.Links = uniform ? 9 : 3 + int(Mix(uint64_t(firm) * 16 + 1 + uint64_t(a)) % 28);
        address.Slow = !uniform && Unit(uint64_t(firm), 5 + uint64_t(a)) < 0.02;
        address.Label = QStringLiteral("f%1a%2-l%3%4")
                            .arg(firm)
                            .arg(a)
                            .arg(address.Links)
                            .arg(address.Slow ? QStringLiteral("-slow") : QString());
        addresses.push_back(address);
    }
    return addresses;
}

struct TModel {
    int Firms = 400;
    int LatencyMs = 50;
    int SlowMs = 1000;
    int Pages = 10;
    bool Uniform = false;

    int LinkedPages(const TAddress& a) const { return std::min(a.Links, std::max(Pages - 1, 0)); }
    double AddressMs(const TAddress& a) const {
        return (a.Slow ? SlowMs : LatencyMs) + (LinkedPages(a) > 0 ? LatencyMs : 0);
    }
    // Firms in list order, each started on the place that frees first.
    double IdealMs(int atOnce) const {
        std::vector<double> freeAt(size_t(std::max(atOnce, 1)), 0.0);
        for (int f = 0; f < Firms; ++f) {
            double cost = 0;
            for (const TAddress& a : AddressesOf(f, Uniform))
                cost += AddressMs(a);
            auto first = std::min_element(freeAt.begin(), freeAt.end());
            *first += cost;
        }
        return *std::max_element(freeAt.begin(), freeAt.end());
    }
};

// ---- the sites (a child process) ----------------------------------------------------------

// Both kinds of site, on two ports, until the parent closes our input.
int ServeSites(const TModel& model, int threads) {
    const std::regex label(R"(^f\d+a\d+-l(\d+)(-slow)?\.)");
    auto serve = [&](TTestServer& server) {
        server.On("/", [&](const TRecordedRequest& r) {
            std::smatch m;
            const std::string host = r.Host;
            if (!std::regex_search(host, m, label))
                return TReply::Text("no such site", 404);
            const std::string name = host.substr(0, host.find('.'));
            std::string page = "<html>" + name + "@firm.ru";
            for (int i = 0; i < std::stoi(m[1].str()); ++i)
                page += "<a href=\"/p" + std::to_string(i) + "\">p</a>";
            TReply reply = TReply::Text(page + "</html>");
            reply.DelayMs = m[2].matched ? model.SlowMs : model.LatencyMs;
            return reply;
        });
        server.On("/p[0-9]+", [&](const TRecordedRequest& r) {
            const std::string name = r.Host.substr(0, r.Host.find('.'));
            TReply reply = TReply::Text("<p>" + name + "-" + r.Path.substr(1) + "@firm.ru</p>");
            reply.DelayMs = model.LatencyMs;
            return reply;
        });
        server.Start();
    };
    TTestServer plain({.Threads = threads, .MaxRecorded = 1}); // each open connection holds a thread
    TTestServer secure({.Tls = true, .Threads = threads, .MaxRecorded = 1});
    serve(plain);
    serve(secure);
    std::printf("SITES %d %d %s\n", plain.Port(), secure.Port(), qPrintable(secure.Ca().CaCertFile));
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    plain.Stop();
    secure.Stop();
    return 0;
}

// ---- one measurement (a child process) ----------------------------------------------------

double CpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

int MeasureStage(const TModel& model, bool https, int port, const QString& caFile, int atOnce,
                 const QString& perHost) {
    THttpClient client;
    // Read from a kestrune.ini, so that a build without the setting runs the same program.
    QTemporaryDir dataDir;
    if (!perHost.isEmpty()) {
        QSettings ini(dataDir.filePath(QStringLiteral("kestrune.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("sitecrawl/ConnectionsPerHost"), perHost);
    }
    TAppSettings settings = TAppSettings::Load(dataDir.path());
    settings.AllowPrivateAddresses = true; // the sites are on loopback
    settings.ExtraCaFile = caFile;         // as a harvest against the simulator sets it
    TTimings timings;
    const int limit = model.Pages;
    TSiteStageContext ctx;
    ctx.Client = &client;
    ctx.App = &settings;
    ctx.Timings = &timings;
    ctx.Run = std::make_shared<TSiteRunState>();
    ctx.Log = [](const QString&) {};
    ctx.StopRequested = [] { return false; };
    ctx.CheckPoint = [] {};
    ctx.Wait = [](int) {};
    ctx.PageLimit = [limit] { return limit; };

    const QString scheme = https ? QStringLiteral("https") : QStringLiteral("http");
    QStringList fields;
    int pages = 0, expected = 0;
    for (int f = 0; f < model.Firms; ++f) {
        QStringList urls;
        for (const TAddress& a : AddressesOf(f, model.Uniform)) {
            urls << QStringLiteral("%1://%2.localhost:%3").arg(scheme, a.Label).arg(port);
            pages += 1 + model.LinkedPages(a);
            expected += 1 + model.LinkedPages(a);
        }
        fields << urls.join(QStringLiteral(" | "));
    }

    const double cpuBefore = CpuMs();
    QElapsedTimer t;
    t.start();
    int found = 0;
    int peak = 1;
    if (atOnce == 0) {
        for (const QString& field : fields) {
            QString email, inn;
            RunSiteStage(field, ctx, email, inn);
            found += int(email.count(QLatin1Char('@')));
        }
    } else {
        TSitePipelineContext pc;
        pc.App = &settings;
        pc.Timings = &timings;
        pc.Run = ctx.Run;
        pc.FirmsAtOnce = atOnce;
        pc.Log = [](const QString&) {};
        pc.StopRequested = [] { return false; };
        pc.Paused = [] { return false; };
        pc.CheckPoint = [] {};
        pc.Wait = [](int) {};
        pc.PageLimit = [limit] { return limit; };
        TSitePipeline pipeline(pc);
        for (const QString& field : fields) {
            pipeline.WaitForRoom(); // as the card reader does before each card
            pipeline.Submit(field, {}, [&found](const TSiteFindings& f) {
                found += int(f.Emails.count(QLatin1Char('@')));
            });
        }
        pipeline.Drain();
        peak = pipeline.PeakRunning();
    }
    const double wallMs = double(t.nsecsElapsed()) / 1e6;
    const double cpuMs = CpuMs() - cpuBefore;
    std::printf("RESULT wall_ms=%.0f ideal_ms=%.0f cpu_ms=%.0f pages=%d found=%d expected=%d peak=%d\n",
                wallMs, model.IdealMs(atOnce == 0 ? 1 : atOnce), cpuMs, pages, found, expected, peak);
    return found == expected ? 0 : 1;
}

// ---- the parent ---------------------------------------------------------------------------

struct TResult {
    bool Ok = false;
    double WallMs = 0, IdealMs = 0, CpuMs = 0;
    int Pages = 0, Peak = 0;
    double Ratio() const { return WallMs / std::max(IdealMs, 1.0); }
    double CpuPerPage() const { return CpuMs / std::max(Pages, 1); }
};

TResult RunMeasurement(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    p.waitForFinished(-1);
    TResult r;
    std::map<QString, QString> values;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n'))
        if (line.startsWith(QLatin1String("RESULT ")))
            for (const QString& pair : line.mid(7).split(' ', Qt::SkipEmptyParts))
                values[pair.section('=', 0, 0)] = pair.section('=', 1);
    r.Ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && values.count("wall_ms");
    r.WallMs = values["wall_ms"].toDouble();
    r.IdealMs = values["ideal_ms"].toDouble();
    r.CpuMs = values["cpu_ms"].toDouble();
    r.Pages = values["pages"].toInt();
    r.Peak = values["peak"].toInt();
    return r;
}

// What the client's process ran for its pages, counted by valgrind's cachegrind: the difference
// between a run of `firms` and one of twice as many, so that starting the process counts for
// nothing. Per page; 0 when a run failed.
double InstructionsPerPage(const QString& program, const QStringList& args, int firms) {
    const QRegularExpression refs(QStringLiteral("I\\s+refs:\\s+([0-9,]+)"));
    double instructions[2] = {0, 0};
    int pages[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        QProcess p;
        p.start(QStringLiteral("valgrind"), QStringList{"--tool=cachegrind", "--cache-sim=no",
                                                        "--cachegrind-out-file=/dev/null", program} +
                                                args +
                                                QStringList{"--firms", QString::number(firms * (i + 1))});
        p.waitForFinished(-1);
        const QRegularExpressionMatch m = refs.match(QString::fromUtf8(p.readAllStandardError()));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const qsizetype at = out.indexOf(QLatin1String(" pages="));
        if (p.exitCode() != 0 || !m.hasMatch() || at < 0)
            return 0;
        instructions[i] = m.captured(1).remove(',').toDouble();
        pages[i] = out.mid(at + 7).section(' ', 0, 0).toInt();
    }
    return pages[1] > pages[0] ? (instructions[1] - instructions[0]) / (pages[1] - pages[0]) : 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QStringList flagArgs = args;
    const qsizetype child = args.indexOf(QLatin1String("--child"));
    if (child >= 0) // "--child serve" or "--child measure"
        flagArgs.remove(child, std::min<qsizetype>(2, args.size() - child));
    bench::TFlags flags(flagArgs, {"--firms", "--latency", "--slow-ms", "--pages", "--firms-at-once",
                                   "--scheme", "--uniform", "--runs", "--against", "--port", "--ca",
                                   "--per-host", "--instructions"});
    TModel model;
    model.Firms = flags.Number("--firms", 400);
    model.LatencyMs = flags.Number("--latency", 50, 0);
    model.SlowMs = flags.Number("--slow-ms", 1000, 0);
    model.Pages = flags.Number("--pages", 10);
    model.Uniform = flags.Has("--uniform");
    const int runs = flags.Number("--runs", 1);
    const QString scheme = flags.Text("--scheme", QStringLiteral("both"));
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
        scheme != QLatin1String("both"))
        flags.Error = QStringLiteral("--scheme is http, https or both");
    const QStringList schemes =
        scheme == QLatin1String("both") ? QStringList{"http", "https"} : QStringList{scheme};
    QList<int> atOnceList;
    for (const QString& part :
         flags.Text("--firms-at-once", QStringLiteral("1,8,16,32,64")).split(',', Qt::SkipEmptyParts)) {
        bool ok = false;
        atOnceList << part.toInt(&ok);
        if (!ok || atOnceList.last() < 0 || atOnceList.last() > 64)
            flags.Error = QStringLiteral("--firms-at-once needs whole numbers 0 to 64, comma-separated");
    }
    const QString against = flags.Text("--against");
    if (flags.Help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (flags.Error.isEmpty() && !against.isEmpty() && !QFile::exists(against))
        flags.Error = against + QStringLiteral(" does not exist");
    if (!flags.Error.isEmpty()) {
        std::fprintf(stderr, "bench_sitecrawl: %s\n%s", qPrintable(flags.Error), kUsage);
        return 2;
    }
    const int maxAtOnce = std::max(1, *std::max_element(atOnceList.begin(), atOnceList.end()));
    if (child >= 0 && args.value(child + 1) == QLatin1String("serve"))
        return ServeSites(model, std::max(64, 2 * model.Pages * maxAtOnce));
    if (child >= 0 && args.value(child + 1) == QLatin1String("measure"))
        return MeasureStage(model, scheme == QLatin1String("https"), flags.Number("--port", 0),
                            flags.Text("--ca"), atOnceList.value(0), flags.Text("--per-host"));

    QStringList common = {
        "--firms",   QString::number(model.Firms),  "--latency", QString::number(model.LatencyMs),
        "--slow-ms", QString::number(model.SlowMs), "--pages",   QString::number(model.Pages)};
    if (model.Uniform)
        common << "--uniform";
    if (flags.Has("--per-host"))
        common << "--per-host" << flags.Text("--per-host");

    QProcess sites;
    sites.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sites.start(app.applicationFilePath(),
                QStringList{"--child", "serve", "--firms-at-once", QString::number(maxAtOnce)} + common);
    std::map<QString, QString> ports; // by scheme
    QString ca;
    while (sites.waitForReadyRead(30000)) {
        const QString line = QString::fromUtf8(sites.readLine()).trimmed();
        if (line.startsWith(QLatin1String("SITES "))) {
            ports["http"] = line.section(' ', 1, 1);
            ports["https"] = line.section(' ', 2, 2);
            ca = line.section(' ', 3, 3);
            break;
        }
    }
    if (ports.empty()) {
        std::fprintf(stderr, "bench_sitecrawl: the sites did not start\n");
        return 1;
    }

    int withSite = 0, addresses = 0, pages = 0;
    for (int f = 0; f < model.Firms; ++f) {
        const std::vector<TAddress> a = AddressesOf(f, model.Uniform);
        withSite += a.empty() ? 0 : 1;
        addresses += int(a.size());
        for (const TAddress& address : a)
            pages += 1 + model.LinkedPages(address);
    }
    std::printf("site stage: %d firms, %d of them without a site, %d addresses, %d pages; %d ms a page, "
                "slow home pages %d ms; page limit %d\n",
                model.Firms, model.Firms - withSite, addresses, pages, model.LatencyMs, model.SlowMs,
                model.Pages);
    std::printf("%-6s %-8s %8s %8s %10s %14s", "", "at once", "wall s", "ideal s", "wall/ideal",
                "CPU ms a page");
    if (!against.isEmpty())
        std::printf(" | %8s %10s %14s %10s", "wall s", "wall/ideal", "CPU ms a page", "CPU ratio");
    std::printf("\n%s\n",
                against.isEmpty() ? "" : "(right of |: the other build; CPU ratio: this / the other)");
    std::fflush(stdout);

    bool ok = true;
    for (const QString& kind : schemes) {
        const QStringList site = QStringList{"--scheme", kind, "--port", ports[kind], "--ca", ca} + common;
        // A first pass makes what the sites make on first use (a certificate for each host), so that
        // no measured run pays for it.
        ok = RunMeasurement(app.applicationFilePath(),
                            QStringList{"--child", "measure", "--firms-at-once", QString::number(maxAtOnce)} +
                                site)
                 .Ok &&
             ok;
        for (const int atOnce : atOnceList) {
            const QStringList measure =
                QStringList{"--child", "measure", "--firms-at-once", QString::number(atOnce)} + site;
            std::vector<double> wall, ratio, cpu, theirWall, theirRatio, theirCpu;
            double ideal = 0;
            for (int i = 0; i < runs; ++i) {
                const TResult ours = RunMeasurement(app.applicationFilePath(), measure);
                ok = ok && ours.Ok;
                wall.push_back(ours.WallMs / 1000.0);
                ratio.push_back(ours.Ratio());
                cpu.push_back(ours.CpuPerPage());
                ideal = ours.IdealMs / 1000.0;
                if (!against.isEmpty()) {
                    const TResult theirs = RunMeasurement(against, measure);
                    ok = ok && theirs.Ok;
                    theirWall.push_back(theirs.WallMs / 1000.0);
                    theirRatio.push_back(theirs.Ratio());
                    theirCpu.push_back(theirs.CpuPerPage());
                }
            }
            std::printf("%-6s %-8d %8.2f %8.2f %10.3f %14.3f", qPrintable(kind), atOnce, bench::Median(wall),
                        ideal, bench::Median(ratio), bench::Median(cpu));
            if (!against.isEmpty())
                std::printf(" | %8.2f %10.3f %14.3f %10.3f", bench::Median(theirWall),
                            bench::Median(theirRatio), bench::Median(theirCpu),
                            bench::Median(cpu) / std::max(bench::Median(theirCpu), 1e-9));
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    if (flags.Has("--instructions")) {
        const int firms = flags.Number("--instructions", 30);
        std::printf("\ninstructions a page, counted by valgrind (runs of %d and %d firms, 8 at once):\n",
                    firms, 2 * firms);
        for (const QString& kind : schemes) {
            QStringList measure = QStringList{"--child", "measure", "--firms-at-once", "8",    "--scheme",
                                              kind,      "--port",  ports[kind],       "--ca", ca} +
                                  common;
            measure.remove(measure.indexOf(QLatin1String("--firms")), 2);
            const double ours = InstructionsPerPage(app.applicationFilePath(), measure, firms);
            std::printf("%-6s %.2f million", qPrintable(kind), ours / 1e6);
            if (!against.isEmpty()) {
                const double theirs = InstructionsPerPage(against, measure, firms);
                std::printf(" | the other build %.2f million, ratio %.3f", theirs / 1e6,
                            ours / std::max(theirs, 1.0));
                ok = ok && theirs > 0;
            }
            std::printf("\n");
            std::fflush(stdout);
            ok = ok && ours > 0;
        }
    }
    sites.closeWriteChannel();
    sites.waitForFinished(30000);
    if (!ok)
        std::fprintf(stderr,
                     "bench_sitecrawl: a measurement failed or found fewer addresses than its pages hold\n");
    return ok ? 0 : 1;
}
